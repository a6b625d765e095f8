// Advanced Settings and Ad Hoc Setting through the in-memory view: what they show of a record,
// the wireless-mode rules, the rates, the sliders, and the channels of each region.
#include "orbx420/advanced_dialog.h"

#include "pages_fixture.h"
#include "testing/cases.h"

namespace {

using namespace orbx420;
using namespace orbx420::advanced_ids;
using namespace orbx420_test;
using ui::Check;

class AdvancedTest : public PageTest {
protected:
    // Runs the dialog on `record`; `act` plays the user, then the dialog ends as act leaves it.
    int run(AdvancedSetting& dialog, std::function<void(ui::MemoryView&)> act)
    {
        // The responder runs inside run_modal while the dialog is up, so the EXPECTs in act see
        // the live controls.
        host_dialogs_.responder = [act](ui::Dialog&, ui::MemoryView& v) { act(v); };
        return host_dialogs_.run_modal(dialog);
    }

    // True only for Check::checked; any other state counts as off.
    static bool on(ui::MemoryView& v, ui::ControlId id) { return v.check(id) == Check::checked; }

    // Each test starts from the default extension record for profile P and changes only the fields
    // it tests.
    ProfileExtRecord record_ = default_extension("P");
};

TEST_F(AdvancedTest, ShowsTheRecordAndAZeroThresholdAsTheLargest)
{
    // A zero RTS threshold shows as 2346, the slider's top. Stored numbers map to list text:
    // preamble 1 is Short, density 2 is High, tx_power 1 is 50%, and tx_rate 11 is 5.5Mbps. The
    // rate box holds that text yet is hidden and disabled here.
    record_.rts_threshold = 0;
    record_.frag_threshold = 1000;
    record_.preamble = 1;
    record_.density = 2;
    record_.tx_power = 1;
    record_.mode_mimo240 = 0;
    record_.tx_rate = 11;
    AdvancedSetting dialog(english_, record_, false);
    run(dialog, [&](ui::MemoryView& v) {
        EXPECT_EQ(v.caption(), "Advanced Settings");
        EXPECT_EQ(v.position(rts_slider), 2346);
        EXPECT_EQ(v.text(rts_value), "2346");
        EXPECT_EQ(v.position(frag_slider), 1000);
        EXPECT_EQ(v.text(frag_value), "1000");
        EXPECT_EQ(v.state(rts_value)->text_color, ui::rgb(0, 0, 255));
        EXPECT_EQ(v.text(preamble), "Short");
        EXPECT_EQ(v.text(density), "High");
        EXPECT_EQ(v.text(power), "50%");
        EXPECT_FALSE(on(v, mode_mimo240));
        EXPECT_TRUE(on(v, mode_mimo126));
        EXPECT_EQ(v.text(rate), "5.5Mbps");
        EXPECT_FALSE(v.is_visible(rate));
        EXPECT_FALSE(v.is_enabled(rate));
    });
}

TEST_F(AdvancedTest, AThresholdAboveTheRangeShowsAsTheLargest)
{
    // A stored value is not trusted to be in the slider's range.
    record_.frag_threshold = 5000;
    record_.rts_threshold = 256;
    AdvancedSetting dialog(english_, record_, false);
    run(dialog, [&](ui::MemoryView& v) {
        // 5000 shows as 2346 and OK writes that clamped value back; 256 lies in range and
        // round-trips.
        EXPECT_EQ(v.text(frag_value), "2346");
        EXPECT_EQ(v.text(rts_value), "256");
        v.user_clicks(ui::IDOK);
    });
    EXPECT_EQ(dialog.record().frag_threshold, 2346u);
    EXPECT_EQ(dialog.record().rts_threshold, 256u);
}

TEST_F(AdvancedTest, MovingASliderShowsItsValue)
{
    AdvancedSetting dialog(english_, record_, false);
    run(dialog, [&](ui::MemoryView& v) {
        // As the Qt slider tells a move: the position set, then the notification.
        v.set_position(rts_slider, 999);
        v.events->command(rts_slider, 0);
        EXPECT_EQ(v.text(rts_value), "999");
        // Moving one slider leaves the other slider's text alone.
        EXPECT_EQ(v.text(frag_value), "2346");
        v.set_position(frag_slider, 300);
        v.events->command(frag_slider, 0);
        EXPECT_EQ(v.text(frag_value), "300");
    });
}

TEST_F(AdvancedTest, TheRateListFollowsTheModes)
{
    AdvancedSetting dialog(english_, record_, false);
    run(dialog, [&](ui::MemoryView& v) {
        // The full list: Automatic, eight 802.11g rates, then four 802.11b rates, 13 items in all.
        EXPECT_EQ(v.items(rate),
                  (std::vector<std::string>{"Automatic", "54Mbps", "48Mbps", "36Mbps", "24Mbps", "18Mbps",
                                            "12Mbps", "9Mbps", "6Mbps", "11Mbps", "5.5Mbps", "2Mbps", "1Mbps"}));
        v.select(rate, 10);  // 5.5
        // This click turns g off, leaving Automatic and the b rates; 5.5 stays selected because it
        // is still listed.
        v.user_clicks(mode_11g);
        EXPECT_EQ(v.items(rate), (std::vector<std::string>{"Automatic", "11Mbps", "5.5Mbps", "2Mbps", "1Mbps"}));
        EXPECT_EQ(v.text(rate), "5.5Mbps");
        v.select(rate, 1);  // 11
        // Turning g back on and b off leaves Automatic plus the eight g rates; 11 is gone, so the
        // selection falls back to Automatic at index 0.
        v.user_clicks(mode_11g);
        v.user_clicks(mode_11b);
        EXPECT_EQ(v.items(rate).size(), 9u);
        EXPECT_EQ(v.selection(rate), 0);
    });
}

struct ModeCase : orbx_testing::NamedCase {
    std::array<bool, 4> before;  // 240, 126, g, b
    ui::ControlId clicked;
    std::array<bool, 4> after;
    // refused: the click would leave neither b nor g on, so a message is shown and the box stays
    // checked.
    bool refused;
};

class ModeRuleTest : public AdvancedTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(ModeRuleTest, ModesFollowEachOther)
{
    const ModeCase& c = GetParam();
    record_.mode_mimo240 = c.before[0];
    record_.mode_mimo126 = c.before[1];
    record_.mode_11g = c.before[2];
    record_.mode_11b = c.before[3];
    AdvancedSetting dialog(english_, record_, false);
    run(dialog, [&](ui::MemoryView& v) {
        v.user_clicks(c.clicked);
        const std::array<bool, 4> now{on(v, mode_mimo240), on(v, mode_mimo126), on(v, mode_11g), on(v, mode_11b)};
        EXPECT_EQ(now, c.after);
    });
    ASSERT_EQ(messages_.shown.size(), c.refused ? 1u : 0u);
    if (c.refused) {
        EXPECT_EQ(messages_.shown[0].text, "At least one of 802.11b and 802.11g must stay enabled.");
        EXPECT_EQ(messages_.shown[0].caption, "Wireless Settings");
    }
}

// Checking 240 checks everything; checking 126 checks b and g but not 240; unchecking 126 also
// unchecks 240; unchecking g or b unchecks both MIMO modes; the last of b and g cannot be
// unchecked.
INSTANTIATE_TEST_SUITE_P(
    Table, ModeRuleTest,
    ::testing::Values(
        ModeCase{{"Mimo240ChecksAll"}, {0, 0, 0, 1}, mode_mimo240, {1, 1, 1, 1}, false},
        ModeCase{{"Mimo126ChecksBAndG"}, {0, 0, 1, 0}, mode_mimo126, {0, 1, 1, 1}, false},
        ModeCase{{"Mimo126OffUnchecks240"}, {1, 1, 1, 1}, mode_mimo126, {0, 0, 1, 1}, false},
        ModeCase{{"Mimo240OffLeavesTheRest"}, {1, 1, 1, 1}, mode_mimo240, {0, 1, 1, 1}, false},
        ModeCase{{"GOffUnchecksBothMimo"}, {1, 1, 1, 1}, mode_11g, {0, 0, 0, 1}, false},
        ModeCase{{"BOffUnchecksBothMimo"}, {1, 1, 1, 1}, mode_11b, {0, 0, 1, 0}, false},
        ModeCase{{"LastBStaysChecked"}, {0, 0, 0, 1}, mode_11b, {0, 0, 0, 1}, true},
        ModeCase{{"LastGStaysChecked"}, {0, 0, 1, 0}, mode_11g, {0, 0, 1, 0}, true}),
    orbx_testing::CaseName{});

TEST_F(AdvancedTest, OkHandsBackTheControls)
{
    AdvancedSetting dialog(english_, record_, false);
    const int result = run(dialog, [&](ui::MemoryView& v) {
        v.user_selects(preamble, 0);
        v.user_selects(density, 1);
        v.user_selects(power, 1);
        v.user_selects(rate, v.find_item(rate, "54Mbps"));
        // The click leaves mimo240 off and 126 on, as the checks below show.
        v.user_clicks(mode_mimo240);
        // The slider positions are set without a notification, so OK must read the sliders
        // themselves, not the value texts.
        v.set_position(frag_slider, 700);
        v.set_position(rts_slider, 300);
        v.user_clicks(ui::IDOK);
    });
    EXPECT_EQ(result, ui::IDOK);
    const ProfileExtRecord& r = dialog.record();
    EXPECT_EQ(r.preamble, 0u);
    EXPECT_EQ(r.density, 1u);
    EXPECT_EQ(r.tx_power, 1u);
    // 54Mbps is stored as 108, twice the Mbps figure, matching 11 for 5.5Mbps above.
    EXPECT_EQ(r.tx_rate, 108u);
    EXPECT_EQ(r.mode_mimo240, 0);
    EXPECT_EQ(r.mode_mimo126, 1);
    EXPECT_EQ(r.frag_threshold, 700u);
    EXPECT_EQ(r.rts_threshold, 300u);
}

TEST_F(AdvancedTest, RatesReadBackAsStored)
{
    // Each listed rate survives a plain OK unchanged; 7 has no list item, so Automatic is selected
    // and OK stores 0.
    for (std::uint32_t stored : {0u, 2u, 11u, 22u, 108u}) {
        SCOPED_TRACE(stored);
        record_.tx_rate = stored;
        AdvancedSetting dialog(english_, record_, false);
        run(dialog, [](ui::MemoryView& v) { v.user_clicks(ui::IDOK); });
        EXPECT_EQ(dialog.record().tx_rate, stored);
    }
    // A rate the list does not have selects the automatic item.
    record_.tx_rate = 7;
    AdvancedSetting dialog(english_, record_, false);
    run(dialog, [](ui::MemoryView& v) { v.user_clicks(ui::IDOK); });
    EXPECT_EQ(dialog.record().tx_rate, 0u);
}

TEST_F(AdvancedTest, UseDefaultAndCancel)
{
    record_.preamble = 0;
    record_.density = 2;
    record_.mode_mimo240 = 0;
    record_.mode_mimo126 = 0;
    record_.frag_threshold = 500;
    AdvancedSetting dialog(english_, record_, false);
    const int result = run(dialog, [&](ui::MemoryView& v) {
        // Use Default resets only the controls: preamble item 2, density item 0, mimo240 on and
        // fragmentation 2346. Cancel then leaves the record exactly as given.
        v.user_clicks(use_default);
        EXPECT_EQ(v.selection(preamble), 2);
        EXPECT_EQ(v.selection(density), 0);
        EXPECT_TRUE(on(v, mode_mimo240));
        EXPECT_EQ(v.position(frag_slider), 2346);
        EXPECT_EQ(v.text(frag_value), "2346");
        v.user_clicks(ui::IDCANCEL);
    });
    EXPECT_EQ(result, ui::IDCANCEL);
    EXPECT_EQ(dialog.record().frag_threshold, 500u);
    EXPECT_EQ(dialog.record().preamble, 0u);
}

TEST_F(AdvancedTest, AnAdHocProfileLocksPowerAndModes)
{
    // The third argument marks an ad hoc profile: power and all four mode boxes are disabled,
    // while preamble stays editable.
    AdvancedSetting dialog(english_, record_, true);
    run(dialog, [&](ui::MemoryView& v) {
        for (ui::ControlId id : {power, mode_mimo240, mode_mimo126, mode_11g, mode_11b})
            EXPECT_FALSE(v.is_enabled(id)) << id;
        EXPECT_TRUE(v.is_enabled(preamble));
    });
}

// ---- regions and the ad hoc channel ----

void set_country(const char* text)
{
    // Writes the country as REG_SZ including its terminator; a failing ASSERT returns only from
    // this helper, not from the calling test.
    winhost::HKEY key = nullptr;
    ASSERT_EQ(winhost::RegOpenKeyEx(winhost::HKEY_LOCAL_MACHINE, kProductKey, winhost::KEY_ALL_ACCESS, &key), 0);
    ASSERT_EQ(winhost::RegSetValueEx(key, kCountryValue, winhost::REG_SZ,
                                     reinterpret_cast<const winhost::BYTE*>(text),
                                     winhost::DWORD(std::strlen(text) + 1)),
              0);
    winhost::RegCloseKey(key);
}

struct RegionCase : orbx_testing::NamedCase {
    const char* country;
    int channel;  // the profile's channel
    // items is the expected channel list and selected the text expected in the channel box.
    std::vector<std::string> items;
    std::string selected;
};

class RegionTest : public PageTest, public ::testing::WithParamInterface<RegionCase> {};

TEST_P(RegionTest, TheChannelListFollowsTheRegion)
{
    const RegionCase& c = GetParam();
    set_country(c.country);
    ASSERT_EQ(regional_setting(), c.country);
    // The start-mode list has only the 802.11g entry; channel() returns 0 for Automatic and the
    // number otherwise.
    StartAdhoc dialog(english_, 0, c.channel, regional_setting());
    host_dialogs_.responder = [&](ui::Dialog&, ui::MemoryView& v) {
        EXPECT_EQ(v.caption(), "Ad Hoc Setting");
        EXPECT_EQ(v.items(adhoc_ids::start_mode), std::vector<std::string>{"54Mbps 802.11g (2.4GHz)"});
        EXPECT_EQ(v.items(adhoc_ids::channel), c.items);
        EXPECT_EQ(v.text(adhoc_ids::channel), c.selected);
        v.user_clicks(ui::IDOK);
    };
    EXPECT_EQ(host_dialogs_.run_modal(dialog), ui::IDOK);
    EXPECT_EQ(dialog.channel(), c.selected == "Automatic" ? 0 : std::stoi(c.selected));
    EXPECT_EQ(dialog.adhoc_mode(), 0);
}

std::vector<std::string> channels(bool automatic, int first, int last)
{
    // channels(true, 10, 13) gives Automatic, 10, 11, 12, 13.
    std::vector<std::string> out;
    if (automatic)
        out.push_back("Automatic");
    for (int c = first; c <= last; ++c)
        out.push_back(std::to_string(c));
    return out;
}

// France offers 10–13, and a channel outside that range falls to Automatic. Mexico offers only 11
// with no Automatic, so 0 and 14 both select 11. United States stops at 11 and Japan at 13, so 12
// and 14 become Automatic. An unknown or empty region gets 1–13.
INSTANTIATE_TEST_SUITE_P(
    Table, RegionTest,
    ::testing::Values(RegionCase{{"France"}, "France", 11, channels(true, 10, 13), "11"},
                      RegionCase{{"FranceChannel3"}, "France", 3, channels(true, 10, 13), "Automatic"},
                      RegionCase{{"Mexico"}, "Mexico", 0, {"11"}, "11"},
                      RegionCase{{"MexicoChannel14"}, "Mexico", 14, {"11"}, "11"},
                      RegionCase{{"Europe"}, "Europe", 13, channels(true, 1, 13), "13"},
                      RegionCase{{"UnitedStates"}, "United States", 12, channels(true, 1, 11), "Automatic"},
                      RegionCase{{"Canada"}, "Canada", 11, channels(true, 1, 11), "11"},
                      RegionCase{{"Channel14"}, "Japan", 14, channels(true, 1, 13), "Automatic"},
                      RegionCase{{"Unknown"}, "Atlantis", 6, channels(true, 1, 13), "6"},
                      RegionCase{{"Empty"}, "", 0, channels(true, 1, 13), "Automatic"}),
    orbx_testing::CaseName{});

TEST_F(PageTest, TheRegionalSettingIsEmptyWithoutATextValue)
{
    EXPECT_EQ(regional_setting(), "");
    winhost::HKEY key = nullptr;
    ASSERT_EQ(winhost::RegOpenKeyEx(winhost::HKEY_LOCAL_MACHINE, kProductKey, winhost::KEY_ALL_ACCESS, &key), 0);
    // A DWORD value has the wrong type, so it reads as empty.
    const winhost::DWORD number = 7;
    ASSERT_EQ(winhost::RegSetValueEx(key, kCountryValue, winhost::REG_DWORD,
                                     reinterpret_cast<const winhost::BYTE*>(&number), sizeof number),
              0);
    EXPECT_EQ(regional_setting(), "");
    // A text without its terminator reads as the text.
    ASSERT_EQ(winhost::RegSetValueEx(key, kCountryValue, winhost::REG_SZ,
                                     reinterpret_cast<const winhost::BYTE*>("Japan"), 5),
              0);
    winhost::RegCloseKey(key);
    EXPECT_EQ(regional_setting(), "Japan");
}

TEST_F(PageTest, AnAdHocCancelKeepsTheValues)
{
    // Cancel keeps channel 9 even after the user picked item 0.
    StartAdhoc dialog(english_, 0, 9, "");
    host_dialogs_.responder = [](ui::Dialog&, ui::MemoryView& v) {
        v.user_selects(adhoc_ids::channel, 0);
        v.user_clicks(ui::IDCANCEL);
    };
    EXPECT_EQ(host_dialogs_.run_modal(dialog), ui::IDCANCEL);
    EXPECT_EQ(dialog.channel(), 9);
}

}  // namespace
