// `levelscope-host live`: meters the input ports of a JACK client in real
// time. In a build without libjack it says so and does nothing else.
#pragma once

#include "host/live/live_options.h"

namespace levelscope::host {

int liveCommand(const LiveOptions& options);

}  // namespace levelscope::host
