// The themes the checks are grouped by, in the order they run. A new check
// goes into the theme it belongs to, registered beside its body.
#pragma once

#include "host/validate/check.h"

namespace levelscope::host::validate {

// The library, its record and its properties.
void addRecordChecks(CheckList& checks);
// The pin declarations.
void addPinChecks(CheckList& checks);
// The audio path: rates, blocks, buffers, values, floating-point modes, the heap.
void addSignalChecks(CheckList& checks);
// Calls and events a careless or hostile host makes.
void addHostileCallChecks(CheckList& checks);
// The sample clock passing 2^32, with and without events around it.
void addClockChecks(CheckList& checks);
// The order queued events take effect in, whatever else is queued.
void addEventOrderChecks(CheckList& checks);
// The host callback, the idle query, sleep and resume.
void addProtocolChecks(CheckList& checks);
// Several instances, close, threads and unloading.
void addInstanceChecks(CheckList& checks);

}  // namespace levelscope::host::validate
