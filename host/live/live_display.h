// The display of `live` as text: a bar per instance in dBFS from -60 to 0
// with its ticks labelled, the peak held and its value, the over and
// sleeping marks, the server's figures, the latest changes and the keys.
// Laid out for the terminal's size each time, so it fits and follows a
// resize; the terminal itself is live_terminal's.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "host/live/live_meters.h"

namespace levelscope::host {

struct DisplayRow {
    std::string label;    // "ch1 VU"
    std::string setting;  // the items it stands at: "PPM dB"
    MeterState meter;
    bool asleep = false;
    bool over = false;       // its channel's input passed full scale lately
    bool connected = true;   // its channel's port has a connection
    bool selected = false;   // the keys' changes go to it
};

struct DisplayFrame {
    std::string header;  // the server's figures
    std::vector<DisplayRow> rows;
    std::vector<std::string> log;  // the latest changes, newest last
    std::string keys;
};

constexpr double kFloorDb = -60.0;

// Exactly lines lines (fewer when the frame has less), none wider than cols.
std::vector<std::string> renderFrame(const DisplayFrame& frame, size_t cols, size_t lines);

// The line a second without a terminal: time, every instance's reading and
// peak, and the marks.
std::string headlessLine(double seconds, const DisplayFrame& frame);

}  // namespace levelscope::host
