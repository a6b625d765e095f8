// `orbx420 --render DIR` writes every window there is, and none of them is blank.
#include "ui/render.h"

#include "testing/temp_host_root.h"

#include <QImage>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

struct Outcome {
    int status;
    std::string out;
};

Outcome run(const std::string& arguments)
{
    const std::string command = std::string("QT_QPA_PLATFORM=offscreen ") + ORBX420_PATH + " " + arguments + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    Outcome r{-1, {}};
    if (!pipe)
        return r;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe))
        r.out += buffer;
    r.status = ::pclose(pipe);
    return r;
}

TEST(RenderTest, EveryWindowIsWrittenAndNotBlank)
{
    orbx_testing::TempDir dir;
    const Outcome r = run("--render " + (dir.path() / "shots").string());
    ASSERT_EQ(r.status, 0) << r.out;
    for (const char* name : {"controls.png", "wait-box.png", "save-changes.png", "tray-states.png"}) {
        const auto file = dir.path() / "shots" / name;
        EXPECT_NE(r.out.find(file.string()), std::string::npos) << name << " not reported:\n" << r.out;
        const QImage image(QString::fromStdString(file.string()));
        EXPECT_FALSE(image.isNull()) << name;
        EXPECT_TRUE(ui::has_content(image)) << name;
    }
}

TEST(RenderTest, BadCommandLinesGiveTheUsage)
{
    const Outcome help = run("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: orbx420"), std::string::npos);
    for (const char* bad : {"", "--render", "--bogus x"}) {
        const Outcome r = run(bad);
        EXPECT_EQ(WEXITSTATUS(r.status), 2) << bad;
        EXPECT_NE(r.out.find("Usage: orbx420"), std::string::npos) << bad;
    }
    const Outcome unwritable = run("--render /proc/forbidden/x");
    EXPECT_EQ(WEXITSTATUS(unwritable.status), 1);
    EXPECT_NE(unwritable.out.find("cannot make /proc/forbidden/x"), std::string::npos) << unwritable.out;
}

}  // namespace
