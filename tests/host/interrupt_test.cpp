// A run stopped from outside leaves nothing behind: no partial output, no
// temporary file or folder, no child process, and what was at the output
// paths as it was; the host ends by the signal, which a shell reports as
// 128 + its number (130 for SIGINT, 143 for SIGTERM).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "host_test_support.h"

namespace levelscope::testing {
namespace {

namespace fs = std::filesystem;

struct InterruptCase {
    const char* reason;
    int signal;
    int status;
};

void PrintTo(const InterruptCase& c, std::ostream* os) { *os << c.reason; }

// Waits, a tenth of a second at a time, until ready says so; false after a
// minute (a sanitizer build starts slowly).
bool waitUntil(const std::function<bool()>& ready) {
    for (int tries = 0; tries < 600; ++tries) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

uintmax_t sizeOfPartial(const ScratchDirectory& dir, const std::string& name) {
    for (const std::string& entry : dir.entries())
        if (entry.rfind("." + name + ".partial-", 0) == 0) return fs::file_size(dir / entry);
    return 0;
}

class Interrupts : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(outputs / "tmp");
        for (const char* name : {"out.csv", "out.png", "out.json", "out.wav"}) writeFile(outputs / name, "kept\n");
    }
    // Every name under outputs, its temporary folder included.
    std::vector<std::string> tree() const {
        std::vector<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(outputs.path()))
            names.push_back(e.path().lexically_relative(outputs.path()).string());
        std::sort(names.begin(), names.end());
        return names;
    }
    void expectUntouched(const std::vector<std::string>& before, const char* reason) {
        EXPECT_EQ(tree(), before) << reason << ": a partial output or a temporary file is left";
        for (const char* name : {"out.csv", "out.png", "out.json", "out.wav"})
            EXPECT_EQ(readFile(outputs / name), "kept\n") << reason << ": " << name << " was touched";
    }
    // Audio at 10 MHz, as long as the folder's free space lets the host
    // start it (a quarter of it for the CSV, at most an hour): gigabytes it
    // will never write.
    Launch longRun() {
        struct statvfs facts {};
        const double free = statvfs(outputs.path().c_str(), &facts) == 0
                                ? static_cast<double>(facts.f_bavail) * static_cast<double>(facts.f_frsize)
                                : 1e12;
        const double seconds = std::min(3600.0, std::max(1.0, free / 4 / 2e9));  // at most 200 bytes a row
        Launch launch;
        launch.args = {LEVELSCOPE_HOST_EXE, "run", "--rate", "10000000", "--tail", std::to_string(seconds),
                       "--csv", outputs / "out.csv",
                       "--plot", outputs / "out.png", "--json", outputs / "out.json"};
#if defined(LEVELSCOPE_TEST_AUDIO_FILES)
        launch.args.insert(launch.args.end(), {"--wav", outputs / "out.wav"});
#endif
        launch.environment = {"TMPDIR=" + outputs / "tmp"};
        return launch;
    }
    // Until the CSV has grown to more than bytes; false when it never does.
    bool csvGrows(StartedProgram& host, uintmax_t bytes) {
        if (waitUntil([&] { return sizeOfPartial(outputs, "out.csv") > bytes; })) return true;
        host.signal(SIGKILL);
        ADD_FAILURE() << "the run does not go on: " << host.finish().err;
        return false;
    }
    ScratchDirectory outputs;
};

class InterruptTest : public Interrupts, public ::testing::WithParamInterface<InterruptCase> {};

TEST_P(InterruptTest, DuringALongRunEveryPartialOutputGoes) {
    const InterruptCase& c = GetParam();
    const std::vector<std::string> before = tree();
    StartedProgram host(longRun());
    if (!csvGrows(host, 100000)) return;
    host.signal(c.signal);
    const Finished f = host.finish();

    EXPECT_EQ(f.status, c.status) << c.reason << "\n" << f.err;
    expectUntouched(before, c.reason);
    // Announced before the run, the only lines on stderr.
    // (The run is as long as the free space allows: the WAV may be too
    // small to announce.)
    std::string announced = "^levelscope-host: note: the CSV '.*/out.csv' will take about [0-9.]+ [GT]B\n";
#if defined(LEVELSCOPE_TEST_AUDIO_FILES)
    announced += "(levelscope-host: note: the WAV '.*/out.wav' will take about [0-9.]+ [GT]B\n)?";
#endif
    EXPECT_TRUE(matches(f.err, announced + "$")) << f.err;
    EXPECT_EQ(f.out, "");
}

TEST_P(InterruptTest, WhileGnuplotDrawsItStopsToo) {
    const InterruptCase& c = GetParam();
    // A gnuplot that only waits, first on the search path.
    ScratchDirectory bin;
    const std::string pidFile = bin / "gnuplot.pid";
    writeFile(bin / "gnuplot", "#!/bin/sh\necho $$ > \"$FAKE_GNUPLOT_PID.new\"\nmv \"$FAKE_GNUPLOT_PID.new\" "
                               "\"$FAKE_GNUPLOT_PID\"\nexec sleep 60\n");
    chmod((bin / "gnuplot").c_str(), 0755);
    const std::vector<std::string> before = tree();

    Launch launch;
    launch.args = {LEVELSCOPE_HOST_EXE, "run", "--rate", "8000", "--tail", "0", "--csv", outputs / "out.csv", "--plot",
                   outputs / "out.png"};
    const char* path = std::getenv("PATH");
    launch.environment = {"TMPDIR=" + outputs / "tmp", "PATH=" + bin.path() + ":" + (path != nullptr ? path : ""),
                          "FAKE_GNUPLOT_PID=" + pidFile};
    StartedProgram host(launch);
    if (!waitUntil([&] { return fs::exists(pidFile); })) {
        host.signal(SIGKILL);
        FAIL() << "gnuplot never started: " << host.finish().err;
    }
    const pid_t gnuplot = static_cast<pid_t>(std::stol(readFile(pidFile)));
    host.signal(c.signal);
    const Finished f = host.finish();

    const bool gone = kill(gnuplot, 0) != 0 && errno == ESRCH;
    if (!gone) kill(gnuplot, SIGKILL);
    EXPECT_TRUE(gone) << c.reason << ": gnuplot outlived the host";
    EXPECT_EQ(f.status, c.status) << c.reason << "\n" << f.err;
    expectUntouched(before, c.reason);
}

TEST_F(Interrupts, ASignalIgnoredFromTheStartStaysIgnored) {
    const std::vector<std::string> before = tree();
    Launch launch = longRun();
    launch.ignoredSignals = {SIGINT};
    StartedProgram host(launch);
    if (!csvGrows(host, 100000)) return;
    host.signal(SIGINT);
    const uintmax_t after = sizeOfPartial(outputs, "out.csv");
    if (!csvGrows(host, after + 100000)) return;
    host.signal(SIGTERM);
    const Finished f = host.finish();
    EXPECT_EQ(f.status, 143) << f.err;
    expectUntouched(before, "SIGTERM after an ignored SIGINT");
}

const InterruptCase kInterrupts[] = {
    {"SIGINT, as Ctrl-C sends", SIGINT, 130},
    {"SIGTERM, as kill sends", SIGTERM, 143},
    {"SIGHUP, when the terminal goes", SIGHUP, 129},
    {"SIGPIPE, when the reader of a pipe goes", SIGPIPE, 141},
};

INSTANTIATE_TEST_SUITE_P(Host, InterruptTest, ::testing::ValuesIn(kInterrupts));

}  // namespace
}  // namespace levelscope::testing
