/*
 * Device handles opened as "\\.\name" forward their controls to a daemon over protocol
 * connections. Each DeviceFile keeps a primary connection for opening and closing its file, plus a
 * small pool of idle connections for controls. A control the daemon reports as pending is waited
 * for inline on a non-overlapped handle. Otherwise it goes to a waiter thread, which fills the
 * OVERLAPPED record's Internal/InternalHigh, signals its event and wakes GetOverlappedResult.
 * BufferRef registers caller pointers under nonzero 32-bit values. A control's input can name a
 * buffer by such a value, and that buffer is sent with the request and written back from the
 * reply.
 */
#include "winhost/device_io.h"

#include "winhost/error.h"
#include "winhost/hostd_client.h"
#include "winhost/ndis.h"
#include "winhost/sync.h"
#include "winhost/thread.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace winhost {

namespace proto = winhost::hostd;

namespace {

// give_back keeps at most this many connections; any further returned connection is not kept.
constexpr std::size_t max_idle_connections = 4;
// Each wait request asks the daemon to wait up to one minute. The call's own timeout adds
// wait_margin_ms so that the daemon's WAIT_TIMEOUT arrives before the connection gives up.
constexpr DWORD wait_slice_ms = 60000;
// OR'd with a failed control's error so that Internal is nonzero and cannot equal STATUS_PENDING.
// GetOverlappedResult recovers the error from the low 16 bits, e.g. error 31 is stored as
// 0xE000001F and read back as 0x1F.
constexpr ULONG_PTR failure_mark = 0xE0000000;

// ---- buffer references ----

struct BufferTable {
    // Guards both the map and the counter; BufferRef's constructor and destructor and resolve all
    // take it.
    std::mutex lock;
    std::unordered_map<std::uint32_t, void*> buffers;
    std::uint32_t next = 1;
};

BufferTable& buffer_table()
{
    // A function-local static, built on first use by any of its callers.
    static BufferTable table;
    return table;
}

// The buffer a reference stands for; false for a value no BufferRef holds.
bool resolve(std::uint32_t value, void*& buffer)
{
    // A zero reference stands for "no buffer" and resolves to null with success.
    buffer = nullptr;
    if (value == 0)
        return true;
    BufferTable& t = buffer_table();
    std::lock_guard guard(t.lock);
    auto it = t.buffers.find(value);
    if (it == t.buffers.end())
        return false;
    buffer = it->second;
    return true;
}

// ---- the device file ----

// A control waiting for its completion, with what the completion writes back.
struct Pending {
    // The daemon's id for the pending I/O, used for waiting and cancelling.
    proto::u32 io = 0;
    // Lets CancelIo pick only the records started by the calling thread.
    DWORD thread = 0;
    OVERLAPPED* overlapped = nullptr;
    void* out = nullptr;
    DWORD out_size = 0;
    void* caller_buffer = nullptr;
    std::size_t caller_size = 0;
    // Owned by the waiter thread while it waits, then returned to the pool.
    proto::Connection connection;
    std::thread waiter;
    // Set under DeviceFile::lock_ once the record is complete; reap_locked and pending_ios rely on
    // it.
    bool finished = false;
};

struct Outcome {
    DWORD error = 0;
    DWORD bytes = 0;
};

// A buffer of the caller's that a control's input names by reference rather than carries.
struct CallerBuffer {
    void* address = nullptr;
    DWORD length = 0;
};

// How one device's controls name caller buffers: fills `buffer` for a control that names one;
// ERROR_NOACCESS for a reference to nothing.
using NamedBufferSlot = DWORD (*)(DWORD code, std::span<const std::uint8_t> input,
                                  CallerBuffer& buffer);

// The protocol driver's request block names the caller's information buffer.
DWORD ndis_request_buffer(DWORD code, std::span<const std::uint8_t> input, CallerBuffer& buffer)
{
    // Other codes and inputs too short for a request block name no buffer, and `buffer` stays
    // empty.
    if (code != ndis::IOCTL_NDIS_REQUEST || input.size() < sizeof(ndis::RequestBlock))
        return ERROR_SUCCESS;
    ndis::RequestBlock block;
    std::memcpy(&block, input.data(), sizeof block);
    // An unregistered reference fails, and so does a zero reference with a nonzero length.
    if (!resolve(block.information_buffer, buffer.address) ||
        (!buffer.address && block.information_length != 0))
        return ERROR_NOACCESS;
    buffer.length = block.information_length;
    return ERROR_SUCCESS;
}

struct DeviceKind {
    std::string_view name;
    NamedBufferSlot named_buffer;
};

// The devices whose controls name caller buffers; the others carry all their data inline.
constexpr DeviceKind device_kinds[] = {
    {ndis::protocol_service, ndis_request_buffer},
};

NamedBufferSlot named_buffer_slot(std::string_view device)
{
    // Linear search by device name; a null result means the device's controls carry all their data
    // inline.
    for (const DeviceKind& kind : device_kinds)
        if (kind.name == device)
            return kind.named_buffer;
    return nullptr;
}

class DeviceFile final : public KernelObject {
public:
    // Does not contact the daemon; open() does.
    DeviceFile(std::string name, bool overlapped) : name_(std::move(name)), overlapped_(overlapped)
    {
    }
    // Runs even when open() failed, in which case file_ is 0 and no close is sent.
    ~DeviceFile() override { shut(); }

