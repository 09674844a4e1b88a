// The command line of `levelscope-host live`: its options, registered with
// the command-line parser, and what they come to once read. Names of pins,
// items and ports are checked later, against the module and the server.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/run/run_options.h"

namespace CLI {
class App;
}  // namespace CLI

namespace levelscope::host {

struct LiveOptions {
    std::string module;      // empty: the library built beside the host
    std::string client = "levelscope";
    size_t channels = 2;
    std::vector<std::string> connect;  // port names or patterns, in the order of the channels
    std::string ballistics;            // as in run
    std::string outputType;
    std::vector<TimedSetting> at;      // counted from the first period metered
    double duration = 0.0;             // seconds; 0: until q, Ctrl-C or the server goes
    bool quiet = false;
    // Output paths, as in run: a file, a device, FIFO or socket, or "-".
    std::string record;  // the input as metered
    std::string wav;
    std::string csv;
    uint64_t csvEvery = 1;  // a CSV row for every Nth sample, counted from the start
    std::string json;
};

class LiveArguments {
public:
    explicit LiveArguments(CLI::App& command);
    LiveArguments(const LiveArguments&) = delete;
    LiveArguments& operator=(const LiveArguments&) = delete;

    // False with a one-line reason on anything malformed.
    bool options(LiveOptions& out, std::string& error) const;

private:
    const CLI::App& command_;
    LiveOptions texts_;
    std::string channels_, duration_, csvEvery_;
    std::vector<std::string> at_;
};

}  // namespace levelscope::host
