// The wizard's side of the two-process test: the real network list page with the real block,
// window and messages, its window in memory. It prints what the list shows and which page comes
// next, then tells the utility the run ended as a finished one would.
#include "linkguide/app.h"
#include "linkguide/pages.h"
#include "orbx420/wizard_link.h"
#include "testing/wait.h"
#include "ui/memory_view.h"
#include "windows_links.h"
#include "winhost/window.h"

#include <cstdio>

namespace {

class NoMachine : public linkguide::Machine {
public:
    bool adapter_working() override { return true; }
    int os_version() override { return 7; }
    void start_wireless_service() override {}
};

class NoSleep : public orbx420::Sleeper {
public:
    void sleep(std::chrono::milliseconds) override {}
};

}  // namespace

int main(int argc, char** argv)
{
    using namespace linkguide;
    if (argc != 2) {
        std::fputs("usage: wizard_probe LANGUAGE-FILE\n", stderr);
        return 2;
    }
    const orbx420::Language language{std::filesystem::path(argv[1])};
    WizardState state;
    read_titles(state, language);
    NoSleep sleeper;
    NoMachine machine;
    WinhostUtility utility(state, ".");
    MappedSurvey survey;
    MessageWindow window;
    ui::MemoryDialogHost host;
    WizardContext ctx{state, language, sleeper, utility, machine, survey, window, host};

    int shown = 0;
    host.responder = [&](ui::Dialog& dialog, ui::MemoryView& view) {
        if (dialog.layout().resource != CNetworkListPage::resource) {
            view.user_clicks(dialog.layout().resource == 136 ? 1076 : 1075);
            return;
        }
        // "Survey ready" comes as a posted message once the utility has answered.
        orbx_testing::eventually([&] {
            winhost::MSG msg;
            while (winhost::PeekMessage(&msg, nullptr, 0, 0, winhost::PM_REMOVE))
                winhost::DispatchMessage(&msg);
            return !view.items(CNetworkListPage::list).empty();
        });
        for (const std::string& item : view.items(CNetworkListPage::list))
            std::printf("item [%s]\n", item.c_str());
        shown = static_cast<int>(view.items(CNetworkListPage::list).size());
        view.user_selects(CNetworkListPage::list, 0);
        view.user_clicks(1014);
    };
    CNetworkListPage page(ctx);
    const int result = host.run_modal(page);
    for (int p = 0; p < page::count; ++p)
        if (state.flagged(p))
            std::printf("page %d\n", p);
    std::printf("result %d shown %d\n", result, shown);
    utility.post(orbx420::wizard_message::wizard_done, 1);
    return shown > 0 ? 0 : 1;
}
