// Levelscope's client on a JACK server (or PipeWire's JACK layer): one
// input port per channel, the process callback that hands each period to
// the engine, and what the server tells between periods (its period and
// rate, xruns, going away).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/live/live_engine.h"
#include "host/live/ring.h"

typedef struct _jack_client jack_client_t;
typedef struct _jack_port jack_port_t;

namespace levelscope::host {

class JackClient {
public:
    // Null with a one-line reason when no server answers or the ports
    // cannot be made.
    static std::unique_ptr<JackClient> open(const std::string& name, size_t channels, std::string& error);
    ~JackClient();
    JackClient(const JackClient&) = delete;
    JackClient& operator=(const JackClient&) = delete;

    std::string name() const;
    double rate() const;
    size_t period() const;
    // Names of our ports, "levelscope:in_1" ...
    std::vector<std::string> portNames() const;

    // Starts the callbacks into engine, which lives longer than them.
    bool activate(LiveEngine& engine, std::string& error);
    // Connects the server's output ports that match patterns, in their
    // order, to the channels in turn; extra matches are left alone.
    bool connect(const std::vector<std::string>& patterns, std::string& error);
    // Stops the callbacks; the engine is the caller's again.
    void deactivate();

    float dspLoad() const;
    uint32_t xruns() const { return xruns_.load(std::memory_order_acquire); }
    // The server's frame time of each xrun, in order.
    bool nextXrun(uint32_t& frameTime) { return xrunTimes_.read(&frameTime, sizeof frameTime); }
    bool serverGone() const { return gone_.load(std::memory_order_acquire); }
    // Heap calls counted inside the process callback after its first
    // metered period (0 where the counting is not wired in).
    uint64_t callbackAllocations() const { return allocations_.load(std::memory_order_acquire); }

private:
    JackClient();
    static int process(uint32_t frames, void* self);
    static int periodSize(uint32_t frames, void* self);
    static int rateChange(uint32_t rate, void* self);
    static int xrun(void* self);
    static void shutdown(int code, const char* reason, void* self);

    jack_client_t* client_ = nullptr;
    std::vector<jack_port_t*> ports_;
    std::vector<const float*> buffers_;
    std::unique_ptr<bool[]> connected_;
    LiveEngine* engine_ = nullptr;
    bool active_ = false;
    double rate_ = 0.0;
    Ring xrunTimes_;
    std::atomic<uint32_t> xruns_{0};
    std::atomic<bool> gone_{false};
    std::atomic<uint64_t> allocations_{0};
};

}  // namespace levelscope::host
