/*
 * The settings page of a property sheet. It lists the profiles of a table loaded from the store,
 * shows one profile at a time through a working pair (working_, a profile record with its
 * extension record), and turns the controls back into a record when the user saves or applies.
 * Choosing a list entry copies the table entry into working_ and populate() shows it; control
 * events switch enabled states and call mark_changed(); build_record() checks the controls into a
 * copy that replaces working_ only on success. The list hides the new-profile entry, so list
 * positions map to table indexes through m_NewProfileIdx. Passphrases, key texts and table records
 * are wiped when replaced and in the destructor.
 */
#include "orbx420/settings_page.h"

#include "orbx420/advanced_dialog.h"
#include "orbx420/help.h"
#include "orbx420/profile_keys.h"
#include "page_support.h"
#include "winhost/clock.h"
#include "winhost/debug.h"
#include "winhost/message_box.h"
#include "winhost/program.h"
#include "winhost/secret.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace orbx420 {

using namespace ui;
using namespace settings_ids;

namespace {

// Character limits put on the edit boxes; the two key limits are the wep_key limits for the 64-
// and 128-bit choices of the bits lists.
constexpr int kProfileNameLimit = 32;
constexpr int kNetworkNameLimit = 32;
constexpr int kWpaPassphraseLimit = 63;
constexpr int kWepPassphraseLimit = 32;
constexpr int kKeyLimit64 = 10;
constexpr int kKeyLimit128 = 26;
// build_record refuses any WPA passphrase shorter than this before set_wpa is tried.
constexpr int kMinWpaPassphrase = 8;
// A default_key_index meaning no default key; populate shows key 0 for it, as for any index above
// 3.
constexpr std::uint16_t kNoKeyIndex = 65535;

bool is_checked(View& v, ControlId id)
{
    return v.check(id) == Check::checked;
}

// A secret's bytes overwritten, then the text emptied.
void forget(std::string& secret)
{
    winhost::wipe(secret);
    secret.clear();
}

// Only bits128 gets the longer limit; every other value gets the 64-bit one.
int key_limit(WepBits bits)
{
    return bits == WepBits::bits128 ? kKeyLimit128 : kKeyLimit64;
}

std::string ssid_of(const RT_BSS_ENTRY& entry)
{
    // The SSID field need not end in a NUL: the length stops at the first NUL or at the field's
    // full size, whichever comes first, so a name that fills the field is read without running
    // past it.
    std::size_t n = 0;
    while (n < sizeof entry.m_szSsid && entry.m_szSsid[n] != '\0')
        ++n;
    return std::string(entry.m_szSsid, n);
}

// The new-profile entry by its whole name, ignoring case. (A prefix search would also take a
// saved profile whose name only starts with it, and hide that profile from the list.)
int find_new_profile(const View& v, ControlId id, std::string_view name)
{
    // The first matching position is returned, or -1 when no item matches.
    const std::vector<std::string> items = v.items(id);
    for (std::size_t i = 0; i < items.size(); ++i)
        if (pages::equals_ignoring_case(items[i], name))
            return int(i);
    return -1;
}

}  // namespace

const DialogLayout& setting_page_layout()
{
    // A function-local static built on the first call; every call returns the same object, so
    // SheetPage can keep the reference. The group_start flags begin the radio groups that
    // check_radio works on.
    static const DialogLayout layout{
        CSettingPage::resource, CSettingPage::section, 407, 254, "MS Sans Serif", 8, "Settings", true,
        {{adapter_label, Kind::label, {153, 8, 62, 12}, align_right | center_vertically, "_STATIC_01", "Selected Adapter:"},
         {adapter, Kind::drop_down, {219, 8, 186, 76}},
         {banner, Kind::picture, {2, 2, 152, 19}, style_none, "", "", 138},
         {profiles_group, Kind::group_box, {3, 25, 401, 143}, style_none, "_STATIC_02", "Profiles"},
         {profile_name, Kind::combo_edit, {12, 37, 185, 172}},
         {save_button, Kind::button, {215, 36, 64, 15}, style_none, "_STATIC_03", "&Save Profile"},
         {delete_button, Kind::button, {286, 36, 64, 15}, style_none, "_STATIC_04", "D&elete Profile"},
         {network_group, Kind::group_box, {11, 53, 185, 46}, style_none, "_STATIC_05", "Network Name (SSID)"},
         {network_name, Kind::combo_edit, {19, 63, 161, 162}},
         {advanced, Kind::button, {66, 79, 82, 15}, style_none, "_STATIC_06", "A&dvanced Settings"},
         {type_group, Kind::group_box, {11, 101, 185, 62}, style_none, "_STATIC_07", "Network Type"},
         {infrastructure, Kind::radio, {18, 115, 10, 10}, group_start},
         {infrastructure_icon, Kind::picture, {31, 110, 22, 20}, style_none, "", "", 156},
         {infrastructure_label, Kind::label, {66, 112, 126, 10}, style_none, "_NETWORK_01",
          "Access Point (Infrastructure)"},
         {adhoc, Kind::radio, {18, 139, 10, 10}},
         {adhoc_icon, Kind::picture, {31, 134, 22, 20}, style_none, "", "", 157},
         {adhoc_label, Kind::label, {66, 130, 126, 10}, style_none, "_NETWORK_02", "Computer-to-Computer (Ad Hoc)"},
         {initiate_adhoc, Kind::button, {66, 143, 82, 15}, style_none, "_STATIC_08", "&Initiate Ad-Hoc"},
         {padlock, Kind::picture, {209, 53, 7, 10}, style_none, "", "", 152},
         {security_label, Kind::label, {218, 53, 60, 10}, style_none, "_STATIC_09", "Security"},
         {security_disable, Kind::radio, {207, 65, 60, 10}, group_start, "_SECURITY_01", "Disable"},
         {security_wpa, Kind::radio, {207, 77, 10, 10}},
         {wpa_kind, Kind::drop_down, {218, 75, 80, 50}},
         {wpa_passphrase, Kind::edit, {302, 75, 90, 13}, password},
         {security_wep, Kind::radio, {207, 89, 60, 10}, style_none, "_SECURITY_04", "WEP"},
         {wep_with_passphrase, Kind::radio, {216, 99, 120, 10}, group_start, "_WEP_01", "Create with Passphrase"},
         {wep_passphrase_label, Kind::label, {219, 113, 48, 13}, center_vertically, "_STATIC_10", "Passphrase:"},
         {wep_passphrase, Kind::edit, {270, 113, 73, 13}, password},
         {wep_passphrase_bits, Kind::drop_down, {346, 113, 46, 50}},
         {wep_manual, Kind::radio, {216, 130, 120, 10}, style_none, "_WEP_02", "Enter Key Manually"},
         {key_number, Kind::drop_down, {217, 144, 48, 90}},
         {wep_key, Kind::edit, {270, 144, 73, 13}, password},
         {wep_manual_bits, Kind::drop_down, {346, 144, 46, 50}},
         {help_group, Kind::group_box, {3, 169, 401, 80}, style_none, "MISC:_HELP_01", "Help"},
         {help_text, Kind::rich_edit, {6, 179, 395, 65}, read_only}}};
    return layout;
}

