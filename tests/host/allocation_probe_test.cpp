// The allocation probe (library/allocation_probe) that counts a module's
// heap calls for the validator.
#include <gtest/gtest.h>

#include <cstdlib>

#include "host/library/allocation_probe.h"

namespace levelscope::host {
namespace {

// Heap calls count only between start and stop and not inside a Paused scope; realloc counts once
// as an allocation and once as a release.
TEST(AllocationProbe, CountsOnlyInsideTheWindowAndNotWhilePaused) {
    ASSERT_TRUE(probe::wired());
    // volatile keeps the compiler from dropping these otherwise unused calls; this pair precedes
    // start and must not be counted.
    void* volatile outside = std::malloc(8);
    std::free(outside);
    probe::start();
    void* volatile a = std::malloc(16);
    int* volatile b = new int(3);
    {
        // Nothing is counted while this object is alive.
        const probe::Paused paused;
        void* volatile hidden = std::malloc(16);
        std::free(hidden);
    }
    delete b;
    std::free(a);
    void* volatile c = std::calloc(2, 8);
    c = std::realloc(c, 64);
    std::free(c);
    const probe::Counts counts = probe::stop();
    EXPECT_EQ(counts.allocations, 4u) << "malloc, new, calloc and realloc";
    EXPECT_EQ(counts.releases, 4u) << "delete, free, realloc's old block and the last free";
    void* volatile after = std::malloc(8);
    std::free(after);
    // After stop, current still reports the closed window's totals.
    EXPECT_EQ(probe::current().allocations, 4u) << "nothing counted once the window closed";
}

}  // namespace
}  // namespace levelscope::host
