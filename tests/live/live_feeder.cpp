// A JACK client that plays known audio into whatever its ports are
// connected to, for the live tests: on each output port a tone whose level
// steps through quiet, loud, full scale and past it (an over), with a
// little noise, until it is stopped. Usage: live_feeder NAME CHANNELS
#include <jack/jack.h>

#include <csignal>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "support/splitmix.h"

namespace {

volatile std::sig_atomic_t stopping = 0;
void onSignal(int) { stopping = 1; }

struct Feeder {
    std::vector<jack_port_t*> ports;
    uint64_t frame = 0;
    double rate = 48000.0;
    levelscope::SplitMix64 noise{1};
};

// Levels in dBFS, each held for a quarter of a second.
constexpr double kLevels[] = {-40.0, -18.0, -6.0, -1.0, 2.0, -24.0, -60.0, -12.0};

int process(jack_nframes_t frames, void* arg) {
    Feeder& f = *static_cast<Feeder*>(arg);
    for (size_t c = 0; c < f.ports.size(); ++c) {
        float* out = static_cast<float*>(jack_port_get_buffer(f.ports[c], frames));
        for (jack_nframes_t i = 0; i < frames; ++i) {
            const uint64_t n = f.frame + i;
            const size_t step = static_cast<size_t>(n / static_cast<uint64_t>(f.rate / 4)) + c;
            const double amplitude = std::pow(10.0, kLevels[step % std::size(kLevels)] / 20.0);
            const double phase = 2.0 * M_PI * 220.0 * static_cast<double>(c + 1) * static_cast<double>(n) / f.rate;
            const double noise = f.noise.unit() - 0.5;
            out[i] = static_cast<float>(amplitude * (std::sin(phase) + 0.01 * noise));
        }
    }
    f.frame += frames;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: live_feeder NAME CHANNELS\n");
        return 2;
    }
    const int channels = std::atoi(argv[2]);
    jack_client_t* client = jack_client_open(argv[1], JackNoStartServer, nullptr);
    if (client == nullptr) {
        std::fprintf(stderr, "live_feeder: no server\n");
        return 1;
    }
    Feeder feeder;
    feeder.rate = jack_get_sample_rate(client);
    for (int c = 0; c < channels; ++c) {
        const std::string name = "out_" + std::to_string(c + 1);
        feeder.ports.push_back(
            jack_port_register(client, name.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0));
    }
    jack_set_process_callback(client, process, &feeder);
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    if (jack_activate(client) != 0) return 1;
    while (!stopping) usleep(20000);
    jack_deactivate(client);
    jack_client_close(client);
    return 0;
}
