// What a meter user reads from a run, gathered as it goes: for each
// instance the highest and lowest reading in each form it read under, and
// for each input channel its peak and the samples above full scale, which
// the meter itself cannot show (its ceiling is full scale).
#pragma once

#include <cstdint>
#include <vector>

#include "host/run/reading_form.h"
#include "host/run/run_plan.h"
#include "host/run/run_session.h"

namespace levelscope::host {

// A reading and the first sample that reached it; none while every reading
// was NaN.
struct Extreme {
    float reading = 0.0f;
    uint64_t sample = 0;
    bool seen = false;
};

// The stretch of a run in which an instance read under one form.
struct FormSpan {
    ReadingForm form = ReadingForm::Amplitude;
    uint64_t from = 0;  // first sample
    uint64_t to = 0;    // first sample after it
    Extreme highest;
    Extreme lowest;
};

struct InstanceReadings {
    std::vector<FormSpan> spans;  // in time order; a span the run never reached is left out
    // Headroom reads down from full scale: its useful figure is its lowest
    // reading, the closest the input came to full scale.
    bool lowestMatters = false;
    ReadingForm finalForm() const { return spans.back().form; }
};

// One input channel, the audio and the stopped input's silence after it.
struct InputPeak {
    float peak = 0.0f;         // the largest magnitude, NaN left out
    uint64_t peakSample = 0;
    uint64_t overs = 0;        // samples whose magnitude is above 1
    uint64_t firstOver = 0;
};

class ReadingTally : public BlockSink {
public:
    explicit ReadingTally(const RunPlan& plan);
    bool block(uint64_t start, size_t frames, const std::vector<std::vector<float>>& inputs,
               const std::vector<std::vector<float>>& outputs, std::string& error) override;

    const std::vector<InstanceReadings>& instances() const { return instances_; }
    const std::vector<InputPeak>& inputs() const { return inputs_; }
    bool anyOvers() const;

private:
    std::vector<FormTimeline> timelines_;
    std::vector<size_t> current_;  // each instance's span in its timeline
    std::vector<InstanceReadings> instances_;
    std::vector<InputPeak> inputs_;
};

// Whether the instance started with an item of the Ballistics list named
// Headroom.
bool readsHeadroom(const RunPlan& plan, size_t instance);

}  // namespace levelscope::host
