/*
 * Drives the render mode. Once the output folder is prepared, it starts a QApplication and writes
 * a PNG for each dialog, the tray icons, the Settings and About set, the main window in four
 * adapter states, and the data pages. Single dialogs go through render_dialog(), which builds a Qt
 * window, runs the dialog's initialisation and a fill step, saves the image and tears down. The
 * main window instead runs in a full QtMainWindow shell, with a ShowcaseRadio whose presence and
 * association are fixed for each picture. Failures are reported on standard error and collected,
 * so every picture is attempted and the result is 1 if any failed.
 */
#include "render_windows.h"

#include "render_settings_about.h"

#include "gallery.h"
#include "orbx420/coexistence.h"
#include "orbx420/conn_monitor.h"
#include "orbx420/language.h"
#include "orbx420/main_window.h"
#include "orbx420/my_sheet.h"
#include "orbx420/profile_store.h"
#include "orbx420/utility.h"
#include "qt_main_window.h"
#include "orbx420/networks_page.h"
#include "orbx420/samples.h"
#include "orbx420/statistics_page.h"
#include "ui/artwork.h"
#include "ui/memory_view.h"
#include "ui/qt_host.h"
#include "ui/qt_window.h"
#include "ui/render.h"
#include "winhost/simulation.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>

#include <cstdio>
#include <filesystem>

namespace orbx420 {

namespace fs = std::filesystem;

namespace {

// Writes the dialog's window as it looks after its initialisation (and `fill`).
template <typename Fill>
bool render_dialog(ui::Dialog& dialog, const ui::Artwork& art, const fs::path& file, Fill&& fill)
{
    ui::QtDialogWindow window(dialog.layout(), art);
    window.attach(&dialog);
    dialog.created(window.model());
    // fill runs after created(), so whatever it sets is what the picture shows.
    fill();
    const std::string error = ui::render_png(window, file);
    dialog.destroyed();
    if (!error.empty()) {
        std::fprintf(stderr, "orbx420: %s\n", error.c_str());
        return false;
    }
    std::printf("%s\n", file.c_str());
    return true;
}

// The three tray states at the sizes a tray shows them, on a light and a dark panel.
bool render_tray(const ui::Artwork& art, const fs::path& file)
{
    // Three artwork ids, one group of columns each.
    const int states[] = {166, 174, 167};
    // Width: for each state, 16+22+32 pixels of icons and three 4-pixel gaps make 82, plus 12
    // between states gives 94, written as 16+22+32+24; three states and the 8-pixel left margin
    // make 290. Height: a light 40-pixel band over a dark one.
    QPixmap strip(3 * (16 + 22 + 32 + 24) + 8, 2 * 40);
    strip.fill(QColor(240, 240, 240));
    QPainter p(&strip);
    p.fillRect(0, 40, strip.width(), 40, QColor(40, 40, 48));
    int x = 8;
    for (int state : states) {
        for (int side : {16, 22, 32}) {
            // Each icon is centred in its band: 20 is the middle of the light band and 60 the
            // middle of the dark one.
            p.drawPixmap(x, 20 - side / 2, art.pixmap(state, {side, side}));
            p.drawPixmap(x, 60 - side / 2, art.pixmap(state, {side, side}));
            x += side + 4;
        }
        x += 12;
    }
    p.end();
    if (!strip.save(QString::fromStdString(file.string()), "PNG")) {
        std::fprintf(stderr, "orbx420: cannot write %s\n", file.c_str());
        return false;
    }
    std::printf("%s\n", file.c_str());
    return true;
}

// An adapter with a fixed link, for pictures of the main window in each state.
struct ShowcaseRadio : RadioControl {
    bool present = true;
    bool associated = true;

