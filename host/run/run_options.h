// The command line of `levelscope-host run`: its options, registered with
// the command-line parser, and what they come to once read. Names of list
// items are checked later, against the module's own declarations.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace CLI {
class App;
}  // namespace CLI

namespace levelscope::host {

// `--at TIME:PIN=ITEM[@WHICH]`, as typed.
struct TimedSetting {
    std::string text;  // the whole argument, for messages
    std::string time;
    std::string pin;
    std::string item;
    std::string which;  // the instances it goes to; empty: every one
};

// How the plot draws the amplitude form of a meter's output.
enum class PlotScale {
    Decibels,  // 20·log10 of the reading, in dBFS
    Linear,    // the reading itself, on an axis that holds 0 and 1
};

// The sample rates a run takes, from --rate or from a file's header: beyond
// them a second of tail alone is more samples than any output should hold.
constexpr double kMinRate = 1.0;
constexpr double kMaxRate = 10e6;

struct RunOptions {
    std::string file;        // empty: the built-in signal
    std::string module;      // empty: the library built beside the host
    std::string ballistics;  // items of the "Ballistics" pin ("VU,PPM"), "all", or empty for its default
    std::string outputType;  // an item of the "Output Type" pin, or empty for its default
    int32_t block = 1024;
    double rate = 48000.0;
    bool rateGiven = false;
    double tail = 1.0;       // seconds of static silence after the audio
    std::vector<TimedSetting> at;
    // Output paths: a file, a device, FIFO or socket, or "-" for stdout.
    std::string csv;
    uint64_t csvEvery = 1;   // a CSV row for every Nth sample
    std::string wav;
    std::string plot;
    PlotScale plotScale = PlotScale::Decibels;
    std::string json;  // the summary
    int timeout = 0;   // seconds one call into the module may take; 0: no limit
};

// The options of `run` on command (its subcommand of the command line).
// They keep what was typed; options() reads it once the parser is done, so
// that help and unknown options are dealt with before any value is judged.
// Holds the places the parser writes to: neither copied nor moved.
class RunArguments {
public:
    explicit RunArguments(CLI::App& command);
    RunArguments(const RunArguments&) = delete;
    RunArguments& operator=(const RunArguments&) = delete;

    // False with a one-line reason on anything malformed.
    bool options(RunOptions& out, std::string& error) const;

private:
    const CLI::App& command_;  // says which options were given at all, which their text cannot
    RunOptions texts_;         // the options that stay text, written by the parser
    std::string block_, rate_, tail_, plotScale_, timeout_, csvEvery_;
    std::vector<std::string> at_;
};

// False with a one-line reason when the outputs cannot be made at all: a
// plot file whose name says it is no PNG, a WAV from a build without audio
// files, two outputs on standard output.
bool checkOutputOptions(const RunOptions& options, std::string& error);

// Reads `--at TIME:PIN=ITEM[@WHICH]` into its parts (run and live take it
// alike); false with a one-line reason when it has not that form.
bool splitAt(const std::string& text, TimedSetting& setting, std::string& error);
// Every --at given, in order; false at the first malformed one.
bool splitAtList(const std::vector<std::string>& texts, std::vector<TimedSetting>& settings, std::string& error);

// `--csv-every N` (run and live alike): a whole number from 1, and only
// with a CSV to thin.
bool parseCsvEvery(const std::string& text, bool csvGiven, uint64_t& every, std::string& error);

// An output option and its path; "-" asks for standard output.
struct NamedOutput {
    const char* option;
    const std::string* path;
};
// False with a reason when more than one output asks for standard output.
bool oneOnStandardOutput(std::initializer_list<NamedOutput> outputs, std::string& error);

// A time on the run's sample clock: seconds ("3", "3.0", "2.5s"),
// milliseconds ("250ms") or samples ("12000smp"), rounded to the nearest
// sample at rate. False with a reason for anything else, a negative time
// included. The caller checks it against the run's length.
bool parseTime(const std::string& text, double rate, uint64_t& sample, std::string& error);

}  // namespace levelscope::host
