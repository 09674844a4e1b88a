// What the fuzzing host checks after each call: that the module did what the
// model says (host calls, buffers, selectors), and the outcomes any host sees
// whatever the model says (nothing written outside the block, output in its
// form's range, records and variables as declared).
#include <cmath>
#include <cstring>
#include <string>

#include "fuzz_check.h"
#include "fuzz_host.h"

namespace levelscope::fuzz {
namespace {

// What the module declares.
struct PinRow {
    const char* name;
    int32_t direction;
    int32_t dataType;
    const char* defaultValue;  // null: not written
    const char* listItems;     // null: not written
};
// One row for each declared pin, in the pin's own index order, so that checkPinRecord can look up
// a row by the index the host asked about.
constexpr PinRow kPinRows[] = {
    {"Input", PinDirection_In, PinDataType_Audio, "0", nullptr},
    {"Ballistics", PinDirection_In, PinDataType_List, "VU", "VU,PPM,Peak,Headroom"},
    {"Output Type", PinDirection_In, PinDataType_List, "dB", "dB,linear"},
    {"Output", PinDirection_Out, PinDataType_Audio, nullptr, nullptr},
};
// Ties the table to kPins, so a pin added without its row, or a row without its pin, fails to
// compile instead of reading past the table.
static_assert(sizeof kPinRows / sizeof kPinRows[0] == kPins, "a row per pin");

// A null a never matches, so a field the module left unwritten fails any check that expects text;
// b is always a literal or a non-null row string here.
bool same(const char* a, const char* b) { return a != nullptr && std::strcmp(a, b) == 0; }

std::string describe(const HostCallRecord& c) {
    char text[160];
    // The opt value is printed as raw bits, so a NaN payload or a negative zero shows up where %g
    // would hide it; snprintf truncates an over-long line rather than overrunning the buffer.
    std::snprintf(text, sizeof text, "{record %p, opcode %d, index %d, value %d, pointer %#llx, opt bits %08x}",
                  static_cast<const void*>(c.record), c.call.opcode, c.call.index, c.call.value,
                  static_cast<unsigned long long>(c.call.pointer), bitsOf(c.call.opt));
    return text;
}

}  // namespace

void Host::compareCalls(const char* during, int32_t a, int32_t b) {
    const auto& want = expect.calls;
    // Runs to the longer of the two lists, so a call the model expects but the module never made,
    // or one it made beyond them, is reported as "no call" on the other side.
    for (size_t i = 0; i < want.size() || i < received.size(); ++i) {
        if (i < want.size() && i < received.size() && want[i] == received[i]) continue;
        const std::string w = i < want.size() ? describe(want[i]) : "no call";
        const std::string r = i < received.size() ? describe(received[i]) : "no call";
        fail("host call %zu during %s (%d, %d): expected %s, received %s (%zu expected, %zu received)", i, during, a, b,
             w.c_str(), r.c_str(), want.size(), received.size());
    }
}

void Host::comparePools(const char* during) {
    // When both pools match byte for byte, only the guards are left to check, since identical
    // pools could still share a written guard.
    if (std::memcmp(&real, &shadow, sizeof real) == 0) {
        for (int b = 0; b < 2; ++b)
            for (int32_t i = 0; i < kGuard; ++i)
                CHECK(bitsOf(real.samples[b][i]) == kGuardBits && bitsOf(real.samples[b][kGuard + kCapacity + i]) == kGuardBits,
                      "a guard sample of buffer %c written", "AB"[b]);
        return;
    }
    // Mismatch path: every sample is compared and reported, with its index counted from the
    // buffer's start, so the leading guard shows as -16 to -1.
    for (int b = 0; b < 2; ++b) {
        for (int32_t i = 0; i < kGuard + kCapacity + kGuard; ++i) {
            const uint32_t got = bitsOf(real.samples[b][i]);
            const uint32_t want = bitsOf(shadow.samples[b][i]);
            CHECK(got == want, "after %s sample %d of buffer %c is %08x (%.9g), the model says %08x (%.9g)", during,
                  i - kGuard, "AB"[b], got, static_cast<double>(real.samples[b][i]), want,
                  static_cast<double>(shadow.samples[b][i]));
            if (i < kGuard || i >= kGuard + kCapacity) CHECK(got == kGuardBits, "guard sample %d of buffer %c written", i - kGuard, "AB"[b]);
        }
    }
}

// Nothing outside the block may change, whatever the model says.
void Host::checkOutsideBlock(const BufferPool& before, const View& output, bool metered, int32_t offset,
                             int32_t frames) {
    for (BufferId id : {BufferId::A, BufferId::B}) {
        // A buffer whose bytes are unchanged since before the call needs no per-sample walk.
        if (std::memcmp(before.samples[id == BufferId::B], real.samples[id == BufferId::B], sizeof real.samples[0]) == 0)
            continue;
        const int which = id == BufferId::B;
        for (int32_t i = -kGuard; i < kCapacity + kGuard; ++i) {
            // The block's first sample counted from the buffer's start, as i is. For example,
            // shift 3, offset 10 and 5 frames allow only samples 13 to 17 to change.
            const int32_t from = output.shift + offset;
            // Only the output buffer may change, and only when the call meters; a same-buffer view
            // of the input does not widen the block.
            const bool inBlock = metered && id == output.buffer && i >= from && i - from < frames;
            if (inBlock) continue;
            const uint32_t was = bitsOf(before.samples[which][kGuard + i]);
            const uint32_t now = bitsOf(real.samples[which][kGuard + i]);
            CHECK(was == now, "process(%d, %d) wrote sample %d of buffer %c outside its block (%08x -> %08x)", offset,
                  frames, i, "AB"[which], was, now);
        }
    }
}

// Each output sample within its form's range, and never NaN: the meter
// holds its level through bad input instead of passing it on.
void Host::checkOutputRanges() {
    // written holds what the model says was written, with each sample's form, and is read back
    // from the real pool.
    for (const WrittenSample& w : written) {
        const float y = real.data(w.buffer)[w.index];
        CHECK(!std::isnan(y), "output sample %d is NaN", w.index);
        bool inRange = false;
        switch (w.form) {
            case Form::Amplitude:
            case Form::HeadroomAmplitude:
                inRange = y >= 0.0f && y <= 1.0f;
                break;
            case Form::Level:
                // -1000 is the value formValue gives for a zero level. Otherwise the smallest
                // level the model keeps, 2^-252, gives log10 of about -75.86, plus 1 about -74.86,
                // inside -75.
                inRange = y == -1000.0f || (y >= -75.0f && y <= 1.0f);
                break;
            case Form::HeadroomLevel:
                // For headroom, 1 - power is at least 2^-53 while power is below 1, so log10 of
                // about -15.95, plus 1, stays above -15; at full level it is -1000.
                inRange = y == -1000.0f || (y >= -15.0f && y <= 1.0f);
                break;
        }
        CHECK(inRange, "output sample %d (%.9g) outside the range of form %d", w.index, static_cast<double>(y),
              static_cast<int>(w.form));
    }
}

void Host::checkVariables(const Slot& s) {
    float* in = nullptr;
    float* out = nullptr;
    int16_t ballistics = 0;
    int16_t outputType = 0;
    // Pin variables are read through memcpy, in pin order: addresses for pins 0 and 3, 16-bit
    // selectors for pins 1 and 2.
    std::memcpy(&in, s.variables[0], sizeof in);
    std::memcpy(&out, s.variables[3], sizeof out);
    std::memcpy(&ballistics, s.variables[1], sizeof ballistics);
    std::memcpy(&outputType, s.variables[2], sizeof outputType);
    // An address the host set must read back unchanged, as the model's views give it.
    CHECK(in == real.data(s.model->input) && out == real.data(s.model->output),
          "the module changed a buffer address the host wrote");
    CHECK(ballistics == s.model->ballistics, "Ballistics selector %d, the model says %d", ballistics,
          s.model->ballistics);
    CHECK(outputType == s.model->outputType, "Output Type selector %d, the model says %d", outputType,
          s.model->outputType);
}

void Host::checkFreshRecord(const ModuleStruct& r) {
    CHECK(r.magic == LEVELSCOPE_MODULE_MAGIC, "magic %08x", static_cast<unsigned>(r.magic));
    CHECK(r.one == 1, "the field at 0x28 is %d", r.one);
    CHECK(r.dispatcher != nullptr && r.process != nullptr && r.object != nullptr, "a record field is null");
    // All three reserved areas must be zero in a fresh record.
    for (uint8_t b : r.reserved0) CHECK(b == 0, "reserved bytes not zero");
    for (uint8_t b : r.reserved1) CHECK(b == 0, "reserved bytes not zero");
    for (uint8_t b : r.reserved2) CHECK(b == 0, "reserved bytes not zero");
}

void Host::checkPinRecord(Slot& s, int32_t index, const PinProperties& before, const PinProperties& after,
                          int32_t answer) {
    if (answer == 0) {
        // An answer of 0 means the record must be left exactly as the host filled it.
        CHECK(std::memcmp(&before, &after, sizeof before) == 0, "pin query %d answered 0 but wrote the record", index);
        return;
    }
    const PinRow& row = kPinRows[index];
    CHECK(after.direction == row.direction && after.dataType == row.dataType && same(after.name, row.name),
          "pin %d declared as %d/%d", index, after.direction, after.dataType);
    // Where a row leaves a field null, the module must leave the host's pointer as it was rather
    // than write its own.
    CHECK(row.defaultValue ? same(after.defaultValue, row.defaultValue) : after.defaultValue == before.defaultValue,
          "pin %d default value", index);
    CHECK(row.listItems ? same(after.listItems, row.listItems) : after.listItems == before.listItems,
          "pin %d list items", index);
    CHECK(std::memcmp(before.reserved, after.reserved, sizeof before.reserved) == 0, "pin %d reserved bytes written",
          index);
    CHECK(after.variable != nullptr, "pin %d has no variable", index);
    // The first answered query fixes the pin's variable, which checkVariables later reads; any
    // later query must name the same address.
    if (s.variables[index] == nullptr) s.variables[index] = after.variable;
    CHECK(after.variable == s.variables[index], "pin %d moved its variable", index);
}

void Host::checkModuleRecord(const ModuleProperties& m) {
    CHECK(same(m.name, "Levelscope"), "module name");
    CHECK(same(m.description, "Levelscope settable to VU,PPM,Peak,Headroom(Peak)"), "module description");
    const char* prefix = "Choose meter type.\n";
    // The about text is checked only by its first line and must carry more text after it.
    CHECK(m.about != nullptr && std::strncmp(m.about, prefix, std::strlen(prefix)) == 0 &&
              std::strlen(m.about) > std::strlen(prefix),
          "about text");
}

}  // namespace levelscope::fuzz
