// The user's side of a live session, on the main thread: it drains the
// engine's rings into the outputs, the log and the meters, draws the
// display about 25 times a second (or a line a second without a terminal),
// turns keys into changes, and ends the session on a duration, a key, a
// signal, or the server going away, completing every output.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/live/jack_client.h"
#include "host/live/live_display.h"
#include "host/live/live_engine.h"
#include "host/live/live_log.h"
#include "host/live/live_meters.h"
#include "host/live/live_options.h"
#include "host/live/live_outputs.h"
#include "host/live/live_terminal.h"
#include "host/run/run_settings.h"

namespace levelscope::host {

class LiveLoop {
public:
    struct Setup {
        std::string modulePath;
        const ModuleDescription& module;
        const StartSettings& start;
        const std::vector<InstancePlan>& plans;
        const LiveOptions& options;
        JackClient& client;
        LiveEngine& engine;
        LiveOutputs& outputs;
    };
    explicit LiveLoop(const Setup& setup);
    // Runs to the end; answers the exit status.
    int run();

private:
    enum class Ending { Duration, Quit, Signal, ServerGone, Lost, Failed };
    bool drain(std::string& error);
    void onKey(Key key);
    DisplayFrame frame() const;
    std::string header() const;
    std::vector<MeterScale> scales() const;
    int finish(Ending ending, const std::string& failure);

    Setup s_;
    double rate_;
    size_t period_;
    LiveLog log_;
    LiveMeters meters_;
    std::vector<InstanceReport> tally_;
    std::unique_ptr<Terminal> terminal_;
    int32_t selected_ = -1;  // -1: every instance
    uint64_t frames_ = 0;
    std::vector<std::vector<float>> inputs_, outputs_;
};

}  // namespace levelscope::host
