#include "host/common/messages.h"

#include <cstdio>

namespace levelscope::host {

void printError(const std::string& message) { std::fprintf(stderr, "levelscope-host: %s\n", message.c_str()); }

void printWarning(const std::string& message) {
    std::fprintf(stderr, "levelscope-host: warning: %s\n", message.c_str());
}

void printNote(const std::string& message) { std::fprintf(stderr, "levelscope-host: note: %s\n", message.c_str()); }

}  // namespace levelscope::host
