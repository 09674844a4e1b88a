#include "host/library/platform.h"

#include <io.h>
#include <windows.h>
#include <tlhelp32.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/library/guarded_layout.h"
#include "host/library/platform_interrupts.h"

namespace levelscope::host::platform {

namespace {
// 32 or 64 for a file whose PE header names an x86 or x86-64 machine, else 0.
int imageWidth(const std::string& file) {
    std::FILE* f = std::fopen(file.c_str(), "rb");
    if (f == nullptr) return 0;
    unsigned char dos[64] = {}, pe[6] = {};
    int width = 0;
    if (std::fread(dos, 1, sizeof dos, f) == sizeof dos && dos[0] == 'M' && dos[1] == 'Z') {
        const long header = static_cast<long>(dos[0x3C] | dos[0x3D] << 8 | dos[0x3E] << 16 | dos[0x3F] << 24);
        if (header > 0 && std::fseek(f, header, SEEK_SET) == 0 && std::fread(pe, 1, sizeof pe, f) == sizeof pe &&
            std::memcmp(pe, "PE\0\0", 4) == 0) {
            const unsigned machine = pe[4] | pe[5] << 8;
            width = machine == IMAGE_FILE_MACHINE_I386 ? 32 : machine == IMAGE_FILE_MACHINE_AMD64 ? 64 : 0;
        }
    }
    std::fclose(f);
    return width;
}
}  // namespace

void* openLibrary(const std::string& path, std::string& reason) {
    // LoadLibrary searches its DLL path (the program's folder first) for any
    // path that is not absolute, with or without a folder in it; a module
    // named by the user is a file, relative to the current folder like
    // every other path on the command line.
    char full[MAX_PATH * 4];
    const DWORD length = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
    const std::string file = length > 0 && length < sizeof full ? std::string(full, length) : path;
    // No message box for a file the loader cannot use: a host reports it.
    const UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HMODULE library = LoadLibraryA(file.c_str());
    const DWORD error = GetLastError();
    SetErrorMode(previous);
    if (library != nullptr) return reinterpret_cast<void*>(library);
    // The system's answer to a DLL of the other width is only "bad format":
    // say which width it is.
    const int width = imageWidth(file);
    const int ours = static_cast<int>(sizeof(void*) * 8);
    if (width != 0 && width != ours) {
        reason = "this DLL is for " + std::to_string(width) + "-bit hosts; this host is " + std::to_string(ours) +
                 "-bit (use the " + std::to_string(width) + "-bit levelscope-host.exe)";
    } else {
        reason = windowsErrorText(error, file);
    }
    return nullptr;
}

std::string windowsErrorText(unsigned long error, const std::string& subject) {
    char text[256] = {};
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                                   sizeof text, nullptr);
    std::string message;
    // The system's texts keep places (%1, %2) for the names it was not
    // given: fill them with the subject, or say "it".
    for (DWORD i = 0; i < n; ++i) {
        if (text[i] == '%' && i + 1 < n && text[i + 1] >= '1' && text[i + 1] <= '9') {
            message += subject.empty() ? "it" : "'" + subject + "'";
            ++i;
        } else {
            message.push_back(text[i]);
        }
    }
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
        message.pop_back();
    return "Windows error " + std::to_string(error) + (message.empty() ? "" : " (" + message + ")");
}

std::string howToGet(const std::string& program) {
    return "install " + program + " for Windows and put the folder that holds " + program + ".exe on PATH";
}

void* findEntry(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void closeLibrary(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }

bool libraryStillLoaded(const std::string&, const void* base) {
    // The image's own address names it without taking a reference.
    HMODULE module = nullptr;
    return base != nullptr &&
           GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              static_cast<const char*>(base), &module) != 0;
}

const void* imageBaseOf(const void* address) {
    HMODULE module = nullptr;
    if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           static_cast<const char*>(address), &module) == 0)
        return nullptr;
    return reinterpret_cast<const void*>(module);
}

namespace {
// Whether every page of the range is committed and readable. Asked of the
// system first because Wine's ReadProcessMemory, unlike Windows', copies
// from pages marked no-access.
bool readablePages(const void* address, size_t size) {
    uintptr_t at = reinterpret_cast<uintptr_t>(address);
    const uintptr_t end = at + size;
    if (end < at) return false;
    while (at < end) {
        MEMORY_BASIC_INFORMATION region{};
        if (VirtualQuery(reinterpret_cast<const void*>(at), &region, sizeof region) == 0) return false;
        const DWORD readable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                               PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
        if (region.State != MEM_COMMIT || (region.Protect & readable) == 0 || (region.Protect & PAGE_GUARD) != 0)
            return false;
        const uintptr_t regionEnd = reinterpret_cast<uintptr_t>(region.BaseAddress) + region.RegionSize;
        if (regionEnd <= at) return false;
        at = regionEnd;
    }
    return true;
}
}  // namespace