CSettingPage::CSettingPage(PageContext& context)
    : SheetPage(setting_page_layout()),
      help_folder(winhost::program_path().parent_path()),
      sleep([](std::chrono::milliseconds ms) { winhost::Sleep(winhost::DWORD(ms.count())); }),
      context_(context)
{
    // The store's default entry with an extension made for an empty name, so working_ holds a
    // complete pair before any profile is chosen.
    working_ = {context.store.default_entry(), default_extension("")};
}

CSettingPage::~CSettingPage()
{
    // Every secret the page holds is overwritten before release: the four key texts, the WPA
    // passphrase, the working pair and both table arrays as raw bytes.
    for (std::string& text : key_texts_)
        forget(text);
    forget(wpa_passphrase_);
    winhost::wipe(&working_, sizeof working_);
    // The byte count is size() records from data(); an empty vector gives zero bytes.
    winhost::wipe(table_.profiles.data(), table_.profiles.size() * sizeof(ProfileRecord));
    winhost::wipe(table_.extensions.data(), table_.extensions.size() * sizeof(ProfileExtRecord));
}

std::string CSettingPage::misc(std::string_view key) const
{
    return pages::misc_text(context_.language, key, kNameSize);
}

// ---- initialisation and activation ----

bool CSettingPage::on_init()
{
    View& v = view();
    const Language& lang = context_.language;
    pages::set_layout_texts(lang, v, layout(), "_TITLE");
    // Items go in a fixed order, so indexes carry meaning: wpa_kind 1 is WPA2 in populate and
    // build_record, and in both bits lists 1 is 128-bit for bits_of.
    for (const char* key : {"_SECURITY_02", "_SECURITY_03"})
        v.add_item(wpa_kind, pages::ui_text(lang, section, key, kNameSize));
    for (ControlId list : {wep_passphrase_bits, wep_manual_bits})
        for (const char* key : {"_KEYLEN_01", "_KEYLEN_02"})
            v.add_item(list, pages::ui_text(lang, section, key, kNameSize));
    // Selections 0 to 3 of this list become key_number_ and, through build_record,
    // default_key_index.
    for (const char* key : {"_KEY_01", "_KEY_02", "_KEY_03", "_KEY_04"})
        v.add_item(key_number, pages::ui_text(lang, section, key, kNameSize));
    v.set_limit(profile_name, kProfileNameLimit);
    v.set_limit(network_name, kNetworkNameLimit);
    v.set_limit(wpa_passphrase, kWpaPassphraseLimit);
    v.set_limit(wep_passphrase, kWepPassphraseLimit);
    v.set_limit(wep_key, kKeyLimit64);
    // Row 0 of the network list is the any-network entry; rebuild_network_list adds it again
    // first, and network_chosen takes row n as scan record n-1.
    v.add_item(network_name, misc("_ANY_AVAILABLE"));
    fill_adapters();
    for (ControlId list : {key_number, wpa_kind, wep_passphrase_bits, wep_manual_bits})
        v.select(list, 0);
    help_ = load_help(help_folder, help_file_name(HelpPage::settings));
    orbx420::show_help(v, help_text, help_);
    // With loaded_ false the first on_set_active loads the table and fills the profile list.
    loaded_ = false;
    key_number_ = 0;
    m_NewProfileIdx = -1;
    return true;
}

void CSettingPage::fill_adapters()
{
    pages::fill_adapters(view(), adapter, context_.app.adapter_names);
}

