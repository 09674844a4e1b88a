/*
 * Loads a module library and finds its main, locates the default library, and reads the module's
 * memory and texts without faulting. It also matches names loosely and drives instances through
 * the record main returns. Instance::create calls main with the static callback, checks the
 * record, and registers record and instance in a fixed table so the callback can find the instance
 * from the record alone. close and the destructor remove that registration.
 */
#include "host/module_host.h"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstring>

#include "host/allocation_probe.h"
#include "host/platform.h"

namespace levelscope::host {

// ---------------------------------------------------------------- library

std::unique_ptr<ModuleLibrary> ModuleLibrary::load(const std::string& path, std::string& error) {
    // On any failure below, the unique_ptr is dropped, and the destructor's unload closes whatever
    // handle was already opened.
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
    // Candidates are tried in order, and the first existing file wins. With no executable
    // directory, or none found, the absolute build path is returned whether or not it exists, and
    // load reports the failure.
    if (!directory.empty()) {
        for (const char* relative :
             {LEVELSCOPE_MODULE_BESIDE, LEVELSCOPE_MODULE_INSTALLED, LEVELSCOPE_MODULE_RELATIVE}) {
            const std::string found = platform::existingFile(directory + relative);
            if (!found.empty()) return found;
        }
    }
    return LEVELSCOPE_MODULE_ABSOLUTE;
}

// ---------------------------------------------------------------- memory

bool isReadable(const void* address, size_t size) {
    // Copies the whole range through readOwnMemory, 4096 bytes at a time, into a scratch buffer.
    // Any failing piece makes the range unreadable, and a size of 0 at a non-null address counts
    // as readable.
    if (address == nullptr) return false;
    char chunk[4096];
    const char* at = static_cast<const char*>(address);
    while (size > 0) {
        const size_t n = std::min(size, sizeof chunk);
        if (!platform::readOwnMemory(at, chunk, n)) return false;
        at += n;
        size -= n;
    }
    return true;
}

bool readModuleText(const char* text, std::string& out, size_t limit) {
    out.clear();
    if (text == nullptr) return false;
    char chunk[4096];
    uintptr_t at = reinterpret_cast<uintptr_t>(text);
    while (out.size() < limit) {
        // Never ask across a page boundary: the page after the terminator
        // may well be unmapped.
        const size_t toPageEnd = platform::pageSize() - (at % platform::pageSize());
        const size_t n = std::min({toPageEnd, sizeof chunk, limit - out.size()});
        if (!platform::readOwnMemory(reinterpret_cast<const void*>(at), chunk, n)) return false;
        const void* zero = std::memchr(chunk, 0, n);
        if (zero != nullptr) {
            out.append(chunk, static_cast<const char*>(zero) - chunk);
            return true;
        }
        out.append(chunk, n);
        at += n;
    }
    // limit bytes came without a terminator, so this answers false with out holding those limit
    // bytes.
    return false;
}

// ---------------------------------------------------------------- names

std::vector<std::string> splitListItems(const std::string& text) {
    std::vector<std::string> items;
    // Splits at every comma without trimming: "a,,b" gives a, an empty item and b; "a," gives a
    // and an empty item; an empty text gives no items.
    if (text.empty()) return items;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        items.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return items;
}

// Drops spaces, tabs, hyphens and underscores and lowercases the rest, so "Peak-Hold", "peak hold"
// and "PEAK_HOLD" all give "peakhold".
std::string normalizedName(const std::string& name) {
    std::string out;
    for (char c : name) {
        if (c == ' ' || c == '-' || c == '_' || c == '\t') continue;
        out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    return out;
}

// Answers the index of the first item whose normalized form equals that of name, or -1. A name
// made only of dropped characters matches nothing, not even an item that normalizes to empty.
int32_t findItem(const std::vector<std::string>& items, const std::string& name) {
    const std::string wanted = normalizedName(name);
    if (wanted.empty()) return -1;
    for (size_t i = 0; i < items.size(); ++i)
        if (normalizedName(items[i]) == wanted) return static_cast<int32_t>(i);
    return -1;
}

// ---------------------------------------------------------------- instances

namespace {
// The callback is handed only a record; this finds the instance behind it.
// A fixed table, so that looking up never allocates.
struct Registration {
    ModuleStruct* record;
    Instance* instance;
};
constexpr size_t kMaxInstances = 1024;
Registration registry[kMaxInstances];
// Counts callbacks lookUp could not place, such as any made during main itself, since the record
// is registered only after main returns.
uint32_t strays = 0;

Instance* lookUp(ModuleStruct* record) {
    if (record == nullptr) return nullptr;
    for (const Registration& r : registry)
        if (r.record == record) return r.instance;
    return nullptr;
}
}  // namespace

uint32_t strayCallbacks() { return strays; }

// Each check makes the next possible: the record must be readable before its magic is read, and
// the magic must match before the entry pointers are looked at.
std::string recordProblem(const ModuleStruct* record) {
    if (record == nullptr) return "main returned no record";
    if (!isReadable(record, sizeof *record)) return "main returned an address that cannot be read";
    if (record->magic != LEVELSCOPE_MODULE_MAGIC) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "the record has magic 0x%08" PRIX32 " instead of 0x%08X ('TAVO'): not a module of this format",
                      static_cast<uint32_t>(record->magic), LEVELSCOPE_MODULE_MAGIC);
        return text;
    }
    if (record->dispatcher == nullptr) return "the record has no dispatcher entry";
    if (record->process == nullptr) return "the record has no process entry";
    return "";
}

