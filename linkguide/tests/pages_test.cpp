// The network and security pages driven through the in-memory view.
#include "wizard_fixture.h"

namespace {

using namespace linkguide_test;
using P = CHiddenNetworkPage;

// Fixture for the page tests: everything of WizardTest, plus a way to start a page as if the
// network list had already been passed.
class PagesTest : public WizardTest {
protected:
    // The state as the network list leaves it with these records, the first chosen.
    void choose(const std::vector<RT_BSS_ENTRY>& records, int index = 0)
    {
        // The records go to the survey first, so a page that reads the survey itself sees the same
        // networks that state_.scan holds.
        survey(records);
        // The table comes back sorted strongest first, so index counts in that order: records {wpa
        // 60, open 50} give the WPA record at index 0.
        state_.scan = read_survey_block(survey_.block, static_cast<std::intptr_t>(records.size()));
        state_.selected_index = index;
        // For a hidden record the name is empty, so chosen_ssid starts empty until the hidden page
        // asks for one.
        state_.chosen_ssid = ssid_of(state_.chosen());
    }
};

// Each case puts its network at strength 90 between 30 and 50. It therefore sorts to row 0, which
// the responder selects, and its security kind alone decides the route.
TEST_F(PagesTest, NetworkListSortsFillsAndRoutesByTheChosenNetwork)
{
    struct Case {
        const char* name;
        RT_BSS_ENTRY chosen;
        // The routing flag that state_ must carry once the run ends.
        int page;
        // Every resource run modally, in order: 131 is the list, 137 the WEP notice, 136 the WPA
        // notice.
        std::vector<int> dialogs;
    };
    const std::vector<Case> cases = {
        {"open", open_net("Open", 90), page::save_profile, {131}},
        {"wep", wep_net("Wep", 90), page::wep_option, {131, 137}},
        {"wpa2", wpa2_net("Wpa2", 90), page::wpa_passphrase, {131, 136}},
        {"hidden wpa2", record("", 90, 1, 2, 0x40), page::hidden, {131}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh state for each case, so a flag set in an earlier case cannot make this case's
        // flagged check pass.
        WizardState fresh;
        state_ = fresh;
        // A host of its own for each case, so modal_runs lists only this case's dialogs.
        ui::MemoryDialogHost host;
        std::vector<std::string> listed;
        host.responder = [&](ui::Dialog& d, ui::MemoryView& v) {
            if (d.layout().resource != CNetworkListPage::resource) {
                // The notice that follows the choice is closed by a button: 1076 on the WPA
                // notice, 1075 on any other.
                click(v, d.layout().resource == 136 ? 1076 : 1075);
                return;
            }
            listed = v.items(CNetworkListPage::list);
            EXPECT_FALSE(v.is_enabled(1013));  // networks came: no way back
            v.user_selects(CNetworkListPage::list, 0);
            click(v, 1014);
        };
        // The context is built on the local host, not the fixture's, so the responder above
        // answers every dialog.
        WizardContext ctx{state_, language_, sleeper_, utility_, machine_, survey_, survey_, host};
        survey({open_net("Weak", 30), c.chosen, open_net("Mid", 50)});
        CNetworkListPage page(ctx);
        ASSERT_EQ(host.run_modal(page), ui::IDOK);
        ASSERT_EQ(listed.size(), 3u);
        // A row is a space, the name, a tab, a space and the signal. The hidden case has an empty
        // name and gives " \t 90".
        EXPECT_EQ(listed[0], std::string(" ") + c.chosen.m_szSsid + "\t 90");
        EXPECT_EQ(listed[1], " Mid\t 50");
        EXPECT_EQ(listed[2], " Weak\t 30");
        EXPECT_EQ(host.modal_runs(), c.dialogs);
        // Empty means every dialog was closed by the button its responder clicked.
        EXPECT_EQ(host.stuck_modals(), std::vector<int>{}) << "a dialog its OK button does not close";
        EXPECT_TRUE(state_.flagged(c.page));
        // Besides routing, a run of the list also writes the setup status value and the survey
        // window's caption.
        EXPECT_EQ(value(orbx420::kSetupStatusValue), "255");
        EXPECT_EQ(survey_.window_caption, "VENTORA Wireless Adapter");
    }
}

// A run from the utility that finds no networks keeps 1013 usable and 1014 not. The notice comes
// at the first paint, and 1013 ends the run with IDCANCEL.
TEST_F(PagesTest, EmptyNetworkListOnARunFromTheUtilityGrowsTellsSoAtFirstPaintAndShrinksOnBack)
{
    survey({});
    state_.called_from_utility = true;
    CNetworkListPage page(ctx_);
    std::vector<bool> played;
    // Records each animation: true when the page grows, false when it shrinks.
    page.animate = [&](bool grow) { played.push_back(grow); };
    script_.on(131, [&](ui::Dialog&, ui::MemoryView& v) {
        EXPECT_TRUE(v.is_enabled(1013));
        EXPECT_FALSE(v.is_enabled(1014));
        EXPECT_EQ(page.default_button(), 1023);
        // The first paint shows the 00401 text of IDD_DLGMES once and plays the growing animation.
        // The second paint adds neither, which is why boxes_ holds one entry and played two.
        page.first_paint();
        page.first_paint();  // only the first one counts
        click(v, 1013);
    });
    EXPECT_EQ(host_.run_modal(page), ui::IDCANCEL);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0], language_.text("IDD_DLGMES", "00401"));
    // Leaving through 1013 also clears the utility flag. The second page below therefore runs as a
    // plain run.
    EXPECT_FALSE(state_.called_from_utility);
    // true from the first paint, false from the click on 1013.
    EXPECT_EQ(played, (std::vector<bool>{true, false}));

