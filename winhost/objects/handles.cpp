/*
 * Keeps the process-wide table that turns HANDLE values into kernel objects with their access
 * rights, and the calls built on it. HandleTable guards a vector of entries, a free list of slots
 * and an open count with one mutex; the single instance from table() is created on first use.
 * insert_handle, handle_entry and CloseHandle wrap its insert, find and remove and set the last
 * error, and the current-process pseudo handle is answered outside the table. The waits resolve
 * every handle to an object first and then call each object's wait; WaitForMultipleObjects polls
 * them with wait(0).
 */
#include "winhost/handles.h"

#include "winhost/clock.h"
#include "winhost/error.h"
#include "process_internal.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace winhost {

namespace {

// Far more than the suite keeps open; a bound keeps a handle leak from eating the memory.
constexpr std::size_t max_handles = 1 << 16;

// An entry whose object is null is a free slot; find and remove treat such a handle as unknown.
struct Entry {
    std::shared_ptr<KernelObject> object;
    DWORD access = 0;
};

class HandleTable {
public:
    HANDLE insert(std::shared_ptr<KernelObject> object, DWORD access)
    {
        std::lock_guard guard(lock_);
        std::size_t index;
        // Freed slots are reused most recent first, so a closed handle value can come back for the
        // next insert; the vector grows only when no slot is free.
        if (!free_.empty()) {
            index = free_.back();
            free_.pop_back();
        } else if (entries_.size() < max_handles) {
            index = entries_.size();
            entries_.emplace_back();
        } else {
            return nullptr;
        }
        entries_[index] = Entry{std::move(object), access};
        ++open_;
        return to_handle(index);
    }

    std::optional<Entry> find(HANDLE handle)
    {
        std::lock_guard guard(lock_);
        const auto index = to_index(handle);
        if (!index || !entries_[*index].object)
            return std::nullopt;
        // A copy is returned, so its shared_ptr keeps the object alive after the lock is released
        // even if another thread closes the handle.
        return entries_[*index];
    }

    // The removed object is returned so that its destructor runs outside the table's lock.
    std::shared_ptr<KernelObject> remove(HANDLE handle)
    {
        std::lock_guard guard(lock_);
        const auto index = to_index(handle);
        if (!index || !entries_[*index].object)
            return nullptr;
        auto object = std::move(entries_[*index].object);
        entries_[*index] = Entry{};
        free_.push_back(*index);
        // open_ is counted apart from entries_.size() because freed slots stay in the vector.
        --open_;
        return object;
    }

    std::size_t size()
    {
        std::lock_guard guard(lock_);
        return open_;
    }

private:
    static HANDLE to_handle(std::size_t index)
    {
        // Index 0 becomes handle 4 and index 2 becomes 12, so no handle is ever 0.
        return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>((index + 1) * 4));
    }

    // Caller holds the lock.
    std::optional<std::size_t> to_index(HANDLE handle) const
    {
        const auto value = reinterpret_cast<std::uintptr_t>(handle);
        if (value == 0 || value % 4 != 0)
            return std::nullopt;
        // Handle 12 gives 12 / 4 - 1 = 2; 0, values that are not multiples of 4 and indexes past
        // the vector are all rejected.
        const std::size_t index = value / 4 - 1;
        if (index >= entries_.size())
            return std::nullopt;
        return index;
    }

    std::mutex lock_;
    std::vector<Entry> entries_;
    std::vector<std::size_t> free_;
    std::size_t open_ = 0;
};

HandleTable& table()
{
    // A function-local static is constructed once, on first use, even when several threads call
    // this at the same time.
    static HandleTable instance;
    return instance;
}

bool is_current_process(HANDLE handle) { return handle == detail::current_process_pseudo_handle(); }

}  // namespace

// The default for kinds that do not override wait, so waiting on them fails.
DWORD KernelObject::wait(DWORD)
{
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
}

HANDLE insert_handle(std::shared_ptr<KernelObject> object, DWORD access)
{
    if (!object) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    HANDLE handle = table().insert(std::move(object), access);
    if (!handle)
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return handle;
}

std::optional<HandleEntry> handle_entry(HANDLE handle)
{
    // The pseudo handle never enters the table; its object and rights come from process_internal.
    if (is_current_process(handle))
        return HandleEntry{detail::current_process_object(), detail::current_process_access()};
    const auto entry = table().find(handle);
    if (!entry) {
        SetLastError(ERROR_INVALID_HANDLE);
        return std::nullopt;
    }
    return HandleEntry{entry->object, entry->access};
}

DWORD handle_access(HANDLE handle)
{
    const auto entry = handle_entry(handle);
    return entry ? entry->access : 0;
}

BOOL CloseHandle(HANDLE handle)
{
    if (is_current_process(handle))
        return TRUE;  // closing the pseudo handle does nothing, as on Windows
    auto object = table().remove(handle);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // The reset happens here, outside the table's lock, so any destructor work does not hold up
    // other handle calls.
    object.reset();  // the last reference of the process may release a named object here
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    const auto object = object_from_handle(handle, SYNCHRONIZE);
    if (!object)
        return WAIT_FAILED;
    return object->wait(milliseconds);
}

DWORD WaitForMultipleObjects(std::span<const HANDLE> handles, BOOL wait_all, DWORD milliseconds)
{
    if (handles.empty() || handles.size() > MAXIMUM_WAIT_OBJECTS) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    if (wait_all) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return WAIT_FAILED;
    }
    std::vector<std::shared_ptr<KernelObject>> objects;
    // Every handle is resolved before any waiting starts, so one bad handle fails the whole call
    // and no object is polled.
    for (HANDLE handle : handles) {
        auto object = object_from_handle(handle, SYNCHRONIZE);
        if (!object)
            return WAIT_FAILED;
        objects.push_back(std::move(object));
    }

    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        for (std::size_t i = 0; i < objects.size(); ++i) {
            const DWORD result = objects[i]->wait(0);
            // WAIT_ABANDONED plus the index gives WAIT_ABANDONED_0 + i, e.g. 0x80 + 2 for the
            // third object; any other result except a timeout, such as WAIT_FAILED, ends the wait
            // as it is.
            if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED)
                return result + static_cast<DWORD>(i);
            if (result != WAIT_TIMEOUT)
                return result;
        }
        if (milliseconds != INFINITE) {
            const auto waited = Clock::now() - start;
            // The timeout is checked only after a full round, so a timeout of 0 still polls every
            // object once.
            if (waited >= std::chrono::milliseconds(milliseconds))
                return WAIT_TIMEOUT;
            // The sleep is clamped to the time left, rounded up: with 5 ms asked and 4.2 ms gone,
            // the pause is 1 ms.
            pause = std::min<std::chrono::milliseconds>(
                pause,
                std::chrono::ceil<std::chrono::milliseconds>(
                    std::chrono::milliseconds(milliseconds) - waited));
        }
        std::this_thread::sleep_for(pause);
        // Successive pauses run 1, 2, 4, 8, then 10 ms each round, capped at 10 ms.
        pause = std::min(pause * 2, std::chrono::milliseconds(10));
    }
}

// Counts only table entries; the current-process pseudo handle is not included.
std::size_t open_handle_count() { return table().size(); }

}  // namespace winhost
