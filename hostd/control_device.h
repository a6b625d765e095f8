// The protocol driver's control device \\.\QVEPROT5: files opened on it, each bound to one
// adapter by "\device\" + NetCfgInstanceId and activated for management, and the request block
// of IOCTL_NDIS_REQUEST carried to the adapter driver and back. Controls complete at once or,
// when the fault knob says so, as pending I/O that the caller waits for or cancels.
#pragma once

#include "hostd/adapter_driver.h"
#include "hostd/loop.h"
#include "hostd/services.h"
#include "hostd/timers.h"
#include "protocol/hostd_protocol.h"

#include <map>
#include <optional>
#include <string>

namespace hostd {

class ControlDevice {
public:
    ControlDevice(Loop& loop, Timers& timers, Services& services, AdapterDriver& driver);

    winhost::DWORD open(ConnId conn, const Peer& peer, const std::string& name,
                        winhost::hostd::u32& file);
    winhost::DWORD close(const Peer& peer, winhost::hostd::u32 file);
    // May answer later only through DeviceWait; the control itself answers at once.
    winhost::DWORD control(const Peer& peer, const winhost::hostd::DeviceControlRequest& request,
                           winhost::hostd::DeviceControlReply& reply);
    winhost::DWORD wait(ConnId conn, const Peer& peer,
                        const winhost::hostd::DeviceWaitRequest& request,
                        winhost::hostd::DeviceWaitReply& reply);
    winhost::DWORD cancel(const Peer& peer, const winhost::hostd::DeviceCancelRequest& request);
    winhost::DWORD set_fault(const winhost::hostd::DeviceFaultRequest& request);
    void connection_closed(ConnId conn);

    // One control on a file, as the driver carries it out (no faults); used by the fuzz target.
    winhost::DWORD execute(winhost::hostd::u32 file,
                           const winhost::hostd::DeviceControlRequest& request,
                           winhost::hostd::DeviceControlReply& reply);

private:
    struct File {
        ConnId owner = 0;
        pid_t pid = 0;
        std::string bound;  // upper-case NetCfgInstanceId; empty while unbound
        std::uint64_t started = 0;  // the adapter's start this binding belongs to
        bool active = false;
    };
    struct Io {
        winhost::hostd::u32 file = 0;
        pid_t pid = 0;
        bool done = false;
        winhost::DWORD status = 0;
        winhost::hostd::DeviceControlReply reply;
        Timers::Id timer = 0;
        std::optional<ConnId> waiter;
    };
    struct Fault {
        winhost::DWORD code = 0;
        winhost::DWORD count = 0;
        winhost::DWORD delay_ms = 0;
        winhost::DWORD error = 0;
    };

    File* owned(const Peer& peer, winhost::hostd::u32 file);
    winhost::DWORD bind(File& file, const winhost::hostd::Bytes& input);
    winhost::DWORD activate(File& file, const winhost::hostd::Bytes& input);
    winhost::DWORD ndis_request(File& file, const winhost::hostd::DeviceControlRequest& request,
                                winhost::hostd::DeviceControlReply& reply);
    void finish(winhost::hostd::u32 io, winhost::DWORD status,
                winhost::hostd::DeviceControlReply reply);

    Loop& loop_;
    Timers& timers_;
    Services& services_;
    AdapterDriver& driver_;
    std::map<winhost::hostd::u32, File> files_;
    std::map<winhost::hostd::u32, Io> ios_;
    winhost::hostd::u32 next_file_ = 1;
    winhost::hostd::u32 next_io_ = 1;
    Fault fault_;
};

}  // namespace hostd
