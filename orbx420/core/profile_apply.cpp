/*
 * Turns a stored profile into radio library calls. apply and apply_by_name begin a site survey;
 * apply_pair then disassociates, optionally renews the address, and sets network type, channel,
 * density and wireless mode. It next applies the security the profile's flags select and finally
 * sets the SSID. For WEP in infrastructure mode it waits and, if no link came, tries once more
 * with shared authentication. key_of supplies the WPA key, derived from the passphrase when none
 * is stored, and the request buffers are wiped after use. link_any waits for scan results, then
 * tries each open infrastructure network until one links.
 */
#include "orbx420/profile_apply.h"

#include "orbx420/profile_keys.h"

#include "winhost/clock.h"
#include "winhost/debug.h"
#include "winhost/ndis.h"
#include "winhost/secret.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace orbx420 {

namespace {

namespace ndis = winhost::ndis;

// The network name of a record, terminated whatever the stored bytes.
std::string ssid_of(const ProfileRecord& record)
{
    // The SSID is capped at 32 bytes.
    return field_text(record.ssid).substr(0, 32);
}

template <typename T>
void put(std::uint8_t* at, T value)
{
    // memcpy writes the value unaligned and in host byte order.
    std::memcpy(at, &value, sizeof value);
}

}  // namespace

void ThreadSleeper::sleep(std::chrono::milliseconds duration)
{
    // The millisecond count is narrowed to a DWORD.
    winhost::Sleep(static_cast<winhost::DWORD>(duration.count()));
}

RadioMode radio_mode(bool infrastructure, const ProfileExtRecord& ext)
{
    // The first matching case wins. Not infrastructure, or mimo240, gives mode 5; mimo126 gives 4;
    // neither b nor g gives 3; both give 0; b alone gives 1; g alone gives 2. The a flag is always
    // false; b is on except for g alone, and g is on except for b alone.
    if (!infrastructure || ext.mode_mimo240)
        return {false, true, true, 5};
    if (ext.mode_mimo126)
        return {false, true, true, 4};
    if (!ext.mode_11b && !ext.mode_11g)
        return {false, true, true, 3};
    if (ext.mode_11b && ext.mode_11g)
        return {false, true, true, 0};
    if (ext.mode_11b)
        return {false, true, false, 1};
    return {false, false, true, 2};
}

namespace {

// The stored key, or the one the passphrase gives when none is stored: the wizard leaves the key
// for the utility to derive.
Psk key_of(const ProfileRecord& record)
{
    Psk key{};
    std::memcpy(key.data(), record.psk, key.size());
    // Any nonzero byte counts as a stored key.
    if (std::any_of(key.begin(), key.end(), [](std::uint8_t b) { return b != 0; }))
        return key;
    std::string passphrase(record.passphrase, strnlen(record.passphrase, sizeof record.passphrase));
    const winhost::Wiped wipe_passphrase(passphrase);
    // If the derivation fails, the key read from the record is returned unchanged.
    if (auto derived = derive_psk(passphrase, ssid_of(record))) {
        key = *derived;
        winhost::wipe(*derived);
    }
    return key;
}

}  // namespace

std::array<std::uint8_t, kWpaRequestSize> wpa_request_block(const ProfileRecord& record)
{
    std::array<std::uint8_t, kWpaRequestSize> block{};
    const std::string ssid = ssid_of(record);
    // Layout by offset: bytes 0–3 stay zero, 4 is the SSID length, 8 is the SSID (up to 32 bytes,
    // ending before 44), 44 is the BSSID, 52 is the key length 32, 56 is the key, and byte 570
    // marks WPA2.
    put<std::uint32_t>(block.data() + 4, static_cast<std::uint32_t>(ssid.size()));
    std::memcpy(block.data() + 8, ssid.data(), ssid.size());
    std::memcpy(block.data() + 44, record.bssid, sizeof record.bssid);
    put<std::uint32_t>(block.data() + 52, 32);
    Psk key = key_of(record);
    std::memcpy(block.data() + 56, key.data(), key.size());
    winhost::wipe(key);
    block[570] = security_of(record) == Security::wpa2_psk ? 1 : 0;
    return block;
}

std::array<std::uint8_t, kAdhocKeyBufferSize> adhoc_key_request(const ProfileRecord& record)
{
    std::array<std::uint8_t, kAdhocKeyBufferSize> buffer{};
    winhost::ndis::KeyHeader header{};
    // sizeof(NDIS_802_11_KEY) is 40 (the header, a one-byte material array, padding to 8), and
    // Length counts the structure with the whole key but without that one byte: 71.
    constexpr std::uint32_t ndis_key_struct_size = 40;
    header.length = ndis_key_struct_size + sizeof record.psk - 1;
    header.key_index = 0;
    header.key_length = sizeof record.psk;
    std::memset(header.bssid, 0xFF, sizeof header.bssid);
    header.key_rsc = 0;
    std::memcpy(buffer.data(), &header, sizeof header);
    Psk key = key_of(record);
    // The key material follows directly after the header.
    std::memcpy(buffer.data() + sizeof header, key.data(), key.size());
    winhost::wipe(key);
    return buffer;
}