    // Cancel ends the run as plainly as it says.
    played.clear();
    CNetworkListPage again(ctx_);
    again.animate = [&](bool grow) { played.push_back(grow); };
    script_.on(131, [&](ui::Dialog&, ui::MemoryView& v) {
        again.first_paint();
        // 1023 is the default button from the first half. Here it cancels, with no animation at
        // paint or at close.
        click(v, 1023);
    });
    EXPECT_EQ(host_.run_modal(again), ui::IDCANCEL);
    EXPECT_TRUE(played.empty()) << "no run from the utility, no Back";
}

TEST_F(PagesTest, WpaPassphraseNeedsEightCharactersAndTakesAtMost63)
{
    choose({wpa2_net("Home", 70)});
    // wpa2_psk picks the WPA2-PSK wording of the prompt. hide_wpa_passphrase shows the masked
    // field and hides the plain one.
    state_.wpa2_psk = 1;
    state_.hide_wpa_passphrase = 1;
    CWpaPassphrasePage page(ctx_);
    script_.on(133, [&](ui::Dialog&, ui::MemoryView& v) {
        EXPECT_EQ(v.text(1088), "Enter the WPA2-PSK passphrase:");
        EXPECT_TRUE(v.is_visible(CWpaPassphrasePage::masked));
        EXPECT_FALSE(v.is_visible(CWpaPassphrasePage::plain));
        // Seven characters are one short. 1079 stays disabled, and the default stays on 1078 until
        // the eighth arrives.
        type(v, CWpaPassphrasePage::masked, "1234567");
        EXPECT_FALSE(v.is_enabled(1079));
        EXPECT_EQ(page.default_button(), 1078);
        type(v, CWpaPassphrasePage::masked, "12345678");
        EXPECT_TRUE(v.is_enabled(1079));
        EXPECT_EQ(page.default_button(), 1079);
        // 64 characters typed, and the field keeps the first 63.
        type(v, CWpaPassphrasePage::masked, std::string(64, 'p'));
        EXPECT_EQ(v.text(CWpaPassphrasePage::masked).size(), 63u);
        click(v, 1079);
    });
    EXPECT_EQ(host_.run_modal(page), ui::IDOK);
    // What reaches the state is the field's 63-character text, and the route goes on to saving the
    // profile.
    EXPECT_EQ(state_.wpa_passphrase, std::string(63, 'p'));
    EXPECT_TRUE(state_.flagged(page::save_profile));
}

