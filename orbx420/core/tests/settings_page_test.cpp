// The Settings page through the in-memory view: profiles listed, selected, saved, deleted and
// applied; the security states; the WEP key and WPA passphrase checks; the Networks page's
// hand-in; the save-changes question; the two dialogs it opens.
#include "orbx420/settings_page.h"

#include "orbx420/advanced_dialog.h"
#include "orbx420/profile_keys.h"
#include "pages_fixture.h"
#include "testing/cases.h"
#include "testing/paths.h"

#include <algorithm>
#include <cstring>

namespace {

using namespace orbx420;
using namespace orbx420::settings_ids;
using namespace orbx420_test;
using ui::Check;

// Tests the Settings page through the in-memory dialog view on top of the page fixture. seed()
// writes profiles straight into the store after the Default entry. open() then shows the page and
// activates it. Each test acts as the user on the view and checks what came out: the stored table
// or its raw bytes, the calls recorded on radio_, the messages shown, and the modal dialogs driven
// by a responder. Three parameterised suites cover manual WEP keys checked against the chosen
// size, every move between four security kinds checked byte by byte, and stored WEP keys of each
// length being loaded, shown and applied.
class SettingsTest : public PageTest {
protected:
    void SetUp() override
    {
        PageTest::SetUp();
        page_.help_folder = orbx_testing::data_dir();
        // Pauses are summed instead of slept. The apply test expects them to total exactly 2000
        // ms.
        page_.sleep = [this](std::chrono::milliseconds d) { waited_ += d; };
    }

    // Stores profiles besides the default entry; `active` (table index) carries the mark.
    void seed(const std::vector<ProfilePair>& pairs, int active = -1)
    {
        ProfileTable table = store_.load_table();
        for (const ProfilePair& p : pairs) {
            // Records are appended from table.count on. Index 0 holds Default, so the first seeded
            // profile gets table index 1. `active` counts Default too: seed({Home, Office}, 2)
            // marks Office.
            table.profiles[std::size_t(table.count)] = p.profile;
            table.extensions[std::size_t(table.count)] = p.extension;
            ++table.count;
        }
        // With the default of -1, no mark is added and any existing mark stays where it is.
        if (active >= 0)
            table.profiles[std::size_t(active)].flags |= profile_flags::active;
        ASSERT_TRUE(store_.save_table(table));
    }

    static ProfilePair open_profile(const char* name, const char* ssid)
    {
        ProfilePair p{empty_profile(), default_extension(name)};
        set_field(p.profile.profile_name, name);
        set_field(p.profile.ssid, ssid);
        // Both flags set and nothing else, which makes an open infrastructure profile with no
        // security bits.
        p.profile.flags = profile_flags::infrastructure | profile_flags::from_settings;
        return p;
    }

    ui::MemoryView& open()
    {
        ui::MemoryView& v = show(page_);
        page_.on_set_active();
        return v;
    }

    ProfileTable stored() const { return store_.load_table(); }
    ui::MemoryView& view_of_page() { return *host_dialogs_.view_of(page_); }

    bool checked(ui::MemoryView& v, ui::ControlId id) { return v.check(id) == Check::checked; }

