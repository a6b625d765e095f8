// CSettingPage: the first page of the configuration window, dialog 101. The user picks, edits,
// saves and deletes connection profiles here and applies one to the adapter. The page shows one
// profile at a time in a working copy and keeps the profile table in memory; the main window
// calls it for Apply, Cancel, the save-changes question and the Networks page's Connect.
#pragma once

#include "orbx420/controls.h"
#include "orbx420/my_sheet.h"
#include "orbx420/page_context.h"
#include "orbx420/profile_keys.h"
#include "orbx420/profile_store.h"
#include "orbx420/rtf.h"

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orbx420 {

namespace settings_ids {
enum : ui::ControlId {
    help_text = 1002, banner = 1023, wpa_passphrase = 1033, adapter_label = 1038,
    profiles_group = 1039, network_group = 1040, type_group = 1041, security_label = 1042,
    profile_name = 1044, save_button = 1045, delete_button = 1046, network_name = 1047, advanced = 1048,
    infrastructure = 1049, adhoc = 1050, initiate_adhoc = 1051, wep_with_passphrase = 1053,
    wep_manual = 1054, wep_passphrase = 1055, help_group = 1056, wep_passphrase_bits = 1059,
    key_number = 1060, wep_key = 1061, wep_manual_bits = 1062, wpa_kind = 1064,
    wep_passphrase_label = 1070, adapter = 1076, padlock = 1077, infrastructure_label = 1080,
    adhoc_label = 1081, security_disable = 1087, security_wep = 1088, security_wpa = 1089,
    // The two network-type icons beside their radio buttons.
    infrastructure_icon = 1156, adhoc_icon = 1157,
};
}  // namespace settings_ids

const ui::DialogLayout& setting_page_layout();

class CSettingPage : public SheetPage {
public:
    static constexpr int resource = 101;
    static constexpr const char* section = "IDD_SETTING_DIALOG";
    static constexpr std::chrono::milliseconds apply_wait{2000};

    explicit CSettingPage(PageContext& context);
    // The keys and passphrases the page held are wiped.
    ~CSettingPage() override;
    CSettingPage(const CSettingPage&) = delete;
    CSettingPage& operator=(const CSettingPage&) = delete;

    // The main window's calls.
    void apply_current();     // the Apply button and the pending apply
    void reload_profiles();   // Cancel, and after the wizard finished
    bool may_leave();         // offers the save-changes dialog; false: stay
    void refresh();           // the adapter list again, after the adapter reappears
    // Connect on the Networks page: the fields from the network, `name` in the profile name box.
    void start_new_profile(const RT_BSS_ENTRY& network, std::string_view name);
    bool open_network() const { return open_network_; }
    void show_help(bool shown) override;
    void on_set_active() override;

    // The ad hoc channel Apply uses for an ad hoc profile, shared with the Networks page's Connect.
    void set_adhoc_channel(int channel) { adhoc_channel_ = channel; }
    std::optional<int> adhoc_channel() const { return adhoc_channel_; }

    // The buttons of the page, as the user clicks them.
    bool save_profile();
    void delete_profile();

    // Resets the working extension's radio options to their defaults.
    void reset_extension();

    const ProfilePair& working() const { return working_; }
    const ProfileTable& table() const { return table_; }
    bool modified() const { return modified_; }
    // The help document the pane shows (nothing when "Settings.rtf" could not be read).
    const std::optional<RtfDocument>& help() const { return help_; }

    // Where "Settings.rtf" is read from (the program's folder); set before the window is made.
    std::filesystem::path help_folder;
    // How Apply waits before it stores the applied profile; tests count instead.
    std::function<void(std::chrono::milliseconds)> sleep;

protected:
    bool on_init() override;
    void on_command(ui::ControlId id, int notification) override;
    void on_mouse_up(ui::ControlId id) override;
    bool on_key(ui::ControlId id, int virtual_key, bool alt) override;

private:
    enum class SecurityState { disable, wep, wpa };

    void fill_adapters();
    void update_profile_list();
    // Loads the table, and tells the user once of a damaged entry in it.
    void load_table();
    // The table read again when the last read failed; false when it still cannot be.
    bool table_readable();
    void profile_selected(int list_index);
    int table_index(int list_index) const;
    void populate();
    void set_security(SecurityState state);
    void key_entry_state();
    bool passphrase_mode();
    void set_network_type(bool infrastructure);
    void mark_changed();
    void regenerate_keys();
    void show_key_text(bool masked);
    void rebuild_network_list();
    void network_chosen(int index);
    void take_network(const RT_BSS_ENTRY& entry);
    void forget_access_point();
    bool build_record(ProfilePair& pair);
    bool validate_wep_key();
    void keep_wep_passphrase(ProfilePair& pair);
    void open_advanced();
    void open_adhoc();
    WepBits bits_of(ui::ControlId list);
    PasswordEdit* password_edit(ui::ControlId id);
    std::string misc(std::string_view key) const;

    PageContext& context_;
    PasswordEdit wpa_box_{*this, settings_ids::wpa_passphrase};
    PasswordEdit wep_passphrase_box_{*this, settings_ids::wep_passphrase};
    PasswordEdit wep_key_box_{*this, settings_ids::wep_key};
    MyCombo network_box_{*this, settings_ids::network_name};

    ProfileTable table_;
    // The scan the network drop-down was built from: its rows index this list.
    std::shared_ptr<const ScanList::Snapshot> listed_;
    int reported_damage_ = 0;
    ProfilePair working_;
    std::array<std::string, 4> key_texts_;
    int key_number_ = 0;
    int wpa_kind_ = 0;  // 0 WPA-PSK, 1 WPA2-PSK
    std::string wpa_passphrase_;
    int m_NewProfileIdx = -1;
    std::optional<int> adhoc_channel_;
    bool modified_ = false;
    bool tracking_ = false;
    bool applying_ = false;
    bool passphrase_edited_ = false;
    bool open_network_ = false;
    bool loaded_ = false;
    std::optional<RtfDocument> help_;
};

}  // namespace orbx420
