// CQm550cfgDlg: the utility's main window, dialog 102. It hosts the page sheet, the command
// buttons and the status bar, owns the tray icon and the one-second timer that follows the adapter
// (presence, tray state, page refresh, the wizard, the operating system's wireless service), and
// reacts to power events. Closing it hides it; the utility stays in the tray until Exit.
#pragma once

#include "orbx420/about_page.h"
#include "orbx420/conn_monitor.h"
#include "orbx420/my_sheet.h"
#include "orbx420/networks_page.h"
#include "orbx420/page_context.h"
#include "orbx420/radio_channel.h"
#include "orbx420/settings_page.h"
#include "orbx420/statistics_page.h"
#include "orbx420/wizard_link.h"
#include "orbx420/utility.h"
#include "orbx420/status_bar.h"
#include "winhost/window.h"

#include <chrono>
#include <array>
#include <condition_variable>
#include <future>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orbx420 {

// What differs between the Qt program and tests: the window on the screen.
class MainWindowShell {
public:
    virtual ~MainWindowShell() = default;
    virtual void show(bool shown) = 0;
    // The help pane is collapsed by `height` dialog units (0: shown): the sheet shrinks, the
    // buttons and the status bar move up and the window shrinks by that much.
    virtual void relayout(int collapsed_by) = 0;
    // Shows the tray menu at the cursor and answers the command chosen (0: none).
    struct MenuItem {
        int id;
        std::string text;
        bool checked;
    };
    virtual int track_menu(const std::vector<MenuItem>& items) = 0;
    // Ends the window's modal run: the utility exits.
    virtual void quit() = 0;
    // Redraws the status bar's address field (after the monitor set it).
    virtual void repaint() {}
    // Whether the desktop has a tray to keep the utility in while its window is hidden.
    virtual bool has_tray() const { return true; }
};

// The tray icon: one entry of the notification area for the main window.
class CTrayIcon {
public:
    static constexpr int connected_strong = 166, connected_weak = 174, scanning = 167;

    void attach(winhost::HWND window, winhost::UINT message) { window_ = window, message_ = message; }
    // Adds the entry, or changes its picture and tip; 0 removes it.
    void set_icon(int icon, const std::string& tip);
    void set_tip(const std::string& tip);
    void remove() { set_icon(0, {}); }
    // After a shell restart: the entry again with its current picture.
    void add_again();
    int icon() const { return icon_; }

private:
    bool notify(winhost::DWORD action, winhost::UINT flags);

    winhost::HWND window_ = nullptr;
    winhost::UINT message_ = 0;
    int icon_ = 0;
    std::string tip_;
};

