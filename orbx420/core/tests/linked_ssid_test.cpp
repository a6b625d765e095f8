// "LinkedSSID", the product value that tells the wizard which network the adapter is on: the main
// window's tick writes it while associated and follows a change of network.
#include "orbx420/main_window.h"

#include "core_fixture.h"
#include "fake_radio.h"
#include "orbx420/product_values.h"
#include "orbx420/utility.h"
#include "testing/paths.h"
#include "ui/memory_view.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>

namespace {

using namespace orbx420;
using orbx420_test::FakeRadio;

// A sheet site that shows each page as a modeless dialog in an in-memory host and closes it there,
// and ignores tab changes.
struct QuietSheet : SheetSite {
    ui::MemoryDialogHost host;
    void create_page(ui::Dialog& page) override { host.show_modeless(page); }
    void destroy_page(ui::Dialog& page) override { host.close(page); }
    void set_tabs(const std::vector<std::string>&, int) override {}
};

// A shell that does nothing and reports a tray, so no path in the window falls back to the no-tray
// behaviour; any menu it shows returns 0.
struct QuietShell : MainWindowShell {
    void show(bool) override {}
    void relayout(int) override {}
    int track_menu(const std::vector<MenuItem>&) override { return 0; }
    void quit() override {}
    bool has_tray() const override { return true; }
};

// Makes every wait return at once so a tick cannot stall the test.
struct NoSleep : Sleeper {
    void sleep(std::chrono::milliseconds) override {}
};

class LinkedSsidTest : public orbx420_test::CoreTest {
protected:
    // Builds the window the way the main window tests' open() does, but with fixed callbacks,
    // since these tests change only the radio.
    void SetUp() override
    {
        CoreTest::SetUp();
        // Written before the window exists, so its first ticks already read it; the wizard test in
        // the main window tests uses 2 instead to make the wizard start.
        write_product_value(kSetupStatusValue, "255");
        app_.os_code = 6;
        // The adapter is opened on the fake radio before the window exists; the result goes into
        // the shared AppState that the window reads.
        app_.adapter_ready = open_adapter(radio_, app_);
        // The service query always answers 0, the clock epoch stays 1 so no restart is seen, and
        // the wizard callbacks report that it neither starts nor runs.
        window_ = std::make_unique<CQm550cfgDlg>(CQm550cfgDlg::Parts{
            language_, radio_, app_, host_, sheet_, shell_, sleeper_,
            [](std::string_view) { return 0; }, [] { return std::uint64_t{1}; },
            WizardProcess{[](const std::filesystem::path&) { return false; }, [] { return false; },
                          [] { return false; }}});
        // The view is built from the window's own layout; the status bar gets its view before the
        // window is told it was created.
        view_ = std::make_unique<ui::MemoryView>(window_->layout());
        window_->status_bar().created(status_view_);
        window_->created(*view_);
    }
    // Takes things down in reverse: the monitor stops first, then every page that still exists,
    // then the status bar and the window, and only then is the object freed.
    void TearDown() override
    {
        window_->monitor().stop();
        for (SheetPage* page : window_->sheet().pages())
            if (page->exists())
                sheet_.destroy_page(*page);
        window_->status_bar().destroyed();
        window_->destroyed();
        window_.reset();
    }

    // The shipped English file, so the texts the window sets are the real ones.
    Language language_{std::filesystem::path(orbx_testing::data_dir()) / "English.lng"};
    FakeRadio radio_;
    AppState app_;
    ui::MemoryDialogHost host_;
    QuietSheet sheet_;
    QuietShell shell_;
    NoSleep sleeper_;
    // Declared before view_ and window_, so it is destroyed after them.
    ui::MemoryView status_view_{status_bar_layout()};
    std::unique_ptr<ui::MemoryView> view_;
    std::unique_ptr<CQm550cfgDlg> window_;
};

TEST_F(LinkedSsidTest, WrittenWhileAssociatedAndUpdatedWhenTheNetworkChanges)
{
    write_product_value(kLinkedSsidValue, "before");
    // The fake radio starts unassociated, so a tick leaves the stored value untouched.
    window_->tick();
    EXPECT_EQ(read_product_value(kLinkedSsidValue), "before") << "not associated: left alone";

    radio_.associated = true;
    window_->tick();
    // Associating gives the fake radio's default network name.
    EXPECT_EQ(read_product_value(kLinkedSsidValue), "CoffeeHouse");

    radio_.ssid = "OfficeWPA2";
    // A change of network while associated is written at the next tick.
    window_->tick();
    EXPECT_EQ(read_product_value(kLinkedSsidValue), "OfficeWPA2");

    radio_.associated = false;
    window_->tick();
    EXPECT_EQ(read_product_value(kLinkedSsidValue), "OfficeWPA2") << "kept after the link is lost";
    radio_.ssid = "CoffeeHouse";
    radio_.associated = true;
    window_->tick();
    EXPECT_EQ(read_product_value(kLinkedSsidValue), "CoffeeHouse");
}

// A value another program reset meanwhile is written again by the next tick, not only at the next
// change of network.
TEST_F(LinkedSsidTest, RewrittenAfterAnotherProgramResetsIt)
{
    radio_.associated = true;
    window_->tick();
    ASSERT_EQ(read_product_value(kLinkedSsidValue), "CoffeeHouse");
    // Another program clearing the value is simulated by writing an empty string.
    write_product_value(kLinkedSsidValue, "");
    window_->tick();
    EXPECT_EQ(read_product_value(kLinkedSsidValue), "CoffeeHouse");
}

}  // namespace
