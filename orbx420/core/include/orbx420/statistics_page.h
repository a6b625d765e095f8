// CStaticsPage: the Statistics page. The main window's one-second timer calls its foreground
// update while it is the visible page and its background update otherwise, so that the first
// sample after a return does not count the hidden period. It shows the transmit and receive
// rates, packets per second and totals, and the load percentage as a bar and a line graph.
#pragma once

#include "orbx420/histogram.h"
#include "orbx420/my_sheet.h"
#include "orbx420/page_context.h"

#include <cstdint>

namespace orbx420 {

const ui::DialogLayout& statistics_page_layout();

class CStaticsPage : public SheetPage {
public:
    static constexpr int resource = 108;
    enum Control : ui::ControlId {
        kAdapterLabel = 1038,
        kAdapterList = 1076,
        kLogo = 1023,
        kPerformanceGroup = 1057,
        kScale = 1024,
        kLoadBar = 1091,
        kLoadText = 1092,
        kGraph = 1017,
        kTransmit = 1025,
        kReceive = 1026,
        kTotal = 1027,
        kTxGroup = 1058,
        kTxMbpsLabel = 1060, kTxMbps = 1028,
        kTxPacketsLabel = 1061, kTxPackets = 1030,
        kTxTotalLabel = 1062, kTxTotal = 1031,
        kTxErrorLabel = 1063, kTxError = 1032,
        kRxGroup = 1059,
        kRxMbpsLabel = 1064, kRxMbps = 1033,
        kRxPacketsLabel = 1065, kRxPackets = 1034,
        kRxTotalLabel = 1066, kRxTotal = 1035,
        kRxErrorLabel = 1067, kRxError = 1036,
        kHelpGroup = 1056,
        kHelp = 1002,
    };
    static constexpr int kLogoPicture = 138, kScalePicture = 145;
    static constexpr int kBarFilled = 146, kBarEmpty = 147;
    static constexpr ui::Color kTrace = ui::rgb(0, 255, 0);
    static constexpr int kTracePen = 2;

    // The graph modes, as the radio buttons choose them.
    enum Mode { kModeTransmit = 0, kModeReceive = 1, kModeTotal = 2 };

    explicit CStaticsPage(PageContext& context);

    // Update: one sample (once per second while the page is visible).
    void foreground_update();
    // Rebase: the current counters become the previous ones (while another page is visible).
    void background_update();
    // After the adapter came back: its name in the list, and fresh counters.
    void refresh();
    void fill_adapter_list();

    void show_help(bool shown) override;
    void on_set_active() override;

    double shown_tx_rate() const { return tx_rate_; }
    double shown_rx_rate() const { return rx_rate_; }
    int graph_mode() const { return graph_mode_; }
    int load_percent() const { return load_; }
    const HistogramCtrl& graph() const { return graph_; }

    // The load percentage of `bytes` in one second on a link of `link_mbps`: bytes ÷ (link ×
    // 10000 ÷ 2) × 100, truncated, clamped to 0..100. A full load is a twenty-fifth of the link's
    // byte rate.
    static int load_percent(std::uint64_t bytes, int link_mbps);
    // A rate in whole Mbps as shown: 5 is 5.5 (the 5.5 Mbps rate).
    static double shown_rate(std::int32_t mbps) { return mbps == 5 ? 5.5 : double(mbps); }

protected:
    bool on_init() override;
    void on_command(ui::ControlId id, int notification) override;
    void on_timer(int timer_id) override;
    void on_destroy() override;

private:
    void read_counters(RT_STATISTICS& packets, RT_EXT_STATISTICS& bytes);
    int checked_mode();

    PageContext& context_;
    HistogramCtrl graph_;
    RT_STATISTICS previous_packets_{};
    RT_EXT_STATISTICS previous_bytes_{};
    double tx_rate_ = 1.0, rx_rate_ = 1.0;
    int graph_mode_ = kModeTotal;
    int load_ = 0;
};

}  // namespace orbx420