    DWORD open()
    {
        // On any failure file_ stays 0.
        if (DWORD e = primary_.open(true))
            return e;
        proto::DeviceOpenReply reply;
        if (DWORD e = primary_.call(proto::DeviceOpenRequest{name_}, reply))
            return e;
        file_ = reply.file;
        return ERROR_SUCCESS;
    }

    bool overlapped() const { return overlapped_; }
    NamedBufferSlot named_buffer() const { return named_buffer_slot(name_); }
    proto::u32 file() const { return file_; }

    // A connection of the pool (a fresh one when none is idle). The daemon that opened the file
    // must still run: one that went took the file with it, and none is started for it.
    DWORD take(proto::Connection& c)
    {
        {
            std::lock_guard guard(lock_);
            if (!idle_.empty()) {
                // Reuses the most recently returned connection.
                c = std::move(idle_.back());
                idle_.pop_back();
                return ERROR_SUCCESS;
            }
        }
        return c.open(false);
    }
    void give_back(proto::Connection c)
    {
        if (!c.is_open())
            return;
        std::lock_guard guard(lock_);
        if (idle_.size() < max_idle_connections)
            idle_.push_back(std::move(c));
    }

    // Waits on `c` for a pending I/O to end; its error and reply.
    static DWORD wait_io(proto::Connection& c, proto::u32 io, proto::DeviceControlReply& reply)
    {
        // Retries for as long as the daemon answers WAIT_TIMEOUT; success or any other error ends
        // the loop with `reply` filled by the last call.
        for (;;) {
            const DWORD e = c.call(proto::DeviceWaitRequest{io, wait_slice_ms}, reply,
                                   wait_slice_ms + proto::wait_margin_ms);
            if (e != WAIT_TIMEOUT)
                return e;
        }
    }

    // Hands a pending control to a thread that waits for it and completes the record.
    void track(std::shared_ptr<Pending> p)
    {
        // Finished records are joined and dropped here, so the list grows only with unfinished
        // controls.
        std::lock_guard guard(lock_);
        reap_locked();
        Pending* raw = p.get();
        // The lambda holds a shared_ptr, so the record outlives its list entry. The thread is
        // assigned while lock_ is held, so complete cannot mark the record finished, and
        // reap_locked cannot join it, before `waiter` is set.
        raw->waiter = std::thread([this, p] { complete(*p); });
        pending_.push_back(std::move(p));
    }

    // Waits until the record is no longer pending (a record without an event).
    void wait_record(OVERLAPPED* ov)
    {
        std::unique_lock guard(lock_);
        // complete stores Internal under lock_ before notifying, so a change between the check and
        // the wait is not missed.
        done_.wait(guard, [ov] {
            return std::atomic_ref(ov->Internal).load(std::memory_order_acquire) != STATUS_PENDING;
        });
    }

