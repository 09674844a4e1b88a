// What a module declares about itself, read once through a throwaway
// instance: what `run` plans its instances from and what the validator's
// checks drive.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "host/library/module_library.h"
#include "host/module_host/pin_info.h"

namespace levelscope::host {

struct ModuleDescription {
    std::string name;            // from its properties, "module" when it gives none; empty unless asked for
    std::vector<PinInfo> pins;   // by index, as the throwaway instance declared them
    int32_t input = -1;          // first audio input
    int32_t output = -1;         // first audio output
    std::vector<int32_t> lists;  // list pins with at least one item

    const PinInfo& pin(int32_t index) const { return pins[static_cast<size_t>(index)]; }
};

// Whether describeModule asks for the module's properties too. The
// validator's checks ask a module nothing beyond what each is about; the
// properties have a check of their own.
enum class ModuleName { Skip, Read };

// False with a one-line reason naming the library when no instance can be
// made, a declaration cannot be read, or there is no audio input or output
// to connect.
bool describeModule(const ModuleLibrary& library, ModuleDescription& out, std::string& error,
                    ModuleName name = ModuleName::Read);

// One setting of list pins: (pin, item) pairs.
using Setting = std::vector<std::pair<int32_t, int32_t>>;

// Every list pin at its default item: where an instance starts.
Setting defaultSetting(const ModuleDescription& module);

}  // namespace levelscope::host
