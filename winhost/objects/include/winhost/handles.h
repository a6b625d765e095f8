// The process's handle table: kernel objects (mutexes, events, mappings, processes, threads,
// snapshots) reached through HANDLE values, closing them, and waiting on them.
//
// A HANDLE is a small table index (a multiple of 4, never 0), not a pointer. The table is
// per process and thread-safe. Each handle carries the access rights it was opened with.
#pragma once

#include "winhost/clock.h"  // INFINITE
#include "winhost/error.h"
#include "winhost/types.h"

#include <memory>
#include <optional>
#include <span>

namespace winhost {

constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_ABANDONED = 0x80;
constexpr DWORD WAIT_ABANDONED_0 = WAIT_ABANDONED;
// WAIT_TIMEOUT (258) is in error.h.
constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;
constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

// Standard access rights.
constexpr DWORD DELETE = 0x00010000;
constexpr DWORD READ_CONTROL = 0x00020000;
constexpr DWORD SYNCHRONIZE = 0x00100000;
constexpr DWORD STANDARD_RIGHTS_REQUIRED = 0x000F0000;

// A kernel object as the handle table holds it. Kinds derive from it; an object lives while a
// handle (or anything else of the process, such as a mapped view) still refers to it.
class KernelObject {
public:
    virtual ~KernelObject() = default;

    // Waits up to `milliseconds` (INFINITE: no limit) for the object to be signalled.
    // Answers WAIT_OBJECT_0, WAIT_ABANDONED or WAIT_TIMEOUT; WAIT_FAILED with the last error set
    // when it cannot wait. Objects that cannot be waited on fail with ERROR_INVALID_HANDLE.
    virtual DWORD wait(DWORD milliseconds);
};

// Puts an object in the table with the given access rights. Returns nullptr with
// ERROR_NOT_ENOUGH_MEMORY when the table is full.
HANDLE insert_handle(std::shared_ptr<KernelObject> object, DWORD access);

// What a handle refers to: the object and the rights the handle grants. Empty with
// ERROR_INVALID_HANDLE for an unknown handle.
struct HandleEntry {
    std::shared_ptr<KernelObject> object;
    DWORD access = 0;
};
std::optional<HandleEntry> handle_entry(HANDLE handle);

// The object behind a handle, if it is of kind T and the handle grants every right in
// `required_access`. Otherwise nullptr with ERROR_INVALID_HANDLE (no such handle, other kind) or
// ERROR_ACCESS_DENIED.
template <typename T = KernelObject>
std::shared_ptr<T> object_from_handle(HANDLE handle, DWORD required_access);

// The rights a handle grants; 0 with ERROR_INVALID_HANDLE for an unknown handle.
DWORD handle_access(HANDLE handle);

BOOL CloseHandle(HANDLE handle);

// Waits for one object. The handle needs SYNCHRONIZE.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);

// Waits for one of the objects (wait_all FALSE): answers WAIT_OBJECT_0 + i (or
// WAIT_ABANDONED_0 + i) for the first signalled one in array order. Checks every object in turn
// and sleeps between rounds (at most 10 ms), so it suits waits of human scale only.
// wait_all TRUE is not supported (ERROR_NOT_SUPPORTED). At most MAXIMUM_WAIT_OBJECTS handles.
DWORD WaitForMultipleObjects(std::span<const HANDLE> handles, BOOL wait_all, DWORD milliseconds);

// The number of handles open in this process (for tests that check nothing leaks).
std::size_t open_handle_count();

// ---------------------------------------------------------------------------------------------

template <typename T>
std::shared_ptr<T> object_from_handle(HANDLE handle, DWORD required_access)
{
    const auto entry = handle_entry(handle);
    if (!entry)
        return nullptr;
    auto typed = std::dynamic_pointer_cast<T>(entry->object);
    if (!typed) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if ((entry->access & required_access) != required_access) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return typed;
}

}  // namespace winhost
