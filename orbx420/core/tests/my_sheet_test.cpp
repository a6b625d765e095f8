/*
 * Tests a sheet of four pages (resources 101, 107, 108 and 140) over a site that records which
 * page windows get made and which tab titles are set. Page windows are made only when a page is
 * first activated. The sheet switches between the full set and a reduced set of Statistics and
 * About, and a counting sleep hook adds the pauses each switch takes. The remaining tests check a
 * modeless wait box, a modal cancel question whose texts come from a language file, and where a
 * child dialog is placed over its placeholder.
 */
#include "orbx420/my_sheet.h"

#include "testing/temp_host_root.h"
#include "ui/memory_view.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using namespace orbx420;

// Every field but the resource is the same for each page, so the tests tell pages apart only by
// the resource number they read back.
ui::DialogLayout page_layout(int resource)
{
    return {resource, "", 285, 175, "Arial", 9, "", true, {{1000, ui::Kind::label, {7, 7, 100, 10}}}};
}

// Pages get their windows in memory; the tabs are recorded.
struct MemorySite : SheetSite {
    ui::MemoryDialogHost host;
    // The titles from the last set_tabs call, in tab order.
    std::vector<std::string> tabs;
    int width = 0;
    // The resource of each page whose window was made, in creation order, so tests can check that
    // windows come only on first activation.
    std::vector<int> created;
    void create_page(ui::Dialog& page) override
    {
        created.push_back(page.layout().resource);
        host.show_modeless(page);
    }
    void destroy_page(ui::Dialog& page) override { host.close(page); }
    void set_tabs(const std::vector<std::string>& titles, int w) override
    {
        tabs = titles;
        width = w;
    }
};

class SheetTest : public ::testing::Test {
protected:
    SheetTest()
    {
        // The tab titles the tests expect are the _TITLE values written here, one section per
        // dialog.
        std::ofstream(dir_.path() / "English.lng")
            << "[IDD_SETTING_DIALOG]\n_TITLE=Settings\n[IDD_SITESURVEY_DIALOG]\n_TITLE=Networks\n"
               "[IDD_STATISTICS_DIALOG]\n_TITLE=Statistics\n[IDD_ABOUT_DIALOG]\n_TITLE=About\n";
        // The sheet pauses through this hook. Counting instead of sleeping lets the tests check
        // the pause total at no cost in time: 100 ms for each page removed or added.
        sheet_.sleep = [this](int ms) { waited_ += ms; };
    }

    std::vector<int> resources() const
    {
        std::vector<int> out;
        for (const SheetPage* p : sheet_.pages())
            out.push_back(p->layout().resource);
        return out;
    }

    // Members are built in declaration order, so the layouts exist before the pages and the site
    // and pages exist before sheet_, which is given all of them.
    orbx_testing::TempDir dir_;
    Language language_{dir_.path() / "English.lng"};
    ui::DialogLayout l101_ = page_layout(101), l107_ = page_layout(107), l108_ = page_layout(108),
                     l140_ = page_layout(140);
    SheetPage settings_{l101_}, networks_{l107_}, statistics_{l108_}, about_{l140_};
    MemorySite site_;
    CMySheet sheet_{site_, language_, settings_, networks_, statistics_, about_};
    int waited_ = 0;
};

TEST_F(SheetTest, TheFullSetHasFourPagesWhoseWindowsComeOnFirstActivation)
{
    sheet_.create(false);
    EXPECT_EQ(resources(), (std::vector<int>{101, 107, 108, 140}));
    EXPECT_EQ(site_.tabs, (std::vector<std::string>{"Settings", "Networks", "Statistics", "About"}));
    EXPECT_EQ(site_.width, 150);
    EXPECT_EQ(site_.created, std::vector<int>{101});
    sheet_.activate(2);
    sheet_.activate(0);
    // An index past the last page leaves the active page as it was.
    sheet_.activate(9);  // no such page
    EXPECT_EQ(sheet_.active(), 0);
    // 101 comes from create and 108 from activate(2); returning to page 0 reuses its window.
    EXPECT_EQ(site_.created, (std::vector<int>{101, 108}));
    EXPECT_FALSE(networks_.exists());
}