void CSettingPage::on_set_active()
{
    context_.main.show_button_set(kSettingsButtons);
    // The table is loaded on the first activation only; later loads come from reload_profiles,
    // saving, deleting and may_leave.
    if (!loaded_) {
        loaded_ = true;
        applying_ = false;
        update_profile_list();
        context_.main.enable_apply(true);
    }
    // The view tells no opening of the network list, so the list follows the last scan whenever
    // the page shows (the Networks page scans while this one is hidden).
    rebuild_network_list();
}

void CSettingPage::refresh()
{
    // Does nothing while the page has no view; the list is filled at on_init otherwise.
    if (exists())
        fill_adapters();
}

void CSettingPage::show_help(bool shown)
{
    if (exists())
        pages::show_help_pane(view(), help_group, help_text, shown);
}

void CSettingPage::reload_profiles()
{
    if (exists())
        update_profile_list();
}

// ---- the profile list ----

void CSettingPage::load_table()
{
    // Each load replaces the whole table. A damaged table is reported only when its damage value
    // differs from the last one reported, so loading the same damaged table again stays quiet; an
    // unread table is reported on every load.
    table_ = context_.store.load_table();
    if (table_.damaged && table_.damaged != reported_damage_)
        winhost::MessageBox(nullptr, damaged_entry_text(table_).c_str(), "", winhost::MB_OK | winhost::MB_ICONERROR);
    reported_damage_ = table_.damaged;
    if (table_.unread)
        winhost::MessageBox(nullptr, kUnreadTableText, "", winhost::MB_OK | winhost::MB_ICONERROR);
}

bool CSettingPage::table_readable()
{
    // One reload is tried when the last load failed; true only once the table has been read.
    if (table_.unread)
        load_table();
    return !table_.unread;
}

void CSettingPage::update_profile_list()
{
    View& v = view();
    // Reset before loading so that, while the list is rebuilt, table_index maps each list position
    // to the same table index.
    m_NewProfileIdx = -1;
    load_table();
    v.clear_items(profile_name);
    for (int i = 0; i < table_.count; ++i) {
        const std::string name = field_text(table_.profiles[std::size_t(i)].profile_name);
        winhost::OutputDebugString("UpdateProfileList  profile " + std::to_string(i) + " name is " + name + "\n");
        v.add_item(profile_name, name);
    }
    // The first entry flagged active is chosen, or entry 0 when none is.
    int active = 0;
    for (int i = 0; i < table_.count; ++i)
        if (table_.profiles[std::size_t(i)].flags & profile_flags::active) {
            active = i;
            break;
        }
    v.select(profile_name, active);
    // Called while the new-profile entry is still listed and m_NewProfileIdx is -1, so active is a
    // table index here.
    profile_selected(active);
    // Applied but unsaved settings live in the table under the new-profile name; the list leaves
    // that entry out, and the name box shows the name when it is the active one.
    const std::string new_profile = misc("_NEWPROFILE");
    // With no new-profile text nothing is hidden.
    const int at = new_profile.empty() ? -1 : find_new_profile(v, profile_name, new_profile);
    if (at < 0)
        return;
    m_NewProfileIdx = at;
    v.remove_item(profile_name, at);
    // Removing the entry shifts later positions down by one: with the entry at 2 and the active
    // profile at 4, the list selects 3, which table_index maps back to 4. When the hidden entry is
    // itself active, nothing is selected and its name is typed into the box.
    if (at == active) {
        v.select(profile_name, -1);
        v.set_text(profile_name, new_profile);
    } else if (active > at) {
        v.select(profile_name, active - 1);
    }
}

int CSettingPage::table_index(int list_index) const
{
    // Skips the hidden entry: with m_NewProfileIdx 2, positions 0 and 1 stay, 2 becomes 3 and 5
    // becomes 6; -1 (no selection) stays -1.
    return list_index + (m_NewProfileIdx >= 0 && list_index >= m_NewProfileIdx ? 1 : 0);
}

void CSettingPage::profile_selected(int s)
{
    View& v = view();
    // Off while the controls are filled, so EN_CHANGE notifications raised by populate do not call
    // mark_changed; it is turned on again at the end.
    tracking_ = false;
    context_.main.enable_apply(true);
    // List position 0 cannot be deleted; delete_profile refuses it as well.
    v.enable(delete_button, s > 0);
    v.enable(save_button, false);
    const int i = table_index(s);
    winhost::OutputDebugString("m_NewProfileIdx value is " + std::to_string(m_NewProfileIdx) +
                               ", and try to get " + std::to_string(i) + " profile\n");
    // An index out of range, such as -1 from no selection, leaves working_ and the controls as
    // they were.
    if (i < 0 || i >= table_.count)
        return;
    for (std::string& text : key_texts_)
        forget(text);
    working_ = {table_.profiles[std::size_t(i)], table_.extensions[std::size_t(i)]};
    if (working_.profile.flags & profile_flags::active) {
        v.enable(delete_button, false);
        v.enable(save_button, false);
    }
    // The stored length is held below the field's size and strnlen stops at a NUL, so a length
    // field larger than the buffer cannot read past it.
    const std::size_t length =
        std::min<std::size_t>(working_.profile.passphrase_length, sizeof working_.profile.passphrase - 1);
    forget(wpa_passphrase_);
    wpa_passphrase_.assign(working_.profile.passphrase, strnlen(working_.profile.passphrase, length));
    populate();
    // Cleared after populate, whose writes to the WEP passphrase box set passphrase_edited_
    // through on_command.
    modified_ = false;
    passphrase_edited_ = false;
    tracking_ = true;
}

