// `live` in a build without libjack (32-bit Linux, Windows).
#include "host/common/messages.h"
#include "host/live/live_command.h"

namespace levelscope::host {

int liveCommand(const LiveOptions&) {
    printError("this levelscope-host is built without live support (it needs libjack, found on 64-bit Linux)");
    return kExitFailure;
}

}  // namespace levelscope::host
