// The version a Windows user sees in a file's properties, read back through
// the system's own version API: the one version set in CMake, in every
// binary we ship.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "levelscope_version.h"

namespace {

// One shipped binary and the values its version resource must carry; `reason` only names the test
// case.
struct Shipped {
    const char* reason;
    const char* path;
    const char* fileName;
    const char* description;
    DWORD fileType;
};

// Makes gtest print each parameter as its `reason` text instead of as raw bytes.
void PrintTo(const Shipped& s, std::ostream* os) { *os << s.reason; }

// The reference host entry exists only when the build defines LEVELSCOPE_HOST_EXE.
const Shipped kShipped[] = {
    {"the module a host loads", LEVELSCOPE_MODULE_FILE, "levelscope.dll", "Levelscope audio level meter module",
     VFT_DLL},
#if defined(LEVELSCOPE_HOST_EXE)
    {"the reference host that checks it", LEVELSCOPE_HOST_EXE, "levelscope-host.exe",
     "Levelscope reference host and module validator", VFT_APP},
#endif
};

class VersionResource : public ::testing::TestWithParam<Shipped> {
protected:
    void SetUp() override {
        DWORD ignored = 0;
        // A size of 0 means the file has no version resource or could not be read.
        const DWORD size = GetFileVersionInfoSizeA(GetParam().path, &ignored);
        ASSERT_NE(size, 0u) << GetParam().path << " has no version resource (Windows error " << GetLastError()
                            << ")";
        block_.resize(size);
        ASSERT_TRUE(GetFileVersionInfoA(GetParam().path, 0, size, block_.data()));
    }

    std::string text(const char* name) {
        // Only this single language and code page block is queried; strings stored under any other
        // block come back as "(missing)".
        const std::string key = std::string("\\StringFileInfo\\040904B0\\") + name;
        char* value = nullptr;
        UINT length = 0;
        if (!VerQueryValueA(block_.data(), key.c_str(), reinterpret_cast<void**>(&value), &length) || value == nullptr)
            return "(missing)";
        return std::string(value);
    }

    std::vector<char> block_;
};

TEST_P(VersionResource, NumbersAreTheProjectVersion) {
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(block_.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
    ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
    // The standard signature every VS_FIXEDFILEINFO carries; any other value means the block is
    // not a valid fixed info.
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    unsigned major = 0, minor = 0, patch = 0;
    // The version string must have exactly three numeric parts, or the test stops here.
    ASSERT_EQ(std::sscanf(LEVELSCOPE_VERSION, "%u.%u.%u", &major, &minor, &patch), 3);
    // Major and minor sit in the high and low halves of the MS word, and patch in the high half of
    // the LS word, with the fourth field 0. For 1.4.2 the expected words are 0x00010004 and
    // 0x00020000.
    EXPECT_EQ(fixed->dwFileVersionMS, (major << 16) | minor);
    EXPECT_EQ(fixed->dwFileVersionLS, patch << 16);
    EXPECT_EQ(fixed->dwProductVersionMS, (major << 16) | minor);
    EXPECT_EQ(fixed->dwProductVersionLS, patch << 16);
    EXPECT_EQ(fixed->dwFileType, GetParam().fileType);
}

TEST_P(VersionResource, TextsNameTheProductAndTheFile) {
    EXPECT_EQ(text("FileVersion"), LEVELSCOPE_VERSION);
    EXPECT_EQ(text("ProductVersion"), LEVELSCOPE_VERSION);
    EXPECT_EQ(text("ProductName"), "Levelscope");
    EXPECT_EQ(text("FileDescription"), GetParam().description);
    EXPECT_EQ(text("OriginalFilename"), GetParam().fileName);
}

// Every test runs once for each entry of kShipped.
INSTANTIATE_TEST_SUITE_P(Shipped, VersionResource, ::testing::ValuesIn(kShipped));

}  // namespace
