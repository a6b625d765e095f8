// A fresh machine with the protocol driver's service installed and a radio scenario with short
// timings, and `Nic`: a handle on \\.\QVEPROT5 bound to the adapter, sending OIDs as the chipset
// library does (one request block per call, overlapped, waiting when pending).
#pragma once

#include "testing/hostd_fixture.h"
#include "winhost/device_io.h"
#include "winhost/host.h"
#include "winhost/ndis.h"
#include "winhost/simulation.h"
#include "winhost/sync.h"

#include <cstring>
#include <string>
#include <vector>

namespace hostd_test {

using namespace winhost::ndis;

// Short timings so that tests wait milliseconds, not seconds.
inline const char* test_scenario = R"({
  "timing": {"scan_ms": 400, "associate_ms": 10, "dhcp_ms": 20, "beacon_check_ms": 20},
  "networks": [
    {"ssid": "Cafe", "bssid": "02:00:00:00:00:01", "channel": 6, "rssi": -50,
     "subnet": "192.168.1.0/24"},
    {"ssid": "NoNet", "bssid": "02:00:00:00:00:02", "channel": 9, "rssi": -60,
     "subnet": "10.9.0.0/24", "internet": false},
    {"ssid": "Static", "bssid": "02:00:00:00:00:03", "channel": 2, "rssi": -62, "dhcp": false},
    {"ssid": "WepOpen", "bssid": "02:00:00:00:00:04", "channel": 1, "band": "b", "rssi": -64,
     "security": "wep", "wep_auth": "open", "wep_keys": ["0102030405060708090a0b0c0d"]},
    {"ssid": "WepShared", "bssid": "02:00:00:00:00:05", "channel": 4, "band": "b", "rssi": -66,
     "security": "wep", "wep_auth": "shared", "wep_keys": [null, "1a2b3c4d5e"], "wep_tx_key": 1},
    {"ssid": "Wpa", "bssid": "02:00:00:00:00:06", "channel": 11, "rssi": -55,
     "security": "wpa-psk", "passphrase": "wpa passphrase 1"},
    {"ssid": "Wpa2", "bssid": "02:00:00:00:00:07", "channel": 1, "rssi": -57,
     "security": "wpa2-psk", "passphrase": "wpa2 passphrase"},
    {"ssid": "Corp", "bssid": "02:00:00:00:00:08", "channel": 6, "rssi": -58,
     "security": "wpa2-eap", "users": [{"method": "peap", "name": "alice", "password": "pw"}]},
    {"ssid": "Hidden", "bssid": "02:00:00:00:00:09", "channel": 3, "rssi": -70, "hidden": true},
    {"ssid": "Cell", "bssid": "02:00:00:00:00:0A", "channel": 11, "rssi": -65, "mode": "adhoc"},
    {"ssid": "WpaCell", "bssid": "02:00:00:00:00:0B", "channel": 6, "rssi": -66, "mode": "adhoc",
     "security": "wpa-psk", "passphrase": "adhoc wpa key"},
    {"ssid": "Far", "bssid": "02:00:00:00:00:0C", "channel": 7, "rssi": -97}
  ]
})";
// The scenario lists twelve networks; a scan should report this many, so the count must change
// whenever test_scenario gains or loses a network that can be heard.
constexpr unsigned heard_networks = 11;  // all but "Far"
// Must equal timing.scan_ms in test_scenario.
constexpr unsigned test_scan_ms = 400;

// The value's four bytes in host order, e.g. 1 gives 01 00 00 00 on a little-endian machine.
inline std::vector<std::uint8_t> u32_bytes(std::uint32_t v)
{
    std::vector<std::uint8_t> out(4);
    std::memcpy(out.data(), &v, 4);
    return out;
}

// The whole Ssid struct: length set to the name's size, the name's bytes copied in, and the rest
// zero from value-initialisation. The output size does not depend on the name. The name must fit
// the ssid field, since its length is not checked here.
inline std::vector<std::uint8_t> ssid_bytes(const std::string& name)
{
    Ssid s{};
    s.length = static_cast<std::uint32_t>(name.size());
    std::memcpy(s.ssid, name.data(), name.size());
    std::vector<std::uint8_t> out(sizeof s);
    std::memcpy(out.data(), &s, sizeof s);
    return out;
}

// The first header field counts the 12 header bytes plus the key, e.g. a 5-byte key gives 17,
// index, 5, and then the key bytes appended after the header.
inline std::vector<std::uint8_t> wep_bytes(std::uint32_t index, const std::vector<std::uint8_t>& key)
{
    WepHeader h{static_cast<std::uint32_t>(12 + key.size()), index,
                static_cast<std::uint32_t>(key.size())};
    std::vector<std::uint8_t> out(sizeof h);
    std::memcpy(out.data(), &h, sizeof h);
    out.insert(out.end(), key.begin(), key.end());
    return out;
}

