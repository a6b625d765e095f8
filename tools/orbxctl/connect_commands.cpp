// orbxctl connect and disconnect: the settings the utility makes when it applies a profile, in
// its order (security first, the network name last, which starts the association).
#include "commands.h"
#include "machine.h"
#include "output.h"

#include "winhost/ndis.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace orbxctl {

namespace {

using namespace std::chrono;
namespace ndis = winhost::ndis;

enum class Auth { automatic, open, shared };
enum class Wpa { wpa, wpa2 };

// Zeroes a secret when it goes.
struct Wiped {
    std::string text;
    std::vector<std::uint8_t> bytes;
    ~Wiped()
    {
        if (!text.empty())
            OPENSSL_cleanse(text.data(), text.size());
        if (!bytes.empty())
            OPENSSL_cleanse(bytes.data(), bytes.size());
    }
};

bool wait_connected(const RadioApi& api, milliseconds limit, std::string_view what)
{
    Progress progress(what, limit);
    const auto end = steady_clock::now() + limit;
    for (;;) {
        if (api.RT_GetStatusMediaStatus() == 1)
            return true;
        check_machine_during("connect");
        if (steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(milliseconds(100));
        progress.tick();
    }
}

void apply_open(const RadioApi& api)
{
    api.RT_SetPrivacy(0);
    api.RT_SetAuthenticaionMode(ndis::AuthOpen);
}

void apply_wep(const RadioApi& api, const std::vector<std::uint8_t>& key, int slot, Auth auth)
{
    api.RT_SetAuthenticaionMode(auth == Auth::shared ? ndis::AuthShared
                                : auth == Auth::open ? ndis::AuthOpen
                                                     : ndis::AuthAutoSwitch);
    // Every slot is written, so a key of an earlier network does not stay behind.
    for (int i = 0; i < 4; ++i) {
        if (i == slot)
            api.RT_SetWEPKey(i, static_cast<std::uint32_t>(key.size()), key.data());
        else
            api.RT_SetWEPKey(i, 0, nullptr);
    }
    api.RT_SetDefaultKeyID(slot);
    api.RT_SetEncryptionStatus(ndis::WEPEnabled);
    api.RT_SetPrivacy(1);
}

void apply_wpa(const RadioApi& api, Wpa kind, const std::string& passphrase)
{
    if (kind == Wpa::wpa2) {
        api.RT_WPA(ndis::AuthWPA2PSK, passphrase.c_str());
        std::uint32_t status = 7;  // AES key absent
        api.RT_SetOID(ndis::OID_802_11_ENCRYPTION_STATUS, &status, sizeof status);
        api.RT_SetAuthenticaionMode(ndis::AuthWPA2PSK);
        api.RT_SetEncryptionStatus(7);
    } else {
        api.RT_WPA(ndis::AuthWPAPSK, passphrase.c_str());
        std::uint32_t infrastructure = ndis::Infrastructure;
        api.RT_SetOID(ndis::OID_802_11_INFRASTRUCTURE_MODE, &infrastructure, sizeof infrastructure);
        api.RT_SetAuthenticaionMode(ndis::AuthWPAPSK);
        api.RT_SetEncryptionStatus(5);  // TKIP key absent
    }
}

// WPA2 unless the adapter's last scan shows the network offering WPA alone.
Wpa wpa_kind_of(const RadioApi& api, const std::string& ssid)
{
    std::vector<RT_BSS_ENTRY> records(RT_MAX_BSS);
    const int count = api.RT_SiteSurveyEx(records.data());
    for (int i = 0; i < std::min(count, RT_MAX_BSS); ++i) {
        const RT_BSS_ENTRY& r = records[static_cast<std::size_t>(i)];
        if (field_text(r.m_szSsid, 32) == ssid && (r.m_dwCipherFlags & RT_CIPHER_ANY_WPA) &&
            !(r.m_dwCipherFlags & RT_CIPHER_ANY_WPA2))
            return Wpa::wpa;
    }
    return Wpa::wpa2;
}

void check_passphrase(const std::string& passphrase)
{
    if (passphrase.size() == 64) {
        for (char c : passphrase)
            if (!std::isxdigit(static_cast<unsigned char>(c)))
                throw UsageError("a pre-shared key of 64 characters must be hexadecimal digits");
        return;
    }
    if (passphrase.size() < 8 || passphrase.size() > 63)
        throw UsageError("a WPA passphrase has 8 to 63 characters");
    for (char c : passphrase)
        if (c < 0x20 || c > 0x7E)
            throw UsageError("a WPA passphrase has printable ASCII characters only");
}

void print_connected(const RadioApi& api, const std::string& ssid, steady_clock::time_point end)
{
    std::uint8_t mac_field[7] = {};
    api.RT_GetMacAddress(mac_field);
    std::uint8_t mac[6];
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

}  // namespace

int connect_command(Args args)
{
    static constexpr OptionSpec specs[] = {{"--wep", true}, {"--key-index", true},
                                           {"--auth", true}, {"--psk", true},
                                           {"--wpa"},        {"--wpa2"},
                                           {"--wait", true}};
    const ParsedArgs parsed(args, specs);
    parsed.expect_operands(1, 1);
    const std::string ssid(parsed.operands()[0]);
    if (ssid.empty() || ssid.size() > 32)
        throw UsageError("a network name has 1 to 32 characters");
    const bool wep = parsed.has("--wep");
    const bool psk = parsed.has("--psk");
    if (wep && psk)
        throw UsageError("--wep and --psk exclude each other");
    if (!wep && (parsed.has("--key-index") || parsed.has("--auth")))
        throw UsageError("--key-index and --auth go with --wep");
    if (!psk && (parsed.has("--wpa") || parsed.has("--wpa2")))
        throw UsageError("--wpa and --wpa2 go with --psk");
    if (parsed.has("--wpa") && parsed.has("--wpa2"))
        throw UsageError("--wpa and --wpa2 exclude each other");
    const auto wait = milliseconds(parse_seconds(parsed.value("--wait", "10"), 120, "--wait"));

    Wiped secret;
    int slot = 0;
    Auth auth = Auth::automatic;
    if (wep) {
        secret.text = secret_operand(parsed.value("--wep"), "WEP key");
        secret.bytes = parse_hex_bytes(secret.text, "a WEP key");
        if (secret.bytes.size() != 5 && secret.bytes.size() != 13)
            throw UsageError("a WEP key has 10 or 26 hexadecimal digits");
        slot = static_cast<int>(parse_integer(parsed.value("--key-index", "0"), 0, 3, "--key-index"));
        const std::string_view a = parsed.value("--auth", "auto");
        if (a == "open")
            auth = Auth::open;
        else if (a == "shared")
            auth = Auth::shared;
        else if (a != "auto")
            throw UsageError("--auth must be auto, open or shared");
    } else if (psk) {
        secret.text = secret_operand(parsed.value("--psk"), "passphrase");
        check_passphrase(secret.text);
    }

    Session session;
    const RadioApi& api = session.api();
    const auto end = steady_clock::now() + wait;
    std::optional<Wpa> kind;
    if (psk)
        kind = parsed.has("--wpa") ? Wpa::wpa : parsed.has("--wpa2") ? Wpa::wpa2 : wpa_kind_of(api, ssid);

    auto apply = [&](Auth wep_auth) {
        api.RT_Disassociate();
        api.RT_SetNetworkType(ndis::Infrastructure);
        if (wep)
            apply_wep(api, secret.bytes, slot, wep_auth);
        else if (kind)
            apply_wpa(api, *kind, secret.text);
        else
            apply_open(api);
        api.RT_SetSSID(ssid.c_str());
    };

    apply(auth);
    const std::string what = "Connecting to " + printable(ssid);
    bool connected = false;
    if (wep && auth == Auth::automatic) {
        // As the utility does: a network that refuses open system gets shared key next.
        connected = wait_connected(api, std::min(wait, milliseconds(3000)), what);
        if (!connected) {
            apply(Auth::shared);
            connected = wait_connected(api, duration_cast<milliseconds>(std::max(end - steady_clock::now(), steady_clock::duration())), what);
        }
    } else {
        connected = wait_connected(api, wait, what);
    }
    if (!connected)
    {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.1f", static_cast<double>(wait.count()) / 1000.0);
        throw Failure("not connected to " + printable(ssid) + " after " + seconds +
                      " s (out of range, or a wrong key?)");
    }
    print_connected(api, ssid, end);
    return 0;
}

int disconnect_command(Args args)
{
    const ParsedArgs parsed(args, {});
    parsed.expect_operands(0, 0);
    Session session;
    const RadioApi& api = session.api();
    api.RT_Disassociate();
    // An empty network name keeps the adapter from joining again.
    std::uint8_t empty_ssid[36] = {};
    api.RT_SetOID(ndis::OID_802_11_SSID, empty_ssid, sizeof empty_ssid);
    std::puts("Disconnected.");
    return 0;
}

}  // namespace orbxctl
