// How orbxctl shows what the adapter answers: names of the codes, texts made safe for a
// terminal, hexadecimal dumps, JSON, and the progress of a wait.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace orbxctl {

// "AA:BB:CC:DD:EE:FF".
std::string mac_text(std::span<const std::uint8_t, 6> mac);

// Text from the air or the driver made safe to print: control characters, C1 controls and bytes
// that are not UTF-8 are written as \xNN (so a network name cannot move the cursor or change the
// terminal), a backslash as "\\".
std::string printable(std::string_view text);

// A network name from a fixed field: the bytes before the first zero, at most `limit`.
std::string field_text(const char* field, std::size_t limit);

// "802.11b", "802.11g", "802.11a", "automatic", "other".
std::string_view band_name(std::uint32_t band);
// "ad hoc", "infrastructure", "automatic", or "unknown".
std::string_view mode_name(std::int32_t mode);
// What a survey record offers: "open", "WEP", "WPA", "WPA2" or "WPA/WPA2".
std::string_view offered_security(std::uint8_t privacy, std::uint32_t cipher_flags);
// What the adapter uses, from its encryption status and authentication mode: "none", "WEP",
// "WEP (shared key)", "WPA-PSK (TKIP)", "WPA2-PSK (AES)", ...
std::string link_security(std::int32_t encryption, std::int32_t authentication);

// The text of a chipset library result code.
std::string_view zelapi_result_text(int code);

// Lines of 16 bytes: offset, hexadecimal bytes, printable ASCII.
std::string hex_dump(std::span<const std::uint8_t> bytes);

// The value, indented, on standard output; bytes that are not UTF-8 are replaced.
void print_json(const nlohmann::ordered_json& value);

// Waits `total`, showing how far it is on standard error: a bar redrawn in place when standard
// error is a terminal, else one plain line at the start.
void wait_with_progress(std::string_view what, std::chrono::milliseconds total);

// Shows a wait of unknown length that may end early: call tick() while waiting, done() at the
// end (also done by the destructor).
class Progress {
public:
    // `fixed`: the wait lasts the whole limit, rather than up to it.
    Progress(std::string_view what, std::chrono::milliseconds limit, bool fixed = false);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    void tick();
    void done();

private:
    std::string what_;
    std::chrono::milliseconds limit_;
    std::chrono::steady_clock::time_point start_;
    bool terminal_;
    bool shown_ = false;
};

}  // namespace orbxctl
