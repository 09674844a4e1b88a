// levelscope-host: runs a module library on audio the way a host does, or
// puts it through the checks of a strict host.
#include <cstdio>
#include <string>
#include <vector>

#include "host/command_line.h"
#include "host/common/messages.h"
#include "host/live/live_command.h"
#include "host/run/run_command.h"
#include "host/validate/validate_command.h"

int main(int argc, char** argv) {
    using namespace levelscope::host;
    CommandLine commandLine;
    std::string text;
    switch (commandLine.parse(std::vector<std::string>(argv + 1, argv + argc), text)) {
        case CommandLine::Outcome::Run:
            return runCommand(commandLine.runOptions());
        case CommandLine::Outcome::Validate:
            return validateCommand(commandLine.validateOptions());
        case CommandLine::Outcome::Live:
            return liveCommand(commandLine.liveOptions());
        case CommandLine::Outcome::Printed:
            std::fputs(text.c_str(), stdout);
            return kExitOk;
        case CommandLine::Outcome::Usage:
            std::fputs(text.c_str(), stderr);
            return kExitUsage;
        case CommandLine::Outcome::Wrong:
            break;
    }
    printError(text);
    return kExitUsage;
}
