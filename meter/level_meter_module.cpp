/*
 * Meters audio for a host: the module reports its name and texts, describes each pin from the
 * kPins table, and runs the kernel over each slice with coefficients cached by ballistics and
 * sample rate. onPlugStateChange passes the input's status on to the output and picks the process
 * routine. A streaming input keeps processMeter. Any other status starts a countdown routine that
 * meters a block's worth of frames and then asks the host to sleep, unless events are pending.
 */
#include "meter/level_meter_module.h"

#include <cstdint>
#include <iterator>
#include <limits>

#include "meter/meter_kernel.h"
#include "meter/meter_math.h"

namespace levelscope {

namespace {

constexpr const char kName[] = "Levelscope";
constexpr const char kDescription[] = "Levelscope settable to VU,PPM,Peak,Headroom(Peak)";
constexpr const char kAbout[] = "Choose meter type.\nLevelscope audio level meter, by the Levelscope developers.";

// One row per pin. A null text is a field the declaration leaves as the
// caller's record held it.
struct PinDeclaration {
    const char* name;
    int32_t direction;
    int32_t dataType;
    const char* defaultValue;
    const char* listItems;
    // Given the module, yields the address of the member this pin is bound to; that address goes
    // to the host as record.variable.
    void* (*variable)(LevelMeterModule&);
};

constexpr PinDeclaration kPins[] = {
    {"Input", PinDirection_In, PinDataType_Audio, "0", nullptr,
     [](LevelMeterModule& m) -> void* { return &m.inputBuffer; }},
    {"Ballistics", PinDirection_In, PinDataType_List, "VU", "VU,PPM,Peak,Headroom",
     [](LevelMeterModule& m) -> void* { return &m.ballistics; }},
    {"Output Type", PinDirection_In, PinDataType_List, "dB", "dB,linear",
     [](LevelMeterModule& m) -> void* { return &m.outputType; }},
    {"Output", PinDirection_Out, PinDataType_Audio, nullptr, nullptr,
     [](LevelMeterModule& m) -> void* { return &m.outputBuffer; }},
};
// Rows are found by MeterPin value, so their order must follow that enum. This check catches a
// missing or extra row, not a swapped one.
static_assert(std::size(kPins) == static_cast<size_t>(MeterPin::Count), "one declaration per pin");

int32_t pinIndex(MeterPin pin) { return static_cast<int32_t>(pin); }

}  // namespace

LevelMeterModule::LevelMeterModule(HostCallback callback) : ModuleBase(callback) {
    setProcessRoutine(&LevelMeterModule::processMeter);
}

bool LevelMeterModule::getModuleProperties(ModuleProperties& record) {
    record.name = kName;
    record.description = kDescription;
    record.about = kAbout;
    return true;
}

bool LevelMeterModule::getPinProperties(int32_t index, PinProperties& record) {
    // The unsigned cast turns a negative index into a huge value, so this one comparison rejects
    // negatives and indices past the table alike.
    if (static_cast<uint32_t>(index) >= std::size(kPins)) return false;
    const PinDeclaration& pin = kPins[index];
    record.variable = pin.variable(*this);
    record.direction = pin.direction;
    record.dataType = pin.dataType;
    record.name = pin.name;
    if (pin.defaultValue != nullptr) record.defaultValue = pin.defaultValue;
    if (pin.listItems != nullptr) record.listItems = pin.listItems;
    return true;
}

void LevelMeterModule::onPlugStateChange(Pin&) {
    Pin* input = getPin(pinIndex(MeterPin::Input));
    Pin* output = getPin(pinIndex(MeterPin::Output));
    // Without both pins, neither the status nor the routine changes.
    if (input == nullptr || output == nullptr) return;

    int32_t status = input->getStatus();
    // A stopped input over an output that already reads exactly zero is a
    // single settled change, not a static level.
    if (status < PinStatus_Streaming && output->currentValue() == 0.0f) status = PinStatus_OneShot;
    output->transmitStatus(sampleClock(), status);

    if (status >= PinStatus_Streaming) {
        setProcessRoutine(&LevelMeterModule::processMeter);
    } else {
        // Each countdown call subtracts its frames. With a block size of 64 and calls of 32
        // frames, sleep is requested after the second call if no events are pending.
        staticCountdown = getBlockSize();
        setProcessRoutine(&LevelMeterModule::processMeterCountdown);
    }
}

void LevelMeterModule::processMeter(int32_t offset, int32_t frames) {
    const MeterCoefficients& c = coefficientCache.get(ballistics, getSampleRate());
    if (frames <= 0 || inputBuffer == nullptr || outputBuffer == nullptr) return;
    // power and lastSquare carry the meter's state from one call to the next. offset moves both
    // buffers to the current slice.
    kernel::meterSlice(kernel::selectedPath(), power, lastSquare, c, outputForm(ballistics, outputType),
                       inputBuffer + offset, outputBuffer + offset, frames);
}

void LevelMeterModule::processMeterCountdown(int32_t offset, int32_t frames) {
    processMeter(offset, frames);
    // Stops at the least value instead of wrapping round to "far from sleep".
    const int64_t left = static_cast<int64_t>(staticCountdown) - frames;
    staticCountdown = left < std::numeric_limits<int32_t>::min() ? std::numeric_limits<int32_t>::min()
                                                                 : static_cast<int32_t>(left);
    if (staticCountdown > 0 || hasPendingEvents()) return;
    callHost(HostOp_RequestSleep, 0, 0, nullptr, 0.0f);
}

}  // namespace levelscope
