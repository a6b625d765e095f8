// `orbx420 --render DIR` writes every window there is, and every control that carries a text
// shows it where its layout puts it.
#include "ui/render.h"

#include "orbx420/about_page.h"
#include "orbx420/advanced_dialog.h"
#include "orbx420/coexistence.h"
#include "orbx420/conn_monitor.h"
#include "orbx420/my_sheet.h"
#include "orbx420/networks_page.h"
#include "orbx420/settings_page.h"
#include "orbx420/statistics_page.h"
#include "ui/qt_window.h"

#include "testing/paths.h"
#include "testing/rendered_layout.h"
#include "testing/run_program.h"
#include "testing/temp_host_root.h"

#include <QGuiApplication>
#include <QImage>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Starts the built orbx420 binary as a fresh process with the given arguments and returns its exit
// code, standard output and standard error; every test here goes through it.
orbx_testing::ProgramOutcome run(const std::vector<std::string>& args)
{
    return orbx_testing::run_program(orbx_testing::built("orbx420"), args);
}

// One render into a scratch folder must produce all seventeen named pictures. Each one must be
// named in standard output, load as an image and pass ui::has_content.
TEST(RenderTest, EveryWindowIsWrittenAndNotBlank)
{
    orbx_testing::TempDir dir;
    const auto r = run({"--render", (dir.path() / "shots").string()});
    ASSERT_EQ(r.code, 0) << r.err;
    for (const char* name : {"controls.png", "wait-box.png", "save-changes.png", "tray-states.png",
                             "main-no-adapter.png", "main-not-associated.png", "main-connected.png",
                             "main-internet.png", "internet-notice.png", "disable-service.png",
                             "select-utility.png", "settings.png", "about.png", "advanced-settings.png",
                             "adhoc-setting.png", "page-networks.png", "page-statistics.png"}) {
        // The expected path is the shots folder joined with the file name, so the program must
        // report exactly this spelling for find to succeed.
        const auto file = dir.path() / "shots" / name;
        EXPECT_NE(r.out.find(file.string()), std::string::npos) << name << " not reported:\n" << r.out;
        const QImage image(QString::fromStdString(file.string()));
        EXPECT_FALSE(image.isNull()) << name;
        EXPECT_TRUE(ui::has_content(image)) << name;
    }
}

// The windows drawn from one layout each (the main window and the gallery are composites).
struct LaidOutWindow {
    const char* file;
    // Holds a function, not a layout; the test calls it only inside its body, after SetUpTestSuite
    // has set the dialog fonts and made the QGuiApplication.
    const ui::DialogLayout& (*layout)();
};

// Each of these eleven windows is paired with the file the render writes for it. Every file here
// is also in the first test's list, so a renamed picture must change in both places.
const LaidOutWindow laid_out_windows[] = {
    {"wait-box.png", orbx420::cmodeless_layout},
    {"save-changes.png", orbx420::cancel_confirm_layout},
    {"settings.png", orbx420::setting_page_layout},
    {"about.png", orbx420::about_page_layout},
    {"advanced-settings.png", orbx420::advanced_setting_layout},
    {"adhoc-setting.png", orbx420::start_adhoc_layout},
    {"internet-notice.png", orbx420::conn_status_layout},
    {"disable-service.png", orbx420::zero_config_layout},
    {"select-utility.png", orbx420::select_utility_layout},
    {"page-networks.png", orbx420::networks_page_layout},
    {"page-statistics.png", orbx420::statistics_page_layout},
};

class RenderedWindows : public ::testing::Test {
protected:
    // The program runs once for the whole suite, and its folder and outcome are kept in static
    // members, so every test reads the same pictures. The fonts and the application are set up
    // after that run because they serve the measuring done in this process, not in the child.
    static void SetUpTestSuite()
    {
        dir_ = std::make_unique<orbx_testing::TempDir>();
        outcome_ = std::make_unique<orbx_testing::ProgramOutcome>(
            run({"--render", (dir_->path() / "shots").string()}));
        // The renderer's own font rules, to measure the dialog fonts as it does.
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        ui::use_dialog_fonts();
        // argc and argv are static because QGuiApplication keeps referring to them for its whole
        // life; locals would be gone once SetUpTestSuite returns.
        static int argc = 1;
        static char name[] = "orbx420_render_test";
        static char* argv[] = {name, nullptr};
        // An application left by an earlier suite in the same process is reused, since a process
        // may hold only one QGuiApplication.
        if (!QGuiApplication::instance())
            new QGuiApplication(argc, argv);
    }
    static void TearDownTestSuite()
    {
        // The members are released in the reverse of their creation order, so the static members
        // hold nothing between suites.
        outcome_.reset();
        dir_.reset();
    }

    static inline std::unique_ptr<orbx_testing::TempDir> dir_;
    static inline std::unique_ptr<orbx_testing::ProgramOutcome> outcome_;
};

TEST_F(RenderedWindows, EveryLabelledControlShowsInkInItsPlace)
{
    // Without a successful render there are no pictures, so the test stops here rather than report
    // all eleven windows as missing.
    ASSERT_EQ(outcome_->code, 0) << outcome_->err;
    for (const LaidOutWindow& w : laid_out_windows) {
        SCOPED_TRACE(w.file);
        const QImage image(QString::fromStdString((dir_->path() / "shots" / w.file).string()));
        ASSERT_FALSE(image.isNull());
        // Each text returned names a control whose text shows no ink where the layout places it.
        // Each one becomes its own failure, so every such control of a window is listed, not just
        // the first.
        for (const std::string& fault : orbx_testing::unlabelled_controls(image, w.layout()))
            ADD_FAILURE() << fault;
    }
}

// --help exits 0 with the usage on standard output. A bare --render or an unknown option exits 2
// with the usage on standard error. A folder that cannot be made exits 1 and names the folder.
TEST(RenderTest, BadCommandLinesGiveTheUsage)
{
    const auto help = run({"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("Usage: orbx420"), std::string::npos);
    const std::vector<std::vector<std::string>> bad = {{"--render"}, {"--bogus", "x"}};
    for (const auto& args : bad) {
        const auto r = run(args);
        // The argument count tells which bad command line failed: 1 for the bare --render, 2 for
        // --bogus x.
        EXPECT_EQ(r.code, 2) << args.size();
        EXPECT_NE(r.err.find("Usage: orbx420"), std::string::npos) << args.size();
    }
    // Folders cannot be created under /proc, so this path cannot be written even when the test
    // runs as root.
    const auto unwritable = run({"--render", "/proc/forbidden/x"});
    EXPECT_EQ(unwritable.code, 1);
    EXPECT_NE(unwritable.err.find("cannot make /proc/forbidden/x"), std::string::npos) << unwritable.err;
}

}  // namespace

