// An adapter in memory for the utility's tests: present or unplugged, associated or not, with the
// link values the status calls read; the calls that change something are counted by name.
#pragma once

#include "orbx420/radio_control.h"

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace orbx420_test {

// The public fields are the adapter's state, set by a test before or between calls. Each override
// reads them, so a change shows at the next call. Some calls are also counted in calls under their
// name; the status reads are not.
class FakeRadio : public orbx420::RadioControl {
public:
    bool unplugged = false;
    std::vector<std::string> adapters{"VENTORA ORBX420"};
    bool associated = false;
    int32_t mode = 1;  // infrastructure
    std::string ssid = "CoffeeHouse";
    uint8_t bssid[6] = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
    int32_t signal = 80;
    int32_t rate = 54;
    int32_t channel = 6;
    int32_t encryption = 1;  // 1: disabled
    bool xp_config = false;
    std::map<std::string, int> calls;

    // Counts the call even when it fails; succeeds only with the adapter plugged in and at least
    // one description listed.
    bool RT_Initialize() override { return count("Initialize"), !unplugged && !adapters.empty(); }
    void RT_GetAdapterList(RT_ADAPTER_LIST* list) override
    {
        // The list is zeroed first, so an unplugged adapter reports a count of zero. Each
        // description is cut one byte short of the field, so the zeroed last byte ends it.
        std::memset(list, 0, sizeof *list);
        if (unplugged)
            return;
        for (const std::string& a : adapters)
            std::strncpy(list->m_szDescription[list->m_nCount++], a.c_str(), RT_ADAPTER_DESC_LEN - 1);
    }
    void RT_SetDefaultAdapterIndex(int32_t) override { count("SetDefaultAdapterIndex"); }
    void RT_Stop() override { count("Stop"); }
    bool RT_IsUnplug() override { return unplugged; }
    int32_t RT_GetStatusMediaStatus() override { return associated ? 1 : 0; }
    void RT_GetStatusLinkInfo(int32_t* connected, int32_t* m, char* name, uint8_t* ap) override
    {
        *connected = associated ? 1 : 0;
        *m = mode;
        // The SSID is given only while associated; the BSSID is copied either way.
        std::strncpy(name, associated ? ssid.c_str() : "", 32);
        std::memcpy(ap, bssid, 6);
    }
    void RT_GetSSID(char* name) override { std::strncpy(name, ssid.c_str(), 32); }
    void RT_GetStatusSignalInfo(int32_t* percent) override { *percent = signal; }
    void RT_GetRates(int32_t* tx, int32_t*, int32_t*, int32_t*) override { *tx = rate; }
    void RT_GetStatusChannelInfo(int32_t* first, int32_t* ch) override { *first = 0, *ch = channel; }
    void RT_GetStatusSecurityInfo(int32_t* enc, int32_t* auth) override { *enc = encryption, *auth = 0; }
    bool RT_IsXPConfig() override { return xp_config; }
    void RT_EnableZeroConfig(bool enable) override
    {
        // Enabling and disabling are counted under separate names, so a test can tell which was
        // asked for.
        count(enable ? "EnableZeroConfig on" : "EnableZeroConfig off");
        xp_config = enable;
    }
    int32_t RT_SiteSurveyBegin() override { return count("SiteSurveyBegin"), 1; }
    // What a survey finds.
    std::vector<RT_BSS_ENTRY> networks;
    // Copies every entry into the caller's buffer, which must hold networks.size() records, and
    // returns that count.
    int32_t RT_SiteSurveyEx(RT_BSS_ENTRY* records) override
    {
        std::copy(networks.begin(), networks.end(), records);
        return int32_t(networks.size());
    }

private:
    void count(const std::string& name) { ++calls[name]; }
};

}  // namespace orbx420_test
