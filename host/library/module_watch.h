// What `run` keeps an eye on while the module it loaded into its own
// process runs: the module ending the process (platform::armModuleEnds) and,
// when a limit is set, one call into the module that never returns.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace levelscope::host {

class ModuleWatch {
public:
    // timeoutSeconds 0: no limit on a call.
    ModuleWatch(const std::string& module, int timeoutSeconds);
    ~ModuleWatch();
    ModuleWatch(const ModuleWatch&) = delete;
    ModuleWatch& operator=(const ModuleWatch&) = delete;

private:
    void watch(int timeoutSeconds);

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread watchdog_;
};

}  // namespace levelscope::host