ProfileApplier::ProfileApplier(RadioControl& radio, Sleeper& sleeper, const ScanList& scans,
                               ScanRequester& scan_requester, bool renew_address)
    : radio_(radio), sleeper_(sleeper), scans_(scans), scan_requester_(scan_requester),
      renew_address_(renew_address)
{
}

void ProfileApplier::apply(const ProfilePair& pair)
{
    // A survey is begun before every apply; the WEP retry begins another before its second
    // attempt.
    radio_.RT_SiteSurveyBegin();
    apply_pair(pair, false);
}

void ProfileApplier::apply_by_name(const ProfileTable& table, std::string_view name)
{
    radio_.RT_SiteSurveyBegin();
    const int i = find_profile(table, name);
    if (i < 0)
        return;
    // profiles and extensions are read with the same index, so the two tables must stay aligned.
    apply_pair({table.profiles[static_cast<std::size_t>(i)], table.extensions[static_cast<std::size_t>(i)]},
               false);
}

void ProfileApplier::renew()
{
    // With renew_address_ false this does nothing.
    if (renew_address_)
        radio_.RT_ReNewIPAddress(1, 0);
}

void ProfileApplier::apply_pair(const ProfilePair& pair, bool retry)
{
    const ProfileRecord& p = pair.profile;
    const ProfileExtRecord& ext = pair.extension;
    const bool infrastructure = is_infrastructure(p);
    const std::string ssid = ssid_of(p);

    radio_.RT_Disassociate();
    // Released before the new association starts: released after it, a lease that came quickly
    // would be lost, and nothing asks for another one.
    renew();
    radio_.RT_SetNetworkType(infrastructure ? ndis::Infrastructure : ndis::IBSS);
    radio_.RT_SetChannel(p.channel);
    // The library writes the density with the next radio mode, so it goes first.
    radio_.RT_SetDensityMode(static_cast<int32_t>(ext.density));
    if (!infrastructure)
        winhost::OutputDebugString("adhoc_mode value is " + std::to_string(ext.adhoc_mode) + "\n");
    const RadioMode mode = radio_mode(infrastructure, ext);
    radio_.RT_EnableWirelessMode(mode.a, mode.b, mode.g);
    radio_.RT_SetWirelessMode(mode.mode);

    bool wep_infrastructure_first = false;
    switch (security_of(p)) {
    case Security::none: {
        radio_.RT_SetPrivacy(0);
        // In AP mode the authentication comes from bits 1–2 of the flags. Example: flags 0x4 give
        // (4 >> 1) & 3 = 2.
        const int32_t auth = radio_.RT_AP_GetIsAPMode() ? static_cast<int32_t>((p.flags >> 1) & 3)
                                                        : static_cast<int32_t>(ndis::AuthOpen);
        radio_.RT_SetAuthenticaionMode(auth);
        radio_.RT_SetSSID(ssid.c_str());
        break;
    }
    case Security::wep: {
        // The first attempt uses auto-switch; only an infrastructure retry forces shared
        // authentication.
        radio_.RT_SetAuthenticaionMode(infrastructure && retry ? ndis::AuthShared : ndis::AuthAutoSwitch);
        for (int i = 0; i < 4; ++i) {
            // A stored length is never trusted beyond the 16-byte key field.
            const std::uint32_t length = std::min<std::uint32_t>(p.key_length[i], sizeof p.key[i]);
            radio_.RT_SetWEPKey(i, length, p.key[i]);
        }
        radio_.RT_SetDefaultKeyID(p.default_key_index);
        winhost::OutputDebugString("default key index is " + std::to_string(p.default_key_index) + "\n");
        radio_.RT_SetEncryptionStatus(ndis::WEPEnabled);
        // The library's algorithm query takes no key size.
        radio_.RT_SetPrivacy(radio_.RT_GetDefaultEncryptionAlgorithm() + 1);
        radio_.RT_SetSSID(ssid.c_str());
        // Only the first infrastructure attempt schedules the check, so the retry cannot start a
        // third attempt.
        wep_infrastructure_first = infrastructure && !retry;
        break;
    }
    case Security::wpa_psk:
    case Security::wpa2_psk: {
        const bool wpa2 = security_of(p) == Security::wpa2_psk;
        if (infrastructure) {
            // Infrastructure WPA goes through the custom request block, while ad hoc goes through
            // the add-key OID below.
            auto block = wpa_request_block(p);
            std::string passphrase(p.passphrase, strnlen(p.passphrase, sizeof p.passphrase));
            const winhost::Wiped wipe_passphrase(passphrase);
            // RT_SetOID takes a buffer it may write to: a local word, never a constant.
            std::uint32_t value = 0;
            if (wpa2) {
                radio_.RT_WPA(ndis::AuthWPA2PSK, passphrase.c_str());
                value = 7;  // AES key absent
                radio_.RT_SetOID(ndis::OID_802_11_ENCRYPTION_STATUS, &value, sizeof value);
                radio_.RT_SetAuthenticaionMode(ndis::AuthWPA2PSK);
                radio_.RT_SetEncryptionStatus(7);
            } else {
                radio_.RT_WPA(ndis::AuthWPAPSK, passphrase.c_str());
                value = ndis::Infrastructure;
                radio_.RT_SetOID(ndis::OID_802_11_INFRASTRUCTURE_MODE, &value, sizeof value);
                radio_.RT_SetAuthenticaionMode(ndis::AuthWPAPSK);
                radio_.RT_SetEncryptionStatus(5);  // TKIP key absent
            }
            std::uint32_t size = kWpaRequestSize;
            radio_.RT_CustomRequest(kWpaRequestCode, block.data(), &size);
            // The block carries the key, so it is wiped right after the request.
            winhost::wipe(block.data(), block.size());
        } else {
            radio_.RT_SetAuthenticaionMode(ndis::AuthWPANone);
            radio_.RT_SetEncryptionStatus(wpa2 ? 6 : 4);  // AES or TKIP on
            auto request = adhoc_key_request(p);
            radio_.RT_SetOID(ndis::OID_802_11_ADD_KEY, request.data(), static_cast<std::uint32_t>(request.size()));
            winhost::wipe(request.data(), request.size());
        }
        // The SSID is set after all other settings, for every security kind.
        radio_.RT_SetSSID(ssid.c_str());
        break;
    }
    }

    // After kWepRetryWait, any media status other than 1 leads to exactly one retry with shared
    // authentication.
    if (wep_infrastructure_first) {
        sleeper_.sleep(kWepRetryWait);
        if (radio_.RT_GetStatusMediaStatus() != 1) {
            radio_.RT_SiteSurveyBegin();
            apply_pair(pair, true);
        }
    }
}

