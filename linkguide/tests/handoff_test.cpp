// "Finish": the records built from the wizard's state, the wizard's store, and the utility's
// store reading what the wizard wrote (and the reverse).
#include "wizard_fixture.h"
#include "testing/paths.h"

#include "linkguide/handoff.h"
#include "orbx420/profile_keys.h"
#include "orbx420/profile_store.h"

#include <algorithm>

namespace {

using namespace linkguide_test;
namespace flags = orbx420::profile_flags;

std::vector<std::uint8_t> raw(const std::string& name)
{
    // A missing product key or missing value both give an empty vector, which tests use to check
    // that nothing was written.
    winhost::HKEY key = nullptr;
    if (winhost::RegOpenKeyEx(winhost::HKEY_LOCAL_MACHINE, "SOFTWARE\\ORBX420", winhost::KEY_READ, &key) != 0)
        return {};
    // A 4000-byte buffer, cut down to the size the query reports.
    std::vector<std::uint8_t> data(4000);
    winhost::DWORD type = 0, size = static_cast<winhost::DWORD>(data.size());
    const long rc = winhost::RegQueryValueEx(key, name, &type, data.data(), &size);
    winhost::RegCloseKey(key);
    if (rc != 0)
        return {};
    data.resize(size);
    return data;
}

class HandoffTest : public WizardTest {
protected:
    // Builds a one-record scan from the raw bytes of r and selects it, so state matches a list
    // page where r was chosen.
    void choose(const RT_BSS_ENTRY& r)
    {
        state_.scan = read_survey_block(std::span<const std::uint8_t>(
                                            reinterpret_cast<const std::uint8_t*>(&r), sizeof r), 1);
        state_.selected_index = 0;
        state_.chosen_ssid = ssid_of(r);
    }
    // The utility's view of the registry, with a language of its own.
    orbx420::Language utility_language_{std::filesystem::path(orbx_testing::data_dir()) / "English.lng"};
};

TEST(HexText, ConvertsFromTheEnd)
{
    struct Case {
        const char* text;
        std::size_t count;
        std::vector<std::uint8_t> bytes;
    };
    // Digits are taken from the end and missing leading bytes stay zero. "ABC" with count 5 gives
    // 00 00 00 0A BC. For "1122334455667" with count 5, only the last ten digits "2334455667" are
    // used. In the "zz" case the expected byte is (35*16+35) mod 256, so each 'z' counts as 35.
    const std::vector<Case> cases = {
        {"0A1b2C3d4E", 5, {0x0A, 0x1B, 0x2C, 0x3D, 0x4E}},
        {"ABC", 5, {0, 0, 0, 0x0A, 0xBC}},
        {"1122334455667", 5, {0x23, 0x34, 0x45, 0x56, 0x67}},
        {"", 5, {0, 0, 0, 0, 0}},
        {"zz", 1, {static_cast<std::uint8_t>((35 * 16 + 35) % 256)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(hex_text_bytes(c.text, c.count), c.bytes);
    }
}

TEST_F(HandoffTest, FlagsByNetworkKind)
{
    struct Case {
        const char* name;
        RT_BSS_ENTRY r;
        std::function<void(WizardState&)> security;
        std::uint32_t flags;
    };
    // Ad hoc differs from open only by infrastructure mode 0, and its expected flags drop from
    // 0x008 to 0x000. A hidden open network gives the same 0x008 as a named one.
    const std::vector<Case> cases = {
        {"open", open_net("O", 50), [](WizardState& s) { s.clear_security(); }, 0x008},
        {"wep", wep_net("W", 50), [](WizardState& s) { s.apply_wep_defaults(); }, 0x409},
        {"wpa-psk", wpa_net("P", 50), [](WizardState& s) { s.wpa_psk = 1; }, 0x41D},
        {"wpa2-psk", wpa2_net("P2", 50), [](WizardState& s) { s.wpa2_psk = 1; }, 0x41F},
        {"hidden without security", open_net("", 50),
         [](WizardState& s) { s.clear_security(); s.no_security = 1; s.hidden_choice = HiddenChoice::none; }, 0x008},
        {"ad hoc", [] {
             RT_BSS_ENTRY r = open_net("A", 50);
             r.m_nInfrastructureMode = 0;
             return r;
         }(), [](WizardState& s) { s.clear_security(); }, 0x000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from fresh state with a one-record scan and the profile name "P".
        state_ = WizardState{};
        choose(c.r);
        c.security(state_);
        state_.profile_name = "P";
        EXPECT_EQ(build_profile(state_).profile.flags, c.flags);
    }
}

// The review page names the security that the profile stores, for a network that announces
// both WPA and WPA2 too (the list page chooses WPA2-PSK for it).
TEST_F(HandoffTest, TheReviewNamesTheSecurityTheProfileStores)
{
    struct Case {
        const char* name;
        std::uint32_t cipher;
        bool wpa2;
        const char* text;
        std::uint32_t kind_bits;
    } cases[] = {{"wpa", 0x04, false, "WPA-PSK", 0x014},
                 {"wpa2", 0x40, true, "WPA2-PSK", 0x016},
                 {"both", 0x44, true, "WPA2-PSK", 0x016}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state_ = WizardState{};
        choose(record("Mixed", 50, 1, 2, c.cipher));
        state_.clear_security();
        (c.wpa2 ? state_.wpa2_psk : state_.wpa_psk) = 1;
        state_.profile_name = "P";
        EXPECT_EQ(security_text(state_), c.text);
        // Only bits 0x016 are compared, which is where the WPA and WPA2 cases differ (0x014 and
        // 0x016).
        EXPECT_EQ(build_profile(state_).profile.flags & 0x016, c.kind_bits);
    }
}

TEST_F(HandoffTest, Wpa2FirstRunFillsTheDefaultEntryAndTheUtilityReadsIt)
{
    choose(wpa2_net("HomeNet", 80));
    state_.wpa2_psk = 1;
    state_.wpa_passphrase = "correct horse";
    state_.profile_name = "Home";
    // A fresh registry holds only the default entry, so the new profile goes to index 1.
    state_.table = store_.load();
    ASSERT_EQ(state_.table.count, 1);

    const orbx420::ProfilePair pair = finish(state_, store_, sleeper_);
    EXPECT_EQ(pair.profile.flags, 0x41Fu);
    EXPECT_EQ(pair.profile.wpa_params[0], 2u);
    EXPECT_EQ(pair.profile.wpa_params[3], 0x40u);
    EXPECT_EQ(orbx420::field_text(pair.profile.passphrase), "correct horse");
    // 13 is the length of "correct horse".
    EXPECT_EQ(pair.profile.passphrase_length, 13u);
    EXPECT_TRUE(std::all_of(std::begin(pair.profile.psk), std::end(pair.profile.psk), [](std::uint8_t b) { return b == 0; }));
    EXPECT_EQ(pair.profile.channel, 6);
    EXPECT_EQ(value(orbx420::kSetupStatusValue), "255");
    // Finishing pauses four times for 250 ms and once for 1000 ms, in that order.
    EXPECT_EQ(sleeper_.waits, (std::vector<long>{250, 250, 250, 250, 1000}));

    // The wizard writes 486-byte main records and a 130-byte extension.
    EXPECT_EQ(raw("ORBX420Profile").size(), 486u);
    EXPECT_EQ(raw("ORBX420ProfileExt").size(), 130u);
    EXPECT_EQ(raw("Profile1").size(), 486u);
    EXPECT_EQ(raw("ORBX420Profile")[5], 1);

    orbx420::ProfileStore utility(utility_language_);
    const orbx420::ProfileTable table = utility.load_table();
    // The utility's own store reads the wizard's table. The new entry at index 1 is active, while
    // the default entry at index 0 is not.
    ASSERT_EQ(table.count, 2);
    EXPECT_EQ(orbx420::field_text(table.profiles[1].profile_name), "Home");
    EXPECT_EQ(orbx420::field_text(table.profiles[1].ssid), "HomeNet");
    EXPECT_EQ(orbx420::security_of(table.profiles[1]), orbx420::Security::wpa2_psk);
    EXPECT_TRUE(table.profiles[1].flags & flags::active);
    EXPECT_FALSE(table.profiles[0].flags & flags::active);
    EXPECT_EQ(table.extensions[1].preamble, 2u);
    EXPECT_EQ(table.extensions[1].frag_threshold, 2346u);

    // Entry 0 as stored took the network's security, with the any-network name.
    const auto stored0 = orbx420::parse_main_value(raw("Profile0"));
    ASSERT_TRUE(stored0);
    EXPECT_EQ(orbx420::field_text(stored0->record.ssid), kAnyNetworkSsid);
    EXPECT_EQ(orbx420::field_text(stored0->record.profile_name), "Default");
    // The low twelve bits are compared with the active mark removed, so only the security kind is
    // checked.
    EXPECT_EQ(stored0->record.flags & 0xFFF & ~flags::active, 0x41Fu);

    const auto current = utility.read_current();
    ASSERT_TRUE(current);
    EXPECT_EQ(orbx420::field_text(current->profile.ssid), "HomeNet");
    EXPECT_EQ(orbx420::field_text(current->profile.passphrase), "correct horse");
}

TEST_F(HandoffTest, NoProfileReplacesTheEarlierNewProfile)
{
    // Two runs with save_profile 0 both store under "New profile". The second replaces the first,
    // so the table ends with two entries and the later SSID, while the extension keeps the typed
    // name.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        state_ = WizardState{};
        choose(open_net(run == 0 ? "First" : "Second", 60));
        state_.clear_security();
        state_.save_profile = 0;
        state_.profile_name = "No Profile";
        state_.table = store_.load();
        const orbx420::ProfilePair pair = finish(state_, store_, sleeper_);
        EXPECT_EQ(orbx420::field_text(pair.profile.profile_name), "New profile");
        EXPECT_EQ(orbx420::field_text(pair.extension.profile_name), "No Profile");
    }
    const orbx420::ProfileTable table = store_.load();
    ASSERT_EQ(table.count, 2);
    EXPECT_EQ(orbx420::field_text(table.profiles[1].profile_name), "New profile");
    EXPECT_EQ(orbx420::field_text(table.profiles[1].ssid), "Second");
}

TEST_F(HandoffTest, StoredNameIsReplacedAndBecomesActive)
{
    orbx420::ProfileStore utility(utility_language_);
    orbx420::ProfileTable table = utility.load_table();
    orbx420::ProfilePair other{orbx420::empty_profile(), orbx420::default_extension("Other")};
    orbx420::set_field(other.profile.profile_name, "Other");
    orbx420::set_field(other.profile.ssid, "OtherNet");
    other.profile.flags = flags::infrastructure | flags::active;
    orbx420::ProfilePair home = other;
    orbx420::set_field(home.profile.profile_name, "Home");
    orbx420::set_field(home.profile.ssid, "OldNet");
    home.profile.flags = flags::infrastructure;
    table.profiles[1] = other.profile;
    table.extensions[1] = other.extension;
    table.profiles[2] = home.profile;
    table.extensions[2] = orbx420::default_extension("Home");
    // Other (index 1, active) and Home (index 2) are stored before the run, so finishing under
    // "Home" must rewrite index 2 rather than append.
    table.count = 3;
    ASSERT_TRUE(utility.save_table(table));

    choose(wep_net("NewNet", 60));
    state_.apply_wep_defaults();
    state_.wep_passphrase_mode = 0;
    state_.wep_hex_mode = 1;
    // Ten hex digits give a 5-byte key, 26 give 13 bytes, and an empty text gives length 0, as the
    // key_length checks below expect.
    state_.key_texts = {"0102030405", "", std::string(26, 'F'), ""};
    state_.key_index = 2;
    state_.profile_name = "Home";
    state_.table = store_.load();
    ASSERT_EQ(state_.table.count, 3);
    finish(state_, store_, sleeper_);

    const orbx420::ProfileTable after = utility.load_table();
    ASSERT_EQ(after.count, 3);
    const orbx420::ProfileRecord& p = after.profiles[2];
    EXPECT_EQ(orbx420::field_text(p.ssid), "NewNet");
    EXPECT_TRUE(p.flags & flags::active);
    EXPECT_FALSE(after.profiles[1].flags & flags::active);
    EXPECT_EQ(p.key_length[0], 5);
    EXPECT_EQ(p.key_length[1], 0);
    EXPECT_EQ(p.key_length[2], 13);
    EXPECT_EQ(p.key_length[3], 0);
    EXPECT_EQ(p.default_key_index, 2);
    EXPECT_EQ(p.key[0][4], 0x05);
    EXPECT_EQ(p.key[2][12], 0xFF);
    EXPECT_EQ(orbx420::key_text_of(p, 0), "0102030405");
    // Hex mode is stored as wep_manual 1 in the extension.
    EXPECT_EQ(after.extensions[2].wep_manual, 1);
}

TEST_F(HandoffTest, WepPassphraseKeysAreTheUtilitysAndTheSizeIsKept)
{
    choose(wep_net("W", 60));
    state_.apply_wep_defaults();
    state_.wep_passphrase = "abcdefg";
    // Size 1 is expected to give 13-byte keys, the same in all four slots.
    state_.wep_passphrase_size = 1;
    state_.profile_name = "W";
    state_.table = store_.load();
    const orbx420::ProfilePair pair = finish(state_, store_, sleeper_);
    // The first 13 bytes of MD5 over "abcdefg" repeated to 64 bytes, worked out by hand.
    const std::uint8_t key[13] = {0xFC, 0xD5, 0xBF, 0x7D, 0xFB, 0x29, 0x31,
                                  0x1D, 0xD5, 0xE6, 0xCA, 0xC5, 0x05};
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(pair.profile.key_length[k], 13);
        EXPECT_EQ(std::memcmp(pair.profile.key[k], key, sizeof key), 0);
    }
    const auto ext = orbx420::parse_ext_value(raw("ORBX420ProfileExt"));
    ASSERT_TRUE(ext);
    EXPECT_EQ(wep_passphrase_size(ext->record), 1u);
    EXPECT_EQ(orbx420::field_text(ext->record.wep_passphrase), "abcdefg");
    // 7 is the length of "abcdefg".
    EXPECT_EQ(ext->record.wep_passphrase_length, 7u);
}

std::uint32_t u32_at(const std::vector<std::uint8_t>& v, std::size_t at)
{
    // Little-endian read with bounds checks. For example, bytes 1F 04 00 00 give 0x41F, and at()
    // throws if fewer than four bytes remain.
    return std::uint32_t(v.at(at)) | std::uint32_t(v.at(at + 1)) << 8 |
           std::uint32_t(v.at(at + 2)) << 16 | std::uint32_t(v.at(at + 3)) << 24;
}

std::string text_at(const std::vector<std::uint8_t>& v, std::size_t at, std::size_t width)
{
    std::string s;
    // Stops at the first zero byte or after width bytes; at() throws if the field runs past the
    // end before either.
    for (std::size_t i = at; i < at + width && v.at(i) != 0; ++i)
        s.push_back(static_cast<char>(v[i]));
    return s;
}

// What the wizard stores, read from the raw registry values at the offsets of the stored format
// (header of 6 bytes, then the record), not through the record reader.
TEST_F(HandoffTest, StoredValuesCarryEachFieldAtItsOffset)
{
    choose(wpa2_net("HomeNet", 80));
    state_.wpa2_psk = 1;
    state_.wpa_passphrase = "correct horse";
    state_.profile_name = "Home";
    state_.wep_passphrase = "kept phrase";
    state_.wep_passphrase_size = 1;
    state_.table = store_.load();
    finish(state_, store_, sleeper_);

    // The table's entry carries the active mark besides.
    for (const auto& [name, flags] : {std::pair{"ORBX420Profile", 0x41Fu}, {"Profile1", 0x61Fu}}) {
        SCOPED_TRACE(name);
        const auto v = raw(name);
        ASSERT_EQ(v.size(), 486u) << "the wizard's record stops after the key";
        EXPECT_EQ(text_at(v, 0, 4), "Qorv");
        EXPECT_EQ(v[4], 4);
        EXPECT_EQ(text_at(v, 6, 50), "Home");
        EXPECT_EQ(text_at(v, 56, 33), "HomeNet");
        EXPECT_EQ(std::vector<std::uint8_t>(v.begin() + 92, v.begin() + 98),
                  (std::vector<std::uint8_t>{0x02, 0, 0, 0, 0, 80}))
            << "the access point chosen";
        EXPECT_EQ(u32_at(v, 98), flags);
        // Channel is a 16-bit little-endian field at offset 102.
        EXPECT_EQ(v[102] | v[103] << 8, 6) << "channel";
        EXPECT_EQ(u32_at(v, 178), 2u) << "the network's security word";
        EXPECT_EQ(u32_at(v, 190), 0x40u) << "the network's cipher flags";
        EXPECT_EQ(text_at(v, 194, 256), "correct horse");
        EXPECT_EQ(u32_at(v, 450), 13u);
    }
    EXPECT_EQ(raw("ORBX420Profile")[5], 1);

    const auto x = raw("ORBX420ProfileExt");
    ASSERT_EQ(x.size(), 130u);
    EXPECT_EQ(text_at(x, 0, 4), "Tesk");
    EXPECT_EQ(x[4], 4);
    EXPECT_EQ(x[5], 1);
    EXPECT_EQ(text_at(x, 6, 50), "Home");
    EXPECT_EQ(u32_at(x, 58), 2346u) << "fragmentation threshold";
    // The four bytes at offsets 62 to 65 are all expected to be 1.
    EXPECT_EQ(std::vector<std::uint8_t>(x.begin() + 62, x.begin() + 66),
              (std::vector<std::uint8_t>{1, 1, 1, 1}));
    EXPECT_EQ(u32_at(x, 70), 2u) << "preamble";
    EXPECT_EQ(u32_at(x, 78), 2346u) << "RTS threshold";
    EXPECT_EQ(x[86], 0) << "keys from a passphrase";
    EXPECT_EQ(text_at(x, 87, 33), "kept phrase");
    EXPECT_EQ(u32_at(x, 122), 1u) << "the WEP passphrase size: 128-bit";
    EXPECT_EQ(u32_at(x, 126), 11u);
}

TEST_F(HandoffTest, WizardReadsWhatTheUtilityStored)
{
    orbx420::ProfileStore utility(utility_language_);
    orbx420::ProfileTable table = utility.load_table();
    orbx420::ProfileRecord r = orbx420::empty_profile();
    orbx420::set_field(r.profile_name, "Cafe");
    orbx420::set_field(r.ssid, "CafeNet");
    r.flags = flags::infrastructure;
    table.profiles[1] = r;
    table.extensions[1] = orbx420::default_extension("Cafe");
    table.count = 2;
    ASSERT_TRUE(utility.save_table(table));
    // The utility writes a 490-byte record, four bytes longer than the wizard's, and the wizard's
    // reader still loads it.
    EXPECT_EQ(raw("Profile1").size(), 490u);  // the utility's record

    const orbx420::ProfileTable mine = store_.load();
    ASSERT_EQ(mine.count, 2);
    EXPECT_EQ(orbx420::field_text(mine.profiles[0].profile_name), "Default");
    EXPECT_EQ(orbx420::field_text(mine.profiles[0].ssid), kAnyNetworkSsid);
    EXPECT_EQ(orbx420::field_text(mine.profiles[1].profile_name), "Cafe");
    EXPECT_EQ(orbx420::field_text(mine.profiles[1].ssid), "CafeNet");
}

TEST_F(HandoffTest, FullTableAddsNothingButWritesTheCurrentProfile)
{
    orbx420::ProfileTable table = store_.load();
    for (int n = 1; n < orbx420::kMaxProfiles; ++n) {
        orbx420::set_field(table.profiles[static_cast<std::size_t>(n)].profile_name, "P" + std::to_string(n));
        table.extensions[static_cast<std::size_t>(n)] = orbx420::default_extension("P" + std::to_string(n));
    }
    // Fills every slot, so the table is already at kMaxProfiles (100, as the assertion below
    // requires) before finishing.
    table.count = orbx420::kMaxProfiles;
    ASSERT_TRUE(store_.save(table));
    choose(open_net("Late", 50));
    state_.profile_name = "Late";
    state_.table = store_.load();
    ASSERT_EQ(state_.table.count, 100);
    finish(state_, store_, sleeper_);
    EXPECT_EQ(store_.load().count, 100);
    // No entry named "Late" is added, yet the current profile value still holds the new network.
    EXPECT_EQ(orbx420::find_profile(store_.load(), "Late"), -1);
    const auto current = orbx420::parse_main_value(raw("ORBX420Profile"));
    ASSERT_TRUE(current);
    EXPECT_EQ(orbx420::field_text(current->record.ssid), "Late");
}

TEST_F(HandoffTest, WithoutTheProductKeyOnlyTheDefaultEntryLoads)
{
    // Deletes the product key's contents and then the key itself, so load falls back to the
    // default entry only.
    ASSERT_EQ(winhost::RegDeleteTree(winhost::HKEY_LOCAL_MACHINE, "SOFTWARE\\ORBX420"), 0);
    winhost::RegDeleteKey(winhost::HKEY_LOCAL_MACHINE, "SOFTWARE\\ORBX420");
    EXPECT_EQ(store_.load().count, 1);
    choose(open_net("Any", 50));
    state_.profile_name = "X";
    state_.table = store_.load();
    finish(state_, store_, sleeper_);  // the writes are skipped, the run goes on
    // No current profile value exists afterwards, since finish skipped every write without failing
    // the run.
    EXPECT_TRUE(raw("ORBX420Profile").empty());
}

}  // namespace
