/*
 * The adapter utility's main window: it builds its dialog from a fixed layout and creates a
 * top-level window whose messages all pass a sender check first. A one-second timer drives the
 * rest. Each tick tears down on an unplug or a machine restart, reopens a missing adapter, updates
 * the tray icon and the stored linked name, and keeps the setup wizard running until its status
 * says done. It also switches the page sheet between the full and the reduced set and refreshes
 * the pages. Modal dialogs run through a tracking host, so a teardown can cancel them. Other
 * threads never touch the window directly: the monitor callbacks, the resume wait and
 * run_on_window all post messages to it.
 */
#include "orbx420/main_window.h"

#include "orbx420/advanced_dialog.h"
#include "orbx420/coexistence.h"
#include "orbx420/utility.h"
#include "orbx420/wizard_link.h"
#include "hostinfo/hostinfo.h"
#include "winhost/debug.h"
#include "winhost/files.h"
#include "winhost/message_box.h"
#include "winhost/process.h"
#include "winhost/tray.h"

#include <algorithm>
#include <cstring>

namespace orbx420 {

namespace {

constexpr winhost::WPARAM kPowerSuspendQuery = 0;
constexpr winhost::WPARAM kPowerResume = 7;
constexpr winhost::UINT WM_POWERBROADCAST = 0x0218;
// The adapter's hardware id, as the operating system's wireless dialog names it.
constexpr const char* kHardwareId = "usb\\VID_5E1B&PID_0A47";

// The dialogs an unplugged adapter closes, by their language sections.
constexpr const char* kTeardownSections[] = {"IDD_SELECTZERO", "IDD_CONNSTATUS", "IDD_ADVANCED_SETTING",
                                             "IDD_START_ADHOC"};

// The host the Internet check asks: a setting of the machine, an address of the documentation
// range by default (the simulated machine answers for it when its network reaches the Internet).
std::string internet_host()
{
    // An empty value means the machine has no setting, so the default host is used.
    const std::string host = read_product_value("InternetHost");
    return host.empty() ? kDefaultInternetHost : host;
}

}  // namespace

// ---- the tray icon ----

bool CTrayIcon::notify(winhost::DWORD action, winhost::UINT flags)
{
    // uID is always 1, so every add, modify and delete names the same single icon of this window.
    winhost::NOTIFYICONDATA data;
    data.hWnd = window_;
    data.uID = 1;
    data.uFlags = flags;
    data.uCallbackMessage = message_;
    data.hIcon = icon_;
    std::strncpy(data.szTip, tip_.c_str(), sizeof data.szTip - 1);
    return winhost::Shell_NotifyIcon(action, &data);
}

void CTrayIcon::set_icon(int icon, const std::string& tip)
{
    // Icon 0 means "no icon": a delete is sent only when one is shown, and icon_ 0 then makes
    // set_tip and add_again do nothing.
    if (icon == 0) {
        if (icon_ != 0)
            notify(winhost::NIM_DELETE, 0);
        icon_ = 0;
        return;
    }
    // Judged before icon_ is overwritten: the first non-zero icon is added, and later ones modify
    // it in place.
    const bool added = icon_ != 0;
    icon_ = icon;
    tip_ = tip.substr(0, 127);
    notify(added ? winhost::NIM_MODIFY : winhost::NIM_ADD,
           winhost::NIF_MESSAGE | winhost::NIF_ICON | winhost::NIF_TIP);
}

void CTrayIcon::set_tip(const std::string& tip)
{
    // The tip is stored even without an icon, but set_icon replaces it, so only a shown icon's tip
    // is changed here.
    tip_ = tip.substr(0, 127);
    if (icon_ != 0)
        notify(winhost::NIM_MODIFY, winhost::NIF_TIP);
}

void CTrayIcon::add_again()
{
    // Used when the taskbar is recreated: the icon is added again with its kept icon and tip, but
    // only if one was shown.
    if (icon_ != 0)
        notify(winhost::NIM_ADD, winhost::NIF_MESSAGE | winhost::NIF_ICON | winhost::NIF_TIP);
}

// ---- the layout ----

const ui::DialogLayout& main_window_layout()
{
    using ui::Kind;
    using C = CQm550cfgDlg;
    // Built once on first call. Apply/Connect and Cancel/Scan each share one place, and
    // show_button_set shows one of each pair. status_frame starts hidden, and toggle_help shows or
    // hides it.
    static const ui::DialogLayout layout{
        C::resource, kMiscSection, 416, 336, "MS Shell Dlg", 8, "", false,
        // The sheet holds the 407 x 254 pages under its tabs; the help pane is their lowest part.
        {{C::sheet_frame, Kind::group_box, {2, 2, 412, 270}, ui::hidden, "", ""},
         {C::help, Kind::button, {6, 278, 56, 14}, ui::style_none, "_HELP_01", "&Help"},
         {C::wizard, Kind::color_button, {68, 278, 80, 14}, ui::style_none, "_WIZARD", "Find a &Network"},
         {C::apply, Kind::button, {238, 278, 56, 14}, ui::style_none, "_APPLY", "&Apply"},
         {C::connect, Kind::button, {238, 278, 56, 14}, ui::hidden, "_CONNECT", "Connect"},
         {C::cancel, Kind::button, {298, 278, 56, 14}, ui::style_none, "_CANCEL", "Cance&l"},
         {C::scan, Kind::button, {298, 278, 56, 14}, ui::hidden, "_SCAN", "Scan"},
         {C::close, Kind::button, {358, 278, 52, 14}, ui::style_none, "_CLOSE", "&Close"},
         {C::status_frame, Kind::group_box, {4, 298, 408, 34}, ui::hidden, "", "PlaceMaker"}}};
    return layout;
}

// ---- modal dialogs, tracked so that an unplugged adapter can close them ----

class CQm550cfgDlg::TrackingHost : public ui::DialogHost {
public:
    // Forwards everything to the real host, but records each dialog while its run_modal lasts, so
    // cancel_sections and find can reach it.
    explicit TrackingHost(ui::DialogHost& host) : host_(host) {}

