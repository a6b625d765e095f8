// `orbx420 --render DIR` writes every window there is, and none of them is blank.
#include "ui/render.h"

#include "testing/paths.h"
#include "testing/run_program.h"
#include "testing/temp_host_root.h"

#include <QImage>

#include <gtest/gtest.h>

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

