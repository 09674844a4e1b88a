#include "host/run/run_options.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <iterator>

#include "host/library/platform_outputs.h"
#include "host/numbers.h"
#include "host/run/audio_io.h"

namespace levelscope::host {

bool parseTime(const std::string& text, double rate, uint64_t& sample, std::string& error) {
    std::string number = text;
    double scale = 1.0;  // to seconds
    bool samples = false;
    auto strip = [&](const char* suffix) {
        const std::string s(suffix);
        if (number.size() > s.size() && number.compare(number.size() - s.size(), s.size(), s) == 0) {
            number.erase(number.size() - s.size());
            return true;
        }
        return false;
    };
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
    if (value < 0.0) {
        error = "bad time '" + text + "': times start at 0";
        return false;
    }
    if (samples) {
        if (value != std::floor(value)) {
            error = "bad time '" + text + "': a sample count is a whole number";
            return false;
        }
    } else {
        value = std::nearbyint(value * scale * rate);
    }
    if (value >= 18446744073709551616.0) {
        error = "bad time '" + text + "': too far";
        return false;
    }
    sample = static_cast<uint64_t>(value);
    return true;
}

namespace {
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
    const bool selected = at != std::string::npos && at > equals;
    setting.time = text.substr(0, colon);
    setting.pin = text.substr(colon + 1, equals - colon - 1);
    setting.item = text.substr(equals + 1, selected ? at - equals - 1 : std::string::npos);
    setting.which = selected ? text.substr(at + 1) : "";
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

// Samples per process call: beyond this a block is no longer a block.
constexpr int64_t kMaxBlock = int64_t{1} << 20;

bool numberWithin(const std::string& text, double low, double high, double& value) {
    double parsed = 0.0;
    if (!parseNumber(text, parsed) || parsed < low || parsed > high) return false;
    value = parsed;
    return true;
}
}  // namespace

bool parseRunArguments(const std::vector<std::string>& args, RunOptions& options, std::string& error) {
    // Kept as typed: the names in them are checked against the module later.
    const std::pair<const char*, std::string RunOptions::*> texts[] = {
        {"--module", &RunOptions::module}, {"--ballistics", &RunOptions::ballistics},
        {"--output-type", &RunOptions::outputType}, {"--csv", &RunOptions::csv},
        {"--wav", &RunOptions::wav}, {"--plot", &RunOptions::plot}, {"--json", &RunOptions::json}};
    auto refuse = [&](const std::string& message) {
        error = message;
        return false;
    };
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        auto value = [&](std::string& into) {
            if (i + 1 >= args.size()) return refuse(arg + " needs a value");
            into = args[++i];
            return true;
        };
        const auto text = std::find_if(std::begin(texts), std::end(texts), [&](const auto& t) { return arg == t.first; });
        std::string given;
        if (text != std::end(texts)) {
            if (!value(options.*(text->second))) return false;
        } else if (arg == "--block") {
            int64_t block = 0;
            if (!value(given)) return false;
            if (!parseInteger(given, block) || block < 1 || block > kMaxBlock)
                return refuse("bad block size '" + given + "': a whole number of samples from 1 to 1048576");
            options.block = static_cast<int32_t>(block);
        } else if (arg == "--rate") {
            if (!value(given)) return false;
            if (!numberWithin(given, 1.0, 10e6, options.rate))
                return refuse("bad sample rate '" + given + "': a number of hertz from 1 to 10000000");
            options.rateGiven = true;
        } else if (arg == "--tail") {
            if (!value(given)) return false;
            if (!numberWithin(given, 0.0, 3600.0, options.tail))
                return refuse("bad tail '" + given + "': seconds from 0 to 3600");
        } else if (arg == "--at") {
            TimedSetting setting;
            if (!value(given) || !splitAt(given, setting, error)) return false;
            options.at.push_back(setting);
        } else if (arg.size() > 1 && arg[0] == '-') {
            return refuse("unknown option " + arg);
        } else if (options.file.empty()) {
            options.file = arg;
        } else {
            return refuse("one audio file at a time (got '" + options.file + "' and '" + arg + "')");
        }
    }
    if (!options.file.empty() && options.rateGiven)
        return refuse("--rate is for the built-in signal; a file plays at its own rate");
    return true;
}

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
    if (!options.wav.empty() && !audioFilesSupported()) {
        error = "--wav needs audio-file support, and this levelscope-host is built without libsndfile";
        return false;
    }
    const std::pair<const char*, const std::string*> outputs[] = {
        {"--csv", &options.csv}, {"--wav", &options.wav}, {"--plot", &options.plot}, {"--json", &options.json}};
    std::string onStdout;
    for (const auto& [option, path] : outputs) {
        if (*path != "-") continue;
        if (!onStdout.empty()) {
            error = std::string("only one output can go to standard output ('-'): ") + onStdout + " and " + option +
                    " both ask for it";
            return false;
        }
        onStdout = option;
    }
    return true;
}

}  // namespace levelscope::host
