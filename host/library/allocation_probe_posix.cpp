// The Linux side of the allocation probe: thread-local counters, and the
// allocator entries replaced in the executable itself.
#include "host/library/allocation_probe.h"

#include <cstddef>
#include <cstdlib>
#include <new>

#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
// Either compiler's way of reporting AddressSanitizer selects the hook path; without it, the
// allocator entries below are replaced instead.
#define LEVELSCOPE_PROBE_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LEVELSCOPE_PROBE_SANITIZER 1
#endif
#endif

#if defined(LEVELSCOPE_PROBE_SANITIZER)
// The sanitizer runtime's public hook entry; declared here because GCC
// installs no header for it.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void*, size_t),
                                                         void (*onFree)(const volatile void*));
#endif

namespace levelscope::host::probe {
namespace {
// Initial-exec: reaching these must never allocate, since malloc itself
// reaches them.
__attribute__((tls_model("initial-exec"))) thread_local bool counting = false;
// These counters belong to this thread's window: start() zeroes them, and they keep their values
// after stop() until the next start().
__attribute__((tls_model("initial-exec"))) thread_local uint64_t allocated = 0;
__attribute__((tls_model("initial-exec"))) thread_local uint64_t released = 0;
}  // namespace

// Each counting entry calls this before forwarding, so a block counts even when the allocation
// then fails; nothing counts while the flag is off.
inline void noteAllocation() {
    if (counting) ++allocated;
}
// A null pointer releases nothing, so free(nullptr) and realloc(nullptr, n) add no release.
inline void noteRelease(const void* p) {
    if (counting && p != nullptr) ++released;
}

#if defined(LEVELSCOPE_PROBE_SANITIZER)
namespace {
void mallocHook(const volatile void*, size_t) { noteAllocation(); }
void freeHook(const volatile void* p) { noteRelease(const_cast<const void*>(p)); }
// The constructor registers both hooks, and installed records whether the sanitizer runtime
// reported success.
struct HookInstaller {
    HookInstaller() { installed = __sanitizer_install_malloc_and_free_hooks(&mallocHook, &freeHook) != 0; }
    bool installed = false;
};
// The function-local static installs the hooks once, on the first call from start() or wired().
HookInstaller& hooks() {
    static HookInstaller installer;
    return installer;
}
}  // namespace
bool wired() { return hooks().installed; }
void start() {
    hooks();
    // The counters are reset before counting resumes, so the window opens at zero.
    allocated = released = 0;
    counting = true;
}
#else
// Without the sanitizer, the replacements below are linked into the executable itself, so counting
// is always wired.
bool wired() { return true; }
void start() {
    allocated = released = 0;
    counting = true;
}
#endif

// Clearing the flag first freezes the counters before they are read.
Counts stop() {
    counting = false;
    return Counts{allocated, released};
}

Counts current() { return Counts{allocated, released}; }

// This is a no-op here, because loaded libraries reach the same replaced entries as the
// executable.
void watchLibrary(void*) {}

// The constructor saves the flag and clears it, and the destructor puts the saved value back, so
// nested Paused objects restore in reverse order.
Paused::Paused() : wasCounting_(counting) { counting = false; }
Paused::~Paused() { counting = wasCounting_; }

}  // namespace levelscope::host::probe

#if !defined(LEVELSCOPE_PROBE_SANITIZER)
// glibc's own entries under their second names: the replacements forward to
// them, so nothing but the counting changes.
extern "C" {
// The replacements forward to these glibc implementations rather than to malloc and free, so they
// do not call back into themselves.
void* __libc_malloc(size_t size);
void __libc_free(void* p);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
}

namespace probe = levelscope::host::probe;

extern "C" {
void* malloc(size_t size) noexcept {
    probe::noteAllocation();
    return __libc_malloc(size);
}
void free(void* p) noexcept {
    probe::noteRelease(p);
    __libc_free(p);
}
void* calloc(size_t count, size_t size) noexcept {
    probe::noteAllocation();
    return __libc_calloc(count, size);
}
void* realloc(void* p, size_t size) noexcept {
    // Growing or shrinking a block may move it: it counts as both.
    probe::noteAllocation();
    // With a null p, only the allocation counts.
    probe::noteRelease(p);
    return __libc_realloc(p, size);
}
void* memalign(size_t alignment, size_t size) noexcept {
    probe::noteAllocation();
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) noexcept {
    probe::noteAllocation();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, size_t alignment, size_t size) noexcept {
    // The alignment is checked before counting, since it must be a power of two of at least
    // pointer size. For example, 24 gives 24 & 23 = 16, so the call returns EINVAL with nothing
    // counted.
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return 22;  // EINVAL
    probe::noteAllocation();
    void* p = __libc_memalign(alignment, size);
    if (p == nullptr) return 12;  // ENOMEM
    *out = p;
    return 0;
}
void* valloc(size_t size) noexcept {
    probe::noteAllocation();
    return __libc_memalign(static_cast<size_t>(sysconf(_SC_PAGESIZE)), size);
}
void* pvalloc(size_t size) noexcept {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    probe::noteAllocation();
    // The size is rounded up to whole pages: with 4096-byte pages, 5000 becomes 8192 and 0 stays
    // 0.
    return __libc_memalign(page, (size + page - 1) / page * page);
}
}  // extern "C"

namespace {
void* newBlock(size_t size) {
    probe::noteAllocation();
    // A zero-size request asks for one byte, so operator new still returns a distinct usable
    // pointer; failure throws std::bad_alloc, as a throwing new must.
    if (void* p = __libc_malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* newAligned(size_t size, std::align_val_t alignment) {
    probe::noteAllocation();
    // The alignment is raised to at least sizeof(void*): an alignment of 4 becomes 8 on a 64-bit
    // build.
    const size_t a = static_cast<size_t>(alignment) < sizeof(void*) ? sizeof(void*) : static_cast<size_t>(alignment);
    if (void* p = __libc_memalign(a, size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void deleteBlock(void* p) {
    probe::noteRelease(p);
    __libc_free(p);
}
}  // namespace

void* operator new(size_t size) { return newBlock(size); }
void* operator new[](size_t size) { return newBlock(size); }
// The nothrow forms reuse the throwing path and turn std::bad_alloc into a null result.
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    try {
        return newBlock(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void* operator new(size_t size, std::align_val_t a) { return newAligned(size, a); }
void* operator new[](size_t size, std::align_val_t a) { return newAligned(size, a); }
void* operator new(size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    try {
        return newAligned(size, a);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](size_t size, std::align_val_t a, const std::nothrow_t& tag) noexcept {
    return operator new(size, a, tag);
}
// Every delete form goes to deleteBlock, which ignores the size and alignment arguments;
// __libc_free releases blocks from both __libc_malloc and __libc_memalign.
void operator delete(void* p) noexcept { deleteBlock(p); }
void operator delete[](void* p) noexcept { deleteBlock(p); }
void operator delete(void* p, size_t) noexcept { deleteBlock(p); }
void operator delete[](void* p, size_t) noexcept { deleteBlock(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { deleteBlock(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { deleteBlock(p); }
void operator delete(void* p, std::align_val_t) noexcept { deleteBlock(p); }
void operator delete[](void* p, std::align_val_t) noexcept { deleteBlock(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { deleteBlock(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { deleteBlock(p); }
#endif
