#include "host/common/json_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "levelscope_version.h"

namespace levelscope::host {

namespace {
constexpr int kLayoutVersion = 1;
}  // namespace

nlohmann::ordered_json jsonDocument(const char* command) {
    return nlohmann::ordered_json{{"levelscope_host", command}, {"layout", kLayoutVersion}, {"host_version", LEVELSCOPE_VERSION}};
}

std::string jsonText(const nlohmann::ordered_json& document) {
    return document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

nlohmann::ordered_json jsonReading(float value) {
    if (!std::isfinite(value)) return nullptr;
    // The double nearest the float's shortest text is printed as that text
    // (at worst as a longer one for the same double), and the nearest float
    // to that double is the value again.
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text - 1, value).ptr;
    *end = '\0';
    return std::strtod(text, nullptr);
}

const char* nonFiniteName(float value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
    return nullptr;
}

nlohmann::ordered_json jsonPath(const std::string& path) {
    return path.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(path);
}

}  // namespace levelscope::host
