// What the host needs from the operating system to write an output without
// destroying what is at its path: what kind of thing is there, where a file
// replaced through symbolic links really lives, temporary files beside it,
// the rename that puts one in place, and streams (devices, FIFOs, sockets,
// standard output) opened as they are. One file per system implements it.
//
// Descriptors are the C runtime's on both systems, so that the caller can
// read, write and close them the same way everywhere.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace levelscope::host::platform {

enum class PathKind {
    Missing,         // nothing there, or a symbolic link to nothing
    RegularFile,     // a file, or a symbolic link that ends at one
    Directory,
    StandardOutput,  // the very thing this process's standard output is (/dev/stdout, or the file it goes to)
    StandardError,
    Device,
    Fifo,
    Socket,
    Other,
};

struct PathFacts {
    PathKind kind = PathKind::Missing;
    // For Missing and RegularFile: the file a replacement lands on, which is
    // the path itself unless symbolic links lead elsewhere.
    std::string file;
    bool linked = false;  // file is reached through symbolic links
};

// False with the reason (errno's text) when the path cannot even be looked
// at: a folder on the way that is missing or closed to us, a loop of links.
bool inspectOutputPath(const std::string& path, PathFacts& facts, std::string& reason);

// What a kind is called in a message ("a FIFO", "a directory").
const char* describe(PathKind kind);

// False with the reason when file exists and we may not write it: what
// `> file` would refuse is not replaced behind its owner's back.
bool writableIfThere(const std::string& file, std::string& reason);

// Creates name, which must not exist yet, empty and open for writing; -1
// with taken set when something is there, or with the reason. text: opened
// for text (line ends of the system).
int createNew(const std::string& name, bool text, bool& taken, std::string& reason);

// Gives the new file at descriptor the permissions of file, and its owner
// where this process may (root), when file exists; where that fails the
// new file keeps those it was made with.
void keepPermissionsOf(const std::string& file, int descriptor);

// The folder part of path, with its trailing separator; empty for none.
std::string folderOf(const std::string& path);

// Puts temporary in place of file in one step.
bool replaceFile(const std::string& temporary, const std::string& file, std::string& reason);

// A fresh file in the system's temporary folder, for what must be complete
// before it can go to a stream. Answers the descriptor and its name, or -1.
int createSpool(std::string& name, std::string& reason);

// Opens a device, FIFO or socket for writing as it is: nothing is created,
// truncated or removed. A FIFO waits for its reader; a socket is connected
// to. -1 with the reason when it cannot be.
int openStream(const std::string& path, PathKind kind, bool text, std::string& reason);
// A descriptor of its own on the same stream as standard output (error).
int duplicateStandard(PathKind which, bool text, std::string& reason);

bool isTerminal(int descriptor);
bool isSeekable(int descriptor);
std::FILE* streamOf(int descriptor, bool text);  // owns the descriptor from then on
bool writeAll(int descriptor, const void* data, size_t size);
// Reads what is at name into descriptor, from its start.
bool copyInto(const std::string& name, int descriptor, std::string& reason);
bool closeDescriptor(int descriptor);  // false when the last writes failed after all
void removeFile(const std::string& name);

}  // namespace levelscope::host::platform