    CSettingPage page_{context_};
    std::chrono::milliseconds waited_{0};
};

TEST_F(SettingsTest, FirstActivationListsTheProfilesAndSelectsTheActiveOne)
{
    // Office sits at table index 2, so the list selection is 2 and the network box shows its SSID.
    seed({open_profile("Home", "home-net"), open_profile("Office", "office-net")}, 2);
    ui::MemoryView& v = open();
    EXPECT_EQ(main_.button_sets, std::vector<int>{kSettingsButtons});
    EXPECT_TRUE(main_.apply_enabled);
    EXPECT_EQ(v.items(profile_name), (std::vector<std::string>{"Default", "Home", "Office"}));
    EXPECT_EQ(v.selection(profile_name), 2);
    EXPECT_EQ(v.text(network_name), "office-net");
    // The active profile can be neither deleted nor saved again as it is.
    EXPECT_FALSE(v.is_enabled(delete_button));
    EXPECT_FALSE(v.is_enabled(save_button));
    EXPECT_EQ(v.items(network_name).front(), "<Any available network>");
    EXPECT_EQ(v.items(wpa_kind), (std::vector<std::string>{"WPA-PSK", "WPA2-PSK"}));
    EXPECT_EQ(v.limit(wpa_passphrase), 63);
    EXPECT_EQ(v.limit(wep_passphrase), 32);
    ASSERT_TRUE(page_.help());
    EXPECT_FALSE(page_.help()->text().empty());
    EXPECT_TRUE(messages_.shown.empty());
    // A second activation does not reload.
    v.user_types(network_name, "typed");
    page_.on_set_active();
    EXPECT_EQ(v.text(network_name), "typed");
}

TEST_F(SettingsTest, TheDefaultEntryTurnsIntoANewProfileWhenANetworkNameIsTyped)
{
    ui::MemoryView& v = open();
    // Entry 0 is Default. It can be neither saved nor deleted until it is edited.
    v.user_selects(profile_name, 0);
    EXPECT_FALSE(v.is_enabled(save_button));
    EXPECT_FALSE(v.is_enabled(delete_button));
    EXPECT_EQ(v.text(profile_name), "Default");
    v.user_types(network_name, "cafe");
    // Typing a network name renames the box to "New profile" and enables Save, but Delete stays
    // disabled because nothing is stored under that name yet.
    EXPECT_EQ(v.text(profile_name), "New profile");
    EXPECT_TRUE(v.is_enabled(save_button));
    EXPECT_FALSE(v.is_enabled(delete_button));
    EXPECT_TRUE(page_.modified());
}

TEST_F(SettingsTest, SecurityStatesEnableTheirControls)
{
    ui::MemoryView& v = open();
    struct Row {
        ControlId radio;
        std::vector<ControlId> enabled, disabled;
    };
    // Each row lists the controls that must be enabled and those that must be disabled after its
    // security radio is clicked. WEP starts in passphrase mode, so the manual key box and its size
    // list are off.
    const Row rows[] = {
        {security_disable, {}, {wep_with_passphrase, wep_manual, wep_passphrase, wep_key, key_number,
                                wep_passphrase_bits, wep_manual_bits, wpa_kind, wpa_passphrase}},
        {security_wep, {wep_with_passphrase, wep_manual, wep_passphrase, key_number, wep_passphrase_bits},
         {wep_key, wep_manual_bits, wpa_kind, wpa_passphrase}},
        {security_wpa, {wpa_kind, wpa_passphrase}, {wep_with_passphrase, wep_manual, wep_passphrase,
                                                    wep_key, key_number, wep_passphrase_bits, wep_manual_bits}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.radio);
        v.user_clicks(row.radio);
        for (ControlId r : {security_disable, security_wep, security_wpa})
            EXPECT_EQ(checked(v, r), r == row.radio) << r;
        for (ControlId id : row.enabled)
            EXPECT_TRUE(v.is_enabled(id)) << id;
        for (ControlId id : row.disabled)
            EXPECT_FALSE(v.is_enabled(id)) << id;
    }
    // Manual entry swaps the passphrase controls for the key box.
    v.user_clicks(security_wep);
    v.user_clicks(wep_manual);
    EXPECT_FALSE(checked(v, wep_with_passphrase));
    for (ControlId id : {wep_key, wep_manual_bits, key_number})
        EXPECT_TRUE(v.is_enabled(id)) << id;
    for (ControlId id : {wep_passphrase, wep_passphrase_bits, wpa_passphrase})
        EXPECT_FALSE(v.is_enabled(id)) << id;
}

TEST_F(SettingsTest, AdHocWhileWpaIsSelectedSwitchesSecurityToDisable)
{
    ui::MemoryView& v = open();
    v.user_clicks(security_wpa);
    // Ad hoc disables WPA. Because WPA was selected, the page falls back to Disable. Going back to
    // infrastructure enables WPA again and turns off ad hoc initiation.
    v.user_clicks(adhoc);
    EXPECT_TRUE(checked(v, security_disable));
    EXPECT_FALSE(checked(v, security_wpa));
    EXPECT_FALSE(v.is_enabled(security_wpa));
    EXPECT_TRUE(v.is_enabled(initiate_adhoc));
    v.user_clicks(infrastructure);
    EXPECT_TRUE(v.is_enabled(security_wpa));
    EXPECT_FALSE(v.is_enabled(initiate_adhoc));
}

struct WepCase : orbx_testing::NamedCase {
    const char* typed;   // typed while 128-bit is chosen, so that the box takes any length
    bool bits128;        // the size chosen before saving
    const char* shown;   // the key text the box shows after saving, or null when refused
    const char* stored;  // the key as the record gives it back (upper-case digits)
};

class WepKeyTest : public SettingsTest, public ::testing::WithParamInterface<WepCase> {};

TEST_P(WepKeyTest, ManualKeysAreCheckedAgainstTheChosenSize)
{
    const WepCase& c = GetParam();
    ui::MemoryView& v = open();
    v.user_types(network_name, "office-net");
    v.user_types(profile_name, "Office");
    v.user_clicks(security_wep);
    v.user_clicks(wep_manual);
    // 128-bit is chosen before typing so the box accepts up to 26 characters. The real size is
    // chosen after, so "abcdefghijklm" with 64-bit reaches the check and is refused.
    v.user_selects(wep_manual_bits, 1);
    v.user_types(wep_key, c.typed);
    v.user_selects(wep_manual_bits, c.bits128 ? 1 : 0);
    const bool saved = page_.save_profile();
    const ProfileTable table = stored();
    const int i = find_profile(table, "Office");
    // A null `shown` marks a refusal: one message, no stored profile.
    if (!c.shown) {
        EXPECT_FALSE(saved);
        EXPECT_EQ(i, -1);
        ASSERT_EQ(messages_.shown.size(), 1u);
        EXPECT_EQ(messages_.shown[0].caption, "Wireless Settings");
        const std::string first = c.bits128 ? "A 128-bit WEP key" : "A 64-bit WEP key";
        // rfind with position 0 only matches at the start, so this checks that the text begins
        // with the size-specific sentence.
        EXPECT_EQ(messages_.shown[0].text.rfind(first, 0), 0u) << messages_.shown[0].text;
        EXPECT_NE(messages_.shown[0].text.find("\r\n\r\nPlease check"), std::string::npos);
        return;
    }
    EXPECT_TRUE(saved);
    EXPECT_TRUE(messages_.shown.empty());
    ASSERT_GT(i, 0);
    const ProfileRecord& r = table.profiles[std::size_t(i)];
    EXPECT_EQ(security_of(r), Security::wep);
    EXPECT_EQ(key_text_of(r, 0), c.stored);
    // The stored length counts key bytes, 5 or 13, whether the key was typed as characters or as
    // hex digits.
    EXPECT_EQ(r.key_length[0], c.bits128 ? 13 : 5);
    EXPECT_EQ(table.extensions[std::size_t(i)].wep_manual, 1);
    // The valid key is shown again, masked.
    EXPECT_EQ(v.text(wep_key), c.shown);
    EXPECT_TRUE(v.is_masked(wep_key));
}

INSTANTIATE_TEST_SUITE_P(
    Table, WepKeyTest,
    ::testing::Values(
        WepCase{{"FiveCharactersAreTheirCodes"}, "12345", false, "3132333435", "3132333435"},
        WepCase{{"TenHexDigits"}, "0a1B2c3D4e", false, "0a1B2c3D4e", "0A1B2C3D4E"},
        WepCase{{"TenWithALetterBeyondF"}, "12345678G0", false, nullptr, nullptr},
        WepCase{{"ThirteenWhile64Bit"}, "abcdefghijklm", false, nullptr, nullptr},
        WepCase{{"ThirteenCharactersAt128Bit"}, "abcdefghijklm", true, "6162636465666768696A6B6C6D",
                "6162636465666768696A6B6C6D"},
        WepCase{{"TwentySixHexDigits"}, "0123456789abcdef0123456789", true,
                "0123456789abcdef0123456789", "0123456789ABCDEF0123456789"},
        WepCase{{"TwentySixWithANonHexDigit"}, "0123456789abcdef012345678x", true, nullptr, nullptr},
        WepCase{{"FiveWhile128Bit"}, "12345", true, nullptr, nullptr},
        WepCase{{"Empty"}, "", false, nullptr, nullptr},
        WepCase{{"Seven"}, "1234567", false, nullptr, nullptr}),
    orbx_testing::CaseName{});

// ---- a stored profile moved from one security kind to another ----

enum class Kind { open, wep, wpa, wpa2 };

struct SecurityMove {
    Kind from, to;
};

// Returns "?" for a value outside the four enumerators.
std::string kind_name(Kind k)
{
    switch (k) {
    case Kind::open: return "open";
    case Kind::wep: return "wep";
    case Kind::wpa: return "wpa";
    case Kind::wpa2: return "wpa2";
    }
    return "?";
}

// Lets the test framework print a SecurityMove parameter in failure messages, as "wep to wpa2".
std::ostream& operator<<(std::ostream& out, const SecurityMove& m)
{
    return out << kind_name(m.from) << " to " << kind_name(m.to);
}

class SecurityMoveTest : public SettingsTest, public ::testing::WithParamInterface<SecurityMove> {};

// Reads four bytes little-endian. For example, 01 04 00 00 gives 0x401. at() throws if the value
// is shorter than at + 4 bytes.
std::uint32_t u32_at(const std::vector<std::uint8_t>& v, std::size_t at)
{
    return std::uint32_t(v.at(at)) | std::uint32_t(v.at(at + 1)) << 8 |
           std::uint32_t(v.at(at + 2)) << 16 | std::uint32_t(v.at(at + 3)) << 24;
}

// The flags word sits at byte 98 of the stored value (6 header bytes, offset 92 in the record),
// the key lengths at 106, the first key at 114, the fourth WPA word at 190.
TEST_P(SecurityMoveTest, StoredSecurityBitsAreThoseOfTheNewKind)
{
    const SecurityMove m = GetParam();
    ProfilePair p = open_profile("Moving", "moving-net");
    // The starting profile carries the bits of the `from` kind. WEP key 1 is set and also made the
    // default index.
    if (m.from == Kind::wep) {
        set_wep(p.profile, {"", "1122334455", "", ""}, 1);
    } else if (m.from != Kind::open) {
        ASSERT_TRUE(set_wpa(p.profile, m.from == Kind::wpa2, "old passphrase"));
    }
    seed({p});
    ui::MemoryView& v = open();
    // List index 1 is the single seeded profile, which follows Default.
    v.user_selects(profile_name, 1);
    ASSERT_EQ(v.text(network_name), "moving-net");
    switch (m.to) {
    case Kind::open:
        v.user_clicks(security_disable);
        break;
    case Kind::wep:
        v.user_clicks(security_wep);
        v.user_clicks(wep_manual);
        v.user_selects(key_number, 0);
        v.user_selects(wep_manual_bits, 0);
        v.user_types(wep_key, "0A1B2C3D4E");
        break;
    case Kind::wpa:
    case Kind::wpa2:
        v.user_clicks(security_wpa);
        v.user_selects(wpa_kind, m.to == Kind::wpa2 ? 1 : 0);
        v.user_types(wpa_passphrase, "new passphrase");
        break;
    }
    ASSERT_TRUE(page_.save_profile());

    // The seeded profile is the first after Default and is stored under this value name.
    const auto bytes = raw_product_value("Profile1");
    ASSERT_EQ(bytes.size(), 490u);
    // The array is indexed by int(m.to), so it relies on the enumerator order open, wep, wpa,
    // wpa2. For wpa2: 0x018 | 0xC07 = 0xC1F.
    const std::uint32_t security[] = {0x000, 0x401, 0x405, 0xC07};
    // The expected word depends only on `to`, so any bit of the old kind left set after the move
    // fails here.
    EXPECT_EQ(u32_at(bytes, 98), 0x018u | security[int(m.to)]);
    if (m.to == Kind::wep) {
        // A 64-bit manual key stores length 5. The ten hex digits typed come back as five raw
        // bytes, not as text.
        EXPECT_EQ(bytes[106] | bytes[107] << 8, 5);
        EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 114, bytes.begin() + 119),
                  (std::vector<std::uint8_t>{0x0A, 0x1B, 0x2C, 0x3D, 0x4E}));
    }
    if (m.to == Kind::wpa || m.to == Kind::wpa2) {
        // This is the same word the WPA passphrase test checks as wpa_params[3].
        EXPECT_EQ(u32_at(bytes, 190), m.to == Kind::wpa2 ? 64u : 2u);
    }
}

