// The Windows side of the allocation probe. A module DLL links its C++
// runtime in, so there is no shared allocator to replace: every allocation
// it makes still ends in a call through its import table, to the C runtime
// DLL (malloc and its relatives, which its operator new calls too) or to
// KERNEL32 (the heap, local, global and virtual memory functions). Those
// import slots are pointed at counting versions that forward to the
// originals, in the host executable at first use and in each library as it
// is loaded. A module that finds an allocator by GetProcAddress goes
// uncounted; none built by an ordinary toolchain does.
#include "host/library/allocation_probe.h"

#include <windows.h>

#include <array>
#include <atomic>
#include <cstring>
#include <tuple>
#include <utility>

namespace levelscope::host::probe {
namespace {

// The window belongs to one thread, named by its id. Plain globals rather
// than thread-local storage: MinGW emulates that with allocations of its own.
std::atomic<DWORD> countingThread{0};
uint64_t allocated = 0;
uint64_t released = 0;

bool counted() { return countingThread.load(std::memory_order_relaxed) == GetCurrentThreadId(); }
void noteAllocation() {
    if (counted()) ++allocated;
}
void noteRelease(const void* p) {
    if (p != nullptr && counted()) ++released;
}

// The functions watched, as the import tables name them. The originals are
// kept per exporting DLL (a slot), so that a library importing malloc from
// a different C runtime than the host's still reaches its own heap.
enum Hook : size_t {
    Malloc, Calloc, Realloc, Free, AlignedMalloc, AlignedOffsetMalloc, AlignedRealloc, AlignedFree, Recalloc,
    StrdupUnderscore, Strdup, Wcsdup,
    HeapAllocHook, HeapReAllocHook, HeapFreeHook, LocalAllocHook, LocalReAllocHook, LocalFreeHook,
    GlobalAllocHook, GlobalReAllocHook, GlobalFreeHook, VirtualAllocHook, VirtualFreeHook,
    kHookCount
};

constexpr size_t kSlots = 8;
struct Slot {
    char dll[64] = {};  // lower case; empty while the slot is free
    void* original[kHookCount] = {};
};
Slot slots[kSlots];

// What a counting version notes before it forwards: a new block when
// Allocates, a released one when the argument at position Released is a
// non-null pointer. A reallocation may move its block, so it is both, as on
// Linux.
template <size_t S, size_t H, bool Allocates, int Released, typename R, typename... A>
R __cdecl crtCall(A... a) {
    if (Allocates) noteAllocation();
    if constexpr (Released >= 0) noteRelease(reinterpret_cast<const void*>(std::get<Released>(std::tie(a...))));
    return reinterpret_cast<R(__cdecl*)(A...)>(slots[S].original[H])(a...);
}
template <size_t S, size_t H, bool Allocates, int Released, typename R, typename... A>
R WINAPI systemCall(A... a) {
    if (Allocates) noteAllocation();
    if constexpr (Released >= 0) noteRelease(reinterpret_cast<const void*>(std::get<Released>(std::tie(a...))));
    return reinterpret_cast<R(WINAPI*)(A...)>(slots[S].original[H])(a...);
}

using Row = std::array<void*, kSlots>;
template <size_t H, bool Allocates, int Released, typename R, typename... A, size_t... S>
Row crtRow(std::index_sequence<S...>) {
    return {reinterpret_cast<void*>(&crtCall<S, H, Allocates, Released, R, A...>)...};
}
template <size_t H, bool Allocates, int Released, typename R, typename... A, size_t... S>
Row systemRow(std::index_sequence<S...>) {
    return {reinterpret_cast<void*>(&systemCall<S, H, Allocates, Released, R, A...>)...};
}

struct HookEntry {
    const char* name;
    Row replacement;  // one counting version per slot
};

constexpr auto kEach = std::make_index_sequence<kSlots>{};
constexpr bool kNew = true, kNoNew = false;
constexpr int kNoRelease = -1;

// In Hook order.
const HookEntry kHooks[kHookCount] = {
    {"malloc", crtRow<Malloc, kNew, kNoRelease, void*, size_t>(kEach)},
    {"calloc", crtRow<Calloc, kNew, kNoRelease, void*, size_t, size_t>(kEach)},
    {"realloc", crtRow<Realloc, kNew, 0, void*, void*, size_t>(kEach)},
    {"free", crtRow<Free, kNoNew, 0, void, void*>(kEach)},
    {"_aligned_malloc", crtRow<AlignedMalloc, kNew, kNoRelease, void*, size_t, size_t>(kEach)},
    {"_aligned_offset_malloc", crtRow<AlignedOffsetMalloc, kNew, kNoRelease, void*, size_t, size_t, size_t>(kEach)},
    {"_aligned_realloc", crtRow<AlignedRealloc, kNew, 0, void*, void*, size_t, size_t>(kEach)},
    {"_aligned_free", crtRow<AlignedFree, kNoNew, 0, void, void*>(kEach)},
    {"_recalloc", crtRow<Recalloc, kNew, 0, void*, void*, size_t, size_t>(kEach)},
    {"_strdup", crtRow<StrdupUnderscore, kNew, kNoRelease, char*, const char*>(kEach)},
    {"strdup", crtRow<Strdup, kNew, kNoRelease, char*, const char*>(kEach)},
    {"_wcsdup", crtRow<Wcsdup, kNew, kNoRelease, wchar_t*, const wchar_t*>(kEach)},
    {"HeapAlloc", systemRow<HeapAllocHook, kNew, kNoRelease, LPVOID, HANDLE, DWORD, SIZE_T>(kEach)},
    {"HeapReAlloc", systemRow<HeapReAllocHook, kNew, 2, LPVOID, HANDLE, DWORD, LPVOID, SIZE_T>(kEach)},
    {"HeapFree", systemRow<HeapFreeHook, kNoNew, 2, BOOL, HANDLE, DWORD, LPVOID>(kEach)},
    {"LocalAlloc", systemRow<LocalAllocHook, kNew, kNoRelease, HLOCAL, UINT, SIZE_T>(kEach)},
    {"LocalReAlloc", systemRow<LocalReAllocHook, kNew, 0, HLOCAL, HLOCAL, SIZE_T, UINT>(kEach)},
    {"LocalFree", systemRow<LocalFreeHook, kNoNew, 0, HLOCAL, HLOCAL>(kEach)},
    {"GlobalAlloc", systemRow<GlobalAllocHook, kNew, kNoRelease, HGLOBAL, UINT, SIZE_T>(kEach)},
    {"GlobalReAlloc", systemRow<GlobalReAllocHook, kNew, 0, HGLOBAL, HGLOBAL, SIZE_T, UINT>(kEach)},
    {"GlobalFree", systemRow<GlobalFreeHook, kNoNew, 0, HGLOBAL, HGLOBAL>(kEach)},
    {"VirtualAlloc", systemRow<VirtualAllocHook, kNew, kNoRelease, LPVOID, LPVOID, SIZE_T, DWORD, DWORD>(kEach)},
    {"VirtualFree", systemRow<VirtualFreeHook, kNoNew, 0, BOOL, LPVOID, SIZE_T, DWORD>(kEach)},
};

int hookNamed(const char* name) {
    for (size_t h = 0; h < kHookCount; ++h)
        if (std::strcmp(kHooks[h].name, name) == 0) return static_cast<int>(h);
    return -1;
}

bool isReplacement(const void* address) {
    for (const HookEntry& hook : kHooks)
        for (const void* r : hook.replacement)
            if (r == address) return true;
    return false;
}

// The slot of an exporting DLL, by its name in any case; -1 when all are taken.
int slotFor(const char* dll) {
    char lower[sizeof Slot::dll] = {};
    for (size_t i = 0; i + 1 < sizeof lower && dll[i] != '\0'; ++i)
        lower[i] = static_cast<char>(dll[i] >= 'A' && dll[i] <= 'Z' ? dll[i] - 'A' + 'a' : dll[i]);
    for (size_t s = 0; s < kSlots; ++s) {
        if (slots[s].dll[0] == '\0') {
            std::memcpy(slots[s].dll, lower, sizeof lower);
            return static_cast<int>(s);
        }
        if (std::strcmp(slots[s].dll, lower) == 0) return static_cast<int>(s);
    }
    return -1;
}

void replaceSlot(void** entry, void* with) {
    DWORD previous = 0;
    if (!VirtualProtect(entry, sizeof *entry, PAGE_READWRITE, &previous)) return;
    *entry = with;
    VirtualProtect(entry, sizeof *entry, previous, &previous);
    FlushInstructionCache(GetCurrentProcess(), entry, sizeof *entry);
}

// Points every watched import of the image at its counting version; answers
// how many were.
size_t patchImports(HMODULE module) {
    auto* base = reinterpret_cast<unsigned char*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    if (base == nullptr || dos->e_magic != IMAGE_DOS_SIGNATURE) return 0;
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    if (nt->Signature != IMAGE_NT_SIGNATURE) return 0;
    const IMAGE_DATA_DIRECTORY& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (directory.VirtualAddress == 0) return 0;
    size_t patched = 0;
    for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress); d->Name != 0;
         ++d) {
        // Without the name table the loader has already written addresses
        // over the names, and there is nothing left to match.
        if (d->OriginalFirstThunk == 0) continue;
        const auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + d->OriginalFirstThunk);
        auto* addresses = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
        int slot = -2;  // looked up at the first watched name
        for (; names->u1.AddressOfData != 0; ++names, ++addresses) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            const auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            const int hook = hookNamed(reinterpret_cast<const char*>(byName->Name));
            if (hook < 0) continue;
            void** entry = reinterpret_cast<void**>(&addresses->u1.Function);
            if (isReplacement(*entry)) continue;
            if (slot == -2) slot = slotFor(reinterpret_cast<const char*>(base + d->Name));
            if (slot < 0) break;
            void*& original = slots[slot].original[hook];
            if (original == nullptr) original = *entry;
            if (original != *entry) continue;  // the same name bound elsewhere: leave it alone
            replaceSlot(entry, kHooks[hook].replacement[static_cast<size_t>(slot)]);
            ++patched;
        }
    }
    return patched;
}

bool hostWatched() {
    // The host's own malloc and free must count too: the validator tests
    // the counter with them before it trusts it.
    static const bool watched = patchImports(GetModuleHandleA(nullptr)) > 0;
    return watched;
}

}  // namespace

void watchLibrary(void* library) {
    hostWatched();
    patchImports(static_cast<HMODULE>(library));
}

bool wired() { return hostWatched(); }

void start() {
    hostWatched();
    allocated = released = 0;
    countingThread.store(GetCurrentThreadId(), std::memory_order_relaxed);
}

Counts stop() {
    countingThread.store(0, std::memory_order_relaxed);
    return Counts{allocated, released};
}

Counts current() { return Counts{allocated, released}; }

Paused::Paused() : wasCounting_(counted()) {
    if (wasCounting_) countingThread.store(0, std::memory_order_relaxed);
}
Paused::~Paused() {
    if (wasCounting_) countingThread.store(GetCurrentThreadId(), std::memory_order_relaxed);
}

}  // namespace levelscope::host::probe
