// What `run` does with each kind of thing at an output path, as an ordinary
// user and as root: where the output arrives, and that whatever was there
// stays what it was (a device a device, a FIFO a FIFO, a link a link), with
// no temporary file left anywhere.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#if defined(LEVELSCOPE_TEST_AUDIO_FILES)
#include <sndfile.h>
#endif

#include "host_test_support.h"

namespace levelscope::testing {
namespace {

namespace fs = std::filesystem;

// What is at the path before the run.
enum class Place {
    Nothing,
    // The explicit chmod in prepare sets this mode, which lets the test tell kept permissions from
    // fresh ones.
    File,          // mode 0666, which a new file would not get under the usual umask
    ReadOnlyFile,  // mode 0444
    FileOfNobody,  // mode 0640, owned by nobody, replaced by root
    LinkToFile,    // a relative link into another folder
    LinkChain,     // a link to a link to a file
    DanglingLink,  // a link to a name in another folder that nothing has yet
    LinkIntoLocked,  // the same, into a folder closed to the runner
    // "out" points at "loop" and "loop" back at "out", so following it never ends.
    LinkLoop,
    Directory,
    // A Collector thread reads what arrives.
    Fifo,
    LinkToFifo,
    // A listening Unix socket bound at the path, read by a Collector thread.
    Socket,
    NullDevice,  // the test's own copy of the null device (1, 3), made as root
    Dash,        // "-"
    DevStdout,   // "/dev/stdout", the host's stdout being a pipe
};

// Whether the runner may create files in the folder that holds the path.
enum class Folder { Open, Locked };

// Anyone runs as whoever runs the test, Ordinary drops to an unprivileged user, and Root rows are
// skipped unless the test runs as root.
enum class Who { Anyone, Ordinary, Root };

// Each kind selects both the option passed to the host and the extension of the path.
enum class Output { Csv, Wav, Plot, Json };

// One table row; error decides whether the run must succeed or fail with that message.
struct PathCase {
    const char* reason;
    Place place;
    Folder folder;
    Who who;
    Output output;
    const char* error;  // null: written; else a pattern for the one line on stderr after "levelscope-host: "
};

// gtest prints the reason for a failing row instead of the struct's raw bytes.
void PrintTo(const PathCase& c, std::ostream* os) { *os << c.reason; }

// The switch covers every enumerator; the trailing return only ends the function for compilers
// that see a path past the switch.
const char* extension(Output o) {
    switch (o) {
        case Output::Csv: return ".csv";
        case Output::Wav: return ".wav";
        case Output::Plot: return ".png";
        case Output::Json: return ".json";
    }
    return "";
}

const char* option(Output o) {
    switch (o) {
        case Output::Csv: return "--csv";
        case Output::Wav: return "--wav";
        case Output::Plot: return "--plot";
        case Output::Json: return "--json";
    }
    return "";
}

// The built-in signal at 8 kHz without a tail: 76,000 frames.
constexpr size_t kFrames = 76000;

// Whether bytes are a whole output of that kind from such a run.
void expectWholeOutput(Output o, const std::string& bytes, const std::string& where) {
    // Each branch checks how the output begins and how it ends, so a cut-short write fails as
    // surely as the wrong kind of output.
    switch (o) {
        case Output::Csv:
            EXPECT_EQ(bytes.rfind("time,input,VU\n", 0), 0u) << where;
            // One header line plus one line per frame: 76,001 newlines.
            EXPECT_EQ(static_cast<size_t>(std::count(bytes.begin(), bytes.end(), '\n')), kFrames + 1) << where;
            break;
        case Output::Plot:
            EXPECT_EQ(bytes.rfind("\x89PNG\r\n\x1a\n", 0), 0u) << where;
            // A PNG ends with the IEND chunk: type, then a 4-byte CRC, so "IEND" starts 8 bytes
            // before the end; the size check keeps the compare inside the string.
            EXPECT_TRUE(bytes.size() > 12 && bytes.compare(bytes.size() - 8, 4, "IEND") == 0)
                << where << ": the PNG ends early";
            break;
        case Output::Json: {
            // With exceptions off, bad text parses to a discarded value, so the assertion can show
            // the bytes instead of throwing.
            const nlohmann::json document = nlohmann::json::parse(bytes, nullptr, false);
            ASSERT_FALSE(document.is_discarded()) << where << ": no JSON\n" << bytes;
            EXPECT_EQ(document["levelscope_host"], "run") << where;
            EXPECT_EQ(document["instances"].size(), 1u) << where;
            break;
        }
        case Output::Wav: {
#if defined(LEVELSCOPE_TEST_AUDIO_FILES)
            // libsndfile opens files by path, so the bytes are copied into a scratch file first.
            ScratchDirectory check;
            writeFile(check / "t.wav", bytes);
            SF_INFO info{};
            SNDFILE* file = sf_open((check / "t.wav").c_str(), SFM_READ, &info);
            ASSERT_NE(file, nullptr) << where << ": " << sf_strerror(nullptr);
            sf_close(file);
            // The frame count in the header must equal every frame written, so a header left
            // unfilled fails here.
            EXPECT_EQ(info.frames, static_cast<sf_count_t>(kFrames)) << where << ": the header's frame count";
            EXPECT_EQ(info.channels, 1) << where;
#else
            // Our own writer: a RIFF header whose data chunk holds every frame.
            ASSERT_EQ(bytes.compare(0, 4, "RIFF"), 0) << where;
            // The four bytes after the chunk id hold the chunk's size.
            const size_t data = bytes.find("data");
            ASSERT_NE(data, std::string::npos) << where;
            uint32_t size = 0;
            std::memcpy(&size, bytes.data() + data + 4, 4);
            // One float per frame: 76,000 × 4 = 304,000 bytes.
            EXPECT_EQ(size, kFrames * sizeof(float)) << where << ": the header's data size";
            // The output must end exactly at the data: 4 bytes of id, 4 of size, then size bytes.
            EXPECT_EQ(bytes.size(), data + 8 + size) << where << ": every frame sent";
#endif
            break;
        }
    }
}

// Reads what a writer sends into a FIFO or through a socket, on a thread of
// its own, while the host runs.
class Collector {
public:
    // Opening a FIFO for reading blocks until a writer opens it, so the open happens on the
    // thread; on the test's own thread it would hang before the host started.
    static std::unique_ptr<Collector> fromFifo(const std::string& path) {
        std::unique_ptr<Collector> c(new Collector);
        c->path_ = path;
        // The thread holds a raw pointer, so the Collector must stay alive until take() joins it.
        c->thread_ = std::thread([c = c.get()] {
            const int fd = open(c->path_.c_str(), O_RDONLY);
            c->readAll(fd);
        });
        return c;
    }
    // Polling in 100 ms steps lets the thread notice stop_ when nobody ever connects; waiting in
    // accept alone could block the join for ever.
    static std::unique_ptr<Collector> fromSocket(int listening) {
        std::unique_ptr<Collector> c(new Collector);
        c->thread_ = std::thread([c = c.get(), listening] {
            for (;;) {
                pollfd p{listening, POLLIN, 0};
                if (poll(&p, 1, 100) > 0) break;
                if (c->stop_) return;
            }
            // readAll returns at once if accept failed and gave -1.
            c->readAll(accept(listening, nullptr, nullptr));
        });
        return c;
    }
    // Once the writer has gone: whatever arrived.
    std::string take() {
        // Ends the socket thread's polling if no connection came.
        stop_ = true;
        if (!path_.empty()) {
            // A reader still waiting for a writer that never came gets one.
            const int fd = open(path_.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) close(fd);
        }
        thread_.join();
        return data_;
    }

private:
    // Reads until end of file or an error, then closes the descriptor. data_ is written only by
    // the thread and read only after the join.
    void readAll(int fd) {
        if (fd < 0) return;
        char chunk[65536];
        for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;) data_.append(chunk, static_cast<size_t>(n));
        close(fd);
    }
    std::string path_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::string data_;
};

bool running_as_root() { return geteuid() == 0; }

// nobody's user and group on Debian.
constexpr uid_t kNobody = 65534;

class OutputPathTest : public ::testing::TestWithParam<PathCase> {
protected:
    // The host and the module where nobody may run them: the build tree
    // may sit in a folder closed to other users.
    static void SetUpTestSuite() {
        // Made once for the whole suite and freed in TearDownTestSuite; mode 0755 lets another
        // user enter the folder and run the copies.
        programs = new ScratchDirectory;
        chmod(programs->path().c_str(), 0755);
        fs::copy_file(LEVELSCOPE_HOST_EXE, *programs / "levelscope-host");
        fs::copy_file(LEVELSCOPE_MODULE_FILE, *programs / "module.so");
    }
    static void TearDownTestSuite() { delete programs; }