// All 16 ordered pairs, including the four moves to the same kind.
std::vector<SecurityMove> all_moves()
{
    std::vector<SecurityMove> moves;
    for (Kind from : {Kind::open, Kind::wep, Kind::wpa, Kind::wpa2})
        for (Kind to : {Kind::open, Kind::wep, Kind::wpa, Kind::wpa2})
            moves.push_back({from, to});
    return moves;
}

// Names cases like "wep_to_wpa2" so each move shows up separately in the test output.
INSTANTIATE_TEST_SUITE_P(FourByFour, SecurityMoveTest, ::testing::ValuesIn(all_moves()),
                         [](const ::testing::TestParamInfo<SecurityMove>& move) {
                             return kind_name(move.param.from) + "_to_" + kind_name(move.param.to);
                         });

// ---- stored WEP keys of every length ----

struct StoredKeyCase : orbx_testing::NamedCase {
    std::uint16_t length;              // as stored: 5 and 13 bytes, 10 and 26 hexadecimal digits
    std::vector<std::uint8_t> stored;  // the bytes from the key's field on
    const char* shown;                 // in the key box
    int size;                          // both size lists: 0 64-bit, 1 128-bit
    int limit;                         // of the key box
    std::vector<std::uint8_t> applied;  // the key the adapter is given
};

