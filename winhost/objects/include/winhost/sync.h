// Mutexes and events, named (shared by every process of the host root) or unnamed (this process
// only). Wait on them with WaitForSingleObject; close them with CloseHandle.
//
// Names follow Windows: case-sensitive, "Local\X" and "X" name the same object, "Global\X"
// another one, and mutexes, events and file mappings share one namespace. A named object lives
// while any process holds a handle to it; a process that dies (even by SIGKILL) lets go of its
// handles. Creating an object that exists opens it and sets the last error to
// ERROR_ALREADY_EXISTS; a creation that makes a new object sets it to ERROR_SUCCESS.
#pragma once

#include "winhost/error.h"
#include "winhost/handles.h"
#include "winhost/types.h"

namespace winhost {

constexpr DWORD MUTEX_MODIFY_STATE = 0x0001;
constexpr DWORD MUTEX_ALL_ACCESS = 0x001F0001;
constexpr DWORD EVENT_MODIFY_STATE = 0x0002;
constexpr DWORD EVENT_ALL_ACCESS = 0x001F0003;

// A mutex is owned by a thread and is recursive: every successful wait of the owner needs one
// ReleaseMutex. When its owner thread ends (or its process dies) without releasing it, the next
// thread to wait gets WAIT_ABANDONED and owns it.
// `initial_owner` makes the calling thread its owner when this call creates it (ignored when it
// existed). `name` may be null or empty for an unnamed mutex.
// Fails (nullptr) with ERROR_INVALID_HANDLE when the name belongs to an event or a mapping,
// ERROR_PATH_NOT_FOUND for a backslash after "Local\" / "Global\", ERROR_FILENAME_EXCED_RANGE
// for a name over 260 characters.
HANDLE CreateMutex(BOOL initial_owner, const char* name);

// Opens an existing named mutex with the given rights (SYNCHRONIZE to wait on it).
// ERROR_FILE_NOT_FOUND when none exists. `inherit` is accepted and ignored.
HANDLE OpenMutex(DWORD access, BOOL inherit, const char* name);

// Releases one level of ownership. ERROR_NOT_OWNER when the calling thread does not own it.
BOOL ReleaseMutex(HANDLE mutex);

// A manual-reset event stays signalled until ResetEvent and releases every waiter; an
// auto-reset event releases one waiter and resets itself. `manual_reset` and `initial_state`
// are ignored when the event existed.
HANDLE CreateEvent(BOOL manual_reset, BOOL initial_state, const char* name);
HANDLE OpenEvent(DWORD access, BOOL inherit, const char* name);

// Both need EVENT_MODIFY_STATE on the handle.
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

}  // namespace winhost
