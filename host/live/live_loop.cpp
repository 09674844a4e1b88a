/*
 * Runs the user-facing side of a live session on the main thread. run() polls every few
 * milliseconds. Each pass, drain() moves the engine's events into the log, the client's xruns into
 * the log, and the engine's audio blocks into the outputs, the per-instance tallies and the
 * meters. The pass then checks the ways the session can end and handles keys and the display. Keys
 * become LiveCommands posted back to the engine, and the log's item state decides what the next
 * item is. finish() stops the client, drains what is left, merges the tallies into the engine's
 * reports, writes the JSON summary and picks the exit status.
 */
#include "host/live/live_loop.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include "host/common/messages.h"
#include "host/common/nearest_name.h"
#include "host/live/live_json.h"
#include "support/format.h"

namespace levelscope::host {

namespace {
using Clock = std::chrono::steady_clock;
// 40 ms between redraws gives about 25 frames a second.
constexpr auto kDrawEvery = std::chrono::milliseconds(40);
constexpr auto kLineEvery = std::chrono::seconds(1);
constexpr auto kPoll = std::chrono::milliseconds(5);

// The names follow the order of the Ending enumerators, so the enum's value indexes the array
// directly.
const char* endingName(int ending) {
    static const char* const names[] = {"duration", "quit", "signal", "server gone", "lost", "failed"};
    return names[ending];
}
}  // namespace

LiveLoop::LiveLoop(const Setup& setup)
    : s_(setup),
      rate_(setup.client.rate()),
      period_(setup.client.period()),
      log_(setup.module, setup.plans, setup.client.rate()),
      meters_(setup.options.channels, setup.plans.size(), setup.client.rate()) {
    for (const InstancePlan& p : s_.plans) {
        InstanceReport r;
        r.label = p.label;
        r.channel = p.channel;
        // Starting at minus infinity lets any reading become the highest; finish() turns a value
        // that never moved into NaN.
        r.highest = -INFINITY;
        tally_.push_back(r);
    }
    // The full-screen display is used only when not quiet, when a terminal exists, and when no
    // output is being written to standard output.
    if (!s_.options.quiet && Terminal::available() && !s_.outputs.onStandardOutput())
        terminal_ = std::make_unique<Terminal>();
}

std::vector<MeterScale> LiveLoop::scales() const {
    std::vector<MeterScale> out;
    const int32_t pin = s_.start.outputTypePin;
    for (size_t k = 0; k < s_.plans.size(); ++k) {
        const int32_t item = log_.item(k, pin);
        const bool logarithmic = pin >= 0 && item >= 0 &&
                                 normalizedName(s_.module.pin(pin).items[static_cast<size_t>(item)]) == "linear";
        out.push_back(logarithmic ? MeterScale::Logarithmic : MeterScale::Amplitude);
    }
    return out;
}

bool LiveLoop::drain(std::string& error) {
    LiveEvent event{};
    while (s_.engine.nextEvent(event)) log_.take(event);
    uint32_t xrunAt = 0;
    while (s_.client.nextXrun(xrunAt)) log_.xrun(xrunAt, frames_);
    BlockHeader header{};
    // Scales are worked out once, after this drain's events, so a change applied in this drain
    // affects the meters for every block that follows.
    const std::vector<MeterScale> forms = scales();
    while (s_.engine.nextBlock(header, inputs_, outputs_)) {
        // A failed write stops the drain at once, and the error is passed up to run().
        if (!s_.outputs.block(header.position, header.frames, inputs_, outputs_, error)) return false;
        for (size_t k = 0; k < outputs_.size(); ++k)
            tallyBlock(tally_[k], header.position, outputs_[k].data(), header.frames);
        meters_.take(header.position, inputs_, outputs_, forms);
        // After the loop this marks the end of the last block handed over, for example position
        // 4096 plus 256 frames gives 4352.
        frames_ = header.position + header.frames;
    }
    for (const std::string& note : log_.notes) {
        // With the display up, notes are not printed so they do not break it, but they are cleared
        // either way so none repeats.
        if (!terminal_) printNote(note);
    }
    log_.notes.clear();
    return true;
}

void LiveLoop::onKey(Key key) {
    const int32_t count = static_cast<int32_t>(s_.plans.size());
    auto next = [&](int32_t pin) {
        if (pin < 0) return;
        // The next item is counted from the selected instance, or from instance 0 when every
        // instance is selected.
        const size_t first = selected_ < 0 ? 0 : static_cast<size_t>(selected_);
        const int32_t items = static_cast<int32_t>(s_.module.pin(pin).items.size());
        // Cycles through the list with wraparound, for example item 2 of 3 goes to 0. A pin that
        // is not set (-1) goes to item 0.
        const int32_t item = (log_.item(first, pin) + 1) % items;
        s_.engine.post(LiveCommand{pin, item, selected_});
    };
    switch (key) {
        case Key::Up:
            // Up from "every instance" goes to the last instance, and Up from instance 0 gives -1,
            // which is every instance again.
            selected_ = selected_ < 0 ? count - 1 : selected_ - 1;
            break;
        case Key::Down:
            // Down past the last instance wraps to -1, meaning every instance.
            selected_ = selected_ + 1 >= count ? -1 : selected_ + 1;
            break;
        case Key::All:
            selected_ = -1;
            break;
        case Key::NextBallistics:
            next(s_.start.ballisticsPin);
            break;
        case Key::NextOutputType:
            next(s_.start.outputTypePin);
            break;
        default:
            break;
    }
}

std::string LiveLoop::header() const {
    return format("levelscope live  %s  %.0f Hz  period %zu (%.1f ms)  DSP %4.1f%%  xruns %u  %.1f s",
                  s_.client.name().c_str(), rate_, period_, 1000.0 * static_cast<double>(period_) / rate_,
                  static_cast<double>(s_.client.dspLoad()), s_.client.xruns(), static_cast<double>(frames_) / rate_);
}

DisplayFrame LiveLoop::frame() const {
    DisplayFrame f;
    f.header = header();
    for (size_t k = 0; k < s_.plans.size(); ++k) {
        DisplayRow row;
        row.label = s_.plans[k].label;
        for (int32_t pin : {s_.start.ballisticsPin, s_.start.outputTypePin}) {
            const int32_t item = log_.item(k, pin);
            // Joins the ballistics and output-type item names with a space and skips any pin not
            // set for this instance.
            if (item >= 0) row.setting += (row.setting.empty() ? "" : " ") + s_.module.pin(pin).items[static_cast<size_t>(item)];
        }
        row.meter = meters_.meter(k);
        row.asleep = log_.asleep(k);
        row.over = meters_.over(s_.plans[k].channel);
        row.connected = log_.connected(s_.plans[k].channel);
        // With no selection, every row shows as selected, because changes go to all of them.
        row.selected = selected_ < 0 || static_cast<size_t>(selected_) == k;
        f.rows.push_back(row);
    }
    f.log = log_.recent();
    f.keys = "q quit  up/down select  a all  b ballistics  o output type" +
             std::string(selected_ < 0 ? "  (changes go to every instance)" : "");
    return f;
}

int LiveLoop::run() {
    std::string error;
    Ending ending = Ending::Quit;
    // Backdated by one interval so the first pass draws at once.
    auto lastDraw = Clock::now() - kDrawEvery;
    auto lastLine = Clock::now();
    // When an output goes to standard output, status lines go to standard error so they do not mix
    // with the data.
    std::FILE* lines = s_.outputs.onStandardOutput() ? stderr : stdout;
    for (;;) {
        // Draining comes before the end checks, so the last blocks are taken in before the loop
        // decides to stop.
        if (!drain(error)) {
            ending = Ending::Failed;
            break;
        }
        if (s_.engine.done()) {
            ending = s_.engine.lost() ? Ending::Lost : Ending::Duration;
            break;
        }
        if (s_.client.serverGone()) {
            ending = Ending::ServerGone;
            break;
        }
        if (stopRequested()) {
            ending = Ending::Signal;
            break;
        }
        if (terminal_) {
            bool quit = false;
            // Every pending key is handled, even after Quit, so changes typed in the same poll are
            // still posted.
            for (Key key = terminal_->key(); key != Key::None; key = terminal_->key()) {
                if (key == Key::Quit) quit = true;
                onKey(key);
            }
            if (quit) break;
            const auto now = Clock::now();
            if (now - lastDraw >= kDrawEvery) {
                // The size starts at 80x24, and terminal_->size() may update it.
                size_t cols = 80, rows = 24;
                terminal_->size(cols, rows);
                terminal_->draw(renderFrame(frame(), cols, rows));
                lastDraw = now;
            }
        } else if (!s_.options.quiet && Clock::now() - lastLine >= kLineEvery) {
            std::fprintf(lines, "%s\n", headlessLine(static_cast<double>(frames_) / rate_, frame()).c_str());
            std::fflush(lines);
            lastLine = Clock::now();
        }
        std::this_thread::sleep_for(kPoll);
    }
    return finish(ending, error);
}

int LiveLoop::finish(Ending ending, const std::string& failure) {
    // No more periods; then everything they handed over.
    s_.client.deactivate();
    std::string error = failure;
    // A session that already failed keeps its first error and skips the final drain.
    if (ending != Ending::Failed && !drain(error)) ending = Ending::Failed;
    terminal_.reset();
    // Closes the sleeps still running at the last frame taken in.
    log_.end(frames_);

    std::vector<InstanceReport> reports = s_.engine.finish();
    for (size_t k = 0; k < reports.size(); ++k) {
        // Readings that came from the loop's own tallies take the place of the engine's; an
        // instance that never produced a reading reports NaN as its highest.
        reports[k].highest = std::isinf(tally_[k].highest) && tally_[k].highest < 0 ? NAN : tally_[k].highest;
        reports[k].highestAt = tally_[k].highestAt;
        reports[k].final = tally_[k].final;
        reports[k].sleeps = log_.sleeps(k);
    }
    // A lost period counts before any other failure, and the outputs are not finished.
    if (ending == Ending::Lost || log_.lost()) {
        printError("the writing thread fell behind the audio and a period was lost; nothing written");
        return kExitFailure;
    }
    if (ending == Ending::Failed) {
        printError(error);
        return kExitFailure;
    }
    std::vector<uint64_t> overs;
    for (size_t c = 0; c < s_.options.channels; ++c) overs.push_back(meters_.overs(c));
    const LiveSummary summary{s_.modulePath,   s_.module, s_.options, s_.client.name(),
                              rate_,           period_,   frames_,    endingName(static_cast<int>(ending)),
                              log_,            reports,   overs,      s_.client.callbackAllocations()};
    if (!s_.outputs.finish(liveJson(summary), error)) {
        printError(error);
        return kExitFailure;
    }
    std::FILE* out = s_.outputs.onStandardOutput() ? stderr : stdout;
    const std::string what = format("%.3f s at %.0f Hz, period %zu: %zu change(s), %u xrun(s)",
                                    static_cast<double>(frames_) / rate_, rate_, period_, log_.changes().size(),
                                    s_.client.xruns());
    // When the server went away, the outputs are finished but the exit status is still a failure.
    if (ending == Ending::ServerGone) {
        printError("the audio server went away after " + what + "; the outputs hold what came before");
        return kExitFailure;
    }
    if (!s_.options.quiet) std::fprintf(out, "metered %s\n", what.c_str());
    return kExitOk;
}

}  // namespace levelscope::host
