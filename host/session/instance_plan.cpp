/*
 * Lays out a session's instances by channel, then by ballistics item, each with its start setting
 * and a label; the label carries a channel prefix only for audio of more than one channel.
 */
#include "host/session/instance_plan.h"

namespace levelscope::host {

namespace {
std::string channelLabel(size_t channels, size_t channel, const std::string& name) {
    return channels == 1 ? name : "ch" + std::to_string(channel + 1) + " " + name;
}
}  // namespace

std::vector<std::string> inputNames(size_t channels) {
    std::vector<std::string> names;
    for (size_t c = 0; c < channels; ++c) names.push_back(channels == 1 ? "input" : "input ch" + std::to_string(c + 1));
    return names;
}

std::vector<InstancePlan> planInstances(size_t channels, const std::vector<int32_t>& ballistics,
                                        const PinInfo* ballisticsPin, const std::string& moduleName,
                                        const Setting& start) {
    std::vector<InstancePlan> instances;
    for (size_t c = 0; c < channels; ++c) {
        // Channel-major order: two channels and items {VU, PPM} give ch1 VU, ch1 PPM, ch2 VU, ch2
        // PPM.
        for (int32_t item : ballistics) {
            InstancePlan instance;
            instance.channel = c;
            instance.settings = start;
            instance.ballistics = item;
            std::string name = moduleName;
            // Only a real item touches ballisticsPin; for -1 the start setting stays as given and
            // the label is the module's name.
            if (item >= 0) {
                // The instance's copy of the setting gets its own item on the Ballistics pin.
                for (auto& [pin, startItem] : instance.settings)
                    if (pin == ballisticsPin->index) startItem = item;
                name = ballisticsPin->items[static_cast<size_t>(item)];
            }
            instance.label = channelLabel(channels, c, name);
            instances.push_back(instance);
        }
    }
    return instances;
}

}  // namespace levelscope::host
