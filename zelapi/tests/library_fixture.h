// The library attached in the test's own process, in a fresh host root, with a scripted protocol
// device and adapters written to the network class key as a test wants them.
#pragma once

#include "fake_aegis.h"
#include "fake_device.h"
#include "testing/log_capture.h"
#include "testing/temp_host_root.h"

#include "zelapi/library.h"
#include "zelapi/zelapi.h"

#include "zelutils/logger.h"

#include "winhost/memory.h"
#include "winhost/process.h"
#include "winhost/registry.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zelapi_test {

namespace fs = std::filesystem;

constexpr const char* netClassPath =
    "System\\CurrentControlSet\\Control\\Class\\{4D36E972-E325-11CE-BFC1-08002BE10318}";

inline std::string adapterGuid(int n)
{
    char text[40];
    // n is zero-padded to 12 digits in the last group. For example, 7 gives
    // "{6B1D0C2A-51F3-4E7A-9C20-000000000007}", 38 characters plus a NUL within 40.
    std::snprintf(text, sizeof text, "{6B1D0C2A-51F3-4E7A-9C20-%012d}", n);
    return text;
}

// One adapter's class key; values left empty (std::nullopt) are not written.
struct AdapterKey {
    // adapterNumber replaces this with n as four digits, so adapter 3 lives under "0003".
    std::string subkey = "0000";
    std::optional<std::string> componentId = "USB\\VID_5E1B&PID_0A47";
    std::optional<std::string> netCfgInstanceId = adapterGuid(0);
    std::optional<std::string> busType = "15";
    std::optional<std::string> driverDate = "3-15-2007";
    std::optional<std::string> driverDesc = "VENTORA ORBX420 Wireless USB Adapter";
    std::optional<std::string> driverVersion = "3.0.12.0";
    std::optional<std::string> providerName = "Zelta Networks";
    std::vector<std::string> hardwareId = {"QVE0000"};  // REG_MULTI_SZ; empty: not written
};

// The size includes the terminating NUL. A failing ASSERT here returns only from this helper, and
// the caller goes on.
inline void setText(winhost::HKEY key, const char* name, const std::optional<std::string>& value)
{
    if (!value)
        return;
    ASSERT_EQ(winhost::RegSetValueEx(key, name, winhost::REG_SZ,
                                     reinterpret_cast<const winhost::BYTE*>(value->c_str()),
                                     static_cast<winhost::DWORD>(value->size() + 1)),
              0);
}

inline void writeAdapterKey(const AdapterKey& adapter)
{
    winhost::HKEY key = nullptr;
    ASSERT_EQ(winhost::RegCreateKeyEx(winhost::HKEY_LOCAL_MACHINE,
                                      std::string(netClassPath) + "\\" + adapter.subkey,
                                      winhost::KEY_ALL_ACCESS, &key, nullptr),
              0);
    setText(key, "ComponentId", adapter.componentId);
    setText(key, "NetCfgInstanceId", adapter.netCfgInstanceId);
    setText(key, "BusType", adapter.busType);
    setText(key, "DriverDate", adapter.driverDate);
    setText(key, "DriverDesc", adapter.driverDesc);
    setText(key, "DriverVersion", adapter.driverVersion);
    setText(key, "ProviderName", adapter.providerName);
    // An empty list writes no HardwareID value at all.
    if (!adapter.hardwareId.empty()) {
        std::string multi;
        for (const auto& id : adapter.hardwareId)
            multi += id + '\0';
        multi += '\0';
        ASSERT_EQ(winhost::RegSetValueEx(key, "HardwareID", winhost::REG_MULTI_SZ,
                                         reinterpret_cast<const winhost::BYTE*>(multi.data()),
                                         static_cast<winhost::DWORD>(multi.size())),
                  0);
    }
    winhost::RegCloseKey(key);
}

// A registry value of an adapter's key as text; empty when absent.
inline std::optional<std::string> adapterValue(const std::string& subkey, const char* name)
{
    winhost::HKEY key = nullptr;
    if (winhost::RegOpenKeyEx(winhost::HKEY_LOCAL_MACHINE, std::string(netClassPath) + "\\" + subkey,
                              winhost::KEY_READ, &key))
        return std::nullopt;
    char data[512] = {};
    winhost::DWORD size = sizeof data;
    const winhost::LONG error = winhost::RegQueryValueEx(key, name, nullptr,
                                                         reinterpret_cast<winhost::BYTE*>(data), &size);
    winhost::RegCloseKey(key);
    if (error)
        return std::nullopt;
    return std::string(data, strnlen(data, size));
}

inline void setAdapterValue(const std::string& subkey, const char* name, const std::string& text)
{
    winhost::HKEY key = nullptr;
    // Opens without creating, so the adapter's key must already be written.
    ASSERT_EQ(winhost::RegOpenKeyEx(winhost::HKEY_LOCAL_MACHINE,
                                    std::string(netClassPath) + "\\" + subkey,
                                    winhost::KEY_ALL_ACCESS, &key),
              0);
    setText(key, name, text);
    winhost::RegCloseKey(key);
}

// The hex form in which log lines show a process id.
inline std::string hexId(winhost::DWORD id)
{
    char text[16];
    // For example, 4660 gives "0x00001234".
    std::snprintf(text, sizeof text, "0x%08x", id);
    return text;
}

