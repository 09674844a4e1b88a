// `levelscope-host validate`: puts a module library through the checks of a
// strict, hostile host and prints a line per check and the tally.
#include "host/commands.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>

#include "host/library/module_library.h"
#include "host/validate/check.h"
#include "host/validate/isolation.h"

namespace levelscope::host {

int validateCommand(const ValidateOptions& options) {
    validate::Settings settings = options.settings;
    if (settings.module.empty()) settings.module = defaultModulePath();
    if (options.runCheck >= 0)
        validate::runInChild(validate::allChecks(settings), static_cast<size_t>(options.runCheck),
                             static_cast<uintptr_t>(options.answerTo));

    std::printf("validating %s (%d-bit host), seed %" PRIu64 "\n", settings.module.c_str(),
                static_cast<int>(sizeof(void*) * 8), settings.seed);
    int passed = 0, failed = 0;
    const std::vector<validate::Check> checks = validate::allChecks(settings);
    for (size_t i = 0; i < checks.size(); ++i) {
        const validate::Check& check = checks[i];
        if (!check.gate && !options.only.empty() && check.name.find(options.only) == std::string::npos) continue;
        const validate::Outcome outcome = validate::runIsolated(checks, i, settings, options.timeout);
        std::printf("%s  %s%s%s\n", outcome.passed ? "pass" : "FAIL", check.name.c_str(),
                    outcome.detail.empty() ? "" : ": ", outcome.detail.c_str());
        std::fflush(stdout);
        (outcome.passed ? passed : failed)++;
        if (!outcome.passed && check.gate) {
            std::printf("the module cannot be driven any further; %zu checks not run\n", checks.size() - i - 1);
            break;
        }
    }
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? kExitOk : kExitFailure;
}

}  // namespace levelscope::host
