/*
 * Emulates the Windows last-error slot and a fixed table of system message texts keyed by error
 * code. Each thread keeps its own last-error value, stored by SetLastError and read back by
 * GetLastError. system_message looks a code up in the code-sorted table by binary search and
 * returns its text with a CRLF appended. system_message_line returns the same text with no line
 * ending, or an empty string for a code the table lacks. A compile-time check keeps the table
 * sorted, which the search depends on.
 */
#include "winhost/error.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace winhost {

namespace {

// thread_local, so a failure on one thread never overwrites the code another thread is about to
// read; every thread starts at ERROR_SUCCESS.
thread_local DWORD last_error = ERROR_SUCCESS;

// code is the search key; text views a string literal with static storage, which lets the whole
// table be a constexpr array with no allocation.
struct Message {
    DWORD code;
    std::string_view text;
};

// Sorted by code; the texts are the system's own, without the trailing line break.
constexpr std::array messages{
    Message{ERROR_SUCCESS, "The operation completed successfully."},
    Message{ERROR_INVALID_FUNCTION, "Incorrect function."},
    Message{ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."},
    Message{ERROR_PATH_NOT_FOUND, "The system cannot find the path specified."},
    Message{ERROR_TOO_MANY_OPEN_FILES, "The system cannot open the file."},
    Message{ERROR_ACCESS_DENIED, "Access is denied."},
    Message{ERROR_INVALID_HANDLE, "The handle is invalid."},
    Message{ERROR_ARENA_TRASHED, "The storage control blocks were destroyed."},
    Message{ERROR_NOT_ENOUGH_MEMORY, "Not enough storage is available to process this command."},
    Message{ERROR_INVALID_DATA, "The data is invalid."},
    Message{ERROR_OUTOFMEMORY, "Not enough storage is available to complete this operation."},
    Message{ERROR_NOT_SAME_DEVICE, "The system cannot move the file to a different disk drive."},
    Message{ERROR_NO_MORE_FILES, "There are no more files."},
    Message{ERROR_WRITE_PROTECT, "The media is write protected."},
    Message{ERROR_NOT_READY, "The device is not ready."},
    Message{ERROR_BAD_LENGTH, "The program issued a command but the command length is incorrect."},
    Message{ERROR_GEN_FAILURE, "A device attached to the system is not functioning."},
    Message{ERROR_SHARING_VIOLATION,
            "The process cannot access the file because it is being used by another process."},
    Message{ERROR_HANDLE_EOF, "Reached the end of the file."},
    Message{ERROR_NOT_SUPPORTED, "The request is not supported."},
    Message{ERROR_DEV_NOT_EXIST, "The specified network resource or device is no longer available."},
    Message{ERROR_FILE_EXISTS, "The file exists."},
    Message{ERROR_INVALID_PARAMETER, "The parameter is incorrect."},
    Message{ERROR_BROKEN_PIPE, "The pipe has been ended."},
    Message{ERROR_BUFFER_OVERFLOW, "The file name is too long."},
    Message{ERROR_CALL_NOT_IMPLEMENTED, "This function is not supported on this system."},
    Message{ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small."},
    Message{ERROR_INVALID_NAME, "The filename, directory name, or volume label syntax is incorrect."},
    Message{ERROR_MOD_NOT_FOUND, "The specified module could not be found."},
    Message{ERROR_DIR_NOT_EMPTY, "The directory is not empty."},
    Message{ERROR_BAD_PATHNAME, "The specified path is invalid."},
    Message{ERROR_BUSY, "The requested resource is in use."},
    Message{ERROR_ALREADY_EXISTS, "Cannot create a file when that file already exists."},
    Message{ERROR_BAD_EXE_FORMAT, "%1 is not a valid Win32 application."},
    Message{ERROR_FILENAME_EXCED_RANGE, "The filename or extension is too long."},
    Message{ERROR_NO_DATA, "The pipe is being closed."},
    Message{ERROR_PIPE_NOT_CONNECTED, "No process is on the other end of the pipe."},
    Message{ERROR_MORE_DATA, "More data is available."},
    Message{WAIT_TIMEOUT, "The wait operation timed out."},
    Message{ERROR_NO_MORE_ITEMS, "No more data is available."},
    Message{ERROR_DIRECTORY, "The directory name is invalid."},
    Message{ERROR_NOT_OWNER, "Attempt to release mutex not owned by caller."},
    Message{ERROR_INVALID_ADDRESS, "Attempt to access invalid address."},
    Message{ERROR_OPERATION_ABORTED,
            "The I/O operation has been aborted because of either a thread exit or an application "
            "request."},
    Message{ERROR_IO_INCOMPLETE, "Overlapped I/O event is not in a signaled state."},
    Message{ERROR_IO_PENDING, "Overlapped I/O operation is in progress."},
    Message{ERROR_NOACCESS, "Invalid access to memory location."},
    Message{ERROR_BADDB, "The configuration registry database is corrupt."},
    Message{ERROR_BADKEY, "The configuration registry key is invalid."},
    Message{ERROR_CANTOPEN, "The configuration registry key could not be opened."},
    Message{ERROR_CANTREAD, "The configuration registry key could not be read."},
    Message{ERROR_CANTWRITE, "The configuration registry key could not be written."},
    Message{ERROR_REGISTRY_IO_FAILED,
            "An I/O operation initiated by the registry failed unrecoverably. The registry could "
            "not read in, or write out, or flush, one of the files that contain the system's image "
            "of the registry."},
    Message{ERROR_KEY_DELETED,
            "Illegal operation attempted on a registry key that has been marked for deletion."},
    Message{ERROR_DEPENDENT_SERVICES_RUNNING,
            "A stop control has been sent to a service that other running services are dependent "
            "on."},
    Message{ERROR_INVALID_SERVICE_CONTROL,
            "The requested control is not valid for this service."},
    Message{ERROR_SERVICE_REQUEST_TIMEOUT,
            "The service did not respond to the start or control request in a timely fashion."},
    Message{ERROR_SERVICE_NO_THREAD, "A thread could not be created for the service."},
    Message{ERROR_SERVICE_DATABASE_LOCKED, "The service database is locked."},
    Message{ERROR_SERVICE_ALREADY_RUNNING, "An instance of the service is already running."},
    Message{ERROR_SERVICE_DISABLED,
            "The service cannot be started, either because it is disabled or because it has no "
            "enabled devices associated with it."},
    Message{ERROR_SERVICE_DOES_NOT_EXIST,
            "The specified service does not exist as an installed service."},
    Message{ERROR_SERVICE_CANNOT_ACCEPT_CTRL,
            "The service cannot accept control messages at this time."},
    Message{ERROR_SERVICE_NOT_ACTIVE, "The service has not been started."},
    Message{ERROR_PROCESS_ABORTED, "The process terminated unexpectedly."},
    Message{ERROR_SERVICE_DEPENDENCY_FAIL, "The dependency service or group failed to start."},
    Message{ERROR_INVALID_SERVICE_LOCK, "The specified service database lock is invalid."},
    Message{ERROR_SERVICE_MARKED_FOR_DELETE, "The specified service has been marked for deletion."},
    Message{ERROR_SERVICE_EXISTS, "The specified service already exists."},
    Message{ERROR_MAPPED_ALIGNMENT,
            "The base address or the file offset specified does not have the proper alignment."},
    Message{ERROR_DEVICE_NOT_CONNECTED, "The device is not connected."},
    Message{ERROR_NOT_FOUND, "Element not found."},
    Message{ERROR_PRIVILEGE_NOT_HELD, "A required privilege is not held by the client."},
    Message{ERROR_INVALID_WINDOW_HANDLE, "Invalid window handle."},
    Message{ERROR_TIMEOUT, "This operation returned because the timeout period expired."},
    Message{ERROR_RESOURCE_TYPE_NOT_FOUND,
            "The specified resource type cannot be found in the image file."},
    Message{ERROR_RESOURCE_NAME_NOT_FOUND,
            "The specified resource name cannot be found in the image file."},
    Message{ERROR_NOT_ENOUGH_QUOTA, "Not enough quota is available to process this command."},
};

// Adding an entry out of order fails the build instead of silently making lower_bound miss codes.
// The order is by numeric value, not by name, which is why WAIT_TIMEOUT sits among the ERROR_
// codes.
static_assert(std::is_sorted(messages.begin(), messages.end(),
                             [](const Message& a, const Message& b) { return a.code < b.code; }));

}  // namespace

// Reading does not clear the value, so it reports whatever the calling thread stored last,
// possibly from an earlier call.
DWORD GetLastError() { return last_error; }

void SetLastError(DWORD code) { last_error = code; }

std::optional<std::string> system_message(DWORD code)
{
    // lower_bound returns the first entry whose code is not less than the one sought; its
    // comparator takes the table entry first and the bare code second, as lower_bound requires.
    auto it = std::lower_bound(messages.begin(), messages.end(), code,
                               [](const Message& m, DWORD c) { return m.code < c; });
    // A code missing from the table, whether it falls between two listed codes or past the last
    // one, gives nullopt rather than a neighbour's text: past the last entry the search yields
    // end(), and between entries it finds a larger code.
    if (it == messages.end() || it->code != code)
        return std::nullopt;
    // Copies the view into an owning string before appending, so ERROR_ACCESS_DENIED gives "Access
    // is denied.\r\n".
    std::string text(it->text);
    text += "\r\n";
    return text;
}

// The form meant for embedding inside a longer one-line message.
std::string system_message_line(DWORD code)
{
    // No listed text is empty, so an empty result always means the code was unknown.
    std::string text = system_message(code).value_or("");
    // Removes every trailing CR and LF, not only the pair added above, so the result never ends in
    // a line break: "Access is denied.\r\n" becomes "Access is denied.".
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

}  // namespace winhost
