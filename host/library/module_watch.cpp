/*
 * Guards one run of a module loaded into this process. Construction arms the report of the module
 * ending the process and, for a positive limit, starts a thread that checks the shared entry state
 * every 200 ms. Destruction sets stopping_ under the mutex, wakes that thread and joins it, and
 * only then disarms, so the watchdog can no longer end the process once the object is gone.
 */
#include "host/library/module_watch.h"

#include <chrono>

#include "host/library/module_entry.h"
#include "host/library/platform_interrupts.h"

namespace levelscope::host {

ModuleWatch::ModuleWatch(const std::string& module, int timeoutSeconds) {
    platform::armModuleEnds(module);
    if (timeoutSeconds > 0) watchdog_ = std::thread([this, timeoutSeconds] { watch(timeoutSeconds); });
}

ModuleWatch::~ModuleWatch() {
    if (watchdog_.joinable()) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        watchdog_.join();
    }
    platform::disarmModuleEnds();
}

void ModuleWatch::watch(int timeoutSeconds) {
    using Clock = std::chrono::steady_clock;
    const EntryState& state = entryState();
    uint32_t call = state.calls;
    Clock::time_point since = Clock::now();
    std::unique_lock<std::mutex> lock(mutex_);
    // A call is the same call while the count of calls begun stands still;
    // the host's own work between calls is no call at all.
    while (!wake_.wait_for(lock, std::chrono::milliseconds(200), [this] { return stopping_; })) {
        const uint32_t now = state.calls;
        // A new count, or being outside every entry, restarts the clock: with a limit of 5, a call
        // counted as 7 that is still 7 after 5 s ends the host.
        if (now != call || state.entry == static_cast<int32_t>(ModuleEntry::None)) {
            call = now;
            since = Clock::now();
            continue;
        }
        if (Clock::now() - since < std::chrono::seconds(timeoutSeconds)) continue;
        const std::string what = "did not return from " +
                                 describeEntry(static_cast<ModuleEntry>(state.entry), state.opcode) + " within " +
                                 std::to_string(timeoutSeconds) + " s";
        platform::endForModule(what.c_str());
    }
}

}  // namespace levelscope::host
