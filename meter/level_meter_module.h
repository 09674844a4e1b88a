// Levelscope: the level meter module.
#pragma once

#include <cstdint>

#include "frame/module_base.h"
#include "meter/meter_math.h"

namespace levelscope {

// Pin positions, in the order the module declares them.
enum class MeterPin : int32_t { Input = 0, Ballistics = 1, OutputType = 2, Output = 3, Count = 4 };

class LevelMeterModule : public ModuleBase {
public:
    explicit LevelMeterModule(HostCallback callback);

    void onPlugStateChange(Pin& changed) override;
    bool getModuleProperties(ModuleProperties& record) override;
    bool getPinProperties(int32_t index, PinProperties& record) override;

    // The two routines block processing runs: metering while the input
    // streams, metering plus a countdown to a sleep request otherwise.
    void processMeter(int32_t offset, int32_t frames);
    void processMeterCountdown(int32_t offset, int32_t frames);

    // The pin variables. The host writes the buffer addresses straight into
    // them and the list pins write the selectors, so they are open by nature.
    float* inputBuffer = nullptr;
    float* outputBuffer = nullptr;
    double power = 0.0;
    int16_t ballistics = 0;
    int16_t outputType = 0;
    float lastSquare = 0.0f;
    int32_t staticCountdown = 0;
    // processMeter's coefficients per ballistics and rate, so that a slice
    // normally costs no exponential.
    CoefficientCache coefficientCache;
};

}  // namespace levelscope
