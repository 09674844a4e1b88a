/*
 * Takes over the terminal for the live display. The constructor saves the settings and turns off
 * line buffering and echo, and the destructor puts back only settings it saved. draw writes whole
 * frames, and key polls for one key without waiting. stopOnSignals installs a handler that only
 * sets a flag, which stopRequested reads.
 */
#include "host/live/live_terminal.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

namespace levelscope::host {

namespace {
volatile sig_atomic_t stopping = 0;
void onSignal(int) { stopping = 1; }

// Keeps writing after partial writes, and gives up without a word on an error or a zero-byte
// write.
void writeAll(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}
}  // namespace

static_assert(sizeof(termios) <= 256, "room for the terminal's settings");

void stopOnSignals() {
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &action, nullptr);
    // A closed pipe on an output is an error the writer reports.
    signal(SIGPIPE, SIG_IGN);
}

bool stopRequested() { return stopping != 0; }

bool Terminal::available() { return isatty(STDIN_FILENO) && isatty(STDOUT_FILENO); }

Terminal::Terminal() {
    termios settings{};
    if (tcgetattr(STDIN_FILENO, &settings) == 0) {
        std::memcpy(termios_, &settings, sizeof settings);
        saved_ = true;
        // Only canonical mode and echo go off. ISIG stays on, so Ctrl-C normally still raises
        // SIGINT and reaches the flag through stopOnSignals' handler.
        settings.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        // VMIN and VTIME of 0 make a read return at once with whatever is waiting, even nothing.
        settings.c_cc[VMIN] = 0;
        settings.c_cc[VTIME] = 0;
        tcsetattr(STDIN_FILENO, TCSANOW, &settings);
    }
    // Enters the alternate screen, hides the cursor, homes it and clears the screen once; the
    // destructor shows the cursor and leaves the alternate screen.
    writeAll("\x1b[?1049h\x1b[?25l\x1b[H\x1b[2J");
}

Terminal::~Terminal() {
    writeAll("\x1b[?25h\x1b[?1049l");
    if (saved_) {
        termios settings{};
        std::memcpy(&settings, termios_, sizeof settings);
        tcsetattr(STDIN_FILENO, TCSANOW, &settings);
    }
}

void Terminal::size(size_t& cols, size_t& lines) const {
    winsize w{};
    // Falls back to 80 by 24 when the size cannot be asked for or comes back as zero.
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &w) == 0 && w.ws_col > 0 && w.ws_row > 0) {
        cols = w.ws_col;
        lines = w.ws_row;
    } else {
        cols = 80;
        lines = 24;
    }
}

void Terminal::draw(const std::vector<std::string>& lines) {
    // Over the last frame in place, each line cleared to its end and what
    // is below the last one cleared, in one write.
    std::string text = "\x1b[H";
    // There is no line break after the last line, so a frame as tall as the window does not scroll
    // it.
    for (size_t i = 0; i < lines.size(); ++i) text += lines[i] + "\x1b[K" + (i + 1 < lines.size() ? "\r\n" : "");
    text += "\x1b[J";
    writeAll(text);
}

Key Terminal::key() {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return Key::None;
    unsigned char c = 0;
    if (::read(STDIN_FILENO, &c, 1) != 1) return Key::None;
    switch (c) {
        case 'q':
        case 'Q':
        case 3:  // Ctrl-C, should the terminal hand it over as a key
            return Key::Quit;
        case 'a':
            return Key::All;
        case 'b':
            return Key::NextBallistics;
        case 'o':
            return Key::NextOutputType;
        case 'k':
            return Key::Up;
        case 'j':
            return Key::Down;
        case 0x1b: {
            unsigned char seq[2] = {0, 0};
            // An escape waits up to 10 ms for two more bytes that must arrive together. Only ESC [
            // A and ESC [ B, the up and down arrows, map to keys; a lone Escape gives Other.
            if (poll(&p, 1, 10) <= 0 || ::read(STDIN_FILENO, seq, 2) != 2 || seq[0] != '[') return Key::Other;
            return seq[1] == 'A' ? Key::Up : seq[1] == 'B' ? Key::Down : Key::Other;
        }
        default:
            return Key::Other;
    }
}

}  // namespace levelscope::host
