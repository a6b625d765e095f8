/*
 * Turns the adapter's raw answers into text for orbxctl's commands: names for band, mode, security
 * and chipset library codes, MAC and hexadecimal text, and JSON on standard output. It also shows
 * waits on standard error through Progress, which decides once, when built, between a bar redrawn
 * in place on a terminal and a single plain line otherwise. tick() redraws the bar and polls
 * check_interrupted, while done() erases the bar and also runs from the destructor.
 * wait_with_progress drives a Progress for a fixed time.
 */
#include "output.h"

#include "cli.h"

#include "radioctl/radioctl.h"
#include "winhost/ndis.h"
#include "winhost/text.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>

namespace orbxctl {

namespace ndis = winhost::ndis;
using winhost::DWORD;

namespace {

bool stderr_is_terminal()
{
    return ::isatty(STDERR_FILENO) == 1;
}

}  // namespace

std::string mac_text(std::span<const std::uint8_t, 6> mac)
{
    // 17 characters for six pairs and five colons, plus the terminating zero.
    char text[18];
    std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2],
                  mac[3], mac[4], mac[5]);
    return text;
}

std::string printable(std::string_view text)
{
    return winhost::printable_text(text);
}

// strnlen stops at the first zero or at limit, so a full field without a terminator is still read
// only within the field. Example: a 32-byte SSID field filled with name bytes gives 32 characters.
std::string field_text(const char* field, std::size_t limit)
{
    return std::string(field, strnlen(field, limit));
}

std::string_view band_name(std::uint32_t band)
{
    switch (band) {
    case RT_BAND_AUTO:
        return "automatic";
    case RT_BAND_B:
        return "802.11b";
    case RT_BAND_G:
        return "802.11g";
    case RT_BAND_A:
        return "802.11a";
    }
    return "other";
}

std::string_view mode_name(std::int32_t mode)
{
    switch (mode) {
    case ndis::IBSS:
        return "ad hoc";
    case ndis::Infrastructure:
        return "infrastructure";
    case ndis::AutoUnknown:
        return "automatic";
    }
    return "unknown";
}

std::string_view offered_security(std::uint8_t privacy, std::uint32_t cipher_flags)
{
    // The cipher flags decide before the privacy bit, so a record with privacy set and any WPA2
    // flag shows WPA2, not WEP. Privacy alone means WEP.
    const bool wpa = cipher_flags & RT_CIPHER_ANY_WPA;
    const bool wpa2 = cipher_flags & RT_CIPHER_ANY_WPA2;
    if (wpa && wpa2)
        return "WPA/WPA2";
    if (wpa2)
        return "WPA2";
    if (wpa)
        return "WPA";
    return privacy ? "WEP" : "open";
}

std::string link_security(std::int32_t encryption, std::int32_t authentication)
{
    using namespace ndis;
    const auto status = static_cast<DWORD>(encryption);
    const auto mode = static_cast<DWORD>(authentication);
    // Key-absent states count the same as enabled ones, so a WEP link still waiting for its key
    // shows WEP. WEP with shared-key authentication is named separately; any other mode gives
    // plain WEP.
    if (status == EncryptionDisabled)
        return "none";
    if (status == WEPEnabled || status == WEPKeyAbsent)
        return mode == AuthShared ? "WEP (shared key)" : "WEP";
    // A WPA mode with an unrecognised encryption status gets no cipher suffix, giving for example
    // "WPA-PSK". An unrecognised mode falls through to the text that prints both raw numbers.
    std::string cipher;
    if (status == TKIPEnabled || status == TKIPKeyAbsent)
        cipher = " (TKIP)";
    else if (status == AESEnabled || status == AESKeyAbsent)
        cipher = " (AES)";
    switch (mode) {
    case AuthWPA:
        return "WPA" + cipher;
    case AuthWPAPSK:
        return "WPA-PSK" + cipher;
    case AuthWPANone:
        return "WPA-None" + cipher;
    case AuthWPA2:
        return "WPA2" + cipher;
    case AuthWPA2PSK:
        return "WPA2-PSK" + cipher;
    }
    return "unknown (encryption status " + std::to_string(encryption) + ", authentication mode " +
           std::to_string(authentication) + ")";
}

