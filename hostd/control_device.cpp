/*
 * Serves files opened on the protocol driver's control device and carries their controls to the
 * adapter driver. open checks the driver's service and image and hands out a file number. control
 * either runs execute at once or, while the fault knob has a count left, parks the request as a
 * numbered Io that a timer completes. execute dispatches to bind, activate or ndis_request, each
 * of which checks the file's binding against the adapter instance's started stamp. finish stores a
 * result and answers a waiting connection; wait, cancel, close and connection_closed all share the
 * files_ and ios_ maps.
 */
#include "control_device.h"

#include "image_path.h"
#include "reg.h"
#include "service_entry.h"
#include "winhost/error.h"
#include "winhost/ndis.h"
#include "winhost/service.h"

#include <algorithm>
#include <cstring>

namespace hostd {

using namespace winhost;
namespace proto = winhost::hostd;
using proto::u32;

// Only references are kept, so the loop, timers, services and driver must outlive this object.
ControlDevice::ControlDevice(Loop& loop, Timers& timers, Services& services,
                             AdapterDriver& driver)
    : loop_(loop), timers_(timers), services_(services), driver_(driver)
{
}

namespace {

// The driver's image is where its service says: a kernel serves the device of a driver it
// loaded, and a driver whose file was removed (uninstalled) is not loaded again.
bool driver_image_in_place()
{
    // A service with no readable configuration counts as a driver whose image is absent, so open
    // reports the device as not found.
    const auto config = read_service_config(ndis::protocol_service);
    if (!config)
        return false;
    return image_file_present(config->binary_path);
}

}  // namespace

DWORD ControlDevice::open(ConnId conn, const Peer& peer, const std::string& name, u32& file)
{
    // The device exists while its driver's service runs and the driver's file is in place.
    if (upper(name) != ndis::protocol_service ||
        services_.state_of(ndis::protocol_service) != SERVICE_RUNNING || !driver_image_in_place())
        return ERROR_FILE_NOT_FOUND;
    // File numbers count up from 1 and next_file_ only increases. The new File is owned by conn
    // and the peer's pid, and it starts unbound and inactive.
    file = next_file_++;
    files_[file] = File{conn, peer.pid, {}, 0, false};
    return ERROR_SUCCESS;
}

// A file belongs to the process that opened it. A matching number held by another pid is treated
// as no file, which every caller turns into ERROR_INVALID_HANDLE.
ControlDevice::File* ControlDevice::owned(const Peer& peer, u32 file)
{
    auto it = files_.find(file);
    return it != files_.end() && it->second.pid == peer.pid ? &it->second : nullptr;
}

DWORD ControlDevice::close(const Peer& peer, u32 file)
{
    if (!owned(peer, file))
        return ERROR_INVALID_HANDLE;
    files_.erase(file);
    // Ids are gathered first because finish can erase from ios_, which would invalidate a loop
    // running over it.
    std::vector<u32> pending;
    for (auto& [id, io] : ios_)
        if (io.file == file)
            pending.push_back(id);
    for (u32 id : pending) {
        // A done I/O keeps its stored result. Only unfinished ones are completed as aborted, and
        // that answers any waiter at once.
        if (!ios_.at(id).done)
            finish(id, ERROR_OPERATION_ABORTED, {});
        // finish has already erased entries that had a waiter, and a done entry never has one, so
        // this removes every remaining Io of the closed file.
        if (auto it = ios_.find(id); it != ios_.end() && !it->second.waiter)
            ios_.erase(it);
    }
    return ERROR_SUCCESS;
}

DWORD ControlDevice::control(const Peer& peer, const proto::DeviceControlRequest& request,
                             proto::DeviceControlReply& reply)
{
    if (!owned(peer, request.file))
        return ERROR_INVALID_HANDLE;
    // A fault applies while its count lasts: to every control code when its code is 0, or else to
    // that one code. Example: code 0 with count 2 makes the next two controls on any file faulty;
    // after that, controls run directly again.
    const bool faulty = fault_.count > 0 && (fault_.code == 0 || fault_.code == request.code);
    if (!faulty)
        return execute(request.file, request, reply);

    // The fault is copied before its count is spent, so this request keeps its delay and error
    // even if set_fault changes fault_ before the timer fires.
    const Fault fault = fault_;
    --fault_.count;
    if (fault.delay_ms == 0)
        return fault.error;  // 0 cannot happen here: a fault without delay is an error
    // A delayed fault turns the control into pending I/O. The reply carries only the io id, and
    // the result comes later through wait.
    const u32 id = next_io_++;
    Io& io = ios_[id];
    io.file = request.file;
    io.pid = peer.pid;
    io.timer = timers_.after(std::chrono::milliseconds(fault.delay_ms),
                             [this, id, error = fault.error, request] {
                                 auto it = ios_.find(id);
                                 // An Io that was removed meanwhile is left alone.
                                 if (it == ios_.end())
                                     return;
                                 it->second.timer = 0;
                                 proto::DeviceControlReply late;
                                 const DWORD status =
                                     error ? error : execute(request.file, request, late);
                                 finish(id, status, std::move(late));
                             });
    reply = {};
    reply.pending = true;
    reply.io = id;
    return ERROR_SUCCESS;
}

// Looks the file up by number alone, without an owner check, so the delayed timer path can call it
// too; a missing file reads as an aborted operation.
DWORD ControlDevice::execute(u32 file_id, const proto::DeviceControlRequest& request,
                             proto::DeviceControlReply& reply)
{
    auto it = files_.find(file_id);
    if (it == files_.end())
        return ERROR_OPERATION_ABORTED;
    File& file = it->second;
    // The reply is cleared first, so a failing control returns no leftover output.
    reply = {};
    switch (request.code) {
    case ndis::IOCTL_BIND:
        return bind(file, request.input);
    case ndis::IOCTL_ACTIVATE:
        return activate(file, request.input);
    case ndis::IOCTL_NDIS_REQUEST:
        return ndis_request(file, request, reply);
    default:
        return ERROR_INVALID_FUNCTION;
    }
}

namespace {

// The adapter named by a bind or activate input: "\device\" + NetCfgInstanceId, up to its NUL.
std::optional<std::string> adapter_name(const proto::Bytes& input)
{
    // Input without a NUL is taken whole. Example: the prefix followed by "{ab}" and a NUL yields
    // "{AB}", while the prefix alone, or a different prefix, yields nothing.
    const auto nul = std::find(input.begin(), input.end(), 0);
    const std::string name(input.begin(), nul);
    const std::string prefix = ndis::adapter_device_prefix;
    if (name.size() <= prefix.size() || upper(name.substr(0, prefix.size())) != upper(prefix))
        return std::nullopt;
    return upper(name.substr(prefix.size()));
}

}  // namespace

DWORD ControlDevice::bind(File& file, const proto::Bytes& input)
{
    const auto id = adapter_name(input);
    AdapterDriver::Instance* instance = id ? driver_.find(*id) : nullptr;
    if (!instance)
        return ERROR_FILE_NOT_FOUND;
    // A file bound to an adapter that still runs under the same started stamp refuses a second
    // bind, even to the same adapter. If that adapter restarted or is gone, the new bind replaces
    // the old binding.
    if (!file.bound.empty()) {
        const AdapterDriver::Instance* current = driver_.find(file.bound);
        if (current && current->started == file.started)
            return ERROR_BUSY;  // bound already; a binding whose adapter went may bind anew
    }
    file.bound = *id;
    file.started = instance->started;
    // Every bind clears activation, so activate must be repeated for the new binding.
    file.active = false;
    return ERROR_SUCCESS;
}

DWORD ControlDevice::activate(File& file, const proto::Bytes& input)
{
    const auto id = adapter_name(input);
    // The name must equal the bound adapter; both sides are upper-cased.
    if (!id || file.bound.empty() || *id != file.bound)
        return ERROR_INVALID_PARAMETER;
    AdapterDriver::Instance* instance = driver_.find(file.bound);
    // The started stamp ties a binding to one start of the adapter. After a restart the binding is
    // stale until the file binds again.
    if (!instance || instance->started != file.started)
        return ERROR_DEVICE_NOT_CONNECTED;
    file.active = true;
    return ERROR_SUCCESS;
}

DWORD ControlDevice::ndis_request(File& file, const proto::DeviceControlRequest& request,
                                  proto::DeviceControlReply& reply)
{
    // The input must be exactly one request block, and the output must have room for one, because
    // the reply copies the updated block back.
    if (request.input.size() != sizeof(ndis::RequestBlock) ||
        request.output_size < sizeof(ndis::RequestBlock))
        return ERROR_INVALID_PARAMETER;
    if (file.bound.empty())
        return ERROR_NOT_READY;
    AdapterDriver::Instance* instance = driver_.find(file.bound);
    if (!instance || instance->started != file.started)
        return ERROR_DEVICE_NOT_CONNECTED;

    ndis::RequestBlock block;
    std::memcpy(&block, request.input.data(), sizeof block);
    // Only up to max_text bytes of data travel with the request, yet buffer_length must still
    // equal the block's information_length. Example: if information_length exceeds max_text, the
    // buffer must hold exactly max_text bytes.
    const std::size_t carried = std::min<std::size_t>(block.information_length, proto::max_text);
    if (request.buffer_length != block.information_length || request.buffer.size() != carried)
        return ERROR_INVALID_PARAMETER;
    if (block.request_type == ndis::RequestSet && !file.active)
        return ERROR_ACCESS_DENIED;  // only a binding activated for management changes the adapter

    // The driver works on a copy, which it may change, so the caller's request stays untouched.
    proto::Bytes buffer = request.buffer;
    const OidResult r = driver_.request(*instance, block.request_type, block.oid, buffer);
    // The driver's status and byte counts go into the block, which is returned whole even when
    // that status reports failure; the control itself still succeeds.
    block.status = r.status;
    block.bytes_done = r.done;
    block.bytes_needed = r.needed;
    reply.output.resize(sizeof block);
    std::memcpy(reply.output.data(), &block, sizeof block);
    // Only queries return data. It is cut to the bytes the driver reports done and never goes past
    // the copy's size.
    if (block.request_type == ndis::RequestQuery)
        reply.buffer.assign(buffer.begin(), buffer.begin() + std::min<std::size_t>(r.done, buffer.size()));
    return ERROR_SUCCESS;
}

void ControlDevice::finish(u32 id, DWORD status, proto::DeviceControlReply reply)
{
    // Finishing an Io that is already gone does nothing, so a late timer and a cancel may both
    // reach here.
    auto it = ios_.find(id);
    if (it == ios_.end())
        return;
    Io& io = it->second;
    timers_.cancel(io.timer);
    io.timer = 0;
    io.done = true;
    io.status = status;
    io.reply = std::move(reply);
    // The stored reply is marked as no longer pending and carries its io id, so a waiter sees a
    // completed reply.
    io.reply.pending = false;
    io.reply.io = id;
    if (io.waiter) {
        // The waiter and the reply are copied out because erasing the entry destroys io before
        // complete_with runs.
        const ConnId waiter = *io.waiter;
        const proto::DeviceControlReply answer = io.reply;
        ios_.erase(it);
        loop_.complete_with(waiter, status, answer);
    }
}

DWORD ControlDevice::wait(ConnId conn, const Peer& peer, const proto::DeviceWaitRequest& request,
                          proto::DeviceWaitReply& reply)
{
    auto it = ios_.find(request.io);
    // Only the process that issued the control may wait on it.
    if (it == ios_.end() || it->second.pid != peer.pid)
        return ERROR_INVALID_HANDLE;
    Io& io = it->second;
    // A done result is handed out once and the entry is erased, so a second wait gets
    // ERROR_INVALID_HANDLE.
    if (io.done) {
        const DWORD status = io.status;
        reply = io.reply;
        ios_.erase(it);
        return status;
    }
    // Only one connection may wait on an I/O at a time.
    if (io.waiter)
        return ERROR_BUSY;
    // A zero timeout only polls: an unfinished I/O answers WAIT_TIMEOUT without registering a
    // waiter.
    if (request.timeout_ms == 0)
        return WAIT_TIMEOUT;
    io.waiter = conn;
    const u32 id = request.io;
    // On timeout only the waiter is dropped. The Io stays, so a later wait can still collect its
    // result.
    loop_.defer(conn, loop_.now() + std::chrono::milliseconds(request.timeout_ms), [this, id] {
        if (auto found = ios_.find(id); found != ios_.end())
            found->second.waiter.reset();
    });
    return deferred;
}

DWORD ControlDevice::cancel(const Peer& peer, const proto::DeviceCancelRequest& request)
{
    if (!owned(peer, request.file))
        return ERROR_INVALID_HANDLE;
    std::vector<u32> targets;
    for (auto& [id, io] : ios_) {
        // An empty ios list cancels every unfinished I/O of the file; otherwise only the named ids
        // are cancelled, and ids belonging to other files are skipped.
        const bool named = request.ios.empty() ||
                           std::find(request.ios.begin(), request.ios.end(), id) != request.ios.end();
        if (io.file == request.file && !io.done && named)
            targets.push_back(id);
    }
    for (u32 id : targets)
        finish(id, ERROR_OPERATION_ABORTED, {});
    return ERROR_SUCCESS;
}

DWORD ControlDevice::set_fault(const proto::DeviceFaultRequest& request)
{
    if (upper(request.name) != ndis::protocol_service)
        return ERROR_FILE_NOT_FOUND;
    // A count of 0 switches faults off, whatever the other fields hold.
    if (request.count > 0 && request.delay_ms == 0 && request.error == 0)
        return ERROR_INVALID_PARAMETER;  // a fault must delay or fail
    fault_ = {request.code, request.count, request.delay_ms, request.error};
    return ERROR_SUCCESS;
}

void ControlDevice::connection_closed(ConnId conn)
{
    std::vector<u32> closing;
    for (auto& [id, file] : files_)
        if (file.owner == conn)
            closing.push_back(id);
    // Each file is closed under its own owning pid, so owned accepts it.
    for (u32 id : closing)
        close(Peer{files_.at(id).pid, 0}, id);
    // Waits this connection had registered on other connections' I/O are dropped as well.
    for (auto it = ios_.begin(); it != ios_.end();) {
        if (it->second.waiter == conn)
            it->second.waiter.reset();
        // I/O of a file that is gone and that nobody waits for is dropped.
        if (!files_.count(it->second.file) && !it->second.waiter)
            it = ios_.erase(it);
        else
            ++it;
    }
}

}  // namespace hostd
