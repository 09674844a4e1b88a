/*
 * Draws a text bar on stderr that redraws in place after a carriage return, and wipes it again.
 * update draws nothing in the first half second after construction and at most once per 100 ms
 * after that; clear, also called by the destructor, overwrites the line only if a bar was drawn.
 */
#include "host/run/progress_bar.h"

#include <cstdio>

#include "host/library/platform.h"

namespace levelscope::host {

ProgressBar::ProgressBar(bool allowed)
    : enabled_(allowed && platform::stderrIsTerminal()), started_(std::chrono::steady_clock::now()) {}

void ProgressBar::update(double fraction) {
    if (!enabled_) return;
    const auto now = std::chrono::steady_clock::now();
    // Only once processing takes more than a moment, and not too often.
    if (now - started_ < std::chrono::milliseconds(500)) return;
    if (shown_ && now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    shown_ = true;
    const int width = 40;
    // The fraction is scaled to the 40 cells: 0.5 fills 20 with '#', the rest are '.'.
    const int filled = static_cast<int>(fraction * width);
    char bar[width + 1];
    for (int i = 0; i < width; ++i) bar[i] = i < filled ? '#' : '.';
    bar[width] = '\0';
    std::fprintf(stderr, "\r[%s] %3d%%", bar, static_cast<int>(fraction * 100.0));
    std::fflush(stderr);
}

void ProgressBar::clear() {
    if (!shown_) return;
    // Sixty spaces cover the longest line drawn, "[" plus 40 cells plus "] 100%", 47 characters.
    std::fprintf(stderr, "\r%60s\r", "");
    std::fflush(stderr);
    shown_ = false;
}

}  // namespace levelscope::host
