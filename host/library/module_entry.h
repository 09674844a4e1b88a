// Which entry of the module this process is inside. Every call into a
// module notes it here, so that whoever watches can name the entry that
// hung or crashed: the validator's parent process (which shares the record's
// page with each check's process) and `run`'s own crash, exit and hang
// reports. A fixed record of plain words, so that a signal handler, another
// thread or another process can read it without a lock.
#pragma once

#include <cstdint>
#include <string>

namespace levelscope::host {

enum class ModuleEntry : int32_t { None = 0, Main, Dispatcher, Process };

struct EntryState {
    volatile int32_t entry;   // a ModuleEntry
    volatile int32_t opcode;  // the dispatcher's opcode, when entry is Dispatcher
    volatile uint32_t calls;  // calls begun so far: one long call and many short ones differ here
};

// Where calls are noted: a record of this process's own until
// trackEntriesIn moves it (to a page shared with a watching process).
EntryState& entryState();
void trackEntriesIn(EntryState* state);

// An entry a watcher has seen hang: in this process it is not entered
// again, handler is called instead and must not return. None: no such entry.
using RefusedEntryHandler = void (*)(ModuleEntry entry, int32_t opcode);
void refuseEntry(ModuleEntry entry, int32_t opcode, RefusedEntryHandler handler);

// "the process entry", "main", "the dispatcher (opcode 5)".
std::string describeEntry(ModuleEntry entry, int32_t opcode);
// The same into buffer without allocating, for signal handlers.
void describeEntry(ModuleEntry entry, int32_t opcode, char* buffer, size_t size);

// Notes the entry for its lifetime, and the one before it again after.
class InEntry {
public:
    explicit InEntry(ModuleEntry entry, int32_t opcode = 0);
    ~InEntry();
    InEntry(const InEntry&) = delete;
    InEntry& operator=(const InEntry&) = delete;

private:
    int32_t previousEntry_;
    int32_t previousOpcode_;
};

}  // namespace levelscope::host
