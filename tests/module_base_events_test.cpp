// Cutting blocks at event stamps, the queue's order, resume and deferred
// calls, seen through a module that records every slice and event.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "allocation_counter.h"
#include "frame/module_base.h"
#include "support/splitmix.h"

namespace levelscope {
namespace {

class SliceRecorder : public ModuleBase {
public:
    explicit SliceRecorder(HostCallback cb = nullptr) : ModuleBase(cb) {
        setProcessRoutine(&SliceRecorder::record);
    }
    std::vector<std::string> log;
    int16_t selector = 0;

    bool getPinProperties(int32_t index, PinProperties& p) override {
        if (index != 0) return false;
        p.variable = &selector;
        p.dataType = PinDataType_List;
        return true;
    }
    void record(int32_t offset, int32_t frames) {
        log.push_back("run " + std::to_string(offset) + "+" + std::to_string(frames) + "@" +
                      std::to_string(sampleClock()));
    }
    void recordOther(int32_t offset, int32_t frames) {
        log.push_back("other " + std::to_string(offset) + "+" + std::to_string(frames));
    }
    void handleEvent(Event& e) override {
        log.push_back("event " + std::to_string(e.value1) + "@" + std::to_string(sampleClock()));
        ModuleBase::handleEvent(e);
    }
    void onPlugStateChange(Pin&) override {
        // Selector 1 switches routines, selector 2 queues a follow-up event
        // at the current sample.
        if (selector == 1) setProcessRoutine(&SliceRecorder::recordOther);
        if (selector == 2) {
            selector = 0;
            addEvent(Event{sampleClock(), 1, 99, 0, nullptr, nullptr});
        }
    }
    void onMessageEvent(uint32_t stamp, int32_t data, int16_t tag) override {
        log.push_back("message " + std::to_string(stamp) + " " + std::to_string(data) + " " + std::to_string(tag));
    }
    void deferred() { log.push_back("deferred@" + std::to_string(sampleClock())); }
};

// Events of an unknown type (1) carry a label in value1 and do nothing else.
Event tagged(uint32_t stamp, int32_t label) { return Event{stamp, 1, label, 0, nullptr, nullptr}; }

// A change of the recorder's list pin (index 0); the log shows the status.
Event selectorChange(uint32_t stamp, int32_t status, int32_t selector) {
    return Event{stamp, EventType_PinStatusChange, status, selector, nullptr, nullptr};
}

TEST(BlockProcessing, CutsBlocksAtEventStamps) {
    struct Row {
        const char* why;
        uint32_t clock;
        std::vector<uint32_t> stamps;  // queued in this order, labelled 1, 2, ...
        std::vector<std::pair<int32_t, int32_t>> blocks;  // offset, frames
        std::vector<std::string> log;
        uint32_t clockAfter;
        bool queueEmptyAfter;
        std::vector<Event> selectorChanges = {};  // queued after the labelled events
    };
    const Row rows[] = {
        {"no events", 1000, {}, {{0, 256}}, {"run 0+256@1000"}, 1256, true},
        {"event inside", 1000, {1100}, {{0, 256}}, {"run 0+100@1000", "event 1@1100", "run 100+156@1100"}, 1256, true},
        {"event at the start", 1000, {1000}, {{0, 256}}, {"event 1@1000", "run 0+256@1000"}, 1256, true},
        {"event at the end waits", 1000, {1256}, {{0, 256}}, {"run 0+256@1000"}, 1256, false},
        {"equal stamps in arrival order", 1000, {1100, 1100}, {{0, 256}},
         {"run 0+100@1000", "event 1@1100", "event 2@1100", "run 100+156@1100"}, 1256, true},
        {"out-of-order stamps are sorted", 1000, {1200, 1100, 1100}, {{0, 256}},
         {"run 0+100@1000", "event 2@1100", "event 3@1100", "run 100+100@1100", "event 1@1200",
          "run 200+56@1200"},
         1256, true},
        {"a block of 0 frames handles everything", 1000, {5000, 1000}, {{0, 0}},
         {"event 2@1000", "event 1@1000", "run 0+0@1000"}, 1000, true},
        {"a stale stamp is due at once", 1000, {10}, {{0, 256}}, {"event 1@1000", "run 0+256@1000"}, 1256, true},
        {"a block that ends on the clock's wrap", 0xFFFFFF00u, {0xFFFFFF80u}, {{0, 256}},
         {"run 0+128@4294967040", "event 1@4294967168", "run 128+128@4294967168"}, 0, true},
        {"stamps on both sides of 2^32 in one block, the later one queued first", 0xFFFFFF00u,
         {0x10u, 0xFFFFFFF0u}, {{0, 512}},
         {"run 0+240@4294967040", "event 2@4294967280", "run 240+32@4294967280", "event 1@16", "run 272+240@16"},
         0x100u, true},
        {"a stamp just past 2^32 waits for the next block", 0xFFFFFF00u, {0u}, {{0, 256}}, {"run 0+256@4294967040"}, 0,
         false},
        {"equal stamps at 0xFFFFFFFF and at 0 keep their order of arrival", 0xFFFFFF00u,
         {0u, 0xFFFFFFFFu, 0u, 0xFFFFFFFFu}, {{0, 512}},
         {"run 0+255@4294967040", "event 2@4294967295", "event 4@4294967295", "run 255+1@4294967295", "event 1@0",
          "event 3@0", "run 256+256@0"},
         0x100u, true},
        {"a stamp just before 2^32 is behind a clock just after it", 0x10u, {0xFFFFFFF0u}, {{0, 64}},
         {"event 1@16", "run 0+64@16"}, 0x50u, true},
        {"2^31 - 1 samples ahead waits", 1000, {1000u + 0x7FFFFFFFu}, {{0, 256}}, {"run 0+256@1000"}, 1256, false},
        {"2^31 samples ahead counts as behind", 1000, {1000u + 0x80000000u}, {{0, 256}}, {"event 1@1000", "run 0+256@1000"},
         1256, true},
        // Serial comparison of two stamps is no total order once they span
        // 2^31: a late event must never wait behind a far one.
        {"a late event queued behind one 2^31 - 256 ahead is handled at once", 0x10000000u,
         {0x10000000u + 0x7FFFFF00u, 0x10000000u - 0x200u}, {{0, 64}}, {"event 2@268435456", "run 0+64@268435456"},
         0x10000040u, false},
        {"the same with the clock just before 2^31", 0x7FFFFFC0u, {0x7FFFFFC0u + 0x7FFFFF00u, 0x7FFFFFC0u - 0x200u},
         {{0, 64}}, {"event 2@2147483584", "run 0+64@2147483584"}, 0x80000000u, false},
        {"the same with the clock just before 2^32", 0xFFFFFFE0u, {0xFFFFFFE0u + 0x7FFFFF00u, 0xFFFFFFE0u - 0x200u},
         {{0, 64}}, {"event 2@4294967264", "run 0+64@4294967264"}, 0x20u, false},
        {"2^31 ahead counts as behind even queued after 2^31 - 1 ahead", 1000, {1000u + 0x7FFFFFFFu, 1000u + 0x80000000u},
         {{0, 64}}, {"event 2@1000", "run 0+64@1000"}, 1064, false},
        {"2^31 + 1 ahead is 2^31 - 1 behind: due before 2^31 - 1 ahead", 1000, {1000u + 0x7FFFFFFFu, 1000u + 0x80000001u},
         {{0, 64}}, {"event 2@1000", "run 0+64@1000"}, 1064, false},
        {"an event at a block's end is handled first in the next block", 1000, {1256}, {{0, 256}, {0, 256}},
         {"run 0+256@1000", "event 1@1256", "run 0+256@1256"}, 1512, true},
        {"a routine switched by an event runs the rest of the block", 1000, {}, {{8, 256}},
         {"run 8+100@1000", "event 2@1100", "other 108+156"}, 1256, true, {selectorChange(1100, PinStatus_Streaming, 1)}},
        {"events queued while one is handled are seen by the same loop", 0, {}, {{0, 20}},
         {"run 0+10@0", "event 0@10", "event 99@10", "run 10+10@10"}, 20, true, {selectorChange(10, PinStatus_Static, 2)}},
    };
    for (const Row& r : rows) {
        SliceRecorder m;
        m.open();
        m.setSampleClock(r.clock);
        int32_t label = 0;
        for (uint32_t s : r.stamps) m.addEvent(tagged(s, ++label));
        for (const Event& e : r.selectorChanges) m.addEvent(e);
        for (const auto& [offset, frames] : r.blocks) m.processBlock(offset, frames);
        EXPECT_EQ(m.log, r.log) << r.why;
        EXPECT_EQ(m.sampleClock(), r.clockAfter) << r.why;
        EXPECT_EQ(m.hasPendingEvents(), !r.queueEmptyAfter) << r.why;
    }
}

TEST(BlockProcessing, UnusablePinEventsAreDropped) {
    // Before open there is no table; afterwards index 5 and a pointer-sized
    // index beyond 32 bits name no pin.
    SliceRecorder m;
    m.addEvent(Event{0, EventType_PinStatusChange, PinStatus_Streaming, 1, nullptr, nullptr});
    m.processBlock(0, 1);
    EXPECT_EQ(m.selector, 0);
    m.open();
    for (uintptr_t index : {uintptr_t{5}, ~uintptr_t{0}}) {
        m.addEvent(Event{m.sampleClock(), EventType_PinStatusChange, 2, 1, reinterpret_cast<void*>(index), nullptr});
        m.processBlock(0, 1);
    }
    EXPECT_EQ(m.selector, 0);
    EXPECT_EQ(m.getPin(0)->getStatus(), PinStatus_Static);
    EXPECT_FALSE(m.hasPendingEvents());
}

TEST(BlockProcessing, MessageEventsCarryTheLowSixteenBitsOfTheTag) {
    SliceRecorder m;
    m.addEvent(Event{0, EventType_Message, 7, 65538, nullptr, nullptr});
    m.processBlock(0, 0);
    EXPECT_EQ(m.log[1], "message 0 7 2");
}

TEST(EventQueue, CopiesTheHostRecordAndNeverItsLink) {
    SliceRecorder m;
    Event other = tagged(1, 9);
    Event host{100, 1, 5, 0, nullptr, &other};
    ASSERT_TRUE(m.addEvent(host));
    host.timeStamp = 0;  // the host may reuse its record at once
    host.value1 = 6;
    m.processBlock(0, 200);
    EXPECT_EQ(m.log, (std::vector<std::string>{"run 0+100@0", "event 5@100", "run 100+100@100"}));
}

TEST(EventQueue, DeferredCallsComeOnlyFromTheModule) {
    SliceRecorder m;
    Event forged{0, EventType_DeferredCall, 0, 0, &m, nullptr};
    EXPECT_EQ(m.dispatch(DispatchOp_AddEvent, 0, 0, &forged, 0.0f), 0);
    EXPECT_EQ(m.dispatch(DispatchOp_IsIdle, 0, 0, nullptr, 0.0f), 1) << "a forged closure is never queued";

    m.runDeferred(50, &SliceRecorder::deferred);
    EXPECT_EQ(m.dispatch(DispatchOp_IsIdle, 0, 0, nullptr, 0.0f), 0);
    m.processBlock(0, 100);
    EXPECT_EQ(m.log, (std::vector<std::string>{"run 0+50@0", "event 0@50", "deferred@50", "run 50+50@50"}));
    // One that never runs is released with the instance (the sanitizer run
    // would report a leak).
    m.runDeferred(1000, &SliceRecorder::deferred);
}

TEST(EventQueue, IdleAnswersFromTheQueue) {
    SliceRecorder m;
    EXPECT_EQ(m.dispatch(DispatchOp_IsIdle, 0, 0, nullptr, 0.0f), 1);
    Event e = tagged(10, 1);
    m.dispatch(DispatchOp_AddEvent, 0, 0, &e, 0.0f);
    EXPECT_EQ(m.dispatch(DispatchOp_IsIdle, 0, 0, nullptr, 0.0f), 0);
    m.processBlock(0, 64);
    EXPECT_EQ(m.dispatch(DispatchOp_IsIdle, 0, 0, nullptr, 0.0f), 1);
}

TEST(EventQueue, NullPointersAreAnsweredWithZero) {
    SliceRecorder m;
    for (int32_t opcode : {DispatchOp_GetPinProperties, DispatchOp_AddEvent, DispatchOp_GetModuleProperties})
        EXPECT_EQ(m.dispatch(opcode, 0, 0, nullptr, 0.0f), 0) << opcode;
    EXPECT_FALSE(m.hasPendingEvents());
}

struct ClockHost {
    static inline uint32_t clock = 0;
    static int32_t callback(ModuleStruct*, int32_t opcode, int32_t, int32_t, void*, float) {
        return opcode == HostOp_GetSampleClock ? static_cast<int32_t>(clock) : 0;
    }
};

TEST(EventQueue, ResumeRestampsWhatTheClockLeftBehind) {
    SliceRecorder m(&ClockHost::callback);
    m.addEvent(tagged(4000, 1));
    m.addEvent(tagged(4500, 2));
    m.addEvent(tagged(6000, 3));
    ClockHost::clock = 5000;
    m.resume();
    EXPECT_EQ(m.sampleClock(), 5000u);
    m.processBlock(0, 2000);
    EXPECT_EQ(m.log, (std::vector<std::string>{"event 1@5000", "event 2@5000", "run 0+1000@5000", "event 3@6000",
                                               "run 1000+1000@6000"}));

    SliceRecorder alone;
    alone.addEvent(tagged(10, 1));
    alone.setSampleClock(99);
    alone.resume();
    EXPECT_EQ(alone.sampleClock(), 0u) << "no host: the clock becomes 0 and nothing is restamped";
    alone.processBlock(0, 20);
    EXPECT_EQ(alone.log, (std::vector<std::string>{"run 0+10@0", "event 1@10", "run 10+10@10"}));
}

uint32_t draw32(SplitMix64& random) { return static_cast<uint32_t>(random.next() >> 32); }

// Handles everything queued (a block of 0 frames does) and answers the
// labels in the order handled.
std::vector<int32_t> handleAll(SliceRecorder& m) {
    m.log.clear();
    m.processBlock(0, 0);
    std::vector<int32_t> handled;
    for (const std::string& line : m.log)
        if (line.rfind("event ", 0) == 0) handled.push_back(std::stoi(line.substr(6)));
    return handled;
}

// The order the queue must keep, stated afresh: labels stably sorted by
// each stamp's signed distance from the clock.
std::vector<int32_t> byDistance(const std::vector<std::pair<uint32_t, int32_t>>& queued, uint32_t clock) {
    std::vector<std::pair<uint32_t, int32_t>> sorted = queued;
    std::stable_sort(sorted.begin(), sorted.end(), [clock](const auto& a, const auto& b) {
        return static_cast<int32_t>(a.first - clock) < static_cast<int32_t>(b.first - clock);
    });
    std::vector<int32_t> labels;
    for (const auto& e : sorted) labels.push_back(e.second);
    return labels;
}

TEST(EventQueue, StampsAnywhereOnTheClockAreHandledByDistanceFromIt) {
    // Stamps over the whole 32-bit range, exactly 2^31 and 2^31 +- 1 away,
    // equal stamps, runs in time order and arrivals out of it, around clocks
    // at 0, just before 2^31 and just before the wrap.
    for (const uint32_t clock : {0u, 0x7FFFFFF0u, 0xFFFFFFF0u, 0x12345678u}) {
        SliceRecorder m;
        m.setSampleClock(clock);
        SplitMix64 random(clock + 7ull);
        std::vector<std::pair<uint32_t, int32_t>> queued;
        uint32_t inOrder = clock;
        // Deep enough for the heap to grow through several chunks once.
        const int32_t count = clock == 0x12345678u ? 20000 : 3000;
        for (int32_t label = 1; label <= count; ++label) {
            const uint32_t pick = draw32(random) % 6;
            const uint32_t stamp = pick == 0   ? draw32(random)
                                   : pick == 1 ? clock + 0x80000000u + (draw32(random) % 3) - 1
                                   : pick == 2 ? inOrder
                                   : pick == 3 ? clock - draw32(random) % 64
                                               : (inOrder += draw32(random) % 0x100000);
            queued.emplace_back(stamp, label);
            m.addEvent(tagged(stamp, label));
        }
        EXPECT_EQ(handleAll(m), byDistance(queued, clock)) << "clock " << clock;
        EXPECT_FALSE(m.hasPendingEvents());
    }
}

TEST(EventQueue, OpenAndResumeSortTheQueueForTheNewClockStably) {
    // Events queued against one clock, the clock moved by open (stamps kept)
    // or resume (stamps behind it raised to it): the queue's order is then
    // the one for the new clock, equal distances in the old order, and
    // events queued afterwards join it by their own distance.
    struct Jump {
        const char* why;
        uint32_t from, to;
        bool resume;
    };
    const Jump jumps[] = {
        {"resume a little later", 0x10000000u, 0x10004000u, true},
        {"resume 2^31 + 2^28 later: near stamps now read as far ahead", 0x10000000u, 0xA0000000u, true},
        {"resume over the wrap", 0xFFFF0000u, 0x00010000u, true},
        {"resume to an earlier clock", 0x50000000u, 0x40000000u, true},
        {"open at a clock far from the one events were queued at", 0u, 0xC0000000u, false},
    };
    for (const Jump& j : jumps) {
        SliceRecorder m(&ClockHost::callback);
        m.setSampleClock(j.from);
        SplitMix64 random(j.from ^ j.to);
        std::vector<std::pair<uint32_t, int32_t>> queued;
        for (int32_t label = 1; label <= 2000; ++label) {
            const uint32_t stamp = label % 3 == 0 ? draw32(random) : j.from + draw32(random) % 0x8000;
            queued.emplace_back(stamp, label);
            m.addEvent(tagged(stamp, label));
        }
        // The queue's order before the jump, then stamps raised as resume does.
        std::vector<std::pair<uint32_t, int32_t>> expected;
        const std::vector<int32_t> before = byDistance(queued, j.from);
        for (int32_t label : before) {
            uint32_t stamp = queued[static_cast<size_t>(label - 1)].first;
            if (j.resume && static_cast<int32_t>(stamp - j.to) < 0) stamp = j.to;
            expected.emplace_back(stamp, label);
        }
        ClockHost::clock = j.to;
        if (j.resume) {
            m.resume();
        } else {
            m.setSampleClock(j.to);
        }
        ASSERT_EQ(m.sampleClock(), j.to) << j.why;
        for (int32_t label = 2001; label <= 2100; ++label) {
            const uint32_t stamp = draw32(random);
            expected.emplace_back(stamp, label);
            m.addEvent(tagged(stamp, label));
        }
        EXPECT_EQ(handleAll(m), byDistance(expected, j.to)) << j.why;
    }
}

TEST(EventQueue, ResumeNeverLeavesARaisedEventBehindAFarOne) {
    // Queued 0x100 and 0x70000100 ahead, then the clock jumps 0x90000000:
    // the first now lies 0x70000100 ahead, the second is behind and raised.
    SliceRecorder m(&ClockHost::callback);
    m.setSampleClock(0);
    m.addEvent(tagged(0x100u, 1));
    m.addEvent(tagged(0x70000100u, 2));
    ClockHost::clock = 0x90000000u;
    m.resume();
    m.processBlock(0, 64);
    EXPECT_EQ(m.log, (std::vector<std::string>{"event 2@2415919104", "run 0+64@2415919104"}));
    EXPECT_TRUE(m.hasPendingEvents()) << "the other one waits for its sample";
}

TEST(EventQueue, HandlesEventsInStampOrderHoweverTheyArrive) {
    // Runs in time order (appended at the end), late arrivals (walked into
    // place) and equal stamps, all within a window around a clock that
    // wraps inside it: the handled order is the stable sort of the stamps
    // by their distance from the clock.
    for (const uint32_t clock : {0u, 0xFFFFF000u, 0x7FFFF000u}) {
        SliceRecorder m;
        m.setSampleClock(clock);
        uint64_t random = clock + 1;
        auto next = [&random] {
            random = random * 6364136223846793005ull + 1442695040888963407ull;
            return static_cast<uint32_t>(random >> 33);
        };
        std::vector<std::pair<int32_t, int32_t>> expected;  // distance from the clock, label
        uint32_t inOrder = clock;
        for (int32_t label = 1; label <= 600; ++label) {
            const uint32_t pick = next() % 4;
            uint32_t stamp = pick == 0   ? clock + next() % 8192                    // anywhere
                             : pick == 1 ? inOrder                                   // equal to the last
                                         : (inOrder += next() % 32);               // later than the last
            expected.emplace_back(static_cast<int32_t>(stamp - clock), label);
            m.addEvent(tagged(stamp, label));
        }
        std::stable_sort(expected.begin(), expected.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        m.processBlock(0, 1 << 16);
        std::vector<int32_t> handled;
        for (const std::string& line : m.log)
            if (line.rfind("event ", 0) == 0) handled.push_back(std::stoi(line.substr(6)));
        std::vector<int32_t> labels;
        for (const auto& e : expected) labels.push_back(e.second);
        EXPECT_EQ(handled, labels) << "clock " << clock;
        EXPECT_FALSE(m.hasPendingEvents());
    }
}

TEST(EventQueue, BlockProcessingNeverTouchesTheHeap) {
    // Handled records go to a free list that later events reuse, so once the
    // queue has been as long as it gets, neither queueing (in order or out
    // of it), resume nor block processing allocates or frees.
    struct Quiet : ModuleBase {
        Quiet() : ModuleBase(nullptr) { setProcessRoutine(&Quiet::run); }
        void run(int32_t, int32_t frames) { samples += frames; }
        int64_t samples = 0;
    } m;
    auto round = [&m] {
        // In time order, against it, and moved by a resume (to clock 0,
        // with no host to ask, so every round starts there).
        m.resume();
        for (int i = 0; i < 4; ++i) m.addEvent(tagged(m.sampleClock() + static_cast<uint32_t>(i), i));
        m.resume();
        for (int i = 0; i < 4; ++i) m.addEvent(tagged(m.sampleClock() + 7 - static_cast<uint32_t>(i), i));
        m.processBlock(0, 8);
    };
    round();
    testing::AllocationCounter counter;
    for (int i = 0; i < 5; ++i) round();
    EXPECT_EQ(counter.allocations(), 0u);
    EXPECT_EQ(counter.releases(), 0u);
    EXPECT_EQ(m.samples, 6 * 8);
    EXPECT_FALSE(m.hasPendingEvents());
}

}  // namespace
}  // namespace levelscope