// ---- showing the working pair ----

void CSettingPage::populate()
{
    View& v = view();
    const ProfileRecord& p = working_.profile;
    v.set_text(network_name, field_text(p.ssid));
    // The secret boxes are emptied and unmasked first, so no text from the previous profile stays
    // behind.
    for (ControlId box : {wep_key, wep_passphrase, wpa_passphrase}) {
        v.set_text(box, "");
        v.set_masked(box, false);
    }
    set_network_type(is_infrastructure(p));
    // Open and WPA profiles return here; only WEP goes on to fill the key controls.
    switch (security_of(p)) {
    case Security::none:
        set_security(SecurityState::disable);
        return;
    case Security::wpa_psk:
    case Security::wpa2_psk:
        // Set before set_security, which selects wpa_kind from it.
        wpa_kind_ = security_of(p) == Security::wpa2_psk ? 1 : 0;
        set_security(SecurityState::wpa);
        return;
    case Security::wep:
        break;
    }
    set_security(SecurityState::wep);
    // set_security has checked one WEP radio from working_.extension.wep_manual; the stored WEP
    // passphrase is shown only in passphrase mode.
    if (is_checked(v, wep_with_passphrase)) {
        v.set_text(wep_passphrase, field_text(working_.extension.wep_passphrase));
        wep_passphrase_box_.mask();
    }
    key_entry_state();
    // An index above 3, kNoKeyIndex included, falls back to key 0.
    key_number_ = p.default_key_index == kNoKeyIndex || p.default_key_index > 3 ? 0 : p.default_key_index;
    v.select(key_number, key_number_);
    for (int k = 0; k < 4; ++k)
        key_texts_[std::size_t(k)] = key_text_of(p, k);
    const std::uint16_t length = p.key_length[key_number_];
    // The bits lists follow the stored length of the default key: 13 or 26 selects entry 1
    // (128-bit), any other length entry 0.
    const bool wide = length == 13 || length == 26;
    v.select(wep_passphrase_bits, wide ? 1 : 0);
    v.select(wep_manual_bits, wide ? 1 : 0);
    v.set_limit(wep_key, wide ? kKeyLimit128 : kKeyLimit64);
    show_key_text(true);
}

void CSettingPage::set_network_type(bool infra)
{
    View& v = view();
    v.check_radio(infrastructure, adhoc, infra ? infrastructure : adhoc);
    // WPA can be chosen only for infrastructure networks, and Initiate Ad-Hoc only for ad hoc
    // ones.
    v.enable(security_wpa, infra);
    v.enable(initiate_adhoc, !infra);
}

void CSettingPage::set_security(SecurityState state)
{
    View& v = view();
    const bool wep = state == SecurityState::wep;
    const bool wpa = state == SecurityState::wpa;
    v.check_radio(security_disable, security_wpa,
                  wep ? security_wep : wpa ? security_wpa : security_disable);
    // The WEP controls are switched together; the manual pair (wep_key, wep_manual_bits) starts
    // disabled and is enabled below only for a manual WEP profile, which disables the passphrase
    // pair instead.
    for (ControlId id : {wep_with_passphrase, wep_manual, wep_passphrase, key_number, wep_passphrase_bits})
        v.enable(id, wep);
    v.enable(wep_key, false);
    v.enable(wep_manual_bits, false);
    v.enable(wpa_kind, wpa);
    v.enable(wpa_passphrase, wpa);
    if (wep) {
        // The WEP sub-mode comes from the stored extension, not from the radio currently checked.
        const bool manual = working_.extension.wep_manual != 0;
        v.check_radio(wep_with_passphrase, wep_manual, manual ? wep_manual : wep_with_passphrase);
        if (manual) {
            v.enable(wep_key, true);
            v.enable(wep_manual_bits, true);
            v.enable(wep_passphrase, false);
            v.enable(wep_passphrase_bits, false);
        }
    } else if (wpa) {
        v.select(wpa_kind, wpa_kind_);
        // Refilled from wpa_passphrase_, the copy kept by profile_selected and build_record, then
        // masked.
        v.set_text(wpa_passphrase, wpa_passphrase_);
        wpa_box_.mask();
        // Written into working_ itself: the WPA pattern flag is set and the bits of the mask 0x802
        // are cleared.
        working_.profile.flags = (working_.profile.flags | profile_flags::wpa_psk_pattern) & ~std::uint32_t{0x802};
    }
}

bool CSettingPage::passphrase_mode()
{
    return is_checked(view(), wep_with_passphrase);
}

void CSettingPage::key_entry_state()
{
    View& v = view();
    // Exactly one WEP entry pair is enabled, by the radio checked; the key number stays enabled in
    // both modes and the WPA box is disabled.
    const bool phrase = passphrase_mode();
    v.enable(wep_passphrase, phrase);
    v.enable(wep_passphrase_bits, phrase);
    v.enable(wep_key, !phrase);
    v.enable(wep_manual_bits, !phrase);
    v.enable(key_number, true);
    v.enable(wpa_passphrase, false);
}

