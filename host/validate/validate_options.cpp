/*
 * Registers the options of validate with CLI11, keeping each value as the text typed, and turns
 * them into ValidateOptions only in options(), where ranges are checked and errors worded. The
 * options hidden from help carry a check's index, two handles and a known hang from a Windows
 * parent to the child it starts; they are read as bounded numbers like the rest. command_ tells
 * given options from absent ones, so the App must outlive this object.
 */
#include "host/validate/validate_options.h"

#include <CLI/CLI.hpp>

#include "host/common/numbers.h"

namespace levelscope::host {

// The App is held by reference; options() asks it which options were given.
ValidateArguments::ValidateArguments(CLI::App& command) : command_(command) {
    command.add_option("--module", module_,
                       "the module library to check, a path like any\n"
                       "other (default: the one shipped with this host)")
        ->type_name("PATH");
    command.add_option("--seed", seed_, "seed of the random block sizes and slice points")->type_name("N");
    command.add_option("--only", only_,
                       "run only the checks whose names contain TEXT,\n"
                       "case, spaces and hyphens aside (and those every\n"
                       "other check rests on); none: an error")
        ->type_name("TEXT");
    command.add_option("--timeout", timeout_, "how long one check may take (default 30)")->type_name("SECONDS");
    command.add_option("--json", json_, "every check with its outcome and reason as\nJSON")->type_name("FILE");
    // How a Windows host hands one check to the copy of itself it starts:
    // not for people, so not in the help.
    command.add_option("--run-check", runCheck_)->group("");
    command.add_option("--answer-to", answerTo_)->group("");
    command.add_option("--entry-page", entryPage_)->group("");
    command.add_option("--hung-entry", hungEntry_)->group("");
    command.add_option("--hung-in", hungIn_)->group("");
}

bool ValidateArguments::options(ValidateOptions& out, std::string& error) const {
    // Reset first, so any option not given keeps the default from ValidateOptions and Settings.
    out = ValidateOptions{};
    out.settings.module = module_;
    out.settings.json = json_;
    out.only = only_;
    if (command_.count("--seed") > 0) {
        int64_t seed = 0;
        // Read as a signed 64-bit number, so "-1" and any seed above INT64_MAX are refused.
        if (!parseInteger(seed_, seed) || seed < 0) {
            error = "bad seed '" + seed_ + "': a whole number from 0";
            return false;
        }
        out.settings.seed = static_cast<uint64_t>(seed);
    }
    if (command_.count("--timeout") > 0) {
        int64_t seconds = 0;
        // At most 86400 seconds, one day: 86400 × 1000 milliseconds still fits the DWORD that
        // runIsolated waits with.
        if (!parseInteger(timeout_, seconds) || seconds < 1 || seconds > 86400) {
            error = "bad timeout '" + timeout_ + "': whole seconds from 1";
            return false;
        }
        out.timeout = static_cast<int>(seconds);
    }
    // A check's number or a handle: small whole numbers, never more than an
    // int and a pointer both hold.
    for (const auto& [name, text] : {std::pair{"--run-check", &runCheck_}, {"--answer-to", &answerTo_},
                                     {"--entry-page", &entryPage_}}) {
        if (command_.count(name) == 0) continue;
        int64_t number = 0;
        if (!parseInteger(*text, number) || number < 0 || number > INT32_MAX) {
            error = std::string("bad ") + name + " '" + *text + "'";
            return false;
        }
        // The pointer to the member tells the loop where the number goes.
        if (text == &runCheck_) {
            out.runCheck = number;
        } else if (text == &answerTo_) {
            out.answerTo = static_cast<uint64_t>(number);
        } else {
            out.entryPage = static_cast<uint64_t>(number);
        }
    }
    if (command_.count("--hung-entry") > 0) {
        // ENTRY:OPCODE, as the parent writes it.
        const size_t colon = hungEntry_.find(':');
        int64_t entry = 0, opcode = 0;
        if (colon == std::string::npos || !parseInteger(hungEntry_.substr(0, colon), entry) ||
            !parseInteger(hungEntry_.substr(colon + 1), opcode) || entry < 0 || entry > 3 || opcode < INT32_MIN ||
            opcode > INT32_MAX) {
            error = "bad --hung-entry '" + hungEntry_ + "'";
            return false;
        }
        out.hungEntry = static_cast<int32_t>(entry);
        out.hungOpcode = static_cast<int32_t>(opcode);
        out.hungIn = hungIn_;
    }
    // Both or neither. An answer handle of 0 counts as absent, so "--answer-to 0" with --run-check
    // is refused.
    if ((out.runCheck >= 0) != (out.answerTo != 0)) {
        error = "--run-check and --answer-to go together";
        return false;
    }
    return true;
}

}  // namespace levelscope::host
