/*
 * Lays out one DisplayFrame as text lines for a terminal of cols by lines: the header, a ruler of
 * ticks, one row per instance with its bar, readings and marks, then a footer of a blank line, the
 * log and the keys. There is also a one-line summary for runs without a terminal. Column widths
 * are measured from the rows on every call. The bar takes whatever columns remain, but never fewer
 * than kMinBar. cellOf maps dBFS onto cells for both the bars and the ruler, so each tick sits
 * over the cell its level fills. When there are more rows than lines, a window of rows keeps the
 * selected one in view.
 */
#include "host/live/live_display.h"

#include <algorithm>
#include <cmath>

#include "support/format.h"

namespace levelscope::host {

namespace {

constexpr double kTickDb[] = {-60, -48, -36, -24, -12, 0};
constexpr size_t kMinBar = 12;

std::string dbText(double db) {
    // Both negative infinity and NaN fail this test, so silence prints as -inf in the same six
    // columns.
    if (!(db >= -999.0)) return "  -inf";
    return format("%6.1f", db);
}

// Where db falls on a bar of width cells, 0 to width.
size_t cellOf(double db, size_t width) {
    // At or below the -60 floor, or NaN, the bar is empty; above 0 dBFS it is clamped full.
    // Example: -12 dB on 40 cells gives 48/60 of 40, which is 32 cells.
    if (!(db > kFloorDb)) return 0;
    const double fraction = std::min(1.0, (db - kFloorDb) / -kFloorDb);
    return static_cast<size_t>(std::lround(fraction * static_cast<double>(width)));
}

std::string bar(const MeterState& m, size_t width) {
    std::string cells(width, '.');
    std::fill(cells.begin(), cells.begin() + static_cast<ptrdiff_t>(cellOf(m.db, width)), '#');
    const size_t peak = cellOf(m.peakDb, width);
    // The held peak is a '|' in the last cell it reaches, drawn over a '#' when the level is there
    // too.
    if (peak > 0) cells[peak - 1] = '|';
    return cells;
}

std::string fit(std::string line, size_t cols) {
    if (line.size() > cols) line.resize(cols);
    return line;
}

std::string pad(const std::string& text, size_t width) {
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

}  // namespace

std::vector<std::string> renderFrame(const DisplayFrame& frame, size_t cols, size_t lines) {
    size_t labelWidth = 5, settingWidth = 0;
    for (const DisplayRow& r : frame.rows) {
        labelWidth = std::max(labelWidth, r.label.size());
        settingWidth = std::max(settingWidth, r.setting.size());
    }
    // "> label setting [bar] -12.3 pk  -6.0 OVER asleep"
    const size_t fixed = 2 + labelWidth + 1 + settingWidth + 2 + 2 + 6 + 4 + 6 + 1 + 11;
    // On a narrow terminal the bar stays kMinBar wide and fit cuts the line at cols instead.
    const size_t width = cols > fixed + kMinBar ? cols - fixed : kMinBar;
    const size_t barStart = 2 + labelWidth + 1 + settingWidth + 2;

    std::vector<std::string> out;
    out.push_back(fit(frame.header, cols));
    // The ticks, labelled over the bars.
    std::string ticks(barStart + width + 2, ' ');
    for (double db : kTickDb) {
        const std::string label = format("%.0f", db);
        // Each label ends on its cell's column; 0 dB maps to cell width and is pulled back to the
        // last cell, so its label stays inside the bar.
        const size_t at = barStart + std::min(width - 1, cellOf(db, width));
        const size_t from = at + 1 >= label.size() ? at + 1 - label.size() : 0;
        ticks.replace(from, label.size(), label);
    }
    // labelWidth of at least 5 keeps barStart at 10 or more, so the -60 label, which starts two
    // columns before the bar, never reaches the "dBFS" written here.
    ticks.replace(0, 4, "dBFS");
    out.push_back(fit(ticks, cols));

    const size_t footer = 1 + frame.log.size() + 1;  // a gap, the log, the keys
    // Example: 20 lines and 3 log lines give a footer of 5 and room for 13 rows; when the footer
    // cannot fit, the rows get everything but the header and ruler.
    const size_t room = lines > 2 + footer ? lines - 2 - footer : (lines > 2 ? lines - 2 : 0);
    size_t first = 0, shown = std::min(room, frame.rows.size());
    if (shown < frame.rows.size() && shown > 0) {
        // Keep the selected row in sight; the last line says what is left out.
        --shown;
        size_t selected = 0;
        for (size_t k = 0; k < frame.rows.size(); ++k)
            if (frame.rows[k].selected) selected = k;
        // Example: 10 rows with room for 4 show 3; with row 7 selected, first is 5, so rows 5 to 7
        // are shown.
        if (selected >= shown) first = selected + 1 - shown;
    }
    for (size_t k = first; k < first + shown; ++k) {
        const DisplayRow& r = frame.rows[k];
        std::string marks = r.over ? "OVER" : "";
        if (r.asleep) marks += marks.empty() ? "asleep" : " asleep";
        if (!r.connected && !r.asleep) marks += marks.empty() ? "no input" : " no input";
        const std::string line = std::string(r.selected ? "> " : "  ") + pad(r.label, labelWidth) + " " +
                                 pad(r.setting, settingWidth) + " [" + bar(r.meter, width) + "] " +
                                 dbText(r.meter.db) + " pk " + dbText(r.meter.peakDb) + " " + marks;
        out.push_back(fit(line, cols));
    }
    if (shown < frame.rows.size() && out.size() < lines)
        out.push_back(fit(format("  ... %zu more instance(s)", frame.rows.size() - shown), cols));
    // The footer appears only when all of it fits; otherwise it is left out entirely.
    if (out.size() + footer <= lines) {
        out.push_back("");
        for (const std::string& l : frame.log) out.push_back(fit(l, cols));
        out.push_back(fit(frame.keys, cols));
    }
    // Trims the output when lines is smaller than the header and ruler, e.g. 1 line.
    if (out.size() > lines) out.resize(lines);
    return out;
}

std::string headlessLine(double seconds, const DisplayFrame& frame) {
    std::string line = format("%.1f s", seconds);
    for (const DisplayRow& r : frame.rows) {
        // Silence is clamped to -999.0 so every reading prints as a number; the no-input mark is
        // not written here.
        line += "  " + r.label + " " + format("%.1f", std::max(r.meter.db, -999.0)) + " (pk " +
                format("%.1f", std::max(r.meter.peakDb, -999.0)) + ")";
        if (r.over) line += " OVER";
        if (r.asleep) line += " asleep";
    }
    return line + "  " + frame.header;
}

}  // namespace levelscope::host