class StoredKeyTest : public SettingsTest, public ::testing::WithParamInterface<StoredKeyCase> {
protected:
    void load_and_apply(const StoredKeyCase& c);
};

void StoredKeyTest::load_and_apply(const StoredKeyCase& c)
{
    ProfilePair p = open_profile("Keys", "keys-net");
    // Sets the WEP bit and marks key 1 as the default key, so loading must show key 1 rather than
    // key 0.
    p.profile.flags |= profile_flags::wep_pattern;
    p.profile.default_key_index = 1;
    p.profile.key_length[1] = c.length;
    // A text key longer than its field runs on into the next one, as the record lies in memory.
    std::memcpy(&p.profile.key[1][0], c.stored.data(), c.stored.size());
    seed({p});
    ui::MemoryView& v = open();
    v.user_selects(profile_name, 1);
    EXPECT_TRUE(checked(v, security_wep));
    // The key number follows the stored default_key_index.
    EXPECT_EQ(v.selection(key_number), 1);
    EXPECT_EQ(v.text(wep_key), c.shown);
    // Both size lists follow the stored length: 5 bytes or 10 digits gives 64-bit (0), and 13
    // bytes gives 128-bit (1).
    EXPECT_EQ(v.selection(wep_passphrase_bits), c.size);
    EXPECT_EQ(v.selection(wep_manual_bits), c.size);
    EXPECT_EQ(v.limit(wep_key), c.limit);

    page_.apply_current();
    // The streamed message is only evaluated on failure, when the list is not empty, so front() is
    // safe to reach there.
    EXPECT_TRUE(messages_.shown.empty()) << messages_.shown.front().text;
    ASSERT_FALSE(radio_.ssids.empty());
    EXPECT_EQ(radio_.ssids.front(), "keys-net");
    EXPECT_EQ(radio_.wep_keys[1], c.applied);
    const auto current = store_.read_current();
    ASSERT_TRUE(current);
    // The stored length after applying is the byte count the adapter got. The "ten_digits" key,
    // stored as 10 characters, becomes 5 bytes.
    EXPECT_EQ(current->profile.key_length[1], c.applied.size());
}

TEST_P(StoredKeyTest, LoadedShownAndAppliedUnchanged)
{
    load_and_apply(GetParam());
}

std::vector<std::uint8_t> text_bytes(const char* text)
{
    // Copies the characters without the terminating zero.
    return {text, text + std::strlen(text)};
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, StoredKeyTest,
    ::testing::Values(
        StoredKeyCase{{"five_bytes"}, 5, {0x0A, 0x1B, 0x2C, 0x3D, 0x4E}, "0A1B2C3D4E", 0, 10,
                      {0x0A, 0x1B, 0x2C, 0x3D, 0x4E}},
        StoredKeyCase{{"thirteen_bytes"},
                      13,
                      {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC},
                      "A0A1A2A3A4A5A6A7A8A9AAABAC",
                      1,
                      26,
                      {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC}},
        StoredKeyCase{{"ten_digits"}, 10, text_bytes("0a1b2c3d4e"), "0a1b2c3d4e", 0, 10,
                      {0x0A, 0x1B, 0x2C, 0x3D, 0x4E}}),
    orbx_testing::CaseName{});

TEST_F(SettingsTest, AWpaPassphraseNeedsEightCharactersAndKeepsTheFocusOnRefusal)
{
    ui::MemoryView& v = open();
    v.user_types(network_name, "home-net");
    v.user_types(profile_name, "Home");
    v.user_clicks(security_wpa);
    v.user_selects(wpa_kind, 1);
    v.user_types(wpa_passphrase, "1234567");
    // Focus is moved away first, so the check below proves that the refusal puts the focus back on
    // the passphrase box.
    v.set_focus(network_name);
    EXPECT_FALSE(page_.save_profile());
    ASSERT_EQ(messages_.shown.size(), 1u);
    EXPECT_EQ(messages_.shown[0].text, "The WPA passphrase must have at least 8 characters.");
    EXPECT_EQ(messages_.shown[0].caption, "Wireless Settings");
    EXPECT_EQ(v.focus(), wpa_passphrase);
    EXPECT_EQ(find_profile(stored(), "Home"), -1);

    v.user_types(wpa_passphrase, "12345678");
    EXPECT_TRUE(page_.save_profile());
    // Still one message: the second save shows nothing new.
    EXPECT_EQ(messages_.shown.size(), 1u);
    const ProfileTable table = stored();
    const int i = find_profile(table, "Home");
    ASSERT_GT(i, 0);
    const ProfileRecord& r = table.profiles[std::size_t(i)];
    EXPECT_EQ(security_of(r), Security::wpa2_psk);
    EXPECT_EQ(field_text(r.passphrase), "12345678");
    EXPECT_EQ(r.wpa_params[3], 64u);
    // The stored pre-shared key must equal the one derived from the passphrase and the SSID.
    const auto psk = derive_psk("12345678", "home-net");
    ASSERT_TRUE(psk);
    EXPECT_TRUE(std::equal(psk->begin(), psk->end(), r.psk));
    EXPECT_TRUE(v.is_masked(wpa_passphrase));
}