    // The ios to cancel: the calling thread's, or all.
    std::vector<proto::u32> pending_ios(bool all)
    {
        std::vector<proto::u32> ios;
        const DWORD me = GetCurrentThreadId();
        std::lock_guard guard(lock_);
        // Finished records are skipped because their I/O has already ended.
        for (const auto& p : pending_)
            if (!p->finished && (all || p->thread == me))
                ios.push_back(p->io);
        return ios;
    }

    DWORD cancel(std::vector<proto::u32> ios)
    {
        // An empty list makes no daemon call.
        if (ios.empty())
            return ERROR_SUCCESS;
        proto::Connection c;
        if (DWORD e = take(c))
            return e;
        proto::DeviceCancelReply reply;
        const DWORD e = c.call(proto::DeviceCancelRequest{file_, std::move(ios)}, reply);
        give_back(std::move(c));
        return e;
    }

private:
    void complete(Pending& p)
    {
        proto::DeviceControlReply reply;
        // The wait runs on the record's own connection, so other controls can use the pool
        // meanwhile.
        const DWORD e = wait_io(p.connection, p.io, reply);
        Outcome outcome{e, 0};
        if (e == ERROR_SUCCESS) {
            if (p.out && !reply.output.empty())
                std::memcpy(p.out, reply.output.data(), std::min<std::size_t>(p.out_size, reply.output.size()));
            if (p.caller_buffer && !reply.buffer.empty())
                std::memcpy(p.caller_buffer, reply.buffer.data(),
                            std::min(p.caller_size, reply.buffer.size()));
            // On failure the byte count stays 0. On success it is the output clipped to out_size,
            // e.g. 100 bytes of reply and out_size 64 give 64.
            outcome.bytes = static_cast<DWORD>(std::min<std::size_t>(p.out_size, reply.output.size()));
        }
        give_back(std::move(p.connection));
        OVERLAPPED* ov = p.overlapped;
        // Stored before the release store of Internal, so a reader that sees a non-pending status
        // with acquire also sees the byte count.
        std::atomic_ref(ov->InternalHigh).store(outcome.bytes, std::memory_order_relaxed);
        {
            std::lock_guard guard(lock_);
            std::atomic_ref(ov->Internal)
                .store(outcome.error ? failure_mark | outcome.error : 0, std::memory_order_release);
            p.finished = true;
        }
        // The event is set only after the record is final, so a woken waiter finds the result.
        if (ov->hEvent)
            SetEvent(ov->hEvent);
        done_.notify_all();
    }

    void reap_locked()
    {
        for (auto it = pending_.begin(); it != pending_.end();) {
            // A finished record's thread has at most the event and the notify left to do, so the
            // join is brief.
            if ((*it)->finished) {
                (*it)->waiter.join();
                it = pending_.erase(it);
            } else {
                ++it;
            }
        }
    }

    void shut()
    {
        // Cancels every unfinished control so the waiter threads' waits can end before they are
        // joined.
        cancel(pending_ios(true));
        std::list<std::shared_ptr<Pending>> all;
        {
            std::lock_guard guard(lock_);
            // The list is moved out and joined outside lock_, because complete takes lock_ and
            // joining while holding it would deadlock.
            all.swap(pending_);
        }
        for (auto& p : all)
            if (p->waiter.joinable())
                p->waiter.join();
        // Sent on the primary connection that opened the file, and only if the open succeeded.
        if (file_ != 0 && primary_.is_open()) {
            proto::DeviceCloseReply reply;
            primary_.call(proto::DeviceCloseRequest{file_}, reply);
        }
    }

    std::string name_;
    bool overlapped_;
    proto::Connection primary_;
    proto::u32 file_ = 0;
    std::mutex lock_;
    std::condition_variable done_;
    std::vector<proto::Connection> idle_;
    std::list<std::shared_ptr<Pending>> pending_;
};

std::shared_ptr<DeviceFile> device_of(HANDLE h)
{
    return object_from_handle<DeviceFile>(h, 0);
}

}  // namespace