WepBits CSettingPage::bits_of(ControlId list)
{
    // Selection 1 is 128-bit; any other value, no selection (-1) included, counts as 64-bit.
    return view().selection(list) == 1 ? WepBits::bits128 : WepBits::bits64;
}

void CSettingPage::show_key_text(bool masked)
{
    View& v = view();
    // Shows the text of key key_number_, masked through its password helper or shown plainly as
    // regenerate_keys wants after the user types.
    v.set_text(wep_key, key_texts_[std::size_t(key_number_)]);
    if (masked)
        wep_key_box_.mask();
    else
        v.set_masked(wep_key, false);
}

void CSettingPage::mark_changed()
{
    // may_leave asks before leaving while modified_ is set or Save is enabled.
    modified_ = true;
    view().enable(save_button, true);
    context_.main.enable_apply(true);
}

void CSettingPage::regenerate_keys()
{
    View& v = view();
    const std::string phrase = v.text(wep_passphrase);
    // An empty passphrase clears every key text; otherwise all four keys are derived again at the
    // selected bit size and the current one is shown unmasked.
    if (phrase.empty()) {
        for (std::string& text : key_texts_)
            forget(text);
        v.set_text(wep_key, "");
        return;
    }
    key_texts_ = wep_passphrase_key_texts(phrase, bits_of(wep_passphrase_bits));
    show_key_text(false);
}

// ---- the user's events ----

PasswordEdit* CSettingPage::password_edit(ControlId id)
{
    // Only the three secret boxes have password helpers; any other id gets null, so its mouse and
    // key events are not handled here.
    switch (id) {
    case wpa_passphrase: return &wpa_box_;
    case wep_passphrase: return &wep_passphrase_box_;
    case wep_key: return &wep_key_box_;
    default: return nullptr;
    }
}

void CSettingPage::on_mouse_up(ControlId id)
{
    if (PasswordEdit* box = password_edit(id))
        box->clicked();
}

bool CSettingPage::on_key(ControlId id, int virtual_key, bool alt)
{
    PasswordEdit* box = password_edit(id);
    // True only when a helper exists and takes the key.
    return box && box->key(virtual_key, alt);
}

void CSettingPage::on_command(ControlId id, int code)
{
    View& v = view();
    // EN_CHANGE of a secret box reaches its helper before the per-control handling below.
    if (PasswordEdit* box = password_edit(id); box && code == EN_CHANGE)
        box->changed();
    switch (id) {
    case profile_name:
        // Choosing an entry loads it; typing a name makes the page modified, and since the typed
        // name is no stored entry it cannot be deleted and working_ loses its active mark.
        if (code == CBN_SELCHANGE) {
            profile_selected(v.selection(profile_name));
        } else if (code == CBN_EDITCHANGE) {
            mark_changed();
            v.enable(delete_button, false);
            working_.profile.flags &= ~profile_flags::active;
        }
        return;
    case save_button:
        save_profile();
        return;
    case delete_button:
        delete_profile();
        return;
    case network_name:
        if (code == CBN_SELCHANGE) {
            network_chosen(v.selection(network_name));
        } else if (code == CBN_EDITCHANGE) {
            mark_changed();
            // The name box shows the new-profile text instead of the default name, which
            // save_profile would refuse.
            if (v.text(profile_name) == misc("_DEFAULT"))
                v.set_text(profile_name, misc("_NEWPROFILE"));
            v.enable(delete_button, false);
        } else if (code == CBN_KILLFOCUS) {
            network_box_.lost_focus();
        }
        return;
    case advanced:
        open_advanced();
        return;
    case initiate_adhoc:
        open_adhoc();
        return;
    case infrastructure:
        set_network_type(true);
        mark_changed();
        return;
    case adhoc:
        // Ad hoc disables the WPA radio, so a WPA choice is first turned off.
        if (is_checked(v, security_wpa))
            set_security(SecurityState::disable);
        set_network_type(false);
        mark_changed();
        return;
    case security_disable:
        set_security(SecurityState::disable);
        mark_changed();
        return;
    case security_wep:
        set_security(SecurityState::wep);
        mark_changed();
        return;
    case security_wpa:
        set_security(SecurityState::wpa);
        mark_changed();
        return;
    case wep_with_passphrase:
        // The manual bits list takes the passphrase list's choice; the passphrase boxes are
        // emptied while the key box keeps its text.
        v.check_radio(wep_with_passphrase, wep_manual, wep_with_passphrase);
        v.select(wep_manual_bits, v.selection(wep_passphrase_bits));
        for (ControlId box : {wep_passphrase, wpa_passphrase}) {
            v.set_text(box, "");
            v.set_masked(box, false);
        }
        // The boxes keep their limits: the record holds no longer passphrase, and a longer one
        // would give keys that the stored passphrase no longer makes.
        key_entry_state();
        v.enable(save_button, true);
        return;
    case wep_manual:
        v.check_radio(wep_with_passphrase, wep_manual, wep_manual);
        // Manual mode empties the key box too, so a derived key is not kept as a typed one.
        for (ControlId box : {wep_passphrase, wpa_passphrase, wep_key}) {
            v.set_text(box, "");
            v.set_masked(box, false);
        }
        key_entry_state();
        v.enable(save_button, true);
        return;
    case wep_passphrase:
        if (code != EN_CHANGE)
            return;
        // Edits while tracking_ is off do not count as changes, but keys are still derived.
        if (tracking_)
            mark_changed();
        passphrase_edited_ = true;
        regenerate_keys();
        return;
    case wep_passphrase_bits:
        if (code != CBN_SELCHANGE)
            return;
        // The manual list and the key box limit follow the new bit size before the keys are
        // derived again.
        v.select(wep_manual_bits, v.selection(wep_passphrase_bits));
        v.set_limit(wep_key, key_limit(bits_of(wep_passphrase_bits)));
        mark_changed();
        regenerate_keys();
        return;
    case wep_manual_bits:
        if (code != CBN_SELCHANGE)
            return;
        v.set_limit(wep_key, key_limit(bits_of(wep_manual_bits)));
        mark_changed();
        return;
    case key_number:
        if (code != CBN_SELCHANGE)
            return;
        // Clamped to 0..3, so no selection (-1) gives key 0. In passphrase mode the key is shown
        // masked unless the passphrase was edited since the last load, save or apply.
        key_number_ = std::clamp(v.selection(key_number), 0, 3);
        if (passphrase_mode())
            show_key_text(!passphrase_edited_);
        mark_changed();
        return;
    case wep_key:
    case wpa_passphrase:
        if (code == EN_CHANGE && tracking_)
            mark_changed();
        return;
    case wpa_kind:
        if (code != CBN_SELCHANGE)
            return;
        // A new WPA kind empties the passphrase box; wpa_kind_ is held to 0 or 1.
        v.set_text(wpa_passphrase, "");
        v.set_masked(wpa_passphrase, false);
        wpa_kind_ = std::clamp(v.selection(wpa_kind), 0, 1);
        mark_changed();
        return;
    default:
        return;
    }
}

