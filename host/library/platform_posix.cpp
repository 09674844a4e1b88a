/*
 * Provides the POSIX side of the platform layer: loading modules with dlopen, reading the
 * process's own memory through the kernel, and anonymous mappings with inaccessible guard space.
 * It also finds the executable's folder through /proc/self/exe, makes temporary folders, counts
 * threads under /proc/self/task, and reports free disk space. runQuietly spawns a helper program
 * with its output discarded and its errors sent to a log. While the helper runs, the child is
 * registered through stopChildOnInterrupt, and it is spawned inside an InterruptsHeld scope.
 */
#include "host/library/platform.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/statvfs.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

// Passed to posix_spawnp so the helper gets this process's environment.
extern char** environ;

#include "host/library/guarded_layout.h"
#include "host/library/platform_interrupts.h"

namespace levelscope::host::platform {

namespace {
// dlopen looks a name without a slash up on the library search path; a
// module named by the user is a file, relative to the current folder like
// every other path on the command line.
std::string asFile(const std::string& path) { return path.find('/') == std::string::npos ? "./" + path : path; }
}  // namespace

void* openLibrary(const std::string& path, std::string& reason) {
    // Clears any earlier error, so the dlerror read after a failed dlopen reports this call's.
    dlerror();
    void* library = dlopen(asFile(path).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* text = dlerror();
        reason = text != nullptr ? text : "unknown reason";
    }
    return library;
}

void* findEntry(void* library, const char* name) {
    // Clearing first lets a caller tell a symbol whose value is null from a failed lookup by
    // asking dlerror afterwards.
    dlerror();
    return dlsym(library, name);
}

void closeLibrary(void* library) { dlclose(library); }

bool libraryStillLoaded(const std::string& path, const void*) {
    // RTLD_NOLOAD finds an already loaded library without loading it; the handle it returns holds
    // a reference, which dlclose gives back.
    void* still = dlopen(asFile(path).c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (still == nullptr) return false;
    dlclose(still);
    return true;
}

const void* imageBaseOf(const void* address) {
    Dl_info info{};
    // dli_fbase is the load base of the object holding the address; an address in no loaded object
    // gives null.
    if (dladdr(address, &info) == 0) return nullptr;
    return info.dli_fbase;
}

bool readOwnMemory(const void* address, void* into, size_t size) {
    // Through the kernel, which answers a failure instead of raising a
    // fault when the address is not mapped.
    iovec local{into, size};
    iovec remote{const_cast<void*>(address), size};
    // Only a full copy counts; a partial read returns fewer bytes and reports false.
    return process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(size);
}

size_t pageSize() {
    static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

void* mapGuarded(size_t size, size_t guard) {
    size_t total = 0;
    // guardedLayout yields the whole span, guards included, and a refusal from it ends the call
    // with null.
    if (size == 0 || !guardedLayout(size, guard, total)) return nullptr;
    // All of it inaccessible and unbacked first, then the middle opened.
    void* all = mmap(nullptr, total, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (all == MAP_FAILED) return nullptr;
    // The usable part starts one guard past the mapping's start, so a touch just before it lands
    // on PROT_NONE pages and faults.
    char* usable = static_cast<char*>(all) + guard;
    if (mprotect(usable, size, PROT_READ | PROT_WRITE) != 0) {
        munmap(all, total);
        return nullptr;
    }
    return usable;
}

void unmapGuarded(void* memory, size_t size, size_t guard) {
    size_t total = 0;
    if (memory == nullptr || !guardedLayout(size, guard, total)) return;
    // Recomputes the total from size and guard, so the caller must pass the same values it gave
    // mapGuarded.
    munmap(static_cast<char*>(memory) - guard, total);
}

std::string executableDirectory() {
    char self[PATH_MAX];
    // readlink writes no terminator, so one byte is kept for it; an error or empty result gives an
    // empty folder.
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return "";
    self[length] = '\0';
    std::string directory(self);
    // Keeps the trailing slash, so "/opt/app/bin/host" gives "/opt/app/bin/".
    directory.erase(directory.find_last_of('/') + 1);
    return directory;
}

std::string existingFile(const std::string& path) {
    char resolved[PATH_MAX];
    // Empty for a file that cannot be read or resolved; otherwise the absolute path with symbolic
    // links resolved.
    if (access(path.c_str(), R_OK) != 0 || realpath(path.c_str(), resolved) == nullptr) return "";
    return resolved;
}

std::string makeTemporaryDirectory(const std::string& stem) {
    const char* base = std::getenv("TMPDIR");
    // With stem "scope" and TMPDIR unset, the pattern is "/tmp/scope.XXXXXX"; mkdtemp overwrites
    // the X's in place, hence the writable copy.
    const std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/" + stem + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    return mkdtemp(name.data()) != nullptr ? name.data() : "";
}

void removeEmptyDirectory(const std::string& path) { rmdir(path.c_str()); }

size_t threadCount() {
    size_t count = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* e = readdir(dir))
            if (e->d_name[0] != '.') ++count;
        closedir(dir);
    }
    return count;
}

long processId() { return static_cast<long>(getpid()); }

uint64_t freeBytes(const std::string& path) {
    struct statvfs facts {};
    // UINT64_MAX when statvfs fails; f_bavail counts blocks open to unprivileged users, in units
    // of f_frsize.
    if (statvfs(path.c_str(), &facts) != 0) return UINT64_MAX;
    return static_cast<uint64_t>(facts.f_bavail) * static_cast<uint64_t>(facts.f_frsize);
}

std::string howToGet(const std::string& program) {
    return program == "gnuplot" ? "install the Debian package gnuplot-nox" : "install " + program;
}

bool stderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

int runQuietly(const std::string& program, const std::vector<std::string>& args, const std::string& errorLog,
               std::string& reason) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's stdout goes to /dev/null, and its stderr goes to errorLog, created or truncated
    // with mode 0644.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errorLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into all's strings, so all must stay alive until the spawn is done.
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The child starts with no signal held back, whatever this thread holds.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    pid_t child = 0;
    int spawned = 0;
    {
        // The spawn and the child's registration both happen inside the InterruptsHeld scope.
        const InterruptsHeld held;
        spawned = posix_spawnp(&child, program.c_str(), &actions, &attributes, argv.data(), environ);
        if (spawned == 0) stopChildOnInterrupt(child);
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        reason = std::strerror(spawned);
        return -1;
    }
    int status = 0;
    // Waits again whenever a signal interrupts waitpid before the child ends.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    stopChildOnInterrupt(0);
    // Gives the exit code for a normal exit, else 128 plus the signal number as shells report it,
    // so SIGKILL (9) gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

}  // namespace levelscope::host::platform
