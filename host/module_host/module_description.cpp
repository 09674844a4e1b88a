/*
 * Reads what a module library declares by making one probe instance, optionally asking its
 * properties for a name, then reading its pins and picking the first audio input and output. The
 * probe is destroyed on return. defaultSetting then turns the pins into each list pin's starting
 * item.
 */
#include "host/module_host/module_description.h"

#include <memory>

#include "host/library/module_memory.h"
#include "host/module_host/instance.h"

namespace levelscope::host {

bool describeModule(const ModuleLibrary& library, ModuleDescription& out, std::string& error, ModuleName name) {
    std::unique_ptr<Instance> probe = Instance::create(library, error);
    if (!probe) return false;
    // The name is read only when asked for. A zero answer from dispatch, or text that cannot be
    // read, falls back to "module".
    if (name == ModuleName::Read) {
        ModuleProperties properties{};
        if (probe->dispatch(DispatchOp_GetModuleProperties, 0, 0, &properties) == 0 ||
            !readModuleText(properties.name, out.name))
            out.name = "module";
    }
    if (!probe->readPins(out.pins, error)) {
        error = library.path() + ": " + error;
        return false;
    }
    // With input and output at their default of -1, the first audio pin of each direction wins and
    // later ones are ignored.
    for (const PinInfo& p : out.pins) {
        if (p.isAudio() && p.isInput() && out.input < 0) out.input = p.index;
        if (p.isAudio() && !p.isInput() && out.output < 0) out.output = p.index;
        if (p.isList() && !p.items.empty()) out.lists.push_back(p.index);
    }
    if (out.input < 0 && out.output < 0) {
        error = library.path() + " declares no audio pins: nothing to meter";
        return false;
    }
    if (out.input < 0 || out.output < 0) {
        error = library.path() + " declares no audio " + (out.input < 0 ? "input" : "output") +
                " pin: nothing to meter";
        return false;
    }
    return true;
}

Setting defaultSetting(const ModuleDescription& module) {
    Setting setting;
    for (const PinInfo& p : module.pins)
        if (p.isList()) setting.emplace_back(p.index, defaultItem(p));
    return setting;
}

}  // namespace levelscope::host