bool readOwnMemory(const void* address, void* into, size_t size) {
    // The system copies and answers a failure for an unreadable address,
    // where a plain read would fault.
    if (!readablePages(address, size)) return false;
    SIZE_T copied = 0;
    return ReadProcessMemory(GetCurrentProcess(), address, into, size, &copied) != 0 && copied == size;
}

size_t pageSize() {
    static const size_t size = [] {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        return static_cast<size_t>(info.dwPageSize);
    }();
    return size;
}

void* mapGuarded(size_t size, size_t guard) {
    size_t total = 0;
    if (size == 0 || !guardedLayout(size, guard, total)) return nullptr;
    // The whole span reserved without access, then the middle committed
    // read-write: a touch of the reserved rest is an access violation. The
    // reservation starts on the allocation granularity, the middle on a page.
    char* all = static_cast<char*>(VirtualAlloc(nullptr, total, MEM_RESERVE, PAGE_NOACCESS));
    if (all == nullptr) return nullptr;
    void* usable = VirtualAlloc(all + guard, size, MEM_COMMIT, PAGE_READWRITE);
    if (usable == nullptr) {
        VirtualFree(all, 0, MEM_RELEASE);
        return nullptr;
    }
    return usable;
}

void unmapGuarded(void* memory, size_t size, size_t guard) {
    size_t total = 0;
    if (memory == nullptr || !guardedLayout(size, guard, total)) return;
    VirtualFree(static_cast<char*>(memory) - guard, 0, MEM_RELEASE);
}

std::string executableDirectory() {
    char self[MAX_PATH + 1];
    const DWORD length = GetModuleFileNameA(nullptr, self, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return "";
    std::string directory(self, length);
    directory.erase(directory.find_last_of("\\/") + 1);
    return directory;
}

std::string existingFile(const std::string& path) {
    char resolved[MAX_PATH + 1];
    constexpr int kReadAccess = 4;  // _access's mode for "may be read"
    if (_access(path.c_str(), kReadAccess) != 0 || _fullpath(resolved, path.c_str(), sizeof resolved) == nullptr) return "";
    return resolved;
}

std::string makeTemporaryDirectory(const std::string& stem) {
    char base[MAX_PATH + 1];
    const DWORD length = GetTempPathA(sizeof base, base);
    if (length == 0 || length > MAX_PATH) return "";
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        const std::string path = std::string(base) + stem + "." + std::to_string(GetCurrentProcessId()) + "." +
                                 std::to_string(GetTickCount() + attempt);
        if (CreateDirectoryA(path.c_str(), nullptr)) return path;
        if (GetLastError() != ERROR_ALREADY_EXISTS) return "";
    }
    return "";
}

void removeEmptyDirectory(const std::string& path) { RemoveDirectoryA(path.c_str()); }

size_t threadCount() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    const DWORD self = GetCurrentProcessId();
    size_t count = 0;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == self) ++count;
    CloseHandle(snapshot);
    return count;
}

long processId() { return static_cast<long>(GetCurrentProcessId()); }

uint64_t freeBytes(const std::string& path) {
    // The system answers for folders: the one the file is in.
    const size_t slash = path.find_last_of("\\/");
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    ULARGE_INTEGER available{};
    if (!GetDiskFreeSpaceExA(folder.c_str(), &available, nullptr, nullptr)) return UINT64_MAX;
    return available.QuadPart;
}

bool stderrIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

namespace {
// One argument as the C runtime's command-line parser reads it back.
std::string quotedArgument(const std::string& arg) {
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
    std::string out = "\"";
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        out.push_back(c);
    }
    out.append(2 * backslashes, '\\');
    return out + "\"";
}
}  // namespace

std::string commandLine(const std::vector<std::string>& args) {
    std::string line;
    for (const std::string& a : args) line += (line.empty() ? "" : " ") + quotedArgument(a);
    return line;
}

int runQuietly(const std::string& program, const std::vector<std::string>& args, const std::string& errorLog,
               std::string& reason) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE nothing = CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                                 nullptr);
    HANDLE log = CreateFileA(errorLog.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = nothing;
    startup.hStdError = log;
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::string line = commandLine(all);
    PROCESS_INFORMATION process{};
    const BOOL started =
        CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
    const DWORD error = GetLastError();
    if (nothing != INVALID_HANDLE_VALUE) CloseHandle(nothing);
    if (log != INVALID_HANDLE_VALUE) CloseHandle(log);
    if (!started) {
        reason = windowsErrorText(error, program);
        return -1;
    }
    stopChildOnInterrupt(reinterpret_cast<intptr_t>(process.hProcess));
    WaitForSingleObject(process.hProcess, INFINITE);
    stopChildOnInterrupt(0);
    DWORD status = 0;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(status);
}

}  // namespace levelscope::host::platform
