/*
 * Turns the text of `run`'s command line into RunOptions. The constructor binds every option to a
 * string or a text field, so the parser itself never converts or rejects a value. options() then
 * judges those strings after parsing has finished: it fills the numbers and enums and refuses the
 * first malformed value with a one-line reason. splitAt breaks an --at argument into text parts,
 * and parseTime later reads their time against the run's rate. checkOutputOptions and
 * oneOnStandardOutput vet the output paths. Every check returns false and sets error rather than
 * throwing.
 */
#include "host/run/run_options.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <iterator>

#include <CLI/CLI.hpp>

#include "host/common/messages.h"
#include "host/common/nearest_name.h"
#include "host/common/numbers.h"
#include "host/library/platform_outputs.h"
#include "host/module_host/pin_info.h"
#include "host/run/audio_io.h"

namespace levelscope::host {

// Strips at most one unit suffix, checks that the rest is plain decimal, then converts. Seconds
// and milliseconds are scaled to samples and rounded with std::nearbyint; a sample count is kept
// as is. For example, "250ms" at 48000 Hz strips "ms", sets scale to 0.001 and gives 250 × 0.001 ×
// 48000 = 12000. sample is written only on success.
bool parseTime(const std::string& text, double rate, uint64_t& sample, std::string& error) {
    std::string number = text;
    double scale = 1.0;  // to seconds
    bool samples = false;
    // Removes the suffix only when something is left before it, so a bare "s" keeps its letter and
    // then fails the character check below.
    auto strip = [&](const char* suffix) {
        const std::string s(suffix);
        if (number.size() > s.size() && number.compare(number.size() - s.size(), s.size(), s) == 0) {
            number.erase(number.size() - s.size());
            return true;
        }
        return false;
    };
    // The order matters: "ms" is tried before "s", because otherwise "250ms" would lose only its
    // "s" and leave "250m", which the character check refuses.
    if (strip("smp")) {
        samples = true;
    } else if (strip("ms")) {
        scale = 0.001;
    } else {
        strip("s");
    }
    // strtod would take "nan", "inf" and hexadecimal; a time is plain decimal.
    for (char c : number) {
        if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '+' || c == 'e' ||
              c == 'E')) {
            error = "bad time '" + text + "': write seconds (3.0), milliseconds (250ms) or samples (12000smp)";
            return false;
        }
    }
    double value = 0.0;
    if (!parseNumber(number, value)) {
        error = "bad time '" + text + "': write seconds (3.0), milliseconds (250ms) or samples (12000smp)";
        return false;
    }
    // Checked before scaling, so a negative time is refused whatever its unit.
    if (value < 0.0) {
        error = "bad time '" + text + "': times start at 0";
        return false;
    }
    if (samples) {
        // A sample count must already be whole: "12.5smp" is refused, not rounded.
        if (value != std::floor(value)) {
            error = "bad time '" + text + "': a sample count is a whole number";
            return false;
        }
    } else {
        value = std::nearbyint(value * scale * rate);
    }
    // This is 2^64: at or above it the value cannot fit a uint64_t, so the cast below is reached
    // only with values that fit.
    if (value >= 18446744073709551616.0) {
        error = "bad time '" + text + "': too far";
        return false;
    }
    sample = static_cast<uint64_t>(value);
    return true;
}

// The first ':' ends the time, and the first '=' after it ends the pin, so neither the time nor
// the pin can hold its own separator, while an item can. Traced: "3.0:ballistics=PPM@VU" gives
// time "3.0", pin "ballistics", item "PPM" and which "VU". setting.text is set first, so even a
// refused argument is recorded whole.
bool splitAt(const std::string& text, TimedSetting& setting, std::string& error) {
    setting.text = text;
    const std::string form =
        "bad --at '" + text + "': write TIME:PIN=ITEM or TIME:PIN=ITEM@WHICH, e.g. 3.0:ballistics=PPM@VU";
    const size_t colon = text.find(':');
    const size_t equals = text.find('=', colon == std::string::npos ? 0 : colon);
    if (colon == std::string::npos || equals == std::string::npos) {
        error = form;
        return false;
    }
    // The last '@' after the '=' starts the selector, so an item may hold an
    // '@' of its own; an instance whose name holds one is picked by column.
    const size_t at = text.rfind('@');
    // An '@' that comes before the '=' sits inside the pin and does not start a selector.
    const bool selected = at != std::string::npos && at > equals;
    setting.time = text.substr(0, colon);
    setting.pin = text.substr(colon + 1, equals - colon - 1);
    // Without a selector, the item runs to the end of the text.
    setting.item = text.substr(equals + 1, selected ? at - equals - 1 : std::string::npos);
    setting.which = selected ? text.substr(at + 1) : "";
    // Empty parts, as in "3.0:=PPM", get the general form message; an empty selector, as in
    // "3.0:pin=PPM@", gets its own message below.
    if (setting.time.empty() || setting.pin.empty() || setting.item.empty()) {
        error = form;
        return false;
    }
    if (selected && setting.which.empty()) {
        error = "bad --at '" + text +
                "': name the instance after the '@' (a column number, an instance or a ballistics), or leave out the "
                "'@' for every instance";
        return false;
    }
    return true;
}

