// Processes: the running-process snapshot, opening a process by id, its exit code, terminating
// it, waiting for it (WaitForSingleObject), and starting programs with a Windows command line.
//
// Exit codes. A Linux process leaves an 8-bit exit status, or dies by a signal, and only its parent
// learns which. GetExitCodeProcess answers:
// - STILL_ACTIVE (259) while the process runs;
// - for a process this process started (CreateProcess): its exit status (0-255); when it was
//   ended by TerminateProcess from this process, the code given there; when a signal ended it
//   otherwise, EXIT_CODE_SIGNAL_BASE + the signal number;
// - for any other process that has ended: its real status while it is still a zombie (read
//   from /proc), else EXIT_CODE_UNKNOWN. Once a handle has answered a final code, it keeps
//   answering the same one.
#pragma once

#include "winhost/error.h"
#include "winhost/files.h"  // MAX_PATH
#include "winhost/handles.h"
#include "winhost/types.h"

#include <cstdint>
#include <string>
#include <vector>

namespace winhost {

constexpr DWORD STILL_ACTIVE = 259;
constexpr DWORD EXIT_CODE_SIGNAL_BASE = 0x80000000;
constexpr DWORD EXIT_CODE_UNKNOWN = 0x8000FFFF;

constexpr DWORD PROCESS_TERMINATE = 0x0001;
constexpr DWORD PROCESS_QUERY_INFORMATION = 0x0400;
constexpr DWORD PROCESS_QUERY_LIMITED_INFORMATION = 0x1000;
constexpr DWORD PROCESS_ALL_ACCESS = 0x001F0FFF;

DWORD GetCurrentProcessId();

// The pseudo handle (-1) that stands for the calling process; closing it does nothing.
HANDLE GetCurrentProcess();

// Opens the process `process_id` with the given rights. ERROR_INVALID_PARAMETER when no such
// process exists (or for id 0); ERROR_ACCESS_DENIED when PROCESS_TERMINATE is asked for a process
// this user may not signal. The handle follows that very process: a later process that gets the
// same id is not confused with it. `inherit` is accepted and ignored.
HANDLE OpenProcess(DWORD access, BOOL inherit, DWORD process_id);

// The process's exit code (see above). Needs PROCESS_QUERY_INFORMATION or
// PROCESS_QUERY_LIMITED_INFORMATION.
BOOL GetExitCodeProcess(HANDLE process, DWORD* exit_code);

// Kills the process at once (SIGKILL) and returns once it has ended (waiting at most 5 s).
// Needs PROCESS_TERMINATE. ERROR_ACCESS_DENIED when it has already ended or may not be signalled.
// Terminating the calling process ends it with `exit_code` (its low 8 bits, as Linux keeps).
BOOL TerminateProcess(HANDLE process, UINT exit_code);

DWORD GetProcessId(HANDLE process);

// ---- the process snapshot (Toolhelp) ----

constexpr DWORD TH32CS_SNAPPROCESS = 0x00000002;

struct PROCESSENTRY32 {
    DWORD dwSize;
    DWORD cntUsage;
    DWORD th32ProcessID;
    std::uintptr_t th32DefaultHeapID;
    DWORD th32ModuleID;
    DWORD cntThreads;
    DWORD th32ParentProcessID;
    LONG pcPriClassBase;
    DWORD dwFlags;
    char szExeFile[MAX_PATH];
};

// One running process. `exe_file` is the executable's file name as Windows shows it: the base
// name of the program file with ".exe" added when it does not end so (a native program
// "LinkGuide" shows as "LinkGuide.exe"); for a process whose program file cannot be read (another
// user's, a kernel thread) the kernel's short name is used instead.
struct ProcessEntry {
    DWORD process_id = 0;
    DWORD parent_process_id = 0;
    DWORD threads = 0;
    std::string exe_file;
};

// The running processes of this machine: this process and those whose starting environment
// names the same host root (see host_root_named_by). A process in the middle of its exec has
// no environment yet and is not listed.
std::vector<ProcessEntry> process_snapshot();

// A snapshot of the processes (flags must include TH32CS_SNAPPROCESS; `process_id` is ignored),
// walked with Process32First / Process32Next, closed with CloseHandle.
HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD process_id);

