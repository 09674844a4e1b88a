/*
 * Searches test output for a regular expression in multiline mode, compiled only in this file.
 */
#include "host_test_support.h"

#include <regex>

namespace levelscope::testing {

bool matches(const std::string& text, const std::string& pattern) {
    return std::regex_search(text, std::regex(pattern, std::regex::multiline));
}

}  // namespace levelscope::testing