// ---- networks ----

void CSettingPage::rebuild_network_list()
{
    View& v = view();
    // The typed text is restored after the rebuild whether or not it names a listed network.
    const std::string typed = v.text(network_name);
    v.clear_items(network_name);
    v.add_item(network_name, misc("_ANY_AVAILABLE"));
    // listed_ keeps the snapshot the rows came from; network_chosen indexes it, so rows and
    // records stay paired until the next rebuild.
    listed_ = context_.scans.snapshot();
    for (const RT_BSS_ENTRY& entry : listed_->records)
        v.add_item(network_name, ssid_of(entry));
    const int again = v.find_item(network_name, typed);
    if (again >= 0)
        v.select(network_name, again);
    v.set_text(network_name, typed);
}

void CSettingPage::network_chosen(int n)
{
    View& v = view();
    for (ControlId box : {wep_key, wep_passphrase, wpa_passphrase}) {
        v.set_text(box, "");
        v.set_masked(box, false);
    }
    mark_changed();
    // Row 0 (any network) or no selection: open infrastructure settings with no access point.
    if (n <= 0) {
        forget_access_point();
        set_network_type(true);
        set_security(SecurityState::disable);
        open_network_ = true;
        return;
    }
    // Choosing a network while list entry 0 is selected renames the profile to the new-profile
    // text.
    if (v.selection(profile_name) == 0)
        v.set_text(profile_name, misc("_NEWPROFILE"));
    // The record of the row chosen, from the scan the list was built from: a newer scan may
    // list other networks, in another order.
    if (!listed_ || n - 1 >= listed_->count())
        return;
    take_network(listed_->records[std::size_t(n - 1)]);
}

// Only a WPA network's access point is stored: an earlier network's would carry into this one.
void CSettingPage::forget_access_point()
{
    std::fill(std::begin(working_.profile.bssid), std::end(working_.profile.bssid), std::uint8_t(0));
}

void CSettingPage::take_network(const RT_BSS_ENTRY& entry)
{
    View& v = view();
    forget_access_point();
    // A nonzero infrastructure mode means infrastructure, which also decides whether WPA can be
    // chosen.
    set_network_type(entry.m_nInfrastructureMode != 0);
    if (!entry.m_nPrivacy) {
        set_security(SecurityState::disable);
        open_network_ = true;
        return;
    }
    open_network_ = false;
    // The kind is WPA2 when any WPA2 cipher flag is set; the access point's BSSID is copied into
    // working_.
    if (entry.m_nSecurity == RT_SECURITY_WPA) {
        wpa_kind_ = (entry.m_dwCipherFlags & RT_CIPHER_ANY_WPA2) ? 1 : 0;
        std::copy(std::begin(entry.m_Bssid), std::end(entry.m_Bssid), std::begin(working_.profile.bssid));
        // The passphrase of another network is no use here.
        forget(wpa_passphrase_);
        set_security(SecurityState::wpa);
        v.set_focus(wpa_passphrase);
        return;
    }
    // Any other private network is WEP in passphrase mode: wep_manual is cleared before
    // set_security reads it.
    working_.extension.wep_manual = 0;
    set_security(SecurityState::wep);
}

void CSettingPage::start_new_profile(const RT_BSS_ENTRY& network, std::string_view name)
{
    if (!exists())
        return;
    View& v = view();
    // Written before the rebuild, which keeps the box text and selects the matching row.
    v.set_text(network_name, ssid_of(network));
    rebuild_network_list();
    for (ControlId box : {wep_key, wep_passphrase, wpa_passphrase}) {
        v.set_text(box, "");
        v.set_masked(box, false);
    }
    mark_changed();
    v.set_text(profile_name, std::string(name));
    v.enable(delete_button, false);
    working_.profile.flags &= ~profile_flags::active;
    take_network(network);
}