// What came back from one OID request: the driver's status, bytes_done and bytes_needed from the
// request block, plus the buffer.
struct Answer {
    DWORD status = 0;
    DWORD done = 0;
    DWORD needed = 0;
    std::vector<std::uint8_t> data;  // the information buffer afterwards
    // The first four bytes in host order, or 0 when fewer than four came back.
    std::uint32_t u32() const
    {
        std::uint32_t v = 0;
        if (data.size() >= 4)
            std::memcpy(&v, data.data(), 4);
        return v;
    }
};

// Owns one handle on the protocol device; not copyable, so the handle is closed exactly once, by
// close() or the destructor.
class Nic {
public:
    Nic() = default;
    ~Nic() { close(); }
    Nic(const Nic&) = delete;
    Nic& operator=(const Nic&) = delete;

    // Opens the device; ERROR_SUCCESS or the error of CreateFile.
    DWORD open()
    {
        // The overlapped flag is why control() always passes an OVERLAPPED with its own event.
        handle_ = CreateFile(protocol_device_path, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                             OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
        // On failure handle_ stays INVALID_HANDLE_VALUE, so close() leaves it alone.
        return handle_ == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
    }
    void close()
    {
        // Safe to call twice: after closing, the handle is reset to INVALID_HANDLE_VALUE.
        if (handle_ != INVALID_HANDLE_VALUE)
            CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
    }
    HANDLE handle() const { return handle_; }

    // One control with the name "\device\" + id; the Windows error (0 on success).
    DWORD control_with_name(DWORD code, const std::string& id)
    {
        std::string name = std::string(adapter_device_prefix) + id;
        // The length includes the string's terminating NUL, e.g. prefix plus "{id}" plus one byte.
        return control(code, name.data(), static_cast<DWORD>(name.size() + 1), nullptr, 0);
    }
    DWORD bind(const std::string& id) { return control_with_name(IOCTL_BIND, id); }
    DWORD activate(const std::string& id) { return control_with_name(IOCTL_ACTIVATE, id); }
    // Opens, binds and activates; the first error.
    DWORD attach(const std::string& id)
    {
        // Stops at the first failing step; a handle opened before a failed bind stays open until
        // close() or the destructor.
        if (DWORD e = open())
            return e;
        if (DWORD e = bind(id))
            return e;
        return activate(id);
    }

    // An overlapped control, waited for when pending.
    DWORD control(DWORD code, void* in, DWORD in_size, void* out, DWORD out_size,
                  DWORD* returned = nullptr)
    {
        OVERLAPPED ov{};
        // A new event for each call, closed before returning, so calls do not share completion
        // state.
        ov.hEvent = CreateEvent(TRUE, FALSE, nullptr);
        DWORD bytes = 0;
        DWORD e = ERROR_SUCCESS;
        // When the control is pending, GetOverlappedResult with TRUE blocks until it completes and
        // then fills bytes; an immediate success leaves e as ERROR_SUCCESS.
        if (!DeviceIoControl(handle_, code, in, in_size, out, out_size, &bytes, &ov)) {
            e = GetLastError();
            if (e == ERROR_IO_PENDING)
                e = GetOverlappedResult(handle_, &ov, &bytes, TRUE) ? ERROR_SUCCESS
                                                                    : GetLastError();
        }
        CloseHandle(ov.hEvent);
        // The byte count is written back even when the control failed.
        if (returned)
            *returned = bytes;
        return e;
    }

    // One OID request; `io_error` receives the control's own error.
    Answer request(DWORD type, DWORD oid, std::vector<std::uint8_t> buffer, DWORD* io_error = nullptr)
    {
        // The request block is both input and output: the driver writes status, bytes_done and
        // bytes_needed back into it, and they are read after the call.
        RequestBlock block{};
        // An empty buffer goes to the driver as a null pointer with length 0.
        winhost::BufferRef ref(buffer.empty() ? nullptr : buffer.data());
        block.request_type = type;
        block.oid = oid;
        block.information_buffer = ref.value();
        block.information_length = static_cast<std::uint32_t>(buffer.size());
        DWORD returned = 0;
        const DWORD e = control(IOCTL_NDIS_REQUEST, &block, sizeof block, &block, sizeof block,
                                &returned);
        // With io_error the caller judges the control's error itself; without it, any failure
        // becomes a test failure naming the OID in hex.
        if (io_error)
            *io_error = e;
        else
            EXPECT_EQ(e, ERROR_SUCCESS) << "OID " << std::hex << oid;
        if (e == ERROR_SUCCESS) {
            EXPECT_EQ(returned, sizeof block);
        }
        return {block.status, block.bytes_done, block.bytes_needed, std::move(buffer)};
    }
    // A query sends a zero-filled buffer of `length` bytes for the driver to fill.
    Answer query(DWORD oid, DWORD length) { return request(RequestQuery, oid, std::vector<std::uint8_t>(length)); }
    Answer set(DWORD oid, std::vector<std::uint8_t> data) { return request(RequestSet, oid, std::move(data)); }
    std::uint32_t query_u32(DWORD oid)
    {
        // The buffer is always four bytes, so the value is returned even when the status check
        // fails.
        const Answer a = query(oid, 4);
        EXPECT_EQ(a.status, NDIS_STATUS_SUCCESS) << "OID " << std::hex << oid;
        return a.u32();
    }
    void set_u32(DWORD oid, std::uint32_t v)
    {
        EXPECT_EQ(set(oid, u32_bytes(v)).status, NDIS_STATUS_SUCCESS) << "OID " << std::hex << oid;
    }
    void set_ssid(const std::string& name)
    {
        EXPECT_EQ(set(OID_802_11_SSID, ssid_bytes(name)).status, NDIS_STATUS_SUCCESS);
    }

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

class RadioTest : public HostdTest {
protected:
    void SetUp() override
    {
        // Order matters: the host root first, then the hook, then the driver's service, then the
        // scenario, and only then the adapter's id.
        HostdTest::SetUp();
        before_the_machine_starts();
        install_protocol_driver();
        load(test_scenario);
        hostd::AdapterState state;
        ASSERT_EQ(watcher_.current(&state), ERROR_SUCCESS);
        id_ = state.net_cfg_instance_id;
        ASSERT_FALSE(id_.empty());
    }

    // The host root exists, the daemon has not started yet.
    virtual void before_the_machine_starts() {}

    void install_protocol_driver()
    {
        // The driver's image must be in place for its service to start.
        const fs::path image = winhost::host_root() / "drive_c/WINDOWS/system32/QVEPROT5.SYS";
        fs::create_directories(image.parent_path());
        // Only the file's existence matters for the service to start; its contents are a
        // placeholder.
        std::ofstream(image) << "protocol driver image";
        // Created as an auto-start kernel driver and started at once, so the device exists before
        // the scenario loads.
        SC_HANDLE s = CreateService(manager(), protocol_service, "Zelta Networks Protocol Driver",
                                    SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER, SERVICE_AUTO_START,
                                    SERVICE_ERROR_NORMAL, "C:\\WINDOWS\\system32\\QVEPROT5.SYS",
                                    "PNP_TDI", nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(s, nullptr) << GetLastError();
        ASSERT_TRUE(StartService(s, 0, nullptr)) << GetLastError();
        CloseServiceHandle(s);
    }

    void load(const std::string& json)
    {
        ScenarioLoadResult result;
        // Two separate checks: the call itself must succeed, and the scenario must be accepted;
        // when it is rejected, the reason is printed.
        ASSERT_EQ(load_scenario("test.json", json, &result), ERROR_SUCCESS);
        ASSERT_TRUE(result.accepted) << result.error;
    }

    // Waits for the adapter's state to satisfy `done`.
    hostd::AdapterState wait_for(const std::function<bool(const hostd::AdapterState&)>& done,
                                 DWORD timeout_ms = 5000)
    {
        hostd::AdapterState state;
        // On timeout the test fails, but the last state the watcher filled in is still returned.
        EXPECT_EQ(watcher_.wait_for(done, timeout_ms, &state), ERROR_SUCCESS);
        return state;
    }
    // Waits until the association attempt has ended one way or the other.
    hostd::AdapterState settle()
    {
        // Any of these four link states ends an attempt: success, refusal, waiting on
        // authentication, or going back to searching.
        return wait_for([](const hostd::AdapterState& s) {
            return s.link == "associated" || s.link == "refused" || s.link == "authenticating" ||
                   s.link == "searching";
        });
    }
    hostd::AdapterState wait_address()
    {
        return wait_for([](const hostd::AdapterState& s) { return s.address != "0.0.0.0"; });
    }

    // The adapter's net_cfg_instance_id from SetUp, which tests pass to Nic::attach or bind.
    std::string id_;
    RadioWatcher watcher_;
};

}  // namespace hostd_test