TEST_F(SettingsTest, ReservedOrEmptyProfileNamesAreNotSaved)
{
    ui::MemoryView& v = open();
    v.user_types(network_name, "net");
    // Empty and reserved names are refused, and the reserved ones are matched in any letter case.
    for (const char* name : {"", "Default", "New profile", "NEW PROFILE", "default"}) {
        SCOPED_TRACE(name);
        messages_.shown.clear();
        v.user_types(profile_name, name);
        EXPECT_FALSE(page_.save_profile());
        ASSERT_EQ(messages_.shown.size(), 1u);
        EXPECT_EQ(messages_.shown[0].caption, "Wireless Settings");
        EXPECT_NE(messages_.shown[0].text.find("reserved"), std::string::npos);
    }
    // Only Default is left, so none of the names was stored.
    EXPECT_EQ(stored().count, 1);
}

TEST_F(SettingsTest, SavingListsTheProfileAndSelectsIt)
{
    ui::MemoryView& v = open();
    v.user_types(network_name, "home-net");
    v.user_types(profile_name, "Home");
    v.user_clicks(save_button);
    EXPECT_EQ(v.items(profile_name), (std::vector<std::string>{"Default", "Home"}));
    EXPECT_EQ(v.selection(profile_name), 1);
    EXPECT_FALSE(v.is_enabled(save_button));
    EXPECT_TRUE(v.is_enabled(delete_button));
    EXPECT_FALSE(page_.modified());
    const ProfileTable table = stored();
    ASSERT_EQ(table.count, 2);
    EXPECT_EQ(field_text(table.profiles[1].ssid), "home-net");
    EXPECT_TRUE(is_infrastructure(table.profiles[1]));
    EXPECT_EQ(security_of(table.profiles[1]), Security::none);
}

TEST_F(SettingsTest, ApplyingUnsavedChangesStoresThemAsTheActiveNewProfile)
{
    // Home is at table index 1 and carries the active mark.
    seed({open_profile("Home", "home-net")}, 1);
    ui::MemoryView& v = open();
    v.user_types(network_name, "cafe");
    // Applying an unsaved edit stores it as "New profile", moves the active mark to it and selects
    // the adapter's SSID.
    page_.apply_current();
    EXPECT_EQ(radio_.ssids, std::vector<std::string>{"cafe"});
    // The page's pauses during Apply add up to this amount through the recording sleep set in
    // SetUp.
    EXPECT_EQ(waited_, std::chrono::milliseconds(2000));
    EXPECT_EQ(v.text(profile_name), "New profile");
    const auto current = store_.read_current();
    ASSERT_TRUE(current);
    EXPECT_EQ(field_text(current->profile.ssid), "cafe");
    ProfileTable table = stored();
    const int i = find_profile(table, "New profile");
    ASSERT_GT(i, 0);
    EXPECT_TRUE(table.profiles[std::size_t(i)].flags & profile_flags::active);
    EXPECT_FALSE(table.profiles[1].flags & profile_flags::active);
    // The next list leaves the entry out and shows its name in the box, as it is the active one.
    page_.reload_profiles();
    EXPECT_EQ(v.items(profile_name), (std::vector<std::string>{"Default", "Home"}));
    EXPECT_EQ(v.text(profile_name), "New profile");
    EXPECT_EQ(v.text(network_name), "cafe");
    // Selecting Home after it maps list and table indices past the left-out entry.
    v.user_selects(profile_name, 1);
    EXPECT_EQ(v.text(network_name), "home-net");
}

TEST_F(SettingsTest, AProfileWhoseNameStartsLikeTheNewProfileStaysListed)
{
    // The entry named exactly "New profile" sits at index 2 and is the active one. "New profile
    // office" only starts the same way, so it stays in the list.
    seed({open_profile("New profile office", "office-net"), open_profile("New profile", "cafe")}, 2);
    ui::MemoryView& v = open();
    EXPECT_EQ(v.items(profile_name), (std::vector<std::string>{"Default", "New profile office"}));
    EXPECT_EQ(v.text(profile_name), "New profile");
    EXPECT_EQ(v.text(network_name), "cafe");
    v.user_selects(profile_name, 1);
    EXPECT_EQ(v.text(network_name), "office-net");
}

// A stored entry named like the new profile in another case (written by another program) is
// left out of the list alike after a save and after a reload.
TEST_F(SettingsTest, TheNewProfileEntryIsMatchedWithoutCaseAfterSaveAndReload)
{
    // "NEW PROFILE" sits at table index 2 and is left out of the list. "Work" is appended after it
    // but is listed right after Home.
    seed({open_profile("Home", "home-net"), open_profile("NEW PROFILE", "cafe")});
    ui::MemoryView& v = open();
    const std::vector<std::string> listed{"Default", "Home", "Work"};
    v.user_types(network_name, "work-net");
    v.user_types(profile_name, "Work");
    ASSERT_TRUE(page_.save_profile());
    EXPECT_EQ(v.items(profile_name), listed);
    EXPECT_EQ(v.text(profile_name), "Work");
    page_.reload_profiles();
    EXPECT_EQ(v.items(profile_name), listed);
}

TEST_F(SettingsTest, AnAdHocNetworkNeedsARealName)
{
    ui::MemoryView& v = open();
    v.user_clicks(adhoc);
    // An empty name, "any" and the any-network entry are each refused with a message mentioning ad
    // hoc. Nothing reaches the radio or the current-profile record.
    for (const char* name : {"", "any", "<Any available network>"}) {
        SCOPED_TRACE(name);
        messages_.shown.clear();
        v.user_types(network_name, name);
        page_.apply_current();
        ASSERT_EQ(messages_.shown.size(), 1u);
        EXPECT_NE(messages_.shown[0].text.find("ad hoc"), std::string::npos);
    }
    EXPECT_TRUE(radio_.ssids.empty());
    EXPECT_FALSE(store_.read_current());
}

