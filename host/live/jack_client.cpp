/*
 * Connects to a JACK server as a client with one input port per channel (in_1, in_2, and so on),
 * then wires server output ports to them by name or by wildcard. On each period, libjack's process
 * callback gathers every port's buffer and connected flag into arrays sized in open() and hands
 * them to the LiveEngine set by activate(). Counters shared with JACK's callback thread are
 * atomics: allocations seen per period, xruns with their frame times, and whether the server shut
 * down. The needed order is open(), then activate() before the engine is used, with deactivate()
 * or the destructor stopping callbacks unless the server is gone.
 */
#include "host/live/jack_client.h"

#include <jack/jack.h>

#include <cerrno>
#include <cstdlib>

#include "host/library/allocation_probe.h"

namespace levelscope::host {

// The argument is 4096 times the size of one uint32_t, the unit xrun() writes into xrunTimes_.
JackClient::JackClient() : xrunTimes_(4096 * sizeof(uint32_t)) {}

namespace {
// libjack's own lines on stderr (a server gone away gives half a dozen)
// would bury the one line the host says of it.
void quiet(const char*) {}
}  // namespace

std::unique_ptr<JackClient> JackClient::open(const std::string& name, size_t channels, std::string& error) {
    // These handlers are libjack's and hold for the whole process, not just this client.
    jack_set_error_function(quiet);
    jack_set_info_function(quiet);
    std::unique_ptr<JackClient> client(new JackClient);
    jack_status_t status{};
    // JackNoStartServer makes the call fail rather than launch a server.
    client->client_ = jack_client_open(name.c_str(), JackNoStartServer, &status);
    if (client->client_ == nullptr) {
        const char* server = std::getenv("JACK_DEFAULT_SERVER");
        error = std::string("no JACK server answers") + (server != nullptr ? " as '" + std::string(server) + "'" : "") +
                " (start one, or PipeWire's JACK layer)";
        return nullptr;
    }
    for (size_t c = 0; c < channels; ++c) {
        const std::string port = "in_" + std::to_string(c + 1);
        jack_port_t* p = jack_port_register(client->client_, port.c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                            JackPortIsInput | JackPortIsTerminal, 0);
        // Returning drops the unique_ptr, whose destructor closes the half-built client.
        if (p == nullptr) {
            error = "the server refused the port " + port;
            return nullptr;
        }
        client->ports_.push_back(p);
    }
    // Sized once here; the process callback only overwrites entries, one per port, with connected_
    // starting all false.
    client->buffers_.assign(channels, nullptr);
    client->connected_.reset(new bool[channels]());
    // Cached so rateChange can ignore a notice of the rate already in use.
    client->rate_ = jack_get_sample_rate(client->client_);
    return client;
}

JackClient::~JackClient() {
    if (client_ == nullptr) return;
    // A server that has shut down is not asked to deactivate; the client is still closed.
    if (active_ && !serverGone()) jack_deactivate(client_);
    jack_client_close(client_);
}

std::string JackClient::name() const { return jack_get_client_name(client_); }
double JackClient::rate() const { return rate_; }
size_t JackClient::period() const { return jack_get_buffer_size(client_); }

std::vector<std::string> JackClient::portNames() const {
    std::vector<std::string> names;
    for (jack_port_t* p : ports_) names.push_back(jack_port_name(p));
    return names;
}

bool JackClient::activate(LiveEngine& engine, std::string& error) {
    engine_ = &engine;
    jack_set_process_callback(client_, &JackClient::process, this);
    jack_set_buffer_size_callback(client_, &JackClient::periodSize, this);
    jack_set_sample_rate_callback(client_, &JackClient::rateChange, this);
    jack_set_xrun_callback(client_, &JackClient::xrun, this);
    // The lambda adapts libjack's status type to shutdown's int parameter.
    jack_on_info_shutdown(
        client_, [](jack_status_t code, const char* reason, void* self) { shutdown(code, reason, self); }, this);
    if (jack_activate(client_) != 0) {
        error = "the server would not start calling the client";
        return false;
    }
    active_ = true;
    return true;
}

bool JackClient::connect(const std::vector<std::string>& patterns, std::string& error) {
    size_t channel = 0;
    for (const std::string& pattern : patterns) {
        // A full name is taken as it stands; anything else is a pattern of
        // the server's (a regular expression) over the output ports.
        std::vector<std::string> matches;
        // A name that is already an existing port is used as is, even if it holds '*' or '?'.
        if (jack_port_by_name(client_, pattern.c_str()) != nullptr) {
            matches.push_back(pattern);
        } else {
            std::string expression = "^";
            for (char c : pattern) {
                // Wildcards become regex parts, so "system:capture_*" becomes
                // "^system:capture_.*$", and "." in a name is escaped to match only a dot.
                if (c == '*') {
                    expression += ".*";
                } else if (c == '?') {
                    expression += '.';
                } else {
                    if (std::string("\\^$.|+()[]{}").find(c) != std::string::npos) expression += '\\';
                    expression += c;
                }
            }
            expression += "$";
            const char** found = jack_get_ports(client_, expression.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
            // libjack returns a null-terminated array it allocated, freed with jack_free, or null
            // when nothing matches.
            for (const char** p = found; p != nullptr && *p != nullptr; ++p) matches.push_back(*p);
            if (found != nullptr) jack_free(found);
        }
        if (matches.empty()) {
            error = "no output port on the server matches '" + pattern + "' (jack_lsp lists them)";
            return false;
        }
        for (const std::string& source : matches) {
            // Once every input port has a source, further matches and patterns are ignored; fewer
            // sources than ports leave the rest unconnected without error.
            if (channel == ports_.size()) return true;
            const int result = jack_connect(client_, source.c_str(), jack_port_name(ports_[channel]));
            // EEXIST means the ports were already connected, which counts as success.
            if (result != 0 && result != EEXIST) {
                error = "the server would not connect " + source + " to " + jack_port_name(ports_[channel]);
                return false;
            }
            ++channel;
        }
    }
    return true;
}

void JackClient::deactivate() {
    if (active_ && !serverGone()) jack_deactivate(client_);
    active_ = false;
}

float JackClient::dspLoad() const { return jack_cpu_load(client_); }

int JackClient::process(uint32_t frames, void* self) {
    JackClient& c = *static_cast<JackClient*>(self);
    // Everything from here to the engine's hand-over is counted: libjack's
    // calls, the engine and the module.
    probe::start();
    for (size_t i = 0; i < c.ports_.size(); ++i) {
        c.buffers_[i] = static_cast<const float*>(jack_port_get_buffer(c.ports_[i], frames));
        // Read each period, so a connection made or broken while running reaches the engine at the
        // next period.
        c.connected_[i] = jack_port_connected(c.ports_[i]) > 0;
    }
    const bool first = c.engine_->period(jack_last_frame_time(c.client_), frames, c.buffers_.data(), c.connected_.get());
    const probe::Counts counts = probe::stop();
    // The first period sends every instance its start, whose events a
    // module may make room for once.
    if (!first) c.allocations_.fetch_add(counts.allocations + counts.releases, std::memory_order_relaxed);
    return 0;
}

int JackClient::periodSize(uint32_t frames, void* self) {
    JackClient& c = *static_cast<JackClient*>(self);
    if (c.engine_ != nullptr) c.engine_->periodSizeChanged(frames);
    return 0;
}

int JackClient::rateChange(uint32_t rate, void* self) {
    JackClient& c = *static_cast<JackClient*>(self);
    if (c.engine_ != nullptr && rate != c.rate_) {
        c.rate_ = rate;
        c.engine_->rateChanged(rate);
    }
    return 0;
}

int JackClient::xrun(void* self) {
    JackClient& c = *static_cast<JackClient*>(self);
    // jack_frame_time estimates the server's current frame, recorded before the count is bumped.
    const uint32_t at = jack_frame_time(c.client_);
    c.xrunTimes_.write(&at, sizeof at);
    // Release ordering means a reader that loads xruns_ with acquire also sees the frame time
    // written before it.
    c.xruns_.fetch_add(1, std::memory_order_release);
    return 0;
}

void JackClient::shutdown(int, const char*, void* self) {
    // Sets the flag that serverGone() is consulted on, so deactivate and the destructor skip calls
    // to a vanished server.
    static_cast<JackClient*>(self)->gone_.store(true, std::memory_order_release);
}

}  // namespace levelscope::host
