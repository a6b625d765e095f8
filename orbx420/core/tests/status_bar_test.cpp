/*
 * Tests the status strip by setting a fake radio, calling refresh and reading the result from an
 * in-memory view of the strip's layout. The fixture builds the strip from an English language
 * file, the radio and a timer recorder. It attaches the view in its constructor and detaches it in
 * its destructor, so each test runs between created and destroyed. refresh returns whether the
 * strip shows a link. The blink test runs the blink timer by hand through on_blink_timer, and
 * RecordingTimers shows whether that timer is still running.
 */
#include "orbx420/status_bar.h"
#include "testing/paths.h"

#include "fake_radio.h"
#include "ui/memory_view.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

namespace {

using namespace orbx420;
using orbx420_test::FakeRadio;

// Keeps only the set of running timer ids; the interval is ignored.
struct RecordingTimers : CSignalDialog::Timers {
    std::set<int> running;
    void set_timer(int id, int) override { running.insert(id); }
    void kill_timer(int id) override { running.erase(id); }
};

class StatusBarTest : public ::testing::Test {
protected:
    // The view is attached in the body because view_ is declared after bar_ and must exist first.
    StatusBarTest() { bar_.created(view_); }
    ~StatusBarTest() override { bar_.destroyed(); }

    Language language_{std::filesystem::path(orbx_testing::data_dir()) / "English.lng"};
    FakeRadio radio_;
    RecordingTimers timers_;
    CSignalDialog bar_{language_, radio_, timers_};
    ui::MemoryView view_{status_bar_layout()};
};

TEST_F(StatusBarTest, RateTextAndTheRememberedRate)
{
    radio_.associated = true;
    struct Case {
        int reported;
        const char* shown;
    } cases[] = {{5, "5.5Mbps"}, {54, "54Mbps"}, {0, "54Mbps"}, {11, "11Mbps"}, {1, "1Mbps"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reported);
        radio_.rate = c.reported;
        EXPECT_TRUE(bar_.refresh());
        EXPECT_EQ(view_.text(CSignalDialog::rate), c.shown);
    }
}

TEST_F(StatusBarTest, AssociatedShowsTheLink_NotAssociatedShowsScanning)
{
    radio_.associated = true;
    radio_.encryption = 4;  // TKIP
    radio_.channel = 11;
    ASSERT_TRUE(bar_.refresh());
    EXPECT_EQ(view_.text(CSignalDialog::network_name), "CoffeeHouse");
    EXPECT_EQ(view_.text(CSignalDialog::access_point), "(00:1A:2B:3C:4D:5E)");
    EXPECT_FALSE(view_.is_visible(CSignalDialog::scanning));
    EXPECT_EQ(view_.image(CSignalDialog::network_type), 134);
    EXPECT_EQ(view_.image(CSignalDialog::security), 136);
    // The channel number is padded with trailing spaces.
    EXPECT_EQ(view_.text(CSignalDialog::channel), "11    ");
    EXPECT_EQ(view_.position(CSignalDialog::meter), 80);

    radio_.channel = 0;
    bar_.refresh();
    EXPECT_EQ(view_.text(CSignalDialog::channel), " ") << "channel 0 shows a single space";

    radio_.associated = false;
    // Without association refresh returns false, shows the scanning text in place of the network
    // name, and resets the rate and address.
    EXPECT_FALSE(bar_.refresh());
    EXPECT_TRUE(view_.is_visible(CSignalDialog::scanning));
    EXPECT_EQ(view_.text(CSignalDialog::scanning), "Scanning...");
    EXPECT_FALSE(view_.is_visible(CSignalDialog::network_name));
    EXPECT_EQ(view_.image(CSignalDialog::network_type), 148);
    EXPECT_EQ(view_.image(CSignalDialog::security), 149);
    EXPECT_EQ(view_.text(CSignalDialog::rate), "Unknown");
    EXPECT_EQ(view_.text(CSignalDialog::address), CSignalDialog::no_address);
}

// Only "WEP enabled", "TKIP enabled" and "AES enabled" show the closed padlock; a missing key,
// no encryption or a status the bar does not know shows the open one.
TEST_F(StatusBarTest, PadlockForEveryEncryptionStatusConnectedOrNot)
{
    struct Case {
        int32_t status;
        int connected, not_connected;
    } cases[] = {{0, 136, 149}, {1, 137, 150}, {2, 137, 150}, {3, 137, 150}, {4, 136, 149},
                 {5, 137, 150}, {6, 136, 149}, {7, 137, 150}, {8, 137, 150}, {-1, 137, 150}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        radio_.encryption = c.status;
        radio_.associated = true;
        bar_.refresh();
        EXPECT_EQ(view_.image(CSignalDialog::security), c.connected);
        radio_.associated = false;
        bar_.refresh();
        EXPECT_EQ(view_.image(CSignalDialog::security), c.not_connected);
    }
}

TEST_F(StatusBarTest, SignalLevelsSplitAtSeventyPercent)
{
    radio_.associated = true;
    // Above 70 gives level 2, and 70 down to 1 gives level 1; not associated gives 0.
    for (const auto& [signal, level] : {std::pair{71, 2}, {70, 1}, {1, 1}}) {
        SCOPED_TRACE(signal);
        radio_.signal = signal;
        bar_.refresh();
        EXPECT_EQ(bar_.signal_level(), level);
    }
    radio_.associated = false;
    bar_.refresh();
    EXPECT_EQ(bar_.signal_level(), 0);
}

TEST_F(StatusBarTest, ResetBlanksTheStripWhileTheAdapterIsAssociated)
{
    radio_.associated = true;
    bar_.set_address_text("192.168.1.20");
    // refresh(true) returns false and puts back no_address even though the radio is associated.
    EXPECT_FALSE(bar_.refresh(true));
    EXPECT_EQ(bar_.address_text(), CSignalDialog::no_address);
    EXPECT_TRUE(view_.is_visible(CSignalDialog::scanning));
}

TEST_F(StatusBarTest, BlinkRunsTenTicksOnlyForTheConnectedText)
{
    radio_.associated = true;
    bar_.refresh();
    bar_.set_address_text("192.168.1.20");
    // The address text differs from connected_text, so blink starts no timer.
    bar_.blink();
    EXPECT_TRUE(timers_.running.empty()) << "only the connected text blinks";

    bar_.set_address_text(bar_.connected_text());
    bar_.blink();
    ASSERT_TRUE(timers_.running.count(CSignalDialog::blink_timer));
    int backgrounds_176 = 0;
    // Each tick switches the background image, so 5 of the 10 ticks show 176.
    for (int i = 0; i < 10; ++i) {
        bar_.on_blink_timer();
        backgrounds_176 += view_.image(CSignalDialog::background) == 176;
    }
    EXPECT_EQ(backgrounds_176, 5);
    EXPECT_TRUE(timers_.running.count(CSignalDialog::blink_timer));
    // The eleventh tick stops the timer and leaves the background at 129.
    bar_.on_blink_timer();
    EXPECT_FALSE(timers_.running.count(CSignalDialog::blink_timer)) << "stops after ten ticks";
    EXPECT_EQ(view_.image(CSignalDialog::background), 129);
}

}  // namespace
