// The progress of a long run on stderr, when stderr is a terminal: a bar
// that shows only once the run takes more than a moment, and is wiped when
// it ends, so that nothing is left but the summary on stdout.
#pragma once

#include <chrono>

namespace levelscope::host {

class ProgressBar {
public:
    // allowed: false when stderr carries an output, which no bar may cut into.
    explicit ProgressBar(bool allowed);
    ~ProgressBar() { clear(); }
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    void update(double fraction);
    void clear();

private:
    bool enabled_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point started_;
    std::chrono::steady_clock::time_point last_;
};

}  // namespace levelscope::host
