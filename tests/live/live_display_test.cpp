// The live display's layout for terminals of every size: it never passes
// the terminal's width or height, the bars stand where their dBFS says, and
// the marks a user watches for (over, asleep, the selected row) are shown
// even when not every row fits.
#include <gtest/gtest.h>

#include "host/live/live_display.h"

namespace levelscope::host {
namespace {

DisplayFrame frameOf(size_t rows) {
    DisplayFrame f;
    f.header = "levelscope live  levelscope  48000 Hz  period 64 (1.3 ms)  DSP  2.0%  xruns 0  1.0 s";
    for (size_t k = 0; k < rows; ++k) {
        DisplayRow r;
        r.label = "ch" + std::to_string(k + 1) + " VU";
        r.setting = "VU dB";
        r.meter.db = -6.0 * static_cast<double>(k);
        r.meter.peakDb = -3.0;
        f.rows.push_back(r);
    }
    f.log = {"1.000 s  every instance: Ballistics=PPM"};
    f.keys = "q quit";
    return f;
}

// The bar of a row: what lies between its brackets.
std::string barOf(const std::string& line) {
    const size_t open = line.find('['), close = line.find(']');
    return line.substr(open + 1, close - open - 1);
}

TEST(LiveDisplay, EveryLineFitsTheTerminalAtEverySize) {
    for (size_t cols : {20u, 40u, 80u, 200u})
        for (size_t lines : {3u, 8u, 24u, 60u}) {
            const auto out = renderFrame(frameOf(16), cols, lines);
            EXPECT_LE(out.size(), lines) << cols << "x" << lines;
            for (const std::string& l : out) EXPECT_LE(l.size(), cols) << cols << "x" << lines << ": " << l;
        }
}

TEST(LiveDisplay, BarsStandWhereTheirLevelIsAndThePeakIsMarked) {
    DisplayFrame f = frameOf(3);
    f.rows[0].meter = MeterState{0.0, 0.0, 0};           // full scale: a full bar
    f.rows[1].meter = MeterState{-30.0, -15.0, 0};       // half, its peak at three quarters
    f.rows[2].meter = MeterState{-INFINITY, -INFINITY, 0};  // silence: an empty bar
    const auto out = renderFrame(f, 100, 24);
    const std::string full = barOf(out[2]), half = barOf(out[3]), empty = barOf(out[4]);
    const size_t width = full.size();
    EXPECT_EQ(full.find('.'), std::string::npos);
    // Within a cell of where the level falls, whatever the width's rounding.
    EXPECT_NEAR(static_cast<double>(half.find('.')), width / 2.0, 1.0);
    EXPECT_NEAR(static_cast<double>(half.find('|')), width * 0.75 - 1.0, 1.0);
    EXPECT_EQ(empty, std::string(width, '.'));
    // The floor and full scale are labelled over the bars' two ends.
    EXPECT_NE(out[1].find("-60"), std::string::npos);
    EXPECT_EQ(out[1].find_last_not_of(' '), out[2].find(']') - 1);
}

TEST(LiveDisplay, OverAsleepAndTheSelectedRowShowWhenRowsAreCut) {
    DisplayFrame f = frameOf(30);
    f.rows[29].selected = true;
    f.rows[29].over = true;
    f.rows[29].asleep = true;
    const auto out = renderFrame(f, 120, 10);
    std::string all;
    for (const std::string& l : out) all += l + "\n";
    EXPECT_NE(all.find("> ch30 VU"), std::string::npos) << all;
    EXPECT_NE(all.find("OVER asleep"), std::string::npos) << all;
    EXPECT_NE(all.find("more instance"), std::string::npos) << all;
}

}  // namespace
}  // namespace levelscope::host
