// WizardState: what the pages of one run share, zero-filled at start as the application object
// makes it, then given its defaults by start-up.
#pragma once

#include "linkguide/scan_table.h"
#include "orbx420/profile_store.h"

#include <array>
#include <cstdint>
#include <string>

namespace linkguide {

// Page numbers of the sequencer; 1, 2 and 3 are routing states, 5 and 10 the notices.
namespace page {
constexpr int country = 0, route_select_utility = 1, route_help = 2, route_networks = 3,
              networks = 4, wep_notice = 5, wep_option = 6, wep_passphrase = 7, wep_hex = 9,
              wpa_notice = 10, wpa_passphrase = 11, hidden = 13, save_profile = 14, review = 15,
              select_utility = 16, help = 17;
constexpr int count = 19;
}  // namespace page

// The security picked on page 13.
enum class HiddenChoice : std::uint32_t { wpa2_psk = 0, wpa_psk = 1, wep = 2, none = 3 };

inline constexpr const char* kDefaultCaption = "VENTORA Wireless Adapter";
inline constexpr const char* kDefaultUtilityTitle =
    "VENTORA ORBX420 CLEAR BEACON - Wireless Assistant";
inline constexpr const char* kNamePlaceholder = "<Enter a Profile name here>";

struct WizardState {
    // Part of the frame.
    std::string utility_title = kDefaultUtilityTitle;
    std::array<std::string, 3> captions = {kDefaultCaption, kDefaultCaption, kDefaultCaption};
    std::array<std::uint32_t, page::count> page_flags{1};
    int country_index = 0;  // 0 Asia, 1 Australia, 2 Europe
    int utility_chosen = 1;
    int show_utility_choice = 1;
    int help_wanted = 1;
    bool called_from_utility = false;
    bool ended_on_utility_choice = false;
    int save_profile = 1;

    // The network and its security.
    ScanTable scan;
    int selected_index = 0;
    bool selection_tracking = false;
    std::string chosen_ssid;
    int wep_passphrase_mode = 0;
    int wep_hex_mode = 0;
    int hide_wep_passphrase = 0;
    std::string wep_passphrase;  // up to 32 characters
    int wep_passphrase_size = 0;  // 0 64-bit, 1 128-bit
    std::array<std::string, 4> key_texts;
    std::array<int, 4> key_sizes{};
    int key_index = 0;
    std::string current_key_text;
    int hex_key_size = 0;
    int hide_hex_key = 0;
    int wpa_psk = 0;
    int wpa2_psk = 0;
    int hide_wpa_passphrase = 0;
    std::string wpa_passphrase;  // 8 to 63 characters
    int no_security = 0;
    HiddenChoice hidden_choice = HiddenChoice::wpa2_psk;

    // The profile.
    std::string profile_name;
    orbx420::ProfileTable table;

    // Sets the page's flag and clears every other one.
    void select_page(int number);
    bool flagged(int number) const;

    void apply_wep_defaults();
    void clear_security();
    // The record chosen on the network list (a zero record past the table).
    const RT_BSS_ENTRY& chosen() const;
    RT_BSS_ENTRY& chosen();
    // WPA-PSK counts as chosen only without WPA2-PSK.
    bool wpa_psk_chosen() const { return wpa_psk == 1 && wpa2_psk == 0; }
    // An open network: a named record without privacy, or a hidden one among open ones only.
    bool open_network() const;
};

}  // namespace linkguide
