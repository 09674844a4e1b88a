#include "host/common/messages.h"

#include <cstdio>

#include "host/common/terminal_text.h"

namespace levelscope::host {

// A message may quote a module's texts or a file's name: it stays one line
// whatever they hold.
void printError(const std::string& message) {
    std::fprintf(stderr, "levelscope-host: %s\n", printableText(message).c_str());
}

void printWarning(const std::string& message) {
    std::fprintf(stderr, "levelscope-host: warning: %s\n", printableText(message).c_str());
}

void printNote(const std::string& message) {
    std::fprintf(stderr, "levelscope-host: note: %s\n", printableText(message).c_str());
}

}  // namespace levelscope::host
