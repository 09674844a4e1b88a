#include "host/library/module_library.h"

#include "host/library/allocation_probe.h"
#include "host/library/platform.h"

namespace levelscope::host {

std::unique_ptr<ModuleLibrary> ModuleLibrary::load(const std::string& path, std::string& error) {
    std::unique_ptr<ModuleLibrary> library(new ModuleLibrary);
    library->path_ = path;
    std::string reason;
    library->handle_ = platform::openLibrary(path, reason);
    if (library->handle_ == nullptr) {
        error = "cannot load module " + path + ": " + reason;
        return nullptr;
    }
    probe::watchLibrary(library->handle_);
    void* entry = platform::findEntry(library->handle_, "main");
    if (entry == nullptr) {
        error = path + " exports no `main`: not a module library";
        return nullptr;
    }
    library->main_ = reinterpret_cast<ModuleMainEntry>(entry);
    return library;
}

ModuleLibrary::~ModuleLibrary() { unload(); }

void ModuleLibrary::unload() {
    if (handle_ != nullptr) platform::closeLibrary(handle_);
    handle_ = nullptr;
    main_ = nullptr;
}

std::string defaultModulePath() {
    // Relative to the executable first: where the packages put the module
    // (beside the host in the archives, the library folder of the same
    // prefix in the Debian package), then where the build tree has it, so
    // that a moved tree still finds its own library; then where the build
    // put it.
    const std::string directory = platform::executableDirectory();
    if (!directory.empty()) {
        for (const char* relative :
             {LEVELSCOPE_MODULE_BESIDE, LEVELSCOPE_MODULE_INSTALLED, LEVELSCOPE_MODULE_RELATIVE}) {
            const std::string found = platform::existingFile(directory + relative);
            if (!found.empty()) return found;
        }
    }
    return LEVELSCOPE_MODULE_ABSOLUTE;
}

}  // namespace levelscope::host