    int run_modal(ui::Dialog& dialog) override
    {
        // Pushed before the modal loop and erased after it returns, so nested modals sit in open_
        // in the order they opened.
        open_.push_back(&dialog);
        const int result = host_.run_modal(dialog);
        open_.erase(std::find(open_.begin(), open_.end(), &dialog));
        return result;
    }
    void show_modeless(ui::Dialog& dialog) override { host_.show_modeless(dialog); }
    void close(ui::Dialog& dialog) override { host_.close(dialog); }

    // IDCANCEL to every open dialog of these sections.
    void cancel_sections()
    {
        // Loops over a copy, so open_ may change while dialogs are ended. The ended() check keeps
        // a dialog already ending from getting a second end().
        for (ui::Dialog* d : std::vector<ui::Dialog*>(open_))
            for (const char* section : kTeardownSections)
                if (d->layout().section == section && !d->ended())
                    d->end(ui::IDCANCEL);
    }
    // The open dialog of this resource, or null.
    ui::Dialog* find(int resource) const
    {
        // Returns the first match, the earliest opened dialog of that resource.
        for (ui::Dialog* d : open_)
            if (d->layout().resource == resource)
                return d;
        return nullptr;
    }

private:
    ui::DialogHost& host_;
    std::vector<ui::Dialog*> open_;
};

// ---- the window ----

CQm550cfgDlg::CQm550cfgDlg(Parts parts)
    : ui::Dialog(main_window_layout()),
      language_(parts.language),
      radio_(parts.radio),
      app_(parts.app),
      shell_(parts.shell),
      sleeper_(parts.sleeper),
      service_state_(std::move(parts.service_state)),
      machine_epoch_(std::move(parts.machine_epoch)),
      wizard_(std::move(parts.wizard)),
      host_(std::make_unique<TrackingHost>(parts.host)),
      store_(parts.language),
      applier_(parts.radio, parts.sleeper, scans_, *this, os_code() == 0 || os_code() >= 5),
      context_{parts.language, parts.radio, store_, scans_, applier_, *host_, parts.app, *this},
      settings_(context_),
      networks_(context_),
      statistics_(context_),
      about_(context_),
      sheet_(parts.sheet_site, parts.language, settings_, networks_, statistics_, about_),
      status_bar_(parts.language, parts.radio, *this),
      monitor_(parts.language, parts.app, flags_,
               ConnectionMonitor::Services{
                   [this]() -> std::optional<std::string> {
                       // A zeroed 7-byte buffer is filled, and its first six bytes are viewed as
                       // the 6-byte array ip_address_of takes.
                       uint8_t mac[7] = {};
                       radio_.RT_GetMacAddress(mac);
                       return ip_address_of(reinterpret_cast<const uint8_t(&)[6]>(mac));
                   },
                   [](const std::string& host) { return echo_check(host); },
                   [] { return regional_setting(); },
                   [this](std::string text) {
                       // Runs on the monitor's thread. The text is stored there, and showing it
                       // and repainting wait for the posted monitor_address message on the window
                       // thread.
                       status_bar_.set_address_text(std::move(text));
                       if (hwnd_)
                           winhost::PostMessage(hwnd_, monitor_address, 0, 0);
                   },
                   [this] {
                       if (hwnd_)
                           winhost::PostMessage(hwnd_, monitor_blink, 0, 0);
                   },
                   // Posted: a monitor waiting on the window thread would hold a stop() that
                   // waits for the monitor.
                   [this] {
                       if (hwnd_)
                           winhost::PostMessage(hwnd_, show_notice, 0, 0);
                   },
                   internet_host()}),
      channel_(parts.radio, [this](const std::function<void()>& call) { return run_on_window(call); })
{
    // The pages wait on the window's own sleeper, so that the wait box paints during an Apply.
    settings_.sleep = [this](std::chrono::milliseconds duration) { sleeper_.sleep(duration); };
    // The sheet's sleep takes whole milliseconds and ends in the same sleeper as the pages.
    sheet_.sleep = [this](int ms) { sleeper_.sleep(std::chrono::milliseconds(ms)); };
}

CQm550cfgDlg::~CQm550cfgDlg()
{
    // Stops the channel, the resume wait and the monitor, whose callbacks post to hwnd_, before
    // the window itself is destroyed.
    channel_.stop();
    stop_resume_wait();
    monitor_.stop();
    tray_.remove();
    if (hwnd_)
        winhost::DestroyWindow(hwnd_);
}

bool CQm550cfgDlg::on_init()
{
    ui::View& v = view();
    // Every message of the window goes through window_message, and with it through sender_may_ask.
    hwnd_ = winhost::CreateTopLevelWindow(
        language_.misc("_TITLE_PROGRAM", kNameSize).c_str(),
        [this](winhost::HWND, winhost::UINT m, winhost::WPARAM w, winhost::LPARAM l) {
            return window_message(m, w, l);
        });
    // Registered at run time, so it cannot be a case label; window_message compares against it in
    // its default branch to add the tray icon again.
    taskbar_created_ = winhost::RegisterWindowMessage("TaskbarCreated");

    // The sheet is created with the full or the reduced page set, as the service state says at
    // start.
    sheet_.create(app_.service_manages);
    sheet_.set_tab_titles();
    sheet_.activate_all();

    language_.set_dialog_text(v, 0, TextTarget::caption, kMiscSection, "_TITLE_PROGRAM");
    for (const ui::ControlLayout& c : layout().controls)
        if (!c.key.empty())
            language_.set_dialog_text(v, c.id, TextTarget::control, kMiscSection, c.key);
    v.set_colors(wizard, ui::rgb(0xFF, 0xFF, 0xFF), ui::rgb(0x33, 0x00, 0x66));

    read_region();
    tray_.attach(hwnd_, tray_message);
    flags_.notification_disabled = false;
    set_timer(main_timer, 1000);

    help_height_ = about_.help_height();
    winhost::OutputDebugString("m_nHelpHeight value is " + std::to_string(help_height_) + "\n");
    // Without a tray a hidden window could never be reached again.
    if (!shell_.has_tray())
        app_.hidden_start = false;
    // Both branches toggle the help pane once: directly here on a hidden start, through the queued
    // help command otherwise. The hidden start also queues close, which hides the window once init
    // returns.
    if (app_.hidden_start) {
        toggle_help();
        post_command(close);
    } else {
        post_command(help);
    }
    // Without an adapter the window is closed and the tray icon removed; tick opens the adapter
    // later and shows the window on that tick.
    if (!app_.adapter_ready) {
        post_command(close);
        tray_.remove();
    }
    // Recorded so that tick can tell a restarted machine by a changed epoch.
    bound_epoch_ = machine_epoch_();
    survey_block_.create(hwnd_);
    if (!app_.hidden_start && app_.adapter_ready)
        show_window(true);
    // A channel that fails to start is only logged; the utility runs on without lending the
    // adapter.
    if (!channel_.start())
        winhost::OutputDebugString("the adapter cannot be lent to other programs: no socket\n");
    return true;
}

void CQm550cfgDlg::on_destroy()
{
    // Stops the main tick; on_timer then gets no more main_timer calls.
    kill_timer(main_timer);
}

void CQm550cfgDlg::set_timer(int id, int period_ms)
{
    // This and the two helpers below do nothing before on_init has created hwnd_.
    if (hwnd_)
        winhost::SetTimer(hwnd_, winhost::UINT_PTR(id), winhost::UINT(period_ms));
}

void CQm550cfgDlg::kill_timer(int id)
{
    if (hwnd_)
        winhost::KillTimer(hwnd_, winhost::UINT_PTR(id));
}

void CQm550cfgDlg::post_command(int id)
{
    if (hwnd_)
        winhost::PostMessage(hwnd_, winhost::WM_COMMAND, winhost::WPARAM(id), 0);
}

// The utility's own threads may ask anything. The suite's other programs (a second start, the
// setup tools, the wizard) may ask only what is meant for them, and so may the process that shows
// the wizard's window for the wizard's messages; any other process nothing: not to end the
// utility, make it tick or hold its window in a survey.
bool CQm550cfgDlg::sender_may_ask(winhost::UINT message, winhost::WPARAM w) const
{
    // Passes in three ways. The own process passes always. Messages meant for other programs pass
    // when the sender's program sits in the same folder: a sender at program_folder()/setup.exe
    // passes, one elsewhere does not. Wizard messages also pass when the sender owns the window
    // whose caption is the wizard title.
    const winhost::DWORD sender = winhost::MessageSender();
    if (sender == winhost::GetCurrentProcessId())
        return true;
    const bool from_wizard = message >= wizard_message::survey_request && message <= wizard_message::windows_service;
    const bool for_other_programs = from_wizard ||
                                    (message == winhost::WM_COMMAND && winhost::LOWORD(w) == tray_open) ||
                                    message == show_notice || (message >= about_message && message <= exit_message);
    // A program of the suite lives in this one's folder.
    if (for_other_programs &&
        std::filesystem::path(winhost::MessageSenderProgram()).parent_path() == program_folder())
        return true;
    winhost::DWORD wizard_process = 0;
    const std::string wizard_caption = language_.misc("_TITLE_WIZARD", kNameSize);
    if (from_wizard &&
        winhost::GetWindowThreadProcessId(winhost::FindWindow(nullptr, wizard_caption.c_str()), &wizard_process) &&
        wizard_process == sender)
        return true;
    winhost::OutputDebugString("message " + std::to_string(message) + " from process " + std::to_string(sender) +
                               " refused\n");
    return false;
}

winhost::LRESULT CQm550cfgDlg::window_message(winhost::UINT message, winhost::WPARAM w, winhost::LPARAM l)
{
    // A refused message gets 0 and no handling at all.
    if (!sender_may_ask(message, w))
        return 0;
    switch (message) {
    case winhost::WM_TIMER: on_timer(int(w)); return 0;
    case winhost::WM_COMMAND: command(winhost::LOWORD(w)); return 0;
    case winhost::WM_CLOSE: close_window(); return 0;
    case tray_message: tray_notification(l); return 0;
    // The only message answered with 1; every other handled message returns 0.
    case WM_POWERBROADCAST: power(w); return 1;
    case show_notice: notify_connected(); return 0;
    case about_message:
        // The About page sits at index 1 in the reduced set and at 3 in the full set.
        sheet_.activate(app_.service_manages ? 1 : 3);
        winhost::OutputDebugString("trigger help page\n");
        return 0;
    case ask_service:
        winhost::OutputDebugString("ASK WZC 2\n");
        ask_service_question();
        return 0;
    case reapply: applier_.apply_current(store_); return 0;
    case exit_message:
        monitor_.stop();
        shell_.quit();
        return 0;
    // w carries the generation the wait thread captured. If resume 1's message is still queued
    // when resume 2 starts, w is 1 against resume_generation_ 2, and the message is dropped.
    case resume_done:
        // The end of an earlier wait, queued before a later resume began another: not ours.
        if (w != resume_generation_)
            return 0;
        if (resume_thread_.joinable())
            resume_thread_.join();
        // Restarts the tick that the suspend query stopped.
        set_timer(main_timer, 1000);
        return 0;
    case monitor_address:
        status_bar_.show_address();
        shell_.repaint();
        return 0;
    case monitor_blink: status_bar_.blink(); return 0;
    case wizard_message::survey_request:
        answer_survey(radio_, sleeper_, survey_, &scans_, &survey_block_,
                      language_.misc("_TITLE_WIZARD", kNameSize));
        return 0;
    case wizard_message::show_windows_dialog:
        // Opens the system wireless dialog for the adapter and hides the utility behind it.
        ShowWZDlg(kHardwareId);
        show_window(false);
        return 0;
    case wizard_message::wizard_done: wizard_done(l == 1); return 0;
    case wizard_message::windows_service: radio_.RT_EnableZeroConfig(l == 1); return 0;
    case wizard_message::region_changed: read_region(); return 0;
    // One radio_call message drains every call queued by run_on_window.
    case radio_call: run_waiting_calls(); return 0;
    default:
        // A zero from the registration never matches, so other unknown messages are ignored.
        if (message == taskbar_created_ && taskbar_created_ != 0)
            tray_.add_again();
        return 0;
    }
}

void CQm550cfgDlg::on_timer(int id)
{
    // Dispatches by timer id: the status bar's blink, an open CZeroConfig question's unplug check,
    // and any other id, main_timer included, to tick.
    if (id == CSignalDialog::blink_timer)
        status_bar_.on_blink_timer();
    else if (id == CZeroConfig::unplug_timer) {
        // The unplug timer runs only while ask_service_question holds the question open; find is
        // null otherwise, and then the tick is skipped.
        if (auto* question = dynamic_cast<CZeroConfig*>(host_->find(CZeroConfig::resource)))
            question->on_timer();
    } else
        tick();
}

void CQm550cfgDlg::on_command(ui::ControlId id, int notification)
{
    // Only button clicks become commands; other notifications are dropped.
    if (notification == ui::BN_CLICKED)
        command(int(id));
}

void CQm550cfgDlg::command(int id)
{
    switch (id) {
    case apply: apply_profile(); break;
    case cancel:
        // Cancel drops unsaved edits by reloading the stored profiles, and leaves Apply enabled.
        settings_.reload_profiles();
        enable_apply(true);
        break;
    case close: close_window(); break;
    case connect: connect_selection(); break;
    case scan:
        winhost::OutputDebugString("trigger OnScan\n");
        // While the service manages the radio there is no Networks page to scan with.
        if (!app_.service_manages)
            networks_.start_survey();
        break;
    case help: toggle_help(); break;
    case wizard: start_wizard(); break;
    case tray_open: show_window(true); break;
    case toggle_notice: flags_.notification_disabled = !flags_.notification_disabled; break;
    case tray_about:
        show_window(true);
        sheet_.activate(app_.service_manages ? 1 : 3);
        winhost::OutputDebugString("trigger help page\n");
        break;
    case tray_exit: exit_utility(); break;
    default: break;
    }
}

void CQm550cfgDlg::show_button_set(int set)
{
    // Does nothing before the dialog exists. Any set other than the two named ones leaves only
    // Close shown.
    if (!exists())
        return;
    ui::View& v = view();
    v.show(apply, set == kSettingsButtons);
    v.show(cancel, set == kSettingsButtons);
    v.show(scan, set == kNetworksButtons);
    v.show(connect, set == kNetworksButtons);
    v.show(wizard, set == kSettingsButtons || set == kNetworksButtons);
    v.show(close, true);
}

void CQm550cfgDlg::enable_apply(bool enable)
{
    if (exists())
        view().enable(apply, enable);
}

void CQm550cfgDlg::apply_profile()
{
    // The address and the status bar's network and access point fields are cleared first, so the
    // old link does not show while the new profile is applied.
    status_bar_.set_address_text(CSignalDialog::no_address);
    if (status_bar_.exists()) {
        status_bar_.view().set_text(CSignalDialog::network_name, "");
        status_bar_.view().set_text(CSignalDialog::access_point, "");
        status_bar_.refresh(true);
    }
    // Apply stays disabled while settings_.apply_current runs.
    enable_apply(false);
    settings_.apply_current();
    enable_apply(true);
}

void CQm550cfgDlg::connect_selection()
{
    const std::optional<RT_BSS_ENTRY> network = networks_.selected_network();
    // Nothing is done without a selected row.
    if (!network)
        return;
    const std::string name = language_.misc("_NEWPROFILE", kNameSize);
    // The new profile is edited on the first page.
    sheet_.activate(0);
    // An ad hoc network is joined on the channel its row shows.
    settings_.set_adhoc_channel(int(network->m_nChannel));
    settings_.start_new_profile(*network, name);
    // Applied at once only when open_network() holds and the row has an SSID; otherwise the person
    // finishes the profile and presses Apply.
    if (settings_.open_network() && network->m_szSsid[0] != '\0')
        apply_profile();
}

void CQm550cfgDlg::close_window()
{
    networks_.set_activation_count(2);
    if (!app_.service_manages) {
        // A running survey is stopped before leaving. may_leave can refuse, and then the window
        // stays open.
        if (networks_.survey_running())
            networks_.stop_survey();
        if (!settings_.may_leave())
            return;
    }
    // Without a tray, nothing would bring a window the person closes back: closing is exiting.
    // A window hidden because the adapter went comes back with the adapter.
    if (!shell_.has_tray() && app_.adapter_ready && hwnd_ && winhost::IsWindowVisible(hwnd_)) {
        const std::string caption = winhost::ansi_to_utf8(language_.misc("_TITLE_PROGRAM", kNameSize));
        if (winhost::MessageBox(hwnd_,
                                "This desktop has no system tray to keep the utility in while its "
                                "window is closed. Exit the utility?",
                                caption.c_str(), winhost::MB_YESNO | winhost::MB_ICONQUESTION) ==
            winhost::IDYES)
            exit_utility();
        return;
    }
    // Back on the first page, so the next open starts there.
    sheet_.activate(0);
    show_window(false);
}

void CQm550cfgDlg::exit_utility()
{
    // Unsaved settings may refuse the exit; with the service managing the radio there is none to
    // check.
    if (!app_.service_manages && !settings_.may_leave())
        return;
    monitor_.stop();
    shell_.quit();
}

void CQm550cfgDlg::show_window(bool shown)
{
    if (hwnd_) {
        // Only a shown window is brought to the foreground; shell_ is told in either case.
        winhost::ShowWindow(hwnd_, shown ? winhost::SW_SHOW : winhost::SW_HIDE);
        if (shown)
            winhost::SetForegroundWindow(hwnd_);
    }
    shell_.show(shown);
}

void CQm550cfgDlg::toggle_help()
{
    // help_shown_ is read before it flips. From false, the frame and each page's help are hidden,
    // relayout gets help_height_ and the button gets _HELP_01; from true, the frame and help are
    // shown, relayout gets 0 and the button gets _HELP_02. Two calls in a row return to the same
    // state but lay the window out again.
    view().show(status_frame, help_shown_);
    for (SheetPage* page : sheet_.pages())
        page->show_help(help_shown_);
    shell_.relayout(help_shown_ ? 0 : help_height_);
    language_.set_dialog_text(view(), help, TextTarget::control, kMiscSection,
                              help_shown_ ? "_HELP_02" : "_HELP_01");
    help_shown_ = !help_shown_;
}

void CQm550cfgDlg::tray_notification(winhost::LPARAM mouse)
{
    // A left click opens the window; a right click shows a menu.
    if (mouse == winhost::WM_LBUTTONUP) {
        if (hwnd_)
            winhost::SetForegroundWindow(hwnd_);
        command(tray_open);
    } else if (mouse == winhost::WM_RBUTTONUP) {
        std::vector<MainWindowShell::MenuItem> items;
        // The notification toggle is left out of the menu where the region is Europe.
        if (!europe_) {
            const bool disabled = flags_.notification_disabled;
            items.push_back({toggle_notice, language_.misc(disabled ? "_PING_ON" : "_PING_OFF", kNameSize),
                             !disabled});
        }
        items.push_back({tray_exit, "Exit", false});
        // track_menu's 0 means nothing was chosen.
        if (const int chosen = shell_.track_menu(items))
            command(chosen);
        if (hwnd_)
            winhost::PostMessage(hwnd_, winhost::WM_NULL, 0, 0);
    }
}

void CQm550cfgDlg::read_region()
{
    // Read again on each tick, after the wizard and after a region message, since the setting can
    // change while the utility runs.
    europe_ = regional_setting() == "Europe";
}

// ---- the timer ----

void CQm550cfgDlg::tick()
{
    read_region();
    // A machine that restarted lost the adapter with it, as an unplug does.
    const bool machine_restarted = app_.adapter_ready && machine_epoch_() != bound_epoch_;
    if (radio_.RT_IsUnplug() || machine_restarted) {
        // Torn down once; while the adapter stays gone, each tick returns here without trying to
        // reopen.
        if (app_.adapter_ready)
            teardown();
        return;
    }
    ready_this_tick_ = false;
    if (!app_.adapter_ready) {
        // Stopped first, so the open starts from a stopped radio.
        radio_.RT_Stop();
        app_.adapter_ready = open_adapter(radio_, app_);
        // Pages refresh whether or not the open worked, so they show a missing adapter as well as
        // a found one.
        if (!app_.service_manages) {
            settings_.refresh();
            networks_.refresh();
        }
        statistics_.refresh();
        about_.refresh();
        if (!app_.adapter_ready)
            return;
        winhost::OutputDebugString("adapter ready\n");
        // A fresh epoch, so the restart check compares against the machine the adapter was opened
        // on.
        bound_epoch_ = machine_epoch_();
        ready_this_tick_ = true;
    }

    const bool associated = status_bar_.refresh(false);
    flags_.associated = associated;
    if (associated) {
        // A 33-byte buffer with its last byte forced to zero keeps a full 32-byte SSID terminated.
        char ssid[33] = {};
        radio_.RT_GetSSID(ssid);
        ssid[32] = '\0';
        const std::string name = ssid;
        // Signal level 2 picks the strong icon; any other level picks the weak one.
        tray_.set_icon(status_bar_.signal_level() == 2 ? CTrayIcon::connected_strong : CTrayIcon::connected_weak,
                       name.empty() ? "VENTORA ORBX420 is connected" : "VENTORA ORBX420 is connected to " + name);
        int32_t connected = 0, mode = 0;
        char linked[33] = {};
        uint8_t bssid[6] = {};
        radio_.RT_GetStatusLinkInfo(&connected, &mode, linked, bssid);
        linked[32] = '\0';
        // Written only when the stored value differs (another program may have reset it): the
        // name is the same from one second to the next.
        if (read_product_value(kLinkedSsidValue) != linked)
            write_product_value(kLinkedSsidValue, linked);
    } else {
        tray_.set_icon(CTrayIcon::scanning, "VENTORA ORBX420 scanning...");
    }

    // While the wizard is pending or running, each tick ends here. The window is not shown, no
    // profile is applied and the monitor is not started on that tick.
    bool launched = false;
    launch_wizard_check(launched);
    if (launched)
        return;
    if (ready_this_tick_)
        show_window(true);

    // Older systems have no coexistence with the service; there a pending apply is dropped until
    // setup has finished.
    if (xp_or_later(app_.os_code))
        coexistence_step();
    else if (!setup_status_done_)
        pending_apply_ = false;

    const bool reduced = app_.service_manages;
    // The statistics page is index 0 in the reduced set and 2 in the full set; it gets the fuller
    // update only while shown.
    if (sheet_.active() == (reduced ? 0 : 2)) {
        statistics_.foreground_update();
    } else {
        statistics_.background_update();
        if (sheet_.active() == (reduced ? 1 : 3))
            about_.refresh();
    }

    // A pending apply runs once and is cleared even when the service's management skips it.
    if (pending_apply_) {
        pending_apply_ = false;
        if (!app_.service_manages)
            apply_profile();
    }
    if (!monitor_.running())
        monitor_.start();
    // Set after the apply check, so an adapter opened on tick N shows the window on tick N and is
    // applied on tick N+1.
    if (ready_this_tick_) {
        pending_apply_ = true;
        app_.setup_pending = false;
        app_.ask_utility_choice = true;
        networks_.set_activation_count(2);
    }
    // Recorded on each full tick from the real window state.
    app_.main_window_visible = hwnd_ && winhost::IsWindowVisible(hwnd_);
}

void CQm550cfgDlg::coexistence_step()
{
    // State 1 with the radio under service management gives the reduced sheet. State 0 or 1
    // otherwise gives the full sheet. Any other state changes only service_manages.
    const int state = service_state_(kServiceName);
    app_.service_manages = radio_.RT_IsXPConfig();
    if (app_.service_manages && state == 1) {
        if (sheet_.switch_to_reduced()) {
            // Toggled twice to lay out the new page set again with the help pane unchanged.
            sheet_.activate(0);  // the sheet shows a page of the new set, which picks the buttons
            toggle_help();
            toggle_help();
            relayout_done_ = false;
        }
        // Offered only while the stored value is "1" and the ask flag holds; offer_utility_choice
        // clears that flag, so the offer comes once per flag.
        if (read_product_value(kDisplaySelectUtilityValue) == "1" && app_.ask_utility_choice)
            offer_utility_choice();
    } else if (state == 0 || state == 1) {
        if (sheet_.switch_to_full()) {
            // As at start: every page gets its window, so the Networks page can scan for the
            // Link Any of a profile applied before anyone opens it.
            sheet_.activate_all();
            // Applies the current profile to the radio as soon as the full set is back.
            applier_.apply_current(store_);
            toggle_help();
            toggle_help();
        }
        if (state == 0) {
            app_.service_manages = false;
            // In state 0 the layout is redone once; relayout_done_ is cleared again when the sheet
            // goes to the reduced set.
            if (!relayout_done_) {
                toggle_help();
                toggle_help();
                relayout_done_ = true;
            }
        }
        app_.ask_utility_choice = false;
    }
}

void CQm550cfgDlg::offer_utility_choice()
{
    // The main window is hidden while the modal choice is open, and shown again after.
    show_window(false);
    app_.ask_utility_choice = false;
    CSelectUtilityZero choice(language_, radio_);
    host_->run_modal(choice);
    show_window(true);
}

void CQm550cfgDlg::ask_service_question()
{
    const std::string no_ask = read_product_value("QbNoAsk");
    // The question is shown unless QbNoAsk holds something other than empty or "0".
    if (no_ask.empty() || no_ask == "0") {
        // Runs during the modal loop, so on_timer can hand unplug checks to the open question.
        set_timer(CZeroConfig::unplug_timer, 1000);
        CZeroConfig question(radio_, app_, [this] { shell_.quit(); });
        host_->run_modal(question);
        kill_timer(CZeroConfig::unplug_timer);
    }
    // After the question, a start with the service managing the radio counts as a hidden start.
    app_.hidden_start = bool(app_.service_manages);
}

void CQm550cfgDlg::launch_wizard_check(bool& launched)
{
    // Read again on each tick, so a wizard that finishes setup stops this check from the next tick
    // on.
    setup_status_done_ = read_product_value(kSetupStatusValue) == kSetupDone;
    if (setup_status_done_ || app_.setup_pending || wizard_gone_)
        return;
    // The first call starts the wizard and hides the window. Later calls find it running and only
    // report launched.
    if (!wizard_launched_) {
        wizard_launched_ = true;
        wizard_.start(program_folder());
        show_window(false);
    } else if (!wizard_.running()) {
        // Killed, or it never started: from the next tick the utility goes on and connects as a
        // plain start does; the next start or plug-in runs the wizard again from where
        // SetupStatus says.
        winhost::OutputDebugString("wizard gone\n");
        wizard_gone_ = true;
        pending_apply_ = true;
    }
    read_region();
    launched = true;
}

void CQm550cfgDlg::start_wizard()
{
    // A survey is begun and the call marked in the stored value before the wizard starts, with a
    // 200 ms pause between.
    radio_.RT_SiteSurveyBegin();
    write_product_value(kUtilityCallValue, "1");
    sleeper_.sleep(std::chrono::milliseconds(200));
    wizard_.start(program_folder());
    show_window(false);
    read_region();
}

void CQm550cfgDlg::wizard_done(bool apply_profile_next)
{
    // apply_profile_next sets only a pending apply, which the next full tick carries out.
    show_window(true);
    if (!app_.service_manages) {
        settings_.reload_profiles();
        if (apply_profile_next)
            pending_apply_ = true;
    }
    if (!app_.setup_start)
        networks_.refresh();
    // On older systems the wizard's end sets setup_pending, which keeps launch_wizard_check from
    // starting it again.
    if (!xp_or_later(app_.os_code))
        app_.setup_pending = true;
}

void CQm550cfgDlg::teardown()
{
    winhost::OutputDebugString("adapter gone\n");
    // The radio is stopped before the dialogs that use it are cancelled.
    radio_.RT_Stop();
    host_->cancel_sections();
    app_.adapter_ready = false;
    // Posted, so the close runs after the current handler returns.
    post_command(close);
    tray_.remove();
    wizard_.end();  // it holds no adapter of its own: it goes with this one
    monitor_.stop();
    // Cleared, so the next plug-in runs the wizard check afresh.
    wizard_launched_ = false;
    wizard_gone_ = false;
}

void CQm550cfgDlg::power(winhost::WPARAM event)
{
    if (event == kPowerSuspendQuery) {
        winhost::OutputDebugString("receive power suspend\n");
        // No tick runs between the suspend and the end of the resume wait.
        kill_timer(main_timer);
        if (app_.adapter_ready)
            teardown();
    } else if (event == kPowerResume) {
        winhost::OutputDebugString("receive power resume\n");
        // Any earlier wait is cancelled and joined before a new one starts.
        stop_resume_wait();
        resume_cancelled_ = false;
        resume_thread_ = std::thread([this, wait = resume_wait, generation = ++resume_generation_] {
            std::unique_lock lock(resume_mutex_);
            // wait_for with a predicate returns false only when resume_wait ran out without a
            // cancel, and only then is resume_done posted with this wait's generation.
            if (!resume_wake_.wait_for(lock, wait, [this] { return resume_cancelled_; }))
                winhost::PostMessage(hwnd_, resume_done, generation, 0);
        });
    }
}

void CQm550cfgDlg::stop_resume_wait()
{
    {
        // The flag is set under the mutex, so a waiting thread's predicate sees it when notify_all
        // wakes it.
        std::lock_guard lock(resume_mutex_);
        resume_cancelled_ = true;
    }
    resume_wake_.notify_all();
    if (resume_thread_.joinable())
        resume_thread_.join();
}

// Shared by the calling thread and the window thread; the shared_ptr keeps the promise alive for
// whichever side finishes last.
struct CQm550cfgDlg::WaitingCall {
    std::function<void()> call;
    std::promise<void> done;
};

bool CQm550cfgDlg::run_on_window(const std::function<void()>& call)
{
    // Queued before the message is posted, so run_waiting_calls finds the call whenever radio_call
    // arrives.
    auto waiting = std::make_shared<WaitingCall>();
    waiting->call = call;
    std::future<void> done = waiting->done.get_future();
    {
        std::lock_guard lock(calls_mutex_);
        waiting_calls_.push_back(waiting);
    }
    if (!hwnd_ || !winhost::PostMessage(hwnd_, radio_call, 0, 0))
        return false;
    // A survey or an apply may hold the window thread a while; a window that never gets to the
    // call leaves it undone.
    if (done.wait_for(std::chrono::seconds(30)) == std::future_status::ready)
        return true;
    {
        std::lock_guard lock(calls_mutex_);
        // If the call is still queued it is removed and will never run; if not, the window thread
        // has taken it.
        if (std::erase(waiting_calls_, waiting) > 0)
            return false;
    }
    done.wait();  // the window thread is making it now
    return true;
}

void CQm550cfgDlg::run_waiting_calls()
{
    // Each call is taken under the lock and run without it, so a long call does not block callers
    // queuing new ones.
    for (;;) {
        std::shared_ptr<WaitingCall> next;
        {
            std::lock_guard lock(calls_mutex_);
            if (waiting_calls_.empty())
                return;
            next = waiting_calls_.front();
            waiting_calls_.erase(waiting_calls_.begin());
        }
        next->call();
        next->done.set_value();
    }
}

void CQm550cfgDlg::notify_connected()
{
    // A notice posted by a monitor that has stopped since (the adapter went) is not shown.
    if (!app_.adapter_ready || !monitor_.running())
        return;
    CConnStatus notice(language_);
    host_->run_modal(notice);
    // Asking for quiet sets flags_.keep_quiet; a notice that does not ask leaves it unchanged.
    if (notice.keep_quiet())
        flags_.keep_quiet = true;
}

}  // namespace orbx420
