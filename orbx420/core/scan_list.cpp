/*
 * Holds the latest scan results and the scan state for threads that share them. publish swaps in a
 * fresh immutable snapshot under the mutex, and a reader's shared pointer keeps its old snapshot
 * alive. scan_ended and set_idle raise the idle flag and wake threads blocked in wait_idle.
 */
#include "orbx420/scan_list.h"

#include "winhost/clock.h"

#include <algorithm>

namespace orbx420 {

ScanList::ScanList() : current_(std::make_shared<const Snapshot>()) {}

std::shared_ptr<const ScanList::Snapshot> ScanList::snapshot() const
{
    std::lock_guard lock(mutex_);
    return current_;
}

void ScanList::publish(std::span<const RT_BSS_ENTRY> records)
{
    // The new list is made whole before it is swapped in: a reader holds one or the other.
    auto next = std::make_shared<Snapshot>();
    // Records beyond RT_MAX_BSS are dropped.
    const std::size_t n = std::min<std::size_t>(records.size(), RT_MAX_BSS);
    next->records.assign(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(n));
    std::lock_guard lock(mutex_);
    current_ = std::move(next);
}

void ScanList::scan_started()
{
    std::lock_guard lock(mutex_);
    running_ = true;
    idle_ = false;
}

void ScanList::scan_ended()
{
    {
        std::lock_guard lock(mutex_);
        running_ = false;
        idle_ = true;
    }
    // Waiters are notified after the lock is released, so they can take it at once.
    idle_changed_.notify_all();
}

bool ScanList::scan_running() const
{
    std::lock_guard lock(mutex_);
    return running_;
}

void ScanList::set_idle()
{
    {
        std::lock_guard lock(mutex_);
        idle_ = true;
    }
    idle_changed_.notify_all();
}

// No notify is needed here, because waiters wait only for idle to become true.
void ScanList::reset_idle()
{
    std::lock_guard lock(mutex_);
    idle_ = false;
}

bool ScanList::is_idle() const
{
    std::lock_guard lock(mutex_);
    return idle_;
}

bool ScanList::wait_idle(std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex_);
    // Returns false if the timeout passes while not idle. The predicate also handles spurious
    // wakeups.
    return idle_changed_.wait_for(lock, timeout, [this] { return idle_; });
}

}  // namespace orbx420
