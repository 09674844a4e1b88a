/*
 * Classifies output paths on Windows (pipe, device, folder, existing or absent file), creates new
 * files exclusively, and turns the resulting Windows handles into C runtime descriptors. It also
 * makes spool files in the temporary folder, replaces one file with another by a move, opens or
 * duplicates streams, and writes through descriptors. Functions that can fail report success by
 * their return value (true, or a descriptor of 0 or more) and put an explanation in the caller's
 * reason string. That explanation is the C library's text for the matching errno where one fits,
 * and the Windows message otherwise.
 */
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "host/library/platform.h"
#include "host/library/platform_outputs.h"

namespace levelscope::host::platform {

namespace {


// Works byte by byte; the unsigned char cast keeps bytes above 127 (negative as char) from
// reaching toupper, where they are undefined.
std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The names Windows keeps for devices in every folder ("NUL", "con.txt").
bool deviceName(const std::string& path) {
    // Takes the last path part after folderOf's prefix: for "C:\out\con.txt" that is "CON.TXT",
    // which the next line cuts at the first dot to "CON" before trailing spaces go.
    std::string name = upper(path.substr(folderOf(path).size()));
    name = name.substr(0, name.find('.'));
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (name == "NUL" || name == "CON" || name == "PRN" || name == "AUX" || name == "CONOUT$") return true;
    // Only COM1 to COM9 and LPT1 to LPT9 match; "COM0" or "COM10" fails the digit or length test
    // and is an ordinary name.
    return name.size() == 4 && (name.compare(0, 3, "COM") == 0 || name.compare(0, 3, "LPT") == 0) &&
           name[3] >= '1' && name[3] <= '9';
}

int textMode(bool text) { return text ? _O_TEXT : _O_BINARY; }

}  // namespace

bool inspectOutputPath(const std::string& path, PathFacts& facts, std::string& reason) {
    facts = PathFacts{};
    facts.file = path;
    // Nine characters is the length of both pipe prefixes, and uppercasing makes the test
    // case-blind, so "\\.\pipe\x" counts as a pipe.
    const std::string prefix = upper(path.substr(0, 9));
    if (prefix == "\\\\.\\PIPE\\" || prefix == "//./PIPE/") {
        facts.kind = PathKind::Fifo;
        return true;
    }
    // Any other "\\.\" name is in the device namespace and is not passed to GetFileAttributesA.
    if (path.compare(0, 4, "\\\\.\\") == 0 || deviceName(path)) {
        facts.kind = PathKind::Device;
        return true;
    }
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        // A missing file or folder is not an error: the facts keep only the path, with the kind
        // left at PathFacts' default.
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return true;
        reason = windowsErrorText(error);
        return false;
    }
    facts.kind = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? PathKind::Directory : PathKind::RegularFile;
    return true;
}

bool writableIfThere(const std::string& file, std::string& reason) {
    const DWORD attributes = GetFileAttributesA(file.c_str());
    // Only an existing file with the read-only attribute fails; a missing file counts as writable.
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY) == 0) return true;
    reason = std::strerror(EACCES);
    return false;
}

int createNew(const std::string& name, bool text, bool& taken, std::string& reason) {
    // Open for deleting too: a module that ends the process mid-run leaves
    // the host no way to close it first (platform_interrupts_windows.cpp).
    HANDLE file = CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // taken separates an existing name from other failures; access denied gets the EACCES
        // text, and anything else gets the Windows message.
        taken = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
        reason = taken ? std::strerror(EEXIST) : error == ERROR_ACCESS_DENIED ? std::strerror(EACCES)
                                                                              : windowsErrorText(error);
        return -1;
    }
    taken = false;
    // On success the descriptor owns the handle; on failure the handle is still ours to close, and
    // the just-created empty file is deleted.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | textMode(text));
    if (fd < 0) {
        reason = std::strerror(errno);
        CloseHandle(file);
        DeleteFileA(name.c_str());
    }
    return fd;
}

// A new file in the folder takes the folder's permissions, as the old one did.
void keepPermissionsOf(const std::string&, int) {}

std::string folderOf(const std::string& path) {
    // The colon counts too, so "C:out.txt" gives "C:"; the result keeps its trailing separator,
    // and a bare name gives an empty folder.
    const size_t slash = path.find_last_of("/\\:");
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

bool replaceFile(const std::string& temporary, const std::string& file, std::string& reason) {
    // Overwrites an existing target in one move; MOVEFILE_WRITE_THROUGH makes the call return only
    // after the move has reached the disk.
    if (MoveFileExA(temporary.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
    reason = windowsErrorText(GetLastError());
    return false;
}

int createSpool(std::string& name, std::string& reason) {
    char folder[MAX_PATH + 1], file[MAX_PATH + 1];
    // With a unique number of zero, GetTempFileNameA creates the empty file itself, which is why a
    // later failure deletes it.
    if (GetTempPathA(sizeof folder, folder) == 0 || GetTempFileNameA(folder, "lvl", 0, file) == 0) {
        reason = "cannot create a file in the temporary folder: " + windowsErrorText(GetLastError());
        return -1;
    }
    name = file;
    // _O_NOINHERIT keeps the descriptor out of child processes.
    const int fd = _open(file, _O_WRONLY | _O_TRUNC | _O_BINARY | _O_NOINHERIT);
    if (fd < 0) {
        reason = "cannot create a file in the temporary folder: " + std::string(std::strerror(errno));
        DeleteFileA(file);
    }
    return fd;
}

int openStream(const std::string& path, PathKind, bool text, std::string& reason) {
    const int fd = _open(path.c_str(), _O_WRONLY | _O_NOINHERIT | textMode(text));
    if (fd < 0) reason = std::strerror(errno);
    return fd;
}

int duplicateStandard(PathKind which, bool text, std::string& reason) {
    // Duplicates descriptor 2 for StandardError and 1 for any other kind; closing the copy later
    // leaves the process's own stream open.
    const int fd = _dup(which == PathKind::StandardError ? 2 : 1);
    if (fd < 0) {
        reason = std::strerror(errno);
        return -1;
    }
    _setmode(fd, textMode(text));
    return fd;
}

bool isTerminal(int descriptor) { return _isatty(descriptor) != 0; }

bool isSeekable(int descriptor) {
    const intptr_t handle = _get_osfhandle(descriptor);
    // Only a disk file counts; a pipe, a console or a descriptor with no handle (-1) does not.
    return handle != -1 && GetFileType(reinterpret_cast<HANDLE>(handle)) == FILE_TYPE_DISK;
}

std::FILE* streamOf(int descriptor, bool text) { return _fdopen(descriptor, text ? "w" : "wb"); }

bool writeAll(int descriptor, const void* data, size_t size) {
    const char* at = static_cast<const char*>(data);
    while (size > 0) {
        // _write takes an unsigned count, so a large buffer goes in pieces of at most 2^30 bytes,
        // and a short write just advances by what was written.
        const unsigned piece = size > (1u << 30) ? (1u << 30) : static_cast<unsigned>(size);
        const int n = _write(descriptor, at, piece);
        // A zero-byte write is treated as failure, so the loop cannot spin without progress.
        if (n <= 0) return false;
        at += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool closeDescriptor(int descriptor) { return _close(descriptor) == 0; }

void removeFile(const std::string& name) { DeleteFileA(name.c_str()); }

}  // namespace levelscope::host::platform
