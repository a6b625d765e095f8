// A protocol device the tests script: which adapters can be bound, how each bind or activation
// answers (at once, or pending and then succeeding or failing), and how OID requests are answered.
// It records what it was asked.
#pragma once

#include "zelapi/protocoldevice.h"

#include "winhost/clock.h"
#include "winhost/error.h"
#include "winhost/sync.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

// Every member is guarded by lock_, except keepRequests_ and pendRequests_, which are atomics set
// without it. ndisRequest releases the lock while the driver runs. controls(), requests() and the
// counters copy their data under the lock, so a test can read them while other threads keep
// calling the device.
class FakeDevice : public zelapi::ProtocolDevice {
public:
    using DWORD = winhost::DWORD;
    using HANDLE = winhost::HANDLE;

    // How one control request answers.
    struct Outcome {
        // Done returns TRUE. Fails sets the last error and returns FALSE. Both pending kinds are
        // parked in pending_ by start, which returns FALSE with ERROR_IO_PENDING. Their final
        // success or error comes only from overlappedResult.
        enum Kind { Done, Fails, PendingThenDone, PendingThenFails } kind = Done;
        // Read only by the Fails and PendingThenFails kinds.
        DWORD error = 0;
    };
    static Outcome done() { return {}; }
    static Outcome fails(DWORD error) { return {Outcome::Fails, error}; }
    static Outcome pendingThenDone() { return {Outcome::PendingThenDone, 0}; }
    static Outcome pendingThenFails(DWORD error) { return {Outcome::PendingThenFails, error}; }

    // Copied field for field into the request block's status, bytesDone and bytesNeeded. With no
    // driver set, all three stay zero.
    struct Answer {
        DWORD status = 0;
        DWORD bytesDone = 0;
        DWORD bytesNeeded = 0;
    };
    // Answers a request on the buffer it names (information length bytes).
    using Driver = std::function<Answer(const zelapi::NdisRequestBlock& block, void* buffer)>;

    struct Control {
        DWORD code;
        // Cut at the first NUL or at inputBytes, whichever comes first. For a bind, this is what
        // is looked up in adapters_.
        std::string name;  // the input as text, up to its NUL
        DWORD inputBytes;
        // Taken when control() is called, so tests can measure the spacing between binds or
        // activations.
        winhost::ULONGLONG tick;
    };

    // Adapter device names ("\device\{...}") that bind without a script.
    void addAdapter(const std::string& netCfgInstanceId)
    {
        std::lock_guard guard(lock_);
        // The key is "\device\" plus the id, matched case-sensitively against the control input's
        // text. For example, id "{A}" becomes "\device\{A}", and only a bind carrying exactly that
        // text succeeds by default.
        adapters_.insert("\\device\\" + netCfgInstanceId);
    }
    void removeAdapter(const std::string& netCfgInstanceId)
    {
        std::lock_guard guard(lock_);
        adapters_.erase("\\device\\" + netCfgInstanceId);
    }
    // The next opens that fail with ERROR_FILE_NOT_FOUND.
    void failOpens(int count)
    {
        std::lock_guard guard(lock_);
        // Replaces any earlier count. open() decrements it on every failed open, including one
        // failed by a wrong path, so it can go below zero; that still means no scripted failures
        // are left.
        failingOpens_ = count;
    }
    // Answers of the next binds / activations, in order; then the default (bound when the
    // adapter is known, else ERROR_FILE_NOT_FOUND; activation always done).
    void scriptBinds(std::vector<Outcome> outcomes)
    {
        std::lock_guard guard(lock_);
        // Replaces whatever remained of an earlier script rather than appending to it.
        binds_.assign(outcomes.begin(), outcomes.end());
    }
    void scriptActivations(std::vector<Outcome> outcomes)
    {
        std::lock_guard guard(lock_);
        activations_.assign(outcomes.begin(), outcomes.end());
    }
    void setDriver(Driver driver)
    {
        std::lock_guard guard(lock_);
        driver_ = std::move(driver);
    }
    // Requests complete as pending (answered by the wait) instead of at once.
    void pendRequests(bool pending) { pendRequests_ = pending; }
    // The next request fails as I/O with this error (pending when requests pend).
    void failNextRequest(DWORD error)
    {
        std::lock_guard guard(lock_);
        // Zero means none: ndisRequest only acts on a nonzero value, and takes it back to zero
        // with std::exchange, so only one request fails.
        failNextRequest_ = error;
    }

    std::vector<Control> controls() const
    {
        std::lock_guard guard(lock_);
        return controls_;
    }
    std::size_t openHandles() const
    {
        std::lock_guard guard(lock_);
        return open_.size();
    }
    int opens() const
    {
        std::lock_guard guard(lock_);
        return opens_;
    }
    std::vector<zelapi::NdisRequestBlock> requests() const
    {
        std::lock_guard guard(lock_);
        return requests_;
    }
    std::size_t requestCount() const
    {
        std::lock_guard guard(lock_);
        return requestCount_;
    }
    // When false, only requestCount_ grows. This keeps memory bounded when many requests are made.
    void keepRequests(bool keep) { keepRequests_ = keep; }

    // ---- ProtocolDevice ----

