// `levelscope-host live` in the steps a session takes: the options, the
// module and its settings, the server, the plan, the outputs, the engine
// started and armed, the loop that drains it (live_loop) and the ending.
#include "host/live/live_command.h"

#include <cmath>
#include <cstdio>

#include "host/common/messages.h"
#include "host/library/module_library.h"
#include "host/live/jack_client.h"
#include "host/live/live_loop.h"
#include "host/live/live_outputs.h"
#include "host/live/live_terminal.h"
#include "host/module_host/module_description.h"
#include "host/run/instance_selector.h"
#include "host/run/run_settings.h"
#include "support/format.h"

namespace levelscope::host {

namespace {

// Prints the message and returns the exit status, so each failing step of liveCommand is a single
// return.
int refuse(int status, const std::string& message) {
    printError(message);
    return status;
}

// The --at changes on the session's clock, counted from its first period.
bool planChanges(const StartSettings& start, const ModuleDescription& module, const std::vector<InstancePlan>& plans,
                 double rate, std::vector<PlannedChange>& changes, std::string& error) {
    // Input changes are refused: in live the input's status is set from the port's connections in
    // LiveEngine::period, and a planned Input change would contradict it.
    if (!start.inputChanges.empty()) {
        error = "--at " + start.inputChanges.front().at.text +
                ": the input's status follows its port's connections in live";
        return false;
    }
    // The ballistics pin's items let selectInstances resolve a which that names a ballistics item;
    // without such a pin the list is empty.
    const std::vector<std::string> ballisticsItems =
        start.ballisticsPin >= 0 ? module.pin(start.ballisticsPin).items : std::vector<std::string>{};
    for (const NamedChange& named : start.changes) {
        // parseTime converts the --at time at the server's rate, e.g. 2 s at 48000 Hz becomes
        // sample 96000; an empty which leaves instances empty, which the engine takes as every
        // instance.
        PlannedChange change{0, named.pin, named.item, {}};
        if (!parseTime(named.at.time, rate, change.sample, error)) return false;
        std::string selected;
        if (!named.at.which.empty() &&
            !selectInstances(named.at.which, plans, ballisticsItems, named.at.text, change.instances, selected, error))
            return false;
        changes.push_back(change);
    }
    // The engine walks the changes with one cursor and takes each one once its period arrives, so
    // they must be in sample order; the stable sort keeps command-line order for equal samples.
    std::stable_sort(changes.begin(), changes.end(),
                     [](const PlannedChange& a, const PlannedChange& b) { return a.sample < b.sample; });
    return true;
}

std::vector<InstancePlan> planLive(const LiveOptions& options, const ModuleDescription& module,
                                   const StartSettings& start) {
    const PinInfo* ballisticsPin = start.ballisticsPin >= 0 ? &module.pin(start.ballisticsPin) : nullptr;
    std::vector<int32_t> ballistics = start.ballistics;
    // Without --ballistics there is one instance per channel at the pin's default item, or -1 when
    // the module has no ballistics pin.
    if (ballistics.empty()) ballistics.push_back(ballisticsPin != nullptr ? defaultItem(*ballisticsPin) : -1);
    return planInstances(options.channels, ballistics, ballisticsPin, module.name, start.setting);
}

}  // namespace

int liveCommand(const LiveOptions& options) {
    std::string error;
    const std::unique_ptr<ModuleLibrary> library =
        ModuleLibrary::load(options.module.empty() ? defaultModulePath() : options.module, error);
    if (!library) return refuse(kExitFailure, error);
    ModuleDescription module;
    if (!describeModule(*library, module, error)) return refuse(kExitFailure, error);
    // The meter feeds each port's audio to the input pin and reads the output pin, so both must
    // exist.
    if (module.input < 0 || module.output < 0)
        return refuse(kExitFailure, "the module has no audio input and output to meter with");
    RunOptions named;  // the settings are named as in run and resolved alike
    named.ballistics = options.ballistics;
    named.outputType = options.outputType;
    named.at = options.at;
    StartSettings start;
    // Bad settings exit with kExitUsage; failures of the library, server or engine exit with
    // kExitFailure.
    if (!resolveSettings(named, module, start, error)) return refuse(kExitUsage, error);
    const std::vector<InstancePlan> plans = planLive(options, module, start);

    std::unique_ptr<JackClient> client = JackClient::open(options.client, options.channels, error);
    if (!client) return refuse(kExitFailure, error);
    // Rate and period come from the server, so the --at times can only be turned into samples
    // after it has answered.
    const double rate = client->rate();
    const size_t period = client->period();
    std::vector<PlannedChange> changes;
    if (!planChanges(start, module, plans, rate, changes, error)) return refuse(kExitUsage, error);
    // Rounded up to whole samples: 1.5 s at 44100 Hz gives 66150 frames; 0 means run until
    // stopped.
    const uint64_t frames = options.duration > 0.0 ? static_cast<uint64_t>(std::ceil(options.duration * rate)) : 0;

    std::vector<std::string> labels;
    for (const InstancePlan& p : plans) labels.push_back(p.label);
    LiveOutputs outputs;
    // Without a duration the audio files are made ready for a day of audio.
    if (!outputs.open(options, rate, options.channels, labels, frames > 0 ? frames : uint64_t(rate * 86400), error))
        return refuse(kExitFailure, error);

    LiveEngine engine;
    if (!engine.start(*library, module, plans, options.channels, rate, period, changes, frames, error))
        return refuse(kExitFailure, error);
    stopOnSignals();
    // The engine must be started before activate, because the callback runs period() on it; until
    // arm() that call returns without metering.
    if (!client->activate(engine, error)) return refuse(kExitFailure, error);
    if (!client->connect(options.connect, error)) {
        // Callbacks stop before the instances close, since finish() may only run once the server
        // no longer calls period().
        client->deactivate();
        engine.finish();
        return refuse(kExitFailure, error);
    }
    // Armed only after the connections are made, so the first metered period, sample 0 of the
    // session, already sees them.
    engine.arm();

    LiveLoop loop(LiveLoop::Setup{library->path(), module, start, plans, options, *client, engine, outputs});
    return loop.run();
}

}  // namespace levelscope::host
