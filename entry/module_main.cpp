// The library's one export. Hosts of this format look the entry up by the
// plain name `main`; C++ reserves that name for the program entry, so the
// function has its own name and the symbol is bound to it by an assembler
// label (with the platform's C symbol prefix, an underscore on 32-bit
// Windows).
#include <new>

#include "meter/level_meter_module.h"

#define LEVELSCOPE_STRINGIFY_(x) #x
#define LEVELSCOPE_STRINGIFY(x) LEVELSCOPE_STRINGIFY_(x)
#define LEVELSCOPE_C_SYMBOL(name) LEVELSCOPE_STRINGIFY(__USER_LABEL_PREFIX__) #name

#if defined(_WIN32)
#define LEVELSCOPE_EXPORT __attribute__((used))
#else
#define LEVELSCOPE_EXPORT __attribute__((visibility("default"), used))
#endif

extern "C" LEVELSCOPE_EXPORT ModuleStruct* levelscopeModuleMain(HostCallback callback) __asm__(
    LEVELSCOPE_C_SYMBOL(main));

extern "C" ModuleStruct* levelscopeModuleMain(HostCallback callback) {
    auto* module = new (std::nothrow) levelscope::LevelMeterModule(callback);
    if (module == nullptr) return nullptr;
    return module->moduleStruct();
}

#if defined(_WIN32)
#include <windows.h>
// The library needs nothing at load or unload beyond the runtime's own work.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
#endif