std::string_view zelapi_result_text(int code)
{
    // Codes not listed here, negative ones included, all get the last text.
    switch (code) {
    case 0:
        return "Success";
    case 1:
        return "More than one adapter was found";
    case 2:
        return "No adapter found";
    case 3:
        return "A parameter was invalid";
    case 5:
        return "zelapi is not connected to an adapter at this time.";
    case 6:
        return "The size member is not properly filled in.";
    case 8:
        return "zelapi does not (yet) support this.";
    case 9:
        return "Bad buffer length.";
    case 10:
        return "NDIS returned failure.";
    case 12:
        return "The structure passed in is too new.";
    case 13:
        return "The requested operation can only be performed on an VXK3x adapter";
    }
    return "zelapi internal error";
}

std::string hex_dump(std::span<const std::uint8_t> bytes)
{
    std::string out;
    char part[24];
    for (std::size_t line = 0; line < bytes.size(); line += 16) {
        std::snprintf(part, sizeof part, "%04zX ", line);
        out += part;
        const std::size_t end = std::min(bytes.size(), line + 16);
        for (std::size_t i = line; i < line + 16; ++i) {
            if (i < end) {
                std::snprintf(part, sizeof part, " %02X", bytes[i]);
                out += part;
            } else {
                out += "   ";
            }
        }
        out += "  |";
        // Only bytes 0x20 to 0x7E are shown as themselves; control and non-ASCII bytes become
        // dots, so the dump writes no control bytes to the terminal.
        for (std::size_t i = line; i < end; ++i)
            out += bytes[i] >= 0x20 && bytes[i] < 0x7F ? static_cast<char>(bytes[i]) : '.';
        out += "|\n";
    }
    return out;
}


void print_json(const nlohmann::ordered_json& value)
{
    // Uses a two-space indent and leaves non-ASCII unescaped. Invalid UTF-8 is replaced rather
    // than making dump throw, because names heard on the air may carry any bytes.
    const std::string text = value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
}

Progress::Progress(std::string_view what, std::chrono::milliseconds limit, bool fixed)
    : what_(what), limit_(limit), start_(std::chrono::steady_clock::now()),
      terminal_(stderr_is_terminal())
{
    // Without a terminal, only this one line is written, for example "Scanning (for 3.0 s)..." for
    // a fixed 3000 ms wait; tick() then draws nothing.
    if (!terminal_) {
        std::fprintf(stderr, "%s (%s %.1f s)...\n", what_.c_str(), fixed ? "for" : "up to",
                     static_cast<double>(limit_.count()) / 1000.0);
        shown_ = true;
    }
    // The first tick draws the empty bar at once and polls for an interruption before any waiting
    // starts.
    tick();
}

Progress::~Progress()
{
    done();
}

void Progress::tick()
{
    check_interrupted();
    if (!terminal_)
        return;
    using namespace std::chrono;
    const auto elapsed = duration_cast<milliseconds>(steady_clock::now() - start_);
    constexpr int width = 30;
    // The limit is floored at 1 ms so a zero limit cannot divide by zero, and the fill is capped
    // at the full width when the wait overruns. Example: with a 3000 ms limit and 1500 ms elapsed,
    // 1500 * 30 / 3000 = 15 of the 30 marks.
    const long long total = std::max<long long>(limit_.count(), 1);
    const int filled = static_cast<int>(std::min<long long>(width, elapsed.count() * width / total));
    std::fprintf(stderr, "\r%s [%s%s] %.1f s", what_.c_str(), std::string(filled, '#').c_str(),
                 std::string(width - filled, ' ').c_str(),
                 static_cast<double>(elapsed.count()) / 1000.0);
    std::fflush(stderr);
    shown_ = true;
}

void Progress::done()
{
    // \r and ESC [K return to the start of the line and clear it, so later output starts on a
    // clean line.
    if (terminal_ && shown_)
        std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    // Clearing terminal_ makes a second done() write nothing, such as the destructor's after an
    // explicit call. Any later tick() also draws nothing, though it still polls for an
    // interruption.
    shown_ = false;
    terminal_ = false;
}

void wait_with_progress(std::string_view what, std::chrono::milliseconds total)
{
    using namespace std::chrono;
    Progress progress(what, total, true);
    const auto end = steady_clock::now() + total;
    while (steady_clock::now() < end) {
        // Sleeps at most 100 ms at a time and no longer than what is left. The bar therefore moves
        // about ten times a second, and the wait ends at the deadline rather than up to 100 ms
        // past it.
        std::this_thread::sleep_for(std::min<steady_clock::duration>(milliseconds(100),
                                                                     end - steady_clock::now()));
        progress.tick();
    }
}

}  // namespace orbxctl