    bool RT_Initialize() override { return present; }
    // With no adapter, the list is left as the caller gave it.
    void RT_GetAdapterList(RT_ADAPTER_LIST* list) override
    {
        if (present) {
            list->m_nCount = 1;
            std::snprintf(list->m_szDescription[0], RT_ADAPTER_DESC_LEN, "VENTORA ORBX420");
        }
    }
    bool RT_IsUnplug() override { return !present; }
    int32_t RT_GetStatusMediaStatus() override { return associated ? 1 : 0; }
    void RT_GetStatusLinkInfo(int32_t* connected, int32_t* mode, char* ssid, uint8_t* bssid) override
    {
        *connected = associated;
        *mode = 1;
        // 33 bytes: up to 32 characters and the terminator.
        std::snprintf(ssid, 33, "%s", associated ? "CoffeeHouse" : "");
        const uint8_t ap[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
        std::copy(ap, ap + 6, bssid);
    }
    void RT_GetSSID(char* ssid) override { std::snprintf(ssid, 33, "CoffeeHouse"); }
    void RT_GetStatusSignalInfo(int32_t* percent) override { *percent = 82; }
    void RT_GetRates(int32_t* tx, int32_t*, int32_t*, int32_t*) override { *tx = 54; }
    void RT_GetStatusChannelInfo(int32_t* first, int32_t* channel) override { *first = 0, *channel = 6; }
    void RT_GetStatusSecurityInfo(int32_t* encryption, int32_t* auth) override { *encryption = 6, *auth = 7; }
};

struct NoSleep : Sleeper {
    void sleep(std::chrono::milliseconds) override {}
};

// The main window after a tick in one adapter state, with the address field as the monitor
// would have set it.
bool render_main_window(const ui::Artwork& art, const Language& language, const fs::path& file,
                        bool present, bool associated, const std::string& address)
{
    ShowcaseRadio radio;
    radio.present = present;
    radio.associated = associated;
    AppState app;
    app.os_code = os_code();
    app.adapter_ready = open_adapter(radio, app);
    QtMainWindow shell(art);
    ui::QtDialogHost host(art);
    NoSleep sleeper;
    // The one QtMainWindow serves both as the shell and as the sheet site.
    CQm550cfgDlg window({language, radio, app, host, shell, shell, sleeper, [](std::string_view) { return 0; }});
    window.sheet().sleep = [](int) {};
    // create() needs the dialog already built. The Help command then goes in as a click on Help
    // would send it.
    shell.create(window);
    window.window_message(winhost::WM_COMMAND, CQm550cfgDlg::help, 0);
    if (present) {
        window.tick();
        window.tick();  // the first tick applies the profile, which blanks the strip
    }
    // Stopping the monitor keeps further updates from changing the window before it is written.
    window.monitor().stop();
    // An empty address leaves the status bar's address as the ticks left it.
    if (!address.empty()) {
        window.status_bar().set_address_text(address);
        window.status_bar().show_address();
    }
    const std::string error = ui::render_png(shell.window(), file);
    // The pages, the status bar and the dialog hear that their windows go before the dialog and
    // the shell are destroyed at the end of this scope.
    shell.close_windows();
    if (!error.empty()) {
        std::fprintf(stderr, "orbx420: %s\n", error.c_str());
        return false;
    }
    std::printf("%s\n", file.c_str());
    return true;
}

// The Networks page after a survey of the sample networks, sorted by signal, one selected; the
// Statistics page after a minute and a half of sample traffic.
bool render_data_pages(const ui::Artwork& art, const Language& language, const fs::path& out)
{
    SampleRadio radio;
    ui::MemoryDialogHost dialogs;
    SamplePageContext sample(language, radio, dialogs);
    sample.app().adapter_names = {"VENTORA ORBX420 Wireless USB Adapter"};
    bool ok = true;

    CWLanAvailableNetworkPage networks(sample.context());
    networks.set_survey_wait(std::chrono::milliseconds(0));
    ok &= render_dialog(networks, art, out / "page-networks.png", [&] {
        auto& window = static_cast<ui::MemoryView&>(networks.view());
        networks.start_survey();
        // The list is filled only if the scan goes idle within 5 s. The progress timer is then
        // fired by hand, as the page's own timer would fire.
        if (sample.scans().wait_idle(std::chrono::seconds(5)))
            window.timer_due(CWLanAvailableNetworkPage::kProgressTimer);
        window.user_clicks_column(CWLanAvailableNetworkPage::kList, 3);
        window.user_clicks_column(CWLanAvailableNetworkPage::kList, 3);
        networks.view().select(CWLanAvailableNetworkPage::kList, 1);
    });

    CStaticsPage statistics(sample.context());
    ok &= render_dialog(statistics, art, out / "page-statistics.png", [&] {
        auto& window = static_cast<ui::MemoryView&>(statistics.view());
        // Ninety rounds, each a step of sample traffic, a data update and a graph tick.
        for (int second = 0; second < 90; ++second) {
            radio.step();
            statistics.foreground_update();
            window.timer_due(CStaticsPage::kGraph);
        }
    });
    return ok;
}

}  // namespace

int render_windows(const char* program, const char* folder)
{
    const fs::path out = folder;
    // Nothing is rendered when the folder cannot be prepared.
    if (const std::string error = ui::prepare_render(out); !error.empty()) {
        std::fprintf(stderr, "orbx420: %s\n", error.c_str());
        return 1;
    }
    // argc and argv outlive app, which Qt requires, and argv ends with a null entry as a C argv
    // does.
    int argc = 1;
    char* argv[] = {const_cast<char*>(program), nullptr};
    QApplication app(argc, argv);
    const ui::Artwork art("orbx420");
    const Language language = Language::for_program();

    bool ok = true;
    ui::Dialog gallery(gallery_layout());
    ok &= render_dialog(gallery, art, out / "controls.png", [&] { fill_gallery(gallery); });
    CModeless wait_box;
    ok &= render_dialog(wait_box, art, out / "wait-box.png", [] {});
    CancelConfirm question(language);
    ok &= render_dialog(question, art, out / "save-changes.png", [] {});
    ok &= render_tray(art, out / "tray-states.png");
    ok &= render_settings_about(art, language, out);

    // The main windows read a scratch host root that holds the product key and a SetupStatus
    // value.
    const winhost::ScratchHostRoot scratch;
    ProfileStore::create_product_key();
    write_product_value("SetupStatus", "255");
    ok &= render_main_window(art, language, out / "main-no-adapter.png", false, false, "");
    ok &= render_main_window(art, language, out / "main-not-associated.png", true, false, "");
    ok &= render_main_window(art, language, out / "main-connected.png", true, true, "192.168.1.20");
    // The language's connected text stands where the address would be.
    ok &= render_main_window(art, language, out / "main-internet.png", true, true,
                             language.misc("_CONNECTED_01"));
    CConnStatus notice(language);
    ok &= render_dialog(notice, art, out / "internet-notice.png", [] {});
    ShowcaseRadio radio;
    AppState state;
    CZeroConfig service_question(radio, state, {});
    ok &= render_dialog(service_question, art, out / "disable-service.png", [] {});
    CSelectUtilityZero choice(language, radio);
    ok &= render_dialog(choice, art, out / "select-utility.png", [] {});
    ok &= render_data_pages(art, language, out);
    return ok ? 0 : 1;
}

}  // namespace orbx420
