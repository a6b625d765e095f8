// orbxctl adapters, scan, status and stats: what the adapter sees and how its link is.
#include "commands.h"
#include "machine.h"
#include "output.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

namespace orbxctl {

namespace {

using json = nlohmann::ordered_json;

// Lets a command whose only option is --json bind this array to ParsedArgs' span.
constexpr OptionSpec json_only[] = {{"--json"}};

// JSON readers always get every key; fields that mean nothing while the link is down come out as
// null.
json or_null(bool present, json value)
{
    return present ? std::move(value) : json(nullptr);
}

}  // namespace

int adapters_command(Args args)
{
    const ParsedArgs parsed(args, json_only);
    parsed.expect_operands(0, 0);
    // Listing uses radio() and no Session, so no adapter is bound or stopped here.
    const RadioApi& api = radio();
    auto list = std::make_unique<RT_ADAPTER_LIST>();
    api.RT_GetAdapterList(list.get());
    // The reported count is capped at RT_MAX_ADAPTERS, so the loops never index m_szDescription
    // past that bound.
    const std::uint32_t count = std::min<std::uint32_t>(list->m_nCount, RT_MAX_ADAPTERS);
    // JSON output has no explanatory text; no adapters gives an empty array.
    if (parsed.has("--json")) {
        json out = json::array();
        for (std::uint32_t i = 0; i < count; ++i)
            out.push_back({{"index", i},
                           {"description", field_text(list->m_szDescription[i], RT_ADAPTER_DESC_LEN)}});
        print_json(out);
        return 0;
    }
    // RT_IsUnplug tells the two causes of an empty list apart: no adapter at all, or one that
    // another program holds.
    if (count == 0) {
        std::puts(api.RT_IsUnplug()
                      ? "No ORBX420 adapter is plugged in."
                      : "No ORBX420 adapter is free: another program manages the adapter.");
        return 0;
    }
    for (std::uint32_t i = 0; i < count; ++i)
        std::printf("%u  %s\n", i,
                    printable(field_text(list->m_szDescription[i], RT_ADAPTER_DESC_LEN)).c_str());
    return 0;
}

int scan_command(Args args)
{
    static constexpr OptionSpec specs[] = {{"--json"}, {"--wait", true}};
    const ParsedArgs parsed(args, specs);
    parsed.expect_operands(0, 0);
    // The wait defaults to 3 seconds and may be at most 60; parse_seconds returns milliseconds.
    const auto wait = std::chrono::milliseconds(parse_seconds(parsed.value("--wait", "3"), 60, "--wait"));

    Session session;
    const RadioApi& api = session.api();
    // Only an answer of exactly 1 counts as accepted.
    if (api.RT_SiteSurveyBegin() != 1)
        throw Failure("the adapter did not take the scan request");
    wait_with_progress("Scanning", wait);
    // Sized to RT_MAX_BSS before the call, so the library has room for as many entries as this
    // command will keep.
    std::vector<RT_BSS_ENTRY> records(RT_MAX_BSS);
    const int count = api.RT_SiteSurveyEx(records.data());
    // A zero or negative count empties the list; a count above RT_MAX_BSS is trimmed to the
    // buffer.
    records.resize(count > 0 ? std::min(count, RT_MAX_BSS) : 0);
    // Strongest signal first; stable_sort keeps the library's order among networks with equal
    // signal.
    std::stable_sort(records.begin(), records.end(), [](const RT_BSS_ENTRY& a, const RT_BSS_ENTRY& b) {
        return a.m_nSignal > b.m_nSignal;
    });

    if (parsed.has("--json")) {
        json out = json::array();
        // JSON gives the raw numeric fields, while the table below turns band, mode and security
        // into names.
        for (const RT_BSS_ENTRY& r : records)
            out.push_back({{"ssid", field_text(r.m_szSsid, 32)},
                           {"bssid", mac_text(r.m_Bssid)},
                           {"channel", r.m_nChannel},
                           {"signal", r.m_nSignal},
                           {"band", r.m_nBand},
                           {"privacy", r.m_nPrivacy},
                           {"infrastructure", r.m_nInfrastructureMode},
                           {"security_kind", r.m_nSecurity},
                           {"cipher_flags", r.m_dwCipherFlags}});
        print_json(out);
        return 0;
    }
    if (records.empty()) {
        std::puts("No networks found.");
        return 0;
    }
    std::printf("%-32s  %-17s  %3s  %-7s  %6s  %-14s  %s\n", "SSID", "BSSID", "CH", "BAND",
                "SIGNAL", "MODE", "SECURITY");
    for (const RT_BSS_ENTRY& r : records) {
        const std::string ssid = field_text(r.m_szSsid, 32);
        // The signal column uses "%4u %%", so 87 prints as "  87 %"; an SSID that reads as empty
        // prints as (hidden).
        std::printf("%-32s  %-17s  %3u  %-7s  %4u %%  %-14s  %s\n",
                    ssid.empty() ? "(hidden)" : printable(ssid).c_str(), mac_text(r.m_Bssid).c_str(),
                    r.m_nChannel, std::string(band_name(r.m_nBand)).c_str(), r.m_nSignal,
                    std::string(mode_name(r.m_nInfrastructureMode)).c_str(),
                    std::string(offered_security(r.m_nPrivacy, r.m_dwCipherFlags)).c_str());
    }
    return 0;
}

int status_command(Args args)
{
    const ParsedArgs parsed(args, json_only);
    parsed.expect_operands(0, 0);
    Session session;
    const RadioApi& api = session.api();

    // Every out-parameter has a starting value, so each variable is defined before the calls fill
    // it.
    std::int32_t connected = 0, mode = -1;
    char ssid_field[34] = {};
    std::uint8_t bssid[6] = {};
    api.RT_GetStatusLinkInfo(&connected, &mode, ssid_field, bssid);
    const std::string ssid = field_text(ssid_field, 32);
    // first, third and fourth are filled by the calls but never reported.
    std::int32_t first = 0, channel = 0, signal = 0;
    api.RT_GetStatusChannelInfo(&first, &channel);
    api.RT_GetStatusSignalInfo(&signal);
    std::int32_t tx = 0, rx = 0, third = 0, fourth = 0;
    api.RT_GetRates(&tx, &rx, &third, &fourth);
    const std::int32_t speed = api.RT_GetStatusDynamicRate();
    const std::int32_t band = api.RT_GetBssWirelessMode();
    std::int32_t encryption = -1, authentication = -1;
    api.RT_GetStatusSecurityInfo(&encryption, &authentication);
    // Only the first six bytes of the field are copied out as the MAC address used below.
    std::uint8_t mac_field[7] = {};
    api.RT_GetMacAddress(mac_field);
    std::uint8_t mac[6];
    std::copy_n(mac_field, 6, mac);
    // The address comes from the machine's IP configuration, looked up by MAC, not from the
    // adapter library.
    const auto address = ip_address_of(mac);
    // Only a link state of exactly 1 counts as connected. Encryption, authentication, security,
    // MAC and IP appear in JSON either way; the text form shows security only while connected.
    const bool up = connected == 1;

    if (parsed.has("--json")) {
        print_json({{"connected", up},
                    {"ssid", or_null(up, ssid)},
                    {"bssid", or_null(up, mac_text(bssid))},
                    {"mode", or_null(up, mode)},
                    {"channel", or_null(up, channel)},
                    {"band", or_null(up, band)},
                    {"signal", or_null(up, signal)},
                    {"link_speed", or_null(up, speed)},
                    {"tx_rate", or_null(up, tx)},
                    {"rx_rate", or_null(up, rx)},
                    {"encryption", encryption},
                    {"authentication", authentication},
                    {"security", link_security(encryption, authentication)},
                    {"mac", mac_text(mac)},
                    {"ip", address ? json(*address) : json(nullptr)}});
        return 0;
    }
    std::printf("State:       %s\n", up ? "connected" : "not connected");
    if (up) {
        std::printf("SSID:        %s\n", printable(ssid).c_str());
        std::printf("BSSID:       %s\n", mac_text(bssid).c_str());
        std::printf("Mode:        %s\n", std::string(mode_name(mode)).c_str());
        std::printf("Channel:     %d\n", channel);
        // Cast to unsigned to match band_name, which scan calls with m_nBand.
        std::printf("Band:        %s\n", std::string(band_name(static_cast<std::uint32_t>(band))).c_str());
        std::printf("Signal:      %d %%\n", signal);
        std::printf("Rate:        %d Mbit/s (transmit %d, receive %d)\n", speed, tx, rx);
        std::printf("Security:    %s\n", link_security(encryption, authentication).c_str());
    }
    std::printf("MAC address: %s\n", mac_text(mac).c_str());
    std::printf("IP address:  %s\n", address ? address->c_str() : "none");
    return 0;
}

int stats_command(Args args)
{
    const ParsedArgs parsed(args, json_only);
    parsed.expect_operands(0, 0);
    Session session;
    const RadioApi& api = session.api();
    // Value-initialised, so any field the calls leave unset reads as zero.
    RT_STATISTICS frames{};
    RT_EXT_STATISTICS bytes{};
    api.RT_GetStatistics(&frames);
    api.RT_GetExtendedStatistics(&bytes);
    if (parsed.has("--json")) {
        print_json({{"frames_sent", frames.m_dwXmitOk},
                    {"send_errors", frames.m_dwXmitError},
                    {"frames_received", frames.m_dwRcvOk},
                    {"frames_received_by_kind", frames.m_dwRcvFrames},
                    {"bytes_sent", bytes.m_ullBytesSent},
                    {"bytes_received", bytes.m_ullBytesReceived}});
        return 0;
    }
    std::printf("Frames sent:      %u\n", frames.m_dwXmitOk);
    std::printf("Send errors:      %u\n", frames.m_dwXmitError);
    std::printf("Frames received:  %u (%u directed, multicast and broadcast)\n", frames.m_dwRcvOk,
                frames.m_dwRcvFrames);
    // The cast makes %llu match the field whatever its declared width.
    std::printf("Bytes sent:       %llu\n", static_cast<unsigned long long>(bytes.m_ullBytesSent));
    std::printf("Bytes received:   %llu\n", static_cast<unsigned long long>(bytes.m_ullBytesReceived));
    return 0;
}

}  // namespace orbxctl
