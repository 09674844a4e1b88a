// A hostile host, driven by libFuzzer: each input is a script of host
// operations (script.h, played by operations.cpp) against the built module
// through `main` and the record it returns, the only way a host can reach it.
//
// Beyond what AddressSanitizer and UndefinedBehaviorSanitizer catch, every
// step is checked against the model (meter_model.h, by model_checks.cpp):
// the dispatcher's answers, the host calls in their order, every bit of both
// audio buffers and their guard zones, the selector and buffer variables,
// the idle answer, the record's bytes, the host's floating-point mode, and
// the range of every output sample. The first difference aborts with a
// description, which libFuzzer reports as a crash and saves the input that
// led to it.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include "fuzz_check.h"
#include "fuzz_host.h"
#include "operations.h"

namespace {
ModuleMainEntry load(const char* variable, const char* builtPath) {
    const char* path = std::getenv(variable);
    if (path == nullptr) path = builtPath;
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
        std::abort();
    }
    auto entry = reinterpret_cast<ModuleMainEntry>(dlsym(library, "main"));
    if (entry == nullptr) {
        std::fprintf(stderr, "%s exports no main\n", path);
        std::abort();
    }
    return entry;
}
}  // namespace

// LEVELSCOPE_MODULE and LEVELSCOPE_BASELINE_MODULE load other builds instead
// of the ones next to the fuzzer.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    levelscope::fuzz::tracing = std::getenv("LEVELSCOPE_FUZZ_TRACE") != nullptr;
    levelscope::fuzz::moduleMains[0] = load("LEVELSCOPE_MODULE", LEVELSCOPE_MODULE_PATH);
    levelscope::fuzz::moduleMains[1] = load("LEVELSCOPE_BASELINE_MODULE", LEVELSCOPE_BASELINE_MODULE_PATH);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    levelscope::fuzz::play(data, size);
    return 0;
}
