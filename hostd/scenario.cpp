/*
 * Turns a JSON scenario document into a Scenario, checking each field it reads. On the first fault
 * it throws ScenarioError with the file, a dotted path such as networks[2].bssid, and a reason.
 * Field pairs each JSON value with that path; the read_* functions each validate one object
 * through it, and parse_scenario calls them top-down, filling defaults for absent members.
 * load_scenario_file and default_scenario feed it text from a file or from built-in bytes.
 * RssiCurve::at, derive_psk and the text formatters serve the parsed data at run time.
 */
#include "hostd/scenario.h"

#include "winhost/hex.h"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

extern "C" {
// The built-in scenario text and its length in bytes, declared with C linkage;
// default_scenario_text views them in place.
extern const unsigned char orbx_default_scenario[];
extern const unsigned long orbx_default_scenario_size;
}

namespace hostd {

using json = nlohmann::json;

// The message reads file: field: reason, with (document) standing in for an empty field, e.g.
// "s.json: networks[0].ssid: is missing".
ScenarioError::ScenarioError(std::string file, std::string field, std::string reason)
    : std::runtime_error(file + ": " + (field.empty() ? "(document)" : field) + ": " + reason),
      file_(std::move(file)), field_(std::move(field)), reason_(std::move(reason))
{
}

int RssiCurve::at(double t_s) const
{
    // With no points the curve reads -100 dBm.
    if (points.empty())
        return -100;
    // A positive period repeats the curve: with a period of 60 s, 75 s reads as 15 s.
    if (period_s > 0 && t_s >= period_s)
        t_s = std::fmod(t_s, period_s);
    if (t_s <= points.front().first)
        return points.front().second;
    for (std::size_t i = 1; i < points.size(); ++i) {
        const auto& [t1, v1] = points[i];
        if (t_s > t1)
            continue;
        const auto& [t0, v0] = points[i - 1];
        // Interpolates linearly between the bracketing points and rounds: points (0,-50) and
        // (10,-70) give -60 at 5 s. Equal times would divide by zero, so f is then 1 and the later
        // value wins.
        const double f = t1 > t0 ? (t_s - t0) / (t1 - t0) : 1.0;
        return static_cast<int>(std::lround(v0 + f * (v1 - v0)));
    }
    // Past the last point the curve holds its last value.
    return points.back().second;
}

Psk derive_psk(std::string_view passphrase, std::string_view ssid)
{
    Psk psk{};
    // PBKDF2-HMAC-SHA1 with the SSID as salt and 4096 iterations is the standard WPA
    // passphrase-to-PSK mapping; the output fills every byte of psk.
    PKCS5_PBKDF2_HMAC_SHA1(passphrase.data(), static_cast<int>(passphrase.size()),
                           reinterpret_cast<const unsigned char*>(ssid.data()),
                           static_cast<int>(ssid.size()), 4096, static_cast<int>(psk.size()),
                           psk.data());
    return psk;
}

std::string mac_text(const Mac& mac)
{
    // Six pairs and five colons make 17 characters, plus the terminating NUL.
    char text[18];
    std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2],
                  mac[3], mac[4], mac[5]);
    return text;
}

std::string ip_text(std::uint32_t a)
{
    // The address is in host order with the first octet in the top byte: 0xC0A80A01 prints as
    // 192.168.10.1.
    return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xFF) + "." +
           std::to_string((a >> 8) & 0xFF) + "." + std::to_string(a & 0xFF);
}

namespace {

// A JSON value with the path that leads to it, for errors that name the field.
class Field {
public:
    // Holds references to the JSON value and to the file name, so a Field must not outlive the
    // parsed document or the source string.
    Field(const json& value, std::string path, const std::string& file)
        : value_(value), path_(std::move(path)), file_(file)
    {
    }

    [[noreturn]] void fail(const std::string& reason) const { throw ScenarioError(file_, path_, reason); }

    const json& value() const { return value_; }
    const std::string& path() const { return path_; }

