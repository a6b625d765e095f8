// orbxctl connect and disconnect: the utility's own apply and disconnect operations, so that a
// network joined here is joined as the utility joins it (a fresh scan, the radio, the security,
// and last the network name, which starts the association).
#include "commands.h"
#include "machine.h"
#include "output.h"
#include "profiles.h"

#include "orbx420/profile_keys.h"
#include "winhost/ndis.h"
#include "winhost/secret.h"

#include <chrono>
#include <cstdio>

namespace orbxctl {

namespace {

using namespace std::chrono;
namespace ndis = winhost::ndis;

// A WEP authentication forced on the command line: the profile's own rule (automatic, then shared
// key) does not apply, so the calls are made here, in the same order.
void apply_forced_wep(const RadioApi& api, const orbx420::ProfileRecord& r, WepAuth auth)
{
    api.RT_Disassociate();
    api.RT_SetNetworkType(ndis::Infrastructure);
    api.RT_SetAuthenticaionMode(auth == WepAuth::shared ? ndis::AuthShared : ndis::AuthOpen);
    for (int i = 0; i < 4; ++i)
        api.RT_SetWEPKey(i, r.key_length[i], r.key[i]);
    api.RT_SetDefaultKeyID(r.default_key_index);
    api.RT_SetEncryptionStatus(ndis::WEPEnabled);
    api.RT_SetPrivacy(1);
    const std::string ssid = orbx420::field_text(r.ssid);
    api.RT_SetSSID(ssid.c_str());
}

}  // namespace

int connect_command(Args args)
{
    const ParsedArgs parsed(args, kNetworkOptions);
    parsed.expect_operands(1, 1);
    for (const char* option : {"--ssid", "--force", "--json", "--show-secrets", "--replace"})
        if (parsed.has(option))
            throw UsageError(std::string(option) + " does not go with connect");
    const std::string ssid(parsed.operands()[0]);
    const auto wait = milliseconds(parse_seconds(parsed.value("--wait", "10"), 120, "--wait"));
    NetworkChoice choice;
    read_network_choice(parsed, ssid, choice);
    const bool save = parsed.has("--save");
    const std::string name(parsed.value("--save"));
    if (save) {
        check_profile_name(name);
        if (choice.wep_auth != WepAuth::automatic)
            throw UsageError("--auth does not go with --save: a profile's WEP authentication is automatic");
        require_store();
    }
    orbx420::set_field(choice.pair.profile.profile_name, save ? name : ssid);
    orbx420::set_field(choice.pair.extension.profile_name, save ? name : ssid);

    Session session;
    const RadioApi& api = session.api();
    if (choice.wpa_kind_unknown && network_offers_wpa_only(api, ssid)) {
        // --psk without a version: as the last scan shows the network.
        std::string passphrase = orbx420::field_text(choice.pair.profile.passphrase);
        const winhost::Wiped wipe(passphrase);
        orbx420::set_wpa(choice.pair.profile, false, passphrase);
    }

    if (choice.wep_auth != WepAuth::automatic) {
        apply_forced_wep(api, choice.pair.profile, choice.wep_auth);
    } else {
        Applier applier(api);
        const LibraryOutputToStderr quiet;
        applier.get().apply(choice.pair);
    }
    finish_connect(api, ssid, wait);
    if (save) {
        // Only a profile that connected is kept: as the current profile, which the utility
        // applies when it starts, and in the table as the active entry.
        ConsoleMessages messages(true);
        orbx420::ProfileStore store(language());
        orbx420::ProfileTable table = store.load_table();
        if (table.unread)
            throw Failure(std::string("connected, but the profile was not saved: ") + orbx420::kUnreadTableText);
        if (!store.make_current(table, choice.pair))
            throw Failure("connected, but the profile was not saved: " +
                          (messages.last_error().empty() ? std::string("the registry refused the write")
                                                         : messages.last_error()));
        std::printf("Saved as profile %s.\n", printable(name).c_str());
    }
    return 0;
}

int disconnect_command(Args args)
{
    const ParsedArgs parsed(args, {});
    parsed.expect_operands(0, 0);
    Session session;
    Applier applier(session.api());
    {
        // An empty network name keeps the adapter from joining again.
        const LibraryOutputToStderr quiet;
        applier.get().disconnect();
    }
    std::puts("Disconnected.");
    return 0;
}

}  // namespace orbxctl
