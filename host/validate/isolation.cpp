/*
 * Encodes an outcome as the child's answer, decodes it back, and words a hang.
 */
#include "host/validate/isolation.h"

namespace levelscope::host::validate {

std::string encodeOutcome(const Outcome& outcome) {
    // One letter, N for not run, P for passed or F for failed, then the detail, then kAnswerEnd.
    return (outcome.notRun ? "N" : outcome.passed ? "P" : "F") + outcome.detail + kAnswerEnd;
}

Outcome decodeOutcome(const std::string& message) {
    const size_t end = message.find(kAnswerEnd);
    // A message without a known letter or without kAnswerEnd becomes a failure quoting its first
    // 80 characters.
    if (message.empty() || std::string("PFN").find(message[0]) == std::string::npos || end == std::string::npos)
        return Outcome::fail("the check's process answered something else: " + message.substr(0, 80));
    const std::string detail = message.substr(1, end - 1);
    return message[0] == 'N' ? Outcome::skipped(detail) : Outcome{message[0] == 'P', detail};
}

std::string Hang::reason() const {
    return describeEntry(entry, opcode) + " hung in the check '" + check + "'";
}

}  // namespace levelscope::host::validate
