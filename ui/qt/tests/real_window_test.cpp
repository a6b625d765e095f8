// A real window on a real X server (Xvfb) with a system tray (trayer), as a user sees it.
#include "ui/render.h"

#include "testing/paths.h"
#include "testing/run_program.h"
#include "testing/temp_host_root.h"

#include <QGuiApplication>
#include <QImage>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

// Starts a server the test needs, quiet.
pid_t spawn(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const int devnull = ::open("/dev/null", O_WRONLY);
    posix_spawn_file_actions_adddup2(&actions, devnull, 1);
    posix_spawn_file_actions_adddup2(&actions, devnull, 2);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(devnull);
    return pid;
}

void stop(pid_t pid)
{
    if (pid > 0) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
}

// Reads what is written to `fd` until it is closed, for at most 20 s.
std::string read_all(int fd)
{
    std::string text;
    char buffer[256];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20000) != 1)
            break;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        text.append(buffer, std::size_t(n));
    }
    return text;
}

TEST(RealWindowTest, AWindowAndItsTrayIconAppearOnAnXServer)
{
    orbx_testing::TempHostRoot root;
    // Xvfb picks a free display and writes its number on the descriptor.
    int display_pipe[2];
    ASSERT_EQ(::pipe(display_pipe), 0);
    const pid_t xvfb = spawn({"Xvfb", "-displayfd", std::to_string(display_pipe[1]), "-screen", "0",
                              "640x480x24", "-nolisten", "tcp"});
    ::close(display_pipe[1]);
    ASSERT_GT(xvfb, 0) << "Xvfb is not installed";
    const std::string display = read_all(display_pipe[0]).substr(0, 8);  // closed once it wrote
    ::close(display_pipe[0]);
    std::string number;
    for (char c : display)
        if (c >= '0' && c <= '9')
            number += c;
    if (number.empty()) {
        stop(xvfb);
        FAIL() << "Xvfb did not start";
    }
    ::setenv("DISPLAY", (":" + number).c_str(), 1);
    ::unsetenv("QT_QPA_PLATFORM");
    // No session bus: without one, Qt has dbus-launch start a bus that outlives the test.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);
    const pid_t trayer = spawn({"trayer", "--edge", "bottom", "--align", "right", "--widthtype", "pixel",
                                "--width", "120", "--heighttype", "pixel", "--height", "24"});

    const std::string shot = (root.base() / "screen.png").string();
    const orbx_testing::ProgramOutcome probe = orbx_testing::run_program(orbx_testing::built("real_window_probe"), {shot});
    stop(trayer);
    stop(xvfb);
    ::unsetenv("DISPLAY");

    const std::string& line = probe.out;
    ASSERT_EQ(probe.code, 0) << line << probe.err;
    std::istringstream in(line);
    std::string word;
    int x = 0, y = 0, w = 0, h = 0, tray = 0;
    in >> word >> x >> y >> w >> h >> word >> tray;
    ASSERT_EQ(word, "tray") << line;
    const QImage screen(QString::fromStdString(shot));
    ASSERT_FALSE(screen.isNull());
    EXPECT_TRUE(ui::has_content(screen.copy(x, y, w, h))) << "the window's place on screen is blank";
    EXPECT_EQ(tray, 1) << "trayer gives the display a system tray";
    int tx = 0, ty = 0, tw = 0, th = 0;
    if (in >> tx >> ty >> tw >> th) {
        EXPECT_GT(tw, 0);
        EXPECT_TRUE(ui::has_content(screen.copy(tx, ty, tw, th))) << "the tray icon is blank";
    } else {
        ADD_FAILURE() << "the tray icon was never placed: " << line;
    }
}

}  // namespace
