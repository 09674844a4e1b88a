// How the validator drives an instance: a scenario played block by block in
// a chosen way (block size, random slice points, shared buffers, a
// floating-point mode), with every buffer guarded by a sentinel so that a
// missed or stray write shows.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/library/allocation_probe.h"
#include "host/library/module_library.h"
#include "host/module_host/instance.h"
#include "host/module_host/module_description.h"
#include "support/mxcsr.h"
#include "host/validate/scenario.h"
#include "support/splitmix.h"

namespace levelscope::host::validate {

class Driver;

struct DriveOptions {
    int32_t block = 1024;
    int32_t announcedBlock = 0;  // what DispatchOp_SetBlockSize says; 0: block
    uint64_t sliceSeed = 0;      // non-zero: cut every block at random points
    bool zeroFrameCalls = false; // with random slices: add empty calls while nothing is queued
    bool inPlace = false;
    bool setMxcsr = false;
    uint32_t mxcsr = mxcsr::kDefault;
    bool withCallback = true;
    bool countAllocations = false;
    // Called before the events of each block are sent, with the block's
    // first sample; may send events or calls of its own.
    std::function<void(Driver&, uint64_t)> beforeBlock;
};

// Plays a scenario through one instance, a block per step, so that several
// can be interleaved.
class Driver {
public:
    Driver(const ModuleLibrary& library, const ModuleDescription& d, const Scenario& s, const DriveOptions& o);
    ~Driver();
    // False with error set when the instance cannot be created.
    bool start(std::string& error);
    bool done() const { return position_ >= scenario_.input.size(); }
    void step();
    // Closes the instance; answers what DispatchOp_Close answered.
    int32_t finish();

    Instance& instance() { return *instance_; }
    // The host's clock at a sample of the scenario: its start clock, the
    // sample, and every jump so far.
    uint32_t clockAt(uint64_t sample) const {
        return scenario_.startClock + static_cast<uint32_t>(sample) + clockShift_;
    }
    // Between two blocks: the host's clock moves on by samples with no
    // process call, as it does while an instance sleeps. The scenario's
    // samples after this point play at clocks that much later.
    void jumpClock(uint32_t samples);
    // The guarded buffers as they stand (the previous block's contents
    // between steps), for checks that make calls of their own.
    const std::vector<float>& inputArea() const { return inputArea_; }
    const std::vector<float>& outputArea() const { return outputArea_; }
    uint64_t position() const { return position_; }
    const std::vector<float>& output() const { return output_; }
    // The first harm seen: a sample not written, a write outside the slice,
    // the input buffer changed, the caller's floating-point mode changed.
    const std::string& harm() const { return harm_; }
    probe::Counts allocations() const { return allocations_; }
    uint32_t sleepWhileStreaming() const { return sleepWhileStreaming_; }

private:
    void processSlice(int32_t offset, int32_t frames, size_t n);
    void noteHarm(const std::string& what);

    const ModuleLibrary& library_;
    const ModuleDescription& description_;
    const Scenario& scenario_;
    DriveOptions options_;
    std::unique_ptr<Instance> instance_;
    uint64_t position_ = 0;
    uint32_t clockShift_ = 0;
    size_t nextEvent_ = 0;
    bool inputStreams_ = false;
    SplitMix64 random_;
    std::vector<float> inputArea_, outputArea_, inputCopy_;
    float* input_ = nullptr;
    float* outputBuffer_ = nullptr;
    std::vector<float> scratch_;
    std::vector<float> zeros_;
    std::vector<float> output_;
    std::string harm_;
    probe::Counts allocations_;
    uint32_t sleepWhileStreaming_ = 0;
};

// Drives a whole scenario; false with error when the instance cannot be made.
struct Driven {
    std::vector<float> output;
    std::string harm;
    probe::Counts allocations;
    uint32_t sleepWhileStreaming = 0;
    int32_t closeAnswer = 0;
};
bool drive(const ModuleLibrary& library, const ModuleDescription& d, const Scenario& s, const DriveOptions& o,
           Driven& result, std::string& error);

// The first sample at which two outputs differ in their bits, described, or
// empty when they are the same.
std::string firstDifference(const std::vector<float>& expected, const std::vector<float>& actual);

// Guarded buffers are filled with this NaN; a module never writes it.
constexpr uint32_t kSentinelBits = 0x7FC5A5A5u;
float sentinel();
bool isSentinel(float v);

}  // namespace levelscope::host::validate
