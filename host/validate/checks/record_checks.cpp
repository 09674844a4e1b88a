// The library and the record its `main` hands out: what a host relies on
// before it calls anything through it.
#include <cinttypes>

#include "host/library/module_entry.h"
#include "host/library/module_memory.h"
#include "host/library/platform.h"
#include "host/module_host/instance.h"
#include "host/validate/checks/check_helpers.h"
#include "host/validate/checks/themes.h"
#include "support/format.h"

namespace levelscope::host::validate {

namespace {

// Whether both addresses lie in the same loaded image.
bool sameImage(const void* a, const void* b) { return platform::imageBaseOf(a) == platform::imageBaseOf(b); }

// Nothing else can be checked of a library that does not load.
void libraryLoads(CheckList& checks) {
    checks.addGate("library: loads and exports main", [](const Settings& s) {
        LIBRARY_OR_FAIL(library, s);
        return Outcome::pass();
    });
}

// Hosts read the record at fixed offsets and call its entries without
// asking; a wrong field is a crash in the host.
void recordFields(CheckList& checks) {
    checks.addGate("record: magic, entries, object, the 1, zeros", [](const Settings& s) {
        LIBRARY_OR_FAIL(library, s);
        ModuleStruct* r = nullptr;
        {
            const InEntry in(ModuleEntry::Main);
            r = library->mainEntry()(&silentHostCallback);
        }
        if (r == nullptr) return Outcome::fail("main returned no record");
        // Before a field is read: here that would only be slow, but it is
        // no record a host on every processor can use.
        if (const std::string odd = misalignedRecord(r); !odd.empty()) return Outcome::fail(odd);
        if (!isReadable(r, sizeof *r)) return Outcome::fail("main returned an address that cannot be read");
        std::vector<std::string> problems;
        if (r->magic != LEVELSCOPE_MODULE_MAGIC)
            problems.push_back(format("magic 0x%08" PRIX32 " instead of 0x%08X ('TAVO')",
                                      static_cast<uint32_t>(r->magic), LEVELSCOPE_MODULE_MAGIC));
        const void* main = reinterpret_cast<const void*>(library->mainEntry());
        if (r->dispatcher == nullptr) {
            problems.push_back("no dispatcher entry");
        } else if (!sameImage(reinterpret_cast<const void*>(r->dispatcher), main)) {
            problems.push_back("the dispatcher entry lies outside the library");
        }
        if (r->process == nullptr) {
            problems.push_back("no process entry");
        } else if (!sameImage(reinterpret_cast<const void*>(r->process), main)) {
            problems.push_back("the process entry lies outside the library");
        }
        if (r->object == nullptr) problems.push_back("no object");
        if (r->one != 1) problems.push_back(format("%" PRId32 " where the 1 belongs", r->one));
        if (!allBytes(r->reserved0, sizeof r->reserved0, 0) || !allBytes(r->reserved1, sizeof r->reserved1, 0) ||
            !allBytes(r->reserved2, sizeof r->reserved2, 0))
            problems.push_back("reserved bytes not zero");
        if (r->magic == LEVELSCOPE_MODULE_MAGIC && r->dispatcher != nullptr) {
            const InEntry in(ModuleEntry::Dispatcher, DispatchOp_Close);
            r->dispatcher(r, DispatchOp_Close, 0, 0, nullptr, 0.0f);
        }
        if (!problems.empty()) {
            std::string all;
            for (const std::string& p : problems) all += (all.empty() ? "" : "; ") + p;
            return Outcome::fail(all);
        }
        return Outcome::pass("magic 'TAVO', both entries inside the library, object set, reserved bytes zero");
    });
}

// Each call of main is a new instance to the host; a shared record would
// make two instances one.
void freshRecords(CheckList& checks) {
    checks.add("record: every call of main gives a record of its own", [](const Settings& s) {
        LIBRARY_OR_FAIL(library, s);
        INSTANCE_OR_FAIL(a, *library);
        INSTANCE_OR_FAIL(b, *library);
        if (a->record() == b->record()) return Outcome::fail("two calls of main gave the same record");
        if (a->record()->object == b->record()->object) return Outcome::fail("two records share one object");
        return Outcome::pass();
    });
}

// Hosts show the properties' texts; they must be there and end.
void properties(CheckList& checks) {
    checks.add("properties: texts readable and terminated", [](const Settings& s) {
        LIBRARY_OR_FAIL(library, s);
        INSTANCE_OR_FAIL(instance, *library);
        PaddedRecord<ModuleProperties> box;
        if (instance->dispatch(DispatchOp_GetModuleProperties, 0, 0, &box.record) != 1)
            return Outcome::fail(format("opcode %d does not answer 1", DispatchOp_GetModuleProperties));
        if (box.writtenPast()) return Outcome::fail("wrote past the properties record");
        const ModuleProperties& p = box.record;
        std::string name, description, about;
        if (!readModuleText(p.name, name)) return Outcome::fail("the name is not a readable, terminated text");
        if (name.empty()) return Outcome::fail("the name is empty");
        if (!readModuleText(p.description, description))
            return Outcome::fail("the description is not a readable, terminated text");
        if (!readModuleText(p.about, about))
            return Outcome::fail("the about text is not a readable, terminated text");
        return Outcome::pass("\"" + name + "\", \"" + description + "\"");
    });
}

}  // namespace

void addRecordChecks(CheckList& checks) {
    libraryLoads(checks);
    recordFields(checks);
    freshRecords(checks);
    properties(checks);
}

}  // namespace levelscope::host::validate