namespace {
// Samples per process call: beyond this a block is no longer a block.
constexpr int64_t kMaxBlock = int64_t{1} << 20;

// The bounds are inclusive, and value is written only when the number is accepted.
bool numberWithin(const std::string& text, double low, double high, double& value) {
    double parsed = 0.0;
    if (!parseNumber(text, parsed) || parsed < low || parsed > high) return false;
    value = parsed;
    return true;
}

}  // namespace

// Numeric options are bound to strings, so the parser stores whatever was typed and options()
// judges it later with this program's own messages.
RunArguments::RunArguments(CLI::App& command) : command_(command) {
    // Help lines of at most 50 characters: with the option column they fit
    // a terminal of 80.
    command.add_option("FILE", texts_.file,
                       audioFilesRead() +
                           ";\none instance per channel. Without it: the\n"
                           "built-in signal")
        ->type_name("");
    command.add_option("--module", texts_.module,
                       "the module library, a path like any other\n"
                       "(default: the one shipped with this host)")
        ->type_name("PATH");
    command.add_option("--ballistics", texts_.ballistics,
                       "items of the module's Ballistics list, one\n"
                       "or several (VU,PPM), or all: one instance per\n"
                       "item and channel")
        ->type_name("NAME[,...]|all");
    command.add_option("--output-type", texts_.outputType, "an item of the module's Output Type list")
        ->type_name("NAME");
    // TakeAll keeps every repetition of --at in order. allow_extra_args(false) lets each
    // occurrence take a single value, so a positional FILE that follows an --at is not swallowed.
    command.add_option("--at", at_,
                       "change a list pin at an exact sample; TIME in\n"
                       "seconds (3.0), milliseconds (250ms) or samples\n"
                       "(12000smp); repeatable. Every instance gets it,\n"
                       "or with @WHICH only: a column number (@1 is the\n"
                       "first instance, in the order of the summary and\n"
                       "the CSV), an instance by name (@PPM; @ch2-PPM\n"
                       "for a file's second channel), or a ballistics\n"
                       "(@VU: every instance that started as VU).\n"
                       "PIN=ITEM may be Input=static or Input=streaming:\n"
                       "the input's status, as live logs it")
        ->type_name("TIME:PIN=ITEM[@WHICH]")
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    command.add_option("--block", block_, "samples per process call (default 1024)")->type_name("N");
    command.add_option("--rate", rate_, "rate of the built-in signal (default 48000)")->type_name("HZ");
    command.add_option("--tail", tail_,
                       "silence after the audio, with the input\n"
                       "stopped (default 1): the meters decay, then\n"
                       "sleep and hold the reading they fell to; the\n"
                       "summary's final readings are those held ones")
        ->type_name("SECONDS");
    command.add_option("--csv", texts_.csv, "time, input and every meter output, a row\nper sample")
        ->type_name("FILE");
    command.add_option("--csv-every", csvEvery_,
                       "a CSV row for every Nth sample only, from the\n"
                       "first (default 1: every sample)")
        ->type_name("N");
    command
        .add_option("--wav", texts_.wav,
                    "the meter outputs as 32-bit float WAV, a\nchannel per instance")
        ->type_name("FILE");
    command.add_option("--plot", texts_.plot,
                       "input, meter traces and sleep against time,\n"
                       "a meter panel per channel")
        ->type_name("FILE.png");
    command
        .add_option("--plot-scale", plotScale_,
                    "the plot's axis for Output Type dB: db draws\n"
                    "20*log10 of the reading in dBFS (default),\n"
                    "linear the reading itself, from 0 to 1")
        ->type_name("db|linear");
    command.add_option("--json", texts_.json, "the summary as JSON")->type_name("FILE");
    command.add_option("--timeout", timeout_, "stop when one call into the module takes\nlonger (default: no limit)")
        ->type_name("SECONDS");
}

