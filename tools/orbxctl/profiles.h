// What connect and the profile commands share: the profile a command line describes, the
// utility's profile store and apply operations over the loaded library, and the link wait.
#pragma once

#include "cli.h"
#include "machine.h"

#include "orbx420/language.h"
#include "orbx420/profile_apply.h"
#include "orbx420/profile_store.h"
#include "winhost/message_box.h"

#include <chrono>
#include <string>

namespace orbxctl {

// The options that describe a network and its security, as connect and profile add take them.
inline constexpr OptionSpec kNetworkOptions[] = {
    {"--wep", true},        {"--key-index", true}, {"--auth", true},          {"--wep-passphrase", true},
    {"--bits", true},       {"--psk", true},       {"--wpa"},                 {"--wpa2"},
    {"--wpa-psk", true},    {"--wpa2-psk", true},  {"--adhoc"},               {"--channel", true},
    {"--wait", true},       {"--save", true},      {"--ssid", true},          {"--force"},
    {"--json"},             {"--show-secrets"},    {"--replace"}};

enum class WepAuth { automatic, open, shared };

// A profile pair from the command line: network name, type, channel and security. Secrets given
// as "-" are read from standard input. `wpa_kind_unknown` is set when --psk left the version to
// the scan.
struct NetworkChoice {
    orbx420::ProfilePair pair;
    WepAuth wep_auth = WepAuth::automatic;
    bool wpa_kind_unknown = false;
    NetworkChoice();
    ~NetworkChoice();  // wipes the secrets
    NetworkChoice(const NetworkChoice&) = delete;
    NetworkChoice& operator=(const NetworkChoice&) = delete;
};
void read_network_choice(const ParsedArgs& parsed, std::string_view ssid, NetworkChoice& choice);

// WPA2 unless the adapter's last scan shows the network offering WPA alone.
bool network_offers_wpa_only(const RadioApi& api, const std::string& ssid);

// The store's message boxes on a terminal, while the object lives: the question of an overwrite
// is answered by `overwrite`; an error box is kept for the command to report.
class ConsoleMessages {
public:
    explicit ConsoleMessages(bool overwrite = false);
    ~ConsoleMessages();
    ConsoleMessages(const ConsoleMessages&) = delete;
    ConsoleMessages& operator=(const ConsoleMessages&) = delete;

    const std::string& last_error() const { return last_error_; }

private:
    bool overwrite_;
    std::string last_error_;
    winhost::MessageBoxSink previous_;
};

// The language file of the program's folder (the utility's texts for the default entry).
const orbx420::Language& language();

// Refuses an empty or overlong profile name, and the reserved ones: the default entry's and the
// name of applied but unsaved settings.
void check_profile_name(std::string_view name);

// The store's profile operations need the machine's registry and the product key.
void require_store();

// The library prints a line of its own to standard output when it writes the chip
// configuration; while the object lives that goes to standard error, so that standard output
// holds only what orbxctl prints.
class LibraryOutputToStderr {
public:
    LibraryOutputToStderr();
    ~LibraryOutputToStderr();
    LibraryOutputToStderr(const LibraryOutputToStderr&) = delete;
    LibraryOutputToStderr& operator=(const LibraryOutputToStderr&) = delete;

private:
    int saved_ = -1;
};

// The apply operations over the loaded library, waiting on this thread.
class Applier {
public:
    explicit Applier(const RadioApi& api);
    orbx420::ProfileApplier& get() { return applier_; }
    orbx420::ScanList& scans() { return scans_; }

private:
    orbx420::ExportedRadio radio_;
    orbx420::ThreadSleeper sleeper_;
    orbx420::ScanList scans_;
    struct NoScan : orbx420::ScanRequester {
        void post_scan_command() override {}
    } no_scan_;
    orbx420::ProfileApplier applier_;
};

// Waits for the link up to `limit`; true when connected.
bool wait_connected(const RadioApi& api, std::chrono::milliseconds limit, std::string_view what);
// "Connected to NAME, IP address A." once the address comes (or the deadline passes).
void print_connected(const RadioApi& api, const std::string& ssid, std::chrono::steady_clock::time_point end);
// Waits for the link after an apply and reports it; throws Failure when it did not come.
void finish_connect(const RadioApi& api, const std::string& ssid, std::chrono::milliseconds wait);

}  // namespace orbxctl
