/*
 * Holds the wizard's page flags, its security choices and the network chosen from the scan table;
 * open_network combines the chosen record with the scan's hidden tallies.
 */
#include "linkguide/wizard_state.h"

namespace linkguide {

void WizardState::select_page(int number)
{
    // A page number in range sets exactly one flag, and any other number clears them all.
    for (int i = 0; i < page::count; ++i)
        page_flags[static_cast<std::size_t>(i)] = i == number ? 1 : 0;
}

bool WizardState::flagged(int number) const
{
    return number >= 0 && number < page::count && page_flags[static_cast<std::size_t>(number)] != 0;
}

void WizardState::apply_wep_defaults()
{
    wep_passphrase_mode = 1;
    wep_hex_mode = 0;
    hide_wep_passphrase = 1;
    wep_passphrase_size = 0;
    hide_hex_key = 0;
    hex_key_size = 0;
    key_index = 0;
    key_texts = {};
    key_sizes = {};
    wpa_psk = 0;
    wpa2_psk = 0;
    no_security = 0;
}

void WizardState::clear_security()
{
    wep_passphrase_mode = 0;
    wep_hex_mode = 0;
    wpa_psk = 0;
    wpa2_psk = 0;
    no_security = 0;
}

const RT_BSS_ENTRY& WizardState::chosen() const
{
    static const RT_BSS_ENTRY none{};
    // The bound is RT_MAX_BSS, not the scan count. An out-of-range index gets a shared zeroed
    // record instead of reading the table.
    if (selected_index < 0 || selected_index >= static_cast<int>(RT_MAX_BSS))
        return none;
    return scan.records[static_cast<std::size_t>(selected_index)];
}

RT_BSS_ENTRY& WizardState::chosen()
{
    // Unlike the const overload, this one resets an out-of-range index to 0, so calling it can
    // change the selection.
    if (selected_index < 0 || selected_index >= static_cast<int>(RT_MAX_BSS))
        selected_index = 0;
    return scan.records[static_cast<std::size_t>(selected_index)];
}

bool WizardState::open_network() const
{
    const RT_BSS_ENTRY& r = chosen();
    if (!is_hidden(r))
        return r.m_nPrivacy == 0;
    // A hidden record can't show its own security, so the tallies decide. The network counts as
    // open only when some hidden networks are open and none use WEP, WPA or WPA2.
    const HiddenCounts& h = scan.hidden;
    return h.open > 0 && h.wep == 0 && h.wpa == 0 && h.wpa2 == 0;
}

}  // namespace linkguide