// The route back (1078) from the WPA page depends on how many kinds of hidden network were seen.
// With one kind, the hidden page is skipped and the network routing comes next. With two kinds, it
// goes back to the hidden page. Both ways end with IDOK.
TEST_F(PagesTest, BackFromWpaPageOfAHiddenNetwork)
{
    struct Case {
        const char* name;
        std::vector<RT_BSS_ENTRY> records;
        int page;
    };
    const std::vector<Case> cases = {
        {"only hidden wpa", {wpa_net("", 60), wpa_net("", 50)}, page::route_networks},
        {"only hidden wpa2", {wpa2_net("", 60)}, page::route_networks},
        {"hidden wpa and open", {wpa_net("", 60), open_net("", 50)}, page::hidden},
        {"hidden wpa and wpa2", {wpa_net("", 60), wpa2_net("", 50)}, page::hidden},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        choose(c.records);
        CWpaPassphrasePage page(ctx_);
        script_.on(133, [](ui::Dialog&, ui::MemoryView& v) { click(v, 1078); });
        EXPECT_EQ(host_.run_modal(page), ui::IDOK);
        EXPECT_TRUE(state_.flagged(c.page));
    }
}

TEST_F(PagesTest, WepPassphraseOf128BitsFillsAllFourKeysAndSizeChangeEmptiesIt)
{
    choose({wep_net("Wep", 70)});
    // The WEP defaults are applied before the page opens. The hex test then changes two of these
    // modes.
    state_.apply_wep_defaults();
    CWepPassphrasePage page(ctx_);
    script_.on(138, [&](ui::Dialog&, ui::MemoryView& v) {
        // 1041 is disabled while the passphrase is empty.
        EXPECT_FALSE(v.is_enabled(1041));
        type(v, CWepPassphrasePage::masked, "secret words");
        EXPECT_TRUE(v.is_enabled(1041));
        v.user_selects(CWepPassphrasePage::size, 1);  // 128 bits: the passphrase goes
        EXPECT_EQ(v.text(CWepPassphrasePage::masked), "");
        // The size change clears the stored passphrase as well as the field.
        EXPECT_EQ(state_.wep_passphrase, "");
        EXPECT_FALSE(v.is_enabled(1041));
        type(v, CWepPassphrasePage::masked, "secret words");
        click(v, 1041);
    });
    EXPECT_EQ(host_.run_modal(page), ui::IDOK);
    EXPECT_EQ(state_.wep_passphrase_size, 1);
    // A 128-bit WEP key is 26 hex digits. The one passphrase gives the same key in all four slots,
    // each marked with size 1.
    ASSERT_EQ(state_.key_texts[0].size(), 26u);
    for (const std::string& k : state_.key_texts)
        EXPECT_EQ(k, state_.key_texts[0]);
    EXPECT_EQ(state_.key_sizes, (std::array<int, 4>{1, 1, 1, 1}));
    EXPECT_EQ(state_.current_key_text, state_.key_texts[0]);
    EXPECT_TRUE(state_.flagged(page::save_profile));
}

TEST_F(PagesTest, WepHexKeyNeedsTenDigitsAt64Bits)
{
    choose({wep_net("Wep", 70)});
    state_.apply_wep_defaults();
    // The passphrase mode is off and the hex mode is on, so the hex page applies.
    state_.wep_passphrase_mode = 0;
    state_.wep_hex_mode = 1;
    CWepHexPage page(ctx_);
    script_.on(135, [&](ui::Dialog&, ui::MemoryView& v) {
        // At 64 bits, nine digits are one short. 1068 stays disabled and 1069 is the default,
        // until ten digits enable 1068.
        type(v, CWepHexPage::plain, "123456789");
        EXPECT_FALSE(v.is_enabled(1068));
        EXPECT_EQ(page.default_button(), 1069);
        type(v, CWepHexPage::plain, "1234567890");
        EXPECT_TRUE(v.is_enabled(1068));
        EXPECT_EQ(page.default_button(), 1068);
        type(v, CWepHexPage::plain, "12345678901");  // the field takes 10
        EXPECT_EQ(v.text(CWepHexPage::plain), "1234567890");
        // Key 2 is chosen and switched to 128 bits, and from then on 26 digits are accepted.
        v.user_selects(CWepHexPage::key, 2);
        v.user_selects(CWepHexPage::size, 1);
        type(v, CWepHexPage::plain, std::string(26, 'A'));
        EXPECT_TRUE(v.is_enabled(1068));
        click(v, 1068);
    });
    EXPECT_EQ(host_.run_modal(page), ui::IDOK);
    // Key 0 keeps its ten digits after the switch, so each key slot holds its own text and size.
    EXPECT_EQ(state_.key_texts[0], "1234567890");
    EXPECT_EQ(state_.key_texts[2], std::string(26, 'A'));
    EXPECT_EQ(state_.key_sizes, (std::array<int, 4>{0, 0, 1, 0}));
    EXPECT_EQ(state_.key_index, 2);
}

