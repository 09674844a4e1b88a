// A meter's reading as a user reads it: the amplitude form in dBFS, the
// logarithmic form as it comes with the dB it stands for.
#pragma once

#include <string>

#include "host/run/reading_form.h"

namespace levelscope::host {

// "amplitude", "logarithmic".
const char* formName(ReadingForm form);

// The dB a reading stands for: 20·log10 of an amplitude-form reading
// (dBFS), 10·(reading − 1) for the logarithmic form, log10(power) + 1;
// -infinity for the meter's silence, NaN for NaN.
double readingDb(float reading, ReadingForm form);

// "-1.00 dBFS"; "0.8996 log = -1.00 dB"; "-inf dBFS (silence)". A Headroom
// reading of nothing is "none left" instead of silence.
std::string readingText(float reading, ReadingForm form, bool headroom);

// An input sample's magnitude in dBFS, signed: "+6.02 dBFS", "-1.00 dBFS".
std::string inputDbfsText(float magnitude);

}  // namespace levelscope::host