BufferRef::BufferRef(void* buffer) : value_(0)
{
    // A null buffer keeps value 0, which resolve treats as no buffer.
    if (!buffer)
        return;
    BufferTable& t = buffer_table();
    std::lock_guard guard(t.lock);
    // Skips 0 after the counter wraps and skips values still registered, so each live reference is
    // unique.
    do {
        value_ = t.next++;
    } while (value_ == 0 || t.buffers.count(value_));
    t.buffers[value_] = buffer;
}

BufferRef::~BufferRef()
{
    if (value_ == 0)
        return;
    BufferTable& t = buffer_table();
    std::lock_guard guard(t.lock);
    t.buffers.erase(value_);
}

HANDLE CreateFile(const char* path, DWORD access, DWORD, void*, DWORD, DWORD flags, HANDLE)
{
    const std::string_view prefix = "\\\\.\\";
    const std::string_view p = path ? std::string_view(path) : std::string_view();
    // The path must be "\\.\" followed by a non-empty name with no further '\' or '/', e.g.
    // "\\.\Foo" opens device "Foo" while "\\.\a\b" fails. The other parameters are ignored.
    if (p.size() <= prefix.size() || p.substr(0, prefix.size()) != prefix ||
        p.find_first_of("\\/", prefix.size()) != std::string_view::npos) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    auto device = std::make_shared<DeviceFile>(std::string(p.substr(prefix.size())),
                                               (flags & FILE_FLAG_OVERLAPPED) != 0);
    // On this path the device object is destroyed, and its destructor skips the close because no
    // file was opened.
    if (DWORD e = device->open()) {
        SetLastError(e);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE h = insert_handle(device, access);
    if (!h)
        return INVALID_HANDLE_VALUE;
    SetLastError(ERROR_SUCCESS);
    return h;
}

BOOL DeviceIoControl(HANDLE h, DWORD code, void* in, DWORD in_size, void* out, DWORD out_size,
                     DWORD* bytes_returned, OVERLAPPED* overlapped)
{
    auto device = device_of(h);
    if (!device)
        return FALSE;
    const bool async = device->overlapped();
    // An overlapped handle needs an OVERLAPPED. A synchronous call without one needs
    // bytes_returned. A non-zero size needs a buffer.
    if ((async && !overlapped) || (!overlapped && !bytes_returned) || (!in && in_size) ||
        (!out && out_size))
        return fail(ERROR_INVALID_PARAMETER);

    proto::DeviceControlRequest request;
    request.file = device->file();
    request.code = code;
    if (in_size)
        request.input.assign(static_cast<const std::uint8_t*>(in),
                             static_cast<const std::uint8_t*>(in) + in_size);
    request.output_size = out_size;

    // A buffer of the caller's that the input names travels with the request, where the
    // device's controls name one.
    CallerBuffer named;
    if (const NamedBufferSlot slot = device->named_buffer()) {
        if (const DWORD e = slot(code, {static_cast<const std::uint8_t*>(in), in_size}, named))
            return fail(e);
    }
    void* const caller_buffer = named.address;
    // Only up to max_text bytes are sent and later written back, while buffer_length carries the
    // full length.
    const std::size_t caller_size = std::min<std::size_t>(named.length, proto::max_text);
    request.buffer_length = named.length;
    if (caller_size)
        request.buffer.assign(static_cast<const std::uint8_t*>(caller_buffer),
                              static_cast<const std::uint8_t*>(caller_buffer) + caller_size);

    // Reset before the control starts, so the event reflects only this operation.
    if (overlapped && overlapped->hEvent)
        ResetEvent(overlapped->hEvent);

    proto::Connection connection;
    if (DWORD e = device->take(connection))
        return fail(e);
    proto::DeviceControlReply reply;
    DWORD e = connection.call(request, reply);
    // wait_io overwrites `reply` with the final one, which the checks below then use.
    if (e == ERROR_SUCCESS && reply.pending && !async) {
        // A handle without overlapped I/O waits for the control here.
        e = DeviceFile::wait_io(connection, reply.io, reply);
    }
    if (e == ERROR_SUCCESS && reply.pending) {
        auto p = std::make_shared<Pending>();
        p->io = reply.io;
        p->thread = GetCurrentThreadId();
        p->overlapped = overlapped;
        p->out = out;
        p->out_size = out_size;
        p->caller_buffer = caller_buffer;
        p->caller_size = caller_size;
        p->connection = std::move(connection);
        overlapped->InternalHigh = 0;
        // Set before the waiter thread exists; set afterwards, it could overwrite a completion
        // that had already been stored.
        std::atomic_ref(overlapped->Internal).store(STATUS_PENDING, std::memory_order_release);
        device->track(std::move(p));
        return fail(ERROR_IO_PENDING);
    }
    device->give_back(std::move(connection));
    if (e != ERROR_SUCCESS)
        return fail(e);

    // Output is clipped to the caller's size, and any surplus in the reply is dropped.
    const DWORD bytes = static_cast<DWORD>(std::min<std::size_t>(out_size, reply.output.size()));
    if (bytes)
        std::memcpy(out, reply.output.data(), bytes);
    if (caller_buffer && !reply.buffer.empty())
        std::memcpy(caller_buffer, reply.buffer.data(), std::min(caller_size, reply.buffer.size()));
    if (bytes_returned)
        *bytes_returned = bytes;
    // An immediate success also fills the OVERLAPPED record and signals its event, matching what a
    // waiter thread does.
    if (overlapped) {
        overlapped->InternalHigh = bytes;
        std::atomic_ref(overlapped->Internal).store(0, std::memory_order_release);
        if (overlapped->hEvent)
            SetEvent(overlapped->hEvent);
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL GetOverlappedResult(HANDLE h, OVERLAPPED* overlapped, DWORD* bytes_transferred, BOOL wait)
{
    auto device = device_of(h);
    if (!device)
        return FALSE;
    if (!overlapped || !bytes_transferred)
        return fail(ERROR_INVALID_PARAMETER);
    std::atomic_ref internal(overlapped->Internal);
    // A pending record fails with ERROR_IO_INCOMPLETE when `wait` is false.
    if (internal.load(std::memory_order_acquire) == STATUS_PENDING) {
        if (!wait)
            return fail(ERROR_IO_INCOMPLETE);
        if (overlapped->hEvent) {
            if (WaitForSingleObject(overlapped->hEvent, INFINITE) == WAIT_FAILED)
                return FALSE;
            // The event may be shared with other I/O: the record decides.
            device->wait_record(overlapped);
        } else {
            device->wait_record(overlapped);
        }
    }
    // Read again because the waits above may have changed it.
    const ULONG_PTR status = internal.load(std::memory_order_acquire);
    *bytes_transferred = static_cast<DWORD>(std::atomic_ref(overlapped->InternalHigh).load());
    // Any nonzero status is a failure whose error sits in the low 16 bits, as complete stored it.
    if (status != 0)
        return fail(static_cast<DWORD>(status & 0xFFFF));
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL CancelIo(HANDLE h)
{
    auto device = device_of(h);
    if (!device)
        return FALSE;
    // Cancels only the calling thread's unfinished controls; completions still arrive through the
    // waiter threads.
    if (DWORD e = device->cancel(device->pending_ios(false)))
        return fail(e);
    return TRUE;
}

DWORD set_device_fault(std::string_view device, DWORD code, DWORD count, DWORD delay_ms,
                       DWORD error)
{
    proto::DeviceFaultReply reply;
    // Goes through the shared connection, not a device handle's pool, and returns the call's
    // error.
    return proto::SharedConnection::instance().call(
        proto::DeviceFaultRequest{std::string(device), code, count, delay_ms, error}, reply);
}

}  // namespace winhost