TEST_F(PagesTest, HiddenPageShowsTheKindsSeen)
{
    struct Case {
        const char* name;
        HiddenCounts counts;
        std::vector<ui::ControlId> rows;
    };
    // Counts are open, WEP, WPA, WPA2. A kind gets a row when it was seen, in the order WEP, WPA,
    // WPA2. The none row comes last, when an open network was seen or nothing at all.
    const std::vector<Case> cases = {
        {"wpa2 and open", {1, 0, 0, 1}, {P::wpa2, P::none}},
        {"open only", {2, 0, 0, 0}, {P::none}},
        {"nothing", {0, 0, 0, 0}, {P::none}},
        {"all", {1, 1, 1, 1}, {P::wep, P::wpa, P::wpa2, P::none}},
        {"wep and wpa", {0, 1, 1, 0}, {P::wep, P::wpa}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(P::arrangement(c.counts), c.rows);
    }
}

TEST_F(PagesTest, HiddenPageWantsANameAndAKindThenSetsTheCipher)
{
    // Both networks are hidden, so the kinds offered are WPA2 and none.
    choose({wpa2_net("", 60), open_net("", 40)});
    CHiddenNetworkPage page(ctx_);
    script_.on(140, [&](ui::Dialog&, ui::MemoryView& v) {
        EXPECT_TRUE(v.is_visible(P::wpa2));
        EXPECT_TRUE(v.is_visible(P::none));
        EXPECT_FALSE(v.is_visible(P::wep));
        // 1123 needs both a name and a kind. A name alone keeps it disabled.
        EXPECT_FALSE(v.is_enabled(1123));
        type(v, P::ssid, "Secret");
        EXPECT_FALSE(v.is_enabled(1123));
        click(v, P::wpa2);
        EXPECT_TRUE(v.is_enabled(1123));
        click(v, 1123);
    });
    EXPECT_EQ(host_.run_modal(page), ui::IDOK);
    EXPECT_EQ(state_.chosen_ssid, "Secret");
    EXPECT_EQ(state_.wpa2_psk, 1);
    EXPECT_EQ(state_.hidden_choice, HiddenChoice::wpa2_psk);
    // The chosen record takes the cipher value that the hidden WPA2 record of the first test
    // carries.
    EXPECT_EQ(state_.chosen().m_dwCipherFlags, 0x40u);
    EXPECT_TRUE(state_.flagged(page::wpa_passphrase));
}

TEST_F(PagesTest, SaveProfileNamesAndItsTwoDialogs)
{
    struct Case {
        const char* name;
        // What the user does on the save page, 142.
        std::function<void(ui::MemoryView&)> act;
        std::vector<int> dialogs;
        int result;
        std::string profile;
        int page;
    };
    const std::vector<Case> cases = {
        {"placeholder left", [](ui::MemoryView& v) { click(v, 1138); }, {142}, ui::IDOK, "Profile", page::review},
        {"no", [](ui::MemoryView& v) { click(v, CSaveProfilePage::no); click(v, 1138); }, {142}, ui::IDOK,
         "No Profile", page::review},
        {"new name", [](ui::MemoryView& v) { type(v, CSaveProfilePage::name, "Office"); click(v, 1138); }, {142},
         ui::IDOK, "Office", page::review},
        {"stored name", [](ui::MemoryView& v) { type(v, CSaveProfilePage::name, "Home"); click(v, 1138); },
         {142, 169}, ui::IDOK, "Home", page::review},
        {"default in any case", [](ui::MemoryView& v) { type(v, CSaveProfilePage::name, "dEfAuLt"); click(v, 1138); },
         {142, 170}, ui::IDOK, "dEfAuLt", page::save_profile},
    };
    // A stored "Home".
    WizardState stored;
    // A stored profile named "Home" is added through store_, the same store the page is given.
    stored.table = store_.load();
    orbx420::ProfileRecord home = orbx420::empty_profile();
    orbx420::set_field(home.profile_name, "Home");
    store_.add_or_replace(stored.table, home, orbx420::default_extension("Home"));

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        choose({wpa2_net("Net", 70)});
        // Saving is switched on, so the page takes a name rather than skipping.
        state_.save_profile = 1;
        ui::MemoryDialogHost host;
        host.responder = [&](ui::Dialog& d, ui::MemoryView& v) {
            // 169 is the name-in-use dialog: its 1245 is checked and 1236 closes it. 170 is the
            // reserved-name dialog: 1254 is disabled and 1253 closes it.
            if (d.layout().resource == 169) {
                EXPECT_EQ(v.check(1245), ui::Check::checked);
                click(v, 1236);
            } else if (d.layout().resource == 170) {
                EXPECT_FALSE(v.is_enabled(1254));
                click(v, 1253);
            } else {
                c.act(v);
            }
        };
        WizardContext ctx{state_, language_, sleeper_, utility_, machine_, survey_, survey_, host};
        // Each case starts a new page on the store that already holds "Home".
        CSaveProfilePage page(ctx, store_);
        EXPECT_EQ(host.run_modal(page), c.result);
        EXPECT_EQ(host.modal_runs(), c.dialogs);
        EXPECT_EQ(host.stuck_modals(), std::vector<int>{}) << "a dialog its OK button does not close";
        EXPECT_EQ(state_.profile_name, c.profile);
        // A name already stored goes to 169 and still on to the review. "dEfAuLt" matches the
        // reserved name in any case, goes to 170, and stays on the save page.
        EXPECT_TRUE(state_.flagged(c.page));
    }
}

