// A desktop as a person has it: an X server (Xvfb) with a system tray (trayer), and the built
// programs driven from outside by X input (xdotool): clicks where the controls are on screen,
// typing and keys. Controls are found from the dialog layouts and the window's geometry, never
// through a hook inside the program. Screenshots are taken by this process on the same display.
#pragma once

#include "testing/paths.h"
#include "testing/run_program.h"
#include "testing/wait.h"
#include "ui/layout.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace orbx_testing {

// A top-level window on the screen, in pixels.
struct XWindow {
    unsigned long id = 0;
    int x = 0, y = 0, width = 0, height = 0;
};

class Desktop {
public:
    // Starts Xvfb (and trayer when with_tray); DISPLAY names it from then on. ok() says whether
    // both came up.
    explicit Desktop(bool with_tray = true)
    {
        int display_pipe[2];
        if (::pipe(display_pipe) != 0)
            return;
        xvfb_ = start({"/usr/bin/Xvfb", "-displayfd", std::to_string(display_pipe[1]), "-screen", "0",
                       "1024x768x24", "-nolisten", "tcp"});
        ::close(display_pipe[1]);
        std::string number;
        char c = 0;
        pollfd p{display_pipe[0], POLLIN, 0};
        while (::poll(&p, 1, 20000) == 1 && ::read(display_pipe[0], &c, 1) == 1 && c != '\n')
            if (c >= '0' && c <= '9')
                number += c;
        ::close(display_pipe[0]);
        if (xvfb_ <= 0 || number.empty())
            return;
        display_ = ":" + number;
        ::setenv("DISPLAY", display_.c_str(), 1);
        ::unsetenv("QT_QPA_PLATFORM");
        ::unsetenv("WAYLAND_DISPLAY");
        // No session bus: without one, Qt has dbus-launch start a bus that outlives the test.
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);
        if (with_tray) {
            trayer_ = start({"/usr/bin/trayer", "--edge", "bottom", "--align", "right", "--widthtype",
                             "pixel", "--width", "120", "--heighttype", "pixel", "--height", "24"});
            if (!eventually([&] { return !windows("^panel$").empty(); }, std::chrono::seconds(10),
                            std::chrono::milliseconds(50)))
                return;
        }
        static int argc = 1;
        static char name[] = "desktop";
        static char* argv[] = {name, nullptr};
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        qt_ = std::make_unique<QGuiApplication>(argc, argv);
        ::unsetenv("QT_QPA_PLATFORM");
        ok_ = true;
    }

    ~Desktop()
    {
        qt_.reset();
        stop(trayer_);
        stop(xvfb_);
        ::unsetenv("DISPLAY");
    }

    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    bool ok() const { return ok_; }

    // xdotool with these arguments; its standard output.
    static std::string xdotool(const std::vector<std::string>& args)
    {
        return run_program("/usr/bin/xdotool", args, {.timeout = std::chrono::seconds(20)}).out;
    }

    // The visible windows whose name matches the regular expression, with their geometry.
    static std::vector<XWindow> windows(const std::string& name)
    {
        return search({"--onlyvisible", "--name", name});
    }

    // The tray icons of a program: windows of its class (a tray icon has no name of its own)
    // that sit inside the tray's panel.
    static std::vector<XWindow> tray_icons(const std::string& program)
    {
        std::vector<XWindow> icons;
        const std::vector<XWindow> panels = windows("^panel$");
        if (panels.empty())
            return icons;
        const XWindow& panel = panels.front();
        for (const XWindow& w : search({"--class", "^" + program + "$"}))
            if (w.x >= panel.x && w.y >= panel.y && w.x + w.width <= panel.x + panel.width &&
                w.y + w.height <= panel.y + panel.height)
                icons.push_back(w);
        return icons;
    }

    static std::vector<XWindow> search(const std::vector<std::string>& criteria)
    {
        std::vector<XWindow> found;
        std::vector<std::string> search{"search"};
        search.insert(search.end(), criteria.begin(), criteria.end());
        std::istringstream ids(xdotool(search));
        for (unsigned long id = 0; ids >> id;) {
            XWindow w{id};
            std::istringstream shell(xdotool({"getwindowgeometry", "--shell", std::to_string(id)}));
            for (std::string line; std::getline(shell, line);) {
                const auto eq = line.find('=');
                if (eq == std::string::npos)
                    continue;
                const std::string key = line.substr(0, eq);
                const int value = std::atoi(line.c_str() + eq + 1);
                if (key == "X") w.x = value;
                else if (key == "Y") w.y = value;
                else if (key == "WIDTH") w.width = value;
                else if (key == "HEIGHT") w.height = value;
            }
            if (w.width > 1 && w.height > 1)
                found.push_back(w);
        }
        return found;
    }

    // Waits for a window of that name and size that is not one of `before` (a new page is a new
    // window); nothing when none came in time.
    static std::optional<XWindow> new_window(const std::string& name, int width, int height,
                                             const std::set<unsigned long>& before,
                                             std::chrono::milliseconds timeout,
                                             std::chrono::milliseconds poll = std::chrono::milliseconds(100))
    {
        std::optional<XWindow> found;
        eventually([&] {
            for (const XWindow& w : windows(name))
                if (w.width == width && w.height == height && !before.count(w.id)) {
                    found = w;
                    return true;
                }
            return false;
        }, timeout, poll);
        return found;
    }

    static std::set<unsigned long> ids(const std::string& name)
    {
        std::set<unsigned long> out;
        for (const XWindow& w : windows(name))
            out.insert(w.id);
        return out;
    }

    // The size a layout's window has on screen with these base units.
    static std::pair<int, int> size_of(const ui::DialogLayout& layout, ui::BaseUnits base)
    {
        const ui::Rect r = ui::to_pixels({0, 0, layout.width, layout.height}, base);
        return {r.width, r.height};
    }

    // The centre of a control of `layout` in a window that shows it, in screen pixels; the base
    // units come from the window's size, as the layout's size in dialog units gives it.
    static std::pair<int, int> centre_of(const XWindow& w, const ui::DialogLayout& layout,
                                         ui::ControlId id)
    {
        const ui::BaseUnits base{static_cast<int>(std::lround(w.width * 4.0 / layout.width)),
                                 static_cast<int>(std::lround(w.height * 8.0 / layout.height))};
        for (const ui::ControlLayout& c : layout.controls)
            if (c.id == id) {
                const ui::Rect r = ui::to_pixels(c.place, base);
                return {w.x + r.x + r.width / 2, w.y + r.y + r.height / 2};
            }
        return {-1, -1};
    }

    static void click_at(int x, int y)
    {
        xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y)});
        xdotool({"click", "1"});
    }

    static void click(const XWindow& w, const ui::DialogLayout& layout, ui::ControlId id)
    {
        const auto [x, y] = centre_of(w, layout, id);
        click_at(x, y);
    }

    static void type(const std::string& text) { xdotool({"type", "--delay", "30", text}); }
    static void key(const std::string& keys) { xdotool({"key", keys}); }

    // The whole screen as PNG.
    bool screenshot(const std::filesystem::path& file) const
    {
        if (!qt_)
            return false;
        return QGuiApplication::primaryScreen()->grabWindow(0).save(QString::fromStdString(file.string()));
    }

    // Starts a program without waiting for it, its output appended to `output`.
    static pid_t start(const std::vector<std::string>& args,
                       const std::filesystem::path& output = "/dev/null")
    {
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        pid_t pid = -1;
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }

private:
    static void stop(pid_t pid)
    {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }

    pid_t xvfb_ = -1, trayer_ = -1;
    std::string display_;
    std::unique_ptr<QGuiApplication> qt_;
    bool ok_ = false;
};

}  // namespace orbx_testing
