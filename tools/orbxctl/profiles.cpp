/*
 * Turns command-line network options into a profile pair, checks profile names and passphrases,
 * and wraps what the profile library does around a command. read_network_choice fills a
 * NetworkChoice, whose destructor wipes the secrets it holds. ConsoleMessages and
 * LibraryOutputToStderr each replace a process-wide setting for their lifetime and restore it on
 * destruction, so nested instances must end in reverse order. Applier builds a ProfileApplier from
 * its own members. finish_connect waits for the link and then for an address within one shared
 * deadline.
 */
#include "profiles.h"

#include "output.h"
#include "tools/machine_watch.h"

#include "orbx420/profile_keys.h"
#include "winhost/hex.h"
#include "winhost/host.h"
#include "winhost/ndis.h"
#include "winhost/secret.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <thread>
#include <vector>

namespace orbxctl {

namespace {

using namespace std::chrono;
using orbx420::ProfileRecord;

void check_passphrase(const std::string& passphrase)
{
    // Exactly 64 characters is taken as a raw key in hexadecimal, so a printable 64-character text
    // that is not hexadecimal is refused.
    if (passphrase.size() == 64) {
        for (char c : passphrase)
            if (!std::isxdigit(static_cast<unsigned char>(c)))
                throw UsageError("a pre-shared key of 64 characters must be hexadecimal digits");
        return;
    }
    if (passphrase.size() < 8 || passphrase.size() > 63)
        throw UsageError("a WPA passphrase has 8 to 63 characters");
    // 0x20 to 0x7E is printable ASCII, space included.
    for (char c : passphrase)
        if (c < 0x20 || c > 0x7E)
            throw UsageError("a WPA passphrase has printable ASCII characters only");
}

// Counts how many of the given options appear on the command line, so that more than one security
// mode can be refused.
int count_of(const ParsedArgs& parsed, std::initializer_list<std::string_view> options)
{
    return static_cast<int>(std::count_if(options.begin(), options.end(),
                                          [&](std::string_view o) { return parsed.has(o); }));
}

}  // namespace

// Starts from an empty profile and a default extension, so fields that no option sets keep their
// defaults.
NetworkChoice::NetworkChoice() : pair{orbx420::empty_profile(), orbx420::default_extension("")} {}

NetworkChoice::~NetworkChoice()
{
    // Wipes the whole pair, WEP keys and passphrases included. Copying is deleted, so the secrets
    // exist in one object only.
    winhost::wipe(&pair, sizeof pair);
}

void read_network_choice(const ParsedArgs& parsed, std::string_view ssid, NetworkChoice& choice)
{
    if (ssid.empty() || ssid.size() > 32)
        throw UsageError("a network name has 1 to 32 characters");
    if (count_of(parsed, {"--wep", "--wep-passphrase", "--psk", "--wpa-psk", "--wpa2-psk"}) > 1)
        throw UsageError("--wep, --wep-passphrase, --psk, --wpa-psk and --wpa2-psk exclude each other");
    const bool wep = parsed.has("--wep") || parsed.has("--wep-passphrase");
    const bool psk = parsed.has("--psk");
    if (parsed.has("--wep") && parsed.has("--psk"))
        throw UsageError("--wep and --psk exclude each other");
    if (!wep && (parsed.has("--key-index") || parsed.has("--auth")))
        throw UsageError("--key-index and --auth go with --wep");
    if (!psk && (parsed.has("--wpa") || parsed.has("--wpa2")))
        throw UsageError("--wpa and --wpa2 go with --psk");
    if (parsed.has("--wpa") && parsed.has("--wpa2"))
        throw UsageError("--wpa and --wpa2 exclude each other");
    if (parsed.has("--bits") && !parsed.has("--wep-passphrase"))
        throw UsageError("--bits goes with --wep-passphrase");
    if (parsed.has("--channel") && !parsed.has("--adhoc"))
        throw UsageError("--channel goes with --adhoc");
    const bool adhoc = parsed.has("--adhoc");

    ProfileRecord& r = choice.pair.profile;
    orbx420::set_field(r.ssid, ssid);
    // from_settings is always set; infrastructure is added unless --adhoc is given.
    r.flags = orbx420::profile_flags::from_settings | (adhoc ? 0 : orbx420::profile_flags::infrastructure);
    // Without --adhoc the channel is fixed at 11; with it, --channel is parsed in the range 1 to
    // 14 and defaults to 11.
    r.channel = static_cast<std::uint16_t>(
        adhoc ? parse_integer(parsed.value("--channel", "11"), 1, 14, "--channel") : 11);

    if (wep) {
        // The key index, 0 to 3, picks which of the four key texts becomes the active key.
        const int slot = static_cast<int>(parse_integer(parsed.value("--key-index", "0"), 0, 3, "--key-index"));
        const std::string_view a = parsed.value("--auth", "auto");
        if (a == "open")
            choice.wep_auth = WepAuth::open;
        else if (a == "shared")
            choice.wep_auth = WepAuth::shared;
        else if (a != "auto")
            throw UsageError("--auth must be auto, open or shared");
        // With --wep only the chosen slot is filled and the other three stay empty.
        std::array<std::string, 4> texts;
        if (parsed.has("--wep")) {
            std::string key = secret_operand(parsed.value("--wep"), "WEP key");
            // The Wiped guards clear the key and its bytes on every exit from this block,
            // including a thrown UsageError.
            const winhost::Wiped wipe_key(key);
            std::vector<std::uint8_t> bytes = parse_hex_bytes(key, "a WEP key");
            const winhost::Wiped wipe_bytes(bytes);
            // Five bytes come from 10 hexadecimal digits and 13 bytes from 26; "0123456789" gives
            // five bytes and is accepted.
            if (bytes.size() != 5 && bytes.size() != 13)
                throw UsageError("a WEP key has 10 or 26 hexadecimal digits");
            texts[static_cast<std::size_t>(slot)] = winhost::hex_text(bytes);
            choice.pair.extension.wep_manual = 1;
        } else {
            const std::string_view bits = parsed.value("--bits", "128");
            if (bits != "64" && bits != "128")
                throw UsageError("--bits must be 64 or 128");
            std::string passphrase = secret_operand(parsed.value("--wep-passphrase"), "WEP passphrase");
            const winhost::Wiped wipe_passphrase(passphrase);
            if (passphrase.empty() || passphrase.size() > 32)
                throw UsageError("a WEP passphrase has 1 to 32 characters");
            // A passphrase yields all four key texts. The passphrase itself and its length are
            // also kept in the extension, with wep_manual cleared.
            texts = orbx420::wep_passphrase_key_texts(
                passphrase, bits == "64" ? orbx420::WepBits::bits64 : orbx420::WepBits::bits128);
            choice.pair.extension.wep_manual = 0;
            orbx420::set_field(choice.pair.extension.wep_passphrase, passphrase);
            choice.pair.extension.wep_passphrase_length = static_cast<std::uint32_t>(passphrase.size());
        }
        orbx420::set_wep(r, texts, slot);
        // The texts have no Wiped guard, so they are cleared by hand once set_wep has used them.
        for (std::string& t : texts)
            winhost::wipe(t);
        // WEP settings end the parse here, so no WPA or open security is applied.
        return;
    }
    const bool wpa = parsed.has("--wpa-psk");
    const bool wpa2 = parsed.has("--wpa2-psk");
    if (psk || wpa || wpa2) {
        std::string passphrase = secret_operand(
            parsed.value(psk ? "--psk" : wpa ? "--wpa-psk" : "--wpa2-psk"), "passphrase");
        const winhost::Wiped wipe_passphrase(passphrase);
        check_passphrase(passphrase);
        // --wpa2-psk gives WPA2, as does --psk without --wpa. Both --wpa-psk and --psk --wpa give
        // WPA. Only a bare --psk leaves the version unknown, so the caller can decide it from a
        // scan.
        const bool version2 = wpa2 || (psk && !parsed.has("--wpa"));
        choice.wpa_kind_unknown = psk && !parsed.has("--wpa") && !parsed.has("--wpa2");
        // A refusal by set_wpa is reported as a length error.
        if (!orbx420::set_wpa(r, version2, passphrase))
            throw UsageError("a WPA passphrase has 8 to 63 characters");
        return;
    }
    // With no security options given, the profile is open.
    orbx420::set_open(r);
}

void check_profile_name(std::string_view name)
{
    if (name.empty() || name.size() > 32)
        throw UsageError("a profile name has 1 to 32 characters");
    // The reserved names are the localized default and new-profile names, limited to kNameSize,
    // plus the stored name for unsaved settings. They are compared exactly, with case.
    const std::string reserved[] = {language().misc("_DEFAULT", orbx420::kNameSize),
                                    language().misc("_NEWPROFILE", orbx420::kNameSize),
                                    std::string(orbx420::kStoredNewProfileName)};
    for (const std::string& r : reserved)
        if (!r.empty() && name == r)
            throw UsageError("the profile name \"" + printable(name) + "\" is reserved");
}

bool network_offers_wpa_only(const RadioApi& api, const std::string& ssid)
{
    // The buffer holds RT_MAX_BSS entries and the loop is bounded by it. A count above that reads
    // no further, and a count of zero or less reads nothing.
    std::vector<RT_BSS_ENTRY> records(RT_MAX_BSS);
    const int count = api.RT_SiteSurveyEx(records.data());
    for (int i = 0; i < std::min(count, RT_MAX_BSS); ++i) {
        const RT_BSS_ENTRY& r = records[static_cast<std::size_t>(i)];
        // Returns true for the first entry with this SSID that offers some WPA cipher and no WPA2
        // cipher; a network offering both does not count.
        if (field_text(r.m_szSsid, 32) == ssid && (r.m_dwCipherFlags & RT_CIPHER_ANY_WPA) &&
            !(r.m_dwCipherFlags & RT_CIPHER_ANY_WPA2))
            return true;
    }
    return false;
}

ConsoleMessages::ConsoleMessages(bool overwrite) : overwrite_(overwrite)
{
    // The previous sink is kept so the destructor can restore it. Yes/no boxes are answered from
    // overwrite_. Any other box has its text kept as last_error_ and is answered OK.
    previous_ = winhost::set_message_box_sink([this](const winhost::MessageBoxRequest& box) {
        if ((box.type & winhost::MB_TYPEMASK) == winhost::MB_YESNO)
            return overwrite_ ? winhost::IDYES : winhost::IDNO;
        last_error_ = std::string(box.text);
        return winhost::IDOK;
    });
}

ConsoleMessages::~ConsoleMessages()
{
    winhost::set_message_box_sink(std::move(previous_));
}

const orbx420::Language& language()
{
    // Loaded once, on the first call.
    static const orbx420::Language texts = orbx420::Language::for_program();
    return texts;
}

void require_store()
{
    require_machine();
    require_registry();
    // A nonzero result is a Windows error code, which is turned into text for the Failure.
    if (const long e = orbx420::ProfileStore::create_product_key())
        throw Failure("cannot open the product key HKLM\\" + std::string(orbx420::kProductKey) + ": " +
                      tools::windows_error_text(static_cast<winhost::DWORD>(e)));
}

namespace {

bool renews_address()
{
    // Windows 2000 and later renew the address after an apply.
    winhost::OSVERSIONINFOEX info{};
    info.dwOSVersionInfoSize = sizeof info;
    // A failed GetVersionEx is treated as a system that renews the address.
    return !winhost::GetVersionEx(&info) || info.dwMajorVersion >= 5;
}

}  // namespace

LibraryOutputToStderr::LibraryOutputToStderr()
{
    // Flushing first sends what orbxctl has already buffered to the real standard output. If dup
    // fails, nothing is redirected and the destructor does nothing.
    std::fflush(stdout);
    saved_ = ::dup(STDOUT_FILENO);
    if (saved_ >= 0)
        ::dup2(STDERR_FILENO, STDOUT_FILENO);
}

LibraryOutputToStderr::~LibraryOutputToStderr()
{
    // Flushing before the restore sends the library's buffered lines to standard error.
    std::fflush(stdout);
    if (saved_ >= 0) {
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
    }
}

// The members that applier_ receives are declared before it, so they are already built when it is
// constructed; reordering the declarations would break that. no_scan_ turns scan requests into
// no-ops.
Applier::Applier(const RadioApi& api)
    : radio_(api), applier_(radio_, sleeper_, scans_, no_scan_, renews_address())
{
}

bool wait_connected(const RadioApi& api, milliseconds limit, std::string_view what)
{
    Progress progress(what, limit);
    const auto end = steady_clock::now() + limit;
    for (;;) {
        // The status is read before the deadline check, so a link that comes exactly at the
        // deadline still counts. Polling is every 100 ms, and the machine check runs on each pass.
        if (api.RT_GetStatusMediaStatus() == 1)
            return true;
        tools::check_machine_during("connect");
        if (steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(milliseconds(100));
        progress.tick();
    }
}

void print_connected(const RadioApi& api, const std::string& ssid, steady_clock::time_point end)
{
    std::uint8_t mac_field[7] = {};
    api.RT_GetMacAddress(mac_field);
    std::uint8_t mac[6];
    // The MAC address is taken from the first six bytes of the seven-byte field.
    std::copy_n(mac_field, 6, mac);
    // The address comes some time after the link.
    auto address = ip_address_of(mac);
    if (!address) {
        Progress progress("Waiting for an IP address",
                          duration_cast<milliseconds>(std::max(end - steady_clock::now(), steady_clock::duration())));
        while (!address && steady_clock::now() < end) {
            std::this_thread::sleep_for(milliseconds(100));
            progress.tick();
            address = ip_address_of(mac);
        }
    }
    std::printf("Connected to %s, IP address %s.\n", printable(ssid).c_str(),
                address ? address->c_str() : "none yet");
}

void finish_connect(const RadioApi& api, const std::string& ssid, milliseconds wait)
{
    // The deadline is fixed before the link wait, so the address wait only gets what is left. With
    // a 20 s wait and a link after 8 s, the address has about 12 s.
    const auto end = steady_clock::now() + wait;
    if (!wait_connected(api, wait, "Connecting to " + printable(ssid))) {
        char seconds[32];
        // Milliseconds are shown as seconds with one decimal, so 15000 becomes "15.0".
        std::snprintf(seconds, sizeof seconds, "%.1f", static_cast<double>(wait.count()) / 1000.0);
        throw Failure("not connected to " + printable(ssid) + " after " + seconds +
                      " s (out of range, or a wrong key?)");
    }
    print_connected(api, ssid, end);
}

}  // namespace orbxctl
