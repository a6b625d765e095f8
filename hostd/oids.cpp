// The OID table of the adapter driver: for each OID its query and set (either may be absent),
// with the buffer size checks NDIS prescribes.
#include "hostd/adapter_driver.h"
#include "protocol/hostd_protocol.h"

#include <algorithm>
#include <cstring>

namespace hostd {

using namespace winhost::ndis;
using winhost::DWORD;
using Buffer = std::span<std::uint8_t>;
using Instance = AdapterDriver::Instance;

namespace {

// Bundles one request. station is the instance's station, dereferenced once in run_oid, and buffer
// is the caller's in/out buffer.
struct Call {
    Instance& instance;
    Station& station;
    const Radio& radio;
    Buffer buffer;
};

// OidResult is positional: a status, the bytes written or read, and the bytes needed.
OidResult ok(std::uint32_t done)
{
    return {NDIS_STATUS_SUCCESS, done, 0};
}
OidResult status(DWORD s)
{
    return {s, 0, 0};
}
// Nothing is written; needed tells the caller what size to retry with.
OidResult too_short(std::uint32_t needed, DWORD s = NDIS_STATUS_INVALID_LENGTH)
{
    return {s, 0, needed};
}

// memcpy avoids an unaligned read. Callers must already have checked that offset + 4 bytes are in
// the buffer.
std::uint32_t u32_at(Buffer b, std::size_t offset)
{
    std::uint32_t v = 0;
    std::memcpy(&v, b.data() + offset, sizeof v);
    return v;
}

// A query that answers `size` bytes.
OidResult answer(Buffer b, const void* data, std::uint32_t size)
{
    if (b.size() < size)
        return too_short(size);
    std::memcpy(b.data(), data, size);
    return ok(size);
}
OidResult answer_u32(Buffer b, std::uint32_t v)
{
    return answer(b, &v, sizeof v);
}

// Statistics answer 64 bits, or the low 32 bits into a 4-byte buffer.
OidResult answer_counter(Buffer b, std::uint64_t v)
{
    if (b.size() >= 8)
        return answer(b, &v, 8);
    if (b.size() < 4)
        return too_short(8);
    const auto low = static_cast<std::uint32_t>(v);
    std::memcpy(b.data(), &low, 4);
    return {NDIS_STATUS_SUCCESS, 4, 8};
}

// A set that reads one 32-bit value, accepted when `valid` says so.
template <class Valid> OidResult set_u32(Buffer b, DWORD& target, Valid valid)
{
    if (b.size() < 4)
        return too_short(4);
    const std::uint32_t v = u32_at(b, 0);
    if (!valid(v))
        return status(NDIS_STATUS_INVALID_DATA);
    target = v;
    return ok(4);
}

// ---- general ----

OidResult q_media(Call& c)
{
    return answer_u32(c.buffer, c.station.connected() ? MediaConnected : MediaDisconnected);
}

OidResult q_link_speed(Call& c)
{
    // For example, a rate of 108 (54 Mbit/s) reports 540000.
    return answer_u32(c.buffer, c.station.rate() * 5000);  // 500 kbit/s in 100 bit/s
}

template <int Dir, int Kind, bool Bytes> OidResult q_count(Call& c)
{
    const Counters n = c.station.counters();
    return answer_counter(c.buffer, Bytes ? n.bytes[Dir][Kind] : n.frames[Dir][Kind]);
}

// Frames that went through are the sum of directed, multicast and broadcast frames in one
// direction.
template <int Dir> OidResult q_frames_ok(Call& c)
{
    const Counters n = c.station.counters();
    return answer_counter(c.buffer, n.frames[Dir][counter_directed] + n.frames[Dir][counter_multicast] +
                                        n.frames[Dir][counter_broadcast]);
}

OidResult q_xmit_error(Call& c)
{
    return answer_counter(c.buffer, c.station.counters().xmit_errors);
}

OidResult q_rcv_error(Call& c)
{
    // Receive errors are always reported as 0.
    return answer_counter(c.buffer, 0);
}

OidResult q_mac(Call& c)
{
    // The adapter's MAC comes from its spec; the table uses it for both the permanent and the
    // current address.
    return answer(c.buffer, c.instance.spec.mac.data(), 6);
}

// ---- 802.11 ----

bool associated_at_802_11(const Station& s)
{
    return s.bss() && (s.link() == Link::associated || s.link() == Link::authenticating);
}

OidResult q_bssid(Call& c)
{
    // The size check comes first, so a short buffer asks for 6 bytes even when the station is not
    // associated. An unassociated station gets ADAPTER_NOT_READY, still with 6 needed.
    if (c.buffer.size() < 6)
        return too_short(6);
    if (!associated_at_802_11(c.station))
        return {NDIS_STATUS_ADAPTER_NOT_READY, 0, 6};
    return answer(c.buffer, c.station.bss()->bssid.data(), 6);
}

OidResult s_bssid(Call& c)
{
    if (c.buffer.size() < 6)
        return too_short(6);
    Mac mac;
    std::memcpy(mac.data(), c.buffer.data(), 6);
    // Any address is accepted, including broadcast.
    c.station.set_bssid(mac);
    return ok(6);
}

OidResult q_ssid(Call& c)
{
    // Unless the station is associated, the answer is an all-zero Ssid with length 0.
    Ssid s{};
    if (associated_at_802_11(c.station)) {
        const std::string& name = c.station.bss()->ssid;
        s.length = static_cast<std::uint32_t>(name.size());
        std::memcpy(s.ssid, name.data(), name.size());
    }
    return answer(c.buffer, &s, sizeof s);
}

OidResult s_ssid(Call& c)
{
    if (c.buffer.size() < sizeof(Ssid))
        return too_short(sizeof(Ssid));
    Ssid s;
    std::memcpy(&s, c.buffer.data(), sizeof s);
    // The length field must not exceed 32; only that many bytes of the array become the SSID.
    if (s.length > 32)
        return status(NDIS_STATUS_INVALID_DATA);
    c.station.set_ssid(std::string(reinterpret_cast<const char*>(s.ssid), s.length));
    return ok(sizeof s);
}

OidResult q_mode(Call& c)
{
    return answer_u32(c.buffer, c.station.security().mode);
}

OidResult s_mode(Call& c)
{
    // The value goes through a local, and the mode is passed to set_mode only on success, so a
    // rejected value never reaches the station.
    DWORD mode = 0;
    OidResult r = set_u32(c.buffer, mode, [](DWORD v) { return v <= AutoUnknown; });
    if (r.status == NDIS_STATUS_SUCCESS)
        c.station.set_mode(mode);
    return r;
}

OidResult q_auth(Call& c)
{
    return answer_u32(c.buffer, c.station.security().auth);
}

OidResult s_auth(Call& c)
{
    // Writes directly into the station's security settings.
    return set_u32(c.buffer, c.station.security().auth, [](DWORD v) { return v <= AuthWPA2PSK; });
}

// The encryption status the driver reports: what was set, and whether a key is in place.
OidResult q_encryption(Call& c)
{
    const SecurityConfig& s = c.station.security();
    DWORD answer = EncryptionDisabled;
    // WEP reads as enabled only when the transmit key index is 0 to 3 and that slot holds a key.
    // TKIP and AES report their key-absent values until the station is connected. Any other
    // setting reads as disabled.
    switch (s.encryption) {
    case WEPEnabled:
        answer = s.tx_key <= 3 && !s.wep_keys[s.tx_key].empty() ? WEPEnabled : WEPKeyAbsent;
        break;
    case TKIPEnabled:
        answer = c.station.connected() ? TKIPEnabled : TKIPKeyAbsent;
        break;
    case AESEnabled:
        answer = c.station.connected() ? AESEnabled : AESKeyAbsent;
        break;
    default:
        break;
    }
    return answer_u32(c.buffer, answer);
}

OidResult s_encryption(Call& c)
{
    DWORD v = 0;
    // Any value up to AESKeyAbsent is accepted except EncryptionNotSupported.
    OidResult r = set_u32(c.buffer, v, [](DWORD x) {
        return x <= AESKeyAbsent && x != EncryptionNotSupported;
    });
    if (r.status != NDIS_STATUS_SUCCESS)
        return r;
    // "Key absent" values are what the driver reports; as a setting they name the cipher.
    static constexpr DWORD setting[] = {WEPEnabled,  EncryptionDisabled, WEPEnabled,  0,
                                        TKIPEnabled, TKIPEnabled,        AESEnabled, AESEnabled};
    // The lookup is indexed by the accepted value itself.
    c.station.security().encryption = setting[v];
    return r;
}

OidResult s_add_wep(Call& c)
{
    // The buffer is a header followed by the key bytes. The declared length must cover both and
    // fit in the buffer. The sum is taken in 64 bits so a huge key_length cannot wrap past the
    // check, and the needed size reported is clamped to 32 bits.
    if (c.buffer.size() < sizeof(WepHeader))
        return too_short(sizeof(WepHeader));
    WepHeader h;
    std::memcpy(&h, c.buffer.data(), sizeof h);
    const std::uint64_t needed = sizeof h + std::uint64_t(h.key_length);
    if (h.length < needed || h.length > c.buffer.size())
        return too_short(static_cast<std::uint32_t>(std::min<std::uint64_t>(needed, 0xFFFFFFFF)));
    // The transmit bit is stripped to get the slot. Only slots 0 to 3 and keys of 5, 13 or 16
    // bytes are accepted, and setting the bit also selects the slot for transmit.
    const DWORD index = h.key_index & ~key_transmit;
    if (index > 3 || (h.key_length != 5 && h.key_length != 13 && h.key_length != 16))
        return status(NDIS_STATUS_INVALID_DATA);
    SecurityConfig& s = c.station.security();
    const std::uint8_t* key = c.buffer.data() + sizeof h;
    s.wep_keys[index].assign(key, key + h.key_length);
    if (h.key_index & key_transmit)
        s.tx_key = index;
    // The bytes reported as read are the header's declared length, not the buffer size.
    return ok(h.length);
}

OidResult s_remove_wep(Call& c)
{
    if (c.buffer.size() < 4)
        return too_short(4);
    const DWORD index = u32_at(c.buffer, 0);
    if (index > 3)
        return status(NDIS_STATUS_INVALID_DATA);
    c.station.security().wep_keys[index].clear();
    return ok(4);
}

OidResult s_add_key(Call& c)
{
    if (c.buffer.size() < sizeof(KeyHeader))
        return too_short(sizeof(KeyHeader));
    KeyHeader h;
    std::memcpy(&h, c.buffer.data(), sizeof h);
    const std::uint64_t needed = sizeof h + std::uint64_t(h.key_length);
    if (h.length < needed || h.length > c.buffer.size())
        return too_short(static_cast<std::uint32_t>(std::min<std::uint64_t>(needed, 0xFFFFFFFF)));
    // The slot is the low 8 bits of key_index, and the bits selected by 0x1FFFFF00 must be clear.
    // A pairwise key aimed at the all-0xFF broadcast address is refused.
    const DWORD index = h.key_index & 0xFF;
    const bool broadcast = std::all_of(h.bssid, h.bssid + 6, [](std::uint8_t b) { return b == 0xFF; });
    const bool valid_length =
        h.key_length == 5 || h.key_length == 13 || h.key_length == 16 || h.key_length == 32;
    if (index > 3 || (h.key_index & 0x1FFFFF00) != 0 || !valid_length ||
        ((h.key_index & key_pairwise) && broadcast))
        return status(NDIS_STATUS_INVALID_DATA);
    SecurityConfig& s = c.station.security();
    const std::uint8_t* key = c.buffer.data() + sizeof h;
    // 5- and 13-byte keys go to a WEP slot. 16- and 32-byte keys replace the group key, whether or
    // not the pairwise bit is set.
    if (h.key_length == 5 || h.key_length == 13) {
        s.wep_keys[index].assign(key, key + h.key_length);
        if (h.key_index & key_transmit)
            s.tx_key = index;
    } else {
        s.group_key.assign(key, key + h.key_length);
    }
    return ok(h.length);
}

OidResult s_disassociate(Call& c)
{
    c.station.disassociate();
    return ok(0);
}

OidResult s_scan(Call& c)
{
    // The scan starts and the set completes at once with 0 bytes read.
    c.station.start_scan();
    return ok(0);
}

OidResult q_types_supported(Call& c)
{
    // The first element counts the types that follow.
    const std::uint32_t list[3] = {2, DS, OFDM24};
    return answer(c.buffer, list, sizeof list);
}

OidResult q_type_in_use(Call& c)
{
    return answer_u32(c.buffer, c.station.type_in_use());
}

OidResult s_type_in_use(Call& c)
{
    // A 2.4 GHz chip: 802.11b, 802.11g or automatic.
    return set_u32(c.buffer, c.station.network_type,
                   [](DWORD v) { return v == DS || v == OFDM24 || v == Automode; });
}

OidResult q_tx_power(Call& c)
{
    return answer_u32(c.buffer, c.station.tx_power_mw);
}

OidResult s_tx_power(Call& c)
{
    // Transmit power is accepted from 1 to 1000 mW.
    return set_u32(c.buffer, c.station.tx_power_mw, [](DWORD v) { return v >= 1 && v <= 1000; });
}

OidResult q_rssi(Call& c)
{
    if (c.buffer.size() < 4)
        return too_short(4);
    const auto level = c.station.rssi();
    // With no level, the station answers ADAPTER_NOT_READY and still reports 4 bytes needed.
    if (!level)
        return {NDIS_STATUS_ADAPTER_NOT_READY, 0, 4};
    const std::int32_t v = *level;
    return answer(c.buffer, &v, 4);
}

OidResult q_frag(Call& c)
{
    return answer_u32(c.buffer, c.station.fragmentation_threshold);
}

OidResult s_frag(Call& c)
{
    // The accepted range is 256 to 2346; the RTS threshold below accepts 0 to 2347.
    return set_u32(c.buffer, c.station.fragmentation_threshold,
                   [](DWORD v) { return v >= 256 && v <= 2346; });
}

OidResult q_rts(Call& c)
{
    return answer_u32(c.buffer, c.station.rts_threshold);
}

OidResult s_rts(Call& c)
{
    return set_u32(c.buffer, c.station.rts_threshold, [](DWORD v) { return v <= 2347; });
}

OidResult q_desired_rates(Call& c)
{
    // Exactly 8 rate bytes are read or written.
    return answer(c.buffer, c.station.desired_rates.data(), 8);
}

OidResult s_desired_rates(Call& c)
{
    if (c.buffer.size() < 8)
        return too_short(8);
    std::memcpy(c.station.desired_rates.data(), c.buffer.data(), 8);
    return ok(8);
}

OidResult q_configuration(Call& c)
{
    // Fields other than the length, the beacon period of 100 and the channel frequency (from
    // channel_khz) are reported as zero.
    Configuration config{};
    config.length = sizeof config;
    config.beacon_period = 100;
    config.ds_config = channel_khz(c.station.channel());
    return answer(c.buffer, &config, sizeof config);
}

OidResult s_configuration(Call& c)
{
    if (c.buffer.size() < sizeof(Configuration))
        return too_short(sizeof(Configuration));
    Configuration config;
    std::memcpy(&config, c.buffer.data(), sizeof config);
    const DWORD channel = khz_channel(config.ds_config);
    // The length field must equal the structure size, and the frequency must map to a channel,
    // with 0 meaning none. Only the ad hoc channel is stored.
    if (config.length != sizeof config || channel == 0)
        return status(NDIS_STATUS_INVALID_DATA);
    c.station.adhoc_channel = channel;
    return ok(sizeof config);
}

OidResult q_power(Call& c)
{
    return answer_u32(c.buffer, c.station.power_mode);
}

OidResult s_power(Call& c)
{
    return set_u32(c.buffer, c.station.power_mode, [](DWORD v) { return v <= PowerFastPSP; });
}

OidResult q_bssid_list(Call& c)
{
    // The list never grows past what one answer carries.
    const auto list = bssid_list(c.station, c.radio, winhost::hostd::max_text);
    const auto size = static_cast<std::uint32_t>(list.size());
    if (c.buffer.size() < size)
        return too_short(size, NDIS_STATUS_BUFFER_TOO_SHORT);
    std::memcpy(c.buffer.data(), list.data(), size);
    return ok(size);
}

// ---- the chip vendor's queries ----

OidResult vendor(Call& c, std::uint32_t size, const void* data, std::uint32_t data_size)
{
    if (c.buffer.size() < size)
        return too_short(size);
    const std::uint32_t declared = u32_at(c.buffer, 0);
    if (u32_at(c.buffer, 4) != vendor_query_tag || declared < size || declared > c.buffer.size())
        return status(NDIS_STATUS_INVALID_DATA);
    std::memset(c.buffer.data() + 8, 0, size - 8);
    std::memcpy(c.buffer.data() + 8, data, data_size);
    return ok(size);
}

OidResult q_vendor_rates(Call& c)
{
    const bool on = c.station.connected();
    // The current rate fills the first two slots. The maximum rate and 2 are reported only while
    // connected, and zeros otherwise; four 16-bit values fill 8 of the 8 answer bytes.
    const std::uint16_t rates[4] = {
        static_cast<std::uint16_t>(c.station.rate()), static_cast<std::uint16_t>(c.station.rate()),
        static_cast<std::uint16_t>(on ? c.station.max_rate() : 0),
        static_cast<std::uint16_t>(on ? 2 : 0)};
    return vendor(c, 16, rates, sizeof rates);
}

OidResult q_vendor_channel(Call& c)
{
    const std::uint32_t channel = c.station.channel();
    return vendor(c, 12, &channel, sizeof channel);
}

OidResult q_vendor_region(Call& c)
{
    const std::string& region = c.instance.spec.region;
    // At most 3 bytes of the region are copied; the rest of the 48-byte answer stays zero.
    return vendor(c, 56, region.data(), static_cast<std::uint32_t>(std::min<std::size_t>(region.size(), 3)));
}

// ---- the table ----

using Handler = OidResult (*)(Call&);
// A null query or set means the OID does not support that direction.
struct Entry {
    DWORD oid;
    Handler query;
    Handler set;
};

// Declared ahead because it reads the table, which in turn names it.
OidResult q_supported(Call& c);

// Lookup takes the first matching entry in order, and the supported list reports the OIDs in this
// same order.
constexpr Entry table[] = {
    {OID_GEN_SUPPORTED_LIST, q_supported, nullptr},
    {OID_GEN_LINK_SPEED, q_link_speed, nullptr},
    {OID_GEN_MEDIA_CONNECT_STATUS, q_media, nullptr},
    {OID_GEN_XMIT_OK, q_frames_ok<counter_xmit>, nullptr},
    {OID_GEN_RCV_OK, q_frames_ok<counter_rcv>, nullptr},
    {OID_GEN_XMIT_ERROR, q_xmit_error, nullptr},
    {OID_GEN_RCV_ERROR, q_rcv_error, nullptr},
    {OID_GEN_DIRECTED_BYTES_XMIT, q_count<counter_xmit, counter_directed, true>, nullptr},
    {OID_GEN_DIRECTED_FRAMES_XMIT, q_count<counter_xmit, counter_directed, false>, nullptr},
    {OID_GEN_MULTICAST_BYTES_XMIT, q_count<counter_xmit, counter_multicast, true>, nullptr},
    {OID_GEN_MULTICAST_FRAMES_XMIT, q_count<counter_xmit, counter_multicast, false>, nullptr},
    {OID_GEN_BROADCAST_BYTES_XMIT, q_count<counter_xmit, counter_broadcast, true>, nullptr},
    {OID_GEN_BROADCAST_FRAMES_XMIT, q_count<counter_xmit, counter_broadcast, false>, nullptr},
    {OID_GEN_DIRECTED_BYTES_RCV, q_count<counter_rcv, counter_directed, true>, nullptr},
    {OID_GEN_DIRECTED_FRAMES_RCV, q_count<counter_rcv, counter_directed, false>, nullptr},
    {OID_GEN_MULTICAST_BYTES_RCV, q_count<counter_rcv, counter_multicast, true>, nullptr},
    {OID_GEN_MULTICAST_FRAMES_RCV, q_count<counter_rcv, counter_multicast, false>, nullptr},
    {OID_GEN_BROADCAST_BYTES_RCV, q_count<counter_rcv, counter_broadcast, true>, nullptr},
    {OID_GEN_BROADCAST_FRAMES_RCV, q_count<counter_rcv, counter_broadcast, false>, nullptr},
    {OID_802_3_PERMANENT_ADDRESS, q_mac, nullptr},
    {OID_802_3_CURRENT_ADDRESS, q_mac, nullptr},
    {OID_802_11_BSSID, q_bssid, s_bssid},
    {OID_802_11_SSID, q_ssid, s_ssid},
    {OID_802_11_INFRASTRUCTURE_MODE, q_mode, s_mode},
    {OID_802_11_ADD_WEP, nullptr, s_add_wep},
    {OID_802_11_REMOVE_WEP, nullptr, s_remove_wep},
    {OID_802_11_DISASSOCIATE, nullptr, s_disassociate},
    {OID_802_11_AUTHENTICATION_MODE, q_auth, s_auth},
    {OID_802_11_BSSID_LIST_SCAN, nullptr, s_scan},
    {OID_802_11_ENCRYPTION_STATUS, q_encryption, s_encryption},
    {OID_802_11_ADD_KEY, nullptr, s_add_key},
    {OID_802_11_NETWORK_TYPES_SUPPORTED, q_types_supported, nullptr},
    {OID_802_11_NETWORK_TYPE_IN_USE, q_type_in_use, s_type_in_use},
    {OID_802_11_TX_POWER_LEVEL, q_tx_power, s_tx_power},
    {OID_802_11_RSSI, q_rssi, nullptr},
    {OID_802_11_FRAGMENTATION_THRESHOLD, q_frag, s_frag},
    {OID_802_11_RTS_THRESHOLD, q_rts, s_rts},
    {OID_802_11_DESIRED_RATES, q_desired_rates, s_desired_rates},
    {OID_802_11_CONFIGURATION, q_configuration, s_configuration},
    {OID_802_11_POWER_MODE, q_power, s_power},
    {OID_802_11_BSSID_LIST, q_bssid_list, nullptr},
    {OID_VENDOR_RATES, q_vendor_rates, nullptr},
    {OID_VENDOR_CHANNEL, q_vendor_channel, nullptr},
    {OID_VENDOR_REGION, q_vendor_region, nullptr},
};

OidResult q_supported(Call& c)
{
    // The list is sized at compile time from the table, so adding an entry updates the answer too.
    std::uint32_t list[std::size(table)];
    for (std::size_t i = 0; i < std::size(table); ++i)
        list[i] = table[i].oid;
    return answer(c.buffer, list, sizeof list);
}

}  // namespace

OidResult run_oid(Instance& instance, const Radio& radio, DWORD type, DWORD oid, Buffer buffer)
{
    // A request type other than query or set, an unknown OID, or an entry without a handler for
    // the asked direction each yields NOT_SUPPORTED.
    if (type != RequestQuery && type != RequestSet)
        return status(NDIS_STATUS_NOT_SUPPORTED);
    const auto entry = std::find_if(std::begin(table), std::end(table),
                                    [oid](const Entry& e) { return e.oid == oid; });
    if (entry == std::end(table))
        return status(NDIS_STATUS_NOT_SUPPORTED);
    const Handler handler = type == RequestQuery ? entry->query : entry->set;
    if (!handler)
        return status(NDIS_STATUS_NOT_SUPPORTED);
    Call call{instance, *instance.station, radio, buffer};
    return handler(call);
}

}  // namespace hostd
