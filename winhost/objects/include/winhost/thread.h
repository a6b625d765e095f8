// Threads with Windows handles: a thread started here can be waited on and reports its exit code.
#pragma once

#include "winhost/handles.h"
#include "winhost/types.h"

#include <functional>

namespace winhost {

constexpr DWORD THREAD_TERMINATE = 0x0001;
constexpr DWORD THREAD_QUERY_INFORMATION = 0x0040;
constexpr DWORD THREAD_ALL_ACCESS = 0x001F03FF;

// Runs `body` on a new thread. The handle (THREAD_ALL_ACCESS) is signalled when `body` returns;
// its result is the thread's exit code. `thread_id`, when given, receives the thread's id.
// nullptr with ERROR_NOT_ENOUGH_MEMORY when no thread can be started. As with a Windows thread,
// an exception that escapes `body` ends the process.
HANDLE create_thread(std::function<DWORD()> body, DWORD* thread_id = nullptr);

// STILL_ACTIVE (259) while the thread runs, then its exit code. Also takes the thread handle of
// a process started with CreateProcess. Needs THREAD_QUERY_INFORMATION.
BOOL GetExitCodeThread(HANDLE thread, DWORD* exit_code);

DWORD GetCurrentThreadId();

}  // namespace winhost
