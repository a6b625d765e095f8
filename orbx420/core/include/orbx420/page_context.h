// What the utility's pages and the main window share: the application state, the main window's
// services to its pages, and the objects every page works with.
#pragma once

#include "orbx420/language.h"
#include "orbx420/profile_apply.h"
#include "orbx420/profile_store.h"
#include "orbx420/radio_control.h"
#include "orbx420/scan_list.h"
#include "ui/dialog.h"

#include <atomic>
#include <string>
#include <vector>

namespace orbx420 {

// The application's state. Written on the window thread; the connection monitor reads the
// flags from its own thread, hence atomics.
struct AppState {
    std::atomic<bool> hidden_start{false};
    std::atomic<bool> setup_start{false};    // started by the wizard; never cleared
    std::atomic<bool> setup_pending{false};  // cleared once the adapter is up
    std::atomic<bool> adapter_ready{false};
    std::atomic<bool> service_manages{false};  // the operating system's wireless service manages
    std::atomic<bool> ask_utility_choice{false};
    std::atomic<bool> main_window_visible{true};
    int os_code = 0;
    std::vector<std::string> adapter_names;  // descriptions from the last enumeration
};

// The button sets a page asks for when it becomes active.
enum ButtonSet { kSettingsButtons = 0, kNetworksButtons = 1, kCloseOnly = 2 };

// The main window as its pages see it.
class MainWindowSite {
public:
    virtual ~MainWindowSite() = default;
    virtual void show_button_set(int set) = 0;
    virtual void enable_apply(bool enable) = 0;
    // Posts a command to the main window, as a click on its button would (1007 Scan, ...).
    virtual void post_command(int id) = 0;
};

// Everything a page works with; owned by the main window, which outlives its pages.
struct PageContext {
    const Language& language;
    RadioControl& radio;
    ProfileStore& store;
    ScanList& scans;
    ProfileApplier& applier;
    ui::DialogHost& host;  // where a page runs its modal dialogs
    AppState& app;
    MainWindowSite& main;
};

}  // namespace orbx420
