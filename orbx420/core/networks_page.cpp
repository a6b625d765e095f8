/*
 * Runs the site survey and lists the networks the adapter found. start_survey asks the radio to
 * begin scanning, marks the shared ScanList as running and starts a worker thread. The worker
 * waits survey_wait_, or less if stop_survey signals it, then reads the records, publishes them to
 * the ScanList and sets finished_. The window's progress timer advances the bar; once it sees
 * finished_, it joins the worker and rebuilds the rows from a ScanList snapshot. shown_ keeps the
 * snapshot the rows were built from, so a row's data index always maps back to its own record. A
 * double-click on a row posts a connect command to the main window.
 */
#include "orbx420/networks_page.h"

#include "orbx420/help.h"
#include "page_support.h"
#include "winhost/debug.h"
#include "winhost/files.h"
#include "winhost/message_box.h"

#include <cstdio>
#include <cstring>

namespace orbx420 {

namespace {

// Every language key of this page is looked up under this section.
constexpr std::string_view kSection = "IDD_SITESURVEY_DIALOG";

// The record's WPA-version bits that mean WPA2 (the RSN ciphers).
constexpr std::uint32_t kWpa2Versions = 0xF0;

}  // namespace

const ui::DialogLayout& networks_page_layout()
{
    using ui::Kind;
    using C = CWLanAvailableNetworkPage;
    static const ui::DialogLayout layout{
        C::resource, kSection, 407, 254, "MS Shell Dlg", 8, "Networks", true,
        {{C::kAdapterLabel, Kind::label, {153, 10, 62, 8}, ui::align_right, "_STATIC_01", "Selected Adapter:"},
         {C::kAdapterList, Kind::drop_down, {219, 8, 186, 76}},
         {C::kLogo, Kind::picture, {2, 2, 152, 19}, ui::style_none, "", "", C::kLogoPicture},
         {C::kList, Kind::list_view, {6, 25, 401, 103}, ui::border},
         {C::kScanGroup, Kind::group_box, {3, 135, 401, 33}, ui::style_none, "_STATIC_02", "Scan Status"},
         {C::kScanState, Kind::label, {26, 145, 108, 9}},
         {C::kProgress, Kind::progress, {24, 156, 354, 6}},
         {C::kHelpGroup, Kind::group_box, {3, 169, 401, 80}, ui::style_none, "MISC:_HELP_01", "Help"},
         {C::kHelp, Kind::rich_edit, {6, 179, 395, 65}, ui::read_only}}};
    return layout;
}

CWLanAvailableNetworkPage::CWLanAvailableNetworkPage(PageContext& context)
    : SheetPage(networks_page_layout()), context_(context), list_(*this, kList),
      shown_(std::make_shared<const ScanList::Snapshot>())
{
}

CWLanAvailableNetworkPage::~CWLanAvailableNetworkPage()
{
    // The worker captures this, so it is stopped and joined before the page goes. A std::thread
    // that is still joinable when destroyed calls std::terminate.
    stop_survey();
}

CWLanAvailableNetworkPage::RowWords::RowWords(const Language& language)
{
    // The words are read once for each refresh, not once for each row.
    const auto text = [&](std::string_view key) {
        return winhost::ansi_to_utf8(language.text(kSection, key, kNameSize));
    };
    open = text("_SECURITY_01");
    wpa = text("_SECURITY_02");
    wpa2 = text("_SECURITY_03");
    wep = text("_SECURITY_04");
    // The unknown-security word comes from the MISC section, not from this page's section.
    unknown = winhost::ansi_to_utf8(language.misc("_UNKNOWN", kNameSize));
    infrastructure = text("_NETWORK_01");
    ad_hoc = text("_NETWORK_02");
}

std::vector<std::string> CWLanAvailableNetworkPage::row_texts(const RT_BSS_ENTRY& r, const RowWords& words)
{
    std::vector<std::string> texts;
    // The SSID may fill its whole array with no terminator, so strnlen bounds it by the array
    // size.
    texts.push_back(winhost::ansi_to_utf8(std::string_view(r.m_szSsid, strnlen(r.m_szSsid, sizeof r.m_szSsid))));

    // Only bands B and G get a suffix. Example: channel 6 on band G shows "6 (G)".
    const char* suffix = r.m_nBand == RT_BAND_B ? " (B)" : r.m_nBand == RT_BAND_G ? " (G)" : "";
    texts.push_back(std::to_string(r.m_nChannel) + suffix);

    // The checks run in order. Privacy 0 means open; privacy without the WPA security bit means
    // WEP; with WPA, any cipher bit inside 0xF0 means WPA2, any other nonzero bit means WPA, and
    // none means unknown. Example: cipher flags 0x10 give WPA2.
    if (r.m_nPrivacy == 0)
        texts.push_back(words.open);
    else if (!(r.m_nSecurity & RT_SECURITY_WPA))
        texts.push_back(words.wep);
    else if (r.m_dwCipherFlags & kWpa2Versions)
        texts.push_back(words.wpa2);
    else if (r.m_dwCipherFlags != 0)
        texts.push_back(words.wpa);
    else
        texts.push_back(words.unknown);

    texts.push_back(std::to_string(r.m_nSignal) + " %");

    // 17 characters plus the terminator fit the 18 bytes. Example: "00:1A:2B:3C:4D:5E".
    char bssid[18];
    std::snprintf(bssid, sizeof bssid, "%02X:%02X:%02X:%02X:%02X:%02X", r.m_Bssid[0], r.m_Bssid[1],
                  r.m_Bssid[2], r.m_Bssid[3], r.m_Bssid[4], r.m_Bssid[5]);
    texts.push_back(bssid);

    // Infrastructure mode 0 shows as ad hoc; any other value shows as infrastructure.
    texts.push_back(r.m_nInfrastructureMode == 0 ? words.ad_hoc : words.infrastructure);
    return texts;
}

bool CWLanAvailableNetworkPage::on_init()
{
    const Language& language = context_.language;
    language.set_layout_texts(view(), layout());
    // Each column is a language key and a width. They are joined into "title,width" pairs
    // separated by ';', for example "Name,145;Channel,65".
    static constexpr std::pair<const char*, int> columns[] = {
        {"_COLUMN_01", 145}, {"_COLUMN_02", 65}, {"_COLUMN_03", 85},
        {"_COLUMN_04", 55},  {"_COLUMN_05", 120}, {"_COLUMN_06", 100}};
    std::string spec;
    for (const auto& [key, width] : columns) {
        if (!spec.empty())
            spec += ';';
        spec += winhost::ansi_to_utf8(language.text(kSection, key, kNameSize)) + ',' + std::to_string(width);
    }
    list_.create_columns(spec);
    list_.show();
    fill_adapter_list();
    view().set_image(kLogo, kLogoPicture);
    view().set_range(kProgress, 0, 100);
    // A window made again while a survey runs must not let a second one start.
    if (!context_.scans.scan_running())
        context_.scans.set_idle();
    else
        view().set_timer(kProgressTimer, kProgressMs);
    load_help_pane(view(), kHelp, language, HelpPage::networks);
    // A survey that ended while the page had no window: its rows now.
    if (finished_)
        finish_survey();
    return true;
}

void CWLanAvailableNetworkPage::on_destroy()
{
    // Only the timer goes with the window; a running survey continues, and on_init picks up its
    // finished_ flag later.
    view().kill_timer(kProgressTimer);
}

void CWLanAvailableNetworkPage::fill_adapter_list()
{
    // Without a window there is no list to fill; on_init fills it when the window is made.
    if (!exists())
        return;
    pages::fill_adapters(view(), kAdapterList, context_.app.adapter_names);
}

void CWLanAvailableNetworkPage::show_help(bool shown)
{
    if (exists())
        pages::show_help_pane(view(), kHelpGroup, kHelp, shown);
}

void CWLanAvailableNetworkPage::on_set_active()
{
    context_.main.show_button_set(kNetworksButtons);
    // A survey starts only on the third activation: the counter goes 0→1 and then 1→2, and at 2 it
    // starts a survey and becomes 3. It then stays at 3, so later activations never start one
    // here.
    if (activation_count_ == 2)
        start_survey();
    if (activation_count_ < 3)
        ++activation_count_;
}

void CWLanAvailableNetworkPage::start_survey()
{
    ScanList& scans = context_.scans;
    // A survey starts only from the idle state, so a running scan or any other state makes this
    // call return.
    if (!scans.is_idle())
        return;
    // A finished worker whose rows the timer has not shown yet.
    if (worker_.joinable())
        finish_survey();
    // If the radio refuses to begin, the ScanList is left unmarked and no worker starts.
    if (!context_.radio.RT_SiteSurveyBegin()) {
        winhost::OutputDebugString("begin sitesurvey error !");
        return;
    }
    scans.scan_started();
    {
        // stop_ is reset under the same mutex the worker waits on, so the new worker never sees a
        // stop left over from an earlier survey.
        std::lock_guard lock(stop_mutex_);
        stop_ = false;
    }
    // Cleared before the thread starts, so the timer cannot act on the previous survey's flag.
    finished_ = false;
    // Any earlier worker was joined above; assigning a new thread over a joinable one would call
    // std::terminate.
    worker_ = std::thread([this] { survey(); });
    // Without a window the survey still runs, and only the window-side progress setup is skipped.
    if (exists()) {
        view().set_position(kProgress, 0);
        view().set_timer(kProgressTimer, kProgressMs);
        context_.language.set_dialog_text(view(), kScanState, TextTarget::control, kSection, "_STATIC_03");
    }
}

// The worker: waits for the adapter to scan, then publishes what it found. A negative count
// leaves the previous list.
void CWLanAvailableNetworkPage::survey()
{
    winhost::OutputDebugString("sitesurvey thread begin & set timer\n");
    winhost::OutputDebugString("RT_sitesurvey begin\n");
    bool stopped;
    {
        std::unique_lock lock(stop_mutex_);
        // wait_for with a predicate returns true only when stop_ is set. A timeout returns false
        // and the records are read; a stop skips the reading and keeps the old list.
        stopped = stop_signal_.wait_for(lock, survey_wait_, [this] { return stop_; });
    }
    if (!stopped) {
        // The buffer holds RT_MAX_BSS records for the library to fill.
        std::vector<RT_BSS_ENTRY> records(RT_MAX_BSS);
        const std::int32_t n = context_.radio.RT_SiteSurveyEx(records.data());
        winhost::OutputDebugString("RT_sitesurvey end\n");
        if (n >= 0)
            context_.scans.publish(std::span(records).first(std::min<std::size_t>(std::size_t(n), RT_MAX_BSS)));
    }
    // finished_ is set even after a stop or a failed read, so the progress display still ends.
    finished_ = true;
    context_.scans.scan_ended();
    winhost::OutputDebugString("sitesurvey thread end\n");
}

void CWLanAvailableNetworkPage::join_worker()
{
    if (worker_.joinable())
        worker_.join();
}

// On the window's thread, once the worker is done: the rows from the new list.
void CWLanAvailableNetworkPage::finish_survey()
{
    // The join waits for the worker's last steps after it set finished_, including scan_ended.
    join_worker();
    finished_ = false;
    if (!exists())
        return;
    view().kill_timer(kProgressTimer);
    // The rows come from the latest snapshot, and the bar is then set to full.
    refresh();
    view().set_position(kProgress, 100);
    context_.language.set_dialog_text(view(), kScanState, TextTarget::control, kSection, "_STATIC_04");
}

void CWLanAvailableNetworkPage::stop_survey()
{
    // With no worker there is nothing to stop, and the timer is left as it is.
    if (!worker_.joinable())
        return;
    {
        std::lock_guard lock(stop_mutex_);
        stop_ = true;
    }
    // The notify comes after the lock is released and wakes the worker at once, instead of after
    // survey_wait_.
    stop_signal_.notify_all();
    join_worker();
    // Cleared so that neither the timer nor on_init runs finish_survey for the stopped survey.
    finished_ = false;
    if (exists())
        view().kill_timer(kProgressTimer);
}

bool CWLanAvailableNetworkPage::survey_running() const
{
    return context_.scans.scan_running();
}

void CWLanAvailableNetworkPage::on_timer(int timer_id)
{
    if (timer_id != kProgressTimer)
        return;
    if (finished_) {
        finish_survey();
        return;
    }
    // The bar grows by kProgressStep on each tick and stops at 100, where it waits for finished_.
    const int position = view().position(kProgress);
    if (position < 100)
        view().set_position(kProgress, std::min(100, position + kProgressStep));
}

void CWLanAvailableNetworkPage::refresh()
{
    // Holding the snapshot keeps the records behind the rows in place, even if a newer list is
    // published.
    shown_ = context_.scans.snapshot();
    const RowWords words(context_.language);
    std::vector<ui::ListRow> rows;
    rows.reserve(shown_->records.size());
    for (std::size_t i = 0; i < shown_->records.size(); ++i) {
        const RT_BSS_ENTRY& r = shown_->records[i];
        // Each row's data is its record index in shown_, which selected_network reads back. Its
        // icon follows the infrastructure mode.
        rows.push_back({row_texts(r, words),
                        r.m_nInfrastructureMode == 0 ? kAdHocIcon : kInfrastructureIcon, long(i)});
    }
    list_.set_rows(std::move(rows));
}

void CWLanAvailableNetworkPage::show_not_selected() const
{
    const std::string text = winhost::ansi_to_utf8(context_.language.misc("_ERR_APNOTSELECTED"));
    const std::string caption = winhost::ansi_to_utf8(context_.language.misc("_TITLE_WIRELESS", kNameSize));
    winhost::MessageBox(nullptr, text.c_str(), caption.c_str(), winhost::MB_OK | winhost::MB_ICONERROR);
}

std::optional<RT_BSS_ENTRY> CWLanAvailableNetworkPage::selected_network() const
{
    const std::optional<long> index = list_.selected_data();
    // A missing selection, or an index outside shown_, shows the not-selected error and returns
    // nothing.
    if (!index || *index < 0 || std::size_t(*index) >= shown_->records.size()) {
        show_not_selected();
        return std::nullopt;
    }
    return shown_->records[std::size_t(*index)];
}

void CWLanAvailableNetworkPage::on_command(ui::ControlId id, int notification)
{
    if (id != kList || notification != ui::NM_DBLCLK)
        return;
    // A double-click without a selection shows the error box instead of posting the connect
    // command.
    if (list_.selected_data())
        context_.main.post_command(kConnectCommand);
    else
        show_not_selected();
}

void CWLanAvailableNetworkPage::on_column_click(ui::ControlId id, int column)
{
    if (id == kList)
        list_.column_clicked(column);
}

}  // namespace orbx420
