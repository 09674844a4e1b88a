// --module names a file like every other path argument: relative to the
// current folder, never looked up on the system's library search path.
#include <gtest/gtest.h>

#include <filesystem>

#include "host/library/module_library.h"
#include "host/library/platform.h"
#include "host_test_support.h"

namespace levelscope::host {
namespace {

namespace fs = std::filesystem;

// A folder of its own holding the toy module as "toy" + suffix and in a
// subfolder, made the current one for the test's length.
class ModulePath : public ::testing::Test {
protected:
    void SetUp() override {
        previous = fs::current_path();
        folder = fs::temp_directory_path() / ("levelscope-module-path-" + std::to_string(platform::processId()));
        fs::remove_all(folder);
        fs::create_directories(folder / "sub");
        const fs::path toy = levelscope::testing::toyLibrary("toy_module");
        fs::copy_file(toy, folder / name);
        fs::copy_file(toy, folder / "sub" / name);
        fs::current_path(folder);
    }
    void TearDown() override {
        fs::current_path(previous);
        fs::remove_all(folder);
    }
    const std::string name = std::string("toy") + TOY_SUFFIX;
    fs::path previous, folder;
};

TEST_F(ModulePath, IsAFileRelativeToTheCurrentFolder) {
#if defined(_WIN32)
    const std::string onSearchPath = "kernel32.dll";
#else
    const std::string onSearchPath = "libc.so.6";
#endif
    const struct {
        std::string path;
        bool loads;
        const char* reason;
    } cases[] = {
        {name, true, "a bare name is a file in the current folder"},
        {"sub/" + name, true, "a relative path with a folder"},
        {onSearchPath, false, "a library the system's search would find, but not here"},
        {"missing" + std::string(TOY_SUFFIX), false, "nothing of that name here"},
    };
    for (const auto& c : cases) {
        std::string error;
        const std::unique_ptr<ModuleLibrary> library = ModuleLibrary::load(c.path, error);
        EXPECT_EQ(library != nullptr, c.loads) << c.reason << ": " << error;
        if (library) {
            EXPECT_EQ(library->path(), c.path) << c.reason << ": the path as given";
        } else {
            EXPECT_EQ(error.rfind("cannot load module " + c.path + ": ", 0), 0u) << c.reason << ": " << error;
        }
    }
}

}  // namespace
}  // namespace levelscope::host