    // An object member; absent members are nullopt.
    std::optional<Field> member(const char* name) const
    {
        auto it = value_.find(name);
        // An explicit null counts as absent, so "gateway": null means the default.
        if (it == value_.end() || it->is_null())
            return std::nullopt;
        return Field(*it, path_.empty() ? name : path_ + "." + name, file_);
    }
    Field required(const char* name) const
    {
        auto f = member(name);
        // A Field at the missing path is built only to throw, so the message names the absent
        // member itself.
        if (!f)
            Field(json(), path_.empty() ? name : path_ + "." + name, file_).fail("is missing");
        return *f;
    }
    Field item(std::size_t i) const
    {
        // Callers check the index against array_size first; the path gains [i], as in networks[2].
        return Field(value_[i], path_ + "[" + std::to_string(i) + "]", file_);
    }

    void expect_object(std::initializer_list<const char*> known) const
    {
        if (!value_.is_object())
            fail("must be an object");
        // Any key outside the known list fails, so a misspelt member is reported instead of being
        // ignored.
        for (auto it = value_.begin(); it != value_.end(); ++it) {
            if (std::none_of(known.begin(), known.end(),
                             [&](const char* k) { return it.key() == k; }))
                Field(*it, (path_.empty() ? "" : path_ + ".") + it.key(), file_)
                    .fail("is not a field of this object");
        }
    }
    std::size_t array_size(std::size_t max) const
    {
        if (!value_.is_array())
            fail("must be a list");
        if (value_.size() > max)
            fail("has more than " + std::to_string(max) + " entries");
        return value_.size();
    }
    std::string text(std::size_t max_length, bool allow_empty = false) const
    {
        if (!value_.is_string())
            fail("must be a text");
        std::string s = value_.get<std::string>();
        // The limit counts bytes, not the characters of multi-byte text.
        if (s.size() > max_length)
            fail("is longer than " + std::to_string(max_length) + " characters");
        if (s.empty() && !allow_empty)
            fail("must not be empty");
        return s;
    }
    bool boolean() const
    {
        if (!value_.is_boolean())
            fail("must be true or false");
        return value_.get<bool>();
    }
    long long integer(long long lo, long long hi) const
    {
        // A number written with a fraction or exponent, such as 5.0, is not an integer here and
        // fails.
        if (!value_.is_number_integer())
            fail("must be a whole number");
        const long long v = value_.get<long long>();
        if (v < lo || v > hi)
            fail("must be between " + std::to_string(lo) + " and " + std::to_string(hi));
        return v;
    }
    double number(double lo, double hi) const
    {
        if (!value_.is_number())
            fail("must be a number");
        const double v = value_.get<double>();
        // The negated range test also fails a NaN. The message prints the bounds truncated to
        // whole numbers.
        if (!(v >= lo && v <= hi))
            fail("must be between " + std::to_string(static_cast<long long>(lo)) + " and " +
                 std::to_string(static_cast<long long>(hi)));
        return v;
    }
    template <class E> E choice(std::initializer_list<std::pair<const char*, E>> choices) const
    {
        // Matches the text against each name in order. The names are collected only for the
        // message, e.g. must be one of "b", "g".
        const std::string s = text(64);
        std::string names;
        for (const auto& [name, e] : choices) {
            if (s == name)
                return e;
            names += names.empty() ? std::string("\"") + name + "\"" : std::string(", \"") + name + "\"";
        }
        fail("must be one of " + names);
    }

private:
    const json& value_;
    std::string path_;
    const std::string& file_;
};

using winhost::hex_digit;

std::optional<std::vector<std::uint8_t>> from_hex(std::string_view s)
{
    // Odd lengths and any non-hex digit give nullopt. "0aFF" gives {0x0A, 0xFF}, and an empty
    // string gives an empty vector.
    if (s.size() % 2)
        return std::nullopt;
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < s.size(); i += 2) {
        const int hi = hex_digit(s[i]), lo = hex_digit(s[i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
    }
    return out;
}

Mac read_mac(const Field& f)
{
    const std::string s = f.text(17);
    Mac mac{};
    // Exactly 17 characters: pairs at offsets 0, 3, … 15, each but the last followed by a colon or
    // a dash, which may be mixed.
    if (s.size() != 17)
        f.fail("must be six hexadecimal pairs joined by colons");
    for (std::size_t i = 0; i < 6; ++i) {
        const int hi = hex_digit(s[3 * i]), lo = hex_digit(s[3 * i + 1]);
        if (hi < 0 || lo < 0 || (i < 5 && s[3 * i + 2] != ':' && s[3 * i + 2] != '-'))
            f.fail("must be six hexadecimal pairs joined by colons");
        mac[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    // The low bit of the first octet marks a group address, so such a MAC is refused, as is the
    // all-zero address.
    if (mac[0] & 1)
        f.fail("must be a unicast address");
    if (mac == Mac{})
        f.fail("must not be all zero");
    return mac;
}

std::optional<std::uint32_t> parse_ipv4(std::string_view s)
{
    std::uint32_t out = 0;
    int parts = 0;
    std::size_t i = 0;
    while (parts < 4) {
        if (i >= s.size() || s[i] < '0' || s[i] > '9')
            return std::nullopt;
        unsigned v = 0;
        std::size_t digits = 0;
        // Reading stops after four digits, so a long run of digits cannot overflow v and is then
        // refused as longer than three; "010" is accepted as 10.
        while (i < s.size() && s[i] >= '0' && s[i] <= '9' && digits < 4) {
            v = v * 10 + static_cast<unsigned>(s[i++] - '0');
            ++digits;
        }
        if (v > 255 || digits > 3)
            return std::nullopt;
        // Each part shifts in below the earlier ones, so the first part ends in the top byte.
        out = out << 8 | v;
        if (++parts < 4) {
            if (i >= s.size() || s[i] != '.')
                return std::nullopt;
            ++i;
        }
    }
    if (i != s.size())
        return std::nullopt;
    return out;
}

std::uint32_t read_ip(const Field& f)
{
    // Fifteen characters is the length of 255.255.255.255.
    auto a = parse_ipv4(f.text(15));
    if (!a)
        f.fail("must be a dotted IPv4 address");
    return *a;
}

std::uint32_t prefix_mask(unsigned bits)
{
    // A shift by 32 is undefined, so zero bits is handled apart; 24 gives 0xFFFFFF00. Callers here
    // pass 8 to 30, or 24.
    return bits == 0 ? 0 : ~std::uint32_t(0) << (32 - bits);
}

Cipher read_cipher(const Field& f)
{
    return f.choice<Cipher>({{"wep40", Cipher::wep40},
                             {"tkip", Cipher::tkip},
                             {"ccmp", Cipher::ccmp},
                             {"wep104", Cipher::wep104}});
}

Timing read_timing(const Field& f)
{
    // Absent members keep Timing's own defaults; beacon_check_ms must be at least 10.
    f.expect_object({"scan_ms", "associate_ms", "dhcp_ms", "beacon_check_ms"});
    Timing t;
    if (auto v = f.member("scan_ms"))
        t.scan_ms = static_cast<unsigned>(v->integer(0, 600000));
    if (auto v = f.member("associate_ms"))
        t.associate_ms = static_cast<unsigned>(v->integer(0, 60000));
    if (auto v = f.member("dhcp_ms"))
        t.dhcp_ms = static_cast<unsigned>(v->integer(0, 60000));
    if (auto v = f.member("beacon_check_ms"))
        t.beacon_check_ms = static_cast<unsigned>(v->integer(10, 60000));
    return t;
}

RssiCurve read_rssi(const Field& f)
{
    RssiCurve curve;
    // A bare number is a constant curve: one point at time 0.
    if (f.value().is_number()) {
        curve.points.emplace_back(0.0, static_cast<int>(f.integer(-120, -10)));
        return curve;
    }
    const std::size_t n = f.array_size(1000);
    if (n == 0)
        f.fail("must hold at least one point");
    for (std::size_t i = 0; i < n; ++i) {
        const Field point = f.item(i);
        // Each point is a [seconds, dBm] pair. A longer list already fails inside array_size, and
        // a shorter one fails here.
        if (point.array_size(2) != 2)
            point.fail("must be [seconds, dBm]");
        const double t = point.item(0).number(0, 1e7);
        const int dbm = static_cast<int>(point.item(1).integer(-120, -10));
        // Times must rise strictly, which also keeps at() from dividing by zero.
        if (!curve.points.empty() && t <= curve.points.back().first)
            point.fail("must come later than the point before it");
        curve.points.emplace_back(t, dbm);
    }
    return curve;
}

void read_wep(const Field& net, Security& s)
{
    const Field keys = net.required("wep_keys");
    const std::size_t n = keys.array_size(4);
    bool any = false;
    // Up to four slots. A null entry leaves its slot empty, so [null, key] fills only slot 1.
    for (std::size_t i = 0; i < n; ++i) {
        const Field k = keys.item(i);
        if (k.value().is_null())
            continue;
        const std::string text = k.text(32);
        auto bytes = from_hex(text);
        // 10, 26 or 32 hex digits give 5, 13 or 16 key bytes.
        if (!bytes || (bytes->size() != 5 && bytes->size() != 13 && bytes->size() != 16))
            k.fail("must be 10, 26 or 32 hexadecimal digits");
        s.wep_keys[i] = *bytes;
        any = true;
    }
    if (!any)
        keys.fail("must hold at least one key");
    if (auto tx = net.member("wep_tx_key")) {
        s.wep_tx_key = static_cast<unsigned>(tx->integer(0, 3));
        if (s.wep_keys[s.wep_tx_key].empty())
            tx->fail("names an empty key slot");
    } else {
        // Without wep_tx_key, the transmit index moves forward to the first filled slot at or
        // after its current value.
        while (s.wep_keys[s.wep_tx_key].empty())
            ++s.wep_tx_key;
    }
    if (auto auth = net.member("wep_auth"))
        s.wep_shared = auth->choice<bool>({{"open", false}, {"shared", true}});
}

void read_psk(const Field& net, const std::string& ssid, Security& s)
{
    auto pass = net.member("passphrase");
    auto psk = net.member("psk");
    // Exactly one of the two may be given.
    if (pass && psk)
        psk->fail("give either a passphrase or a psk, not both");
    if (pass) {
        const std::string p = pass->text(63);
        if (p.size() < 8)
            pass->fail("must be 8 to 63 characters");
        for (char c : p)
            if (c < 32 || c > 126)
                pass->fail("must be printable ASCII");
        // The PSK depends on the SSID as well, so ssid must already be read.
        s.psk = derive_psk(p, ssid);
    } else if (psk) {
        auto bytes = from_hex(psk->text(64));
        if (!bytes || bytes->size() != 32)
            psk->fail("must be 64 hexadecimal digits");
        std::copy(bytes->begin(), bytes->end(), s.psk.begin());
    } else {
        // With neither given, this throws with the path of passphrase and the reason is missing.
        net.required("passphrase");
    }
}

void read_users(const Field& net, Security& s)
{
    const Field users = net.required("users");
    // From 1 to 256 users.
    const std::size_t n = users.array_size(256);
    if (n == 0)
        users.fail("must name at least one user");
    for (std::size_t i = 0; i < n; ++i) {
        const Field u = users.item(i);
        u.expect_object({"method", "name", "password", "certificate"});
        Security::User user;
        user.method = u.required("method").choice<EapMethod>(
            {{"peap", EapMethod::peap}, {"ttls", EapMethod::ttls}, {"tls", EapMethod::tls}});
        user.name = u.required("name").text(128);
        // TLS users need a certificate and the others a password. The unused one may still appear,
        // since expect_object lists both, and it is then ignored.
        if (user.method == EapMethod::tls)
            user.certificate = u.required("certificate").text(128);
        else
            user.password = u.required("password").text(128);
        s.users.push_back(std::move(user));
    }
}

void read_security(const Field& net, const Network& n, Security& s)
{
    enum class K { open, wep, wpa_psk, wpa2_psk, mixed_psk, wpa_eap, wpa2_eap };
    // Without a security member the network is open.
    K k = K::open;
    if (auto f = net.member("security"))
        k = f->choice<K>({{"open", K::open},
                          {"wep", K::wep},
                          {"wpa-psk", K::wpa_psk},
                          {"wpa2-psk", K::wpa2_psk},
                          {"wpa-wpa2-psk", K::mixed_psk},
                          {"wpa-eap", K::wpa_eap},
                          {"wpa2-eap", K::wpa2_eap}});
    const bool adhoc = n.mode == BssMode::adhoc;
    // Open and WEP return early and take no cipher settings. For the WPA kinds, wpa and rsn record
    // which elements are sent: wpa-psk only WPA, wpa2-psk only RSN, wpa-wpa2-psk both; the EAP
    // kinds set one each.
    switch (k) {
    case K::open:
        s.kind = Security::Kind::open;
        return;
    case K::wep:
        s.kind = Security::Kind::wep;
        read_wep(net, s);
        return;
    case K::wpa_psk:
    case K::wpa2_psk:
    case K::mixed_psk:
        s.wpa = k != K::wpa2_psk;
        s.rsn = k != K::wpa_psk;
        s.akm = Akm::psk;
        break;
    case K::wpa_eap:
    case K::wpa2_eap:
        // An ad hoc cell may not use EAP. security is present here, so required only supplies the
        // field for the error.
        if (adhoc)
            net.required("security").fail("an ad hoc cell cannot use 802.1X");
        s.wpa = k == K::wpa_eap;
        s.rsn = k == K::wpa2_eap;
        s.akm = Akm::eap;
        break;
    }
    s.kind = Security::Kind::wpa;
    // Ad hoc also rules out the mixed wpa-wpa2-psk kind.
    if (adhoc && s.wpa && s.rsn)
        net.required("security").fail("an ad hoc cell uses one element, WPA-None");
    // The default group cipher is CCMP for RSN alone and TKIP otherwise; an explicit group_cipher
    // may also name a WEP cipher.
    s.group = s.rsn && !s.wpa ? Cipher::ccmp : Cipher::tkip;
    if (auto g = net.member("group_cipher"))
        s.group = read_cipher(*g);
    // An explicit list holds 1 to 4 pairwise ciphers, TKIP or CCMP only, kept in the given order.
    // Without one, mixed networks offer both, and single-element networks offer the cipher
    // matching their element.
    if (auto p = net.member("pairwise_ciphers")) {
        const std::size_t count = p->array_size(4);
        if (count == 0)
            p->fail("must name at least one cipher");
        for (std::size_t i = 0; i < count; ++i) {
            const Cipher c = read_cipher(p->item(i));
            if (c == Cipher::wep40 || c == Cipher::wep104)
                p->item(i).fail("pairwise ciphers are tkip or ccmp");
            s.pairwise.push_back(c);
        }
    } else if (s.wpa && s.rsn) {
        s.pairwise = {Cipher::tkip, Cipher::ccmp};
    } else {
        s.pairwise = {s.rsn ? Cipher::ccmp : Cipher::tkip};
    }
    if (s.akm == Akm::psk)
        read_psk(net, n.ssid, s);
    else
        read_users(net, s);
}

void read_ip(const Field& net, std::size_t index, Network& n)
{
    const bool adhoc = n.mode == BssMode::adhoc;
    // DHCP defaults on except in ad hoc cells, and internet follows dhcp.
    n.ip.dhcp = !adhoc;
    if (auto f = net.member("dhcp"))
        n.ip.dhcp = f->boolean();
    n.ip.internet = n.ip.dhcp;
    if (auto f = net.member("internet"))
        n.ip.internet = f->boolean();
    n.ip.network = (192u << 24) | (168u << 16) | (static_cast<std::uint32_t>(10 + index % 200) << 8);
    n.ip.mask = prefix_mask(24);
    if (auto f = net.member("subnet")) {
        const std::string s = f->text(18);
        const auto slash = s.find('/');
        auto address = parse_ipv4(s.substr(0, slash));
        unsigned bits = 0;
        bool ok = address && slash != std::string::npos && slash + 1 < s.size() &&
                  s.size() - slash <= 3;
        for (std::size_t i = slash + 1; ok && i < s.size(); ++i) {
            ok = s[i] >= '0' && s[i] <= '9';
            bits = bits * 10 + static_cast<unsigned>(s[i] - '0');
        }
        if (!ok || bits < 8 || bits > 30)
            f->fail("must be an IPv4 network such as 192.168.1.0/24 (prefix 8 to 30)");
        n.ip.mask = prefix_mask(bits);
        n.ip.network = *address & n.ip.mask;
        if (*address != n.ip.network)
            f->fail("has host bits set");
    }
    n.ip.gateway = n.ip.dhcp ? n.ip.network + 1 : 0;
    if (auto f = net.member("gateway")) {
        n.ip.gateway = read_ip(*f);
        // The gateway must lie in the subnet and be neither the network address nor the broadcast
        // address, whose host bits are all ones.
        if ((n.ip.gateway & n.ip.mask) != n.ip.network || n.ip.gateway == n.ip.network ||
            (n.ip.gateway | n.ip.mask) == ~std::uint32_t(0))
            f->fail("must be a host address inside the subnet");
    }
    // The defaults always pass this test, because a DHCP network always has a nonzero gateway. It
    // fails only when internet was given explicitly, which is why required finds it.
    if (n.ip.internet && (!n.ip.dhcp || n.ip.gateway == 0))
        net.required("internet").fail("the Internet needs DHCP and a gateway");
}

Network read_network(const Field& f, std::size_t index)
{
    // Members are read in an order later steps rely on: ssid and mode before security, which needs
    // both, and rssi before rssi_period, which checks the last point's time.
    f.expect_object({"ssid", "hidden", "bssid", "channel", "band", "mode", "rssi", "rssi_period",
                     "appears", "disappears", "security", "wep_keys", "wep_tx_key", "wep_auth",
                     "passphrase", "psk", "group_cipher", "pairwise_ciphers", "users", "dhcp",
                     "subnet", "gateway", "internet"});
    Network n;
    n.ssid = f.required("ssid").text(32);
    if (auto h = f.member("hidden"))
        n.hidden = h->boolean();
    n.bssid = read_mac(f.required("bssid"));
    if (auto c = f.member("channel"))
        n.channel = static_cast<unsigned>(c->integer(1, 14));
    if (auto b = f.member("band"))
        n.band = b->choice<Band>({{"b", Band::b}, {"g", Band::g}});
    if (auto m = f.member("mode"))
        n.mode = m->choice<BssMode>(
            {{"infrastructure", BssMode::infrastructure}, {"adhoc", BssMode::adhoc}});
    n.rssi = read_rssi(f.required("rssi"));
    if (auto p = f.member("rssi_period")) {
        // A period of 0 means the curve does not repeat.
        n.rssi.period_s = p->number(0, 1e7);
        if (n.rssi.period_s > 0 && n.rssi.period_s < n.rssi.points.back().first)
            p->fail("must not be shorter than the last point's time");
    }
    if (auto a = f.member("appears"))
        n.appears_s = a->number(0, 1e7);
    if (auto d = f.member("disappears")) {
        n.disappears_s = d->number(0, 1e7);
        // disappears must be later than appears_s as it stands after the lines above.
        if (*n.disappears_s <= n.appears_s)
            d->fail("must come after \"appears\"");
    }
    read_security(f, n, n.security);
    // index chooses the default subnet.
    read_ip(f, index, n);
    return n;
}

AdapterSpec read_adapter(const Field& f)
{
    f.expect_object({"instance_id", "mac", "region", "plugged"});
    AdapterSpec a;
    const Field id = f.required("instance_id");
    a.instance_id = id.text(200);
    // The prefix is compared ignoring case. A nonempty serial with no further backslash must
    // follow it.
    const std::string prefix = "USB\\VID_5E1B&PID_0A47\\";
    std::string head = a.instance_id.substr(0, prefix.size());
    std::transform(head.begin(), head.end(), head.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (head != prefix || a.instance_id.size() == prefix.size() ||
        a.instance_id.find('\\', prefix.size()) != std::string::npos)
        id.fail("must read USB\\VID_5E1B&PID_0A47\\ followed by a serial number");
    a.mac = read_mac(f.required("mac"));
    if (auto r = f.member("region")) {
        // Up to three printable ASCII characters, and not empty.
        a.region = r->text(3);
        for (char c : a.region)
            if (c < 32 || c > 126)
                r->fail("must be printable ASCII");
    }
    if (auto p = f.member("plugged"))
        a.plugged = p->boolean();
    return a;
}

WiredAdapter read_wired(const Field& f)
{
    f.expect_object({"name", "description", "mac", "address", "mask", "gateway"});
    WiredAdapter w;
    w.name = f.required("name").text(259);
    w.description = f.required("description").text(131);
    w.mac = read_mac(f.required("mac"));
    w.address = read_ip(f.required("address"));
    w.mask = read_ip(f.required("mask"));
    // Only the gateway is optional.
    if (auto g = f.member("gateway"))
        w.gateway = read_ip(*g);
    return w;
}

// The adapter used when the document names none.
AdapterSpec builtin_adapter()
{
    AdapterSpec a;
    a.instance_id = "USB\\VID_5E1B&PID_0A47\\ORBX420000001";
    a.mac = {0x00, 0x1D, 0x5E, 0x42, 0x00, 0x01};
    return a;
}

// Folds ASCII case, so instance ids that differ only in case count as duplicates.
std::string upper(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

}  // namespace

Scenario parse_scenario(std::string_view text, const std::string& source)
{
    // Text over max_scenario_bytes is refused before parsing.
    if (text.size() > max_scenario_bytes)
        throw ScenarioError(source, "", "is larger than 1 MiB");
    json doc;
    try {
        doc = json::parse(text.begin(), text.end());
    } catch (const json::exception& e) {
        // Syntax errors, and numbers too large for any type (out of range).
        throw ScenarioError(source, "", std::string("is not valid JSON (") + e.what() + ")");
    }
    const Field root(doc, "", source);
    // The root must be an object with only these members; networks is the only required one.
    root.expect_object({"timing", "adapters", "wired", "networks", "wzc_preferred"});

    Scenario s;
    s.source = source;
    if (auto t = root.member("timing"))
        s.timing = read_timing(*t);

    // Without adapters the scenario has the one built-in adapter; a list that is given may not be
    // empty.
    if (auto list = root.member("adapters")) {
        const std::size_t n = list->array_size(max_adapters);
        if (n == 0)
            list->fail("must name at least one adapter");
        std::set<std::string> ids;
        std::set<Mac> macs;
        for (std::size_t i = 0; i < n; ++i) {
            AdapterSpec a = read_adapter(list->item(i));
            // Instance ids must differ ignoring case, and MACs must differ among the adapters.
            if (!ids.insert(upper(a.instance_id)).second)
                list->item(i).required("instance_id").fail("is used by another adapter");
            if (!macs.insert(a.mac).second)
                list->item(i).required("mac").fail("is used by another adapter");
            s.adapters.push_back(std::move(a));
        }
    } else {
        s.adapters.push_back(builtin_adapter());
    }

    // Wired adapters are optional, and the list may be empty.
    if (auto list = root.member("wired")) {
        const std::size_t n = list->array_size(max_adapters);
        for (std::size_t i = 0; i < n; ++i)
            s.wired.push_back(read_wired(list->item(i)));
    }

    const Field networks = root.required("networks");
    // The networks list may be empty. Each bssid must be unique, and index i feeds the default
    // subnet.
    const std::size_t n = networks.array_size(max_networks);
    std::set<Mac> bssids;
    for (std::size_t i = 0; i < n; ++i) {
        Network net = read_network(networks.item(i), i);
        if (!bssids.insert(net.bssid).second)
            networks.item(i).required("bssid").fail("is used by another network");
        s.networks.push_back(std::move(net));
    }
    // Read after the networks, since each name must match the ssid of one of them; order is kept
    // and repeats are allowed.
    if (auto list = root.member("wzc_preferred")) {
        const std::size_t count = list->array_size(max_networks);
        for (std::size_t i = 0; i < count; ++i) {
            const std::string ssid = list->item(i).text(32);
            if (std::none_of(s.networks.begin(), s.networks.end(),
                             [&](const Network& net) { return net.ssid == ssid; }))
                list->item(i).fail("names no network of the scenario");
            s.wzc_preferred.push_back(ssid);
        }
    }
    return s;
}

Scenario load_scenario_file(const std::filesystem::path& file)
{
    const std::string name = file.string();
    // Binary mode keeps the bytes as stored.
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw ScenarioError(name, "", "cannot be read");
    std::string text;
    char buffer[65536];
    // Reads 64 KiB chunks; the condition also takes the final short read, whose count is in
    // gcount. The size check stops reading before an oversized file is read whole.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        text.append(buffer, static_cast<std::size_t>(in.gcount()));
        if (text.size() > max_scenario_bytes)
            throw ScenarioError(name, "", "is larger than 1 MiB");
    }
    return parse_scenario(text, name);
}

std::string_view default_scenario_text()
{
    // A view of static bytes, not a copy.
    return {reinterpret_cast<const char*>(orbx_default_scenario), orbx_default_scenario_size};
}

Scenario default_scenario()
{
    // Errors in the built-in text name their source as built-in.
    return parse_scenario(default_scenario_text(), "built-in");
}

}  // namespace hostd