std::unique_ptr<Instance> Instance::create(const ModuleLibrary& library, std::string& error, bool withCallback) {
    if (library.mainEntry() == nullptr) {
        error = library.path() + " is not loaded";
        return nullptr;
    }
    ModuleStruct* record = library.mainEntry()(withCallback ? &Instance::callback : nullptr);
    error = recordProblem(record);
    if (!error.empty()) {
        error = library.path() + ": " + error;
        return nullptr;
    }
    Registration* slot = nullptr;
    for (Registration& r : registry)
        if (r.record == nullptr) {
            slot = &r;
            break;
        }
    if (slot == nullptr) {
        // No Instance exists yet to close it, so the record is closed directly before giving up.
        record->dispatcher(record, DispatchOp_Close, 0, 0, nullptr, 0.0f);
        error = "too many instances at once";
        return nullptr;
    }
    std::unique_ptr<Instance> instance(new Instance);
    instance->record_ = record;
    *slot = Registration{record, instance.get()};
    return instance;
}

Instance::~Instance() {
    // close clears record_, so an instance that is already closed is not closed twice.
    if (record_ != nullptr) close();
}

void Instance::forget() {
    for (Registration& r : registry)
        if (r.instance == this) r = Registration{nullptr, nullptr};
}

int32_t Instance::dispatch(int32_t opcode, int32_t index, int32_t value, void* pointer, float opt) {
    return record_->dispatcher(record_, opcode, index, value, pointer, opt);
}

void Instance::process(int32_t offset, int32_t frames) { record_->process(record_, offset, frames); }

int32_t Instance::close() {
    // The registration is removed only after Close returns, so callbacks made while closing still
    // reach this instance.
    const int32_t result = dispatch(DispatchOp_Close);
    forget();
    record_ = nullptr;
    return result;
}

bool Instance::readPins(std::vector<PinInfo>& pins, std::string& error, int32_t limit) {
    pins.clear();
    for (int32_t i = 0; i < limit; ++i) {
        // Zeroed for every index, so fields a module leaves unset never carry over from the
        // previous pin.
        PinProperties p{};
        // An answer of 0 ends the list, so the pins are numbered 0 to n-1 with no gaps.
        if (dispatch(DispatchOp_GetPinProperties, i, 0, &p) == 0) return true;
        PinInfo info;
        info.index = i;
        info.direction = p.direction;
        info.dataType = p.dataType;
        info.variable = p.variable;
        char where[32];
        std::snprintf(where, sizeof where, "pin %d", i);
        if (!readModuleText(p.name, info.name)) {
            error = std::string(where) + ": its name is not a readable, terminated text";
            return false;
        }
        // The default value is optional: a null pointer leaves it empty, but a non-null one must
        // read as text.
        if (p.defaultValue != nullptr && !readModuleText(p.defaultValue, info.defaultValue)) {
            error = std::string(where) + " (" + info.name + "): its default value is not a readable, terminated text";
            return false;
        }
        if (info.isList()) {
            std::string items;
            if (!readModuleText(p.listItems, items)) {
                error = std::string(where) + " (" + info.name + "): a list pin without readable, terminated items";
                return false;
            }
            info.items = splitListItems(items);
        }
        pins.push_back(info);
    }
    error = "more than " + std::to_string(limit) + " pins declared";
    return false;
}

void Instance::connect(const PinInfo& pin, float* buffer) {
    // Writes the buffer's address into the module's variable byte by byte, which needs no
    // alignment of the variable.
    if (pin.variable != nullptr) std::memcpy(pin.variable, &buffer, sizeof buffer);
}

void Instance::sendEvent(uint32_t stamp, int32_t type, int32_t value1, int32_t value2, uintptr_t pointer) {
    Event event{stamp, type, value1, value2, reinterpret_cast<void*>(pointer), nullptr};
    dispatch(DispatchOp_AddEvent, 0, 0, &event);
}

int32_t Instance::callback(ModuleStruct* module, int32_t opcode, int32_t index, int32_t value, void* pointer,
                           float) {
    // The host's own bookkeeping is not the module's allocation.
    const probe::Paused notCounted;
    Instance* instance = lookUp(module);
    if (instance == nullptr) {
        ++strays;
        return 0;
    }
    HostSide& host = instance->host;
    // Opcodes 0 to 14 each have a counter; any other, negative ones included, adds to calls[15].
    ++host.calls[opcode >= 0 && opcode < 15 ? opcode : 15];
    switch (opcode) {
        case HostOp_PinStatusOut:
            host.lastOutputPin = index;
            host.lastOutputStatus = value;
            // The status call's clock comes in the pointer argument and is kept as its low 32
            // bits.
            host.lastOutputClock = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
            return 0;
        case HostOp_GetSampleClock:
            return static_cast<int32_t>(host.clock);
        case HostOp_GetPinBlockStart:
            return static_cast<int32_t>(host.blockStart);
        case HostOp_RequestSleep:
            host.sleepRequested = true;
            ++host.sleepRequests;
            return 0;
        case HostOp_GetPinCount:
            return host.pinCount;
        default:
            return 0;
    }
}

}  // namespace levelscope::host
