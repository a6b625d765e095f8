/*
 * Produces made-up wireless data: scan records built from eight fixed templates, a radio whose
 * survey returns a stored list and fixed rates, and byte and packet counters that grow with each
 * step() call. SamplePageContext wires a language store, a scan list and an applier around a given
 * radio and dialog host.
 */
#include "orbx420/samples.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace orbx420 {

namespace {

struct Kind {
    const char* name;
    std::uint8_t channel, signal, privacy, infrastructure;
    std::uint32_t security, versions, band;
};

constexpr std::array<Kind, 8> kKinds = {{
    {"Harbourside-5", 6, 92, 1, 1, RT_SECURITY_WPA, 0x40, RT_BAND_G},
    {"Lantern Cafe", 11, 67, 0, 1, RT_SECURITY_NONE, 0, RT_BAND_G},
    {"quay_office", 1, 48, 1, 1, RT_SECURITY_WPA, 0x04, RT_BAND_G},
    {"MillStreet", 3, 9, 1, 1, RT_SECURITY_NONE, 0, RT_BAND_B},
    {"Tower WLAN", 13, 85, 1, 1, RT_SECURITY_WPA, 0x44, RT_BAND_AUTO},
    {"printer-direct", 9, 31, 0, 0, RT_SECURITY_NONE, 0, RT_BAND_B},
    {"Signal Box", 4, 55, 1, 1, RT_SECURITY_WPA, 0, RT_BAND_G},
    {"Guest Network", 6, 76, 0, 1, RT_SECURITY_NONE, 0, RT_BAND_OTHER},
}};

}  // namespace

std::vector<RT_BSS_ENTRY> sample_networks(int count)
{
    std::vector<RT_BSS_ENTRY> records;
    // count is clamped to 0..RT_MAX_BSS. After eight records the templates repeat with a round
    // suffix, and signal drops by one per round with a floor of 1. For example, i=9 gives "Lantern
    // Cafe 2" with signal 66.
    for (int i = 0; i < std::clamp(count, 0, RT_MAX_BSS); ++i) {
        const Kind& k = kKinds[std::size_t(i) % kKinds.size()];
        RT_BSS_ENTRY r{};
        std::string name = k.name;
        if (i >= int(kKinds.size()))
            name += " " + std::to_string(i / int(kKinds.size()) + 1);
        // Copies at most one byte less than the buffer, and r{} zeroed it first, so the name is
        // always terminated.
        std::strncpy(r.m_szSsid, name.c_str(), sizeof r.m_szSsid - 1);
        r.m_nChannel = k.channel;
        r.m_nSignal = std::uint8_t(std::max(1, int(k.signal) - i / int(kKinds.size())));
        r.m_nPrivacy = k.privacy;
        r.m_nInfrastructureMode = k.infrastructure;
        r.m_nSecurity = k.security;
        r.m_dwCipherFlags = k.versions;
        r.m_nBand = k.band;
        // The 8-bit casts wrap: for i=5, 0x3c * 5 = 300 is stored as 44.
        const std::uint8_t bssid[6] = {0x00, 0x0e, 0x8e, std::uint8_t(0x10 + i), std::uint8_t(0x3c * i),
                                       std::uint8_t(0xa0 + k.channel)};
        std::memcpy(r.m_Bssid, bssid, sizeof bssid);
        records.push_back(r);
    }
    return records;
}

int32_t SampleRadio::RT_SiteSurveyEx(RT_BSS_ENTRY* records)
{
    // records must have room for networks_.size() entries; the count copied is returned.
    std::copy(networks_.begin(), networks_.end(), records);
    return int32_t(networks_.size());
}

void SampleRadio::RT_GetRates(int32_t* tx, int32_t* rx, int32_t* third, int32_t* fourth)
{
    *tx = 54;
    *rx = 48;
    *third = *fourth = 0;
}

void SampleRadio::step()
{
    ++second_;
    // A load that rises and falls between about 10 and 80 percent of a 54 Mbps link.
    const double wave = 0.45 + 0.35 * std::sin(second_ / 6.0) * std::cos(second_ / 17.0);
    const auto sent = std::uint64_t(wave * 270000 * 0.6);
    const auto received = std::uint64_t(wave * 270000 * 0.4);
    bytes_.m_ullBytesSent += sent;
    bytes_.m_ullBytesReceived += received;
    packets_.m_dwXmitOk += std::uint32_t(sent / 1200 + 1);
    packets_.m_dwRcvOk += std::uint32_t(received / 900 + 1);
}

SamplePageContext::SamplePageContext(const Language& language, RadioControl& radio, ui::DialogHost& host)
    : store_(language), applier_(radio, quiet_, scans_, quiet_),
      context_{language, radio, store_, scans_, applier_, host, app_, quiet_}
{
}

}  // namespace orbx420
