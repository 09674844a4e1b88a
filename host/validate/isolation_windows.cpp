// A check in a child process on Windows. There is no fork: the host starts
// itself again with the same module and seed and the check's number; the
// child rebuilds the same list of checks, runs that one, and writes its
// outcome into a pipe whose handle it inherited. A crash ends the child with
// the exception's code, and a hang is ended from here.
#include <windows.h>

#include <cinttypes>
#include <cstdio>

#include "host/library/platform.h"
#include "host/validate/isolation.h"

namespace levelscope::host::validate {

namespace {
// Longer details are cut, so that the child never waits on a full pipe:
// the parent reads only after the child has ended.
constexpr size_t kAnswerLimit = 16384;
constexpr DWORD kPipeBuffer = 65536;

std::string exceptionName(DWORD code) {
    struct Known {
        DWORD code;
        const char* name;
    };
    static const Known known[] = {
        {EXCEPTION_ACCESS_VIOLATION, "access violation"},
        {EXCEPTION_ILLEGAL_INSTRUCTION, "illegal instruction"},
        {EXCEPTION_PRIV_INSTRUCTION, "privileged instruction"},
        {EXCEPTION_STACK_OVERFLOW, "stack overflow"},
        {EXCEPTION_INT_DIVIDE_BY_ZERO, "integer division by zero"},
        {EXCEPTION_INT_OVERFLOW, "integer overflow"},
        {EXCEPTION_FLT_DIVIDE_BY_ZERO, "floating-point division by zero"},
        {EXCEPTION_FLT_INVALID_OPERATION, "floating-point invalid operation"},
        {EXCEPTION_FLT_OVERFLOW, "floating-point overflow"},
        {EXCEPTION_FLT_UNDERFLOW, "floating-point underflow"},
        {EXCEPTION_FLT_INEXACT_RESULT, "floating-point inexact result"},
        {EXCEPTION_FLT_DENORMAL_OPERAND, "floating-point denormal operand"},
        {EXCEPTION_FLT_STACK_CHECK, "floating-point stack check"},
        {0xC00002B4u, "multiple floating-point faults"},
        {0xC00002B5u, "multiple floating-point traps"},
        {EXCEPTION_BREAKPOINT, "breakpoint"},
        {EXCEPTION_IN_PAGE_ERROR, "in-page error"},
        {0xC0000374u, "heap corruption"},
        {0xC0000409u, "stack buffer overrun"},
    };
    for (const Known& k : known)
        if (k.code == code) return k.name;
    return "unknown exception";
}

// Ends the child with the exception's code, before Wine or Windows would
// start a debugger or show a dialog for it.
LONG WINAPI endOnException(EXCEPTION_POINTERS* info) {
    TerminateProcess(GetCurrentProcess(), info->ExceptionRecord->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}
}  // namespace

Outcome runIsolated(const std::vector<Check>&, size_t index, const Settings& settings, int timeoutSeconds) {
    char self[MAX_PATH + 1];
    const DWORD length = GetModuleFileNameA(nullptr, self, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return Outcome::fail("cannot find this program to start the check");

    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, kPipeBuffer))
        return Outcome::fail("cannot make a pipe: Windows error " + std::to_string(GetLastError()));
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);

    std::string line = platform::commandLine(
        {std::string(self, length), "validate", "--module", settings.module, "--seed", std::to_string(settings.seed),
         "--run-check", std::to_string(index), "--answer-to",
         std::to_string(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(writeEnd)))});
    std::fflush(stdout);
    std::fflush(stderr);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    const BOOL started =
        CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &child);
    const DWORD startError = GetLastError();
    CloseHandle(writeEnd);
    if (!started) {
        CloseHandle(readEnd);
        return Outcome::fail("cannot start the check's process: Windows error " + std::to_string(startError));
    }

    const bool timedOut =
        WaitForSingleObject(child.hProcess, static_cast<DWORD>(timeoutSeconds) * 1000u) == WAIT_TIMEOUT;
    if (timedOut) {
        TerminateProcess(child.hProcess, 1);
        WaitForSingleObject(child.hProcess, INFINITE);
    }
    DWORD status = 0;
    GetExitCodeProcess(child.hProcess, &status);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);

    std::string message;
    for (;;) {
        char chunk[4096];
        DWORD n = 0;
        if (!ReadFile(readEnd, chunk, sizeof chunk, &n, nullptr) || n == 0) break;
        message.append(chunk, n);
    }
    CloseHandle(readEnd);

    if (timedOut) return Outcome::fail("no answer within " + std::to_string(timeoutSeconds) + " s");
    if (message.empty()) {
        // Exception codes have the top bit set; an exit status never does.
        if ((status & 0x80000000u) != 0) {
            char text[80];
            std::snprintf(text, sizeof text, "crashed: exception 0x%08" PRIX32 " (%s)", static_cast<uint32_t>(status),
                          exceptionName(status).c_str());
            return Outcome::fail(text);
        }
        return Outcome::fail("the check's process ended with status " + std::to_string(status) + " and no answer");
    }
    return decodeOutcome(message);
}

void runInChild(const std::vector<Check>& checks, size_t index, uintptr_t answerHandle) {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(&endOnException);
    const Outcome outcome =
        index < checks.size() ? checks[index].run() : Outcome::fail("no check " + std::to_string(index));
    std::string message = encodeOutcome(outcome);
    if (message.size() > kAnswerLimit) message.resize(kAnswerLimit);
    HANDLE answer = reinterpret_cast<HANDLE>(answerHandle);
    size_t written = 0;
    while (written < message.size()) {
        DWORD n = 0;
        if (!WriteFile(answer, message.data() + written, static_cast<DWORD>(message.size() - written), &n, nullptr) ||
            n == 0)
            break;
        written += n;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    // Straight out, as a forked child does: the module's and the runtime's
    // exit work is not what this check is about.
    TerminateProcess(GetCurrentProcess(), 0);
    ExitProcess(0);
}

}  // namespace levelscope::host::validate
