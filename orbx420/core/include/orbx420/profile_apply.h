// Applying a profile to the adapter through the RT_ calls, in the library's order: a fresh scan
// request, the network type, channel, density and radio mode, the security, and last the network
// name, which starts the association. Also disconnecting, applying the current profile, and Link
// Any, which tries the open networks of the last scan one after another.
//
// The operations run on the caller's thread and wait on the given sleeper; they report nothing:
// what came of them shows in the link status.
#pragma once

#include "orbx420/profile_store.h"
#include "orbx420/radio_control.h"
#include "orbx420/scan_list.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <string_view>

namespace orbx420 {

// The main window's Scan command, which Link Any posts when it finds no scan list.
class ScanRequester {
public:
    virtual ~ScanRequester() = default;
    virtual void post_scan_command() = 0;
};

inline constexpr int kScanCommand = 1007;
inline constexpr std::chrono::milliseconds kWepRetryWait{3000};
inline constexpr std::chrono::milliseconds kLinkAnyScanWait{1000};
inline constexpr std::chrono::milliseconds kLinkAnyAssociateWait{2000};
inline constexpr int kLinkAnyLastAttempt = 20;  // attempts 0..20 without a scan list
inline constexpr std::uint32_t kWpaRequestCode = 0x813BFE1C;
inline constexpr std::size_t kWpaRequestSize = 572;
inline constexpr std::size_t kAdhocKeyBufferSize = 1000;

struct RadioMode {
    bool a, b, g;  // RT_EnableWirelessMode
    int32_t mode;  // RT_SetWirelessMode
};
// The radio-mode table: ad hoc always 5; infrastructure by the MIMO and 802.11b/g bytes.
RadioMode radio_mode(bool infrastructure, const ProfileExtRecord& ext);

// The 572-byte block RT_CustomRequest takes for a WPA or WPA2 pre-shared-key profile.
std::array<std::uint8_t, kWpaRequestSize> wpa_request_block(const ProfileRecord& record);
// The NDIS_802_11_KEY request of an ad hoc WPA profile, in its zero-filled 1000-byte buffer.
std::array<std::uint8_t, kAdhocKeyBufferSize> adhoc_key_request(const ProfileRecord& record);

class ProfileApplier {
public:
    // renew_address: the host is Windows 2000 or later, where an application ends with an IP
    // address renewal.
    ProfileApplier(RadioControl& radio, Sleeper& sleeper, const ScanList& scans,
                   ScanRequester& scan_requester, bool renew_address = true);

    // The pair, retry flag 0 (a WEP infrastructure profile that does not connect within 3000 ms
    // is applied once more with shared-key authentication).
    void apply(const ProfilePair& pair);
    // Select by name: the scan request, then the entry of that name; an unknown name stops there.
    void apply_by_name(const ProfileTable& table, std::string_view name);
    void disconnect();
    // The current profile of the store when both its values are valid, else a disconnect.
    void apply_current(const ProfileStore& store);
    // Tries the open infrastructure networks of the scan list until one associates; gives up
    // after 21 attempts without a scan list, or after the last network.
    void link_any();

private:
    void apply_pair(const ProfilePair& pair, bool retry);
    void renew();

    RadioControl& radio_;
    Sleeper& sleeper_;
    const ScanList& scans_;
    ScanRequester& scan_requester_;
    bool renew_address_;
};

}  // namespace orbx420
