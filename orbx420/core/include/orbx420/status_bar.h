// CSignalDialog: the status bar along the main window, dialog 106. Network type, name and access
// point, security, channel, rate and signal, and the address field where the connection monitor
// writes the IP address or its progress text.
#pragma once

#include "orbx420/language.h"
#include "orbx420/radio_control.h"
#include "ui/dialog.h"

#include <atomic>
#include <mutex>
#include <string>

namespace orbx420 {

class CSignalDialog : public ui::Dialog {
public:
    static constexpr int resource = 106;
    static constexpr int blink_timer = 111;
    static constexpr int blink_period_ms = 700;
    static constexpr int blink_ticks = 10;
    static constexpr const char* no_address = "_ . _ . _ . _";

    enum Control : ui::ControlId {
        background = 1090,
        network_type = 1012,
        network_name = 1011,
        access_point = 1026,
        scanning = 1014,
        security = 1013,
        channel_label = 1015,
        channel = 1018,
        rate = 1020,
        signal_label = 1022,
        meter = 1024,
        address = 1025,
    };

    // Where the blink timer runs: the main window's timers.
    class Timers {
    public:
        virtual ~Timers() = default;
        virtual void set_timer(int id, int period_ms) = 0;
        virtual void kill_timer(int id) = 0;
    };

    CSignalDialog(const Language& language, RadioControl& radio, Timers& timers);

    // Reads the link and shows it; answers whether the adapter is associated. `reset` shows the
    // strip as not associated whatever the adapter says (Apply blanks it so).
    bool refresh(bool reset = false);
    bool associated() const { return associated_; }
    // 0 not associated, 1 signal of 70 percent or less, 2 above.
    int signal_level() const { return signal_level_; }

    // Any thread: the address field's text, replaced as a whole and shown at the next redraw.
    void set_address_text(std::string text);
    std::string address_text() const;
    // Shows the address text now (window thread).
    void show_address();

    // Starts the 700 ms blink when the address field shows the connected text.
    void blink();
    void on_blink_timer();
    bool blink_phase() const { return blink_phase_; }

    const std::string& connected_text() const { return connected_text_; }

protected:
    bool on_init() override;

private:
    void paint_background();

    const Language& language_;
    RadioControl& radio_;
    Timers& timers_;
    bool associated_ = false;
    int signal_level_ = 0;
    int remembered_rate_ = 1;
    int blink_count_ = 0;
    bool blink_phase_ = false;
    std::string connected_text_;
    mutable std::mutex address_mutex_;
    std::string address_text_ = no_address;
};

const ui::DialogLayout& status_bar_layout();

// "%d%s%s": the rate in Mbit/s, ".5" after 5 (5.5 is reported as 5), then the unit text.
std::string rate_text(int mbps, const std::string& unit);
// "(AA:BB:CC:DD:EE:FF)"
std::string access_point_text(const uint8_t (&bssid)[6]);

}  // namespace orbx420
