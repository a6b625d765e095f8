/*
 * Writes the Settings and About pages and the Advanced and Ad Hoc dialogs as PNG files, each
 * filled as a user would see it. One PageContext ties together a fixed-address radio, a profile
 * store, a scan list, an applier and an in-memory dialog host, with main-window and scan callbacks
 * that do nothing. On a scratch host root, seed() first stores two sample profiles and a country.
 * render() gives each dialog a Qt window, runs its initialisation and a fill step, writes the
 * image and then tells the dialog its window is gone.
 */
#include "render_settings_about.h"


#include "orbx420/about_page.h"
#include "orbx420/advanced_dialog.h"
#include "orbx420/help.h"
#include "orbx420/settings_page.h"
#include "ui/artwork.h"
#include "ui/qt_window.h"
#include "ui/render.h"
#include "winhost/simulation.h"
#include "winhost/registry.h"

#include <cstdio>
#include <cstring>

namespace orbx420 {

namespace fs = std::filesystem;

namespace {

struct QuietMain : MainWindowSite {
    void show_button_set(int) override {}
    void enable_apply(bool) override {}
    void post_command(int) override {}
};
// Waits return at once, so an apply does not hold up the pictures.
struct NoWait : Sleeper {
    void sleep(std::chrono::milliseconds) override {}
};
struct NoScan : ScanRequester {
    void post_scan_command() override {}
};

// An adapter that answers with a fixed address, for the About page.
struct SampleRadio : RadioControl {
    void RT_GetMacAddressString(char* text) override { std::strcpy(text, "00:0E:2E:4B:7A:19"); }
};

// The dialog hears of its window's destruction while the window still exists, since the window is
// a local of this call.
template <typename Fill>
bool render(ui::Dialog& dialog, const ui::Artwork& art, const fs::path& file, Fill&& fill)
{
    ui::QtDialogWindow window(dialog.layout(), art);
    window.attach(&dialog);
    dialog.created(window.model());
    fill(window);
    const std::string error = ui::render_png(window, file);
    dialog.destroyed();
    if (!error.empty()) {
        std::fprintf(stderr, "orbx420: %s\n", error.c_str());
        return false;
    }
    std::printf("%s\n", file.c_str());
    return true;
}

// Appends Home (WPA2) and Cafe (open) after the rows the table already holds, then marks row 1
// active, which is Cafe when the table started empty.
void seed(ProfileStore& store)
{
    ProfileStore::create_product_key();
    ProfileTable table = store.load_table();
    auto add = [&](const char* name, const char* ssid, bool wpa2) {
        ProfilePair p{empty_profile(), default_extension(name)};
        set_field(p.profile.profile_name, name);
        set_field(p.profile.ssid, ssid);
        p.profile.flags = profile_flags::infrastructure | profile_flags::from_settings;
        if (wpa2)
            set_wpa(p.profile, true, "correct horse battery");
        table.profiles[std::size_t(table.count)] = p.profile;
        table.extensions[std::size_t(table.count)] = p.extension;
        ++table.count;
    };
    add("Home", "Harbour House", true);
    add("Cafe", "Corner Cafe", false);
    table.profiles[1].flags |= profile_flags::active;
    store.save_table(table);
    winhost::HKEY key = nullptr;
    if (winhost::RegOpenKeyEx(winhost::HKEY_LOCAL_MACHINE, kProductKey, winhost::KEY_ALL_ACCESS, &key) == 0) {
        const char country[] = "Europe";
        // sizeof country counts the terminating null, which REG_SZ data includes.
        winhost::RegSetValueEx(key, kCountryValue, winhost::REG_SZ,
                               reinterpret_cast<const winhost::BYTE*>(country), sizeof country);
        winhost::RegCloseKey(key);
    }
}

}  // namespace

bool render_settings_about(const ui::Artwork& art, const Language& language, const fs::path& out)
{
    // A scratch registry with sample profiles, unless the user named a host root to show.
    const winhost::ScratchHostRoot sample(true);
    SampleRadio radio;
    NoWait wait;
    NoScan scan;
    ScanList scans;
    ProfileStore store(language);
    if (sample.scratch())
        seed(store);
    ProfileApplier applier(radio, wait, scans, scan, false);
    ui::MemoryDialogHost dialogs;
    AppState app;
    app.adapter_names = {"VENTORA ORBX420 Wireless USB Adapter"};
    QuietMain main;
    PageContext context{language, radio, store, scans, applier, dialogs, app, main};

    // ok only collects failures, so every picture is attempted even after one fails.
    bool ok = true;
    CSettingPage settings(context);
    ok &= render(settings, art, out / "settings.png", [&](ui::QtDialogWindow&) {
        settings.on_set_active();
    });
    CAboutPage about(context);
    // A fixed answer keeps the About page's address independent of the machine it runs on.
    about.ip_lookup = [](const auto&) { return std::optional<std::string>("192.168.1.34"); };
    ok &= render(about, art, out / "about.png", [&](ui::QtDialogWindow&) {
        about.on_set_active();
    });
    ProfileExtRecord record = default_extension("Home");
    record.frag_threshold = 1500;
    AdvancedSetting advanced(language, record, false);
    ok &= render(advanced, art, out / "advanced-settings.png", [](ui::QtDialogWindow&) {});
    StartAdhoc adhoc(language, 0, 6, "Europe");
    ok &= render(adhoc, art, out / "adhoc-setting.png", [](ui::QtDialogWindow&) {});
    return ok;
}

}  // namespace orbx420
