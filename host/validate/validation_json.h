// `validate --json FILE`: every check that was to run, with its outcome and
// the reason, for programs. The README shows the fields.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "host/validate/check.h"

namespace levelscope::host {

class ValidationJson {
public:
    ValidationJson(const validate::Settings& settings, const std::string& only);
    void add(const std::string& name, const validate::Outcome& outcome);
    // A check left out because one it rests on failed.
    void notRun(const std::string& name, const std::string& reason);
    std::string text() const;

private:
    nlohmann::ordered_json document_;
    int passed_ = 0;
    int failed_ = 0;
    int notRun_ = 0;
};

}  // namespace levelscope::host
