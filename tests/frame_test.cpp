// The frame seen from inside: a small test module records what the frame
// asks of it and what it hands over.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/module_base.h"

namespace levelscope {
namespace {

struct Recorded {
    std::vector<std::string> log;
};

// Declares a configurable set of pins and records every query and reaction.
class ProbeModule : public ModuleBase {
public:
    // Without a callback there is no host to ask, so calls to the host answer 0, as the defaults
    // test checks.
    explicit ProbeModule(HostCallback cb = nullptr) : ModuleBase(cb) {}

    // The declared pin count is this vector's length; getPinProperties answers false for any index
    // at or past it.
    std::vector<int32_t> dataTypes;  // one declared pin per entry
    // getPinProperties fills this lazily and hands the frame addresses inside it, so those
    // addresses stay valid only while the vector is not resized after open.
    std::vector<int32_t> variables;  // one 32-bit variable per pin, used for any data type
    // Appended by onPlugStateChange with the status seen during the reaction, so a OneShot shows
    // here even though the pin has lapsed to Static by the time the change returns.
    std::vector<std::pair<int32_t, int32_t>> reactions;  // pin index, status seen

    // Refuses negative and past-the-end indices without touching the record. The resize only grows
    // the vector to match dataTypes, so repeated queries during one open keep the same storage and
    // addresses, and values already written survive.
    bool getPinProperties(int32_t index, PinProperties& record) override {
        if (index < 0 || index >= static_cast<int32_t>(dataTypes.size())) return false;
        variables.resize(dataTypes.size(), 0);
        record.variable = &variables[static_cast<size_t>(index)];
        record.dataType = dataTypes[static_cast<size_t>(index)];
        return true;
    }
    void onPlugStateChange(Pin& pin) override { reactions.emplace_back(pin.getIndex(), pin.getStatus()); }
};

// A host answering fixed values and recording every call.
struct FakeHost {
    // All state is static and shared by every test in the file, so each test calls reset before
    // building a module that uses callback.
    static inline uint32_t clock = 0;
    static inline int32_t pinCount = 0;
    static inline uint32_t blockStart = 0;
    static inline std::vector<std::vector<intptr_t>> calls;
    // Logs each call as opcode, index, value and pointer (as an integer) and ignores the float;
    // only the three queries below answer anything but 0.
    static int32_t callback(ModuleStruct*, int32_t opcode, int32_t index, int32_t value, void* p, float) {
        calls.push_back({opcode, index, value, reinterpret_cast<intptr_t>(p)});
        if (opcode == HostOp_GetSampleClock) return static_cast<int32_t>(clock);
        if (opcode == HostOp_GetPinCount) return pinCount;
        if (opcode == HostOp_GetPinBlockStart) return static_cast<int32_t>(blockStart);
        return 0;
    }
    // Also zeroes blockStart, so a test that needs a block start sets it after reset.
    static void reset(uint32_t c, int32_t pins) {
        clock = c;
        pinCount = pins;
        blockStart = 0;
        calls.clear();
    }
};

// A module built with no callback and never opened: no pins, clock 0, and both property queries
// answered 0.
TEST(ModuleBaseDefaults, BeforeTheHostSetsAnything) {
    ProbeModule m;
    EXPECT_EQ(m.getSampleRate(), 44100.0f);
    EXPECT_EQ(m.getBlockSize(), 1024);
    EXPECT_EQ(m.sampleClock(), 0u);
    EXPECT_EQ(m.pinCount(), 0);
    EXPECT_EQ(m.getPin(0), nullptr);
    EXPECT_FALSE(m.hasPendingEvents());
    EXPECT_EQ(m.callHost(HostOp_GetSampleClock, 0, 0, nullptr, 0.0f), 0) << "no host callback answers 0";
    ModuleProperties props{};
    EXPECT_EQ(m.dispatch(DispatchOp_GetModuleProperties, 0, 0, &props, 0.0f), 0);
    PinProperties pin{};
    EXPECT_EQ(m.dispatch(DispatchOp_GetPinProperties, 0, 0, &pin, 0.0f), 0);
}

// The host reports 6 pins against 4 declared; open builds all 6, numbered 0 to 5, each starting
// Static.
TEST(PinTable, OpenReadsTheClockAndMakesAStaticPinPerDeclarationAndHostPin) {
    FakeHost::reset(777, 6);
    ProbeModule m(&FakeHost::callback);
    m.dataTypes = {PinDataType_Audio, PinDataType_List, PinDataType_List, PinDataType_Audio};
    m.open();
    EXPECT_EQ(m.sampleClock(), 777u);
    ASSERT_EQ(m.pinCount(), 6);
    for (int32_t i = 0; i < 6; ++i) {
        EXPECT_EQ(m.getPin(i)->getIndex(), i);
        EXPECT_EQ(m.getPin(i)->getStatus(), PinStatus_Static);
    }
    // Extra pins copy the last declaration.
    for (int32_t i : {4, 5}) {
        // Pins 4 and 5 share pin 3's variable address rather than getting a variable of their own.
        EXPECT_EQ(m.getPin(i)->getDataType(), PinDataType_Audio);
        EXPECT_EQ(m.getPin(i)->getVariable(), m.getPin(3)->getVariable());
    }
    // Indices past the table or negative give null rather than failing.
    EXPECT_EQ(m.getPin(6), nullptr);
    EXPECT_EQ(m.getPin(-1), nullptr);
}

TEST(PinTable, ExtraPinsCopyTheLastDeclarationEvenWhenARefusalScribbles) {
    // A module may write into the record before it answers false for the
    // index past its last pin; the extra pins must still get the last real
    // declaration, not what the refusal left behind.
    class Scribbler : public ProbeModule {
    public:
        using ProbeModule::ProbeModule;
        int32_t junk = 0;
        bool getPinProperties(int32_t index, PinProperties& record) override {
            // Delegating first keeps indices 0 and 1 as the real declarations; only the refusal at
            // index 2 writes the junk record.
            if (ProbeModule::getPinProperties(index, record)) return true;
            record.variable = &junk;
            record.dataType = PinDataType_Word32;
            return false;
        }
    };
    FakeHost::reset(0, 6);
    Scribbler m(&FakeHost::callback);
    m.dataTypes = {PinDataType_List, PinDataType_Audio};
    m.open();
    ASSERT_EQ(m.pinCount(), 6);
    for (int32_t i = 2; i < 6; ++i) {
        EXPECT_EQ(m.getPin(i)->getDataType(), PinDataType_Audio) << i;
        EXPECT_EQ(m.getPin(i)->getVariable(), m.getPin(1)->getVariable()) << i;
    }
    // Streaming with value 7 on an extra pin; junk staying 0 shows the extra pin never took junk's
    // address.
    m.getPin(4)->applyStatusChange(PinStatus_Streaming, 7);
    EXPECT_EQ(m.junk, 0) << "a change on an extra pin never reaches the scribbled variable";
}

TEST(PinTable, LengthIsTheLargerOfDeclaredAndHostCount) {
    struct Row {
        int32_t hostCount;
        int32_t length;
    };
    // Each row gives a host count and the expected length with 4 declared. Counts 0, 2 and -3 fall
    // below 4, so the declarations decide; 6 exceeds them; 70000 is capped at 65536.
    const Row rows[] = {{0, 4}, {2, 4}, {-3, 4}, {4, 4}, {6, 6}, {70000, 65536}};
    for (const Row& r : rows) {
        FakeHost::reset(0, r.hostCount);
        ProbeModule m(&FakeHost::callback);
        m.dataTypes.assign(4, PinDataType_Word32);
        m.open();
        EXPECT_EQ(m.pinCount(), r.length) << "host count " << r.hostCount;
    }
}

TEST(PinTable, NoDeclarationsAndNoHost) {
    ProbeModule none;
    none.open();
    EXPECT_EQ(none.pinCount(), 0);

    // Extra pins with nothing to copy write nothing when changed.
    FakeHost::reset(0, 2);
    // The host reports 2 pins and nothing is declared, so both are extra pins with no declaration
    // to copy; a change on one still reaches onPlugStateChange exactly once.
    ProbeModule extras(&FakeHost::callback);
    extras.open();
    ASSERT_EQ(extras.pinCount(), 2);
    extras.getPin(1)->applyStatusChange(PinStatus_Streaming, 5);
    EXPECT_EQ(extras.reactions.size(), 1u);
}

TEST(PinTable, SecondOpenBuildsAFreshTable) {
    FakeHost::reset(0, 0);
    ProbeModule m(&FakeHost::callback);
    m.dataTypes.assign(2, PinDataType_Word32);
    m.open();
    m.getPin(1)->applyStatusChange(PinStatus_Streaming, 1);
    // Raising the host count between opens shows the table is rebuilt from scratch: length 3, and
    // pin 1's earlier Streaming status is gone.
    FakeHost::pinCount = 3;
    m.open();
    ASSERT_EQ(m.pinCount(), 3);
    EXPECT_EQ(m.getPin(1)->getStatus(), PinStatus_Static);
}

TEST(Pin, StatusChangeWritesByDataType) {
    struct Row {
        const char* why;
        int32_t dataType;
        int32_t value;
        int32_t variableAfter;  // the variable starts as 0x7A7A7A7A
        bool textCall;
    };
    // Worked rows: 65538 is 0x10002, so a 16-bit store leaves 0x0002 under the untouched high half
    // 0x7A7A; -1 leaves 0xFFFF; a boolean store puts 1 or 0 into the lowest byte only.
    const int32_t untouched = 0x7A7A7A7A;
    // The variable's low bytes are where a 16- or 8-bit store lands on a
    // little-endian machine; the rest stays as it was.
    const Row rows[] = {
        {"list keeps the low 16 bits", PinDataType_List, 65538, 0x7A7A0002, false},
        {"list of -1", PinDataType_List, -1, 0x7A7AFFFF, false},
        {"boolean non-zero is 1", PinDataType_Boolean, 5, 0x7A7A7A01, false},
        {"boolean zero is 0", PinDataType_Boolean, 0, 0x7A7A7A00, false},
        {"word32 keeps all bits", PinDataType_Word32, -1, -1, false},
        {"text is the host's business", PinDataType_Text, 42, untouched, true},
        {"audio writes nothing", PinDataType_Audio, 42, untouched, false},
        {"type 3 writes nothing", 3, 42, untouched, false},
        {"type 9 writes nothing", 9, 42, untouched, false},
        {"negative type writes nothing", -4, 42, untouched, false},
    };
    for (const Row& r : rows) {
        FakeHost::reset(0, 0);
        ProbeModule m(&FakeHost::callback);
        m.dataTypes = {r.dataType};
        m.open();
        // Set after open, since getPinProperties sized variables during it; clearing the log drops
        // the queries open made, so only calls caused by the status change remain.
        m.variables[0] = untouched;
        FakeHost::calls.clear();
        m.getPin(0)->applyStatusChange(PinStatus_Streaming, r.value);
        EXPECT_EQ(m.variables[0], r.variableAfter) << r.why;
        // Every data type, including those that write nothing, still gets exactly one reaction.
        EXPECT_EQ(m.reactions, (std::vector<std::pair<int32_t, int32_t>>{{0, PinStatus_Streaming}})) << r.why;
        if (r.textCall) {
            // A text pin leaves the variable alone and instead reports to the host with the pin
            // index, the value and a null pointer.
            EXPECT_EQ(FakeHost::calls, (std::vector<std::vector<intptr_t>>{{HostOp_TextPinUpdate, 0, r.value, 0}}));
        } else {
            EXPECT_TRUE(FakeHost::calls.empty()) << r.why;
        }
    }
}

TEST(Pin, OneShotLastsOnlyForTheReaction) {
    ProbeModule m;
    m.dataTypes = {PinDataType_Word32};
    m.open();
    Pin& pin = *m.getPin(0);
    pin.applyStatusChange(PinStatus_OneShot, 1);
    EXPECT_EQ(m.reactions.back().second, PinStatus_OneShot) << "the module sees OneShot";
    EXPECT_EQ(pin.getStatus(), PinStatus_Static) << "then it lapses";
    // Any status other than OneShot is stored as given, even values outside the named ones such as
    // 7 and -2.
    for (int32_t status : {int32_t{PinStatus_Streaming}, int32_t{PinStatus_Static}, 7, -2}) {
        pin.applyStatusChange(status, 1);
        EXPECT_EQ(pin.getStatus(), status);
    }
}

TEST(Pin, TransmitStatusReportsWithoutChangingThePin) {
    FakeHost::reset(0, 0);
    ProbeModule m(&FakeHost::callback);
    m.dataTypes.assign(4, PinDataType_Audio);
    m.open();
    FakeHost::calls.clear();
    // transmitStatus only calls the host, with pin index 3, the status, and the stamp in the
    // pointer slot; the pin's own status stays Static.
    m.getPin(3)->transmitStatus(1234, PinStatus_Streaming);
    EXPECT_EQ(FakeHost::calls, (std::vector<std::vector<intptr_t>>{{HostOp_PinStatusOut, 3, 2, 1234}}));
    EXPECT_EQ(m.getPin(3)->getStatus(), PinStatus_Static);
}

// An audio pin whose variable holds a real buffer address; a change of its
// list pin reads the audio pin's current sample, as a module does when it
// reacts to a status change.
class AudioProbe : public ModuleBase {
public:
    // idle does nothing, so processBlock serves only to deliver queued events while a call is
    // running.
    AudioProbe() : ModuleBase(&FakeHost::callback) { setProcessRoutine(&AudioProbe::idle); }
    float* buffer = nullptr;
    int16_t list = 0;
    std::vector<float> read;
    // Pin 0's variable is the buffer pointer field itself, so whatever address the test stores in
    // buffer is what the frame reads; pin 1 is an int16_t list, matching the 16-bit list store.
    bool getPinProperties(int32_t index, PinProperties& record) override {
        if (index == 0) {
            record.variable = &buffer;
            record.dataType = PinDataType_Audio;
            return true;
        }
        if (index == 1) {
            record.variable = &list;
            record.dataType = PinDataType_List;
            return true;
        }
        return false;
    }
    // Reads pin 0 whenever any pin changes, that is, from inside the frame's event handling.
    void onPlugStateChange(Pin&) override { read.push_back(getPin(0)->currentValue()); }
    void idle(int32_t, int32_t) {}
};

TEST(Pin, CurrentValueReadsOnlyWhatTheRunningCallCovers) {
    struct Row {
        const char* why;
        int32_t offset, frames;  // the process call; the buffer holds just offset + frames samples
        uint32_t clock;          // at the call
        uint32_t stamp;          // the event whose handling reads the sample
        uint32_t blockStart;     // the host's answer: the clock of element 0
        bool withBuffer;
        float expected;  // element i holds i
    };
    // The element read is stamp minus blockStart, and it must lie within offset to offset + frames
    // - 1. For example 963 - 800 = 163, the last of elements 100 to 163 covered by a call at
    // offset 100 of 64 frames; with a block start of 801 the stamp 900 names element 99, before
    // the offset, so 0 is read.
    const Row rows[] = {
        {"element 100 of the call", 0, 1024, 900, 1000, 900, true, 100.0f},
        {"first element", 0, 1024, 900, 900, 900, true, 0.0f},
        {"last element of the call", 0, 1024, 900, 1923, 900, true, 1023.0f},
        {"a call at an offset: element 0 lies before it", 100, 64, 900, 963, 800, true, 163.0f},
        {"a call at an offset: its first sample", 100, 64, 900, 900, 800, true, 100.0f},
        {"block start answered 0 by a careless host: past the short buffer, not read", 0, 64, 100, 100, 0, true,
         0.0f},
        {"block start answered 0, a far clock", 0, 64, 500000, 500010, 0, true, 0.0f},
        {"element before the call's offset is not read", 100, 64, 900, 900, 801, true, 0.0f},
        {"block start after the clock is not read", 0, 1024, 900, 900, 901, true, 0.0f},
        {"a call of 0 frames vouches for no sample", 0, 0, 900, 900, 900, true, 0.0f},
        {"no buffer yet", 0, 1024, 900, 1000, 900, false, 0.0f},
    };
    for (const Row& r : rows) {
        // Sized exactly to the call's end, so reading one element past the call would leave the
        // vector; each element holds its own index, so the value read names the element.
        std::vector<float> samples(static_cast<size_t>(r.offset + r.frames));
        for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i);
        FakeHost::reset(r.clock, 0);
        AudioProbe m;
        m.open();
        // Set after open, standing for the host connecting a buffer to pin 0.
        m.buffer = r.withBuffer ? samples.data() : nullptr;
        FakeHost::blockStart = r.blockStart;
        // Queued before processBlock so that the change, and the read in the reaction, happen
        // while the call is running.
        m.addEvent(Event{r.stamp, EventType_PinStatusChange, PinStatus_OneShot, 1, reinterpret_cast<void*>(1), nullptr});
        FakeHost::calls.clear();
        m.processBlock(r.offset, r.frames);
        EXPECT_EQ(m.read, std::vector<float>{r.expected}) << r.why;
        // In every row, including the one with no buffer and those where nothing is readable, the
        // frame asks for pin 0's block start exactly once.
        EXPECT_EQ(FakeHost::calls, (std::vector<std::vector<intptr_t>>{{HostOp_GetPinBlockStart, 0, 0, 0}}))
            << r.why;
    }
}

TEST(Pin, CurrentValueOutsideACallOrOfANonAudioPinIsZero) {
    // Every sample is 0.5, so a 0 result can only mean no read took place.
    std::vector<float> samples(1024, 0.5f);
    FakeHost::reset(900, 0);
    AudioProbe m;
    m.open();
    m.buffer = samples.data();
    FakeHost::blockStart = 900;
    EXPECT_EQ(m.getPin(0)->currentValue(), 0.0f) << "between process calls no buffer is vouched for";
    m.processBlock(0, 64);
    EXPECT_EQ(m.getPin(0)->currentValue(), 0.0f) << "nor after one has returned";
    EXPECT_EQ(m.getPin(1)->currentValue(), 0.0f) << "a list pin's variable is no buffer address";
}

}  // namespace
}  // namespace levelscope
