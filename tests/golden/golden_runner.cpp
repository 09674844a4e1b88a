// Plays a fixed script against the built module the way a host would and
// writes down everything that crosses the boundary: every dispatcher call and
// its answer, every call the module makes back and what the host answered,
// and the bits of every input and output sample. The trace is reduced to one
// 64-bit hash per script, so a committed list of hashes pins the module's
// behaviour down to the last bit on every platform it is built for.
//
//   golden_runner --check HASHES SCRIPT...  compare each script's hash
//   golden_runner --trace SCRIPT            print the full trace
//   golden_runner --hash SCRIPT...          print "NAME HASH" lines
//   golden_runner --names HASHES SCRIPT...  the scripts and the hash list name the same set
//
// Everything that goes into a trace is an integer or a bit pattern: no
// floating-point formatting or parsing of the C library is involved, and the
// test signals are made with +, -, *, / only, so the same script gives the
// same trace wherever IEEE double arithmetic is done in SSE2 registers.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/bits.h"
#include "support/format.h"
#include "test_host.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace {

using levelscope::testing::BuiltModuleLibrary;
using levelscope::bitsOf;
using levelscope::floatFromBits;
using levelscope::format;

// ---------------------------------------------------------------- trace --

// FNV-1a, 64 bits: small, well known and the same everywhere.
class Fnv1a64 {
public:
    // Each byte is XORed into the low bits before the multiply by the 64-bit FNV prime, which is
    // what makes this the 1a variant; successive calls continue the same state, so the hash covers
    // the concatenation of every byte ever added.
    void add(const std::string& bytes) {
        for (unsigned char c : bytes) {
            hash_ ^= c;
            hash_ *= 0x100000001B3ull;
        }
    }
    uint64_t value() const { return hash_; }

private:
    // The 64-bit FNV offset basis, which is what a Trace that has received no lines reports.
    uint64_t hash_ = 0xCBF29CE484222325ull;
};

// Sixteen lowercase hex digits with leading zeros; check compares committed hashes with this text
// as plain strings, so a committed hash written in upper case would not match.
std::string hex64(uint64_t v) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v));
    return text;
}

// Every line goes into the hash and, when echo is set, is printed as well, so a printed trace and
// its hash describe the same text.
class Trace {
public:
    explicit Trace(std::FILE* echo) : echo_(echo) {}
    // The text and one line feed are hashed, the same bytes the echo writes for the line.
    void line(const std::string& text) {
        hash_.add(text);
        hash_.add("\n");
        if (echo_ != nullptr) std::fprintf(echo_, "%s\n", text.c_str());
    }
    uint64_t hash() const { return hash_.value(); }

private:
    std::FILE* echo_;
    Fnv1a64 hash_;
};