// The members are initialized before SetUp runs, so device_, aegis_ and dir_ are ready when the
// library is attached.
class LibraryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        zelapi::attachLibrary(true, reinterpret_cast<const void*>(0x1234), dir_, supplicant());
        // Given after attaching. From then on, opens, binds and requests go to the scripted
        // device_.
        zelapi::library().useDevice(device_);
    }
    void TearDown() override
    {
        zelapi::detachLibrary(true);
    }

    // Writes the adapter's key and lets the device bind it.
    void addAdapter(const AdapterKey& adapter)
    {
        writeAdapterKey(adapter);
        // An adapter without an instance id is still written to the registry, but the device does
        // not know it, so its bind fails by default.
        if (adapter.netCfgInstanceId)
            device_->addAdapter(*adapter.netCfgInstanceId);
    }
    static AdapterKey adapterNumber(int n)
    {
        AdapterKey adapter;
        char subkey[8];
        std::snprintf(subkey, sizeof subkey, "%04d", n);
        adapter.subkey = subkey;
        adapter.netCfgInstanceId = adapterGuid(n);
        return adapter;
    }

    // zelListAdapters with the expressions; the descriptions are copied and the block freed.
    int list(std::vector<const char*> ids, std::vector<tZELAPI_ADAPTER_DESCRIPTION>* found = nullptr)
    {
        tZELAPI_ADAPTER_DESCRIPTION* block = nullptr;
        uint32_t count = 0;
        const int result = zelListAdapters(ids.data(), static_cast<uint32_t>(ids.size()), &block, &count);
        // The block must be null exactly when the count is zero.
        EXPECT_EQ(block == nullptr, count == 0);
        if (found)
            found->assign(block, block + count);
        // Expected to return null, including when the block is null.
        EXPECT_EQ(winhost::GlobalFree(block), nullptr);
        return result;
    }
    int listAll(std::vector<tZELAPI_ADAPTER_DESCRIPTION>* found = nullptr) { return list({".*"}, found); }

    static int connect(const std::string& netCfgInstanceId)
    {
        tZELAPI_ADAPTER_DESCRIPTION description{};
        description.m_dwSize = sizeof description;
        // Only the size and the instance id are set, and the rest stays zero. Copying one byte
        // short of the field keeps its last zero byte, so a long id is cut, not left unterminated.
        std::strncpy(description.m_lpszNetCfgInstanceId, netCfgInstanceId.c_str(),
                     sizeof description.m_lpszNetCfgInstanceId - 1);
        return zelConnectByDescription(&description);
    }

    // Lists every adapter and connects to the first one.
    void connectFirst()
    {
        ASSERT_EQ(listAll(), 0);
        // Connects to adapterGuid(0), the default AdapterKey's id, so the test must have added
        // that adapter.
        ASSERT_EQ(connect(adapterGuid(0)), 0);
    }

    static std::vector<zelapi::AdapterMonitorRecord> table()
    {
        return zelapi::library().monitor().records();
    }
    static const zelapi::AdapterMonitorRecord* recordOf(const std::vector<zelapi::AdapterMonitorRecord>& records,
                                                        const std::string& id)
    {
        for (const auto& record : records)
            if (record.free == 0 && std::string(record.netCfgInstanceId, strnlen(record.netCfgInstanceId, 39)) == id)
                return &record;
        return nullptr;
    }

    bool logged(const std::string& message) const
    {
        const auto messages = log_.messages();
        return std::find(messages.begin(), messages.end(), message) != messages.end();
    }
    // The one error line of an export: "Error: <export>: ...<text>".
    bool loggedError(const std::string& exportName, const std::string& text) const
    {
        const auto messages = log_.messages();
        // Exactly one matching line is required; a repeated error line makes this false.
        return std::count_if(messages.begin(), messages.end(), [&](const std::string& m) {
                   return m.starts_with("Error: " + exportName + ": ") && m.ends_with(text);
               }) == 1;
    }
    std::vector<std::string> linesStartingWith(const std::string& prefix) const
    {
        std::vector<std::string> lines;
        for (const auto& m : log_.messages())
            if (m.starts_with(prefix))
                lines.push_back(m);
        return lines;
    }

    // The request lines are left out of the default logging; this handler adds them.
    static void logRequests()
    {
        // Adds a Debug-level handler selected by the zelapi.ndis pattern, with the dot escaped.
        zelutils::currentLogger()->addHandler(std::make_shared<zelutils::DebugHandler>(
            R"(zelapi\.ndis)", "", zelutils::ZelLogSeverity::Debug));
    }

    static std::string ownProcess() { return hexId(winhost::GetCurrentProcessId()); }

    // The fake supplicant, recording the matching pauses instead of sleeping them.
    zelapi::SupplicantSetup supplicant() const { return fakeSupplicant(aegis_, pauses_); }

    // The scripted device answers the permanent address query without writing it, so the managed
    // adapter's address reads as zeros; the supplicant sees an adapter of that address.
    static std::shared_ptr<FakeAegis> aegisSeeingTheAdapter()
    {
        auto aegis = std::make_shared<FakeAegis>();
        // All-zero address, matching the zeros the managed adapter reads as.
        aegis->addAdapter({0, 0, 0, 0, 0, 0}, "Scripted adapter");
        return aegis;
    }

    LogCapture log_;
    orbx_testing::TempHostRoot host_{"zelapi-adapters"};
    // Valid because host_ is declared, and so constructed, just before it.
    const fs::path dir_ = host_.base();
    std::shared_ptr<FakeDevice> device_ = std::make_shared<FakeDevice>();
    std::shared_ptr<FakeAegis> aegis_ = aegisSeeingTheAdapter();
    // Shared with the fake supplicant, which appends each pause there instead of sleeping.
    std::shared_ptr<std::vector<winhost::DWORD>> pauses_ = std::make_shared<std::vector<winhost::DWORD>>();
};

}  // namespace zelapi_test
