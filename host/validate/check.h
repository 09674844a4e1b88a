// A check of `levelscope-host validate`: a name, and what it runs in a child
// process of its own against a freshly loaded library.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace levelscope::host::validate {

struct Outcome {
    bool passed = false;
    std::string detail;
    bool notRun = false;  // stopped before it could judge, with the reason in detail

    static Outcome pass(std::string detail = "") { return Outcome{true, std::move(detail)}; }
    static Outcome fail(std::string detail) { return Outcome{false, std::move(detail)}; }
    static Outcome skipped(std::string reason) { return Outcome{false, std::move(reason), true}; }
};

struct Settings {
    std::string module;
    uint64_t seed = 0x5EED1E5Cu;
    std::string json;  // where --json writes the outcomes; no check reads it
};

struct Check {
    std::string name;
    std::function<Outcome()> run;  // runs in its own child process
    bool gate = false;             // runs whatever --only says; when it fails, the checks after it are not run
};

// The checks in the order they run. Each theme of checks adds its own
// (host/validate/checks/), each registered beside its body.
class CheckList {
public:
    using Body = std::function<Outcome(const Settings&)>;

    explicit CheckList(Settings settings) : settings_(std::move(settings)) {}
    const Settings& settings() const { return settings_; }

    void add(std::string name, Body body) { append(std::move(name), std::move(body), false); }
    // A check the others rest on: the library loads, the record and the
    // pins can be read. Without it the rest could only fail the same way.
    void addGate(std::string name, Body body) { append(std::move(name), std::move(body), true); }

    std::vector<Check> take() { return std::move(checks_); }

private:
    void append(std::string name, Body body, bool gate) {
        checks_.push_back(Check{std::move(name), [body = std::move(body), s = settings_] { return body(s); }, gate});
    }

    Settings settings_;
    std::vector<Check> checks_;
};

// Every check, in the order they run.
std::vector<Check> allChecks(const Settings& settings);

}  // namespace levelscope::host::validate
