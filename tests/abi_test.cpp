// The record and the dispatcher as a host sees them through the loaded
// library.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "test_host.h"

namespace levelscope::testing {
namespace {

// Checks the magic both as bytes in memory order and as an integer, then scans every byte of the
// record: any byte outside the five listed offsetof ranges, padding included, must be zero.
TEST(ModuleRecord, FreshRecordReadsAsTheTableSays) {
    TestHost host;
    ModuleStruct* s = host.record();
    ASSERT_NE(s, nullptr);
    const auto* bytes = reinterpret_cast<const unsigned char*>(s);
    const unsigned char magic[4] = {0x4F, 0x56, 0x41, 0x54};  // 'TAVO', low byte first
    EXPECT_EQ(std::memcmp(bytes, magic, 4), 0);
    EXPECT_EQ(s->magic, 0x5441564F);
    EXPECT_NE(s->dispatcher, nullptr);
    EXPECT_NE(s->process, nullptr);
    EXPECT_NE(s->object, nullptr);
    EXPECT_EQ(s->one, 1);
    // Every byte that is not one of those fields is zero.
    const size_t fields[][2] = {
        {offsetof(ModuleStruct, magic), sizeof s->magic},
        {offsetof(ModuleStruct, dispatcher), sizeof s->dispatcher},
        {offsetof(ModuleStruct, object), sizeof s->object},
        {offsetof(ModuleStruct, one), sizeof s->one},
        {offsetof(ModuleStruct, process), sizeof s->process},
    };
    for (size_t i = 0; i < sizeof(ModuleStruct); ++i) {
        bool inField = false;
        for (const auto& f : fields) inField = inField || (i >= f[0] && i < f[0] + f[1]);
        if (!inField) {
            EXPECT_EQ(bytes[i], 0) << "byte " << i;
        }
    }
}

// Each host gets its own record and object, while the dispatcher is one function shared by all
// instances.
TEST(ModuleRecord, InstancesShareNothing) {
    TestHost a, b;
    EXPECT_NE(a.record(), b.record());
    EXPECT_NE(a.record()->object, b.record()->object);
    EXPECT_EQ(a.record()->dispatcher, b.record()->dispatcher);
}

// A fresh host per row keeps an earlier opcode from changing the IsIdle answer. Because opcodes
// are compared unsigned, -1 and INT32_MIN are huge values and fall past the table like 11 and 100.
TEST(Dispatcher, AnswersEveryOpcode) {
    struct Row {
        const char* why;
        int32_t opcode;
        int32_t result;
    };
    const Row rows[] = {
        {"open", DispatchOp_Open, 0},
        {"sample rate", DispatchOp_SetSampleRate, 0},
        {"block size", DispatchOp_SetBlockSize, 0},
        {"optional query 4 is not supported", DispatchOp_OptionalQuery4, 0},
        {"optional query 5 is not supported", DispatchOp_OptionalQuery5, 0},
        {"resume", DispatchOp_Resume, 0},
        {"idle on a fresh instance", DispatchOp_IsIdle, 1},
        {"first opcode past the table", 11, 0},
        {"far past it", 100, 0},
        {"negative opcodes are compared unsigned", -1, 0},
        {"most negative", std::numeric_limits<int32_t>::min(), 0},
    };
    for (const Row& r : rows) {
        TestHost host;
        EXPECT_EQ(host.dispatch(r.opcode), r.result) << r.why;
    }
}

// Opcodes that take a pointer answer 0 to null; the final IsIdle of 1 shows those calls left the
// instance untouched.
TEST(Dispatcher, NullPointersAreAnsweredWithZero) {
    TestHost host;
    for (int32_t opcode : {DispatchOp_GetPinProperties, DispatchOp_AddEvent, DispatchOp_GetModuleProperties,
                           DispatchOp_OptionalQuery4, DispatchOp_OptionalQuery5})
        EXPECT_EQ(host.dispatch(opcode, 0, 0, nullptr), 0) << opcode;
    EXPECT_EQ(host.dispatch(DispatchOp_IsIdle), 1);
}

// Both a null record and a zero-filled one, whose magic does not match, must be turned away: the
// dispatcher answers 0, and the process calls pass if they return without touching anything.
TEST(Dispatcher, NullOrForeignRecordsAreAnsweredWithZero) {
    TestHost host;
    DispatcherEntry dispatcher = host.record()->dispatcher;
    ProcessEntry process = host.record()->process;
    EXPECT_EQ(dispatcher(nullptr, DispatchOp_IsIdle, 0, 0, nullptr, 0.0f), 0);
    EXPECT_EQ(dispatcher(nullptr, DispatchOp_Close, 0, 0, nullptr, 0.0f), 0);
    ModuleStruct foreign{};
    EXPECT_EQ(dispatcher(&foreign, DispatchOp_IsIdle, 0, 0, nullptr, 0.0f), 0);
    process(nullptr, 0, 16);
    process(&foreign, 0, 16);
}

TEST(Dispatcher, CloseAnswersOneAndDestroysTheInstance) {
    TestHost host;
    host.open();
    EXPECT_EQ(host.close(), 1);
}

// out starts at -1.0, so a changed last sample shows the whole 64-frame block was written even
// with no host to answer.
TEST(HostCallback, NoCallbackMeansEveryHostAnswerIsZero) {
    // Without a host the instance opens at clock 0 with just its declared
    // pins, and status reports go nowhere.
    TestHost host(false);
    host.open();
    std::vector<float> in(64, 0.5f), out(64, -1.0f);
    host.connect(in.data(), out.data());
    host.sendStatus(0, 0, PinStatus_Static);
    host.process(0, 64);
    EXPECT_EQ(host.dispatch(DispatchOp_IsIdle), 1);
    EXPECT_NE(out[63], -1.0f);
}

// The first dispatch sets rate 0 from its float argument, so rows whose rate is ignored keep 0 and
// also expect unsmoothed output. An input of 0.5 reads back as exactly 0.5 only when its square
// passes through unsmoothed.
TEST(SampleRate, SetFromTheFloatArgumentUnlessNegativeOrNotFinite) {
    // The rate is visible through the coefficients: at rate 0 every sample's
    // square is taken over unsmoothed.
    struct Row {
        const char* why;
        float rate;
        bool smoothed;
    };
    const float inf = std::numeric_limits<float>::infinity();
    const Row rows[] = {
        {"zero is accepted: no smoothing", 0.0f, false},
        {"NaN is ignored", std::numeric_limits<float>::quiet_NaN(), false},
        {"infinity is ignored", inf, false},
        {"negative is ignored", -48000.0f, false},
        {"negative zero is ignored", -0.0f, false},
        {"an ordinary rate smooths", 48000.0f, true},
    };
    for (const Row& r : rows) {
        TestHost host(false);
        host.open();
        host.dispatch(DispatchOp_SetSampleRate, 12345, 0, nullptr, 0.0f);  // value is ignored
        host.dispatch(DispatchOp_SetSampleRate, 0, 0, nullptr, r.rate);
        std::vector<float> in(1, 0.5f), out(1);
        host.connect(in.data(), out.data());
        host.process(0, 1);
        EXPECT_EQ(out[0] == 0.5f, !r.smoothed) << r.why;
    }
}

// None of the three blocks may run: the queued status event stays pending, so IsIdle stays 0, and
// out keeps 7.0 everywhere. The third pair's end lies past the int32 range.
TEST(ProcessEntry, ImpossibleBlocksAreIgnored) {
    TestHost host;
    host.open();
    std::vector<float> in(16, 0.5f), out(16, 7.0f);
    host.connect(in.data(), out.data());
    host.sendStatus(0, 1, PinStatus_Static, 1);
    for (auto [offset, frames] : {std::pair{0, -1}, {-4, 8}, {std::numeric_limits<int32_t>::max(), 2}}) {
        host.process(offset, frames);
        EXPECT_EQ(host.dispatch(DispatchOp_IsIdle), 0) << "the event is still queued";
    }
    EXPECT_EQ(out, std::vector<float>(16, 7.0f));
}

}  // namespace
}  // namespace levelscope::testing
