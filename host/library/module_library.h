// One module library loaded into this process, the way any host loads one:
// by path, looking up only its `main`. Shared by `run` and `validate`.
#pragma once

#include <memory>
#include <string>

#include "levelscope/module_abi.h"

namespace levelscope::host {

// Unloads the library when destroyed.
class ModuleLibrary {
public:
    // Null with a one-line reason in error when the file is no library of
    // this format at the level dlopen and dlsym can tell.
    static std::unique_ptr<ModuleLibrary> load(const std::string& path, std::string& error);
    ~ModuleLibrary();
    ModuleLibrary(const ModuleLibrary&) = delete;
    ModuleLibrary& operator=(const ModuleLibrary&) = delete;

    ModuleMainEntry mainEntry() const { return main_; }
    const std::string& path() const { return path_; }
    void* handle() const { return handle_; }
    // Unloads now; afterwards mainEntry() must not be used.
    void unload();

private:
    ModuleLibrary() = default;
    std::string path_;
    void* handle_ = nullptr;
    ModuleMainEntry main_ = nullptr;
};

// Where `run` and `validate` look when no --module is given: the library
// built beside the host.
std::string defaultModulePath();

}  // namespace levelscope::host