// Fill `entry` (whose dwSize must be at least sizeof(PROCESSENTRY32), else ERROR_BAD_LENGTH)
// with the first / next process; ERROR_NO_MORE_FILES after the last.
BOOL Process32First(HANDLE snapshot, PROCESSENTRY32* entry);
BOOL Process32Next(HANDLE snapshot, PROCESSENTRY32* entry);

// ---- starting programs ----

constexpr DWORD DEBUG_PROCESS = 0x00000001;
constexpr DWORD DEBUG_ONLY_THIS_PROCESS = 0x00000002;
constexpr DWORD CREATE_SUSPENDED = 0x00000004;
constexpr DWORD DETACHED_PROCESS = 0x00000008;
constexpr DWORD CREATE_NEW_CONSOLE = 0x00000010;
constexpr DWORD NORMAL_PRIORITY_CLASS = 0x00000020;
constexpr DWORD CREATE_NEW_PROCESS_GROUP = 0x00000200;
constexpr DWORD CREATE_UNICODE_ENVIRONMENT = 0x00000400;
constexpr DWORD CREATE_NO_WINDOW = 0x08000000;

constexpr DWORD STARTF_USESHOWWINDOW = 0x00000001;
constexpr DWORD STARTF_USESTDHANDLES = 0x00000100;

struct STARTUPINFO {
    DWORD cb;
    char* lpReserved;
    char* lpDesktop;
    char* lpTitle;
    DWORD dwX;
    DWORD dwY;
    DWORD dwXSize;
    DWORD dwYSize;
    DWORD dwXCountChars;
    DWORD dwYCountChars;
    DWORD dwFillAttribute;
    DWORD dwFlags;
    WORD wShowWindow;
    WORD cbReserved2;
    BYTE* lpReserved2;
    HANDLE hStdInput;
    HANDLE hStdOutput;
    HANDLE hStdError;
};

struct PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
};

// Starts a program, never through a shell. The arguments the program receives are
// CommandLineToArgv(command_line) (cmdline.h), byte for byte; a null command line is the
// application name.
// The program file:
// - `application_name` when given: a Windows path (to_native_path), used as it is;
// - else the command line's first argument (blanks before it skipped; unquoted, it ends at the
//   first blank: no guessing at names with spaces): a path (it has '\', '/' or ':') is a Windows
//   path; a plain name is looked for in this program's own folder, then in the folders of PATH.
//   A name without an extension gets ".exe" as on Windows.
// Either way, since native programs carry no extension, "X.exe" that does not exist is found as
// "X".
// `environment` is null (inherit) or a block of "NAME=value\0" texts ending in an empty one;
// `current_directory` is null (inherit) or a Windows path of a folder.
// Security attributes are not modelled; `inherit_handles`, the window and console flags and the
// show/desktop fields of `startup_info` (may be null) are accepted and have no effect.
// Errors: ERROR_FILE_NOT_FOUND (no such program), ERROR_ACCESS_DENIED (not executable),
// ERROR_BAD_EXE_FORMAT, ERROR_DIRECTORY (bad current directory), ERROR_INVALID_PARAMETER (no
// program named, a Unicode environment), ERROR_NOT_SUPPORTED (suspended or debugged start, standard
// handle redirection).
// The process is reaped by this library when it ends, whether or not anyone waits for it.
// `info` gets a process handle (PROCESS_ALL_ACCESS) and a handle to its main thread, which is
// signalled and reports its exit code like the process.
BOOL CreateProcess(const char* application_name, const char* command_line, BOOL inherit_handles,
                   DWORD creation_flags, const char* environment, const char* current_directory,
                   const STARTUPINFO* startup_info, PROCESS_INFORMATION* info);

}  // namespace winhost
