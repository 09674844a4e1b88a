// The command line of `levelscope-host validate`: its options, registered
// with the command-line parser, and what they come to once read.
#pragma once

#include <cstdint>
#include <string>

#include "host/validate/check.h"

namespace CLI {
class App;
}  // namespace CLI

namespace levelscope::host {

struct ValidateOptions {
    validate::Settings settings;  // module empty: the library shipped with the host; json empty: none
    std::string only;             // run only the checks whose names hold it
    // Seconds per check. The slowest check of a correct module takes well
    // under a second (a few in a sanitizer build): a hang shows within this.
    int timeout = 30;
    // Set only in the child a Windows host starts for one check.
    int64_t runCheck = -1;
    uint64_t answerTo = 0;
    uint64_t entryPage = 0;
    int32_t hungEntry = 0;  // a ModuleEntry
    int32_t hungOpcode = 0;
    std::string hungIn;
};

// The options of `validate` on command. As with run, they keep what was
// typed until options() reads it. Neither copied nor moved.
class ValidateArguments {
public:
    explicit ValidateArguments(CLI::App& command);
    ValidateArguments(const ValidateArguments&) = delete;
    ValidateArguments& operator=(const ValidateArguments&) = delete;

    // False with a one-line reason on anything malformed.
    bool options(ValidateOptions& out, std::string& error) const;

private:
    const CLI::App& command_;  // says which options were given at all
    std::string module_, seed_, only_, timeout_, json_, runCheck_, answerTo_, entryPage_, hungEntry_, hungIn_;
};

}  // namespace levelscope::host
