// `levelscope-host validate`: puts a module through the checks of a strict host.
#pragma once

#include "host/validate/validate_options.h"

namespace levelscope::host {

// Returns the process's exit status (host/common/messages.h).
int validateCommand(const ValidateOptions& options);

}  // namespace levelscope::host
