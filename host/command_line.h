// levelscope-host's command line, read by CLI11: the commands and their
// options, help at every level, the version, and every mistake turned into
// the one line our errors get, with the nearest valid name.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/live/live_options.h"
#include "host/run/run_options.h"
#include "host/validate/validate_options.h"

namespace levelscope::host {

class CommandLine {
public:
    enum class Outcome {
        Run,       // runOptions() holds what to do
        Validate,  // validateOptions() holds what to do
        Live,      // liveOptions() holds what to do
        Printed,   // text is the help or the version asked for, for stdout
        Usage,     // no command at all: text is the help, for stderr
        Wrong,     // text is the one-line reason
    };

    CommandLine();
    ~CommandLine();
    CommandLine(const CommandLine&) = delete;
    CommandLine& operator=(const CommandLine&) = delete;

    // Reads the arguments after the program's name; call once.
    Outcome parse(std::vector<std::string> args, std::string& text);

    const RunOptions& runOptions() const { return runOptions_; }
    const ValidateOptions& validateOptions() const { return validateOptions_; }
    const LiveOptions& liveOptions() const { return liveOptions_; }

private:
    std::unique_ptr<CLI::App> app_;
    CLI::App* run_ = nullptr;
    CLI::App* validate_ = nullptr;
    CLI::App* live_ = nullptr;
    std::unique_ptr<RunArguments> runArguments_;
    std::unique_ptr<ValidateArguments> validateArguments_;
    std::unique_ptr<LiveArguments> liveArguments_;
    LiveOptions liveOptions_;
    RunOptions runOptions_;
    ValidateOptions validateOptions_;
};

// `levelscope-host run ARGS...` read as main reads it: the options, or
// false with the one-line reason (help counts as a reason here).
bool parseRunArguments(const std::vector<std::string>& args, RunOptions& options, std::string& error);

}  // namespace levelscope::host
