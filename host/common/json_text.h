// The JSON the host writes (`run --json`, `validate --json`), through
// nlohmann-json: one format for both, and numbers that read back as the
// values they stand for.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace levelscope::host {

// The fields every document starts with: which one it is, the version of
// its layout (raised only when a field changes meaning or goes away) and
// the host's version.
nlohmann::ordered_json jsonDocument(const char* command);

// The document as text, indented, ending in a line feed. Text from a
// module or a file name that is not UTF-8 gets U+FFFD in place of the bad
// bytes instead of failing the output.
std::string jsonText(const nlohmann::ordered_json& document);

// A float reading as the shortest decimal that reads back as the same
// float (the CSV's text), or null when it is NaN or infinite, which JSON
// has no numbers for; nonFinite names those.
nlohmann::ordered_json jsonReading(float value);
const char* nonFiniteName(float value);

// An output's path, or null where there is none (an empty path).
nlohmann::ordered_json jsonPath(const std::string& path);  // "NaN", "Infinity", "-Infinity"; null for a finite value

}  // namespace levelscope::host