    // The scratch folder at 0755 lets an ordinary user reach the folders inside, and 0777 on those
    // lets it create files. prepare closes "locked" only after filling it.
    void SetUp() override {
        chmod(scratch.path().c_str(), 0755);
        for (const char* name : {"open", "locked", "elsewhere", "tmp"}) {
            fs::create_directory(scratch / name);
            chmod((scratch / name).c_str(), 0777);
        }
    }

    // prepare may leave "locked" at 0555, which refuses the removal of its entries; it is reopened
    // here so the scratch tree can be removed.
    void TearDown() override { chmod((scratch / "locked").c_str(), 0755); }

    // Every name under the scratch folder, with its kind.
    std::vector<std::string> tree() const {
        std::vector<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(scratch.path()))
            names.push_back(e.path().lexically_relative(scratch.path()).string() +
                            (e.is_symlink() ? " (link)" : e.is_directory() ? "/" : ""));
        std::sort(names.begin(), names.end());
        return names;
    }

    static std::string linkText(const std::string& path) {
        std::error_code failed;
        // With an error code, a path that is not a link reads as "(no link)" instead of throwing,
        // so a link replaced by a file fails the comparison.
        const fs::path target = fs::read_symlink(path, failed);
        return failed ? "(no link)" : target.string();
    }