// A null pointer becomes the bare word null, distinct from the quoted text "null"; newline, quote
// and backslash are backslash-escaped and any other byte below 0x20 or from 0x7F up becomes \xNN,
// so every traced string stays on one line of printable ASCII.
std::string quoted(const char* text) {
    if (text == nullptr) return "null";
    std::string out = "\"";
    for (const char* p = text; *p != '\0'; ++p) {
        // Read as unsigned so bytes from 0x80 up compare as large values, not negatives, and reach
        // the \x branch.
        const auto c = static_cast<unsigned char>(*p);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            out += format("\\x%02x", c);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Samples, eight to a line, as bit patterns.
void traceSamples(Trace& trace, const char* label, const float* samples, int32_t count) {
    // Each line starts with the label and the index of its first sample: 20 samples give lines "in
    // 0", "in 8" and "in 16" holding 8, 8 and 4 patterns, and a count of 0 writes no line at all.
    for (int32_t i = 0; i < count; i += 8) {
        std::string text = format("%s %d", label, i);
        for (int32_t j = i; j < count && j < i + 8; ++j) text += format(" %08x", bitsOf(samples[j]));
        trace.line(text);
    }
}

// --------------------------------------------------------------- script --

struct ScriptError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Decimal numbers are read as an integer mantissa and a power of ten that
// are both exact in a double, so the one division or multiplication is
// correctly rounded and the value is the same on every platform. Anything
// outside that range is refused rather than read approximately.
double parseReal(const std::string& word) {
    // The special words are taken as fixed float bit patterns rather than computed, so their bits
    // never depend on arithmetic.
    if (word == "nan") return static_cast<double>(floatFromBits(0x7FC00000u));
    if (word == "-nan") return static_cast<double>(floatFromBits(0xFFC00000u));
    if (word == "inf") return static_cast<double>(floatFromBits(0x7F800000u));
    if (word == "-inf") return static_cast<double>(floatFromBits(0xFF800000u));
    // Only a lowercase 0x prefix selects this branch; stoul in base 16 accepts the prefix itself,
    // and an unreadable word throws a std::exception that runScript reports with the script line.
    if (word.size() > 2 && word[0] == '0' && word[1] == 'x') {
        // A float's bit pattern: subnormals, signalling NaNs, exact extremes.
        const unsigned long bits = std::stoul(word, nullptr, 16);
        // Where unsigned long is 64 bits a longer pattern would otherwise be cut to 32 bits
        // without notice.
        if (bits > 0xFFFFFFFFul) throw ScriptError("bit pattern wider than a float: " + word);
        return static_cast<double>(floatFromBits(static_cast<uint32_t>(bits)));
    }
    size_t i = 0;
    bool negative = false;
    // Only a leading sign is taken; a sign anywhere later falls to the "not a number" branch.
    if (i < word.size() && (word[i] == '-' || word[i] == '+')) negative = word[i++] == '-';
    // The mantissa collects every digit, before or after the point; the exponent counts digits
    // after the point downwards and then adds the e part. "-1.25e1" gives mantissa 125 and
    // exponent -2 + 1 = -1, so 125 / 10 = 12.5, returned as -12.5.
    uint64_t mantissa = 0;
    int exponent = 0;
    int digits = 0;
    bool point = false;
    for (; i < word.size(); ++i) {
        const char c = word[i];
        if (c == '.' && !point) {
            point = true;
        } else if (c >= '0' && c <= '9') {
            // The test runs before the digit is added, so it depends on the digits already read;
            // leading zeros raise the digit count but never the mantissa.
            if (mantissa > (uint64_t{1} << 53) / 10) throw ScriptError("too many digits: " + word);
            mantissa = mantissa * 10 + static_cast<uint64_t>(c - '0');
            ++digits;
            if (point) --exponent;
        } else if ((c == 'e' || c == 'E') && digits > 0) {
            exponent += std::stoi(word.substr(i + 1));
            i = word.size();
            break;
        } else {
            throw ScriptError("not a number: " + word);
        }
    }
    // A bare sign or a lone point reaches this line with no digits.
    if (digits == 0) throw ScriptError("not a number: " + word);
    // Ten to the 22nd is the largest power of ten a double holds exactly, so the power built below
    // is exact and the result is one rounded operation.
    if (exponent < -22 || exponent > 22) throw ScriptError("exponent out of the exact range: " + word);
    double power = 1.0;
    // Repeated multiplication by 10.0 stays exact within the accepted range, so no pow call is
    // needed.
    for (int k = 0; k < (exponent < 0 ? -exponent : exponent); ++k) power *= 10.0;
    const double magnitude = exponent < 0 ? static_cast<double>(mantissa) / power
                                          : static_cast<double>(mantissa) * power;
    return negative ? -magnitude : magnitude;
}

// The value is read into a double by parseReal and then rounded once more, to float.
float parseFloat(const std::string& word) { return static_cast<float>(parseReal(word)); }

// Base 0 lets stoll take decimal, 0x hex or leading-zero octal, so "010" is 8; unreadable and
// out-of-range words throw inside stoll and end in the same "not an integer" error as trailing
// junk.
int64_t parseInteger(const std::string& word) {
    size_t used = 0;
    long long v = 0;
    try {
        v = std::stoll(word, &used, 0);
    } catch (const std::exception&) {
        used = 0;
    }
    // used must cover the whole word, so "12ms" is refused although stoll reads the 12.
    if (used != word.size() || word.empty()) throw ScriptError("not an integer: " + word);
    return v;
}

// Accepts INT32_MIN through UINT32_MAX; 4294967295, for example, is returned as -1, the int32 with
// the same pattern 0xFFFFFFFF.
int32_t parseInt32(const std::string& word) {
    const int64_t v = parseInteger(word);
    if (v < INT32_MIN || v > static_cast<int64_t>(UINT32_MAX)) throw ScriptError("out of 32-bit range: " + word);
    // Values above INT32_MAX are taken as their 32-bit pattern (clocks, statuses).
    return static_cast<int32_t>(static_cast<uint32_t>(v));
}

// The input signal, one sample at a time, from arithmetic that rounds the
// same everywhere.
class Signal {
public:
    // Replaces the signal and restarts it at sample 0; words is the whole command, so words[0] is
    // "signal" and the kind is words[1]. Fields belonging to other kinds keep their values but go
    // unread.
    void set(const std::vector<std::string>& words) {
        if (words.size() < 2) throw ScriptError("signal needs a kind");
        kind_ = words[1];
        index_ = 0;
        values_.clear();
        // A short command gets a message naming the signal instead of an out-of-range read.
        auto arg = [&](size_t i) -> const std::string& {
            if (i >= words.size()) throw ScriptError("signal " + kind_ + ": missing argument");
            return words[i];
        };
        if (kind_ == "silence") {
            values_ = {0.0};
        } else if (kind_ == "const") {
            values_ = {parseReal(arg(2))};
        } else if (kind_ == "pattern") {
            for (size_t i = 2; i < words.size(); ++i) values_.push_back(parseReal(words[i]));
            if (values_.empty()) throw ScriptError("signal pattern: no values");
        } else if (kind_ == "noise") {
            amplitude_ = parseReal(arg(2));
            // The seed is truncated to 32 bits; xorshift maps 0 to 0 forever, so a zero seed is
            // refused, including one such as 4294967296 that truncates to 0.
            state_ = static_cast<uint32_t>(parseInteger(arg(3)));
            if (state_ == 0) throw ScriptError("signal noise: the seed must not be 0");
        } else if (kind_ == "sine" || kind_ == "square") {
            amplitude_ = parseReal(arg(2));
            period_ = parseInteger(arg(3));
            if (period_ < 2) throw ScriptError("signal " + kind_ + ": period below 2");
            // A rotation by 2*pi/period in the "magic circle" form: two
            // multiplications and two additions per sample, no library call.
            step_ = 2.0 * 3.141592653589793 / static_cast<double>(period_);
            // The oscillator restarts at angle 0 on every signal command, so two identical
            // commands give identical samples.
            sine_ = 0.0;
            cosine_ = 1.0;
        } else if (kind_ == "ramp") {
            from_ = parseReal(arg(2));
            to_ = parseReal(arg(3));
            period_ = parseInteger(arg(4));
            // With length 1 the ramp is from_ at sample 0 and to_ from sample 1 on.
            if (period_ < 1) throw ScriptError("signal ramp: length below 1");
        } else {
            throw ScriptError("unknown signal " + kind_);
        }
    }

    // Returns the sample at index_ and then advances it; silence, const and pattern have no branch
    // of their own and cycle through values_.
    float next() {
        const int64_t i = index_++;
        if (kind_ == "noise") {
            // Xorshift32 with shifts 13, 17 and 5; set guarantees a nonzero state, so the sequence
            // never sticks at 0.
            state_ ^= state_ << 13;
            state_ ^= state_ >> 17;
            state_ ^= state_ << 5;
            // The state read as a signed 32-bit value over 2^31 lies in [-1, 1) and is exact in a
            // double, so only the multiply by the amplitude and the narrowing to float round.
            const double unit = static_cast<double>(static_cast<int32_t>(state_)) / 2147483648.0;
            return static_cast<float>(amplitude_ * unit);
        }
        if (kind_ == "sine") {
            // The cosine update uses the sine just computed, the magic-circle ordering; swapping
            // these two lines would change every sample. The first sample is amplitude times step,
            // not 0.
            sine_ = sine_ + step_ * cosine_;
            cosine_ = cosine_ - step_ * sine_;
            return static_cast<float>(amplitude_ * sine_);
        }
        // The first period/2 samples of every period are +amplitude and the rest -amplitude:
        // period 5 gives +, +, -, -, -.
        if (kind_ == "square") return static_cast<float>(i % period_ < period_ / 2 ? amplitude_ : -amplitude_);
        if (kind_ == "ramp") {
            // Sample 0 is from_, and sample period_ and every later one is to_: from 0 to 1 over 4
            // gives 0, 0.25, 0.5, 0.75, 1, 1 and so on.
            if (i >= period_) return static_cast<float>(to_);
            return static_cast<float>(from_ + (to_ - from_) * (static_cast<double>(i) / static_cast<double>(period_)));
        }
        // A three-value pattern repeats every three samples; silence and const are one-value
        // lists.
        return static_cast<float>(values_[static_cast<size_t>(i % static_cast<int64_t>(values_.size()))]);
    }

private:
    // A default Signal is silence, so a play before any signal command feeds zeros.
    std::string kind_ = "silence";
    std::vector<double> values_{0.0};
    int64_t index_ = 0;
    double amplitude_ = 0.0, from_ = 0.0, to_ = 0.0, step_ = 0.0, sine_ = 0.0, cosine_ = 1.0;
    int64_t period_ = 1;
    uint32_t state_ = 1;
};

// ----------------------------------------------------------------- host --

constexpr int32_t kCapacity = 8192;        // samples per buffer
// play fills the buffer past each block with this pattern and reports the first position that no
// longer holds it.
constexpr uint32_t kCanary = 0x7FA5A5A5u;  // a quiet NaN no meter writes

// One Host drives one module instance: the constructor runs the module's main entry, dispatch
// makes every call into the module, and the static callback answers the module's calls from
// clock_, bufferClock_ and pinCount_, all traced into the same Trace. Callbacks find their Host
// through current_, so only one Host can answer at a time.
class Host {
public:
    // Both buffers are sized once to kCapacity and never resized, so the addresses handed to the
    // module stay valid for the Host's lifetime.
    explicit Host(Trace& trace) : trace_(trace), in_(kCapacity, 0.0f), out_(kCapacity, 0.0f) {
        // current_ is set before main runs, but record_ is still null then, so any host call the
        // module makes from inside main is traced as foreign and answered 0.
        current_ = this;
        record_ = BuiltModuleLibrary::instance().mainEntry()(&Host::callback);
        if (record_ == nullptr) throw ScriptError("main returned no record");
        // magic is printed as a 32-bit pattern, so its trace text does not depend on the field's
        // signedness.
        trace_.line(format("record magic %08x one %d", static_cast<uint32_t>(record_->magic), record_->one));
    }
    // Closes an instance the script left open; after a scripted close record_ is null and nothing
    // is sent.
    ~Host() {
        if (record_ != nullptr) dispatch(DispatchOp_Close, 0, 0, nullptr, 0.0f);
        current_ = nullptr;
    }
    // Copies are refused because current_ and the buffer addresses given to the module refer to
    // this object.
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    void run(const std::vector<std::string>& words);

private:
    // The call is traced before and its result after, so host calls the module makes meanwhile
    // appear between the two lines; only whether pointer is null is traced, never the address,
    // which differs from run to run.
    int32_t dispatch(int32_t opcode, int32_t index, int32_t value, void* pointer, float opt) {
        if (record_ == nullptr) throw ScriptError("the instance is closed");
        trace_.line(format("dispatch %d %d %d %s %08x", opcode, index, value, pointer != nullptr ? "ptr" : "null",
                           bitsOf(opt)));
        const int32_t result = record_->dispatcher(record_, opcode, index, value, pointer, opt);
        trace_.line(format("  -> %d", result));
        // After Close the record is dropped, so later dispatches throw "the instance is closed"
        // and the destructor does not close a second time.
        if (opcode == DispatchOp_Close) record_ = nullptr;
        return result;
    }

    static int32_t callback(ModuleStruct* module, int32_t opcode, int32_t index, int32_t value, void* pointer,
                            float opt);
    // Opcodes without a case of their own get 0.
    int32_t answer(int32_t opcode, int32_t index) {
        switch (opcode) {
            case HostOp_GetSampleClock:
                // The 32-bit clock is returned as its int32 pattern, so clocks past INT32_MAX come
                // out negative.
                return static_cast<int32_t>(clock_);
            case HostOp_GetPinCount:
                return pinCount_;
            case HostOp_GetPinBlockStart:
                // Every audio buffer of this host starts at the same clock.
                (void)index;
                // The clock at the start of the block being processed, set by play just before
                // process.
                return static_cast<int32_t>(bufferClock_);
            case HostOp_RequestSleep:
                // Takes effect at the next play, which then skips process until a resume command
                // clears it.
                asleep_ = true;
                return 0;
            default:
                return 0;
        }
    }

    void open();
    void connect(float* input, float* output);
    void sendStatus(int32_t delay, int32_t pin, int32_t status, int32_t value);
    void play(int32_t frames);

    // Set by the constructor and cleared by the destructor.
    static Host* current_;
    Trace& trace_;
    ModuleStruct* record_ = nullptr;
    Signal signal_;
    std::vector<float> in_, out_;
    std::vector<PinProperties> pins_;
    uint32_t clock_ = 0;
    uint32_t bufferClock_ = 0;
    // GetPinCount answers 4 until a hostpins command sets another value.
    int32_t pinCount_ = 4;
    bool asleep_ = false;
};

Host* Host::current_ = nullptr;

// A call carrying any record other than this host's is traced and answered 0 without reaching
// answer or touching host state.
int32_t Host::callback(ModuleStruct* module, int32_t opcode, int32_t index, int32_t value, void* pointer,
                       float opt) {
    Host* host = current_;
    if (host == nullptr || module == nullptr || module != host->record_) {
        if (host != nullptr) host->trace_.line("host call with a record this host did not create");
        return 0;
    }
    const int32_t result = host->answer(opcode, index);
    // Written after answer, so the line records the result actually returned to the module.
    host->trace_.line(format("  host %d %d %d %llu %08x -> %d", opcode, index, value,
                             static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(pointer)), bitsOf(opt),
                             result));
    return result;
}

// Reads pin properties until the module returns 0 for an index or 64 pins have been read, then the
// module properties, sends Open and hands out the buffers; pins_ is rebuilt each time, so open may
// be repeated.
void Host::open() {
    pins_.clear();
    for (int32_t i = 0; i < 64; ++i) {
        // Zero-initialised so fields the module leaves unset read as null and 0 in the trace.
        PinProperties p{};
        if (dispatch(DispatchOp_GetPinProperties, i, 0, &p, 0.0f) == 0) break;
        // The variable pointer is traced only as set or null, keeping addresses out of the hash.
        trace_.line(format("  pin %d direction %d type %d variable %s", i, p.direction, p.dataType,
                           p.variable != nullptr ? "set" : "null"));
        trace_.line("  pin " + std::to_string(i) + " name " + quoted(p.name) + " default " +
                    quoted(p.defaultValue) + " list " + quoted(p.listItems));
        pins_.push_back(p);
    }
    ModuleProperties m{};
    dispatch(DispatchOp_GetModuleProperties, 0, 0, &m, 0.0f);
    trace_.line("  module name " + quoted(m.name) + " description " + quoted(m.description) + " about " +
                quoted(m.about));
    dispatch(DispatchOp_Open, 0, 0, nullptr, 0.0f);
    // connect works from the pins_ just read, so it must follow the pin queries.
    connect(in_.data(), out_.data());
}

// Writes the buffer addresses into the audio pins' variables, as a host does
// before the first block: the first audio input gets the input buffer, every
// audio output the output buffer.
void Host::connect(float* input, float* output) {
    // Only the first audio input pin gets input; isInput is false for any later audio input pin,
    // so it, like every audio output, gets output.
    bool inputDone = false;
    for (const PinProperties& p : pins_) {
        // Pins of another data type, or without a variable slot, are left alone.
        if (p.dataType != PinDataType_Audio || p.variable == nullptr) continue;
        const bool isInput = p.direction == PinDirection_In && !inputDone;
        if (p.direction == PinDirection_In) inputDone = true;
        float* buffer = isInput ? input : output;
        // variable points at storage for a float pointer, and the pointer value is copied into it
        // bytewise; connect none passes nullptr here, so the module then holds a null buffer.
        std::memcpy(p.variable, &buffer, sizeof buffer);
    }
}

void Host::sendStatus(int32_t delay, int32_t pin, int32_t status, int32_t value) {
    // The timestamp wraps in 32 bits, so a negative delay schedules the event that many samples
    // before clock_; the pin number travels in the pointer field as an integer.
    const Event event{clock_ + static_cast<uint32_t>(delay), EventType_PinStatusChange, status, value,
                      reinterpret_cast<void*>(static_cast<uintptr_t>(static_cast<uint32_t>(pin))), nullptr};
    trace_.line(format("event at %u pin %d status %d value %d", event.timeStamp, pin, status, value));
    // The event lives in this stack frame and exists only for the length of the AddEvent call.
    dispatch(DispatchOp_AddEvent, 0, 0, const_cast<Event*>(&event), 0.0f);
}

void Host::play(int32_t frames) {
    // Zero frames is allowed; anything outside 0..kCapacity is refused before any sample is
    // generated.
    if (frames < 0 || frames > kCapacity) throw ScriptError("block of " + std::to_string(frames) + " frames");
    // Input is generated even while asleep, so the signal stays in step with the clock across a
    // sleep.
    for (int32_t i = 0; i < frames; ++i) in_[static_cast<size_t>(i)] = signal_.next();
    if (asleep_) {
        // A sleeping module is not called; the host's clock goes on.
        trace_.line(format("asleep %u %d", clock_, frames));
        clock_ += static_cast<uint32_t>(frames);
        return;
    }
    // The tail is refilled on every block, so a write past the block is caught in the block that
    // made it.
    for (int32_t i = frames; i < kCapacity; ++i) out_[static_cast<size_t>(i)] = floatFromBits(kCanary);
    bufferClock_ = clock_;
    traceSamples(trace_, "in", in_.data(), frames);
    trace_.line(format("process %u 0 %d", clock_, frames));
    // Offset 0 and frames samples; the module reads in_ and writes out_ through the addresses
    // connect wrote into its pins.
    record_->process(record_, 0, frames);
    traceSamples(trace_, "out", out_.data(), frames);
    // Only the first overwritten position is reported, so one stray write and many give the same
    // single line.
    for (int32_t i = frames; i < kCapacity; ++i)
        if (bitsOf(out_[static_cast<size_t>(i)]) != kCanary) {
            trace_.line(format("written past the block at %d", i));
            break;
        }
    // The clock advances by frames whether or not the module was called.
    clock_ += static_cast<uint32_t>(frames);
}

// w is one script line split into words with the command at w[0]; expect checks the exact word
// count, the command included.
void Host::run(const std::vector<std::string>& w) {
    const std::string& op = w[0];
    auto arg = [&](size_t i) -> const std::string& {
        if (i >= w.size()) throw ScriptError(op + ": missing argument");
        return w[i];
    };
    auto expect = [&](size_t count) {
        if (w.size() != count) throw ScriptError(op + ": expects " + std::to_string(count - 1) + " arguments");
    };
    if (op == "rate") {
        expect(2);
        dispatch(DispatchOp_SetSampleRate, 0, 0, nullptr, parseFloat(arg(1)));
    } else if (op == "blocksize") {
        expect(2);
        const int32_t size = parseInt32(arg(1));
        // Only the upper bound is checked here; the size travels in the dispatch value field.
        if (size > kCapacity) throw ScriptError("block size above the buffers' capacity");
        dispatch(DispatchOp_SetBlockSize, 0, size, nullptr, 0.0f);
    } else if (op == "hostpins") {
        expect(2);
        // Changes only what GetPinCount answers; nothing is sent to the module.
        pinCount_ = parseInt32(arg(1));
    } else if (op == "clock") {
        expect(2);
        // parseInt32 lets values up to UINT32_MAX through as their bit pattern, so any 32-bit
        // clock can be set.
        clock_ = static_cast<uint32_t>(parseInt32(arg(1)));
    } else if (op == "open") {
        expect(1);
        open();
    } else if (op == "connect") {
        expect(3);
        // Each side is either none, giving the module a null buffer, or any other word, giving the
        // host's buffer.
        connect(arg(1) == "none" ? nullptr : in_.data(), arg(2) == "none" ? nullptr : out_.data());
    } else if (op == "signal") {
        signal_.set(w);
    } else if (op == "event") {
        expect(5);
        sendStatus(parseInt32(arg(1)), parseInt32(arg(2)), parseInt32(arg(3)), parseInt32(arg(4)));
    } else if (op == "input") {
        expect(3);
        // A status change on pin 0 with value 0.
        sendStatus(parseInt32(arg(1)), 0, parseInt32(arg(2)), 0);
    } else if (op == "ballistics" || op == "outputtype") {
        // A list change arrives as a one-shot status change carrying the item.
        expect(3);
        // ballistics goes to pin 1 and outputtype to pin 2.
        sendStatus(parseInt32(arg(1)), op == "ballistics" ? 1 : 2, PinStatus_OneShot, parseInt32(arg(2)));
    } else if (op == "play") {
        if (w.size() != 2 && w.size() != 3) throw ScriptError("play FRAMES [COUNT]");
        // FRAMES is parsed on every repeat; a COUNT of 0 or below plays nothing.
        const int64_t count = w.size() == 3 ? parseInteger(w[2]) : 1;
        for (int64_t i = 0; i < count; ++i) play(parseInt32(arg(1)));
    } else if (op == "resume") {
        expect(1);
        // Cleared before Resume is sent, so a sleep the module requests during Resume stays in
        // force.
        asleep_ = false;
        dispatch(DispatchOp_Resume, 0, 0, nullptr, 0.0f);
    } else if (op == "idle") {
        expect(1);
        dispatch(DispatchOp_IsIdle, 0, 0, nullptr, 0.0f);
    } else if (op == "close") {
        expect(1);
        // Later commands that dispatch throw, and the destructor sends nothing more.
        dispatch(DispatchOp_Close, 0, 0, nullptr, 0.0f);
    } else {
        throw ScriptError("unknown command " + op);
    }
}

// ---------------------------------------------------------------- files --

std::string scriptName(const std::string& path) {
    // The directory is cut at the last slash or backslash and the extension at the last dot:
    // "scripts/a.b.txt" gives "a.b".
    const size_t slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

// Runs one script; echo, when given, receives the trace as it is made.
uint64_t runScript(const std::string& path, std::FILE* echo) {
    // A fresh Host for every script, so each run starts from main and no script can affect
    // another.
    std::ifstream file(path);
    if (!file) throw ScriptError("cannot read " + path);
    Trace trace(echo);
    Host host(trace);
    std::string line;
    int number = 0;
    while (std::getline(file, line)) {
        ++number;
        // Everything from # to the end of the line is a comment.
        const size_t hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        std::istringstream words(line);
        std::vector<std::string> w;
        // The command is rebuilt from its words with single spaces, so spacing and comments leave
        // the hash alone while every command word enters it.
        for (std::string word; words >> word;) w.push_back(word);
        if (w.empty()) continue;
        std::string command = ">";
        for (const std::string& word : w) command += " " + word;
        trace.line(command);
        try {
            host.run(w);
        } catch (const std::exception& e) {
            // Command errors get the script path and line number; a failure in the Host
            // constructor, such as main returning no record, is reported without them.
            throw ScriptError(path + ":" + std::to_string(number) + ": " + e.what());
        }
    }
    return trace.hash();
}

// A later line for the same name replaces the earlier one, words after the hash are ignored, and a
// name with no hash on its line is an error.
std::map<std::string, std::string> readHashes(const std::string& path) {
    std::ifstream file(path);
    if (!file) throw ScriptError("cannot read " + path);
    std::map<std::string, std::string> hashes;
    std::string line;
    while (std::getline(file, line)) {
        const size_t comment = line.find('#');
        if (comment != std::string::npos) line.erase(comment);
        std::istringstream words(line);
        std::string name, hash;
        if (!(words >> name)) continue;
        if (!(words >> hash)) throw ScriptError(path + ": no hash for " + name);
        hashes[name] = hash;
    }
    return hashes;
}

// One line is printed per script, and the result is 1 if any script lacks a committed hash or
// gives another; an unreadable script throws and ends the whole run.
int check(const std::string& hashFile, const std::vector<std::string>& scripts) {
    const auto hashes = readHashes(hashFile);
    int failures = 0;
    for (const std::string& path : scripts) {
        const std::string name = scriptName(path);
        // This run has no echo; the script is run a second time to write its trace only on a
        // mismatch.
        const std::string got = hex64(runScript(path, nullptr));
        const auto expected = hashes.find(name);
        if (expected == hashes.end()) {
            std::printf("%s: no committed hash (this build gives %s)\n", name.c_str(), got.c_str());
            ++failures;
        } else if (expected->second != got) {
            // Keep the whole trace: comparing it with the trace of a build
            // that matches shows the first sample or call that differs.
            std::error_code ignored;
            // If the current directory cannot be determined the error is ignored and the path
            // falls back to the bare file name.
            const std::string tracePath = (std::filesystem::current_path(ignored) / (name + ".trace")).string();
            // Binary mode keeps the trace's line feeds unchanged on every platform.
            std::FILE* out = std::fopen(tracePath.c_str(), "wb");
            if (out != nullptr) {
                runScript(path, out);
                std::fclose(out);
            }
            std::printf("%s: MISMATCH, committed %s, this build %s\n", name.c_str(), expected->second.c_str(),
                        got.c_str());
            std::printf("  this build's trace: %s; on a build that matches, golden_runner --trace %s\n",
                        tracePath.c_str(), path.c_str());
            ++failures;
        } else {
            std::printf("%s: %s ok\n", name.c_str(), got.c_str());
        }
    }
    return failures == 0 ? 0 : 1;
}

// No script is run: every committed name without a script and every script name without a hash is
// reported, so success needs the two sets to be equal.
int names(const std::string& hashFile, const std::vector<std::string>& scripts) {
    const auto hashes = readHashes(hashFile);
    std::set<std::string> scriptNames;
    // Scripts that reduce to the same name count once.
    for (const std::string& path : scripts) scriptNames.insert(scriptName(path));
    int failures = 0;
    for (const auto& entry : hashes)
        if (scriptNames.count(entry.first) == 0) {
            std::printf("%s: a committed hash without a script\n", entry.first.c_str());
            ++failures;
        }
    for (const std::string& name : scriptNames)
        if (hashes.count(name) == 0) {
            std::printf("%s: a script without a committed hash\n", name.c_str());
            ++failures;
        }
    if (failures == 0) std::printf("%zu scripts, each with its hash\n", scriptNames.size());
    return failures == 0 ? 0 : 1;
}

int usage() {
    std::fprintf(stderr,
                 "usage: golden_runner --check HASHES SCRIPT...\n"
                 "       golden_runner --trace SCRIPT\n"
                 "       golden_runner --hash SCRIPT...\n"
                 "       golden_runner --names HASHES SCRIPT...\n");
    // Wrong usage and errors give 2, distinct from the 1 of a failed check.
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
    // Line feeds only, so traces from every platform compare line by line.
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return usage();
    try {
        const std::string& mode = args[0];
        // --trace takes exactly one script; the trace goes to stdout and the hash follows as a #
        // line.
        if (mode == "--trace" && args.size() == 2) {
            const uint64_t hash = runScript(args[1], stdout);
            std::printf("# hash %s\n", hex64(hash).c_str());
            return 0;
        }
        if (mode == "--hash" && args.size() >= 2) {
            for (size_t i = 1; i < args.size(); ++i)
                std::printf("%s %s\n", scriptName(args[i]).c_str(), hex64(runScript(args[i], nullptr)).c_str());
            return 0;
        }
        if ((mode == "--check" || mode == "--names") && args.size() >= 3) {
            const std::vector<std::string> scripts(args.begin() + 2, args.end());
            return mode == "--check" ? check(args[1], scripts) : names(args[1], scripts);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "golden_runner: %s\n", e.what());
        return 2;
    }
    // Any other argument shape, such as --trace with two scripts, falls through to usage.
    return usage();
}
