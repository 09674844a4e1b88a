#include "host/validate/isolation.h"

namespace levelscope::host::validate {

std::string encodeOutcome(const Outcome& outcome) { return (outcome.passed ? "P" : "F") + outcome.detail; }

Outcome decodeOutcome(const std::string& message) {
    if (message.empty() || (message[0] != 'P' && message[0] != 'F'))
        return Outcome::fail("the check's process answered something else: " + message.substr(0, 80));
    return Outcome{message[0] == 'P', message.substr(1)};
}

}  // namespace levelscope::host::validate
