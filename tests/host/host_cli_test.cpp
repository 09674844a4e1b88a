// levelscope-host from the outside, as a person at a terminal uses it: what
// it prints, what it leaves on disk and how it exits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>

#if defined(LEVELSCOPE_TEST_AUDIO_FILES)
#include <sndfile.h>
#endif

#include "host_test_support.h"
#include "levelscope_version.h"

namespace levelscope::testing {
namespace {

// Counts line feeds only, so a final line without a line feed is not counted. The bad-input test
// uses this to require exactly one line on stderr.
size_t lines(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

// A CSV of numbers with one header line, by column.
struct Csv {
    // Column names in file order: columns[i] holds the values under header[i].
    std::vector<std::string> header;
    std::vector<std::vector<double>> columns;
    // The row count is taken from the first column and is zero when there are no columns.
    size_t rows() const { return columns.empty() ? 0 : columns[0].size(); }
    // The lookup is linear and needs an exact name. An unknown name records a non-fatal failure
    // and returns a function-local static empty vector, so the caller still receives a valid
    // reference.
    const std::vector<double>& operator[](const std::string& name) const {
        for (size_t i = 0; i < header.size(); ++i)
            if (header[i] == name) return columns[i];
        ADD_FAILURE() << "no column " << name;
        static const std::vector<double> none;
        return none;
    }
};

// The header is split at commas. The body is then read value by value with strtod, filling the
// columns in turn, and each end pointer is stepped one character past the separator. For
// "time,input\n0,0.5\n", this gives columns {0} and {0.5}, and the loop stops at the terminating
// NUL.
Csv readCsv(const std::string& path) {
    Csv csv;
    const std::string text = readFile(path);
    size_t at = text.find('\n');
    std::stringstream head(text.substr(0, at));
    for (std::string field; std::getline(head, field, ',');) csv.header.push_back(field);
    csv.columns.assign(csv.header.size(), {});
    // The start of the first data line, one past the header's line feed.
    const char* p = text.c_str() + at + 1;
    while (*p != '\0') {
        for (size_t c = 0; c < csv.header.size(); ++c) {
            char* end = nullptr;
            csv.columns[c].push_back(std::strtod(p, &end));
            p = end + 1;  // past the comma or the line feed
        }
    }
    return csv;
}

#if defined(LEVELSCOPE_TEST_AUDIO_FILES)
// An audio file of a 440 Hz tone, channel ch (from 0) at level * (ch + 1);
// answers the samples written, interleaved.
std::vector<float> writeTones(const std::string& path, int format, int rate, int channels, int frames, double level) {
    // Zero-initialised, so only the rate, channel count and format set below reach sf_open.
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    // SFM_WRITE creates the file in the format that info names.
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    // On failure, a non-fatal failure is recorded and an empty vector is returned. AudioFileTest
    // asserts against that empty result.
    if (file == nullptr) {
        ADD_FAILURE() << path << ": " << sf_strerror(nullptr);
        return {};
    }
    std::vector<float> samples(static_cast<size_t>(frames) * static_cast<size_t>(channels));
    // Sample i of channel ch is level * (ch + 1) * sin(2π · 440 · i / rate). With level 0.3 and
    // two channels, the second channel peaks near 0.6.
    for (int i = 0; i < frames; ++i)
        for (int ch = 0; ch < channels; ++ch)
            samples[static_cast<size_t>(i * channels + ch)] =
                static_cast<float>(level * (ch + 1) * std::sin(2.0 * M_PI * 440.0 * i / rate));
    // Counts frames, not samples: one call writes every channel of all the frames.
    sf_writef_float(file, samples.data(), frames);
    sf_close(file);
    // Returns the floats as computed, before a PCM format rounds them. That rounding is why the
    // readers allow 2/32768 of difference.
    return samples;
}
#endif

// ---------------------------------------------------------------- bad input

// "TOY" in a row stands for the clean toy module.
struct BadInput {
    const char* reason;
    std::vector<std::string> args;  // "{dir}" is the scratch directory
    // The exit status expected. In the table, 1 goes with files and modules that cannot be used,
    // and 2 with a command line that is misused.
    int status;
    const char* message;  // a pattern for the start of the one line on stderr; the unit tests hold the rest
};

// Only an argument that is exactly "TOY" is swapped, and only the first "{dir}" in an argument is
// replaced. For example, "{dir}/a.wav" becomes the scratch path followed by "/a.wav".
std::vector<std::string> expand(const std::vector<std::string>& args, const std::string& dir) {
    std::vector<std::string> out;
    for (std::string a : args) {
        if (a == "TOY") a = toyLibrary("toy_module");
        const size_t at = a.find("{dir}");
        if (at != std::string::npos) a.replace(at, 5, dir);
        out.push_back(a);
    }
    return out;
}

// A WAV header that announces no frames at all.
std::string emptyWav() {
    const unsigned char header[44] = {'R', 'I', 'F', 'F', 36, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                                      16,  0,   0,   0,   1,  0, 1, 0, 0x44, 0xAC, 0, 0, 0x88, 0x58, 1, 0,
                                      2,   0,   16,  0,   'd', 'a', 't', 'a', 0, 0, 0, 0};
    // The length is passed explicitly, so the zero bytes inside the header are kept instead of
    // ending the string.
    return std::string(reinterpret_cast<const char*>(header), sizeof header);
}

void PrintTo(const BadInput& c, std::ostream* os) { *os << c.reason; }

class BadInputTest : public ::testing::TestWithParam<BadInput> {};

// Each case runs in a fresh scratch directory holding four prepared files. The directory's listing
// must be the same before and after, so a refused run may leave no output behind.
TEST_P(BadInputTest, OneClearLineAndNothingWritten) {
    const BadInput& c = GetParam();
    ScratchDirectory dir;
    writeFile(dir / "notaudio.wav", "this is a text file, not audio\n");
    writeFile(dir / "empty.wav", emptyWav());
    writeFile(dir / "zero.wav", "");
    writeFile(dir / "notalibrary.so", "not a library\n");
    // The listing is taken after the fixtures are written, so only files the host creates would
    // show up as a difference.
    const std::vector<std::string> before = dir.entries();
    std::vector<std::string> args = expand(c.args, dir.path());
    // Unless a run case names --plot itself, it is given a CSV and a plot to write, so the check
    // that nothing is written also covers those outputs. Rows that pass --plot choose where it
    // goes, for example into a directory that does not exist.
    if (args[0] == "run" && std::find(args.begin(), args.end(), "--plot") == args.end()) {
        for (const char* extra : {"--csv", "{dir}/out.csv", "--plot", "{dir}/out.png"})
            args.push_back(expand({extra}, dir.path())[0]);
    }
    const Finished f = runHost(args);
    EXPECT_EQ(f.status, c.status) << c.reason << "\nstderr: " << f.err;
    EXPECT_EQ(lines(f.err), 1u) << c.reason << ": exactly one line\n" << f.err;
    // The message pattern is anchored after the program's own prefix, so each row only needs to
    // spell out the start of its message.
    EXPECT_TRUE(matches(f.err, std::string("^levelscope-host: ") + c.message)) << c.reason << "\n" << f.err;
    EXPECT_EQ(f.out, "") << c.reason;
    EXPECT_EQ(dir.entries(), before) << c.reason << ": something was left on disk";
}

// The built-in run lasts 504000 samples at 48 kHz, so 10.5 s would be sample 504000, one past the
// last. Columns in @WHICH count from 1, so with four instances @0 and @5 name nothing. 4294967297
// is 2^32 + 1, too large for 32 bits. The TOY rows use a module that has no Ballistics list.
const BadInput kBadInputs[] = {
    // Every build reads audio files: through libsndfile, or our own reader.
    {"a file that does not exist", {"run", "{dir}/missing.wav"}, 1,
     "cannot open '.*/missing.wav': No such file or directory$"},
    {"a file that is no audio", {"run", "{dir}/notaudio.wav"}, 1, "cannot read '.*/notaudio.wav' as audio: \\S"},
    {"a directory", {"run", "{dir}"}, 1, "cannot read '.*': it is a directory$"},
    {"a WAV file without frames", {"run", "{dir}/empty.wav"}, 1, "'.*/empty.wav' holds no audio frames$"},
    {"a file of 0 bytes", {"run", "{dir}/zero.wav"}, 1, "'.*/zero.wav' is empty \\(0 bytes\\)$"},
    {"--rate belongs to the built-in signal", {"run", "{dir}/notaudio.wav", "--rate", "8000"}, 2,
     "--rate is for the built-in signal"},
    {"an unknown ballistics", {"run", "--ballistics", "Loud"}, 2, "unknown ballistics 'Loud'"},
    {"an unknown output type", {"run", "--output-type", "decibel"}, 2, "unknown output type 'decibel'"},
    {"an unknown item in --at", {"run", "--at", "1.0:ballistics=Slow"}, 2, "unknown ballistics 'Slow'"},
    {"an unknown pin in --at", {"run", "--at", "1.0:volume=3"}, 2, "unknown pin 'volume' in --at 1.0:volume=3"},
    {"a time that is no number", {"run", "--at", "soon:ballistics=PPM"}, 2, "bad time 'soon'"},
    {"a negative time", {"run", "--at", "-1:ballistics=PPM"}, 2, "bad time '-1'"},
    {"NaN as a time", {"run", "--at", "nan:ballistics=PPM"}, 2, "bad time 'nan'"},
    {"an infinite time", {"run", "--at", "1e999:ballistics=PPM"}, 2, "bad time '1e999'"},
    {"a fraction of a sample", {"run", "--at", "1.5smp:ballistics=PPM"}, 2, "bad time '1.5smp'"},
    {"a time past the end of the run", {"run", "--at", "10.5:ballistics=PPM"}, 2, "bad time '10.5'"},
    {"a time with trailing junk", {"run", "--at", "3.0x:ballistics=PPM"}, 2, "bad time '3.0x'"},
    {"--at without a setting", {"run", "--at", "3.0"}, 2, "bad --at '3.0': write TIME:PIN=ITEM"},
    {"an '@' without an instance", {"run", "--ballistics", "all", "--at", "3.0:ballistics=PPM@"}, 2,
     "bad --at '3.0:ballistics=PPM@'"},
    {"an '@' without an item", {"run", "--at", "3.0:ballistics=@VU"}, 2, "bad --at '3.0:ballistics=@VU': write "},
    {"column 0", {"run", "--ballistics", "all", "--at", "3.0:ballistics=PPM@0"}, 2,
     "no column 0 in --at 3.0:ballistics=PPM@0"},
    {"a column past the last instance", {"run", "--ballistics", "all", "--at", "3.0:ballistics=PPM@5"}, 2,
     "no column 5 in --at 3.0:ballistics=PPM@5"},
    {"a second column when there is one instance", {"run", "--at", "3.0:ballistics=PPM@2"}, 2,
     "no column 2 in --at 3.0:ballistics=PPM@2"},
    {"an unknown instance", {"run", "--ballistics", "all", "--at", "3.0:ballistics=PPM@Loud"}, 2,
     "unknown instance 'Loud' in --at 3.0:ballistics=PPM@Loud"},
    {"a ballistics no instance started with", {"run", "--ballistics", "VU", "--at", "3.0:output-type=linear@Peak"}, 2,
     "no instance started with ballistics Peak in --at 3.0:output-type=linear@Peak"},
    {"an instance named after an item of the wrong pin", {"run", "--at", "3.0:ballistics=PPM@linear"}, 2,
     "unknown instance 'linear' in --at 3.0:ballistics=PPM@linear"},
    {"a ballistics for a module without that list", {"run", "--module", "TOY", "--at", "2.0:mode=Fast@VU"}, 2,
     "unknown instance 'VU' in --at 2.0:mode=Fast@VU"},
    {"an unknown item with a selector", {"run", "--at", "3.0:ballistics=Slow@VU"}, 2, "unknown ballistics 'Slow'"},
    {"a library without main", {"run", "--module", FAKE_NO_MAIN}, 1, ".*fake_no_main.so exports no `main`"},
    {"a record with the wrong magic", {"run", "--module", FAKE_WRONG_MAGIC}, 1,
     ".*: the record has magic 0x58585858 instead of 0x5441564F \\('TAVO'\\)"},
    {"a module with no audio pins", {"run", "--module", FAKE_NO_AUDIO_PINS}, 1,
     ".*fake_no_audio_pins.so declares no audio pins"},
    {"a file that is no library", {"run", "--module", "{dir}/notalibrary.so"}, 1, "cannot load module .*notalibrary.so: "},
    {"a library that does not exist", {"run", "--module", "{dir}/gone.so"}, 1, "cannot load module .*gone.so: "},
    {"--ballistics for a module without that list", {"run", "--module", "TOY", "--ballistics", "all"}, 2,
     "--ballistics: the module has no list pin named Ballistics"},
    {"a block size of 0", {"run", "--block", "0"}, 2, "bad block size '0'"},
    {"a block size that is no number", {"run", "--block", "many"}, 2, "bad block size 'many'"},
    {"a negative rate", {"run", "--rate", "-48000"}, 2, "bad sample rate '-48000'"},
    {"a CSV in a directory that does not exist", {"run", "--csv", "{dir}/nowhere/t.csv", "--plot", "{dir}/t.png"}, 1,
     "cannot write '.*/nowhere/t.csv': cannot create a file in '.*/nowhere': No such file or directory$"},
    {"a plot in a directory that does not exist", {"run", "--plot", "{dir}/nowhere/t.png"}, 1,
     "cannot write '.*/nowhere/t.png': cannot create a file in '.*/nowhere': No such file or directory$"},
    {"a JSON in a directory that does not exist", {"run", "--json", "{dir}/nowhere/t.json"}, 1,
     "cannot write '.*/nowhere/t.json': cannot create a file in '.*/nowhere': No such file or directory$"},
    {"an output that is a directory", {"run", "--csv", "{dir}", "--plot", "{dir}/t.png"}, 1,
     "cannot write '.*': it is a directory$"},
    {"two outputs on standard output", {"run", "--csv", "-", "--json", "-", "--plot", "{dir}/t.png"}, 2,
     "only one output can go to standard output \\('-'\\): --csv and --json both ask for it$"},
    {"a validate JSON in a directory that does not exist", {"validate", "--json", "{dir}/nowhere/v.json"}, 1,
     "cannot write '.*/nowhere/v.json': cannot create a file in '.*/nowhere': No such file or directory$"},
    {"a plot that is no PNG", {"run", "--plot", "{dir}/plot.svg"}, 2, "the plot is a PNG image: give --plot a name ending in .png$"},
    {"two files", {"run", "{dir}/a.wav", "{dir}/b.wav"}, 2, "one FILE at a time \\(got '.*/a.wav' and '.*/b.wav'"},
    {"an unknown option", {"run", "--loud"}, 2, "unknown option --loud \\(see levelscope-host run --help\\)$"},
    {"an option without its value", {"validate", "--module"}, 2, "--module needs a value$"},
    {"an option without its value, last", {"run", "--plot"}, 2, "--plot needs a value$"},
    {"an unknown command", {"play"}, 2, "unknown command 'play' \\(see levelscope-host --help\\)$"},
    {"an unknown validate option", {"validate", "--fast"}, 2,
     "unknown option --fast \\(see levelscope-host validate --help\\)$"},
    {"a validate argument that is no option", {"validate", "extra"}, 2,
     "unexpected argument 'extra' \\(see levelscope-host validate --help\\)$"},
    // The nearest valid name for a slip of the keys.
    {"a misspelt option", {"run", "--ballistic", "all"}, 2,
     "unknown option --ballistic; did you mean --ballistics\\? \\(see levelscope-host run --help\\)$"},
    {"an option cut short", {"run", "--out", "linear"}, 2, "unknown option --out; did you mean --output-type\\? "},
    {"two letters swapped", {"validate", "--mdoule", "x.so"}, 2, "unknown option --mdoule; did you mean --module\\? "},
    {"an option written with its value", {"run", "--blok=64"}, 2, "unknown option --blok; did you mean --block\\? "},
    {"a misspelt command", {"valdiate"}, 2,
     "unknown command 'valdiate'; did you mean validate\\? \\(see levelscope-host --help\\)$"},
    {"an option of the other command", {"run", "--seed", "1"}, 2,
     "unknown option --seed; it is an option of levelscope-host validate \\(see levelscope-host run --help\\)$"},
    {"a command's option before the command", {"--module", "{dir}/m.so", "run"}, 2,
     "unknown option --module; it is an option of levelscope-host run and levelscope-host validate \\(see "
     "levelscope-host --help\\)$"},
    {"a hidden option is never offered", {"run", "--run-check", "1"}, 2,
     "unknown option --run-check \\(see levelscope-host run --help\\)$"},
    {"a misspelt ballistics", {"run", "--ballistics", "ppn"}, 2,
     "unknown ballistics 'ppn'; did you mean PPM\\? \\(the module offers VU, PPM, Peak, Headroom\\)$"},
    {"a misspelt pin in --at", {"run", "--at", "1.0:ballistic=PPM"}, 2,
     "unknown pin 'ballistic' in --at 1.0:ballistic=PPM; did you mean Ballistics\\? "},
    {"a misspelt instance in --at", {"run", "--ballistics", "all", "--at", "3.0:ballistics=PPM@headrom"}, 2,
     "unknown instance 'headrom' in --at 3.0:ballistics=PPM@headrom; did you mean Headroom\\? "},
    {"an unknown plot scale", {"run", "--plot-scale", "log"}, 2, "bad plot scale 'log' \\(db or linear\\)$"},
    {"a validate seed that is no number", {"validate", "--seed", "x"}, 2, "bad seed 'x'"},
    {"a check to run alone with nowhere to answer", {"validate", "--run-check", "3"}, 2,
     "--run-check and --answer-to go together$"},
    {"a negative check number", {"validate", "--run-check", "-1", "--answer-to", "1"}, 2, "bad --run-check '-1'$"},
    {"an answer handle beyond any descriptor", {"validate", "--run-check", "0", "--answer-to", "4294967297"}, 2,
     "bad --answer-to '4294967297'$"},
};

// Each row becomes its own test instance, named through PrintTo by its reason.
INSTANTIATE_TEST_SUITE_P(Host, BadInputTest, ::testing::ValuesIn(kBadInputs));

struct ModuleRefusal {
    const char* reason;
    // Path of a library to validate, passed as the argument to --module.
    const char* module;
    const char* line;  // the FAIL line validate prints
    // A pattern for validate's summary line, which must match a whole line.
    const char* tally;
};

void PrintTo(const ModuleRefusal& c, std::ostream* os) { *os << c.reason; }

class ValidateRefusesTest : public ::testing::TestWithParam<ModuleRefusal> {};

// validate must exit with status 1, print a FAIL line for the check that refused the module, and
// end with the tally of checks run.
TEST_P(ValidateRefusesTest, ReportsTheFailedCheckAndStops) {
    const ModuleRefusal& c = GetParam();
    const Finished f = runHost({"validate", "--module", c.module});
    EXPECT_EQ(f.status, 1) << c.reason;
    EXPECT_TRUE(matches(f.out, std::string("^FAIL  ") + c.line)) << c.reason << "\n" << f.out;
    EXPECT_TRUE(matches(f.out, std::string("^") + c.tally + "$")) << c.reason << "\n" << f.out;
}

// The tallies show how far validation got. A missing library fails the very first check, 0 passed.
// The wrong magic passes loading and then fails the record check, 1 passed. With no audio pins,
// one or more later checks may fail.
const ModuleRefusal kRefusals[] = {
    {"a library without main", FAKE_NO_MAIN, "library: loads and exports main: .* exports no `main`", "0 passed, 1 failed"},
    {"a record with the wrong magic", FAKE_WRONG_MAGIC, "record: .*: magic 0x58585858 instead of 0x5441564F",
     "1 passed, 1 failed"},
    {"no audio pins", FAKE_NO_AUDIO_PINS, "pins: .*: no audio input pin declared", "[0-9]+ passed, [1-9] failed"},
    {"a library that does not exist", "/nonexistent/libnothing.so", "library: .*cannot load module", "0 passed, 1 failed"},
};

INSTANTIATE_TEST_SUITE_P(Host, ValidateRefusesTest, ::testing::ValuesIn(kRefusals));

// A bare invocation is a usage error: status 2, the usage on stderr, nothing on stdout.
TEST(HostUsage, NoCommandPrintsUsageAndFails) {
    const Finished f = runHost({});
    EXPECT_EQ(f.status, 2);
    EXPECT_TRUE(matches(f.err, "^Usage: levelscope-host ")) << f.err;
    EXPECT_EQ(f.out, "");
}

// Help at every level, the way people ask for it: on stdout, status 0.
struct HelpCase {
    // Shown as the case's name through PrintTo.
    const char* reason;
    std::vector<std::string> args;
    std::vector<const char*> present;  // patterns the help must hold
    std::vector<const char*> absent;   // and must not
};

void PrintTo(const HelpCase& c, std::ostream* os) { *os << c.reason; }

class HelpTest : public ::testing::TestWithParam<HelpCase> {};

// Besides the patterns, every line of stdout must fit in 80 characters, and stderr must stay
// empty.
TEST_P(HelpTest, GoesToStdoutFitsATerminalAndSucceeds) {
    const HelpCase& c = GetParam();
    const Finished f = runHost(c.args);
    EXPECT_EQ(f.status, 0) << f.err;
    EXPECT_EQ(f.err, "");
    for (const char* pattern : c.present) EXPECT_TRUE(matches(f.out, pattern)) << pattern << "\n" << f.out;
    for (const char* pattern : c.absent) EXPECT_FALSE(matches(f.out, pattern)) << pattern << "\n" << f.out;
    std::istringstream lines(f.out);
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << "wider than a terminal: " << line;
}

// Regular expressions, so the brackets and the pipe in the usage syntax are escaped.
const std::vector<const char*> kTopHelp = {"^Usage: levelscope-host \\[OPTIONS\\] \\[COMMAND\\]$", "^  run +meter",
                                           "^  validate +check", "^  --version "};
const std::vector<const char*> kRunHelp = {"^Usage: levelscope-host run \\[OPTIONS\\] \\[FILE\\]$",
                                           "^  --at TIME:PIN=ITEM\\[@WHICH\\]", "^  --plot-scale db\\|linear ",
                                           "^  --module PATH "};
const std::vector<const char*> kValidateHelp = {"^Usage: levelscope-host validate \\[OPTIONS\\]$", "^  --seed N ",
                                                "^  --timeout SECONDS "};

// The spellings at one level share a pattern list and so must print the same help. The --ballistic
// row shows that --help wins over a misspelt option given before it.
const HelpCase kHelps[] = {
    {"--help", {"--help"}, kTopHelp, {}},
    {"-h", {"-h"}, kTopHelp, {}},
    {"help", {"help"}, kTopHelp, {}},
    {"run --help", {"run", "--help"}, kRunHelp, {"--seed"}},
    {"run -h", {"run", "-h"}, kRunHelp, {}},
    {"help run", {"help", "run"}, kRunHelp, {}},
    {"help before a mistake is still help", {"run", "--ballistic", "--help"}, kRunHelp, {}},
    {"validate --help, the options for its child processes kept out", {"validate", "--help"}, kValidateHelp,
     {"run-check", "answer-to"}},
};

INSTANTIATE_TEST_SUITE_P(Host, HelpTest, ::testing::ValuesIn(kHelps));

// stdout must be exactly the name, a space, the version macro and a line feed.
TEST(HostUsage, VersionIsTheProjectVersion) {
    const Finished f = runHost({"--version"});
    EXPECT_EQ(f.status, 0);
    EXPECT_EQ(f.out, std::string("levelscope-host ") + LEVELSCOPE_VERSION + "\n");
    EXPECT_EQ(f.err, "");
}

// ---------------------------------------------------------------- the default module

// Where the host, copied into the layout a package gives it, finds the module
// when no --module is given. Empty module means none is shipped with it.
struct Layout {
    const char* reason;
    const char* host;
    const char* module;
};

void PrintTo(const Layout& l, std::ostream* os) { *os << l.reason; }

class DefaultModuleTest : public ::testing::TestWithParam<Layout> {};

// The host is copied into a scratch prefix in a package's layout. The first line of validate's
// output must name the module copy placed there, or the build's own module when the layout ships
// none.
TEST_P(DefaultModuleTest, FoundWhereThePackagePutsIt) {
    namespace fs = std::filesystem;
    const Layout& l = GetParam();
    ScratchDirectory dir;
    const fs::path root = fs::path(dir.path()) / "prefix";
    const fs::path hostCopy = root / l.host;
    fs::create_directories(hostCopy.parent_path());
    // Because the copy runs from inside the prefix, where it sits decides which module it finds.
    fs::copy_file(LEVELSCOPE_HOST_EXE, hostCopy);
    std::string expected = LEVELSCOPE_MODULE_FILE;
    if (*l.module != '\0') {
        const fs::path moduleCopy = root / l.module / fs::path(LEVELSCOPE_MODULE_FILE).filename();
        fs::create_directories(moduleCopy.parent_path());
        fs::copy_file(LEVELSCOPE_MODULE_FILE, moduleCopy);
        // canonical gives the absolute path without symbolic links, the form that the first line
        // is compared against.
        expected = fs::canonical(moduleCopy).string();
    }
    // The gate checks alone: enough to load the module it found.
    const Finished f = runProgram({hostCopy.string(), "validate", "--only", "no check has this name"});
    // Removed before any expectation is checked, so a failing case leaves no copies behind.
    fs::remove_all(root);
    // Status 0 needs the gate checks to pass, and they can only pass once the module has loaded.
    EXPECT_EQ(f.status, 0) << f.out << f.err;
    const std::string firstLine = f.out.substr(0, f.out.find('\n'));
    // rfind at position 0 tests for a prefix. The " (" after the path stops a longer path from
    // matching.
    EXPECT_EQ(firstLine.rfind("validating " + expected + " (", 0), 0u) << l.reason << ": expected " << expected
                                                                          << "\n" << f.out;
}

const Layout kLayouts[] = {
    {"a Windows zip: the module beside the host", "levelscope/levelscope-host", "levelscope"},
    {"the tarball and the .deb: bin/ and lib/levelscope/ of one prefix", "usr/bin/levelscope-host",
     "usr/lib/levelscope"},
    {"nothing shipped with it: the module its build made", "elsewhere/levelscope-host", ""},
};

INSTANTIATE_TEST_SUITE_P(Host, DefaultModuleTest, ::testing::ValuesIn(kLayouts));

// ---------------------------------------------------------------- the main command

// The README's main command, run once for the whole suite.
class MainCommand : public ::testing::Test {
protected:
    // The run is made once, and its scratch directory, result and parsed CSV are kept in statics
    // that every MainCommand test reads. They are allocated here and deleted in TearDownTestSuite.
    // Its --at changes only the instance that started as VU, at 3.0 s.
    static void SetUpTestSuite() {
        dir = new ScratchDirectory;
        std::vector<std::string> args = {"run", "--ballistics", "all", "--at", "3.0:ballistics=PPM@VU",
                                         "--csv", *dir / "levelscope.csv", "--plot", *dir / "levelscope.png"};
#if defined(LEVELSCOPE_TEST_AUDIO_FILES)
        // A WAV of the meter outputs is asked for only when audio-file support is built, and the
        // expected listing differs to match.
        args.push_back("--wav");
        args.push_back(*dir / "levelscope.wav");
#endif
        result = new Finished(runHost(args));
        // Parsed once, so each test indexes columns without reading the file again.
        csv = new Csv(readCsv(*dir / "levelscope.csv"));
    }
    // Deleted in the reverse order of their creation.
    static void TearDownTestSuite() {
        delete csv;
        delete result;
        delete dir;
    }
    static ScratchDirectory* dir;
    static Finished* result;
    static Csv* csv;
};
// Static members are defined outside the class and stay null until the suite's setup runs.
ScratchDirectory* MainCommand::dir = nullptr;
Finished* MainCommand::result = nullptr;
Csv* MainCommand::csv = nullptr;

TEST_F(MainCommand, SucceedsQuietlyOnStderrAndLeavesOnlyItsFiles) {
    EXPECT_EQ(result->status, 0) << result->err;
    // The test's stderr is no terminal, so no progress bar is drawn and stderr must be empty.
    EXPECT_EQ(result->err, "") << "no progress bar when stderr is no terminal";
#if defined(LEVELSCOPE_TEST_AUDIO_FILES)
    EXPECT_EQ(dir->entries(), (std::vector<std::string>{"levelscope.csv", "levelscope.png", "levelscope.wav"}));
#else
    EXPECT_EQ(dir->entries(), (std::vector<std::string>{"levelscope.csv", "levelscope.png"}));
#endif
}

TEST_F(MainCommand, SummaryHasTheChangeAndALinePerInstance) {
    // 3.0 s at 48000 Hz is sample 144000.
    EXPECT_TRUE(matches(result->out, "^change:  VU: Ballistics=PPM at 3.000000 s \\(sample 144000\\)$")) << result->out;
    for (const char* name : {"VU", "PPM", "Peak", "Headroom"}) {
        // form, highest (Headroom: lowest) in dBFS, where, final (held),
        // time asleep, cost per second of audio
        const std::string line = std::string("^") + name +
                                 " +amplitude +(highest|lowest) .+ dBFS.* +[0-9.]+ s +.+ dBFS.*, held +0\\.964 s +"
                                 "[0-9.]+ (us|ms)$";
        // Each instance falls asleep at the same sample, so all four report 0.964 s held, which is
        // (504000 − 457728) / 48000 = 46272 / 48000.
        EXPECT_TRUE(matches(result->out, line)) << name << "\n" << result->out;
    }
}

TEST_F(MainCommand, CsvHasTimeInputAndOneColumnPerInstance) {
    // The order is fixed: time, the input, then one column per instance in the order of the list.
    EXPECT_EQ(csv->header, (std::vector<std::string>{"time", "input", "VU", "PPM", "Peak", "Headroom"}));
    ASSERT_EQ(csv->rows(), 504000u) << "9.5 s of signal and 1 s of tail at 48 kHz";
    // Row 1 is 1/48000 s. The tight tolerance requires the written time to be almost exactly that
    // value, while the last row, a larger number, is allowed 1e-10.
    EXPECT_NEAR((*csv)["time"][1], 1.0 / 48000.0, 1e-16);
    EXPECT_NEAR((*csv)["time"][503999], 503999.0 / 48000.0, 1e-10);
}

// Each segment covers samples [from * 48000, to * 48000). For example, the first burst is samples
// 24000 to 71999. −20 dBFS is an amplitude of 0.1, and −6 dBFS is 10^(−6/20) ≈ 0.501187.
TEST_F(MainCommand, InputIsTheBuiltInSignal) {
    struct Segment {
        double from, to, peak;
        const char* what;
    };
    const Segment segments[] = {
        {0.0, 0.5, 0.0, "leading silence"},       {0.5, 1.5, 0.1, "burst at -20 dBFS"},
        {1.5, 2.5, 0.0, "silence"},               {2.5, 3.5, 0.501187, "burst at -6 dBFS"},
        {3.5, 4.5, 0.0, "silence"},               {4.5, 5.5, 1.0, "burst at 0 dBFS"},
        {5.5, 9.5, 0.0, "the long silence"},      {9.5, 10.5, 0.0, "the tail, input stopped"},
    };
    const std::vector<double>& input = (*csv)["input"];
    for (const Segment& s : segments) {
        double peak = 0.0;
        for (size_t i = static_cast<size_t>(s.from * 48000); i < static_cast<size_t>(s.to * 48000); ++i)
            peak = std::max(peak, std::fabs(input[i]));
        // The largest absolute value in the segment must match the level given to within 1e-6, and
        // silence must be exactly 0.
        EXPECT_NEAR(peak, s.peak, 1e-6) << s.what;
    }
}

TEST_F(MainCommand, ASleepingInstanceHoldsItsLastReading) {
    // Input stops at 456000; the countdown of one block ends in the block
    // that finishes at 457728, and nothing is processed after it.
    for (const char* name : {"VU", "PPM", "Peak", "Headroom"}) {
        // The sleep starts at sample 457728, and every later sample must equal the last one
        // computed before it.
        const std::vector<double>& trace = (*csv)[name];
        for (size_t i = 457728; i < trace.size(); ++i)
            ASSERT_EQ(trace[i], trace[457727]) << name << " moved at sample " << i << " while asleep";
    }
    // Headroom, under its own fast release, is back at exactly 1 by then;
    // the others are still on their way down when they fall asleep.
    for (const char* name : {"VU", "PPM", "Peak"})
        EXPECT_NE((*csv)[name][457726], (*csv)[name][457727]) << name << ": still decaying up to the sleep";
    // Headroom must read exactly 1.0 on the last sample before the sleep, with no rounding
    // allowed.
    EXPECT_EQ((*csv)["Headroom"][457727], 1.0);
}

// A second run without --at is the reference. The other three instances must match it exactly
// throughout, and VU must match it before sample 144000 and differ at that sample.
TEST_F(MainCommand, OnlyTheVuTraceSwitchesAtThreeSeconds) {
    ScratchDirectory plain;
    const Finished f = runHost({"run", "--ballistics", "all", "--csv", plain / "t.csv"});
    ASSERT_EQ(f.status, 0) << f.err;
    const Csv unchanged = readCsv(plain / "t.csv");
    for (const char* name : {"PPM", "Peak", "Headroom"})
        EXPECT_EQ((*csv)[name], unchanged[name]) << name << " keeps its own ballistics";
    const std::vector<double>& vu = (*csv)["VU"];
    for (size_t i = 0; i < 144000; ++i) ASSERT_EQ(vu[i], unchanged["VU"][i]) << "VU changed early, at sample " << i;
    EXPECT_NE(vu[144000], unchanged["VU"][144000]) << "VU not switched at sample 144000 (3.0 s)";
}

// Width and height of a PNG, from its header.
std::pair<uint32_t, uint32_t> pngSize(const std::string& png) {
    if (png.size() < 24 || png.substr(0, 8) != std::string("\x89PNG\r\n\x1a\n", 8)) return {0, 0};
    // Each byte is cast to unsigned char before widening, so bytes of 0x80 and above are not
    // sign-extended.
    auto be32 = [&](size_t at) {
        return (static_cast<uint32_t>(static_cast<unsigned char>(png[at])) << 24) |
               (static_cast<uint32_t>(static_cast<unsigned char>(png[at + 1])) << 16) |
               (static_cast<uint32_t>(static_cast<unsigned char>(png[at + 2])) << 8) |
               static_cast<uint32_t>(static_cast<unsigned char>(png[at + 3]));
    };
    return {be32(16), be32(20)};
}

TEST_F(MainCommand, PlotIsAPngOfTheRightSize) {
    // A run of the built-in signal has one channel, so the plot is 1600 by 1000 pixels.
    EXPECT_EQ(pngSize(readFile(*dir / "levelscope.png")), (std::pair<uint32_t, uint32_t>{1600, 1000}));
}

// Every kind of run gets its picture drawn: gnuplot takes the script for
// any number of channels, both scales, both forms at once and a module
// with no lists; one channel is 1000 pixels high, more make it taller.
struct PlotCase {
    const char* reason;
    std::vector<std::string> args;  // "{dir}" is the scratch directory
    // 0 is used for runs of files with several channels, whose plot must be taller than 1000
    // pixels.
    uint32_t height;                // 0: more than 1000
};

void PrintTo(const PlotCase& c, std::ostream* os) { *os << c.reason; }

class PlotTest : public ::testing::TestWithParam<PlotCase> {};

// The width is always 1600. The height is either a given value or, for files with several
// channels, only required to exceed 1000.
TEST_P(PlotTest, DrawsAPictureOfTheRunsChannels) {
    const PlotCase& c = GetParam();
    ScratchDirectory dir;
#if defined(LEVELSCOPE_TEST_AUDIO_FILES)
    // 2000 frames at 8000 Hz is 0.25 s. At level 0.15, the sixth channel of six.wav peaks at 0.15
    // × 6 = 0.9, below full scale.
    writeTones(dir / "two.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 8000, 2, 2000, 0.3);
    writeTones(dir / "six.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 8000, 6, 2000, 0.15);
#endif
    std::vector<std::string> args = expand(c.args, dir.path());
    // --plot is appended after the case's own arguments.
    args.insert(args.end(), {"--plot", dir / "p.png"});
    const Finished f = runHost(args);
    ASSERT_EQ(f.status, 0) << f.err;
    const auto [width, height] = pngSize(readFile(dir / "p.png"));
    EXPECT_EQ(width, 1600u);
    if (c.height != 0) {
        EXPECT_EQ(height, c.height);
    } else {
        EXPECT_GT(height, 1000u);
    }
}

// The built-in runs use 8000 Hz, a sixth of the default rate's samples. The six-channel file has 6
// × 4 = 24 instances, and ch3-VU selects one of them by its label.
const PlotCase kPlots[] = {
    {"the linear scale", {"run", "--ballistics", "all", "--plot-scale", "linear", "--rate", "8000"}, 1000},
    {"the logarithmic form alone", {"run", "--output-type", "linear", "--rate", "8000"}, 1000},
    {"both forms, on two axes", {"run", "--ballistics", "all", "--at", "2:output-type=linear@PPM", "--rate", "8000"},
     1000},
    {"a module without lists", {"run", "--module", "TOY", "--rate", "8000"}, 1000},
#if defined(LEVELSCOPE_TEST_AUDIO_FILES)
    {"two channels", {"run", "{dir}/two.wav", "--ballistics", "all"}, 0},
    {"six channels, 24 instances", {"run", "{dir}/six.wav", "--ballistics", "all", "--at", "0.1:ballistics=Peak@ch3-VU"},
     0},
#endif
};

INSTANTIATE_TEST_SUITE_P(Host, PlotTest, ::testing::ValuesIn(kPlots));

#if defined(LEVELSCOPE_TEST_AUDIO_FILES)
// The WAV must have one frame per CSV row, at 48000 Hz, with four channels. Every 97th row's CSV
// value, cast to float, must equal the float the WAV holds.
TEST_F(MainCommand, WavHoldsTheSameMeterOutputsAsTheCsv) {
    SF_INFO info{};
    SNDFILE* file = sf_open((*dir / "levelscope.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(info.channels, 4);
    EXPECT_EQ(info.frames, 504000);
    EXPECT_EQ(info.samplerate, 48000);
    EXPECT_EQ(info.format, SF_FORMAT_WAVEX | SF_FORMAT_FLOAT) << "four channels: WAVE_FORMAT_EXTENSIBLE";
    std::vector<float> samples(static_cast<size_t>(info.frames) * 4);
    // sf_readf_float counts frames, so a full read returns info.frames.
    EXPECT_EQ(sf_readf_float(file, samples.data(), info.frames), info.frames);
    sf_close(file);
    const char* names[] = {"VU", "PPM", "Peak", "Headroom"};
    for (size_t k = 0; k < 4; ++k) {
        const std::vector<double>& column = (*csv)[names[k]];
        // A step of 97 checks values spread across the run without comparing all 504000 rows.
        for (size_t i = 0; i < column.size(); i += 97)
            ASSERT_EQ(static_cast<float>(column[i]), samples[i * 4 + k]) << names[k] << " sample " << i;
    }
}
#endif

// ---------------------------------------------------------------- timing of the protocol

struct SleepCase {
    int block;
    // The time asleep as the summary line prints it, to three decimals.
    const char* asleep;
    const char* reason;
};

void PrintTo(const SleepCase& c, std::ostream* os) { *os << "blocks of " << c.block; }

class SleepTest : public ::testing::TestWithParam<SleepCase> {};

// The run uses the built-in signal with its default tail. Only the block size varies, and the VU
// summary line's time asleep must match.
TEST_P(SleepTest, TimeAsleepFollowsTheBlocks) {
    const SleepCase& c = GetParam();
    const Finished f = runHost({"run", "--block", std::to_string(c.block)});
    ASSERT_EQ(f.status, 0) << f.err;
    EXPECT_TRUE(matches(f.out, std::string("^VU +.* ") + c.asleep + " s +[0-9.]+ (us|ms)$")) << c.reason << "\n" << f.out;
}

// Input stops at 456000 and the run ends at 504000. With blocks of 1024, input stops inside the
// block ending at 456704, the countdown block ends at 457728, and 46272 / 48000 = 0.964 s. Blocks
// of 1000 sleep from 457000, giving 0.979 s. Blocks of 4096 sleep from 462848, giving 0.857 s.
const SleepCase kSleeps[] = {
    {1024, "0.964", "input stops inside a block; asleep from the end of the block after the countdown"},
    {1000, "0.979", "input stops on a block boundary: one block of countdown, then asleep"},
    {4096, "0.857", "the countdown is one announced block, so large blocks sleep later"},
};

INSTANTIATE_TEST_SUITE_P(Host, SleepTest, ::testing::ValuesIn(kSleeps));

// With --tail 0, the run ends when the input does, so no instance has any time asleep.
TEST(HostRun, NoSleepWithoutATail) {
    const Finished f = runHost({"run", "--tail", "0"});
    ASSERT_EQ(f.status, 0) << f.err;
    EXPECT_TRUE(matches(f.out, "^VU +.* 0.000 s +[0-9.]+ (us|ms)$")) << f.out;
}

// A change sent with --at takes effect at exactly its sample, whatever the
// blocks.
class TimedChange : public ::testing::Test {
protected:
    // Runs the built-in signal with one VU instance and no tail, writing t.csv into the fixture's
    // directory, which each call overwrites. Returns the named column.
    std::vector<double> trace(const std::vector<std::string>& extra, const std::string& column = "VU") {
        std::vector<std::string> args = {"run", "--ballistics", "VU", "--tail", "0", "--csv", dir / "t.csv"};
        args.insert(args.end(), extra.begin(), extra.end());
        const Finished f = runHost(args);
        EXPECT_EQ(f.status, 0) << f.err;
        // The status is only EXPECTed, so the CSV is read even after a failed run, and the
        // comparison that follows reports the difference.
        return readCsv(dir / "t.csv")[column];
    }
    ScratchDirectory dir;
};

// 2.7 s × 48000 = 129600. Blocks of 7 and 4096 do not divide 129600, so the change falls inside a
// block, and the trace must still be identical. Giving the time as 129600smp or 2700ms, or the
// item in lower case, must give the same trace.
TEST_F(TimedChange, LandsOnItsSampleWhateverTheBlockSize) {
    const std::vector<double> plain = trace({});
    const std::vector<double> changed = trace({"--at", "2.7:ballistics=Peak"});
    ASSERT_EQ(plain.size(), changed.size());
    for (size_t i = 0; i < 129600; ++i) ASSERT_EQ(plain[i], changed[i]) << "changed early, at sample " << i;
    EXPECT_NE(plain[129600], changed[129600]) << "not changed at sample 129600 (2.7 s)";
    for (const char* block : {"100", "7", "4096"})
        EXPECT_EQ(trace({"--at", "2.7:ballistics=Peak", "--block", block}), changed) << "blocks of " << block;
    EXPECT_EQ(trace({"--at", "129600smp:ballistics=Peak"}), changed) << "the same time in samples";
    EXPECT_EQ(trace({"--at", "2700ms:ballistics=peak"}), changed) << "milliseconds, item named in lower case";
}

TEST_F(TimedChange, WakesASleepingInstanceForItsEvent) {
    // Asleep from 457728; the change at 480000 falls in the block that
    // starts at 479232, which is processed again from its start; the
    // countdown restarts at the change and ends in the block ending 481280.
    std::vector<std::string> args = {"run", "--ballistics", "VU", "--at", "10.0:ballistics=Peak", "--csv", dir / "t.csv"};
    const Finished f = runHost(args);
    ASSERT_EQ(f.status, 0) << f.err;
    // Asleep 457728 to 479232, which is 21504 samples, and again from 481280 to 504000, which is
    // 22720. (21504 + 22720) / 48000 = 0.921 s.
    EXPECT_TRUE(matches(f.out, "^VU +.* 0.921 s +[0-9.]+ (us|ms)$")) << f.out;
    const std::vector<double> t = readCsv(dir / "t.csv")["VU"];
    for (size_t i = 457728; i < 479232; ++i) ASSERT_EQ(t[i], t[457727]) << "moved while asleep, at " << i;
    EXPECT_NE(t[479232], t[457727]) << "not woken at the start of the event's block";
    for (size_t i = 481280; i < t.size(); ++i) ASSERT_EQ(t[i], t[481279]) << "moved after falling asleep again, at " << i;
    // The sample just before the second sleep must still differ from the held value, so the
    // countdown really runs up to 481280.
    EXPECT_NE(t[481278], t[481279]);
}

TEST_F(TimedChange, OutputTypeChangesAtItsSample) {
    // The first burst starts at 0.5 s from silence: the amplitude form reads
    // 0 there, the logarithmic form its floor, -1000.
    const std::vector<double> t = trace({"--at", "0.5:output-type=linear", "--block", "333"});
    EXPECT_EQ(t[23999], 0.0);
    EXPECT_EQ(t[24000], -1000.0);
}

TEST(HostRun, OutputTypeFromTheStart) {
    ScratchDirectory dir;
    const Finished f = runHost({"run", "--output-type", "linear", "--tail", "0", "--csv", dir / "t.csv"});
    ASSERT_EQ(f.status, 0) << f.err;
    // The input starts in silence, so from the first sample on the output type set on the command
    // line gives -1000.
    EXPECT_EQ(readCsv(dir / "t.csv")["VU"][0], -1000.0);
}

// ---------------------------------------------------------------- changes for some instances only

// A change with @WHICH reaches the instances it names and no other: every
// column of a run with one instance per ballistics must equal a run of that
// ballistics alone, given exactly the changes that named its column.
struct Selected {
    const char* at;                    // as given to --at
    std::vector<std::string> columns;  // the instances it must reach
    const char* label;                 // on its change line
};

struct SelectorCase {
    const char* reason;
    const char* source;  // "builtin", or "stereo" for a two-channel file
    // Each change is passed as its own --at, in this order.
    std::vector<Selected> changes;
};

void PrintTo(const SelectorCase& c, std::ostream* os) { *os << c.reason; }

class SelectedChange : public ::testing::TestWithParam<SelectorCase> {
protected:
    // The two-channel file is written once for the whole suite, and the cache of runs starts
    // empty.
    static void SetUpTestSuite() {
        dir = new ScratchDirectory;
        runs = new std::map<std::string, Csv>;
#if defined(LEVELSCOPE_TEST_AUDIO_FILES)
        // Half a second of a tone, louder on the second channel.
        writeTones(*dir / "stereo.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100, 2, 22050, 0.3);
#endif
    }
    static void TearDownTestSuite() {
        delete runs;
        delete dir;
    }

    // The built-in signal at 8000 Hz with no tail, four arguments; or the stereo file with a 0.2 s
    // tail, three arguments. ReachesTheNamedInstancesAndNoOther counts on these lengths.
    static std::vector<std::string> sourceArgs(const std::string& source) {
        if (source == "stereo") return {*dir / "stereo.wav", "--tail", "0.2"};
        return {"--rate", "8000", "--tail", "0"};
    }

    // The CSV of a run, each distinct run once per suite.
    static const Csv& run(const std::vector<std::string>& extra, Finished* result = nullptr) {
        std::string key;
        for (const std::string& a : extra) key += a + "\n";
        auto found = runs->find(key);
        if (found != runs->end() && result == nullptr) return found->second;
        const std::string csv = *dir / ("run" + std::to_string(runs->size()) + ".csv");
        std::vector<std::string> args = {"run"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.insert(args.end(), {"--csv", csv});
        const Finished f = runHost(args);
        EXPECT_EQ(f.status, 0) << key << f.err;
        if (result != nullptr) *result = f;
        // A std::map does not move its elements when others are inserted, so the returned
        // reference stays valid across later runs.
        return (*runs)[key] = readCsv(csv);
    }

    static ScratchDirectory* dir;
    static std::map<std::string, Csv>* runs;
};
ScratchDirectory* SelectedChange::dir = nullptr;
std::map<std::string, Csv>* SelectedChange::runs = nullptr;

// All the changes go into one run with every instance. Then, for each meter column, a reference
// run with only that column's ballistics is made, carrying the changes that name that column with
// their selectors stripped. The two columns must match sample for sample.
TEST_P(SelectedChange, ReachesTheNamedInstancesAndNoOther) {
    const SelectorCase& c = GetParam();
    std::vector<std::string> args = sourceArgs(c.source);
    args.insert(args.end(), {"--ballistics", "all"});
    for (const Selected& s : c.changes) args.insert(args.end(), {"--at", s.at});
    Finished f;
    const Csv together = run(args, &f);
    for (const Selected& s : c.changes)
        EXPECT_TRUE(matches(f.out, std::string("^change:  ") + s.label + " at ")) << s.at << "\n" << f.out;

    for (size_t k = 0; k < together.header.size(); ++k) {
        const std::string& column = together.header[k];
        // Skips time and every input column: "input", or "input ch1" and the like for a file.
        if (column == "time" || column.rfind("input", 0) == 0) continue;
        // "VU", or "ch2 VU" with a file of several channels.
        const std::string ballistics = column.substr(column.find_last_of(' ') + 1);
        std::vector<std::string> alone = sourceArgs(c.source);
        alone.insert(alone.end(), {"--ballistics", ballistics});
        for (const Selected& s : c.changes) {
            if (std::find(s.columns.begin(), s.columns.end(), column) == s.columns.end()) continue;
            const std::string at = s.at;
            // "2.7:ballistics=Peak@VU" becomes "2.7:ballistics=Peak", which in a run with one
            // instance reaches that instance.
            alone.insert(alone.end(), {"--at", at.substr(0, at.find('@'))});
        }
        const Csv& reference = run(alone);
        // alone is longer than the source arguments plus "--ballistics X" only when a change was
        // added. In that case the same run without changes must differ in this column, or the
        // comparison would show nothing.
        if (alone.size() > sourceArgs(c.source).size() + 2) {
            // The first size + 2 arguments are the source arguments plus --ballistics and its
            // value.
            const Csv& unchanged = run({alone.begin(), alone.begin() + static_cast<ptrdiff_t>(sourceArgs(c.source).size() + 2)});
            EXPECT_TRUE(reference[column] != unchanged[column])
                << column << ": the change never shows (lost, or undone by the start setting), so this row proves nothing";
        }
        ASSERT_EQ(together[column].size(), reference[column].size()) << column;
        for (size_t i = 0; i < together[column].size(); ++i)
            ASSERT_EQ(together[column][i], reference[column][i]) << c.reason << ": " << column << " at sample " << i;
    }
}

// Columns count from 1 across every channel of a file. In the stereo rows, ch1 holds columns 1 to
// 4, so @6 is ch2 PPM. A selector by starting ballistics reaches that instance on every channel.
// 6smp is sample 6.
const SelectorCase kSelectors[] = {
    {"by the ballistics the instance started with", "builtin", {{"2.7:ballistics=Peak@VU", {"VU"}, "VU: Ballistics=Peak"}}},
    {"by column", "builtin", {{"2.7:ballistics=Peak@1", {"VU"}, "VU: Ballistics=Peak"}}},
    {"by the last column", "builtin", {{"2.7:ballistics=VU@4", {"Headroom"}, "Headroom: Ballistics=VU"}}},
    {"a name matched like list items", "builtin", {{"2.7:ballistics=VU@head-room", {"Headroom"}, "Headroom: Ballistics=VU"}}},
    {"a pin other than the ballistics", "builtin",
     {{"0.5:output-type=linear@ppm", {"PPM"}, "PPM: Output Type=linear"}}},
    {"no selector: every instance", "builtin",
     {{"2.7:output-type=linear", {"VU", "PPM", "Peak", "Headroom"}, "Output Type=linear"}}},
    {"at the first sample, after the instance's own setting", "builtin",
     {{"0:ballistics=PPM@Peak", {"Peak"}, "Peak: Ballistics=PPM"}}},
    {"two instances trading ballistics at one sample", "builtin",
     {{"2.7:ballistics=PPM@VU", {"VU"}, "VU: Ballistics=PPM"}, {"2.7:ballistics=VU@PPM", {"PPM"}, "PPM: Ballistics=VU"}}},
    {"one change for one instance, another for all", "builtin",
     {{"1.2:ballistics=Peak@2", {"PPM"}, "PPM: Ballistics=Peak"},
      {"6smp:output-type=linear", {"VU", "PPM", "Peak", "Headroom"}, "Output Type=linear"}}},
#if defined(LEVELSCOPE_TEST_AUDIO_FILES)
    {"a ballistics on every channel of a file", "stereo",
     {{"0.2:ballistics=Peak@VU", {"ch1 VU", "ch2 VU"}, "VU: Ballistics=Peak"}}},
    {"a column of a file counts across channels", "stereo",
     {{"0.2:ballistics=Peak@6", {"ch2 PPM"}, "ch2 PPM: Ballistics=Peak"}}},
    {"one instance of a file by its label", "stereo",
     {{"0.2:ballistics=VU@ch1-headroom", {"ch1 Headroom"}, "ch1 Headroom: Ballistics=VU"}}},
#endif
};

INSTANTIATE_TEST_SUITE_P(Host, SelectedChange, ::testing::ValuesIn(kSelectors));

// ---------------------------------------------------------------- other modules, other files

TEST(HostRun, DrivesAModuleThatIsNotOurs) {
    ScratchDirectory dir;
    // The toy module has a Mode list. At 48 kHz, 2.0 s is sample 96000.
    const Finished f = runHost({"run", "--module", toyLibrary("toy_module"), "--at", "2.0:mode=Fast", "--csv", dir / "t.csv"});
    ASSERT_EQ(f.status, 0) << f.err;
    EXPECT_TRUE(matches(f.out, "^module:  Toy follower ")) << f.out;
    EXPECT_TRUE(matches(f.out, "^change:  Mode=Fast at 2.000000 s \\(sample 96000\\)$")) << f.out;
    // A module that is not a meter gets one column, named as the summary's module line names it.
    EXPECT_EQ(readCsv(dir / "t.csv").header, (std::vector<std::string>{"time", "input", "Toy follower"}));
}

TEST(HostRun, ProgressBarOnlyOnATerminal) {
    // Blocks of one sample at a high rate: long enough to need a bar.
    const std::vector<std::string> args = {LEVELSCOPE_HOST_EXE, "run", "--ballistics", "all", "--block", "1",
                                           "--rate", "384000", "--tail", "0"};
    const Finished onTerminal = runProgramWithTerminal(args);
    ASSERT_EQ(onTerminal.status, 0) << onTerminal.err;
    ASSERT_FALSE(onTerminal.err.empty()) << "nothing on the terminal";
    // Each redraw starts with a carriage return, then brackets filled with '#' and '.', then a
    // percentage.
    EXPECT_TRUE(matches(onTerminal.err, "\\r\\[#*\\.*\\] +[0-9]+%")) << "no bar on the terminal: " << onTerminal.err;
    // Ending on a carriage return leaves the cursor at the start of the line, so the bar is wiped.
    EXPECT_EQ(onTerminal.err.back(), '\r') << "the bar is wiped at the end";
    EXPECT_TRUE(matches(onTerminal.out, "^Headroom ")) << "the summary still goes to stdout";
}

#if defined(LEVELSCOPE_TEST_AUDIO_FILES)
struct FileCase {
    const char* name;
    int format;
    int rate;
    int channels;
    int frames;
};

void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

class AudioFileTest : public ::testing::TestWithParam<FileCase> {};

// The expected row count is the file's frames plus round(0.5 × rate). For stereo.wav that is 30000
// + 22050 = 52050, and the last time is 52049 / 44100. Every 37th input frame is compared within
// 2/32768, to allow for the rounding of PCM formats.
TEST_P(AudioFileTest, OneInstancePerChannelAtTheFilesRate) {
    const FileCase& c = GetParam();
    ScratchDirectory dir;
    const std::string path = dir / c.name;
    const std::vector<float> samples = writeTones(path, c.format, c.rate, c.channels, c.frames, 0.25);
    ASSERT_FALSE(samples.empty());

    const Finished f = runHost({"run", path, "--tail", "0.5", "--csv", dir / "t.csv"});
    ASSERT_EQ(f.status, 0) << f.err;
    EXPECT_EQ(f.err, "") << "a whole file gets no warning";
    const Csv csv = readCsv(dir / "t.csv");
    const int tail = static_cast<int>(std::lround(0.5 * c.rate));
    ASSERT_EQ(csv.rows(), static_cast<size_t>(c.frames + tail));
    EXPECT_NEAR(csv["time"].back(), (c.frames + tail - 1) / static_cast<double>(c.rate), 1e-8);
    for (int ch = 1; ch <= c.channels; ++ch) {
        // A mono file keeps the plain names.
        const std::string input = c.channels == 1 ? "input" : "input ch" + std::to_string(ch);
        const std::string meter = c.channels == 1 ? "VU" : "ch" + std::to_string(ch) + " VU";
        const std::vector<double>& column = csv[input];
        ASSERT_EQ(column.size(), csv.rows()) << input;
        for (int i = 0; i < c.frames; i += 37)
            ASSERT_NEAR(column[static_cast<size_t>(i)], samples[static_cast<size_t>(i * c.channels + ch - 1)], 2.0 / 32768)
                << input << " sample " << i;
        // The tail feeds silence, so the last input value is exactly 0.
        EXPECT_EQ(column.back(), 0.0) << "the tail is silence";
        EXPECT_TRUE(matches(f.out, "^" + meter + " ")) << f.out;
        EXPECT_EQ(csv[meter].size(), csv.rows());
    }
}

// lround rounds halves away from zero, so the 11025 Hz file gets a tail of round(5512.5) = 5513
// samples, and 5000 + 5513 = 10513 rows.
const FileCase kFiles[] = {
    {"stereo.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, 30000},
    {"mono.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 96000, 1, 50000},
    {"three.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 22050, 3, 20000},
    {"odd-rate.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 11025, 1, 5000},
};

INSTANTIATE_TEST_SUITE_P(Host, AudioFileTest, ::testing::ValuesIn(kFiles));

// A file cut short, as a recording that was stopped or a copy that did not
// finish: its header promises more frames than it holds.
struct ShortFileCase {
    const char* name;
    int format;
    const char* reason;
};

void PrintTo(const ShortFileCase& c, std::ostream* os) { *os << c.name; }

class ShortFileTest : public ::testing::TestWithParam<ShortFileCase> {};

// A 20000-frame mono file is written and then cut to half its bytes. The host must exit 0, print
// one warning line that gives the frames it found, and meter those frames and no more.
TEST_P(ShortFileTest, MeteredAsFarAsItGoesWithOneWarning) {
    const ShortFileCase& c = GetParam();
    ScratchDirectory dir;
    const std::string path = dir / c.name;
    SF_INFO info{};
    info.samplerate = 8000;
    info.channels = 1;
    info.format = c.format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    std::vector<float> samples(20000);
    // Sample i is 0.5 × sin(0.05 × i), a tone within full scale.
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(0.5 * std::sin(0.05 * i));
    sf_writef_float(file, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(file);
    // Halving the file keeps the header and drops the back part of the audio, so the header's
    // counts promise more than the file holds.
    std::filesystem::resize_file(path, std::filesystem::file_size(path) / 2);

    const Finished f = runHost({"run", path, "--tail", "0", "--csv", dir / "t.csv"});
    ASSERT_EQ(f.status, 0) << c.reason << "\n" << f.err;
    std::smatch held;
    const std::string err = f.err;
    // regex_match must match all of stderr, so the warning has to be the only line, including its
    // line feed. The group captures the frame count.
    ASSERT_TRUE(std::regex_match(err, held, std::regex("levelscope-host: warning: '.*" + std::string(c.name) +
                                                       "' holds less audio than its header promises: metering the "
                                                       "([0-9]+) frames \\([0-9.]+ s\\) it has\n")))
        << c.reason << ": one warning line\n" << f.err;
    const size_t frames = std::stoul(held[1]);
    // Accepts any count above 5000 and at most 10000.
    EXPECT_GT(frames, 5000u) << c.reason;
    EXPECT_LT(frames, 10001u) << c.reason;
    const Csv csv = readCsv(dir / "t.csv");
    // With --tail 0, the rows are exactly the frames the warning reports.
    ASSERT_EQ(csv.rows(), frames) << c.reason << ": every frame the file holds, and no other";
    for (size_t i = 0; i < frames; i += 7)
        ASSERT_NEAR(csv["input"][i], samples[i], 2.0 / 32768) << c.reason << ": sample " << i;
}

// Each format records its length in a different place, so each gets its own case.
const ShortFileCase kShortFiles[] = {
    {"cut.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "its data chunk counts more bytes than follow"},
    {"cut.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, "its sound data chunk counts more bytes than follow"},
    {"cut.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, "its stream information counts every frame of the whole"},
};

INSTANTIATE_TEST_SUITE_P(Host, ShortFileTest, ::testing::ValuesIn(kShortFiles));
#endif

}  // namespace
}  // namespace levelscope::testing