TEST_F(PagesTest, NameOfSpacesCannotBeConfirmed)
{
    choose({open_net("Net", 70)});
    CSaveProfilePage page(ctx_, store_);
    script_.on(142, [&](ui::Dialog&, ui::MemoryView& v) {
        EXPECT_EQ(v.text(1153), "No Security");  // an open network
        // Focusing the name field clears its placeholder, so the field is empty and 1138 disabled.
        page.name_focused();
        EXPECT_EQ(v.text(CSaveProfilePage::name), "");
        EXPECT_FALSE(v.is_enabled(1138));
        // A name of spaces only counts as no name.
        type(v, CSaveProfilePage::name, "   ");
        EXPECT_FALSE(v.is_enabled(1138));
        EXPECT_EQ(page.default_button(), 1139);
        // The click on the disabled 1138 does not end the run. 1139 then cancels it.
        click(v, 1138);
        click(v, 1139);
    });
    EXPECT_EQ(host_.run_modal(page), ui::IDCANCEL);
}

TEST_F(PagesTest, ReviewShortensLongTextsAndNamesTheSecurity)
{
    // Both the network name and the profile name are 13 characters, one more than shown in full.
    choose({wpa2_net("ThirteenChars", 70)});
    state_.wpa2_psk = 1;
    state_.profile_name = "A13CharacterN";
    CReviewPage page(ctx_, store_);
    script_.on(141, [&](ui::Dialog&, ui::MemoryView& v) {
        // A text longer than 12 characters keeps its first 12, followed by "...". The tooltip
        // keeps the full name.
        EXPECT_EQ(v.text(CReviewPage::profile), "A13Character...");
        EXPECT_EQ(v.text(CReviewPage::ssid), "ThirteenChar...");
        EXPECT_EQ(page.profile_tip(), "A13CharacterN");
        EXPECT_EQ(v.text(CReviewPage::security), "WPA2-PSK");
        click(v, 1160);
    });
    EXPECT_EQ(host_.run_modal(page), ui::IDCANCEL);
    // Exactly 12 characters are left as they are.
    EXPECT_EQ(shorten("exactly12chr"), "exactly12chr");
}

}  // namespace
