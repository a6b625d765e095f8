// orbx420: the wireless utility. It lives in the tray, follows the adapter second by second and
// hosts the configuration window. One copy runs per user: a second start shows the first one.
#include "orbx420/coexistence.h"
#include "orbx420/main_window.h"
#include "orbx420/utility.h"
#include "qt_main_window.h"
#include "render_windows.h"
#include "ui/qt_message_box.h"
#include "winhost/debug.h"
#include "winhost/window_power.h"

#include <QApplication>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

const char usage[] =
    "Usage: orbx420 [SWITCH]\n"
    "       orbx420 --render DIR\n"
    "The wireless utility: a tray icon and the configuration window of the adapter.\n"
    "  -H          start hidden, in the tray (any switch whose second character is H)\n"
    "  \\Z          started by the connection wizard: hidden, and scan at once\n"
    "  --render DIR  write every window as PNG into DIR (offscreen) and print their paths\n"
    "A second start shows the window of the copy that runs.\n";

// The command line after the program name, as Windows gives it to the program.
std::string command_line(int argc, char** argv)
{
    std::string line;
    for (int i = 1; i < argc; ++i)
        line += (i > 1 ? " " : "") + std::string(argv[i]);
    return line;
}

int run_utility(int argc, char** argv)
{
    using namespace orbx420;
    AppState app;
    read_product_value("SetupStatus");
    const StartSwitches switches = parse_command_line(command_line(argc, argv));
    app.setup_start = app.setup_pending = switches.setup;
    app.hidden_start = switches.hidden;

    const Language language = Language::for_program();
    const std::string title = language.misc("_TITLE_PROGRAM", kNameSize);
    if (const winhost::HWND other = winhost::FindWindow(nullptr, title.c_str())) {
        if (!(app.setup_start && two_copies_running()) && !winhost::IsWindowVisible(other))
            winhost::PostMessage(other, winhost::WM_COMMAND, CQm550cfgDlg::tray_open, 0);
        return 0;
    }
    if (app.hidden_start) {
        app.main_window_visible = false;
        winhost::OutputDebugString("Hide UI Window\n");
    }

    ui::use_dialog_fonts();
    QApplication qt(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    ui::use_qt_message_boxes();

    ExportedRadio radio(linked_radio_exports());
    app.adapter_ready = open_adapter(radio, app);
    if (app.adapter_ready && app.setup_start)
        radio.RT_SiteSurveyBegin();
    app.os_code = os_code();
    const bool manages = xp_or_later(app.os_code) && service_state(kServiceName) == 1 && radio.RT_IsXPConfig();
    app.service_manages = app.ask_utility_choice = manages;
    if (app.setup_pending)
        app.ask_utility_choice = false;

    const ui::Artwork artwork("orbx420");
    QtMainWindow shell(artwork);
    ui::QtDialogHost host(artwork, nullptr);
    QtPaintingSleeper sleeper;
    CQm550cfgDlg window({language, radio, app, host, shell, shell, sleeper});
    shell.create(window);
    host.centre_on(&shell.window());
    // The machine's suspend and resume reach the window as WM_POWERBROADCAST, as on Windows.
    winhost::PowerBroadcastReceiver power;
    if (const winhost::DWORD e = power.start())
        winhost::OutputDebugString("power events not received: error " + std::to_string(e) + "\n");
    shell.run();
    window.monitor().stop();
    shell.close_windows();
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(usage, stdout);
        return 0;
    }
    if (argc >= 2 && std::strcmp(argv[1], "--render") == 0) {
        if (argc != 3) {
            std::fputs(usage, stderr);
            return 2;
        }
        return orbx420::render_windows(argv[0], argv[2]);
    }
    // Windows switches ("-H", "\\Z") are the utility's; long options other than ours are errors.
    if (argc >= 2 && std::strncmp(argv[1], "--", 2) == 0) {
        std::fprintf(stderr, "orbx420: unknown option %s\n", argv[1]);
        std::fputs(usage, stderr);
        return 2;
    }
    return run_utility(argc, argv);
}
