// The shared scan list: the networks of the last scan, written by the networks page's scan thread
// and read by the settings page, Link Any and the wizard hand-off. A reader always sees one whole
// list with its own count, the old one or the new one; the idle event tells that no scan runs.
#pragma once

#include "radioctl/radioctl.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace orbx420 {

class ScanList {
public:
    struct Snapshot {
        std::vector<RT_BSS_ENTRY> records;  // exactly the valid ones: the count is their number
        int count() const { return static_cast<int>(records.size()); }
    };

    ScanList();

    // A copy that no later publish changes.
    std::shared_ptr<const Snapshot> snapshot() const;
    // Replaces the list with the first RT_MAX_BSS records given, at once for every reader.
    void publish(std::span<const RT_BSS_ENTRY> records);

    // The scan thread's mark: running from scan_started() to scan_ended(), which sets the idle
    // event.
    void scan_started();
    void scan_ended();
    bool scan_running() const;

    // The manual-reset idle event: not set at start-up, set when the networks page starts and
    // whenever a scan ends.
    void set_idle();
    void reset_idle();
    bool is_idle() const;
    // True once the event is set; false when timeout passed first.
    bool wait_idle(std::chrono::milliseconds timeout) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable idle_changed_;
    std::shared_ptr<const Snapshot> current_;
    bool running_ = false;
    bool idle_ = false;
};

}  // namespace orbx420
