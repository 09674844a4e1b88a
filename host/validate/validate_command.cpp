// `levelscope-host validate`: puts a module library through the checks of a
// strict, hostile host and prints a line per check and the tally.
#include "host/validate/validate_command.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "host/common/messages.h"
#include "host/common/output_file.h"
#include "host/library/module_library.h"
#include "host/library/platform_interrupts.h"
#include "host/validate/check.h"
#include "host/validate/isolation.h"
#include "host/validate/validation_json.h"

namespace levelscope::host {

int validateCommand(const ValidateOptions& options) {
    platform::cleanUpOnInterrupt();
    validate::Settings settings = options.settings;
    const std::string& only = options.only;
    if (settings.module.empty()) settings.module = defaultModulePath();
    if (options.runCheck >= 0)
        validate::runInChild(validate::allChecks(settings), static_cast<size_t>(options.runCheck),
                             static_cast<uintptr_t>(options.answerTo));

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
    std::FILE* report = json && json->onStandardOutput() ? stderr : stdout;

    std::fprintf(report, "validating %s (%d-bit host), seed %" PRIu64 "\n", settings.module.c_str(),
                 static_cast<int>(sizeof(void*) * 8), settings.seed);
    ValidationJson results(settings, only);
    int passed = 0, failed = 0;
    const std::vector<validate::Check> checks = validate::allChecks(settings);
    for (size_t i = 0; i < checks.size(); ++i) {
        const validate::Check& check = checks[i];
        if (!check.gate && !only.empty() && check.name.find(only) == std::string::npos) continue;
        const validate::Outcome outcome = validate::runIsolated(checks, i, settings, options.timeout);
        if (platform::interruptRequested()) {
            printError("interrupted; nothing written");
            return kExitInterrupted;
        }
        std::fprintf(report, "%s  %s%s%s\n", outcome.passed ? "pass" : "FAIL", check.name.c_str(),
                     outcome.detail.empty() ? "" : ": ", outcome.detail.c_str());
        std::fflush(report);
        results.add(check.name, outcome);
        (outcome.passed ? passed : failed)++;
        if (!outcome.passed && check.gate) {
            std::fprintf(report, "the module cannot be driven any further; %zu checks not run\n", checks.size() - i - 1);
            for (size_t j = i + 1; j < checks.size(); ++j)
                if (checks[j].gate || only.empty() || checks[j].name.find(only) != std::string::npos)
                    results.notRun(checks[j].name, "the module cannot be driven any further");
            break;
        }
    }
    std::fprintf(report, "%d passed, %d failed\n", passed, failed);
    if (json) {
        std::string error;
        if (!json->write(results.text(), error) || !json->commit(error)) {
            printError(error);
            return kExitFailure;
        }
    }
    return failed == 0 ? kExitOk : kExitFailure;
}

}  // namespace levelscope::host