void ProfileApplier::disconnect()
{
    radio_.RT_Disassociate();
    std::uint8_t empty_ssid[36] = {};  // NDIS_802_11_SSID of length 0
    // Setting the empty SSID follows the disassociate, before the address renewal.
    radio_.RT_SetOID(ndis::OID_802_11_SSID, empty_ssid, sizeof empty_ssid);
    renew();
}

void ProfileApplier::apply_current(const ProfileStore& store)
{
    const auto current = store.read_current();
    // With no current profile, the radio is disconnected instead.
    if (!current) {
        disconnect();
        return;
    }
    apply(*current);
}

void ProfileApplier::link_any()
{
    // Up to kLinkAnyLastAttempt + 1 passes look for a non-empty list. Each empty pass asks for a
    // scan when none is running and RT_IsXPConfig is false, then waits kLinkAnyScanWait.
    for (int attempt = 0; attempt <= kLinkAnyLastAttempt; ++attempt) {
        const auto list = scans_.snapshot();
        if (list->count() == 0) {
            winhost::OutputDebugString("------ Link Any sitesurvey: count = " + std::to_string(attempt) + "\n");
            if (!scans_.scan_running() && !radio_.RT_IsXPConfig())
                scan_requester_.post_scan_command();
            sleeper_.sleep(kLinkAnyScanWait);
            continue;
        }
        // Candidates are infrastructure networks without privacy and with a non-empty SSID, in
        // list order.
        std::vector<std::string> open;
        for (const RT_BSS_ENTRY& e : list->records) {
            const std::size_t n = strnlen(e.m_szSsid, 32);
            if (e.m_nInfrastructureMode == ndis::Infrastructure && e.m_nPrivacy == 0 && n > 0)
                open.emplace_back(e.m_szSsid, n);
        }
        for (std::size_t i = 0; i < open.size(); ++i) {
            // A temporary profile is built for each candidate, with the SSID as both its name and
            // its network name.
            ProfilePair pair{empty_profile(), default_extension(open[i])};
            set_field(pair.profile.profile_name, open[i]);
            set_field(pair.profile.ssid, open[i]);
            pair.profile.flags = profile_flags::infrastructure | profile_flags::from_settings;
            winhost::OutputDebugString(" ==== SSID = " + open[i] + ", #" + std::to_string(i) + " of " +
                                       std::to_string(open.size()) + " ====");
            apply(pair);
            sleeper_.sleep(kLinkAnyAssociateWait);
            int32_t connected = 0, mode = 0;
            char ssid[33] = {};
            std::uint8_t bssid[6] = {};
            radio_.RT_GetStatusLinkInfo(&connected, &mode, ssid, bssid);
            // A candidate counts as linked only when the link info says connected and the media
            // status is 1.
            if (connected == 1 && radio_.RT_GetStatusMediaStatus() == 1) {
                winhost::OutputDebugString(" ==== LinkAny associated ====");
                return;
            }
        }
        // After the first non-empty list, link_any returns whether or not any network linked, and
        // no further scan is requested.
        return;
    }
}

}  // namespace orbx420