    // Makes what the row puts at the path; answers the path to give the host.
    std::string prepare(const PathCase& c) {
        const std::string ext = extension(c.output);
        const std::string folder = scratch / (c.folder == Folder::Locked ? "locked" : "open");
        const std::string path = folder + "/out" + ext;
        const std::string elsewhere = scratch / "elsewhere";
        switch (c.place) {
            case Place::Nothing:
                created = path;
                break;
            case Place::File:
            case Place::ReadOnlyFile:
                writeFile(path, "old");
                // chmod after writing, because the mode given at creation is cut by the umask.
                chmod(path.c_str(), c.place == Place::File ? 0666 : 0444);
                break;
            case Place::FileOfNobody:
                writeFile(path, "old");
                chmod(path.c_str(), 0640);
                // Only root may give a file away, and these rows run only as root.
                EXPECT_EQ(chown(path.c_str(), kNobody, kNobody), 0) << std::strerror(errno);
                break;
            case Place::LinkToFile:
                writeFile(elsewhere + "/target" + ext, "old");
                chmod((elsewhere + "/target" + ext).c_str(), 0666);
                // A relative target resolves from the link's folder: open/../elsewhere/target.
                fs::create_symlink("../elsewhere/target" + ext, path);
                break;
            case Place::LinkChain:
                writeFile(elsewhere + "/target" + ext, "old");
                chmod((elsewhere + "/target" + ext).c_str(), 0666);
                fs::create_symlink("../elsewhere/target" + ext, folder + "/hop");
                // "hop" resolves in the same folder and then leads on to ../elsewhere.
                fs::create_symlink("hop", path);
                break;
            case Place::DanglingLink:
                fs::create_symlink("../elsewhere/new" + ext, path);
                created = elsewhere + "/new" + ext;
                break;
            case Place::LinkIntoLocked:
                fs::create_symlink("../locked/new" + ext, path);
                // The link stays in the open folder, but its target folder is closed, so an
                // ordinary user cannot create the name it points to.
                chmod((scratch / "locked").c_str(), 0555);
                break;
            case Place::LinkLoop:
                fs::create_symlink("loop", path);
                fs::create_symlink("out" + ext, folder + "/loop");
                break;
            case Place::Directory:
                fs::create_directory(path);
                break;
            case Place::Fifo:
            case Place::LinkToFifo: {
                const std::string fifo = c.place == Place::Fifo ? path : elsewhere + "/fifo";
                // mkfifo's mode is also cut by the umask, hence the chmod that follows.
                EXPECT_EQ(mkfifo(fifo.c_str(), 0666), 0) << std::strerror(errno);
                chmod(fifo.c_str(), 0666);
                if (c.place == Place::LinkToFifo) fs::create_symlink("../elsewhere/fifo", path);
                // The collector starts before the host runs, so its open is already waiting when
                // the host opens the FIFO for writing.
                collector = Collector::fromFifo(fifo);
                break;
            }
            case Place::Socket: {
                const int listening = socket(AF_UNIX, SOCK_STREAM, 0);
                sockaddr_un address{};
                address.sun_family = AF_UNIX;
                // The address is zero-initialised and at most size minus one bytes are copied, so
                // the path stays terminated.
                std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
                EXPECT_EQ(bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
                    << std::strerror(errno);
                // Lets another user connect to the socket.
                chmod(path.c_str(), 0777);
                listen(listening, 1);
                // Kept so the test can close it after the run.
                listeningSocket = listening;
                collector = Collector::fromSocket(listening);
                break;
            }
            case Place::NullDevice:
                // Only root may create a device node; rows that reach this are skipped otherwise.
                EXPECT_EQ(mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0) << std::strerror(errno);
                chmod(path.c_str(), 0666);
                break;
            case Place::Dash:
                return "-";
            case Place::DevStdout:
                return "/dev/stdout";
        }
        // Closed last, since making anything above needed the folder open.
        if (c.folder == Folder::Locked) chmod(folder.c_str(), 0555);
        return path;
    }

    ScratchDirectory scratch;
    std::string created;  // the file the run is to make, if any
    std::unique_ptr<Collector> collector;
    int listeningSocket = -1;
    static ScratchDirectory* programs;
};
// Set in SetUpTestSuite and shared by every row.
ScratchDirectory* OutputPathTest::programs = nullptr;

TEST_P(OutputPathTest, WrittenWhereItBelongsAndNothingDestroyed) {
    const PathCase& c = GetParam();
    std::string why;
    if (c.who == Who::Root && !running_as_root()) GTEST_SKIP() << "only root makes a device node of its own";
    if (c.who == Who::Ordinary && !ordinaryUserAvailable(why)) GTEST_SKIP() << why;
    // A folder mounted nodev lets a device node be created but not opened. The probe finds this
    // out first and is unlinked at once, so it never shows in tree().
    if (c.place == Place::NullDevice) {
        if (!running_as_root()) GTEST_SKIP() << "only root makes a device node of its own";
        const std::string probe = scratch / "probe";
        mknod(probe.c_str(), S_IFCHR | 0666, makedev(1, 3));
        const int fd = open(probe.c_str(), O_WRONLY);
        unlink(probe.c_str());
        if (fd < 0) GTEST_SKIP() << "the temporary folder allows no devices (mounted nodev)";
        close(fd);
    }

    const std::string path = prepare(c);
    // The snapshot is taken after prepare, so the only change a run may make is the created name.
    const std::vector<std::string> before = tree();
    const std::string folderPath = scratch / (c.folder == Folder::Locked ? "locked" : "open");
    // For Dash and DevStdout nothing is at this path; lstat then fails and leaves was zeroed.
    const std::string at = folderPath + "/out" + extension(c.output);
    struct stat was {};
    // lstat looks at a link itself, not its target, so a link turned into a file shows.
    lstat(at.c_str(), &was);

    Launch launch;
    launch.args = {*programs / "levelscope-host", "run", "--module", *programs / "module.so", "--rate", "8000",
                   "--tail", "0", option(c.output), path};
    // Points TMPDIR into the scratch folder, so any temporary placed there would show in tree().
    launch.environment = {"TMPDIR=" + scratch / "tmp"};
    launch.ordinaryUser = c.who == Who::Ordinary;
    const Finished f = StartedProgram(launch).finish();
    // Taken after the host has exited, so the writer is gone and the reader has reached end of
    // file.
    const std::string arrived = collector ? collector->take() : "";
    if (listeningSocket >= 0) close(listeningSocket);

    std::vector<std::string> expected = before;
    // A new name is expected only from a run that succeeds.
    if (!created.empty() && c.error == nullptr) expected.push_back(fs::path(created).lexically_relative(scratch.path()).string());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(tree(), expected) << c.reason << ": something left behind, or something gone";

    struct stat is {};
    lstat(at.c_str(), &is);
    // For these places the thing at the path must keep its inode, mode and device number. File and
    // FileOfNobody are left out because a replaced file is a new inode; Nothing, Dash and
    // DevStdout had nothing there before.
    if (c.place != Place::Dash && c.place != Place::DevStdout && c.place != Place::Nothing &&
        c.place != Place::File && c.place != Place::FileOfNobody) {
        EXPECT_EQ(is.st_mode, was.st_mode) << c.reason << ": what is at the path changed its kind or permissions";
        EXPECT_EQ(is.st_ino, was.st_ino) << c.reason << ": what is at the path was replaced";
        EXPECT_EQ(is.st_rdev, was.st_rdev) << c.reason;
    }

    if (c.error != nullptr) {
        EXPECT_EQ(f.status, 1) << c.reason << "\n" << f.err;
        // Anchored at both ends, so stderr must hold exactly that one line.
        EXPECT_TRUE(matches(f.err, std::string("^levelscope-host: ") + c.error + "\n$")) << c.reason << "\n" << f.err;
        // A failed run must leave the old contents of a file in place.
        if (c.place == Place::File || c.place == Place::ReadOnlyFile) {
            EXPECT_EQ(readFile(at), "old") << c.reason;
        }
        return;
    }
    ASSERT_EQ(f.status, 0) << c.reason << "\n" << f.err;
    switch (c.place) {
        case Place::Nothing:
        case Place::File:
            expectWholeOutput(c.output, readFile(at), c.reason);
            if (c.place == Place::File) {
                // The mask keeps only the permission bits, dropping the file type.
                EXPECT_EQ(is.st_mode & 07777, 0666u) << c.reason << ": permissions not kept";
            }
            break;
        case Place::FileOfNobody:
            expectWholeOutput(c.output, readFile(at), c.reason);
            EXPECT_EQ(is.st_mode & 07777, 0640u) << c.reason;
            EXPECT_EQ(is.st_uid, kNobody) << c.reason << ": owner not kept";
            EXPECT_EQ(is.st_gid, kNobody) << c.reason << ": group not kept";
            break;
        case Place::LinkToFile:
        case Place::LinkChain:
            EXPECT_EQ(linkText(at), c.place == Place::LinkToFile ? "../elsewhere/target" + std::string(extension(c.output))
                                                                  : "hop");
            expectWholeOutput(c.output, readFile(scratch / "elsewhere/target" + extension(c.output)), c.reason);
            break;
        case Place::DanglingLink:
            expectWholeOutput(c.output, readFile(created), c.reason);
            break;
        case Place::Fifo:
        case Place::LinkToFifo:
        case Place::Socket:
            expectWholeOutput(c.output, arrived, c.reason);
            break;
        case Place::NullDevice:
            EXPECT_TRUE(S_ISCHR(is.st_mode)) << c.reason;
            EXPECT_EQ(is.st_rdev, makedev(1, 3)) << c.reason;
            break;
        case Place::Dash:
        case Place::DevStdout:
            expectWholeOutput(c.output, f.out, c.reason);
            EXPECT_TRUE(matches(f.err, "^VU ")) << c.reason << ": the summary goes to stderr\n" << f.err;
            break;
        case Place::ReadOnlyFile:
        case Place::LinkIntoLocked:
        case Place::LinkLoop:
        case Place::Directory:
            // Rows with these places all expect an error. A row added without one lands here and
            // fails instead of passing unchecked.
            ADD_FAILURE() << c.reason << ": a row that writes needs a check";
            break;
    }
}

// Rows without an error must succeed; the others give the single stderr line as a regular
// expression.
const PathCase kPaths[] = {
    {"a new path is created", Place::Nothing, Folder::Open, Who::Anyone, Output::Csv, nullptr},
    {"a regular file is replaced and keeps its permissions", Place::File, Folder::Open, Who::Anyone, Output::Csv, nullptr},
    {"root replaces someone else's file and gives it back to them", Place::FileOfNobody, Folder::Open, Who::Root,
     Output::Csv, nullptr},
    {"an ordinary user replaces a file it may write in a folder it may write", Place::File, Folder::Open, Who::Ordinary,
     Output::Csv, nullptr},
    {"a link's target is replaced beside itself and the link stays", Place::LinkToFile, Folder::Open, Who::Anyone,
     Output::Csv, nullptr},
    {"a link in a folder closed to the user, to a file in one open to it", Place::LinkToFile, Folder::Locked,
     Who::Ordinary, Output::Csv, nullptr},
    {"a chain of relative links is followed to its end", Place::LinkChain, Folder::Open, Who::Anyone, Output::Json,
     nullptr},
    {"a link to a name nothing has yet creates it there", Place::DanglingLink, Folder::Open, Who::Anyone, Output::Csv,
     nullptr},
    {"a FIFO gets the CSV as it is written", Place::Fifo, Folder::Open, Who::Anyone, Output::Csv, nullptr},
    {"a FIFO in a folder closed to the user, as devices are", Place::Fifo, Folder::Locked, Who::Ordinary, Output::Csv,
     nullptr},
    {"a link to a FIFO: the FIFO gets it", Place::LinkToFifo, Folder::Open, Who::Anyone, Output::Csv, nullptr},
    {"a FIFO gets the WAV once whole, its header filled in", Place::Fifo, Folder::Open, Who::Anyone, Output::Wav,
     nullptr},
    {"a FIFO gets the plot", Place::Fifo, Folder::Open, Who::Anyone, Output::Plot, nullptr},
    {"a FIFO gets the JSON", Place::Fifo, Folder::Open, Who::Anyone, Output::Json, nullptr},
    {"a socket is connected to and gets the CSV", Place::Socket, Folder::Open, Who::Anyone, Output::Csv, nullptr},
    {"a socket gets the WAV", Place::Socket, Folder::Open, Who::Anyone, Output::Wav, nullptr},
    {"root writes through a device node and leaves it a device", Place::NullDevice, Folder::Open, Who::Root,
     Output::Csv, nullptr},
    {"a WAV goes straight to a device that seeks", Place::NullDevice, Folder::Open, Who::Root, Output::Wav, nullptr},
    {"a device in a folder closed to an ordinary user, as /dev/null is", Place::NullDevice, Folder::Locked,
     Who::Ordinary, Output::Csv, nullptr},
    {"'-' is standard output", Place::Dash, Folder::Open, Who::Anyone, Output::Csv, nullptr},
    {"/dev/stdout is standard output, for an ordinary user too", Place::DevStdout, Folder::Open, Who::Ordinary,
     Output::Csv, nullptr},
    {"a WAV on standard output that is a pipe", Place::Dash, Folder::Open, Who::Anyone, Output::Wav, nullptr},
    {"a plot on standard output that is a pipe", Place::Dash, Folder::Open, Who::Anyone, Output::Plot, nullptr},
    {"JSON on standard output", Place::Dash, Folder::Open, Who::Anyone, Output::Json, nullptr},
    {"a read-only file is not replaced", Place::ReadOnlyFile, Folder::Open, Who::Ordinary, Output::Csv,
     "cannot write '.*/open/out.csv': Permission denied"},
    {"no new file where the user may not create one", Place::Nothing, Folder::Locked, Who::Ordinary, Output::Csv,
     "cannot write '.*/locked/out.csv': cannot create a file in '.*/locked': Permission denied"},
    {"a file the user may write in a folder it may not is refused, not cut and rewritten", Place::File,
     Folder::Locked, Who::Ordinary, Output::Csv,
     "cannot write '.*/locked/out.csv': cannot create a file in '.*/locked': Permission denied"},
    {"a link to a name in a folder closed to the user: the message names where it leads", Place::LinkIntoLocked,
     Folder::Open, Who::Ordinary, Output::Plot,
     "cannot write '.*/open/out.png' \\(a link to '.*/open/../locked/new.png'\\): cannot create a file in "
     "'.*/locked': Permission denied"},
    {"a loop of links", Place::LinkLoop, Folder::Open, Who::Anyone, Output::Csv,
     "cannot write '.*/out.csv': Too many levels of symbolic links"},
    {"a directory", Place::Directory, Folder::Open, Who::Anyone, Output::Csv, "cannot write '.*/out.csv': it is a directory"},
};

INSTANTIATE_TEST_SUITE_P(Host, OutputPathTest, ::testing::ValuesIn(kPaths));

TEST(OutputPaths, TheFileStandardOutputGoesToCountsAsStandardOutput) {
    // Replaced beside itself, the file would lose what the shell's
    // descriptor writes and hold the CSV twice over or not at all.
    ScratchDirectory dir;
    const std::string out = dir / "all.csv";
    // The shell sends standard output to the same file given to --csv ($0 is the argument after
    // the script), and exec makes the host inherit that descriptor directly.
    const Finished f = runProgram({"/bin/sh", "-c",
                                   std::string("exec '") + LEVELSCOPE_HOST_EXE +
                                       "' run --rate 8000 --tail 0 --csv \"$0\" > \"$0\"",
                                   out});
    ASSERT_EQ(f.status, 0) << f.err;
    expectWholeOutput(Output::Csv, readFile(out), "the CSV in the file stdout goes to");
    EXPECT_TRUE(matches(f.err, "^VU ")) << "the summary on stderr\n" << f.err;
    // Only the file remains, with no temporary beside it.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"all.csv"});
}

TEST(OutputPaths, BinaryOutputsRefuseATerminalTextOnesTakeIt) {
    struct Row {
        const char* option;
        bool binary;
        const char* textStart;  // what a text output begins with on the terminal
    };
    const Row rows[] = {
        {"--plot", true, nullptr},
        {"--wav", true, nullptr},
        {"--json", false, "{"},
        {"--csv", false, "time,input,VU"},
    };
    for (const Row& row : rows) {
        const Finished f = runProgramWithTerminal(
            {LEVELSCOPE_HOST_EXE, "run", "--rate", "8000", "--tail", "0", row.option, "-"}, TerminalOn::Stdout);
        if (!row.binary) {
            EXPECT_EQ(f.status, 0) << row.option << "\n" << f.err;
            // The summary's cost figures vary in length, so the text is
            // judged by how it begins and that more than its first lines arrived.
            EXPECT_EQ(f.out.rfind(row.textStart, 0), 0u) << row.option << "\n" << f.out.substr(0, 200);
            // A run that stopped after its first lines would fall short of 500 bytes.
            EXPECT_GT(f.out.size(), 500u) << row.option;
            continue;
        }
        EXPECT_EQ(f.status, 1) << row.option << "\n" << f.err;
        EXPECT_TRUE(matches(f.err, "^levelscope-host: cannot write '-': standard output is a terminal, and this "
                                   "output is binary; redirect it to a file or a program\n$"))
            << row.option << "\n" << f.err;
        // A binary output is refused before anything is written to the terminal.
        EXPECT_EQ(f.out, "") << row.option << ": nothing on the terminal";
    }
}

}  // namespace
}  // namespace levelscope::testing
