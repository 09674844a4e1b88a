// The CSV trace: every value reads back as the float the run produced (the
// WAV of the same run holds those floats), the time column as "%.12g"
// writes it, and --csv-every thins the rows without moving them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "audio_file_bytes.h"
#include "host_test_support.h"

namespace levelscope::testing {
namespace {

// Every field is kept as the exact text the host wrote, so the tests can compare characters and
// parse the values themselves with strtof.
struct Table {
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;  // as text
};

// The first line becomes the header and each later line a row. Fields are split at every comma,
// with no handling of quotes.
Table readCsv(const std::string& path) {
    Table t;
    std::istringstream in(readFile(path));
    std::string line;
    // first is true only on the first pass, because the loop's increment clause clears it after
    // each line.
    for (bool first = true; std::getline(in, line); first = false) {
        std::vector<std::string> fields;
        std::istringstream f(line);
        // getline with ',' yields the last field of a line without needing a trailing comma.
        for (std::string field; std::getline(f, field, ',');) fields.push_back(field);
        if (first) t.header = fields;
        else t.rows.push_back(fields);
    }
    return t;
}

// Awkward floats for a shortest formatter: the extremes, subnormals, values
// next to powers of ten, negative zero, and values that need nine digits.
std::vector<float> awkwardSamples() {
    // These 19 values come first, so rows 0 to 18 of the trace hold them. The 4000 values
    // generated below follow, for 4019 samples in all.
    std::vector<float> v = {0.0f, -0.0f, 1.0f, -1.0f, 1e-45f, -1e-45f, 1.17549435e-38f, 3.4028235e38f,
                            0.1f, 0.3f, 1e-7f, 9.999999e-5f, 1.0000001f, 0.99999994f, 16777216.0f, 8388607.5f,
                            123456.79f, 2.5f, 0.70710677f};
    // A fixed seed gives the same 4000 bit patterns on every run, so a failing row can be
    // reproduced.
    uint32_t state = 12345;
    for (int i = 0; i < 4000; ++i) {
        // A 32-bit linear congruential step; unsigned arithmetic wraps modulo 2^32 by definition.
        state = state * 1664525u + 1013904223u;
        float f;
        // Clearing bit 30 caps the exponent field at 127, so every generated value has a magnitude
        // below 2. Subnormals and both signs remain possible.
        uint32_t bits = state & 0xBFFFFFFFu;  // keep away from NaN and infinity: exponents below 0x80
        // memcpy reinterprets the bits as a float without breaking the aliasing rules that a
        // pointer cast would.
        std::memcpy(&f, &bits, 4);
        v.push_back(f);
    }
    return v;
}

// strtof rounds the text once, straight to float. Going through strtod and a cast could round
// twice.
float readBack(const std::string& text) { return std::strtof(text.c_str(), nullptr); }
// Comparing bits tells 0.0 from -0.0, which == treats as equal.
bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The input is written as a 32-bit float WAV at 44100 Hz, so column 1 must read back to each
// sample bit for bit. Blocks of 7 put many block edges inside the run, and --tail 0 keeps the row
// count equal to the sample count.
TEST(CsvOutput, EveryInputValueReadsBackToTheSameFloatAndTheTimeIsPrintfsG12) {
    ScratchDirectory dir;
    const std::vector<float> samples = awkwardSamples();
    writeFile(dir / "in.wav", audioFileBytes(AudioLayout::WavFloat32, 1, 44100, samples));
    const Finished f = runHost({"run", dir / "in.wav", "--tail", "0", "--block", "7", "--csv", dir / "t.csv"});
    ASSERT_EQ(f.status, 0) << f.err;
    const Table t = readCsv(dir / "t.csv");
    ASSERT_EQ(t.rows.size(), samples.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        ASSERT_TRUE(sameBits(readBack(t.rows[i][1]), samples[i])) << "row " << i << ": " << t.rows[i][1];
        char time[40];
        // The expected time of row i is i / 44100 formatted with %.12g. For example, row 1 is
        // 1/44100 = 2.2675736961451e-05, printed as 2.26757369615e-05.
        std::snprintf(time, sizeof time, "%.12g", static_cast<double>(i) / 44100.0);
        ASSERT_EQ(t.rows[i][0], time) << "row " << i;
    }
}

// The meter's outputs, as the WAV of the same run holds them.
std::vector<float> wavFloats(const std::string& path, size_t& channels) {
    // The chunks are located by searching for their four-byte ids, and the first occurrence of
    // each is taken.
    const std::string bytes = readFile(path);
    const size_t data = bytes.find("data");
    uint16_t c;
    // In a WAV fmt chunk, the four-byte id and four-byte size are followed by the two-byte format
    // tag, so the channel count starts 10 bytes after the id.
    std::memcpy(&c, bytes.data() + bytes.find("fmt ") + 10, 2);
    channels = c;
    uint32_t size;
    // The data chunk's size in bytes follows its id. Dividing by 4 gives the number of float
    // samples, interleaved by channel.
    std::memcpy(&size, bytes.data() + data + 4, 4);
    std::vector<float> v(size / 4);
    std::memcpy(v.data(), bytes.data() + data + 8, v.size() * 4);
    return v;
}

// With --ballistics all there are four instances. In the CSV they are columns 2 to 5, after time
// and input. WAV frame i holds the same four values, at index i * 4 + k.
TEST(CsvOutput, EveryMeterValueReadsBackToTheFloatTheWavHolds) {
    ScratchDirectory dir;
    const Finished f =
        runHost({"run", "--ballistics", "all", "--csv", dir / "t.csv", "--wav", dir / "t.wav"});
    ASSERT_EQ(f.status, 0) << f.err;
    const Table t = readCsv(dir / "t.csv");
    size_t channels = 0;
    const std::vector<float> wav = wavFloats(dir / "t.wav", channels);
    ASSERT_EQ(channels, 4u);
    // One WAV frame for each CSV row, each frame holding four floats.
    ASSERT_EQ(wav.size(), t.rows.size() * 4);
    for (size_t i = 0; i < t.rows.size(); ++i)
        for (size_t k = 0; k < 4; ++k)
            ASSERT_TRUE(sameBits(readBack(t.rows[i][2 + k]), wav[i * 4 + k]))
                << "row " << i << " " << t.header[2 + k] << ": " << t.rows[i][2 + k];
}

// The full run writes every row. Each --csv-every N must then write rows 0, N, 2N and so on of it,
// unchanged as text and under the same header.
TEST(CsvOutput, EveryNthRowIsTheSameRowAsInTheFullCsv) {
    ScratchDirectory dir;
    const Finished full = runHost({"run", "--ballistics", "VU,Peak", "--block", "1000", "--csv", dir / "full.csv"});
    ASSERT_EQ(full.status, 0) << full.err;
    const Table all = readCsv(dir / "full.csv");
    struct Case {
        const char* every;
        size_t n;
        const char* reason;
    } cases[] = {
        {"1", 1, "every sample, as without the option"},
        {"480", 480, "a divisor of nothing the run uses: rows cross block edges"},
        {"1000", 1000, "the block size: one row per block"},
        {"48000", 48000, "one row a second"},
        {"10000000", 10000000, "longer than the run: the first row only"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        const Finished f = runHost({"run", "--ballistics", "VU,Peak", "--block", "1000", "--csv-every", c.every,
                                    "--csv", dir / "thin.csv"});
        ASSERT_EQ(f.status, 0) << f.err;
        const Table thin = readCsv(dir / "thin.csv");
        EXPECT_EQ(thin.header, all.header);
        // Rounding up: if there are 1001 rows and N is 1000, (1001 + 999) / 1000 = 2 rows are
        // kept, rows 0 and 1000. An N longer than the run keeps one row.
        ASSERT_EQ(thin.rows.size(), (all.rows.size() + c.n - 1) / c.n);
        // Row r of the thinned file must match row r * N of the full file, field for field.
        for (size_t r = 0; r < thin.rows.size(); ++r) ASSERT_EQ(thin.rows[r], all.rows[r * c.n]) << "row " << r;
    }
    // Every misuse must exit with status 2, and the quoted text must appear somewhere on stderr.
    // The last row shows that --csv-every without --csv is refused.
    struct Bad {
        std::vector<std::string> args;
        const char* says;
    } bad[] = {
        {{"--csv-every", "0", "--csv", dir / "x.csv"}, "bad --csv-every '0'"},
        {{"--csv-every", "-3", "--csv", dir / "x.csv"}, "bad --csv-every '-3'"},
        {{"--csv-every", "2.5", "--csv", dir / "x.csv"}, "bad --csv-every '2.5'"},
        {{"--csv-every", "10"}, "give --csv FILE with it"},
    };
    for (const Bad& b : bad) {
        std::vector<std::string> args{"run"};
        args.insert(args.end(), b.args.begin(), b.args.end());
        const Finished f = runHost(args);
        EXPECT_EQ(f.status, 2) << b.says;
        EXPECT_NE(f.err.find(b.says), std::string::npos) << f.err;
    }
}

}  // namespace
}  // namespace levelscope::testing
