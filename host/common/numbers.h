// Numbers on the command line, read strictly: the whole text or nothing, so
// that "12.5" is no block size and "3x" no time.
#pragma once

#include <cstdint>
#include <string>

namespace levelscope::host {

// Finite decimal or exponent notation; no leading space.
bool parseNumber(const std::string& text, double& value);
// Base 10, within int64_t; no leading space.
bool parseInteger(const std::string& text, int64_t& value);

}  // namespace levelscope::host