    HANDLE open(const char* path) override
    {
        std::lock_guard guard(lock_);
        ++opens_;
        // The path must be exactly \\.\QVEPROT5. Any other path fails like a scripted failure, and
        // each attempt, failed or not, is counted in opens_.
        if (failingOpens_ > 0 || std::strcmp(path, "\\\\.\\QVEPROT5") != 0) {
            --failingOpens_;
            winhost::SetLastError(winhost::ERROR_FILE_NOT_FOUND);
            return winhost::INVALID_HANDLE_VALUE;
        }
        // handles_ only grows, so handles are 0x1004, 0x1008, and so on, and are never reused. A
        // closed handle therefore keeps failing with ERROR_INVALID_HANDLE.
        HANDLE handle = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(0x1000 + 4 * ++handles_));
        open_.insert(handle);
        return handle;
    }

    winhost::BOOL control(HANDLE device, DWORD code, const void* input, DWORD inputBytes,
                          zelapi::Overlapped* overlapped) override
    {
        std::lock_guard guard(lock_);
        // Calls on an unknown or closed handle are not recorded in controls_.
        if (!open_.count(device))
            return failWith(winhost::ERROR_INVALID_HANDLE);
        const char* text = static_cast<const char*>(input);
        // strnlen bounds the read. An input of 5 bytes with no NUL yields a 5-byte name; "ab\0cd"
        // yields "ab".
        const std::string name(text, strnlen(text, inputBytes));
        controls_.push_back({code, name, inputBytes, winhost::GetTickCount64()});
        // Every code other than the bind code consumes the activation script.
        std::deque<Outcome>& script = code == zelapi::IOCTL_PROTOCOL_BIND ? binds_ : activations_;
        // Default-constructed as Done, so an unscripted activation succeeds, and so does an
        // unscripted bind of a known adapter.
        Outcome outcome;
        if (!script.empty()) {
            outcome = script.front();
            script.pop_front();
        } else if (code == zelapi::IOCTL_PROTOCOL_BIND && !adapters_.count(name)) {
            outcome = fails(winhost::ERROR_FILE_NOT_FOUND);
        }
        return start(outcome, overlapped);
    }

    winhost::BOOL ndisRequest(HANDLE device, zelapi::NdisRequestBlock* block, void* buffer,
                              zelapi::Overlapped* overlapped) override
    {
        // The driver is copied under the lock and called after it is released. A slow driver
        // therefore does not block other calls, and a driver that calls back into the device does
        // not deadlock.
        Driver driver;
        Outcome outcome;
        {
            std::lock_guard guard(lock_);
            if (!open_.count(device))
                return failWith(winhost::ERROR_INVALID_HANDLE);
            ++requestCount_;
            if (keepRequests_)
                requests_.push_back(*block);
            driver = driver_;
            // A scripted failure skips the driver entirely and leaves the block's fields as the
            // caller set them.
            if (failNextRequest_) {
                outcome = fails(std::exchange(failNextRequest_, 0));
                if (pendRequests_)
                    outcome.kind = Outcome::PendingThenFails;
                return start(outcome, overlapped);
            }
        }
        Answer answer;
        if (driver)
            answer = driver(*block, buffer);
        block->status = answer.status;
        block->bytesDone = answer.bytesDone;
        block->bytesNeeded = answer.bytesNeeded;
        // Even when pending, the block is already filled before the caller waits, so
        // overlappedResult only reports success.
        if (!pendRequests_)
            return winhost::TRUE;
        // The lock is taken again because start writes pending_.
        std::lock_guard guard(lock_);
        return start(pendingThenDone(), overlapped);
    }

    // Each pending start can be collected once. The entry is erased, so a second call with the
    // same overlapped fails with ERROR_INVALID_PARAMETER. transferred is set to zero only when an
    // entry is found.
    winhost::BOOL overlappedResult(HANDLE, zelapi::Overlapped* overlapped, DWORD* transferred) override
    {
        std::lock_guard guard(lock_);
        const auto found = pending_.find(overlapped);
        if (found == pending_.end())
            return failWith(winhost::ERROR_INVALID_PARAMETER);
        const Outcome outcome = found->second;
        pending_.erase(found);
        *transferred = 0;
        if (outcome.kind == Outcome::PendingThenFails)
            return failWith(outcome.error);
        return winhost::TRUE;
    }

    void close(HANDLE device) override
    {
        std::lock_guard guard(lock_);
        // Closing an unknown handle does nothing. Pending entries started on this handle stay in
        // pending_.
        open_.erase(device);
    }

private:
    static winhost::BOOL failWith(DWORD error)
    {
        winhost::SetLastError(error);
        return winhost::FALSE;
    }

    // Called with the lock held.
    winhost::BOOL start(const Outcome& outcome, zelapi::Overlapped* overlapped)
    {
        switch (outcome.kind) {
        case Outcome::Done:
            return winhost::TRUE;
        case Outcome::Fails:
            return failWith(outcome.error);
        case Outcome::PendingThenDone:
        case Outcome::PendingThenFails:
            // Keyed by the overlapped pointer, so reusing one before collecting it replaces the
            // earlier outcome. overlapped must not be null for the pending kinds.
            pending_[overlapped] = outcome;
            // The event is signalled at once, so a caller waiting on it returns immediately and
            // then asks overlappedResult.
            winhost::SetEvent(overlapped->hEvent);
            return failWith(winhost::ERROR_IO_PENDING);
        }
        // Reached only for a kind outside the enum.
        return winhost::FALSE;
    }

    mutable std::mutex lock_;
    std::set<std::string> adapters_;
    std::set<HANDLE> open_;
    int handles_ = 0;
    int opens_ = 0;
    int failingOpens_ = 0;
    std::deque<Outcome> binds_;
    std::deque<Outcome> activations_;
    // Outcomes of started pending requests, waiting for overlappedResult.
    std::map<zelapi::Overlapped*, Outcome> pending_;
    std::vector<Control> controls_;
    std::vector<zelapi::NdisRequestBlock> requests_;
    std::size_t requestCount_ = 0;
    std::atomic<bool> keepRequests_ = true;
    Driver driver_;
    std::atomic<bool> pendRequests_ = false;
    DWORD failNextRequest_ = 0;
};
