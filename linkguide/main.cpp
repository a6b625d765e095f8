// LinkGuide: the connection wizard. Without arguments it runs the wizard; --render DIR writes its
// pages as PNG.
#include "linkguide/app.h"
#include "qt_wizard_host.h"
#include "ui/qt_pump.h"
#include "render_pages.h"
#include "windows_links.h"

#include "orbx420/language.h"
#include "orbx420/wizard_link.h"
#include "ui/artwork.h"
#include "ui/qt_message_box.h"
#include "ui/qt_window.h"
#include "winhost/error.h"
#include "winhost/program.h"
#include "winhost/sync.h"
#include "winhost/window.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char usage[] =
    "Usage: LinkGuide [--render DIR]\n"
    "Runs the connection wizard: region, managing program, network, security and profile; the\n"
    "utility applies the profile it leaves. With --render, writes every page and dialog as PNG\n"
    "into DIR (made if missing), offscreen, with the English texts, and prints their paths.\n";

// The Local prefix scopes the mutex to the session, so its prior existence means a wizard is
// already running there.
constexpr const char* kInstanceMutex = "Local\\QBVentoraLG3x";

// The pauses of the pages, with the window still painting and hearing messages.
class QtSleeper : public orbx420::Sleeper {
public:
    // A nested event loop quits when the timer fires, so the caller blocks for d while the window
    // keeps painting and receiving messages.
    void sleep(std::chrono::milliseconds d) override
    {
        QEventLoop loop;
        QTimer::singleShot(static_cast<int>(d.count()), &loop, &QEventLoop::quit);
        loop.exec();
    }
};

winhost::HWND find_wizard(const linkguide::WizardState& state)
{
    // Each caption is tried in order; the first window found is returned, or null if none match.
    for (const std::string& caption : state.captions)
        if (winhost::HWND w = winhost::FindWindow(nullptr, caption.c_str()))
            return w;
    return nullptr;
}

int run_wizard(int argc, char** argv)
{
    using namespace linkguide;
    const orbx420::Language language = orbx420::Language::for_program();
    WizardState state;
    // The titles must be read before the instance check, because find_wizard searches by these
    // captions.
    read_titles(state, language);

    winhost::HANDLE instance = winhost::CreateMutex(winhost::FALSE, kInstanceMutex);
    // ERROR_ALREADY_EXISTS means another start created the mutex. If that start's window is found,
    // it is restored and brought forward and this start returns 0. Otherwise this start carries on
    // and runs.
    if (instance && winhost::GetLastError() == winhost::ERROR_ALREADY_EXISTS) {
        winhost::CloseHandle(instance);
        if (winhost::HWND other = find_wizard(state)) {
            winhost::SetForegroundWindow(other);
            winhost::ShowWindow(other, winhost::SW_RESTORE);
            return 0;
        }
    }

    ui::use_dialog_fonts();
    QApplication app(argc, argv);
    ui::use_qt_message_boxes();
    const ui::Artwork artwork("LinkGuide");
    QtWizardHost host(artwork);
    ui::WindowMessagePump pump;
    MessageWindow survey_window;
    // The wizard's own top-level window, by which a second start and setup find it. It shares
    // its caption with the network list's window, so a survey answer may reach it too.
    winhost::HWND presence = winhost::CreateTopLevelWindow(
        state.captions[0].c_str(),
        [&survey_window](winhost::HWND, winhost::UINT message, winhost::WPARAM wparam, winhost::LPARAM) {
            // Only the survey-ready message is acted on: its wparam goes to the survey window.
            // Every message returns 0.
            if (message == orbx420::wizard_message::survey_ready)
                survey_window.deliver(static_cast<std::intptr_t>(wparam));
            return winhost::LRESULT(0);
        });

    // The first function reports whether a wizard window exists. The second posts WM_QUIT to it
    // and ends this process at once with _Exit, which runs no destructors or exit handlers.
    CloseWatcher watcher([&state] { return find_wizard(state) != nullptr; },
                         [&state] {
                             winhost::PostMessage(find_wizard(state), winhost::WM_QUIT, 0, 0);
                             std::_Exit(0);
                         });
    QtSleeper sleeper;
    WinhostUtility utility(state, winhost::program_path().parent_path());
    HostMachine machine;
    MappedSurvey survey;
    WizardStore store;
    // The context holds every service by reference, so each of them must outlive wizard.
    WizardContext ctx{state, language, sleeper, utility, machine, survey, survey_window, host};
    CLinkGuideApp wizard(ctx, store);
    // The presence window and the mutex handle are released only after run returns.
    wizard.start();
    wizard.run();
    if (presence)
        winhost::DestroyWindow(presence);
    if (instance)
        winhost::CloseHandle(instance);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // Only a help flag, --render DIR, or no arguments at all are accepted. Anything else prints
    // usage to stderr and returns 2.
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(usage, stdout);
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "--render") == 0)
        return linkguide::render_pages(argv[0], argv[2]);
    if (argc == 1)
        return run_wizard(argc, argv);
    std::fputs(usage, stderr);
    return 2;
}
