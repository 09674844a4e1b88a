// The names on the command line of `run` resolved against what the module
// declares: the list items every instance starts with, which ballistics get
// an instance, and the pin and item of every --at. All of it is checked
// before any audio is opened.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/module_host/module_description.h"
#include "host/run/run_options.h"

namespace levelscope::host {

// A --at whose pin and item the module has.
struct NamedChange {
    TimedSetting at;
    int32_t pin;
    int32_t item;
};

struct StartSettings {
    Setting setting;                  // every list pin: its default item, or the one --output-type names
    int32_t ballisticsPin = -1;       // the module's "Ballistics" list, or -1
    std::vector<int32_t> ballistics;  // an instance per channel for each item; empty: the list's default only
    int32_t outputTypePin = -1;       // the module's "Output Type" list, or -1
    std::vector<NamedChange> changes;
    // --at TIME:Input=static|streaming: the audio input's status, which a
    // live session logs when its port loses or regains its connections;
    // item is the status.
    std::vector<NamedChange> inputChanges;

    // The item pin starts at.
    int32_t startItem(int32_t pin) const;
};

// False with a one-line reason when the options name a pin or an item the
// module does not declare.
bool resolveSettings(const RunOptions& options, const ModuleDescription& module, StartSettings& out,
                     std::string& error);

// A list pin by name, matched as item names are; -1 when there is none.
int32_t findListPin(const ModuleDescription& module, const std::string& name);

// "VU, PPM, Peak", for messages.
std::string joined(const std::vector<std::string>& items);

}  // namespace levelscope::host