TEST_F(SettingsTest, DeletingTheActiveProfileMovesTheMarkWithoutApplying)
{
    // A at table index 1 is active. Deleting it shifts B into slot 1, and the mark goes to B
    // without an apply. The count goes from 4 to 3.
    seed({open_profile("A", "a"), open_profile("B", "b"), open_profile("C", "c")}, 1);
    ui::MemoryView& v = open();
    ASSERT_EQ(v.selection(profile_name), 1);
    page_.delete_profile();
    const ProfileTable table = stored();
    ASSERT_EQ(table.count, 3);
    EXPECT_EQ(field_text(table.profiles[1].profile_name), "B");
    EXPECT_TRUE(table.profiles[1].flags & profile_flags::active);
    EXPECT_TRUE(radio_.ssids.empty());
    EXPECT_EQ(v.items(profile_name), (std::vector<std::string>{"Default", "B", "C"}));
    EXPECT_EQ(v.selection(profile_name), 1);
}

TEST_F(SettingsTest, TheLastProfileGivesItsMarkToThePreviousOne)
{
    // B is the last entry and active. Once it is deleted there is no next entry, so A at index 1
    // takes the mark.
    seed({open_profile("A", "a"), open_profile("B", "b")}, 2);
    open();
    page_.delete_profile();
    const ProfileTable table = stored();
    ASSERT_EQ(table.count, 2);
    EXPECT_TRUE(table.profiles[1].flags & profile_flags::active);
}

// The refusal is shown under the "Profiles" caption and the table keeps its single entry.
TEST_F(SettingsTest, TheDefaultEntryCannotBeDeleted)
{
    ui::MemoryView& v = open();
    v.user_selects(profile_name, 0);
    page_.delete_profile();
    ASSERT_EQ(messages_.shown.size(), 1u);
    EXPECT_EQ(messages_.shown[0].caption, "Profiles");
    EXPECT_EQ(stored().count, 1);
}

TEST_F(SettingsTest, ChoosingNetworksFromTheScanListSetsTheSecurity)
{
    const RT_BSS_ENTRY list[] = {network("open-cafe", true, false),
                                 network("wpa2-home", true, true, true, RT_CIPHER_RSN_CCMP),
                                 network("wpa-office", true, true, true, RT_CIPHER_WPA_TKIP),
                                 network("wep-lab", true, true), network("party", false, false)};
    scans_.publish(list);
    ui::MemoryView& v = open();
    v.user_types(network_name, "");
    // The list is read again when the page shows.
    page_.on_set_active();
    // Six items: the any-network entry followed by the five published networks, so list index 2 is
    // wpa2-home.
    ASSERT_EQ(v.items(network_name).size(), 6u);

    v.user_selects(profile_name, 0);
    v.user_selects(network_name, 2);
    EXPECT_TRUE(checked(v, security_wpa));
    EXPECT_EQ(v.selection(wpa_kind), 1);
    EXPECT_EQ(v.focus(), wpa_passphrase);
    // A WPA network is not open. Choosing it from Default starts a new profile and copies the
    // scanned access point into the working record.
    EXPECT_FALSE(page_.open_network());
    EXPECT_EQ(v.text(profile_name), "New profile");
    EXPECT_EQ(page_.working().profile.bssid[0], 0xA0);

    v.user_selects(network_name, 3);
    EXPECT_EQ(v.selection(wpa_kind), 0);

    v.user_selects(network_name, 4);
    EXPECT_TRUE(checked(v, security_wep));
    EXPECT_TRUE(checked(v, wep_with_passphrase));
    EXPECT_FALSE(page_.open_network());
    // A WPA network's access point does not carry into a WEP or an open network.
    EXPECT_EQ(page_.working().profile.bssid[0], 0);

    // The WPA network is picked again so the access point is back before checking that the open
    // network clears it.
    v.user_selects(network_name, 2);
    ASSERT_EQ(page_.working().profile.bssid[0], 0xA0);
    v.user_selects(network_name, 1);
    EXPECT_TRUE(checked(v, security_disable));
    EXPECT_TRUE(page_.open_network());
    EXPECT_EQ(page_.working().profile.bssid[0], 0);

    // party was published as not infrastructure, so choosing it switches to ad hoc with WPA
    // disabled.
    v.user_selects(network_name, 5);
    EXPECT_TRUE(checked(v, adhoc));
    EXPECT_TRUE(v.is_enabled(initiate_adhoc));
    EXPECT_FALSE(v.is_enabled(security_wpa));

    v.user_selects(network_name, 0);
    EXPECT_TRUE(checked(v, infrastructure));
    EXPECT_TRUE(page_.open_network());
}

// A scan that ends while the page is shown publishes another list; the network chosen is the
// one the drop-down shows, with its own security, WPA kind and access point.
TEST_F(SettingsTest, TheNetworkChosenIsTheOneTheListShowsWhateverWasScannedSince)
{
    RT_BSS_ENTRY shown[] = {network("cafe", true, false), network("home", true, true, true, RT_CIPHER_ANY_WPA2)};
    // The last address byte tells home's access point apart in the working record.
    shown[1].m_Bssid[5] = 0x42;
    scans_.publish(shown);
    ui::MemoryView& v = open();
    page_.on_set_active();
    ASSERT_EQ(v.items(network_name).size(), 3u);
    // An empty list and a different list are published after the drop-down was filled. Index 2
    // must still give home with its WPA2 kind and address, so the choice follows the drop-down and
    // not the newest scan.
    for (const std::vector<RT_BSS_ENTRY>& newer :
         {std::vector<RT_BSS_ENTRY>{}, {network("lab", true, true), network("cafe", true, false)}}) {
        SCOPED_TRACE(newer.size());
        scans_.publish(newer);
        v.user_selects(network_name, 2);  // home
        EXPECT_TRUE(checked(v, security_wpa));
        EXPECT_EQ(v.selection(wpa_kind), 1);
        EXPECT_EQ(page_.working().profile.bssid[5], 0x42);
        v.user_selects(network_name, 1);  // cafe
        EXPECT_TRUE(checked(v, security_disable));
        EXPECT_TRUE(page_.modified());
    }
}

