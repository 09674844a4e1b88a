/*
 * Declares the live command's options and checks them. The constructor binds each option to a text
 * field, or to a raw string for numbers, so the parsing happens later. options() copies those
 * texts into a LiveOptions, then parses and range-checks only the numeric options the user
 * actually gave, and returns false with an error message on the first bad one.
 */
#include "host/live/live_options.h"

#include <CLI/CLI.hpp>

#include "host/common/messages.h"
#include "host/common/numbers.h"

namespace levelscope::host {

namespace {
// As many ports as a host of this kind meters at once without question.
constexpr int64_t kMaxChannels = 256;
}  // namespace

LiveArguments::LiveArguments(CLI::App& command) : command_(command) {
    // Help lines of at most 50 characters, as for run.
    command.add_option("--module", texts_.module,
                       "the module library, a path like any other\n"
                       "(default: the one shipped with this host)")
        ->type_name("PATH");
    command.add_option("--channels", channels_, "input ports, one per channel (default 2)")->type_name("N");
    // Accepts several ports after one --connect, and repeated --connect flags add to the list.
    command
        .add_option("--connect", texts_.connect,
                    "ports or patterns to connect, in the order of\n"
                    "the channels (system:capture_*); without it the\n"
                    "ports wait for a patchbay")
        ->type_name("PORT")
        ->allow_extra_args(true)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    command.add_option("--client", texts_.client, "the client's name on the server\n(default levelscope)")
        ->type_name("NAME");
    command.add_option("--ballistics", texts_.ballistics,
                       "an item of the module's Ballistics list, or\n"
                       "all: one instance per item")
        ->type_name("NAME|all");
    command.add_option("--output-type", texts_.outputType, "an item of the module's Output Type list")
        ->type_name("NAME");
    // Takes one value for each --at, and repeated flags build the list.
    command.add_option("--at", at_,
                       "change a list pin at a sample counted from the\n"
                       "first period metered, as in run; repeatable")
        ->type_name("TIME:PIN=ITEM[@WHICH]")
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    command.add_option("--duration", duration_, "end by itself after this long")->type_name("SECONDS");
    command.add_flag("--quiet", texts_.quiet, "no display and no line a second");
    command.add_option("--record", texts_.record, "the input as metered, 32-bit float WAV")->type_name("FILE.wav");
    command.add_option("--wav", texts_.wav, "the meter outputs as 32-bit float WAV, a\nchannel per instance")
        ->type_name("FILE");
    command.add_option("--csv", texts_.csv, "time, input and every meter output, a row\nper sample")
        ->type_name("FILE");
    command.add_option("--csv-every", csvEvery_, "a CSV row only for every Nth sample (default 1)")
        ->type_name("N");
    command.add_option("--json", texts_.json,
                       "the summary, every change with its sample and\n"
                       "the --at that replays it offline, the xruns")
        ->type_name("FILE");
}

bool LiveArguments::options(LiveOptions& out, std::string& error) const {
    // Values left untouched by the checks below keep the defaults held in texts_.
    out = texts_;
    if (command_.count("--channels") > 0) {
        int64_t channels = 0;
        // The bound of 256 is spelled out in the message as well as in kMaxChannels, so the two
        // must be changed together.
        if (!parseInteger(channels_, channels) || channels < 1 || channels > kMaxChannels)
            return refuse(error, "bad channel count '" + channels_ + "': a whole number from 1 to 256");
        out.channels = static_cast<size_t>(channels);
    }
    if (command_.count("--duration") > 0) {
        double seconds = 0.0;
        // !(seconds > 0) also rejects NaN. The upper limit is 31 days, which is 2678400 seconds.
        if (!parseNumber(duration_, seconds) || !(seconds > 0.0) || seconds > 31.0 * 24 * 3600)
            return refuse(error, "bad duration '" + duration_ + "': seconds, more than 0 and at most 31 days");
        out.duration = seconds;
    }
    // --csv-every is only parsed when it was given, and it is told whether a CSV file was asked
    // for.
    if (command_.count("--csv-every") > 0 && !parseCsvEvery(csvEvery_, !out.csv.empty(), out.csvEvery, error))
        return false;
    if (!splitAtList(at_, out.at, error)) return false;
    if (out.client.empty()) return refuse(error, "--client needs a name");
    // The last check runs over the four output paths and decides the result.
    return oneOnStandardOutput(
        {{"--record", &out.record}, {"--wav", &out.wav}, {"--csv", &out.csv}, {"--json", &out.json}}, error);
}

}  // namespace levelscope::host