TEST_F(SheetTest, SwitchingToTheReducedSetTwiceChangesTheSheetOnce)
{
    sheet_.create(false);
    ASSERT_TRUE(sheet_.switch_to_reduced());
    EXPECT_EQ(resources(), (std::vector<int>{108, 140}));
    EXPECT_EQ(site_.tabs, (std::vector<std::string>{"Statistics", "About"}));
    EXPECT_FALSE(settings_.exists());
    EXPECT_EQ(waited_, 6 * 100);  // four removals and two additions
    // Already reduced: the call returns false and adds no pause.
    EXPECT_FALSE(sheet_.switch_to_reduced());
    EXPECT_EQ(waited_, 600);

    ASSERT_TRUE(sheet_.switch_to_full());
    EXPECT_EQ(resources(), (std::vector<int>{101, 107, 108, 140}));
    EXPECT_EQ(site_.tabs.size(), 4u);
    EXPECT_EQ(waited_, 600 + 6 * 100);  // two removals and four additions
    EXPECT_FALSE(sheet_.switch_to_full()) << "the sheet holds all four pages, shown or not";
    EXPECT_EQ(waited_, 1200);
}

// The window's tick asks for the set every second; a page visited in the set must not make the
// sheet rebuild itself on every tick.
TEST_F(SheetTest, AVisitedPageDoesNotMakeTheSetSwitchAgain)
{
    sheet_.create(true);
    // Index 1 of the reduced set is About.
    sheet_.activate(1);  // About's window now exists
    EXPECT_FALSE(sheet_.switch_to_reduced());
    ASSERT_TRUE(sheet_.switch_to_full());
    EXPECT_FALSE(sheet_.switch_to_full()) << "only Settings has a window yet";
}

TEST_F(SheetTest, AReducedStartHasStatisticsAndAbout)
{
    sheet_.create(true);
    EXPECT_TRUE(sheet_.reduced());
    EXPECT_EQ(resources(), (std::vector<int>{108, 140}));
    EXPECT_EQ(site_.created, std::vector<int>{108});
}

TEST(WaitBoxTest, ShownWithItsPictureAndClosed)
{
    ui::MemoryDialogHost host;
    CModeless box;
    box.show(host);
    ASSERT_TRUE(box.shown());
    const ui::MemoryView* view = host.view_of(box);
    ASSERT_NE(view, nullptr);
    // The picture control shows image 153.
    EXPECT_EQ(view->image(CModeless::picture_control), 153);
    EXPECT_EQ(view->caption(), "");
    box.show(host);  // showing again makes no second window
    box.close();
    EXPECT_FALSE(box.shown());
    EXPECT_EQ(host.view_of(box), nullptr);
    // Closing a box that is already closed is allowed.
    box.close();
}

TEST(CancelConfirmTest, SaveIsOkAndTheTextsComeFromTheLanguage)
{
    orbx_testing::TempDir dir;
    std::ofstream(dir.path() / "x.lng") << "[IDD_CANCEL_MODIFY]\n_TITLE=Unsaved\n_STATIC_01=Save them?\n"
                                           "_SAVE=&Save\n";
    const Language language(dir.path() / "x.lng");
    CancelConfirm question(language);
    ui::MemoryDialogHost host;
    // The responder runs once the modal dialog is up, checks the texts read from the file, and
    // clicks OK, which becomes run_modal's result.
    host.responder = [](ui::Dialog&, ui::MemoryView& v) {
        EXPECT_EQ(v.caption(), "Unsaved");
        EXPECT_EQ(v.text(1000), "Save them?");
        EXPECT_EQ(v.text(ui::IDCANCEL), "");  // a key the file lacks leaves the button empty
        v.user_clicks(ui::IDOK);
    };
    EXPECT_EQ(host.run_modal(question), ui::IDOK);
}

TEST(ChildDialogTest, TheChildSitsAtThePlaceholderWhichTakesItsSize)
{
    // With no margins the child takes the placeholder's origin, and the placeholder takes the
    // child's 400 by 40 size.
    const ChildPlacement at = place_child({10, 200, 50, 5}, 400, 40);
    EXPECT_EQ(at.child, (ui::Rect{10, 200, 400, 40}));
    EXPECT_EQ(at.placeholder, (ui::Rect{10, 200, 400, 40}));
    // Margins 3 and 4 shift the child to (13, 204) and grow the placeholder to 403 by 44.
    const ChildPlacement margins = place_child({10, 200, 50, 5}, 400, 40, 3, 4);
    EXPECT_EQ(margins.child, (ui::Rect{13, 204, 400, 40}));
    EXPECT_EQ(margins.placeholder, (ui::Rect{10, 200, 403, 44}));
}

}  // namespace
