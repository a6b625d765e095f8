// The machine's radio side: which scenario it starts with, loading another, showing it, and the
// supplicant's hand-over of credentials.
#include "machine.h"

#include "winhost/error.h"
#include "winhost/host.h"

#include <cstdio>

namespace hostd {

using namespace winhost;

namespace {

// Only a WPA kind falls past the switch; open and WEP return at once. For WPA, ad hoc mode is
// tested first, so an ad hoc WPA network reads "wpa-none" whatever its key management. EAP then
// splits on rsn alone. For PSK, wpa and rsn together give "wpa-wpa2-psk", rsn alone "wpa2-psk",
// and anything else "wpa-psk", including wpa and rsn both false.
const char* security_name(const Network& n)
{
    const Security& s = n.security;
    switch (s.kind) {
    case Security::Kind::open:
        return "open";
    case Security::Kind::wep:
        return "wep";
    case Security::Kind::wpa:
        break;
    }
    if (n.mode == BssMode::adhoc)
        return "wpa-none";
    if (s.akm == Akm::eap)
        return s.rsn ? "wpa2-eap" : "wpa-eap";
    return s.wpa && s.rsn ? "wpa-wpa2-psk" : s.rsn ? "wpa2-psk" : "wpa-psk";
}

}  // namespace

// There are two fallbacks to the built-in scenario. A failure to read the host settings is logged
// and treated as no file. A file refused with ScenarioError is logged as well. An empty name skips
// loading entirely. Only ScenarioError is caught around the load; any other exception from
// load_scenario_file reaches the caller.
Scenario Machine::initial_scenario()
{
    std::string file;
    try {
        file = host_settings().scenario;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "orbx-hostd: %s; using the built-in scenario\n", e.what());
    }
    if (!file.empty()) {
        try {
            return load_scenario_file(file);
        } catch (const ScenarioError& e) {
            std::fprintf(stderr, "orbx-hostd: scenario refused: %s; using the built-in one\n",
                         e.what());
        }
    }
    return default_scenario();
}

// Builds one model per adapter spec, in scenario order, and yields an empty vector for a scenario
// with no adapters. Each model is a copy of the first default adapter, with only its instance id
// and its plugged-at-start flag taken from the spec.
std::vector<AdapterModel> Machine::adapter_models(const Scenario& scenario)
{
    const AdapterModel orbx = default_adapters().front();
    std::vector<AdapterModel> out;
    for (const AdapterSpec& spec : scenario.adapters) {
        AdapterModel m = orbx;
        m.instance_id = spec.instance_id;
        m.plugged_at_start = spec.plugged;
        out.push_back(std::move(m));
    }
    return out;
}

DWORD Machine::load_scenario(const proto::ScenarioLoadRequest& request,
                             proto::ScenarioLoadReply& reply)
{
    try {
        // The builtin flag wins: when it is set, the request text and source are ignored.
        Scenario s = request.builtin ? default_scenario()
                                     : parse_scenario(request.text, request.source);
        // The adapters are hardware: a different set takes effect when the machine restarts.
        reply.networks = static_cast<proto::u32>(s.networks.size());
        // Parsing throws before this point, so a refused scenario leaves the radio and the driver
        // untouched. The driver is told only after the radio holds the new scenario.
        radio.replace(std::move(s));
        driver.scenario_replaced();
        reply.accepted = true;
    } catch (const ScenarioError& e) {
        reply.accepted = false;
        reply.error = e.what();
    }
    // The call succeeds even when the scenario is refused; the refusal travels in accepted and
    // error.
    return ERROR_SUCCESS;
}

void Machine::radio_state(proto::RadioStateReply& reply) const
{
    const Scenario& s = radio.scenario();
    // A single instant serves the elapsed time and every network's level, so the whole reply
    // describes one moment.
    const auto now = radio.now();
    reply.source = s.source;
    // Fractional milliseconds are truncated, so 1.2345 s becomes 1234 ms.
    reply.elapsed_ms = static_cast<proto::u64>(radio.seconds(now) * 1000);
    for (const Network& n : s.networks) {
        proto::NetworkState state;
        state.ssid = n.ssid;
        state.bssid.assign(n.bssid.begin(), n.bssid.end());
        state.channel = n.channel;
        // Any band other than b is reported as "g".
        state.band = n.band == Band::b ? "b" : "g";
        state.mode = n.mode == BssMode::adhoc ? "adhoc" : "infrastructure";
        state.security = security_name(n);
        state.hidden = n.hidden;
        const auto level = radio.rssi(n, now);
        state.on_air = level.has_value();
        // A network the radio does not hear at this instant is marked off air, with an rssi of 0.
        state.rssi = level.value_or(0);
        reply.networks.push_back(std::move(state));
    }
    reply.adapters = driver.states();
}

// A stop request or new credentials go to the driver first, and a driver error is returned as it
// is, with no status filled in. After a successful call the reply carries the supplicant status of
// the instance, or 0 when no instance has that id.
DWORD Machine::supplicant_configure(const proto::SupplicantConfigureRequest& request,
                                    proto::SupplicantConfigureReply& reply)
{
    using Kind = SupplicantCredentials::Kind;
    namespace kind = proto::supplicant_kind;
    if (request.kind == kind::stop) {
        if (DWORD e = driver.supplicant_stop(request.net_cfg_instance_id))
            return e;
    } else {
        SupplicantCredentials c;
        switch (request.kind) {
        case kind::psk:
            c.kind = Kind::psk;
            // A raw key must be exactly the key's size. Otherwise the psk field must be empty, the
            // passphrase 8 to 63 bytes and the SSID at most 32 bytes, and the key is derived from
            // these. For example, a 10-byte psk is refused even when a valid passphrase comes with
            // it.
            if (request.psk.size() == c.psk.size()) {
                std::copy(request.psk.begin(), request.psk.end(), c.psk.begin());
            } else if (request.psk.empty() && request.passphrase.size() >= 8 &&
                       request.passphrase.size() <= 63 && request.ssid.size() <= 32) {
                c.psk = derive_psk(request.passphrase, request.ssid);
            } else {
                return ERROR_INVALID_PARAMETER;
            }
            break;
        case kind::peap:
        case kind::ttls:
        case kind::tls:
            c.kind = request.kind == kind::peap   ? Kind::peap
                     : request.kind == kind::ttls ? Kind::ttls
                                                  : Kind::tls;
            c.user = request.user;
            c.password = request.password;
            c.certificate = request.certificate;
            break;
        default:
            // An unknown kind is refused before the driver is called.
            return ERROR_INVALID_PARAMETER;
        }
        if (DWORD e = driver.supplicant_configure(request.net_cfg_instance_id, std::move(c)))
            return e;
    }
    const AdapterDriver::Instance* instance = driver.find(request.net_cfg_instance_id);
    reply.status = instance ? instance->station->supplicant_status() : 0;
    return ERROR_SUCCESS;
}

}  // namespace hostd
