/*
 * Windows-style mutexes and events built on a pthread mutex and a futex word, each either private
 * to the process or kept in a NamedObject that several processes share. A mutex wait locks the
 * pthread mutex, and the first level records the owner's pid and tid and a recursion count;
 * ReleaseMutex checks that owner and undoes one level. An event waiter reads the wake sequence,
 * checks or consumes the signaled flag, and otherwise sleeps on the sequence; set raises the flag,
 * bumps the sequence and wakes everyone. The Create/Open functions wrap the state in a
 * KernelObject and insert a handle, and the other calls find the object again by handle.
 */
#include "winhost/sync.h"

#include "winhost/clock.h"
#include "winhost/error.h"
#include "winhost/named_objects.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <ctime>
#include <deque>
#include <mutex>
#include <optional>

namespace winhost {

namespace {

using detail::EventState;
using detail::MutexState;
using detail::NamedObject;
using detail::ObjectKind;

// Gives an absolute CLOCK_MONOTONIC deadline, or nullopt for INFINITE. For example, 2500 ms from
// 10 s + 800000000 ns gives 12 s + 1300000000 ns, which carries to 13 s + 300000000 ns. One carry
// is enough because both nanosecond parts are below a second.
std::optional<timespec> deadline_after(DWORD milliseconds)
{
    if (milliseconds == INFINITE)
        return std::nullopt;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    now.tv_sec += milliseconds / 1000;
    now.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    if (now.tv_nsec >= 1000000000L) {
        now.tv_nsec -= 1000000000L;
        ++now.tv_sec;
    }
    return now;
}

// The futex calls are not private: a named event's word lives in memory shared between processes.
// Answers false when the deadline passed.
bool futex_wait(std::uint32_t& word, std::uint32_t expected,
                const std::optional<timespec>& deadline)
{
    // FUTEX_WAIT_BITSET takes an absolute timeout on the monotonic clock, so a caller that loops
    // keeps one deadline and spurious wakeups do not stretch the total wait.
    const long r = syscall(SYS_futex, &word, FUTEX_WAIT_BITSET, expected,
                           deadline ? &*deadline : nullptr, nullptr, FUTEX_BITSET_MATCH_ANY);
    // Only ETIMEDOUT counts as expiry; EAGAIN (the word already moved on) and EINTR answer true,
    // so the caller checks its state again.
    return !(r != 0 && errno == ETIMEDOUT);
}

void futex_wake_all(std::uint32_t& word)
{
    // INT_MAX wakes every waiter; auto-reset waiters that lose the race go back to sleep.
    syscall(SYS_futex, &word, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

// ---- mutex ----

// Unnamed mutexes come from a pool that lives as long as the process: a mutex closed while a
// thread still owns it stays on that thread's robust list, so its memory must never be freed.
class LocalMutexPool {
public:
    // Reuses the first free entry that mutex_state_reusable accepts, and otherwise appends a new
    // one; a failed init removes it again.
    MutexState* take()
    {
        std::lock_guard guard(lock_);
        for (Entry& entry : entries_) {
            if (!entry.in_use && detail::mutex_state_reusable(entry.state)) {
                entry.in_use = true;
                return &entry.state;
            }
        }
        // emplace_back on a deque leaves references to the existing entries valid, which live
        // MutexObjects rely on.
        Entry& entry = entries_.emplace_back();
        if (!detail::init_mutex_state(entry.state)) {
            entries_.pop_back();
            return nullptr;
        }
        entry.in_use = true;
        return &entry.state;
    }

    // Only marks the entry free; a pointer not in the pool changes nothing.
    void give_back(MutexState* state)
    {
        std::lock_guard guard(lock_);
        for (Entry& entry : entries_)
            if (&entry.state == state)
                entry.in_use = false;
    }

private:
    struct Entry {
        MutexState state{};
        bool in_use = false;
    };
    std::mutex lock_;
    std::deque<Entry> entries_;
};

LocalMutexPool& local_mutexes()
{
    static LocalMutexPool pool;
    return pool;
}

class MutexObject final : public KernelObject {
public:
    // named_ is declared before state_, so it is set first and keeps the NamedObject that state_
    // points into alive.
    explicit MutexObject(std::shared_ptr<NamedObject> named)
        : named_(std::move(named)), state_(named_->mutex_state())
    {
    }
    explicit MutexObject(MutexState& local) : state_(local) {}
    // Only pooled states go back; a named state belongs to its NamedObject.
    ~MutexObject() override
    {
        if (!named_)
            local_mutexes().give_back(&state_);
    }

    // A zero timeout tries once, a finite one locks against an absolute monotonic deadline, and
    // INFINITE blocks.
    DWORD wait(DWORD milliseconds) override
    {
        int r;
        if (milliseconds == 0) {
            r = pthread_mutex_trylock(&state_.lock);
        } else if (const auto deadline = deadline_after(milliseconds)) {
            r = pthread_mutex_clocklock(&state_.lock, CLOCK_MONOTONIC, &*deadline);
        } else {
            r = pthread_mutex_lock(&state_.lock);
        }
        DWORD result = WAIT_OBJECT_0;
        switch (r) {
        case 0:
            break;
        // The previous owner died holding the lock: consistent makes the mutex usable again, and
        // the caller owns it but is told it was abandoned.
        case EOWNERDEAD:
            pthread_mutex_consistent(&state_.lock);
            state_.recursion = 0;  // the dead owner's levels went with it
            result = WAIT_ABANDONED;
            break;
        // EBUSY comes from trylock and ETIMEDOUT from clocklock; both mean the mutex was not
        // taken.
        case EBUSY:
        case ETIMEDOUT:
            return WAIT_TIMEOUT;
        default:
            SetLastError(ERROR_GEN_FAILURE);
            return WAIT_FAILED;
        }
        note_acquired(state_, named_.get());
        return result;
    }

    // Called by the new owner once it holds `lock`.
    static void note_acquired(MutexState& state, NamedObject* named)
    {
        // Only the first level records the owner and tells the named object; nested acquisitions
        // just count.
        if (state.recursion++ == 0) {
            std::atomic_ref(state.owner_pid).store(::getpid(), std::memory_order_relaxed);
            std::atomic_ref(state.owner_tid).store(::gettid(), std::memory_order_relaxed);
            if (named)
                named->note_mutex_owned(true);
        }
    }

    // Each successful call undoes one level and one pthread lock; the owner fields are cleared
    // before the unlock, so they cannot overwrite those of the next owner.
    bool release()
    {
        if (owner_pid().load(std::memory_order_relaxed) != ::getpid() ||
            owner_tid().load(std::memory_order_relaxed) != ::gettid() || state_.recursion == 0) {
            SetLastError(ERROR_NOT_OWNER);
            return false;
        }
        if (--state_.recursion == 0) {
            owner_pid().store(0, std::memory_order_relaxed);
            owner_tid().store(0, std::memory_order_relaxed);
            if (named_)
                named_->note_mutex_owned(false);
        }
        pthread_mutex_unlock(&state_.lock);
        return true;
    }

private:
    std::atomic_ref<std::int32_t> owner_pid() { return std::atomic_ref(state_.owner_pid); }
    std::atomic_ref<std::int32_t> owner_tid() { return std::atomic_ref(state_.owner_tid); }

    std::shared_ptr<NamedObject> named_;  // null for an unnamed mutex
    MutexState& state_;
};

// ---- event ----

class EventObject final : public KernelObject {
public:
    explicit EventObject(std::shared_ptr<NamedObject> named)
        : named_(std::move(named)), state_(named_->event_state())
    {
    }
    // state_ refers to this object's own local_, which is declared before it.
    EventObject(bool manual_reset, bool initial_state) : state_(local_)
    {
        local_.manual_reset = manual_reset;
        local_.signaled = initial_state;
    }

    // The sequence is read before the flag is checked, so a set that lands between the check and
    // the futex call changes the word and the futex call returns at once instead of sleeping.
    DWORD wait(DWORD milliseconds) override
    {
        const auto deadline = deadline_after(milliseconds);
        std::atomic_ref seq(state_.wake_seq);
        std::atomic_ref signaled(state_.signaled);
        const bool manual = std::atomic_ref(state_.manual_reset).load();
        for (;;) {
            const std::uint32_t seen = seq.load(std::memory_order_acquire);
            if (manual) {
                if (signaled.load(std::memory_order_acquire))
                    return WAIT_OBJECT_0;
            } else {
                // Auto-reset: a compare-exchange from 1 to 0 lets one waiter consume each set;
                // manual reset leaves the flag for all waiters.
                std::uint32_t expected = 1;
                if (signaled.compare_exchange_strong(expected, 0, std::memory_order_acq_rel))
                    return WAIT_OBJECT_0;
            }
            // A zero timeout checks once and never sleeps.
            if (milliseconds == 0 || !futex_wait(state_.wake_seq, seen, deadline))
                return WAIT_TIMEOUT;
        }
    }

    void set()
    {
        // The flag is stored before the sequence is bumped, so a waiter woken by the new sequence
        // finds it set.
        std::atomic_ref(state_.signaled).store(1, std::memory_order_release);
        std::atomic_ref(state_.wake_seq).fetch_add(1, std::memory_order_acq_rel);
        futex_wake_all(state_.wake_seq);
    }

    // Clearing needs no wake, since no waiter is waiting for an unsignaled state.
    void reset() { std::atomic_ref(state_.signaled).store(0, std::memory_order_release); }

private:
    std::shared_ptr<NamedObject> named_;  // null for an unnamed event
    EventState local_{};
    EventState& state_;
};

// A null or empty name both mean an unnamed object.
bool unnamed(const char* name) { return name == nullptr || *name == '\0'; }

// An object that already existed still gives a handle, with ERROR_ALREADY_EXISTS as the last
// error; on failure insert_handle's error stands.
HANDLE insert_created(std::shared_ptr<KernelObject> object, DWORD access, bool existed)
{
    HANDLE handle = insert_handle(std::move(object), access);
    if (handle)
        SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

}  // namespace

HANDLE CreateMutex(BOOL initial_owner, const char* name)
{
    if (unnamed(name)) {
        MutexState* state = local_mutexes().take();
        if (!state) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        auto mutex = std::make_shared<MutexObject>(*state);
        // The pool slot is fresh or free, so this try-lock makes the creator the owner before the
        // handle exists.
        if (initial_owner)
            mutex->wait(0);
        return insert_created(std::move(mutex), MUTEX_ALL_ACCESS, false);
    }

    // The initial owner takes the mutex under the namespace's lock, before anyone can see it.
    auto created = detail::create_named(name, ObjectKind::mutex, [&](NamedObject& object) {
        if (!initial_owner)
            return ERROR_SUCCESS;
        MutexState& state = object.mutex_state();
        if (pthread_mutex_trylock(&state.lock) != 0)
            return ERROR_GEN_FAILURE;  // the slot was checked free: not expected
        MutexObject::note_acquired(state, &object);
        return ERROR_SUCCESS;
    });
    if (!created.object)
        return nullptr;
    auto mutex = std::make_shared<MutexObject>(created.object);
    return insert_created(std::move(mutex), MUTEX_ALL_ACCESS, created.existed);
}

// The inherit flag is ignored, and opening needs a name.
HANDLE OpenMutex(DWORD access, BOOL, const char* name)
{
    if (unnamed(name)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto named = detail::open_named(name, ObjectKind::mutex);
    if (!named)
        return nullptr;
    return insert_handle(std::make_shared<MutexObject>(std::move(named)), access);
}

BOOL ReleaseMutex(HANDLE handle)
{
    // No access right is required here beyond a handle that resolves to a mutex.
    auto mutex = object_from_handle<MutexObject>(handle, 0);
    if (!mutex)
        return FALSE;
    return mutex->release() ? TRUE : FALSE;
}

HANDLE CreateEvent(BOOL manual_reset, BOOL initial_state, const char* name)
{
    if (unnamed(name))
        return insert_created(std::make_shared<EventObject>(manual_reset, initial_state),
                              EVENT_ALL_ACCESS, false);

    auto created = detail::create_named(name, ObjectKind::event, [&](NamedObject& object) {
        EventState& state = object.event_state();
        state.manual_reset = manual_reset ? 1 : 0;
        state.signaled = initial_state ? 1 : 0;
        return ERROR_SUCCESS;
    });
    if (!created.object)
        return nullptr;
    return insert_created(std::make_shared<EventObject>(created.object), EVENT_ALL_ACCESS,
                          created.existed);
}

HANDLE OpenEvent(DWORD access, BOOL, const char* name)
{
    if (unnamed(name)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto named = detail::open_named(name, ObjectKind::event);
    if (!named)
        return nullptr;
    return insert_handle(std::make_shared<EventObject>(std::move(named)), access);
}

BOOL SetEvent(HANDLE handle)
{
    // Both SetEvent and ResetEvent require EVENT_MODIFY_STATE on the handle.
    auto event = object_from_handle<EventObject>(handle, EVENT_MODIFY_STATE);
    if (!event)
        return FALSE;
    event->set();
    return TRUE;
}

BOOL ResetEvent(HANDLE handle)
{
    auto event = object_from_handle<EventObject>(handle, EVENT_MODIFY_STATE);
    if (!event)
        return FALSE;
    event->reset();
    return TRUE;
}

}  // namespace winhost