// ---- building, saving, deleting, applying ----

bool CSettingPage::validate_wep_key()
{
    View& v = view();
    const WepBits bits = bits_of(wep_manual_bits);
    // The key box is checked against the manual bits list, which follows the passphrase list, so a
    // derived key is checked too.
    const std::optional<std::string> key = wep_key_text(v.text(wep_key), bits);
    if (!key) {
        const bool b64 = bits == WepBits::bits64;
        const std::string text = context_.language.two_part_message(
            kMiscSection, b64 ? "_ERR_KEYLEN64_01" : "_ERR_KEYLEN128_01",
            b64 ? "_ERR_KEYLEN64_02" : "_ERR_KEYLEN128_02");
        pages::show_error(context_.language, text, "_TITLE_WIRELESS");
        return false;
    }
    // On success the text wep_key_text returned replaces the current key text and the box.
    key_texts_[std::size_t(key_number_)] = *key;
    v.set_text(wep_key, *key);
    wep_key_box_.mask();
    return true;
}

bool CSettingPage::build_record(ProfilePair& pair)
{
    // Fills pair from the controls; on a failed check it shows an error and returns false with
    // pair partly written, so callers pass a copy.
    View& v = view();
    ProfileRecord& p = pair.profile;
    set_field(p.profile_name, v.text(profile_name));
    const std::string network = v.text(network_name);
    // The any-available list text is stored as the _ANY text.
    set_field(p.ssid, network == misc("_ANY_AVAILABLE") ? misc("_ANY") : network);
    if (is_checked(v, security_disable))
        set_open(p);
    if (is_checked(v, security_wep)) {
        if (!validate_wep_key())
            return false;
        if (passphrase_mode())
            wep_passphrase_box_.mask();
        set_wep(p, key_texts_, key_number_);
    }
    if (is_checked(v, security_wpa)) {
        std::string phrase = v.text(wpa_passphrase);
        wpa_box_.mask();
        // A short phrase is refused before set_wpa is tried, and set_wpa may refuse it too; the
        // local copy is wiped either way.
        if (phrase.size() < kMinWpaPassphrase || !set_wpa(p, wpa_kind_ == 1, phrase)) {
            forget(phrase);
            pages::show_error(context_.language, context_.language.misc("_ERR_INVALIDWPAKEY"), "_TITLE_WIRELESS");
            v.set_focus(wpa_passphrase);
            return false;
        }
        // Kept for set_security to refill the WPA box.
        wpa_passphrase_ = phrase;
        forget(phrase);
    }
    // Written for every security kind, not only WEP.
    p.default_key_index = std::uint16_t(key_number_);
    p.flags |= profile_flags::from_settings;
    if (is_checked(v, infrastructure))
        p.flags |= profile_flags::infrastructure;
    else
        p.flags &= ~profile_flags::infrastructure;
    return true;
}

void CSettingPage::keep_wep_passphrase(ProfilePair& pair)
{
    // Only WEP profiles touch the extension: passphrase mode keeps the phrase and its length,
    // clamped to leave room for a terminator; manual mode keeps only the flag.
    if (!is_checked(view(), security_wep))
        return;
    if (passphrase_mode()) {
        const std::string phrase = view().text(wep_passphrase);
        pair.extension.wep_manual = 0;
        set_field(pair.extension.wep_passphrase, phrase);
        pair.extension.wep_passphrase_length =
            std::uint32_t(std::min(phrase.size(), sizeof pair.extension.wep_passphrase - 1));
    } else {
        pair.extension.wep_manual = 1;
    }
}

bool CSettingPage::save_profile()
{
    if (!exists())
        return false;
    View& v = view();
    passphrase_edited_ = false;
    const std::string name = v.text(profile_name);
    // The list hides the new-profile entry whatever its case, so neither name may be taken in
    // another case either.
    if (name.empty() || pages::equals_ignoring_case(name, misc("_NEWPROFILE")) ||
        pages::equals_ignoring_case(name, misc("_DEFAULT"))) {
        pages::show_error(context_.language, context_.language.misc("_ERR_PROFILENAME"), "_TITLE_WIRELESS");
        return false;
    }
    // Built into a copy, so a failed check leaves working_ as it was.
    ProfilePair copy = working_;
    if (!build_record(copy))
        return false;
    working_ = copy;
    keep_wep_passphrase(working_);
    set_field(working_.extension.profile_name, name);
    // A table that cannot be read even after one reload stops the save.
    if (!table_readable() || !context_.store.add_or_update(table_, working_, false))
        return false;
    // The list again, without the new-profile entry, with the saved name selected.
    m_NewProfileIdx = -1;
    load_table();
    v.clear_items(profile_name);
    const std::string new_profile = misc("_NEWPROFILE");
    for (int i = 0; i < table_.count; ++i) {
        const std::string entry = field_text(table_.profiles[std::size_t(i)].profile_name);
        // Entries named like the new-profile text are left out and their table index recorded for
        // table_index; with several, the last one wins.
        if (!new_profile.empty() && pages::equals_ignoring_case(entry, new_profile)) {
            m_NewProfileIdx = i;
            continue;
        }
        winhost::OutputDebugString("OnSaveProfile profile " + std::to_string(i) + " profile name is " + entry + "\n");
        v.add_item(profile_name, entry);
    }
    // find_item gives -1 when the name is not listed, which leaves nothing selected.
    v.select(profile_name, v.find_item(profile_name, name));
    v.enable(save_button, false);
    v.enable(delete_button, true);
    modified_ = false;
    wep_key_box_.mask();
    wpa_box_.mask();
    return true;
}