// texts_ is copied whole first. The numeric fields then keep their RunOptions defaults unless
// their option was given, and count() tells that apart from an empty text. Checks run in a fixed
// order, and the first failure ends the call.
bool RunArguments::options(RunOptions& out, std::string& error) const {
    out = texts_;
    if (command_.count("--block") > 0) {
        int64_t block = 0;
        if (!parseInteger(block_, block) || block < 1 || block > kMaxBlock)
            return refuse(error, "bad block size '" + block_ + "': a whole number of samples from 1 to 1048576");
        out.block = static_cast<int32_t>(block);
    }
    // Relies on out.csv having been copied above, so that --csv-every without --csv is refused.
    if (command_.count("--csv-every") > 0 && !parseCsvEvery(csvEvery_, !out.csv.empty(), out.csvEvery, error))
        return false;
    out.rateGiven = command_.count("--rate") > 0;
    if (out.rateGiven && !numberWithin(rate_, kMinRate, kMaxRate, out.rate))
        return refuse(error, "bad sample rate '" + rate_ + "': a number of hertz from 1 to 10000000");
    if (command_.count("--tail") > 0 && !numberWithin(tail_, 0.0, 3600.0, out.tail))
        return refuse(error, "bad tail '" + tail_ + "': seconds from 0 to 3600");
    if (command_.count("--timeout") > 0) {
        int64_t seconds = 0;
        // 86400 seconds is one day.
        if (!parseInteger(timeout_, seconds) || seconds < 1 || seconds > 86400)
            return refuse(error, "bad timeout '" + timeout_ + "': whole seconds from 1 to 86400");
        out.timeout = static_cast<int>(seconds);
    }
    // Only splits the --at texts here; their times need the run's rate and are read when the run
    // is planned.
    if (!splitAtList(at_, out.at, error)) return false;
    if (command_.count("--plot-scale") > 0) {
        // The name is compared after normalizedName; any other value is refused with a didYouMean
        // suggestion between the two names.
        const std::string scale = normalizedName(plotScale_);
        if (scale == "db") {
            out.plotScale = PlotScale::Decibels;
        } else if (scale == "linear") {
            out.plotScale = PlotScale::Linear;
        } else {
            return refuse(error, "bad plot scale '" + plotScale_ + "'" + didYouMean(plotScale_, {"db", "linear"}) +
                                     " (db or linear)");
        }
    }
    // Checked last, after every value has been judged on its own.
    if (!out.file.empty() && out.rateGiven)
        return refuse(error, "--rate is for the built-in signal; a file plays at its own rate");
    return true;
}

// The .png suffix is required only of a path that is, or would become, a regular file. "-", a path
// that cannot be inspected, and a device, FIFO or socket pass whatever their name. The match is
// case-sensitive, so a new file named "plot.PNG" is refused.
bool checkOutputOptions(const RunOptions& options, std::string& error) {
    const std::string png = ".png";
    const std::string& plot = options.plot;
    const bool pngName = plot.size() >= png.size() && plot.compare(plot.size() - png.size(), png.size(), png) == 0;
    // The rule is for the names of files; a stream takes the image whatever
    // it is called.
    platform::PathFacts facts;
    std::string reason;
    const bool file = plot != "-" && platform::inspectOutputPath(plot, facts, reason) &&
                      (facts.kind == platform::PathKind::Missing || facts.kind == platform::PathKind::RegularFile);
    if (!plot.empty() && !pngName && file) {
        error = "the plot is a PNG image: give --plot a name ending in .png";
        return false;
    }
    // After the name rule, at most one of the four outputs may be "-".
    return oneOnStandardOutput(
        {{"--csv", &options.csv}, {"--wav", &options.wav}, {"--plot", &options.plot}, {"--json", &options.json}},
        error);
}

// Appends to settings without clearing it; on failure, the settings already split stay in it.
bool splitAtList(const std::vector<std::string>& texts, std::vector<TimedSetting>& settings, std::string& error) {
    for (const std::string& text : texts) {
        TimedSetting setting;
        if (!splitAt(text, setting, error)) return false;
        settings.push_back(setting);
    }
    return true;
}

bool parseCsvEvery(const std::string& text, bool csvGiven, uint64_t& every, std::string& error) {
    int64_t parsed = 0;
    // The number is judged before the presence of a CSV, so a malformed N is reported as such even
    // without --csv; every is written only on success.
    if (!parseInteger(text, parsed) || parsed < 1)
        return refuse(error, "bad --csv-every '" + text + "': a whole number of samples, 1 or more");
    if (!csvGiven) return refuse(error, "--csv-every thins the CSV: give --csv FILE with it");
    every = static_cast<uint64_t>(parsed);
    return true;
}

// Remembers the first option whose path is "-", and a second one fails naming both. For example,
// --csv - together with --json - gives "--csv and --json both ask for it". Every path pointer is
// dereferenced, so none may be null.
bool oneOnStandardOutput(std::initializer_list<NamedOutput> outputs, std::string& error) {
    const char* onStdout = nullptr;
    for (const NamedOutput& output : outputs) {
        if (*output.path != "-") continue;
        if (onStdout != nullptr)
            return refuse(error, std::string("only one output can go to standard output ('-'): ") + onStdout +
                                     " and " + output.option + " both ask for it");
        onStdout = output.option;
    }
    return true;
}

}  // namespace levelscope::host
