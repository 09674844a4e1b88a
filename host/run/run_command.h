// `levelscope-host run`: meters audio through module instances.
#pragma once

#include "host/run/run_options.h"

namespace levelscope::host {

// Returns the process's exit status (host/common/messages.h).
int runCommand(const RunOptions& options);

}  // namespace levelscope::host
