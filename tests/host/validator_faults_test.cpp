// The validator against modules of our own making with one known bug each:
// every bug must show as a failed check with the reason, the other checks
// must still run, and the clean module must pass them all.
#include <gtest/gtest.h>

#include <sstream>

#include "host_test_support.h"

namespace levelscope::testing {
namespace {

// Builds the host's command line as "validate --module <module> --timeout 20" and appends extra
// after it, so a caller's own "--timeout" comes later; the toy_hangs entry expects "within 2 s",
// so the host takes that later value.
Finished validate(const std::string& module, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"validate", "--module", module, "--timeout", "20"};
    args.insert(args.end(), extra.begin(), extra.end());
    return runHost(args);
}

// A clean run needs all three: exit status 0, no line anywhere that starts with FAIL, and a tally
// line reporting 0 failed.
TEST(Validator, PassesOurOwnModule) {
    const Finished f = validate(LEVELSCOPE_MODULE_FILE);
    EXPECT_EQ(f.status, 0) << f.out;
    EXPECT_FALSE(matches(f.out, "^FAIL")) << f.out;
    EXPECT_TRUE(matches(f.out, "^[0-9]+ passed, 0 failed$")) << f.out;
}

// A module built outside this project must pass the same way, so the checks do not depend on this
// project's own module.
TEST(Validator, PassesACorrectModuleThatIsNotOurs) {
    const Finished f = validate(toyLibrary("toy_module"));
    EXPECT_EQ(f.status, 0) << f.out;
    EXPECT_TRUE(matches(f.out, "^[0-9]+ passed, 0 failed$")) << f.out;
}

// Expects a header line first, then one "pass" or "FAIL" line per check, then the tally as the
// last line.
TEST(Validator, PrintsALinePerCheckAndTheTally) {
    const Finished f = validate(toyLibrary("toy_module"));
    // Every line but the first and the tally is one check.
    size_t checks = 0;
    std::istringstream lines(f.out);
    std::string line, last;
    std::getline(lines, line);
    EXPECT_TRUE(matches(line, "^validating .*toy_module\\.(so|dll) \\((32|64)-bit host\\), seed [0-9]+$")) << line;
    // The loop keeps each line in last and checks it only once a further line arrives, so the
    // final line is never counted and is left as the tally. For example, a header, three check
    // lines and a tally give checks 3 and last "3 passed, 0 failed".
    while (std::getline(lines, line)) {
        // last is empty only on the first pass, so the header is never taken for a check.
        if (!last.empty()) {
            EXPECT_TRUE(matches(last, "^(pass|FAIL)  [^:]+")) << last;
            ++checks;
        }
        last = line;
    }
    EXPECT_EQ(last, std::to_string(checks) + " passed, 0 failed");
}

// One planted bug: which check must fail, what its line must say, and the bug itself, which is
// printed when an expectation fails.
struct Fault {
    const char* library;
    const char* check;   // the start of the check's name
    const char* detail;  // what its line must say
    const char* reason;
    // With alone set, the tally must show exactly 1 failed; otherwise any count from 1 upward is
    // accepted.
    bool alone = false;  // no other check sees it: the check exists for this bug
};

// Gives gtest the library name for this parameter in its messages. toy_ignores_stamps has two
// entries, so both print the same name.
void PrintTo(const Fault& c, std::ostream* os) { *os << c.library; }

class FaultTest : public ::testing::TestWithParam<Fault> {};

// Status 1 marks a run with failed checks, where 0 marks a clean one.
TEST_P(FaultTest, ShowsAsAFailedCheck) {
    const Fault& c = GetParam();
    std::vector<std::string> extra;
    // A hang costs the whole timeout per check: look at one.
    if (std::string(c.library) == "toy_hangs") extra = {"--only", "random slice points (blocks of 1024", "--timeout", "2"};
    const Finished f = validate(toyLibrary(c.library), extra);
    EXPECT_EQ(f.status, 1) << c.reason << "\n" << f.out;
    // check and detail are joined into one regex without escaping, so detail may hold patterns
    // while check must not contain regex syntax. The FAIL line must start with check and must also
    // contain detail.
    EXPECT_TRUE(matches(f.out, std::string("^FAIL  ") + c.check + ".*" + c.detail)) << c.reason << "\n" << f.out;
    EXPECT_TRUE(matches(f.out, c.alone ? "^[0-9]+ passed, 1 failed$" : "^[0-9]+ passed, [1-9][0-9]* failed$")) << f.out;
    // A passing "library: " line shows the run got past loading the module, so the fault did not
    // stop the checks that come before it.
    EXPECT_TRUE(matches(f.out, "^pass  library: ")) << "the checks before it still ran";
}

// Each entry becomes its own test case, and a library may appear more than once when several
// checks must each catch its bug. The levelscope_planted_* entries are this project's module with
// a queue bug put back in.
const Fault kFaults[] = {
    {"toy_allocates", "no heap allocation or release inside the process entry",
     ": [1-9][0-9]* allocations and [1-9][0-9]* releases", "malloc and free in every process call"},
    {"toy_skips_last", "every output sample written", "left sample [0-9]+ .* unwritten",
     "the last sample of every call never written"},
    {"toy_writes_past", "every output sample written", "wrote (sample [0-9]+ .*, past the end of the call|outside the output buffer)",
     "one sample written after the end of each call"},
    {"toy_ignores_stamps", "block size 17", "output differs first at sample", "list changes applied at block starts"},
    {"toy_fp_mode", "floating-point mode: round up", "differs first at sample",
     "arithmetic in whatever rounding mode the caller left"},
    {"toy_mxcsr_kept", "floating-point mode: denormals-are-zero", "returned with MXCSR 0x9F80, not the caller's 0x1FC0",
     "flush-to-zero switched on and left on"},
    {"toy_nan_blinds", "NaN, infinite and subnormal input", "blinded: .* reads nan", "one NaN sample sticks for good"},
    {"toy_subnormal", "finite input: no NaN, infinite or subnormal output", "is subnormal",
     "the level decays through the subnormal range"},
    {"toy_in_place", "in-place: input buffer = output buffer", "output differs first at sample",
     "reads back an input sample after writing over it"},
    {"toy_leaks", "close answers 1 and leaves nothing allocated", "1 allocations but 0 releases",
     "close forgets to free the instance"},
    {"toy_writes_unknown", "opcodes outside the table", "opcode -1 wrote through its pointer",
     "unknown opcodes write through the pointer"},
    {"toy_null_properties", "null pointers", "(crashed: (signal|exception)|ended with status)",
     "DispatchOp_GetModuleProperties fills a record it was not given"},
    {"toy_stray_callback", "callbacks carry the caller's own record", "callbacks carried a record",
     "calls the host with a null record"},
    {"toy_sleeps_while_streaming", "no sleep request while the input streams", "sleep requests with the input streaming",
     "asks to sleep after every block"},
    {"toy_shared_state", "several instances at once stay independent", "beside three others: differs first at sample",
     "one level shared by every instance"},
    {"toy_foreign_record", "null and foreign records", "(crashed: (signal|exception)|ended with status|answers)",
     "follows the object field of any record it is handed"},
    {"toy_hangs", "random slice points", "no answer within 2 s", "loops for ever on an empty call"},
    {"toy_plain_clock", "events across the clock's wrap",
     "[1-9] of [0-9]+ sessions give other bits across the wrap; first: .*: output differs first at sample",
     "stamps compared as plain unsigned numbers: changes after 2^32 taken as already behind"},
    {"toy_ignores_stamps", "an event due inside a call takes effect at its own sample",
     "[1-9][0-9]* of [0-9]+ sessions differ from their reference; first: .*: output differs first at sample",
     "every change due in a call applied at its start"},
    {"toy_serial_order", "late events take effect before a call's first sample",
     "[1-9][0-9]* of [0-9]+ sessions differ from their reference; first: .*: output differs first at sample",
     "the queue sorted by comparing stamps with each other: a late change waits behind one 2^31 - 256 ahead"},
    {"toy_resume_unordered", "resume: what the clock left behind is due at once",
     "[1-9] of [0-9]+ sessions differ from their reference; first: .*: output differs first at sample",
     "resume raises late stamps but leaves them behind changes now far ahead", true},
    {"toy_equals_reversed", "events with equal stamps take effect in order of arrival",
     "[1-9][0-9]* of [0-9]+ sessions differ from their reference; first: .*: output differs first at sample",
     "the last of changes on one sample takes effect first"},
    {"levelscope_planted_serial_order", "late events take effect before a call's first sample",
     "[1-9][0-9]* of [0-9]+ sessions differ from their reference; first: .*: output differs first at sample",
     "our module with the queue it had before: sorted by comparing stamps with each other"},
    {"levelscope_planted_resume_unordered", "resume: what the clock left behind is due at once",
     "[1-9] of [0-9]+ sessions differ from their reference; first: .*: output differs first at sample",
     "our module leaving its queue in the old order when resume moves the clock", true},
    {"toy_block_bound", "a careless host: block start answered 0",
     "(crashed: (signal|exception)|ended with status)",
     "reads the output's current sample anywhere within the announced block size", true},
};

// Runs ShowsAsAFailedCheck once for every entry of kFaults, under the prefix Toy.
INSTANTIATE_TEST_SUITE_P(Toy, FaultTest, ::testing::ValuesIn(kFaults));

}  // namespace
}  // namespace levelscope::testing
