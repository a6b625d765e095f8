// The namespace of named kernel objects (mutexes, events, file mappings) that all processes of one
// host root share, and the state those objects keep. Internal to winhost.
//
// The namespace is one POSIX shared-memory table per host root. Each named object is a slot of
// it with its name, its state and the list of processes that hold it (pid + start time, with a
// reference count). An object lives while a live process holds it: the last release frees it, and
// holders that died are purged before every lookup, so a process killed with SIGKILL leaves
// nothing behind for long. The table itself is removed when the last process lets go of it.
#pragma once

#include "winhost/types.h"

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace winhost::detail {

// Windows limits object names to MAX_PATH characters.
constexpr std::size_t max_object_name = 260;

enum class ObjectKind : std::uint32_t { none = 0, mutex = 1, event = 2, mapping = 3 };

// A mutex: a robust, recursive, process-shared pthread mutex. The owner fields are written only
// by the owning thread, under `lock`.
struct MutexState {
    pthread_mutex_t lock;
    std::int32_t owner_pid;
    std::int32_t owner_tid;
    std::uint32_t recursion;
};

// Sets up a fresh mutex state. False when the system refuses (out of resources).
bool init_mutex_state(MutexState& state);

// Whether no live thread owns the mutex, so that its state may serve a new object. A mutex left
// owned by a dead thread is recovered on the way.
bool mutex_state_reusable(MutexState& state);

// An event: `wake_seq` is the futex word waiters sleep on; every change of `signaled` bumps it.
// All three are accessed with std::atomic_ref.
struct EventState {
    std::uint32_t manual_reset;
    std::uint32_t signaled;
    std::uint32_t wake_seq;
};

struct MappingState {
    std::uint64_t size;
    std::uint32_t protect;
};

class Namespace;

// This process's reference to one named object. The process counts as a holder of the object
// while any NamedObject for it exists.
class NamedObject {
public:
    NamedObject(std::shared_ptr<Namespace> ns, std::size_t slot, std::uint64_t generation);
    ~NamedObject();
    NamedObject(const NamedObject&) = delete;
    NamedObject& operator=(const NamedObject&) = delete;

    MutexState& mutex_state();
    EventState& event_state();
    MappingState& mapping_state();

    // The shared-memory name holding a mapping's contents.
    std::string data_segment() const;

    // Kept by the mutex code: while a thread of this process owns a mutex of the namespace, the
    // namespace stays mapped (the thread's robust-mutex list points into it).
    void note_mutex_owned(bool owned);

private:
    friend struct NamedAccess;
    std::shared_ptr<Namespace> ns_;
    std::size_t slot_;
    std::uint64_t generation_;
    bool released_ = false;
};

struct NamedResult {
    std::shared_ptr<NamedObject> object;
    bool existed = false;
};

// Prepares the state of a fresh object, under the namespace's lock (so nobody sees it half made).
// Answers ERROR_SUCCESS or the error to fail the creation with.
using InitNamed = std::function<DWORD(NamedObject&)>;

// Creates the object `name` of `kind` in the current host root's namespace, or opens the existing
// one (existed = true; `init` is not called). An empty object means failure, with the last error
// set: ERROR_INVALID_HANDLE when the name belongs to an object of another kind,
// ERROR_PATH_NOT_FOUND for a backslash after the "Local\" or "Global\" prefix,
// ERROR_FILENAME_EXCED_RANGE for a name over 260 characters, ERROR_NOT_ENOUGH_MEMORY when the
// table is full, or the error `init` answered.
NamedResult create_named(std::string_view name, ObjectKind kind, const InitNamed& init);

// Opens an existing object: ERROR_FILE_NOT_FOUND when there is none, ERROR_INVALID_HANDLE when the
// name belongs to another kind.
std::shared_ptr<NamedObject> open_named(std::string_view name, ObjectKind kind);

// The namespace key of a Windows object name: "Local\X" and "X" give the same key, "Global\X"
// another one. Empty with `error` set when the name is not valid.
std::string object_key(std::string_view name, DWORD& error);

// The prefix of every shared-memory name this host root uses ("/orbx-" and a hash of the root).
std::string shm_prefix();

}  // namespace winhost::detail