void CSettingPage::delete_profile()
{
    if (!exists())
        return;
    const int s = view().selection(profile_name);
    // No selection and position 0 are both refused.
    if (s <= 0) {
        pages::show_error(context_.language, context_.language.misc("_ERR_PROFILENOTSELECTED"), "_TITLE_PROFILE");
        return;
    }
    const int i = table_index(s);
    if (i <= 0 || i >= table_.count)
        return;
    ProfileRecord& gone = table_.profiles[std::size_t(i)];
    if (gone.flags & profile_flags::active) {
        if (table_.count < 2) {
            context_.applier.link_any();
        } else {
            // The next entry takes the mark, or the previous one when the last goes.
            const int heir = i + 1 < table_.count ? i + 1 : i - 1;
            gone.flags &= ~profile_flags::active;
            table_.profiles[std::size_t(heir)].flags |= profile_flags::active;
        }
    }
    // Removed by name; the whole table is then saved and the list rebuilt from the store.
    remove_profile(table_, field_text(gone.profile_name));
    context_.store.save_table(table_);
    update_profile_list();
}

void CSettingPage::apply_current()
{
    if (!exists())
        return;
    View& v = view();
    const std::string network = v.text(network_name).substr(0, 99);
    passphrase_edited_ = false;
    // An empty name, or the _ANY or _ANY_AVAILABLE text in any case, means no particular network.
    const bool any = network.empty() || pages::equals_ignoring_case(network, misc("_ANY")) ||
                     pages::equals_ignoring_case(network, misc("_ANY_AVAILABLE"));
    const bool adhoc_checked = is_checked(v, adhoc);
    if (adhoc_checked && any) {
        pages::show_error(context_.language, context_.language.misc("_ERR_ADHOCSSIDNAME"), "_TITLE_WIRELESS");
        return;
    }
    // Off across build_record, whose writes to the key and passphrase boxes would otherwise call
    // mark_changed.
    tracking_ = false;
    applying_ = true;
    // Changed settings are applied under the new-profile name with Save left enabled; unchanged
    // ones keep their name.
    if (modified_) {
        v.set_text(profile_name, misc("_NEWPROFILE"));
        modified_ = false;
        v.enable(delete_button, false);
        v.enable(save_button, true);
    } else {
        v.enable(delete_button, false);
        v.enable(save_button, false);
    }
    ProfilePair copy = working_;
    const bool built = build_record(copy);
    tracking_ = true;
    if (!built) {
        applying_ = false;
        return;
    }
    working_ = copy;
    keep_wep_passphrase(working_);
    // The extension takes the record's name, which build_record read from the name box.
    set_field(working_.extension.profile_name, field_text(working_.profile.profile_name));
    CModeless wait_box;
    wait_box.show(context_.host);
    // The channel first: the current profile is what the next start applies.
    if (adhoc_checked && adhoc_channel_)
        working_.profile.channel = std::uint16_t(*adhoc_channel_);
    context_.store.write_current(working_);
    if (!any)
        context_.applier.apply(working_);
    else
        context_.applier.link_any();
    // The wait goes through the replaceable sleep before the wait box closes.
    sleep(apply_wait);
    wait_box.close();
    if (table_readable())
        context_.store.add_or_update(table_, working_, true);
    applying_ = false;
}

bool CSettingPage::may_leave()
{
    if (!exists())
        return true;
    // Asks only when modified or Save is enabled; on OK the page may leave only if the save
    // succeeds.
    if (!modified_ && !view().is_enabled(save_button))
        return true;
    CancelConfirm question(context_.language);
    if (context_.host.run_modal(question) == IDOK)
        return save_profile();
    // Cancel changes: the table's profile again, so the next close does not ask once more.
    update_profile_list();
    return true;
}

void CSettingPage::reset_extension()
{
    // Default extension values, keeping only the profile name.
    working_.extension = default_extension(field_text(working_.extension.profile_name));
}

// ---- the two dialogs ----

void CSettingPage::open_advanced()
{
    // The dialog starts from the current extension and the ad hoc choice; only OK writes its
    // record back and marks the page changed.
    AdvancedSetting dialog(context_.language, working_.extension, is_checked(view(), adhoc));
    if (context_.host.run_modal(dialog) != IDOK)
        return;
    working_.extension = dialog.record();
    mark_changed();
}

void CSettingPage::open_adhoc()
{
    // On OK the mode and channel go into working_, and the channel is also kept in adhoc_channel_
    // for apply_current.
    StartAdhoc dialog(context_.language, working_.extension.adhoc_mode, working_.profile.channel,
                      regional_setting());
    if (context_.host.run_modal(dialog) != IDOK)
        return;
    working_.extension.adhoc_mode = std::uint16_t(dialog.adhoc_mode());
    working_.profile.channel = std::uint16_t(dialog.channel());
    adhoc_channel_ = dialog.channel();
    mark_changed();
}

}  // namespace orbx420
