// What the tests of the Settings and About pages share: the English texts, a radio that records
// the calls that reach it, a main window that records what its pages ask, and a page context
// over a fresh host root.
#pragma once

#include "core_fixture.h"
#include "orbx420/page_context.h"
#include "orbx420/profile_apply.h"
#include "ui/dialog.h"
#include "ui/memory_view.h"
#include "testing/paths.h"

#include <cstring>
#include <string>
#include <vector>

namespace orbx420_test {

// Records the network names and channels it is told; answers the MAC calls with its address.
struct RecordingRadio : orbx420::RadioControl {
    std::vector<std::string> ssids;
    std::vector<int32_t> channels;
    std::string mac_text = "00:0E:2E:12:34:56";
    uint8_t mac[6] = {0x00, 0x0E, 0x2E, 0x12, 0x34, 0x56};

    std::vector<std::vector<uint8_t>> wep_keys{4};  // the last key set in each slot
    void RT_SetWEPKey(int32_t index, uint32_t length, const uint8_t* key) override
    {
        if (index >= 0 && index < 4)
            wep_keys[std::size_t(index)].assign(key, key + length);
    }
    void RT_SetSSID(const char* ssid) override { ssids.emplace_back(ssid); }
    void RT_SetChannel(int32_t channel) override { channels.push_back(channel); }
    void RT_GetMacAddressString(char* text) override
    {
        std::memcpy(text, mac_text.c_str(), mac_text.size() + 1);
    }
    void RT_GetMacAddress(uint8_t* out) override
    {
        std::memcpy(out, mac, 6);
        out[6] = 0;
    }
};

struct RecordingMain : orbx420::MainWindowSite {
    std::vector<int> button_sets;
    int apply_enables = 0;
    bool apply_enabled = false;
    void show_button_set(int set) override { button_sets.push_back(set); }
    void enable_apply(bool on) override
    {
        apply_enabled = on;
        apply_enables += on ? 1 : 0;
    }
    void post_command(int) override {}
};

struct CountingSleeper : orbx420::Sleeper {
    std::chrono::milliseconds total{0};
    void sleep(std::chrono::milliseconds d) override { total += d; }
};

struct NoScanRequests : orbx420::ScanRequester {
    int posted = 0;
    void post_scan_command() override { ++posted; }
};

inline RT_BSS_ENTRY network(const char* ssid, bool infrastructure, bool privacy, bool wpa = false,
                            uint32_t ciphers = 0)
{
    RT_BSS_ENTRY e{};
    std::strncpy(e.m_szSsid, ssid, sizeof e.m_szSsid - 1);
    e.m_nInfrastructureMode = infrastructure ? 1 : 0;
    e.m_nPrivacy = privacy ? 1 : 0;
    e.m_nSecurity = wpa ? RT_SECURITY_WPA : RT_SECURITY_NONE;
    e.m_dwCipherFlags = ciphers;
    e.m_nChannel = 6;
    e.m_nSignal = 80;
    for (int i = 0; i < 6; ++i)
        e.m_Bssid[i] = uint8_t(0xA0 + i);
    return e;
}

// A page's world: its window and modal dialogs in memory. Pages are shown with show(); the
// fixture closes them before the host goes.
class PageTest : public CoreTest {
protected:
    // Before the pages, which the derived fixtures hold, are gone.
    void TearDown() override
    {
        for (ui::Dialog* d : shown_)
            host_dialogs_.close(*d);
        shown_.clear();
    }

    ui::MemoryView& show(ui::Dialog& page)
    {
        host_dialogs_.show_modeless(page);
        shown_.push_back(&page);
        return *host_dialogs_.view_of(page);
    }

    orbx420::Language english_{std::filesystem::path(orbx_testing::data_dir()) / "English.lng"};
    RecordingRadio radio_;
    CountingSleeper sleeper_;
    orbx420::ScanList scans_;
    NoScanRequests scan_requests_;
    orbx420::ProfileApplier applier_{radio_, sleeper_, scans_, scan_requests_, false};
    orbx420::ProfileStore store_{english_};
    ui::MemoryDialogHost host_dialogs_;
    orbx420::AppState app_;
    RecordingMain main_;
    orbx420::PageContext context_{english_, radio_, store_, scans_, applier_, host_dialogs_, app_, main_};

private:
    std::vector<ui::Dialog*> shown_;
};

}  // namespace orbx420_test
