// Whole sessions through the loaded library, as a host runs the meter:
// properties, open, pin-status events at chosen samples, blocks, and every
// callback the host receives.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "support/bits.h"
#include "test_host.h"

namespace levelscope::testing {
namespace {

enum Pin : int32_t { Input = 0, BallisticsPin = 1, OutputTypePin = 2, Output = 3 };

// A host session with one block-sized input and output buffer, keeping its
// own clock in step with the blocks it plays.
struct Session {
    TestHost host;
    std::vector<float> input, output;

    explicit Session(int32_t hostPins = 4, uint32_t clock = 0, int32_t blockSize = 1024) {
        host.sampleClock = clock;
        host.pinCount = hostPins;
        host.dispatch(DispatchOp_SetSampleRate, 0, 0, nullptr, 44100.0f);
        host.dispatch(DispatchOp_SetBlockSize, 0, blockSize);
        input.assign(static_cast<size_t>(std::max(blockSize, 1)), 0.0f);
        output.assign(input.size(), 0.0f);
        host.open();
        host.connect(input.data(), output.data());
    }
    // Plays one block starting at element 0 of the buffers.
    void play(int32_t frames) {
        for (int32_t pin : {Input, Output}) host.blockStart[pin] = host.sampleClock;
        host.process(0, frames);
        host.sampleClock += static_cast<uint32_t>(frames);
    }
    size_t sleepRequests() const { return host.callsWith(HostOp_RequestSleep).size(); }
};

const HostCall sleepRequest{HostOp_RequestSleep, 0, 0, 0, 0.0f};
HostCall statusReport(int32_t status, uint32_t clock) { return {HostOp_PinStatusOut, Output, status, clock, 0.0f}; }
HostCall blockStartQuery() { return {HostOp_GetPinBlockStart, Output, 0, 0, 0.0f}; }

TEST(MeterDescription, ModuleProperties) {
    TestHost host;
    ModuleProperties p{};
    ASSERT_EQ(host.dispatch(DispatchOp_GetModuleProperties, 0, 0, &p), 1);
    EXPECT_STREQ(p.name, "Levelscope");
    EXPECT_STREQ(p.description, "Levelscope settable to VU,PPM,Peak,Headroom(Peak)");
    const std::string about = p.about;
    EXPECT_EQ(about.rfind("Choose meter type.\n", 0), 0u);
    const std::string credit = about.substr(std::strlen("Choose meter type.\n"));
    EXPECT_FALSE(credit.empty());
    EXPECT_EQ(credit.find('\n'), std::string::npos) << "one credit line, no line feed after it";
}

TEST(MeterDescription, PinDeclarations) {
    TestHost host;
    struct Row {
        const char* name;
        int32_t direction, dataType;
        const char* defaultValue;
        const char* listItems;
    };
    const char* keep = "(caller's)";
    const Row rows[] = {
        {"Input", PinDirection_In, PinDataType_Audio, "0", keep},
        {"Ballistics", PinDirection_In, PinDataType_List, "VU", "VU,PPM,Peak,Headroom"},
        {"Output Type", PinDirection_In, PinDataType_List, "dB", "dB,linear"},
        {"Output", PinDirection_Out, PinDataType_Audio, keep, keep},
    };
    std::vector<void*> variables;
    for (int32_t i = 0; i < 4; ++i) {
        PinProperties p{};
        p.defaultValue = keep;
        p.listItems = keep;
        std::memset(p.reserved, 0xAB, sizeof p.reserved);
        ASSERT_EQ(host.dispatch(DispatchOp_GetPinProperties, i, 0, &p), 1) << i;
        EXPECT_STREQ(p.name, rows[i].name);
        EXPECT_EQ(p.direction, rows[i].direction) << i;
        EXPECT_EQ(p.dataType, rows[i].dataType) << i;
        EXPECT_STREQ(p.defaultValue, rows[i].defaultValue) << i;
        EXPECT_STREQ(p.listItems, rows[i].listItems) << i;
        EXPECT_NE(p.variable, nullptr);
        for (uint8_t b : p.reserved) EXPECT_EQ(b, 0xAB) << "the host's spare room is never written";
        variables.push_back(p.variable);
    }
    for (size_t i = 0; i < variables.size(); ++i)
        for (size_t j = i + 1; j < variables.size(); ++j) EXPECT_NE(variables[i], variables[j]);

    // Asked for the output with pin 2's declaration still in the record.
    PinProperties p{};
    host.dispatch(DispatchOp_GetPinProperties, OutputTypePin, 0, &p);
    host.dispatch(DispatchOp_GetPinProperties, Output, 0, &p);
    EXPECT_STREQ(p.name, "Output");
    EXPECT_STREQ(p.defaultValue, "dB");
    EXPECT_STREQ(p.listItems, "dB,linear");

    for (int32_t index : {4, 100, -1}) {
        PinProperties q{};
        std::memset(&q, 0x5A, sizeof q);
        PinProperties before = q;
        EXPECT_EQ(host.dispatch(DispatchOp_GetPinProperties, index, 0, &q), 0) << index;
        EXPECT_EQ(std::memcmp(&q, &before, sizeof q), 0) << index;
    }
}

TEST(MeterSession, AFreshInstanceMetersWithoutReportingAnything) {
    Session s;
    s.input.assign(s.input.size(), 0.5f);
    s.play(256);
    EXPECT_GT(s.output[255], 0.0f);
    EXPECT_TRUE(s.host.callsWith(HostOp_PinStatusOut).empty());
    EXPECT_EQ(s.sleepRequests(), 0u);
}

TEST(MeterSession, OpenAsksForTheClockAndThePinCount) {
    Session s(6, 4242);
    EXPECT_EQ(s.host.calls, (std::vector<HostCall>{{HostOp_GetSampleClock, 0, 0, 0, 0.0f},
                                                    {HostOp_GetPinCount, 0, 0, 0, 0.0f}}));
}

TEST(MeterSession, ExtraHostPinsBehaveLikeTheOutput) {
    // With 6 host pins, pins 4 and 5 exist and copy the output's declaration;
    // a change on them is one more pin-status reaction. Pin 6 does not exist.
    Session six(6, 100);
    six.host.sendStatus(100, 5, PinStatus_Streaming);
    six.host.sendStatus(100, 6, PinStatus_Streaming);
    six.play(16);
    EXPECT_EQ(six.host.callsWith(HostOp_PinStatusOut).size(), 1u);

    Session two(2, 100);
    two.host.sendStatus(100, 4, PinStatus_Streaming);
    two.play(16);
    EXPECT_TRUE(two.host.callsWith(HostOp_PinStatusOut).empty()) << "a table of 4: pin 4 names nothing";
}

TEST(MeterSession, ReportsTheOutputStatusFromTheInputs) {
    struct Row {
        const char* why;
        int32_t inputStatus;
        float outputHeld;  // what the host's output buffer holds at the event's sample
        std::vector<HostCall> calls;
        bool countingDown;
    };
    const uint32_t c = 5000;
    const Row rows[] = {
        {"streaming: the output is not read", PinStatus_Streaming, 0.25f, {statusReport(2, c)}, false},
        {"status 7 counts as streaming", 7, 0.0f, {statusReport(7, c)}, false},
        {"one-shot whatever the output holds", PinStatus_OneShot, 0.25f,
         {blockStartQuery(), statusReport(1, c)}, true},
        {"static over a silent output is a one-shot", PinStatus_Static, 0.0f,
         {blockStartQuery(), statusReport(1, c)}, true},
        {"negative zero is silent too", PinStatus_Static, -0.0f, {blockStartQuery(), statusReport(1, c)}, true},
        {"static over a level stays static", PinStatus_Static, 0.25f, {blockStartQuery(), statusReport(0, c)},
         true},
        {"NaN is no silence", PinStatus_Static, NAN, {blockStartQuery(), statusReport(0, c)}, true},
        {"negative over silence", -3, 0.0f, {blockStartQuery(), statusReport(1, c)}, true},
        {"negative over a level", -3, 0.25f, {blockStartQuery(), statusReport(-3, c)}, true},
    };
    for (const Row& r : rows) {
        Session s(4, c, 256);
        s.host.calls.clear();
        s.host.sendStatus(c, Input, r.inputStatus);
        s.output.assign(s.output.size(), r.outputHeld);
        s.play(256);
        EXPECT_EQ(s.host.calls.size(), r.calls.size() + (r.countingDown ? 1 : 0)) << r.why;
        for (size_t i = 0; i < r.calls.size() && i < s.host.calls.size(); ++i)
            EXPECT_EQ(s.host.calls[i], r.calls[i]) << r.why << ": " << describe(s.host.calls[i]);
        // Counting down from the block size of 256: the block ends at 0.
        EXPECT_EQ(s.sleepRequests(), r.countingDown ? 1u : 0u) << r.why;
    }
}

TEST(MeterSession, CountdownAsksForSleepOnceABlockSizeHasPassed) {
    Session s(4, 0, 1024);
    s.host.sendStatus(0, Input, PinStatus_Static);
    std::vector<size_t> requestsAfterBlock;
    for (int block = 0; block < 7; ++block) {
        s.play(256);
        requestsAfterBlock.push_back(s.sleepRequests());
    }
    // 768, 512, 256 left: nothing; 0 left: the first request; then one per block.
    EXPECT_EQ(requestsAfterBlock, (std::vector<size_t>{0, 0, 0, 1, 2, 3, 4}));
    EXPECT_EQ(s.host.calls.back(), sleepRequest);

    // A new block size does not change a running countdown; a list change
    // restarts it with the size in force then.
    s.host.dispatch(DispatchOp_SetBlockSize, 0, 512);
    s.host.sendStatus(s.host.sampleClock, BallisticsPin, PinStatus_Static, 2);
    s.play(256);
    EXPECT_EQ(s.sleepRequests(), 4u) << "restarted at 512: 256 left";
    s.play(256);
    EXPECT_EQ(s.sleepRequests(), 5u);
}

TEST(MeterSession, APendingEventHoldsTheRequestBack) {
    Session s(4, 0, 1024);
    s.host.sendStatus(0, Input, PinStatus_Static);
    for (int block = 0; block < 4; ++block) s.play(256);
    ASSERT_EQ(s.sleepRequests(), 1u);
    s.input.resize(1024);
    s.output.resize(1024);
    s.host.connect(s.input.data(), s.output.data());
    // A message at frame 512 of the next 1024-frame block: the slice before
    // it leaves the event queued, so only the slice after it asks.
    s.host.sendEvent(Event{s.host.sampleClock + 512, EventType_Message, 0, 0, nullptr, nullptr});
    s.play(1024);
    EXPECT_EQ(s.sleepRequests(), 2u);
}

TEST(MeterSession, AfterResumeTheRequestComesAgain) {
    Session s(4, 0, 256);
    s.host.sendStatus(0, Input, PinStatus_Static);
    s.play(256);
    ASSERT_EQ(s.sleepRequests(), 1u);
    // The host slept through 10000 samples, queued a stale event meanwhile,
    // and wakes the module.
    s.host.sampleClock += 10000;
    s.host.sendStatus(100, OutputTypePin, PinStatus_Static, 1);
    s.host.dispatch(DispatchOp_Resume);
    s.host.calls.clear();
    s.play(256);
    // The stale event is handled at the new clock, restarting the countdown.
    ASSERT_FALSE(s.host.callsWith(HostOp_PinStatusOut).empty());
    EXPECT_EQ(s.host.callsWith(HostOp_PinStatusOut)[0].pointer, s.host.sampleClock - 256);
    EXPECT_EQ(s.sleepRequests(), 1u);

    s.host.dispatch(DispatchOp_Resume);
    s.play(16);
    EXPECT_EQ(s.sleepRequests(), 2u) << "no status change: the first slice asks again";
}

TEST(MeterSession, StreamingInputStopsTheCountdown) {
    Session s(4, 0, 256);
    s.host.sendStatus(0, Input, PinStatus_Static);
    s.play(256);
    ASSERT_EQ(s.sleepRequests(), 1u);
    s.host.sendStatus(s.host.sampleClock, Input, PinStatus_Streaming);
    for (int block = 0; block < 4; ++block) s.play(256);
    EXPECT_EQ(s.sleepRequests(), 1u);
}

// A plain transcription of the meter for one block, with the coefficients at
// 44100 Hz written out.
std::vector<float> expectedVuThenPpm(const std::vector<float>& in, size_t switchAt) {
    const double vu = 0.9997732683378947, ppmAttack = 0.9986670223249372, ppmRelease = 0.9999651148593293;
    std::vector<float> out;
    double power = 0.0;
    for (size_t i = 0; i < in.size(); ++i) {
        const float square = in[i] * in[i];
        const double attack = i < switchAt ? vu : ppmAttack;
        const double release = i < switchAt ? vu : ppmRelease;
        const double c = static_cast<double>(square) > power ? attack : release;
        power = (1.0 - c) * square + power * c;
        if (power > 1.0) power = 1.0;
        out.push_back(static_cast<float>(std::sqrt(power)));
    }
    return out;
}

TEST(MeterSession, ABallisticsChangeInsideABlockTakesEffectAtItsSample) {
    // Clock c, a "Ballistics" change to PPM at c + 100, one block of 256:
    // VU coefficients up to sample 99, PPM from sample 100 on.
    const uint32_t c = 70000;
    Session s(4, c, 256);
    for (size_t i = 0; i < 256; ++i) s.input[i] = (i / 20) % 2 ? 0.8f : 0.05f;
    s.host.sendStatus(c, Input, PinStatus_Streaming);
    s.host.sendStatus(c + 100, BallisticsPin, PinStatus_Static, 1);
    s.host.calls.clear();
    s.play(256);
    const std::vector<float> expected = expectedVuThenPpm(s.input, 100);
    for (size_t i = 0; i < 256; ++i) EXPECT_EQ(bitsOf(s.output[i]), bitsOf(expected[i])) << "sample " << i;
    // The input's change at c reports streaming; so does the list change at c + 100.
    EXPECT_EQ(s.host.calls, (std::vector<HostCall>{statusReport(2, c), statusReport(2, c + 100)}));
    EXPECT_EQ(s.host.dispatch(DispatchOp_IsIdle), 1);
    s.host.calls.clear();
    s.play(256);
    EXPECT_TRUE(s.host.calls.empty()) << "no further callbacks while streaming";
}

TEST(MeterSession, ACarelessBlockStartAnswerNeverReadsPastTheBuffers) {
    // A host that answers 0 to the block-start query and hands in buffers of
    // just the frames it processes, shorter than the block size it
    // announced. The element the clock names lies far beyond them; the
    // stopped input is reported as over a silent output, and the sanitizer
    // build sees no read outside the 64 samples.
    struct Row {
        const char* why;
        int32_t announcedBlock;
        uint32_t clock;
        int32_t frames;  // the buffers hold exactly these
    };
    const Row rows[] = {
        {"default block size, clock 100", 1024, 100, 64},
        {"a huge announced block, clock 500,000", 1 << 20, 500000, 64},
        {"one-sample buffers", 1024, 7, 1},
    };
    for (const Row& r : rows) {
        TestHost host;
        host.sampleClock = r.clock;
        host.pinCount = 4;
        host.dispatch(DispatchOp_SetBlockSize, 0, r.announcedBlock);
        host.open();
        std::vector<float> input(static_cast<size_t>(r.frames), 0.5f), output(input.size(), 0.75f);
        host.connect(input.data(), output.data());
        host.blockStart[Input] = host.blockStart[Output] = 0;
        host.sendStatus(r.clock, Input, PinStatus_Static);
        host.process(0, r.frames);
        const std::vector<HostCall> reports = host.callsWith(HostOp_PinStatusOut);
        ASSERT_EQ(reports.size(), 1u) << r.why;
        EXPECT_EQ(reports[0], statusReport(PinStatus_OneShot, r.clock)) << r.why;
        EXPECT_GT(output.back(), 0.0f) << r.why << ": the block is still metered";
    }
}

TEST(MeterSession, AnEmptyProcessCallVouchesForNoOutputSample) {
    // With an honest block start the output's first sample is in the buffer,
    // but a call of 0 frames covers none of it: a stopped input is reported
    // as over a silent output.
    Session s(4, 2000, 64);
    s.output.assign(s.output.size(), 0.25f);
    s.host.sendStatus(2000, Input, PinStatus_Static);
    s.play(0);
    EXPECT_EQ(s.host.callsWith(HostOp_PinStatusOut), (std::vector<HostCall>{statusReport(PinStatus_OneShot, 2000)}));
    s.host.calls.clear();
    s.host.sendStatus(2000, Input, PinStatus_Static);
    s.play(64);
    EXPECT_EQ(s.host.callsWith(HostOp_PinStatusOut), (std::vector<HostCall>{statusReport(PinStatus_Static, 2000)}))
        << "in a call that covers it, 0.25 is read";
}

TEST(MeterSession, OutputTypeChangesAtItsSample) {
    Session s(4, 0, 64);
    s.input.assign(64, 0.5f);
    s.host.sendStatus(0, BallisticsPin, PinStatus_Static, 2);  // Peak: 0.5 reads 0.5 at once
    s.host.sendStatus(32, OutputTypePin, PinStatus_Static, 1);
    s.play(64);
    EXPECT_EQ(s.output[31], 0.5f);
    EXPECT_EQ(bitsOf(s.output[32]), bitsOf(0.39794f)) << "log10(0.25) + 1";
}

}  // namespace
}  // namespace levelscope::testing
