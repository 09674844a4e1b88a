// `levelscope-host validate`: puts a module library through the checks of a
// strict, hostile host and prints a line per check and the tally.
#include "host/validate/validate_command.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "host/common/messages.h"
#include "host/common/nearest_name.h"
#include "host/common/output_file.h"
#include "host/common/terminal_text.h"
#include "host/library/module_library.h"
#include "host/library/platform_interrupts.h"
#include "host/module_host/pin_info.h"
#include "host/validate/check.h"
#include "host/validate/isolation.h"
#include "host/validate/validation_json.h"

namespace levelscope::host {

namespace {

// --only is matched as every other name the host takes: case, spaces,
// hyphens and underscores do not count.
bool nameHolds(const validate::Check& check, const std::string& only) {
    // A plain substring test on both names once normalized, so any part of a name selects it.
    return normalizedName(check.name).find(normalizedName(only)) != std::string::npos;
}

bool selected(const validate::Check& check, const std::string& only) {
    // Gates run even when --only leaves them out, since the selected checks rest on them.
    return check.gate || only.empty() || nameHolds(check, only);
}

// A filter that picks no check would pass on the gates alone: a typo in a
// release script must not read as a green result.
bool onlyMatchesSomething(const std::vector<validate::Check>& checks, const std::string& only, std::string& error) {
    if (only.empty()) return true;
    std::vector<std::string> names;
    for (const validate::Check& check : checks) {
        // Stops at the first match; the list of names is complete only when nothing matches, the
        // one case where it is used.
        if (nameHolds(check, only)) return true;
        names.push_back(check.name);
    }
    error = "no check matches '" + only + "'" + nearestPartOf(only, names);
    return false;
}

}  // namespace

int validateCommand(const ValidateOptions& options) {
    platform::cleanUpOnInterrupt();
    validate::Settings settings = options.settings;
    const std::string& only = options.only;
    if (settings.module.empty()) settings.module = defaultModulePath();
    // runInChild never returns, so a child never reaches the loop below. It builds allChecks from
    // the same settings as its parent, so the index names the same check.
    if (options.runCheck >= 0) {
        validate::ChildLink link;
        link.answer = static_cast<uintptr_t>(options.answerTo);
        link.entryPage = static_cast<uintptr_t>(options.entryPage);
        link.hang = validate::Hang{static_cast<ModuleEntry>(options.hungEntry), options.hungOpcode, options.hungIn};
        validate::runInChild(validate::allChecks(settings), static_cast<size_t>(options.runCheck), link);
    }

    const std::vector<validate::Check> checks = validate::allChecks(settings);
    std::string unmatched;
    if (!onlyMatchesSomething(checks, only, unmatched)) {
        printError(unmatched);
        return kExitUsage;
    }

    // Opened before the checks run, so that a path that cannot be written
    // is refused before the work.
    std::unique_ptr<OutputFile> json;
    if (!settings.json.empty()) {
        std::string error;
        json = OutputFile::open(settings.json, OutputContent::Text, OutputAccess::Sequential, error);
        if (!json) {
            printError(error);
            return kExitFailure;
        }
    }
    // When the JSON goes to standard output, the report goes to standard error so the two never
    // mix.
    std::FILE* report = json && json->onStandardOutput() ? stderr : stdout;

    std::fprintf(report, "validating %s (%d-bit host), seed %" PRIu64 "\n", printableText(settings.module).c_str(),
                 static_cast<int>(sizeof(void*) * 8), settings.seed);
    ValidationJson results(settings, only);
    int passed = 0, failed = 0, notRun = 0;
    // Kept across the loop: runIsolated records an entry found hung, and every child after that is
    // told to refuse that entry.
    validate::Hang hang;
    for (size_t i = 0; i < checks.size(); ++i) {
        const validate::Check& check = checks[i];
        if (!selected(check, only)) continue;
        const validate::Outcome outcome = validate::runIsolated(checks, i, settings, options.timeout, hang);
        // Returns before the JSON is written or committed, so an interrupted run leaves no results
        // file.
        if (platform::interruptRequested()) {
            printError("interrupted; nothing written");
            return kExitInterrupted;
        }
        std::fprintf(report, "%s  %s%s%s\n", outcome.notRun ? "not run" : outcome.passed ? "pass" : "FAIL",
                     printableText(check.name).c_str(), outcome.detail.empty() ? "" : ": ",
                     printableText(outcome.detail).c_str());
        std::fflush(report);
        // Counted apart from passes and failures, and left out of the pass/fail tally of the JSON
        // too.
        if (outcome.notRun) {
            results.notRun(check.name, outcome.detail);
            ++notRun;
            continue;
        }
        results.add(check.name, outcome);
        (outcome.passed ? passed : failed)++;
        // A failed gate ends the run. The count printed takes in every later check, selected or
        // not, while the JSON lists only the selected ones.
        if (!outcome.passed && check.gate) {
            std::fprintf(report, "the module cannot be driven any further; %zu checks not run\n", checks.size() - i - 1);
            for (size_t j = i + 1; j < checks.size(); ++j)
                if (selected(checks[j], only))
                    results.notRun(checks[j].name, "the module cannot be driven any further");
            break;
        }
    }
    if (notRun == 0) {
        std::fprintf(report, "%d passed, %d failed\n", passed, failed);
    } else {
        std::fprintf(report, "%d passed, %d failed, %d not run\n", passed, failed, notRun);
    }
    if (json) {
        std::string error;
        // Written in full, then committed; an error at either step gives a failing exit with
        // nothing committed.
        if (!json->write(results.text(), error) || !json->commit(error)) {
            printError(error);
            return kExitFailure;
        }
    }
    // Any check not run makes the exit a failure, so a partial run never reads as a pass.
    return failed == 0 && notRun == 0 ? kExitOk : kExitFailure;
}

}  // namespace levelscope::host
