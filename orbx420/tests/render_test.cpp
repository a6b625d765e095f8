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
#include "ui/layout.h"
#include "ui/qt_window.h"

#include "testing/paths.h"
#include "testing/run_program.h"
#include "testing/temp_host_root.h"

#include <QFont>
#include <QGuiApplication>
#include <QImage>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

orbx_testing::ProgramOutcome run(const std::vector<std::string>& args)
{
    return orbx_testing::run_program(orbx_testing::built("orbx420"), args);
}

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
    const ui::DialogLayout& (*layout)();
};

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

// Pixels of the area that stand well apart from its most common colour: text drawn on a plain
// background, not the faint shading of a frame or a button face.
int ink_in(const QImage& image, QRect area)
{
    area = area.intersected(image.rect());
    std::map<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            ++counts[image.pixel(x, y)];
    if (counts.empty())
        return 0;
    QRgb background = counts.begin()->first;
    for (const auto& [colour, count] : counts)
        if (count > counts[background])
            background = colour;
    int ink = 0;
    for (const auto& [colour, count] : counts) {
        const int distance = std::abs(qRed(colour) - qRed(background)) +
                             std::abs(qGreen(colour) - qGreen(background)) +
                             std::abs(qBlue(colour) - qBlue(background));
        if (distance >= 60)
            ink += count;
    }
    return ink;
}

// Where a control's text goes inside its rectangle: clear of a push button's frame and of the
// box or circle in front of a check box or radio button's text.
QRect text_area(const ui::ControlLayout& c, const ui::Rect& r)
{
    const QRect whole(r.x, r.y, r.width, r.height);
    switch (c.kind) {
    case ui::Kind::button:
        return whole.adjusted(4, 4, -4, -4);
    case ui::Kind::check_box:
    case ui::Kind::radio:
        return whole.adjusted(20, 0, 0, 0);
    default:
        return whole;
    }
}

bool shows_text(const ui::ControlLayout& c)
{
    if (c.style & ui::hidden || (c.key.empty() && c.text.empty()))
        return false;
    switch (c.kind) {
    case ui::Kind::label:
    case ui::Kind::button:
    case ui::Kind::check_box:
    case ui::Kind::radio:
    case ui::Kind::group_box:
        return true;
    default:
        return false;
    }
}

class RenderedWindows : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = std::make_unique<orbx_testing::TempDir>();
        outcome_ = std::make_unique<orbx_testing::ProgramOutcome>(
            run({"--render", (dir_->path() / "shots").string()}));
        // The renderer's own font rules, to measure the dialog fonts as it does.
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        ui::use_dialog_fonts();
        static int argc = 1;
        static char name[] = "orbx420_render_test";
        static char* argv[] = {name, nullptr};
        if (!QGuiApplication::instance())
            new QGuiApplication(argc, argv);
    }
    static void TearDownTestSuite()
    {
        outcome_.reset();
        dir_.reset();
    }

    static inline std::unique_ptr<orbx_testing::TempDir> dir_;
    static inline std::unique_ptr<orbx_testing::ProgramOutcome> outcome_;
};

TEST_F(RenderedWindows, EveryLabelledControlShowsInkInItsPlace)
{
    ASSERT_EQ(outcome_->code, 0) << outcome_->err;
    for (const LaidOutWindow& w : laid_out_windows) {
        SCOPED_TRACE(w.file);
        const ui::DialogLayout& layout = w.layout();
        QFont font(QString::fromUtf8(layout.font.data(), static_cast<int>(layout.font.size())));
        font.setPointSize(layout.font_points);
        const ui::BaseUnits base = ui::base_units_of(font);
        const QImage image(QString::fromStdString((dir_->path() / "shots" / w.file).string()));
        ASSERT_FALSE(image.isNull());

        // The client area is the layout's size; a window with a caption sits in a one-pixel
        // frame under its title bar.
        const ui::Rect client = ui::to_pixels({0, 0, layout.width, layout.height}, base);
        int dx = 0, dy = 0;
        if (image.width() == client.width + 2) {
            dx = 1;
            dy = image.height() - 1 - client.height;
            EXPECT_GT(dy, 0) << "a title bar above the client area";
        } else {
            EXPECT_EQ(image.width(), client.width);
            EXPECT_EQ(image.height(), client.height);
        }

        for (const ui::ControlLayout& c : layout.controls) {
            if (!shows_text(c))
                continue;
            ui::Rect r = ui::to_pixels(c.place, base);
            r.x += dx;
            r.y += dy;
            EXPECT_GT(ink_in(image, text_area(c, r)), 0)
                << "control " << c.id << " (" << (c.key.empty() ? c.text : c.key)
                << ") shows nothing in " << r.x << "," << r.y << " " << r.width << "x" << r.height;
        }
    }
}

TEST(RenderTest, BadCommandLinesGiveTheUsage)
{
    const auto help = run({"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("Usage: orbx420"), std::string::npos);
    const std::vector<std::vector<std::string>> bad = {{"--render"}, {"--bogus", "x"}};
    for (const auto& args : bad) {
        const auto r = run(args);
        EXPECT_EQ(r.code, 2) << args.size();
        EXPECT_NE(r.err.find("Usage: orbx420"), std::string::npos) << args.size();
    }
    const auto unwritable = run({"--render", "/proc/forbidden/x"});
    EXPECT_EQ(unwritable.code, 1);
    EXPECT_NE(unwritable.err.find("cannot make /proc/forbidden/x"), std::string::npos) << unwritable.err;
}

}  // namespace