TEST_F(SettingsTest, ConnectFromTheNetworksPageFillsANewProfile)
{
    const RT_BSS_ENTRY list[] = {network("wpa2-home", true, true, true, RT_CIPHER_RSN_CCMP)};
    scans_.publish(list);
    ui::MemoryView& v = open();
    page_.start_new_profile(list[0], "New profile");
    EXPECT_EQ(v.text(network_name), "wpa2-home");
    EXPECT_EQ(v.text(profile_name), "New profile");
    EXPECT_TRUE(checked(v, security_wpa));
    EXPECT_EQ(v.selection(wpa_kind), 1);
    // The hand-in fills a WPA2 profile and enables Apply. Apply then stores the typed passphrase
    // in the current-profile record.
    EXPECT_FALSE(page_.open_network());
    EXPECT_TRUE(main_.apply_enabled);
    v.user_types(wpa_passphrase, "correct horse");
    page_.apply_current();
    EXPECT_EQ(radio_.ssids, std::vector<std::string>{"wpa2-home"});
    const auto current = store_.read_current();
    ASSERT_TRUE(current);
    EXPECT_EQ(security_of(current->profile), Security::wpa2_psk);
    EXPECT_EQ(field_text(current->profile.passphrase), "correct horse");
}

TEST_F(SettingsTest, TheWepPassphraseMakesTheKeysAndTheKeyNumberShowsThem)
{
    ui::MemoryView& v = open();
    v.user_clicks(security_wep);
    v.user_types(wep_passphrase, "secret");
    // The 40-bit keys 0 and 2 and the 104-bit key of "secret", worked out by hand.
    EXPECT_EQ(v.text(wep_key), "C93CA31ECA");
    v.user_selects(key_number, 2);
    EXPECT_EQ(v.text(wep_key), "AF8C5062BF");
    // Keys generated from the passphrase are shown in clear, not masked.
    EXPECT_FALSE(v.is_masked(wep_key));
    // Changing the passphrase size also changes the manual size list, and the key box limit
    // becomes 26 hex digits.
    v.user_selects(wep_passphrase_bits, 1);
    EXPECT_EQ(v.selection(wep_manual_bits), 1);
    EXPECT_EQ(v.limit(wep_key), 26);
    EXPECT_EQ(v.text(wep_key), "1C064922046D6517DFEF3B7EF3");
    // Emptying the passphrase empties the generated key.
    v.user_types(wep_passphrase, "");
    EXPECT_EQ(v.text(wep_key), "");
}

TEST_F(SettingsTest, PassphraseBoxesKeepTheirLimitsWhenPassphraseEntryIsChosen)
{
    // The record holds at most 32 and 63 characters: a longer passphrase would be cut on saving
    // and no longer make the keys (or the pre-shared key) that were applied.
    ui::MemoryView& v = open();
    v.user_clicks(security_wep);
    v.user_clicks(wep_manual);
    v.user_clicks(wep_with_passphrase);
    EXPECT_EQ(v.limit(wep_passphrase), 32);
    EXPECT_EQ(v.limit(wpa_passphrase), 63);
    // 40 characters typed, and the box keeps the first 32.
    v.user_types(wep_passphrase, std::string(40, 'p'));
    EXPECT_EQ(v.text(wep_passphrase).size(), 32u);
    EXPECT_TRUE(v.is_enabled(save_button));
}

TEST_F(SettingsTest, AnAdHocProfileKeepsItsChannelUntilOneIsChosen)
{
    ProfilePair p = open_profile("Party", "party");
    // Clearing the infrastructure flag makes the profile ad hoc. Its stored channel 9 is applied
    // until set_adhoc_channel picks another.
    p.profile.flags &= ~profile_flags::infrastructure;
    p.profile.channel = 9;
    seed({p}, 1);
    open();
    page_.apply_current();
    EXPECT_EQ(radio_.channels, std::vector<int32_t>{9});
    page_.set_adhoc_channel(3);
    page_.apply_current();
    EXPECT_EQ(radio_.channels, (std::vector<int32_t>{9, 3}));
}

TEST_F(SettingsTest, AMaskedKeyBoxIsEmptiedByAClick)
{
    ui::MemoryView& v = open();
    v.user_types(network_name, "n");
    v.user_clicks(security_wpa);
    v.user_types(wpa_passphrase, "12345678");
    v.user_types(profile_name, "P");
    ASSERT_TRUE(page_.save_profile());
    ASSERT_TRUE(v.is_masked(wpa_passphrase));
    // Releasing the mouse over a masked box clears both its text and its mask, so the user types a
    // new value instead of editing the hidden one.
    v.user_releases_mouse(wpa_passphrase);
    EXPECT_EQ(v.text(wpa_passphrase), "");
    EXPECT_FALSE(v.is_masked(wpa_passphrase));
}

