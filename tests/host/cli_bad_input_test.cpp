// levelscope-host given what it cannot use: a bad option, file, module or
// output, each refused with one clear line, a status and nothing on disk;
// and the validator stopping at a module that cannot be loaded or read.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cli_test_support.h"

namespace levelscope::testing {
namespace {

// Counts newline characters, so a last line without one is not counted, and the one-line checks
// need the message to end in a newline.
size_t lines(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

// "TOY" in a row stands for the clean toy module.
struct BadInput {
    // reason names the row in failures; status is the exit status the host must return.
    const char* reason;
    std::vector<std::string> args;  // "{dir}" is the scratch directory
    int status;
    const char* message;  // a pattern for the start of the one line on stderr; the unit tests hold the rest
};

// A WAV header that announces no frames at all.
std::string emptyWav() {
    // A fixed 44-byte array rather than a string literal, since it holds zero bytes. The
    // std::string takes its length from sizeof, not from the first zero.
    const unsigned char header[44] = {'R', 'I', 'F', 'F', 36, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                                      16,  0,   0,   0,   1,  0, 1, 0, 0x44, 0xAC, 0, 0, 0x88, 0x58, 1, 0,
                                      2,   0,   16,  0,   'd', 'a', 't', 'a', 0, 0, 0, 0};
    return std::string(reinterpret_cast<const char*>(header), sizeof header);
}

// Gives googletest the row's reason to print for a failing parameter, instead of a dump of the
// struct's bytes.
void PrintTo(const BadInput& c, std::ostream* os) { *os << c.reason; }

// A value-parameterised fixture with no state of its own; each test reads its row through
// GetParam.
class BadInputTest : public ::testing::TestWithParam<BadInput> {};

// Each row runs in its own scratch directory with the same fixtures. Whatever the command, it must
// end with the row's status and one stderr line starting 'levelscope-host: ' and the row's
// message. Nothing may go to stdout, and no file may be created or removed.
TEST_P(BadInputTest, OneClearLineAndNothingWritten) {
    const BadInput& c = GetParam();
    ScratchDirectory dir;
    // These fixtures serve the file rows: a text file, a WAV header announcing no frames, a
    // zero-byte file, and a file named like a library that is not one.
    writeFile(dir / "notaudio.wav", "this is a text file, not audio\n");
    writeFile(dir / "empty.wav", emptyWav());
    writeFile(dir / "zero.wav", "");
    writeFile(dir / "notalibrary.so", "not a library\n");
    // The listing is taken after the fixtures are written, so the last check sees only what the
    // host itself left or removed.
    const std::vector<std::string> before = dir.entries();
    // Replaces '{dir}' in each argument with the scratch directory, as the rows' paths expect.
    std::vector<std::string> args = expand(c.args, dir.path());
    // Run rows without their own --plot get a CSV and a plot in the scratch directory, so any
    // partial output left behind shows in the listing. For example, run --block 0 becomes run
    // --block 0 --csv DIR/out.csv --plot DIR/out.png. Rows that already give --plot keep their own
    // outputs.
    if (args[0] == "run" && std::find(args.begin(), args.end(), "--plot") == args.end()) {
        for (const char* extra : {"--csv", "{dir}/out.csv", "--plot", "{dir}/out.png"})
            args.push_back(expand({extra}, dir.path())[0]);
    }
    const Finished f = runHost(args);
    EXPECT_EQ(f.status, c.status) << c.reason << "\nstderr: " << f.err;
    EXPECT_EQ(lines(f.err), 1u) << c.reason << ": exactly one line\n" << f.err;
    // The match is anchored at the start of stderr with the program name; a row's pattern may end
    // in $ to bind the end too.
    EXPECT_TRUE(matches(f.err, std::string("^levelscope-host: ") + c.message)) << c.reason << "\n" << f.err;
    EXPECT_EQ(f.out, "") << c.reason;
    // Comparing with the earlier listing catches partial CSVs and plots as well as a removed
    // fixture.
    EXPECT_EQ(dir.entries(), before) << c.reason << ": something was left on disk";
}

// Status 2 marks rows whose command line is wrong (options, values, names, times, columns). Status
// 1 marks a file, module or output that cannot be opened, read, loaded or written. Each message is
// a regex for the start of the line, hence the escaped brackets and question marks. 4294967297 in
// the last row is 2^32 + 1, beyond any 32-bit value.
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
     "unknown option --module; it is an option of levelscope-host run, levelscope-host validate and "
     "levelscope-host live \\(see levelscope-host --help\\)$"},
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

// Each kBadInputs row becomes one parameter of BadInputTest, printed in failures by the PrintTo
// above.
INSTANTIATE_TEST_SUITE_P(Host, BadInputTest, ::testing::ValuesIn(kBadInputs));

// module is the library path given to --module. tally must match a whole line, anchored at both
// ends, while line is matched only at the start, after 'FAIL  '.
struct ModuleRefusal {
    const char* reason;
    const char* module;
    const char* line;  // the FAIL line validate prints
    const char* tally;
};

void PrintTo(const ModuleRefusal& c, std::ostream* os) { *os << c.reason; }

class ValidateRefusesTest : public ::testing::TestWithParam<ModuleRefusal> {};

// A failed check ends validate with status 1, not the 2 of the usage errors, and the tally shows
// how far it got before stopping.
TEST_P(ValidateRefusesTest, ReportsTheFailedCheckAndStops) {
    const ModuleRefusal& c = GetParam();
    const Finished f = runHost({"validate", "--module", c.module});
    EXPECT_EQ(f.status, 1) << c.reason;
    EXPECT_TRUE(matches(f.out, std::string("^FAIL  ") + c.line)) << c.reason << "\n" << f.out;
    EXPECT_TRUE(matches(f.out, std::string("^") + c.tally + "$")) << c.reason << "\n" << f.out;
}

// The tallies count the checks before the stop. A library without main fails the first check; a
// wrong magic passes one check first. The missing-pins row accepts any number of passes and 1 to 9
// failures.
const ModuleRefusal kRefusals[] = {
    {"a library without main", FAKE_NO_MAIN, "library: loads and exports main: .* exports no `main`", "0 passed, 1 failed"},
    {"a record with the wrong magic", FAKE_WRONG_MAGIC, "record: .*: magic 0x58585858 instead of 0x5441564F",
     "1 passed, 1 failed"},
    {"no audio pins", FAKE_NO_AUDIO_PINS, "pins: .*: no audio input pin declared", "[0-9]+ passed, [1-9] failed"},
    {"a library that does not exist", "/nonexistent/libnothing.so", "library: .*cannot load module", "0 passed, 1 failed"},
};

INSTANTIATE_TEST_SUITE_P(Host, ValidateRefusesTest, ::testing::ValuesIn(kRefusals));

}  // namespace
}  // namespace levelscope::testing
