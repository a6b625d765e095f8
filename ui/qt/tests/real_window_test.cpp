// A real window on a real X server (Xvfb) with a system tray (trayer), as a user sees it.
#include "ui/render.h"

#include "testing/desktop.h"
#include "testing/paths.h"
#include "testing/run_program.h"
#include "testing/temp_host_root.h"

#include <QImage>

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>

namespace {

TEST(RealWindowTest, AWindowAndItsTrayIconAppearOnAnXServer)
{
    orbx_testing::TempHostRoot root;
    std::optional<orbx_testing::ProgramOutcome> probe;
    {
        // The probe runs while desktop is alive; the block closes before the screenshot and the
        // probe's output are examined.
        orbx_testing::Desktop desktop;
        ASSERT_TRUE(desktop.ok()) << "Xvfb with trayer did not come up";
        probe = orbx_testing::run_program(orbx_testing::built("real_window_probe"),
                                          {(root.base() / "screen.png").string()});
    }
    const std::string shot = (root.base() / "screen.png").string();

    // Safe to dereference: a failed ASSERT_TRUE above returns before probe is read, so probe
    // always holds a value here.
    const std::string& line = probe->out;
    ASSERT_EQ(probe->code, 0) << line << probe->err;
    std::istringstream in(line);
    std::string word;
    int x = 0, y = 0, w = 0, h = 0, tray = 0;
    in >> word >> x >> y >> w >> h >> word >> tray;
    // The first and sixth words both land in word, so it reads "tray" only if the four numbers
    // between them parsed; a failed number stops all later reads and word stays "window".
    ASSERT_EQ(word, "tray") << line;
    const QImage screen(QString::fromStdString(shot));
    ASSERT_FALSE(screen.isNull());
    EXPECT_TRUE(ui::has_content(screen.copy(x, y, w, h))) << "the window's place on screen is blank";
    EXPECT_EQ(tray, 1) << "trayer gives the display a system tray";
    int tx = 0, ty = 0, tw = 0, th = 0;
    // These four numbers are printed only when the probe found a valid tray geometry.
    if (in >> tx >> ty >> tw >> th) {
        EXPECT_GT(tw, 0);
        EXPECT_TRUE(ui::has_content(screen.copy(tx, ty, tw, th))) << "the tray icon is blank";
    } else {
        ADD_FAILURE() << "the tray icon was never placed: " << line;
    }
}

}  // namespace
