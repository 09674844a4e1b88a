#include "host/run/plot_layout.h"

#include <algorithm>

namespace levelscope::host {

namespace {
// In pixels.
constexpr int kTitle = 70;
constexpr int kBottom = 60;  // the time axis's numbers and label
constexpr int kGap = 20;
constexpr int kLanesAtLeast = 140;
// One channel as it always was; each of several gets a shorter pair, and
// the picture grows by it, less for each of many.
constexpr int kSingleInput = 230, kSingleMeter = 460;
constexpr int kInput = 90, kMeter = 300;
constexpr size_t kFew = 3;
constexpr int kManyInput = 70, kManyMeter = 240;
// A lane tall enough for a line of 9-point text.
constexpr int kCompactLane = 16;
// Sans at 10 points is at most about 7 pixels a character.
constexpr int kLabelCharacter = 7, kLabelPadding = 36, kLeftAtLeast = 144;
constexpr int kKey = 224;  // the keys on the right
}  // namespace

PlotLayout layoutPlot(size_t channels, size_t lanes, size_t longestLabel) {
    PlotLayout layout;
    const bool single = channels == 1;
    const int input = single ? kSingleInput : channels <= kFew ? kInput : kManyInput;
    const int meter = single ? kSingleMeter : channels <= kFew ? kMeter : kManyMeter;
    const int lanePixels = std::max(kLanesAtLeast, static_cast<int>(lanes) * kCompactLane);
    layout.laneFont = lanePixels / static_cast<int>(std::max<size_t>(lanes, 1)) >= 24 ? 10 : 9;
    layout.height = kTitle + static_cast<int>(channels) * (input + meter + 2 * kGap) + lanePixels + kBottom;
    const int leftPixels =
        std::max(kLeftAtLeast, static_cast<int>(longestLabel) * kLabelCharacter * layout.laneFont / 10 + kLabelPadding);
    layout.left = static_cast<double>(leftPixels) / layout.width;
    layout.right = static_cast<double>(layout.width - kKey) / layout.width;

    const double h = layout.height;
    int y = kTitle;  // from the top, in pixels
    auto span = [&](int pixels) {
        const PlotLayout::Span s{1.0 - y / h, 1.0 - (y + pixels) / h};
        y += pixels;
        return s;
    };
    for (size_t c = 0; c < channels; ++c) {
        layout.inputs.push_back(span(input));
        y += kGap;
        layout.meters.push_back(span(meter));
        y += kGap;
    }
    layout.lanes = span(lanePixels);
    return layout;
}

}  // namespace levelscope::host
