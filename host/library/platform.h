// What the host needs from the operating system, in one place: loading a
// library and finding its entry, reading memory the module handed out
// without trusting it, and a few facts about this process. One file per
// system implements it (POSIX with dlopen, Windows with LoadLibrary).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace levelscope::host::platform {

// Null with a one-line reason when the system will not load the file.
// path names a file, relative to the current folder when it is not
// absolute; the system's library search is never used.
void* openLibrary(const std::string& path, std::string& reason);
// Null when the library exports no such name.
void* findEntry(void* library, const char* name);
void closeLibrary(void* library);
// Whether the library first loaded from path, whose image started at base,
// is still in the process.
bool libraryStillLoaded(const std::string& path, const void* base);
// Start of the loaded image that holds address, or null when none does.
const void* imageBaseOf(const void* address);

// Copies size bytes at address into into; false, instead of a fault, when
// any of them cannot be read.
bool readOwnMemory(const void* address, void* into, size_t size);
size_t pageSize();

// Read-write memory of size bytes, both it and guard rounded up to whole
// pages of pageSize(), with guard bytes of address space right before it and
// right after it that nobody may touch: a read or write there ends the
// process with a fault instead of landing quietly in someone else's memory.
// The guards are only reserved, so even large ones cost no memory. Null
// when the system refuses.
void* mapGuarded(size_t size, size_t guard);
// Gives back what mapGuarded(size, guard) answered.
void unmapGuarded(void* memory, size_t size, size_t guard);

// The directory of the running executable, with a trailing separator, or
// empty when the system will not say.
std::string executableDirectory();
// The absolute form of path when a readable file is there, else empty.
std::string existingFile(const std::string& path);

// A fresh empty directory under the system's temporary one, or empty.
std::string makeTemporaryDirectory(const std::string& stem);
void removeEmptyDirectory(const std::string& path);

// Bytes free to this process on the file system that holds path (a file
// or a folder), or UINT64_MAX when the system will not say.
uint64_t freeBytes(const std::string& path);

size_t threadCount();
long processId();
bool stderrIsTerminal();

// Runs program (looked up on the search path) with args, its output
// discarded and its error output written to errorLog. Answers its exit
// status, or -1 with reason when it could not be started.
int runQuietly(const std::string& program, const std::vector<std::string>& args, const std::string& errorLog,
               std::string& reason);

// What a user of this system does to get program, which the host runs,
// as a few words to put after the reason it could not be run.
std::string howToGet(const std::string& program);

#if defined(_WIN32)
// "Windows error N (what the system says of it)", with subject (a file's
// name) where the system's text leaves a place for one.
std::string windowsErrorText(unsigned long error, const std::string& subject = "");
// args as one command line that the C runtime splits back into the same
// arguments.
std::string commandLine(const std::vector<std::string>& args);
#endif

}  // namespace levelscope::host::platform
