/*
 * Builds the Statistics page's layout once and drives the page from the radio's counters. on_init
 * takes a first snapshot of the packet and byte counters into previous_packets_ and
 * previous_bytes_. Each foreground_update then reads fresh counters and shows the differences and
 * the last positive rates. It turns the byte difference for the checked radio (transmit, receive
 * or total) into a load percentage for the bar, the text and the graph, then makes the fresh
 * counters the new baseline. refresh and background_update only move that baseline, so the next
 * foreground update counts traffic from that point.
 */
#include "orbx420/statistics_page.h"

#include "orbx420/help.h"
#include "page_support.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

namespace orbx420 {

namespace {

// Section name stored in the layout next to the controls' text keys.
constexpr std::string_view kSection = "IDD_STATISTICS_DIALOG";

// Formats a value with two decimals, e.g. 54 becomes "54.00".
std::string two_decimals(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

}  // namespace

const ui::DialogLayout& statistics_page_layout()
{
    using ui::Kind;
    using C = CStaticsPage;
    // The value boxes of the two statistics groups: label at the left, centred value at the right.
    const auto row = [](ui::ControlId label, ui::ControlId value, int y, std::string_view key,
                        std::string_view text) {
        // Each value box sits at x 344, one unit higher and one unit taller than its label at x
        // 266; it has no language key and starts as "0".
        return std::array<ui::ControlLayout, 2>{
            ui::ControlLayout{label, Kind::label, {266, y, 76, 9}, ui::style_none, key, text},
            ui::ControlLayout{value, Kind::label, {344, y - 1, 54, 10}, ui::align_center | ui::sunken, "", "0"}};
    };
    // Built on the first call and then shared by every page. The row pairs are appended after the
    // fixed controls, so the list holds the fixed controls first, then the Tx rows, then the Rx
    // rows, each label before its value.
    static const ui::DialogLayout layout = [&] {
        ui::DialogLayout l{
            C::resource, kSection, 407, 254, "MS Shell Dlg", 8, "Statistics", true,
            {{C::kAdapterLabel, Kind::label, {153, 10, 62, 8}, ui::align_right, "_STATIC_01", "Selected Adapter:"},
             {C::kAdapterList, Kind::drop_down, {219, 8, 186, 76}},
             {C::kLogo, Kind::picture, {2, 2, 152, 19}, ui::style_none, "", "", C::kLogoPicture},
             {C::kPerformanceGroup, Kind::group_box, {3, 25, 252, 143}, ui::style_none, "_STATIC_02",
              "Transmit / Receive Performance (%)"},
             {C::kScale, Kind::picture, {11, 39, 47, 101}, ui::style_none, "", "", C::kScalePicture},
             {C::kLoadBar, Kind::bitmap_progress, {24, 45, 22, 79}, ui::vertical},
             {C::kLoadText, Kind::label, {22, 127, 24, 11}, ui::align_center | ui::center_vertically | ui::bold, "",
              "0%"},
             {C::kGraph, Kind::histogram, {64, 39, 177, 101}, ui::sunken},
             {C::kTransmit, Kind::radio, {64, 146, 55, 10}, ui::group_start, "_PERFORMANCE_01", "Transmit"},
             {C::kReceive, Kind::radio, {121, 146, 54, 10}, ui::style_none, "_PERFORMANCE_02", "Receive"},
             {C::kTotal, Kind::radio, {177, 146, 74, 10}, ui::style_none, "_PERFORMANCE_03", "Total (TX/RX)"},
             {C::kTxGroup, Kind::group_box, {260, 25, 144, 70}, ui::style_none, "_STATIC_03", "Transmit Statistics"},
             {C::kRxGroup, Kind::group_box, {260, 98, 144, 70}, ui::style_none, "_STATIC_08", "Receive Statistics"},
             {C::kHelpGroup, Kind::group_box, {3, 169, 401, 80}, ui::style_none, "MISC:_HELP_01", "Help"},
             {C::kHelp, Kind::rich_edit, {6, 179, 395, 65}, ui::read_only}}};
        // Tx rows run from y 39 to 78 in steps of 13 inside the transmit group (y 25, height 70);
        // Rx rows run from 112 to 151 inside the receive group (y 98).
        const std::array rows = {
            row(C::kTxMbpsLabel, C::kTxMbps, 39, "_STATIC_04", "Tx Mbps:"),
            row(C::kTxPacketsLabel, C::kTxPackets, 52, "_STATIC_05", "Tx Packets/s:"),
            row(C::kTxTotalLabel, C::kTxTotal, 65, "_STATIC_06", "Total Tx Packets:"),
            row(C::kTxErrorLabel, C::kTxError, 78, "_STATIC_07", "Tx Error:"),
            row(C::kRxMbpsLabel, C::kRxMbps, 112, "_STATIC_09", "Rx Mbps:"),
            row(C::kRxPacketsLabel, C::kRxPackets, 125, "_STATIC_10", "Rx Packets/s:"),
            row(C::kRxTotalLabel, C::kRxTotal, 138, "_STATIC_11", "Total Rx Packets:"),
            row(C::kRxErrorLabel, C::kRxError, 151, "_STATIC_12", "Rx Error:")};
        for (const auto& pair : rows)
            l.controls.insert(l.controls.end(), pair.begin(), pair.end());
        return l;
    }();
    return layout;
}

// graph_ is bound to this page and the kGraph control; the layout reference points at a
// function-local static, so it outlives every page.
CStaticsPage::CStaticsPage(PageContext& context)
    : SheetPage(statistics_page_layout()), context_(context), graph_(*this, kGraph)
{
}

int CStaticsPage::load_percent(std::uint64_t bytes, int link_mbps)
{
    if (link_mbps < 1)
        return 0;
    // A link below 1 has already returned 0, so full is never zero. full is link_mbps × 5000: for
    // a 54 Mbps link full is 270000, so 135000 bytes give 13500000 / 270000 = 50%, and 300000
    // bytes give 111, clamped to 100.
    const std::uint64_t full = std::uint64_t(link_mbps) * 10000 / 2;
    // Integers throughout: the truncation is exact (a double can land just below a whole
    // percentage); a wrapped counter's huge difference still fits and clamps to 100.
    return int(std::min<std::uint64_t>(bytes * 100 / full, 100));
}

bool CStaticsPage::on_init()
{
    context_.language.set_layout_texts(view(), layout());
    fill_adapter_list();
    view().set_image(kLogo, kLogoPicture);
    view().set_image(kScale, kScalePicture);
    graph_.create(1, 100, kTrace, kTracePen);
    view().set_images(kLoadBar, kBarFilled, kBarEmpty);
    // The bar's range matches load_percent's 0–100 and the bar starts full; the first
    // foreground_update sets it to the measured load.
    view().set_range(kLoadBar, 0, 100);
    view().set_position(kLoadBar, 100);
    view().set_colors(kLoadText, ui::rgb(0, 255, 0), ui::rgb(0, 0, 0));
    // The baseline is taken here so the first foreground_update measures traffic since setup, not
    // the counters' lifetime totals.
    read_counters(previous_packets_, previous_bytes_);
    load_help_pane(view(), kHelp, context_.language, HelpPage::statistics);
    // Total is checked at start and graph_mode_ matches it, so the first update does not clear the
    // graph.
    view().check_radio(kTransmit, kTotal, kTotal);
    graph_mode_ = kModeTotal;
    return true;
}

void CStaticsPage::on_destroy()
{
    graph_.stop();
}

void CStaticsPage::on_timer(int timer_id)
{
    // Only the graph's own timer advances the graph; other timer ids are ignored.
    if (timer_id == graph_.timer_id())
        graph_.step();
}

void CStaticsPage::on_command(ui::ControlId id, int notification)
{
    // Any clicked id from kTransmit to kTotal counts as one of the three radios; foreground_update
    // picks up the new choice through checked_mode.
    if (notification == ui::BN_CLICKED && id >= kTransmit && id <= kTotal)
        view().check_radio(kTransmit, kTotal, id);
}

void CStaticsPage::fill_adapter_list()
{
    // Does nothing before the window exists, since there is no view to fill.
    if (!exists())
        return;
    pages::fill_adapters(view(), kAdapterList, context_.app.adapter_names);
}

void CStaticsPage::refresh()
{
    // Refills the adapter list and restarts the counter baseline, so the next foreground update
    // does not count traffic from before the refresh.
    fill_adapter_list();
    background_update();
}

void CStaticsPage::show_help(bool shown)
{
    if (exists())
        pages::show_help_pane(view(), kHelpGroup, kHelp, shown);
}

void CStaticsPage::on_set_active()
{
    context_.main.show_button_set(kCloseOnly);
}

void CStaticsPage::read_counters(RT_STATISTICS& packets, RT_EXT_STATISTICS& bytes)
{
    // Both records are zeroed first, so a field the radio does not fill reads as 0 rather than
    // stale data.
    packets = {};
    bytes = {};
    context_.radio.RT_GetStatistics(&packets);
    context_.radio.RT_GetExtendedStatistics(&bytes);
}

void CStaticsPage::background_update()
{
    read_counters(previous_packets_, previous_bytes_);
}

int CStaticsPage::checked_mode()
{
    // Transmit wins over Receive; with neither checked, Total is returned whether or not its radio
    // is checked.
    if (view().check(kTransmit) == ui::Check::checked)
        return kModeTransmit;
    if (view().check(kReceive) == ui::Check::checked)
        return kModeReceive;
    return kModeTotal;
}

void CStaticsPage::foreground_update()
{
    // Both early returns leave previous_* untouched, so the differences in the next successful
    // update also cover the skipped interval.
    if (!exists())
        return;
    const std::int32_t link = context_.radio.RT_GetStatusDynamicRate();
    if (link < 1)
        return;

    RT_STATISTICS packets;
    RT_EXT_STATISTICS bytes;
    read_counters(packets, bytes);
    // Differences of the low 32 bits: a wrapped counter still gives the bytes moved.
    const std::uint32_t tx_bytes = std::uint32_t(bytes.m_ullBytesSent) - std::uint32_t(previous_bytes_.m_ullBytesSent);
    const std::uint32_t rx_bytes =
        std::uint32_t(bytes.m_ullBytesReceived) - std::uint32_t(previous_bytes_.m_ullBytesReceived);
    // Packet counters are 32-bit, so their unsigned difference also survives a wrap: 5 −
    // 4294967290 gives 11.
    const std::uint32_t tx_packets = packets.m_dwXmitOk - previous_packets_.m_dwXmitOk;
    const std::uint32_t rx_packets = packets.m_dwRcvOk - previous_packets_.m_dwRcvOk;

    std::int32_t tx = 0, rx = 0, third = 0, fourth = 0;
    context_.radio.RT_GetRates(&tx, &rx, &third, &fourth);
    // A direction's rate is taken from the radio only when packets moved in that interval.
    // tx_rate_ and rx_rate_ keep the last positive value, so an idle interval still shows the
    // previous rate while connected; a disconnected link shows 0.00.
    const double tx_rate = tx_packets == 0 ? 0.0 : shown_rate(tx);
    const double rx_rate = rx_packets == 0 ? 0.0 : shown_rate(rx);
    if (tx_rate > 0)
        tx_rate_ = tx_rate;
    if (rx_rate > 0)
        rx_rate_ = rx_rate;
    const bool connected = context_.radio.RT_GetStatusMediaStatus() != 0;
    view().set_text(kTxMbps, connected ? two_decimals(tx_rate_) : "0.00");
    view().set_text(kRxMbps, connected ? two_decimals(rx_rate_) : "0.00");

    // The baseline advances only after the differences above have been taken.
    previous_packets_ = packets;
    previous_bytes_ = bytes;

    const int mode = checked_mode();
    // Total adds the two 32-bit differences in 64 bits so the sum cannot wrap: 4e9 + 4e9 stays
    // 8e9, and load_percent clamps the result.
    const std::uint64_t load_bytes = mode == kModeTransmit  ? tx_bytes
                                     : mode == kModeReceive ? rx_bytes
                                                            : std::uint64_t(tx_bytes) + rx_bytes;
    // A mode change clears the graph, so its trace never mixes transmit, receive and total loads.
    if (mode != graph_mode_) {
        graph_.clear();
        graph_mode_ = mode;
    }
    load_ = load_percent(load_bytes, link);
    graph_.add(load_);
    view().set_position(kLoadBar, load_);
    view().set_text(kLoadText, std::to_string(load_) + "%");

    // The total boxes show the raw counters, the error boxes are set to 0 on every update, and the
    // packet boxes show this interval's differences.
    view().set_text(kTxTotal, std::to_string(packets.m_dwXmitOk));
    view().set_text(kRxTotal, std::to_string(packets.m_dwRcvOk));
    view().set_text(kTxError, "0");
    view().set_text(kRxError, "0");
    view().set_text(kTxPackets, std::to_string(std::int32_t(tx_packets)));
    view().set_text(kRxPackets, std::to_string(std::int32_t(rx_packets)));
}

}  // namespace orbx420
