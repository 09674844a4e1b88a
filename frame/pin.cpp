#include "frame/pin.h"

#include <cstring>

#include "frame/module_base.h"
#include "frame/planted_faults.h"

namespace levelscope {

void Pin::init(ModuleBase& module, int32_t index, int32_t dataType, void* variable) {
    module_ = &module;
    index_ = index;
    dataType_ = dataType;
    variable_ = variable;
    status_ = PinStatus_Static;
}

void Pin::applyStatusChange(int32_t newStatus, int32_t value) {
    status_ = newStatus;
    if (variable_ != nullptr) {
        switch (dataType_) {
            case PinDataType_List: {
                // The selector is 16 bits wide; higher bits of the value are dropped.
                const auto item = static_cast<int16_t>(static_cast<uint16_t>(value & 0xFFFF));
                std::memcpy(variable_, &item, sizeof item);
                break;
            }
            case PinDataType_Boolean: {
                const uint8_t flag = value != 0 ? 1 : 0;
                std::memcpy(variable_, &flag, sizeof flag);
                break;
            }
            case PinDataType_Word32:
                std::memcpy(variable_, &value, sizeof value);
                break;
            default:
                break;
        }
    }
    if (dataType_ == PinDataType_Text) {
        // Text variables belong to the host; it updates them itself.
        module_->callHost(HostOp_TextPinUpdate, index_, value, nullptr, 0.0f);
    }
    module_->onPlugStateChange(*this);
    if (status_ == PinStatus_OneShot) status_ = PinStatus_Static;
}

void Pin::transmitStatus(uint32_t clock, int32_t status) {
    module_->callHost(HostOp_PinStatusOut, index_, status, valueAsPointer(clock), 0.0f);
}

float Pin::currentValue() {
    const uint32_t blockStart =
        static_cast<uint32_t>(module_->callHost(HostOp_GetPinBlockStart, index_, 0, nullptr, 0.0f));
    // Only an audio pin's variable holds a buffer address; reading any other
    // variable as one would read past it.
    if (dataType_ != PinDataType_Audio || variable_ == nullptr) return 0.0f;
    const float* buffer = nullptr;
    std::memcpy(&buffer, variable_, sizeof buffer);
    if (buffer == nullptr) return 0.0f;
    const uint32_t element = module_->sampleClock() - blockStart;
    // A host may answer the block start carelessly (0 for a query it does
    // not serve) and hand in buffers of just the frames it processes: only
    // the samples the running call covers are known to be there.
    if constexpr (planted::kBlockBound) {
        const int32_t blockSize = module_->getBlockSize();
        if (blockSize <= 0 || element >= static_cast<uint32_t>(blockSize)) return 0.0f;
    } else {
        if (!module_->inProcessedSpan(element)) return 0.0f;
    }
    return buffer[element];
}

}  // namespace levelscope
