// The terminal `live` draws on: keys read one at a time without echo, the
// whole frame written at once over the last one (no clearing, so no
// flicker) on the alternate screen, and everything as it was on leaving.
// Also the signals that end a session cleanly.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace levelscope::host {

enum class Key { None, Quit, Up, Down, All, NextBallistics, NextOutputType, Other };

class Terminal {
public:
    // Whether standard input and output are both a terminal.
    static bool available();
    Terminal();  // takes it over
    ~Terminal();  // gives it back
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    void size(size_t& cols, size_t& lines) const;
    void draw(const std::vector<std::string>& lines);
    Key key();  // the next key pressed, or None

private:
    bool saved_ = false;
    unsigned char termios_[256];  // the settings before, as the system keeps them
};

// SIGINT, SIGTERM and SIGHUP raise stopRequested() instead of ending the
// process, so that the outputs are completed.
void stopOnSignals();
bool stopRequested();

}  // namespace levelscope::host
