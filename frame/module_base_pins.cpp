// ModuleBase: building the pin table when the host opens the instance.
#include <algorithm>
#include <new>

#include "frame/module_base.h"

namespace levelscope {

void ModuleBase::open() {
    setSampleClock(static_cast<uint32_t>(callHost(HostOp_GetSampleClock, 0, 0, nullptr, 0.0f)));

    // One record for every query, never cleared: a module fills only the
    // fields that apply to a pin, and the extra pins below copy whatever the
    // last declaration left in it.
    PinProperties record{};
    int32_t declared = 0;
    while (declared < kMaxPins && getPinProperties(declared, record)) ++declared;

    const int32_t hostCount =
        std::min(callHost(HostOp_GetPinCount, 0, 0, nullptr, 0.0f), kMaxPins);
    const int32_t count = std::max(hostCount, declared);

    std::unique_ptr<Pin[]> table(new (std::nothrow) Pin[static_cast<size_t>(count)]);
    if (table == nullptr && count > 0) return;  // keep the old table rather than none

    int32_t next = 0;
    while (getPinProperties(next, record)) {
        if (next >= count) break;  // a module answering differently the second time
        table[next].init(*this, next, record.dataType, record.variable);
        ++next;
    }
    // Re-read the last declaration (answer ignored): the failed query that
    // ended the loop may have left anything in the record. Extra pins copy
    // it; with no declaration at all they get a type that writes nothing.
    getPinProperties(next - 1, record);
    const bool haveDeclaration = next > 0;
    for (int32_t k = next; k < count; ++k) {
        table[k].init(*this, k, haveDeclaration ? record.dataType : kInertDataType,
                      haveDeclaration ? record.variable : nullptr);
    }

    pins_ = std::move(table);
    pinCount_ = count;
}

}  // namespace levelscope
