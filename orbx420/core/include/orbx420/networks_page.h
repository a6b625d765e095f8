// CWLanAvailableNetworkPage: the Networks page. A survey runs on a worker thread, one at a time,
// and publishes its result to the shared scan list; the page shows the list sorted as the user
// clicks its headings and hands the chosen network to the main window's Connect.
//
// The worker never touches the window: it only publishes the list and marks itself finished.
// The page's 400 ms progress timer, on the window's thread, advances the bar and, once the
// worker has finished, rebuilds the rows from the list.
#pragma once

#include "orbx420/my_sheet.h"
#include "orbx420/page_context.h"
#include "orbx420/sort_list.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orbx420 {

const ui::DialogLayout& networks_page_layout();

class CWLanAvailableNetworkPage : public SheetPage {
public:
    static constexpr int resource = 107;
    enum Control : ui::ControlId {
        kAdapterLabel = 1038,
        kAdapterList = 1076,
        kLogo = 1023,
        kList = 1017,
        kScanGroup = 1079,
        kScanState = 1021,
        kProgress = 1019,
        kHelpGroup = 1056,
        kHelp = 1002,
    };
    static constexpr int kLogoPicture = 138;
    static constexpr int kAdHocIcon = 132, kInfrastructureIcon = 133;
    static constexpr int kProgressTimer = 1000;
    static constexpr int kProgressMs = 400;
    static constexpr int kProgressStep = 4;
    static constexpr std::chrono::milliseconds kSurveyWait{10000};
    static constexpr int kConnectCommand = 1006;

    explicit CWLanAvailableNetworkPage(PageContext& context);
    // Stops a running survey.
    ~CWLanAvailableNetworkPage() override;
    CWLanAvailableNetworkPage(const CWLanAvailableNetworkPage&) = delete;
    CWLanAvailableNetworkPage& operator=(const CWLanAvailableNetworkPage&) = delete;

    // The Scan button: starts a survey unless one runs (or the page was never initialised).
    void start_survey();
    // Rebuilds the rows from the shared scan list, in list order.
    void refresh();
    // The scan trigger counter: an activation that finds 2 scans; the main window sets it.
    void set_activation_count(int n) { activation_count_ = n; }
    int activation_count() const { return activation_count_; }
    // Close: stops a running survey's worker (it reads no result), waits for it and signals
    // the survey's end to the list's readers.
    void stop_survey();
    bool survey_running() const;
    // The selected network's record, as the rows show it; with no row selected, the message
    // "_ERR_APNOTSELECTED" and nothing.
    std::optional<RT_BSS_ENTRY> selected_network() const;
    void fill_adapter_list();

    void show_help(bool shown) override;
    void on_set_active() override;

    // How long the worker waits between starting the survey and reading it (tests shorten it).
    void set_survey_wait(std::chrono::milliseconds wait) { survey_wait_ = wait; }
    const SortListCtrl& list() const { return list_; }

    // The words of the rows from the language file, in UTF-8: looked up once per list.
    struct RowWords {
        explicit RowWords(const Language& language);
        std::string open, wep, wpa, wpa2, unknown, infrastructure, ad_hoc;
    };
    // The six texts of a record's row, in UTF-8.
    static std::vector<std::string> row_texts(const RT_BSS_ENTRY& record, const RowWords& words);

protected:
    bool on_init() override;
    void on_command(ui::ControlId id, int notification) override;
    void on_column_click(ui::ControlId id, int column) override;
    void on_timer(int timer_id) override;
    void on_destroy() override;

private:
    void survey();
    void join_worker();
    void finish_survey();
    void show_not_selected() const;

    PageContext& context_;
    SortListCtrl list_;
    // The list the rows were built from: a row's item data indexes it, whatever was published
    // since.
    std::shared_ptr<const ScanList::Snapshot> shown_;
    std::thread worker_;
    std::mutex stop_mutex_;
    std::condition_variable stop_signal_;
    bool stop_ = false;
    std::atomic<bool> finished_{false};
    std::chrono::milliseconds survey_wait_ = kSurveyWait;
    int activation_count_ = 0;
};

}  // namespace orbx420
