// Reading memory a module hands out without trusting it
// (library/module_memory): texts that end at a guarded page, or never end.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <cstring>
#include <string>

#include "host/library/module_memory.h"

namespace levelscope::host {
namespace {

// A page that can be read followed by one that cannot.
class GuardedPage : public ::testing::Test {
protected:
#if defined(_WIN32)
    // Commits two read-write pages, then makes the second one no-access, so base + page is the
    // first byte whose read faults.
    void SetUp() override {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        page = info.dwPageSize;
        void* p = VirtualAlloc(nullptr, 2 * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
        ASSERT_NE(p, nullptr);
        base = static_cast<char*>(p);
        DWORD previous = 0;
        ASSERT_TRUE(VirtualProtect(base + page, page, PAGE_NOACCESS, &previous));
    }
    // A size of 0 with MEM_RELEASE frees the whole region that VirtualAlloc reserved, both pages
    // at once.
    void TearDown() override { VirtualFree(base, 0, MEM_RELEASE); }
#else
    // Maps two anonymous pages and turns the second to PROT_NONE, so that reads stop at the same
    // boundary as on Windows.
    void SetUp() override {
        page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        void* p = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(p, MAP_FAILED);
        base = static_cast<char*>(p);
        ASSERT_EQ(mprotect(base + page, page, PROT_NONE), 0);
    }
    void TearDown() override { munmap(base, 2 * page); }
#endif
    char* base = nullptr;
    size_t page = 0;
};

TEST_F(GuardedPage, ATextEndingJustBeforeTheBoundaryReads) {
    // Five letters and the terminator fill the last six readable bytes, so the terminator sits at
    // base + page - 1.
    char* text = base + page - 6;
    std::memcpy(text, "Input", 6);
    std::string out;
    EXPECT_TRUE(readModuleText(text, out));
    EXPECT_EQ(out, "Input");
}

TEST_F(GuardedPage, ATextRunningIntoAnUnreadablePageIsRefusedWithoutAFault) {
    // Without a terminator, the next byte past "Input" is base + page, inside the guarded page.
    char* text = base + page - 5;
    std::memcpy(text, "Input", 5);  // no terminator before the boundary
    std::string out;
    EXPECT_FALSE(readModuleText(text, out));
    // Eight bytes from page - 4 give four readable bytes and four unreadable ones, so the range as
    // a whole is refused.
    EXPECT_FALSE(isReadable(base + page - 4, 8));
    EXPECT_TRUE(isReadable(base, page));
}

TEST(ModuleText, NullUnterminatedAndLongTexts) {
    std::string out;
    EXPECT_FALSE(readModuleText(nullptr, out));
    const std::string ten(10, 'x');
    // The terminator is the eleventh byte, so a limit of 11 reaches it and a limit of 5 does not.
    EXPECT_FALSE(readModuleText(ten.c_str(), out, 5)) << "no terminator within the limit";
    EXPECT_TRUE(readModuleText(ten.c_str(), out, 11));
    EXPECT_EQ(out, ten);
    EXPECT_FALSE(isReadable(nullptr, 1));
}

}  // namespace
}  // namespace levelscope::host
