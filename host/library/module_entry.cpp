/*
 * Notes which module entry the process is in, in an EntryState record that starts as a private one
 * and can be moved to caller-supplied memory. Each InEntry writes the entry, opcode and call
 * count, and restores the previous entry and opcode when it ends. One entry can be marked refused,
 * so that entering it calls a handler instead.
 */
#include "host/library/module_entry.h"

#include <cstdio>

namespace levelscope::host {

namespace {
EntryState ownState{};
EntryState* state = &ownState;
ModuleEntry refusedEntry = ModuleEntry::None;
int32_t refusedOpcode = 0;
RefusedEntryHandler refusedHandler = nullptr;
}  // namespace

EntryState& entryState() { return *state; }

// The new record is cleared before state points at it, so a watcher never sees leftovers there;
// anything noted earlier stays in the old record.
void trackEntriesIn(EntryState* where) {
    *where = EntryState{};
    state = where;
}

void refuseEntry(ModuleEntry entry, int32_t opcode, RefusedEntryHandler handler) {
    refusedEntry = entry;
    refusedOpcode = opcode;
    refusedHandler = handler;
}

void describeEntry(ModuleEntry entry, int32_t opcode, char* buffer, size_t size) {
    switch (entry) {
        case ModuleEntry::Main:
            std::snprintf(buffer, size, "main");
            return;
        case ModuleEntry::Dispatcher:
            std::snprintf(buffer, size, "the dispatcher (opcode %d)", static_cast<int>(opcode));
            return;
        case ModuleEntry::Process:
            std::snprintf(buffer, size, "the process entry");
            return;
        case ModuleEntry::None:
            break;
    }
    std::snprintf(buffer, size, "no entry of the module");
}

std::string describeEntry(ModuleEntry entry, int32_t opcode) {
    char text[64];
    describeEntry(entry, opcode, text, sizeof text);
    return text;
}

// The refused check runs before anything is noted. A Dispatcher entry matches only with the same
// opcode, while any other entry matches on the entry alone.
InEntry::InEntry(ModuleEntry entry, int32_t opcode) : previousEntry_(state->entry), previousOpcode_(state->opcode) {
    if (refusedHandler != nullptr && entry == refusedEntry &&
        (entry != ModuleEntry::Dispatcher || opcode == refusedOpcode))
        refusedHandler(entry, opcode);
    state->opcode = opcode;
    state->entry = static_cast<int32_t>(entry);
    state->calls = state->calls + 1;
}

// Only entry and opcode go back; calls keeps growing, so repeated or nested calls stay visible.
InEntry::~InEntry() {
    state->entry = previousEntry_;
    state->opcode = previousOpcode_;
}

}  // namespace levelscope::host
