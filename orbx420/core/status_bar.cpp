/*
 * Lays out a status strip and fills it from the radio's link, signal, security and channel
 * queries. refresh reads all of them in one pass and decides whether the adapter is associated. It
 * then switches between a scanning view and a connected view that shows the name, access point,
 * rate and signal, and it also repaints the address label and background. The address text is kept
 * behind a mutex. blink starts a timer whose ticks alternate the background image while that text
 * equals the language's connected string, then stop and restore it.
 */
#include "orbx420/status_bar.h"

#include <cstdio>
#include <cstring>

namespace orbx420 {

namespace {

constexpr ui::Color light = ui::rgb(0xD4, 0xFF, 0x55);
constexpr ui::Color white = ui::rgb(0xFF, 0xFF, 0xFF);
constexpr ui::Color red = ui::rgb(0xFF, 0, 0);

// Image numbers used by the picture controls and set_image: a background pair that alternates
// while blinking, network type images, and associated and idle variants of the encrypted and open
// security images.
constexpr int kBackground = 129, kBlinkBackground = 176;
constexpr int kInfrastructure = 134, kAdhoc = 135, kNotAssociated = 148;
constexpr int kEncrypted = 136, kOpen = 137, kIdleEncrypted = 149, kIdleOpen = 150;

bool encrypted(int32_t status)
{
    return status == 0 || status == 4 || status == 6;  // WEP, TKIP, AES enabled
}

}  // namespace

const ui::DialogLayout& status_bar_layout()
{
    using ui::Kind;
    // 612 x 56 pixels with the dialog font: the strip's artwork size.
    static const ui::DialogLayout layout{
        CSignalDialog::resource, kMiscSection, 408, 34, "MS Shell Dlg", 8, "", true,
        {{CSignalDialog::background, Kind::picture, {0, 0, 408, 34}, ui::style_none, "", "", kBackground},
         {CSignalDialog::network_type, Kind::picture, {6, 6, 21, 20}, ui::style_none, "", "", kNotAssociated},
         {CSignalDialog::network_name, Kind::label, {32, 6, 110, 9}, ui::hidden, "", ""},
         {CSignalDialog::access_point, Kind::label, {32, 17, 110, 9}, ui::hidden, "", ""},
         {CSignalDialog::scanning, Kind::label, {32, 11, 110, 9}, ui::style_none, "_SCANNING", "Scanning..."},
         {CSignalDialog::security, Kind::picture, {146, 6, 21, 20}, ui::style_none, "", "", kIdleOpen},
         {CSignalDialog::channel_label, Kind::label, {172, 6, 16, 9}, ui::style_none, "", "Ch:"},
         {CSignalDialog::channel, Kind::label, {190, 6, 24, 9}, ui::style_none, "", ""},
         {CSignalDialog::rate, Kind::label, {172, 17, 50, 9}, ui::style_none, "", ""},
         {CSignalDialog::signal_label, Kind::label, {226, 6, 34, 9}, ui::style_none, "_SIGNAL", "Signal "},
         {CSignalDialog::meter, Kind::signal_meter, {226, 17, 86, 10}, ui::style_none, "", ""},
         {CSignalDialog::address, Kind::label, {318, 4, 86, 26},
          ui::align_center | ui::center_vertically | ui::bold, "", CSignalDialog::no_address}}};
    return layout;
}

std::string rate_text(int mbps, const std::string& unit)
{
    // A rate of 5 is shown as 5.5: rate_text(5, "Mbps") gives "5.5Mbps", while 11 gives "11Mbps".
    return std::to_string(mbps) + (mbps == 5 ? ".5" : "") + unit;
}

std::string access_point_text(const uint8_t (&bssid)[6])
{
    // 20 chars fit exactly: two brackets, six two-digit pairs and five colons make 19, plus the
    // terminator.
    char text[20];
    std::snprintf(text, sizeof text, "(%02X:%02X:%02X:%02X:%02X:%02X)", bssid[0], bssid[1], bssid[2],
                  bssid[3], bssid[4], bssid[5]);
    return text;
}

CSignalDialog::CSignalDialog(const Language& language, RadioControl& radio, Timers& timers)
    : ui::Dialog(status_bar_layout()), language_(language), radio_(radio), timers_(timers)
{
}

bool CSignalDialog::on_init()
{
    language_.set_dialog_text(view(), signal_label, TextTarget::control, kMiscSection, "_SIGNAL");
    // Cached once; blink and on_blink_timer compare the address text against it.
    connected_text_ = language_.misc("_CONNECTED_01");
    for (const ui::ControlId id : {network_name, scanning, channel_label, signal_label, access_point})
        view().set_colors(id, white, ui::transparent);
    refresh(false);
    return true;
}

bool CSignalDialog::refresh(bool reset)
{
    ui::View& v = view();
    associated_ = false;
    int32_t connected = 0, mode = 0;
    // Room for a 32-byte SSID plus a terminator; the explicit terminator below holds even when all
    // 32 bytes are filled.
    char ssid[33] = {};
    uint8_t bssid[6] = {};
    radio_.RT_GetStatusLinkInfo(&connected, &mode, ssid, bssid);
    ssid[32] = '\0';
    // Associated only when the link reports 1 and the media status is also 1; mode 1 picks the
    // infrastructure image and any other mode the ad hoc image.
    if (connected == 1 && radio_.RT_GetStatusMediaStatus() == 1) {
        associated_ = true;
        v.set_image(network_type, mode == 1 ? kInfrastructure : kAdhoc);
    }
    // reset forces the disconnected view after the radio has been read, so it overrides a live
    // link.
    if (reset)
        associated_ = false;
    if (!associated_) {
        v.set_image(network_type, kNotAssociated);
        set_address_text(no_address);
    }

    int32_t percent = 0;
    if (associated_)
        radio_.RT_GetStatusSignalInfo(&percent);
    // Level 0 when not associated, 2 above 70 percent, else 1: 71 gives 2 and 70 gives 1.
    signal_level_ = !associated_ ? 0 : percent > 70 ? 2 : 1;

    v.show(scanning, !associated_);
    v.show(network_name, associated_);
    v.show(access_point, associated_);
    if (associated_) {
        v.set_text(network_name, ssid);
        v.set_text(access_point, access_point_text(bssid));
        int32_t tx = 0, rx = 0, third = 0, fourth = 0;
        radio_.RT_GetRates(&tx, &rx, &third, &fourth);
        // A zero or negative rate keeps the last positive one, so the label does not drop between
        // readings.
        if (tx > 0)
            remembered_rate_ = tx;
        v.set_text(rate, rate_text(remembered_rate_, language_.misc("_MBPS", kFragmentSize)));
        v.set_position(meter, percent);
    } else {
        language_.set_dialog_text(v, scanning, TextTarget::control, kMiscSection, "_SCANNING");
        v.set_text(rate, language_.misc("_UNKNOWN", kNameSize));
        v.set_position(meter, 0);
    }

    // encryption starts at 1, which encrypted() counts as open; when not associated the idle
    // variants of the two images are used.
    int32_t encryption = 1, auth = 0;
    radio_.RT_GetStatusSecurityInfo(&encryption, &auth);
    const bool secure = encrypted(encryption);
    v.set_image(security, associated_ ? (secure ? kEncrypted : kOpen) : (secure ? kIdleEncrypted : kIdleOpen));

    int32_t first = 0, current = 0;
    radio_.RT_GetStatusChannelInfo(&first, &current);
    // The channel number is padded with four spaces, or replaced by a single space when not
    // associated or when the channel is below 1.
    v.set_text(channel, associated_ && current >= 1 ? std::to_string(current) + "    " : " ");

    const ui::Color state_color = associated_ ? light : red;
    v.set_colors(channel, associated_ ? light : white, ui::transparent);
    v.set_colors(rate, state_color, ui::transparent);
    show_address();
    paint_background();
    // Returns whether the strip now shows a connected link, after any reset.
    return associated_;
}

void CSignalDialog::set_address_text(std::string text)
{
    // address_mutex_ serialises reads and writes of address_text_; address_text returns a copy, so
    // callers never hold a reference into the guarded string.
    std::lock_guard lock(address_mutex_);
    address_text_ = std::move(text);
}

std::string CSignalDialog::address_text() const
{
    std::lock_guard lock(address_mutex_);
    return address_text_;
}

void CSignalDialog::show_address()
{
    // Skipped until the window exists.
    if (!exists())
        return;
    view().set_text(address, address_text());
    view().set_colors(address, associated_ ? light : red, ui::transparent);
}

void CSignalDialog::blink()
{
    // Starts blinking only when the address shows the connected text; otherwise no timer is set.
    if (address_text() == connected_text_)
        timers_.set_timer(blink_timer, blink_period_ms);
}

void CSignalDialog::on_blink_timer()
{
    // Each tick flips the phase until blink_ticks flips have happened or the text changes. The
    // next tick kills the timer and resets the count and phase, so the normal background comes
    // back and a later blink starts from zero.
    if (blink_count_ < blink_ticks && address_text() == connected_text_) {
        ++blink_count_;
        blink_phase_ = !blink_phase_;
    } else {
        timers_.kill_timer(blink_timer);
        blink_count_ = 0;
        blink_phase_ = false;
    }
    show_address();
    paint_background();
}

void CSignalDialog::paint_background()
{
    view().set_image(background, blink_phase_ ? kBlinkBackground : kBackground);
}

}  // namespace orbx420