TEST_F(SettingsTest, TheSaveQuestion)
{
    seed({open_profile("Home", "home-net")}, 1);
    ui::MemoryView& v = open();
    // Nothing is changed yet, so leaving is allowed and no question is asked.
    EXPECT_TRUE(page_.may_leave());
    EXPECT_TRUE(host_dialogs_.modal_runs().empty());

    // Cancel changes: the window may close and the changes are gone.
    v.user_types(network_name, "elsewhere");
    // Cancel in the question throws the edit away and reloads Home, so both the store and the box
    // still show home-net.
    host_dialogs_.responder = [](ui::Dialog&, ui::MemoryView& d) { d.user_clicks(ui::IDCANCEL); };
    EXPECT_TRUE(page_.may_leave());
    EXPECT_EQ(host_dialogs_.modal_runs(), std::vector<int>{CancelConfirm::resource});
    EXPECT_EQ(field_text(stored().profiles[1].ssid), "home-net");
    EXPECT_FALSE(page_.modified());
    EXPECT_EQ(v.text(network_name), "home-net");

    // Save with a name the store refuses: stay.
    v.user_types(network_name, "elsewhere");
    v.user_types(profile_name, "");
    // OK with an empty name tries to save, the save is refused, and leaving is denied. The
    // responder stays set for the next step.
    host_dialogs_.responder = [](ui::Dialog&, ui::MemoryView& d) { d.user_clicks(ui::IDOK); };
    EXPECT_FALSE(page_.may_leave());

    // Save with a name: saved, and the window may close.
    v.user_types(profile_name, "Away");
    // The same OK response now saves under "Away", and leaving is allowed.
    EXPECT_TRUE(page_.may_leave());
    const ProfileTable table = stored();
    const int i = find_profile(table, "Away");
    ASSERT_GT(i, 0);
    EXPECT_EQ(field_text(table.profiles[std::size_t(i)].ssid), "elsewhere");
}

TEST_F(SettingsTest, AdvancedSettingsChangeTheWorkingRecordOnlyOnOk)
{
    ui::MemoryView& v = open();
    host_dialogs_.responder = [](ui::Dialog& d, ui::MemoryView& dv) {
        ASSERT_EQ(d.layout().resource, AdvancedSetting::resource);
        dv.user_clicks(advanced_ids::mode_11g);
        // Cancel throws away the toggle, so mode_11g stays 1 and the page is not marked modified.
        dv.user_clicks(ui::IDCANCEL);
    };
    v.user_clicks(advanced);
    EXPECT_EQ(page_.working().extension.mode_11g, 1);
    EXPECT_FALSE(page_.modified());

    host_dialogs_.responder = [](ui::Dialog&, ui::MemoryView& dv) {
        dv.user_clicks(advanced_ids::mode_11g);
        dv.user_clicks(ui::IDOK);
    };
    v.user_clicks(advanced);
    // OK keeps the toggle: mode_11g goes from 1 to 0 and the page counts as modified.
    EXPECT_EQ(page_.working().extension.mode_11g, 0);
    EXPECT_EQ(page_.working().extension.mode_mimo126, 0);
    EXPECT_TRUE(page_.modified());
}

TEST_F(SettingsTest, AnAdHocChannelChosenIsTheOneApplied)
{
    ui::MemoryView& v = open();
    v.user_clicks(adhoc);
    v.user_types(network_name, "party");
    host_dialogs_.responder = [](ui::Dialog& d, ui::MemoryView& dv) {
        ASSERT_EQ(d.layout().resource, StartAdhoc::resource);
        // The channel is found by its item text, not by its list position.
        dv.user_selects(adhoc_ids::channel, dv.find_item(adhoc_ids::channel, "6"));
        dv.user_clicks(ui::IDOK);
    };
    v.user_clicks(initiate_adhoc);
    EXPECT_EQ(page_.adhoc_channel(), 6);
    page_.apply_current();
    EXPECT_EQ(radio_.channels, std::vector<int32_t>{6});
    EXPECT_EQ(radio_.ssids, std::vector<std::string>{"party"});
}

TEST_F(SettingsTest, AnEmptyNetworkNameLeftStandsForAnyNetwork)
{
    ui::MemoryView& v = open();
    v.user_types(network_name, "");
    // Leaving the box empty puts back the any-network entry, which is item 0.
    v.user_leaves(network_name);
    EXPECT_EQ(v.text(network_name), "<Any available network>");
    EXPECT_EQ(v.selection(network_name), 0);
}

TEST_F(SettingsTest, ResetExtensionGivesTheDefaultRadioOptions)
{
    open();
    host_dialogs_.responder = [](ui::Dialog&, ui::MemoryView& dv) {
        dv.user_selects(advanced_ids::preamble, 0);
        dv.user_clicks(ui::IDOK);
    };
    view_of_page().user_clicks(advanced);
    // The Advanced dialog sets preamble to 0 first, so the reset below has a value to restore.
    ASSERT_EQ(page_.working().extension.preamble, 0u);
    page_.reset_extension();
    const ProfileExtRecord& e = page_.working().extension;
    EXPECT_EQ(e.preamble, 2u);
    EXPECT_EQ(e.frag_threshold, 2346u);
    EXPECT_EQ(e.rts_threshold, 2346u);
    // The four mode fields add up to 4 after the reset.
    EXPECT_EQ(e.mode_11b + e.mode_11g + e.mode_mimo126 + e.mode_mimo240, 4);
    EXPECT_EQ(e.tx_power, 0u);
    EXPECT_EQ(e.density, 0u);
}

TEST_F(SettingsTest, HelpAndAdapterList)
{
    app_.adapter_names = {"VENTORA ORBX420 Wireless USB Adapter"};
    ui::MemoryView& v = open();
    EXPECT_EQ(v.text(adapter), "VENTORA ORBX420 Wireless USB Adapter");
    app_.adapter_names = {"Other adapter"};
    // refresh() reads the adapter names again, replacing the list rather than adding to it.
    page_.refresh();
    EXPECT_EQ(v.items(adapter), std::vector<std::string>{"Other adapter"});
    // Both the help group and the help text are hidden, and showing help makes the text visible
    // again.
    page_.show_help(false);
    EXPECT_FALSE(v.is_visible(help_group));
    EXPECT_FALSE(v.is_visible(help_text));
    page_.show_help(true);
    EXPECT_TRUE(v.is_visible(help_text));
}

}  // namespace
