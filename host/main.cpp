// levelscope-host: runs a module library on audio the way a host does, or
// puts it through the checks of a strict host.
#include <cstdio>
#include <string>
#include <vector>

#include "host/commands.h"
#include "host/run/audio_io.h"
#include "levelscope_version.h"

namespace {

void usage(std::FILE* to) {
    std::fprintf(to,
                 "usage:\n"
                 "  levelscope-host run [FILE] [options]   meter an audio file (or the built-in signal)\n"
                 "  levelscope-host validate [options]     check a module library as a strict host does\n"
                 "  levelscope-host --version              the version of this host\n"
                 "\n"
                 "run options:\n"
                 "  --module PATH            the module library (default: the one installed or built with this host)\n"
                 "  --ballistics NAME|all    an item of the module's Ballistics list, or one instance per item\n"
                 "  --output-type NAME       an item of the module's Output Type list\n"
                 "  --at TIME:PIN=ITEM[@WHICH]\n"
                 "                           change a list pin at an exact sample; TIME in seconds (3.0),\n"
                 "                           milliseconds (250ms) or samples (12000smp); repeatable.\n"
                 "                           Every instance gets it, or with @WHICH only: a column number\n"
                 "                           (@1 is the first instance, in the order of the summary and the\n"
                 "                           CSV), an instance by name (@PPM; @ch2-PPM for a file's second\n"
                 "                           channel), or a ballistics (@VU: every instance that started as\n"
                 "                           VU, on every channel)\n"
                 "  --block N                samples per process call (default 1024)\n"
                 "  --rate HZ                sample rate of the built-in signal (default 48000)\n"
                 "  --tail SECONDS           silence with the input stopped after the audio (default 1)\n"
                 "  --csv FILE               time, input and every meter output, one row per sample\n"
                 "  --wav FILE               the meter outputs as 32-bit float WAV, one channel each%s\n"
                 "  --plot FILE.png          input envelope and meter traces against time\n"
                 "  --json FILE              the summary as JSON\n"
                 "                           An output FILE may be - (standard output), a device, FIFO\n"
                 "                           or socket; a file is replaced only once the run succeeds\n"
                 "\n"
                 "validate options:\n"
                 "  --module PATH            the module library to check\n"
                 "  --seed N                 seed of the random block sizes and slice points\n"
                 "  --only TEXT              run only the checks whose names contain TEXT\n"
                 "  --timeout SECONDS        how long one check may take (default 300)\n"
                 "  --json FILE              every check with its outcome and reason as JSON\n",
                 levelscope::host::audioFilesSupported() ? "" : " (not in this build)");
}

}  // namespace

int main(int argc, char** argv) {
    using namespace levelscope::host;
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        usage(stderr);
        return kExitUsage;
    }
    const std::string command = args.front();
    args.erase(args.begin());
    if (command == "run") return runCommand(args);
    if (command == "validate") return validateCommand(args);
    if (command == "--help" || command == "-h" || command == "help") {
        usage(stdout);
        return kExitOk;
    }
    if (command == "--version") {
        std::printf("levelscope-host %s\n", LEVELSCOPE_VERSION);
        return kExitOk;
    }
    printError("unknown command '" + command + "' (run or validate; --help for more)");
    return kExitUsage;
}