class CQm550cfgDlg : public ui::Dialog, public MainWindowSite, public ScanRequester,
                     public CSignalDialog::Timers {
public:
    static constexpr int resource = 102;
    static constexpr int main_timer = 789;
    static constexpr int tray_message = 0x8001;  // WM_APP + 1
    enum Control : ui::ControlId {
        help = 1000, apply = 1001, cancel = 1003, close = 1005, connect = 1006, scan = 1007,
        wizard = 1014, sheet_frame = 1016, status_frame = 1011,
    };
    enum Command : int {
        tray_open = 1200, toggle_notice = 1201, tray_about = 1202, tray_exit = 1203,
    };
    enum Message : winhost::UINT {
        show_notice = 3023, about_message = 3073, ask_service = 3074, reapply = 3075, exit_message = 3076,
        resume_done = winhost::WM_APP + 60,    // the resume thread's wait is over
        monitor_address = winhost::WM_APP + 61,  // the monitor set the address text
        monitor_blink = winhost::WM_APP + 62,
        radio_call = winhost::WM_APP + 63,       // a call of another program is waiting
    };

    struct Parts {
        const Language& language;
        RadioControl& radio;
        AppState& app;
        ui::DialogHost& host;  // modal dialogs
        SheetSite& sheet_site;
        MainWindowShell& shell;
        Sleeper& sleeper;
        // The state of a service (the wireless service's, here): 1 running, 0 stopped.
        std::function<int(std::string_view)> service_state = orbx420::service_state;
        std::function<std::uint64_t()> machine_epoch = orbx420::machine_epoch;
        WizardProcess wizard = {};
    };
    explicit CQm550cfgDlg(Parts parts);
    ~CQm550cfgDlg() override;

    // The window's messages, as its winhost window gets them. A message another process may not
    // send is dropped (see sender_may_ask).
    winhost::LRESULT window_message(winhost::UINT message, winhost::WPARAM w, winhost::LPARAM l);
    winhost::HWND hwnd() const { return hwnd_; }

    // One tick of timer 789.
    void tick();
    void on_timer(int id) override;

    CSignalDialog& status_bar() { return status_bar_; }
    CMySheet& sheet() { return sheet_; }
    CTrayIcon& tray() { return tray_; }
    ConnectionMonitor& monitor() { return monitor_; }
    ConnectionMonitor::Flags& monitor_flags() { return flags_; }
    CSettingPage& settings_page() { return settings_; }
    CWLanAvailableNetworkPage& networks_page() { return networks_; }
    CStaticsPage& statistics_page() { return statistics_; }
    CAboutPage& about_page() { return about_; }
    bool help_shown() const { return help_shown_; }
    bool europe() const { return europe_; }
    bool pending_apply() const { return pending_apply_; }

    // MainWindowSite
    void show_button_set(int set) override;
    void enable_apply(bool enable) override;
    void post_command(int id) override;
    // ScanRequester. Link Any holds this window's thread while it waits for a scan list, so the
    // Scan command runs at once: posted, it would come only after Link Any gave up.
    void post_scan_command() override { command(scan); }
    // How long the timer stays off after a resume (the machine's devices settle meanwhile).
    std::chrono::milliseconds resume_wait{10000};

    // CSignalDialog::Timers
    void set_timer(int id, int period_ms) override;
    void kill_timer(int id) override;

protected:
    bool on_init() override;
    void on_command(ui::ControlId id, int notification) override;
    void on_ok() override {}
    void on_cancel() override { close_window(); }
    void on_destroy() override;

private:
    class TrackingHost;

    void command(int id);
    void apply_profile();
    void connect_selection();
    void close_window();
    void exit_utility();
    void toggle_help();
    void show_window(bool shown);
    void tray_notification(winhost::LPARAM mouse);
    void read_region();
    void teardown();
    void coexistence_step();
    void offer_utility_choice();
    bool sender_may_ask(winhost::UINT message, winhost::WPARAM w) const;
    void ask_service_question();
    void launch_wizard_check(bool& launched);
    void wizard_done(bool apply_profile_next);
    void start_wizard();
    void refresh_pages_after_replug();
    void power(winhost::WPARAM event);
    void notify_connected();
    void stop_resume_wait();
    bool run_on_window(const std::function<void()>& call);
    void run_waiting_calls();

    const Language& language_;
    RadioControl& radio_;
    AppState& app_;
    MainWindowShell& shell_;
    Sleeper& sleeper_;
    std::function<int(std::string_view)> service_state_;
    std::function<std::uint64_t()> machine_epoch_;
    WizardProcess wizard_;
    std::uint64_t bound_epoch_ = 0;  // the machine the adapter was bound on
    std::unique_ptr<TrackingHost> host_;
    ScanList scans_;
    ProfileStore store_;
    ProfileApplier applier_;
    PageContext context_;
    CSettingPage settings_;
    CWLanAvailableNetworkPage networks_;
    CStaticsPage statistics_;
    CAboutPage about_;
    CMySheet sheet_;
    CSignalDialog status_bar_;
    ConnectionMonitor::Flags flags_;
    ConnectionMonitor monitor_;
    CTrayIcon tray_;
    winhost::HWND hwnd_ = nullptr;
    winhost::UINT taskbar_created_ = 0;

    bool pending_apply_ = true;
    bool help_shown_ = false;
    int help_height_ = 0;
    bool europe_ = false;
    bool wizard_launched_ = false;
    bool wizard_gone_ = false;  // it ended without telling: the ticks go on without it
    bool relayout_done_ = false;
    bool ready_this_tick_ = false;
    bool setup_status_done_ = false;

    std::mutex resume_mutex_;
    std::condition_variable resume_wake_;
    bool resume_cancelled_ = false;
    std::thread resume_thread_;
    winhost::WPARAM resume_generation_ = 0;  // of the latest resume wait, carried by its message

    // Calls of other programs (orbxctl) on the adapter, made on the window thread in turn.
    struct WaitingCall;
    std::mutex calls_mutex_;
    std::vector<std::shared_ptr<WaitingCall>> waiting_calls_;
    RadioChannelServer channel_;

    // The wizard's survey: the records read for it and the block it reads them from.
    std::array<RT_BSS_ENTRY, RT_MAX_BSS> survey_{};
    SharedSurveyBlock survey_block_;
};

const ui::DialogLayout& main_window_layout();

}  // namespace orbx420
