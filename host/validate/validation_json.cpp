/*
 * Builds the validate report as a JSON document with fields in a fixed order. The constructor
 * writes the header and an empty checks array; add and notRun each append one entry and count it;
 * text() adds the totals to a copy and serializes it. Because only the copy gets the totals,
 * text() may be called more than once, and the totals come after the checks.
 */
#include "host/validate/validation_json.h"

#include "host/common/json_text.h"

namespace levelscope::host {

ValidationJson::ValidationJson(const validate::Settings& settings, const std::string& only)
    : document_(jsonDocument("validate")) {
    document_["module"] = settings.module;
    document_["host_bits"] = sizeof(void*) * 8;
    document_["seed"] = settings.seed;
    // Null rather than an empty string when no filter was given.
    document_["only"] = only.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(only);
    document_["checks"] = nlohmann::ordered_json::array();
}

void ValidationJson::add(const std::string& name, const validate::Outcome& outcome) {
    document_["checks"].push_back({{"name", name}, {"outcome", outcome.passed ? "pass" : "fail"}, {"reason", outcome.detail}});
    (outcome.passed ? passed_ : failed_)++;
}

void ValidationJson::notRun(const std::string& name, const std::string& reason) {
    document_["checks"].push_back({{"name", name}, {"outcome", "not_run"}, {"reason", reason}});
    ++notRun_;
}

std::string ValidationJson::text() const {
    // A copy, so the totals never enter document_ and later entries still append to checks.
    nlohmann::ordered_json document = document_;
    document["passed"] = passed_;
    document["failed"] = failed_;
    document["not_run"] = notRun_;
    return jsonText(document);
}

}  // namespace levelscope::host
