// A check in a child process on Windows. There is no fork: the host starts
// itself again with the same module and seed and the check's number; the
// child rebuilds the same list of checks, runs that one, and writes its
// outcome into a pipe whose handle it inherited. A crash ends the child with
// the exception's code, and a hang is ended from here. The child runs in a
// job object that ends with the check, so that no process the module starts
// outlives it or keeps the pipe open.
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

// The page each check's process notes its module entry in, inherited by
// every child: the parent reads it when a check hangs.
HANDLE entryMapping() {
    static const HANDLE mapping = [] {
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        return CreateFileMappingA(INVALID_HANDLE_VALUE, &inherit, PAGE_READWRITE, 0, sizeof(EntryState), nullptr);
    }();
    return mapping;
}

EntryState* entryView(HANDLE mapping) {
    if (mapping == nullptr) return nullptr;
    return static_cast<EntryState*>(MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, sizeof(EntryState)));
}

// What the child's refusal to enter a hung entry needs.
HANDLE answerPipe = nullptr;
Hang knownHang;

[[noreturn]] void sendAnswer(const Outcome& outcome) {
    Outcome sent = outcome;
    if (sent.detail.size() > kAnswerLimit) sent.detail.resize(kAnswerLimit);
    const std::string message = encodeOutcome(sent);
    size_t written = 0;
    while (written < message.size()) {
        DWORD n = 0;
        if (!WriteFile(answerPipe, message.data() + written, static_cast<DWORD>(message.size() - written), &n,
                       nullptr) ||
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

void answerNotRun(ModuleEntry, int32_t) { sendAnswer(Outcome::skipped(knownHang.reason())); }

// Ends the child with the exception's code, before Wine or Windows would
// start a debugger or show a dialog for it.
LONG WINAPI endOnException(EXCEPTION_POINTERS* info) {
    TerminateProcess(GetCurrentProcess(), info->ExceptionRecord->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}
}  // namespace

Outcome runIsolated(const std::vector<Check>& checks, size_t index, const Settings& settings, int timeoutSeconds,
                    Hang& hang) {
    char self[MAX_PATH + 1];
    const DWORD length = GetModuleFileNameA(nullptr, self, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return Outcome::fail("cannot find this program to start the check");

    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, kPipeBuffer))
        return Outcome::fail("cannot make a pipe: Windows error " + std::to_string(GetLastError()));
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);

    const HANDLE mapping = entryMapping();
    static EntryState* const entries = entryView(mapping);
    if (entries != nullptr) *entries = EntryState{};
    std::vector<std::string> args = {
        std::string(self, length), "validate", "--module", settings.module, "--seed", std::to_string(settings.seed),
        "--run-check", std::to_string(index), "--answer-to",
        std::to_string(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(writeEnd)))};
    if (entries != nullptr)
        args.insert(args.end(),
                    {"--entry-page", std::to_string(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(mapping)))});
    if (hang.entry != ModuleEntry::None)
        args.insert(args.end(), {"--hung-entry",
                                 std::to_string(static_cast<int32_t>(hang.entry)) + ":" + std::to_string(hang.opcode),
                                 "--hung-in", hang.check});
    std::string line = platform::commandLine(args);
    std::fflush(stdout);
    std::fflush(stderr);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    const BOOL started = CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr,
                                        nullptr, &startup, &child);
    const DWORD startError = GetLastError();
    CloseHandle(writeEnd);
    if (!started) {
        CloseHandle(readEnd);
        return Outcome::fail("cannot start the check's process: Windows error " + std::to_string(startError));
    }
    // In the job before it runs a line, so that everything it starts is too.
    HANDLE job = CreateJobObjectA(nullptr, nullptr);
    if (job != nullptr) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
        AssignProcessToJobObject(job, child.hProcess);
    }
    ResumeThread(child.hThread);

    const bool timedOut =
        WaitForSingleObject(child.hProcess, static_cast<DWORD>(timeoutSeconds) * 1000u) == WAIT_TIMEOUT;
    if (timedOut) {
        if (entries != nullptr && entries->entry != static_cast<int32_t>(ModuleEntry::None))
            hang = Hang{static_cast<ModuleEntry>(entries->entry), entries->opcode, checks[index].name};
        TerminateProcess(child.hProcess, 1);
        WaitForSingleObject(child.hProcess, INFINITE);
    }
    DWORD status = 0;
    GetExitCodeProcess(child.hProcess, &status);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    // Whatever the module started ends with the check, and with it any copy
    // of the pipe's write end it inherited, so that the read below ends.
    if (job != nullptr) {
        TerminateJobObject(job, 1);
        CloseHandle(job);
    }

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

void runInChild(const std::vector<Check>& checks, size_t index, const ChildLink& link) {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(&endOnException);
    answerPipe = reinterpret_cast<HANDLE>(link.answer);
    if (link.entryPage != 0)
        if (EntryState* entries = entryView(reinterpret_cast<HANDLE>(link.entryPage))) trackEntriesIn(entries);
    knownHang = link.hang;
    if (knownHang.entry != ModuleEntry::None) refuseEntry(knownHang.entry, knownHang.opcode, &answerNotRun);
    sendAnswer(index < checks.size() ? checks[index].run() : Outcome::fail("no check " + std::to_string(index)));
}

}  // namespace levelscope::host::validate
