/*
 * Builds every validate check by letting each theme append its own checks to one CheckList, so the
 * themes run in the order they are called here.
 */
#include "host/validate/checks/themes.h"

namespace levelscope::host::validate {

std::vector<Check> allChecks(const Settings& settings) {
    CheckList checks(settings);
    addRecordChecks(checks);
    addPinChecks(checks);
    addSignalChecks(checks);
    addHostileCallChecks(checks);
    addClockChecks(checks);
    addEventOrderChecks(checks);
    addProtocolChecks(checks);
    addInstanceChecks(checks);
    return checks.take();
}

}  // namespace levelscope::host::validate
