/*
 * Turns meter readings and input magnitudes into the dB and text the summary and JSON show;
 * readingDb gives the number, readingText and inputDbfsText wrap it with units and the cases of
 * NaN, silence and infinity.
 */
#include "host/run/reading_text.h"

#include <cmath>

#include "support/format.h"

namespace levelscope::host {

const char* formName(ReadingForm form) { return form == ReadingForm::Amplitude ? "amplitude" : "logarithmic"; }

double readingDb(float reading, ReadingForm form) {
    if (std::isnan(reading)) return NAN;
    if (isSilence(reading, form)) return -INFINITY;
    const double r = static_cast<double>(reading);
    // An amplitude of 0.5 gives 20·log10(0.5) ≈ -6.02 dBFS; a logarithmic 0.8996 gives 10·(0.8996
    // − 1) ≈ -1.00 dB.
    return form == ReadingForm::Amplitude ? 20.0 * std::log10(r) : 10.0 * (r - 1.0);
}

std::string readingText(float reading, ReadingForm form, bool headroom) {
    if (std::isnan(reading)) return "NaN";
    const double db = readingDb(reading, form);
    const char* nothing = headroom ? " (none left)" : " (silence)";
    if (form == ReadingForm::Amplitude)
        return std::isinf(db) && db < 0 ? std::string("-inf dBFS") + nothing : format("%.2f dBFS", db);
    const std::string read = format("%.5g log", static_cast<double>(reading));
    return std::isinf(db) && db < 0 ? read + nothing : read + format(" = %.2f dB", db);
}

std::string inputDbfsText(float magnitude) {
    if (std::isnan(magnitude)) return "NaN";
    // Zero and negative magnitudes read as -inf; a magnitude of 2 gives +6.02 dBFS.
    if (!(magnitude > 0.0f)) return "-inf dBFS";
    if (std::isinf(magnitude)) return "+inf dBFS";
    return format("%+.2f dBFS", 20.0 * std::log10(static_cast<double>(magnitude)));
}

}  // namespace levelscope::host
