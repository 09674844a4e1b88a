#include "host/validate/validate_options.h"

#include <CLI/CLI.hpp>

#include "host/common/numbers.h"

namespace levelscope::host {

ValidateArguments::ValidateArguments(CLI::App& command) : command_(command) {
    command.add_option("--module", module_,
                       "the module library to check, a path like any\n"
                       "other (default: the one shipped with this host)")
        ->type_name("PATH");
    command.add_option("--seed", seed_, "seed of the random block sizes and slice points")->type_name("N");
    command.add_option("--only", only_,
                       "run only the checks whose names contain TEXT\n"
                       "(and those every other check rests on)")
        ->type_name("TEXT");
    command.add_option("--timeout", timeout_, "how long one check may take (default 300)")->type_name("SECONDS");
    command.add_option("--json", json_, "every check with its outcome and reason as\nJSON")->type_name("FILE");
    // How a Windows host hands one check to the copy of itself it starts:
    // not for people, so not in the help.
    command.add_option("--run-check", runCheck_)->group("");
    command.add_option("--answer-to", answerTo_)->group("");
}

bool ValidateArguments::options(ValidateOptions& out, std::string& error) const {
    out = ValidateOptions{};
    out.settings.module = module_;
    out.settings.json = json_;
    out.only = only_;
    if (command_.count("--seed") > 0) {
        int64_t seed = 0;
        if (!parseInteger(seed_, seed) || seed < 0) {
            error = "bad seed '" + seed_ + "': a whole number from 0";
            return false;
        }
        out.settings.seed = static_cast<uint64_t>(seed);
    }
    if (command_.count("--timeout") > 0) {
        int64_t seconds = 0;
        if (!parseInteger(timeout_, seconds) || seconds < 1 || seconds > 86400) {
            error = "bad timeout '" + timeout_ + "': whole seconds from 1";
            return false;
        }
        out.timeout = static_cast<int>(seconds);
    }
    // A check's number or a handle: small whole numbers, never more than an
    // int and a pointer both hold.
    for (const auto& [name, text] : {std::pair{"--run-check", &runCheck_}, {"--answer-to", &answerTo_}}) {
        if (command_.count(name) == 0) continue;
        int64_t number = 0;
        if (!parseInteger(*text, number) || number < 0 || number > INT32_MAX) {
            error = std::string("bad ") + name + " '" + *text + "'";
            return false;
        }
        if (text == &runCheck_) {
            out.runCheck = number;
        } else {
            out.answerTo = static_cast<uint64_t>(number);
        }
    }
    if ((out.runCheck >= 0) != (out.answerTo != 0)) {
        error = "--run-check and --answer-to go together";
        return false;
    }
    return true;
}

}  // namespace levelscope::host
