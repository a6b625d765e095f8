// Arbitrary bytes to orbx-hostd's side of the socket: the first byte picks a request code and the
// rest is its body, decoded as the daemon decodes it (and a decoded message must encode back to
// the same bytes); or the bytes are a request block with its information buffer, carried to the
// adapter driver's OID table on a station of the built-in scenario.
#include "hostd/adapter_driver.h"
#include "hostd/loop.h"
#include "hostd/radio.h"
#include "hostd/timers.h"
#include "protocol/hostd_protocol.h"
#include "winhost/ndis.h"

#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace winhost::hostd;
namespace ndis = winhost::ndis;

// A loop that runs nothing: timers are armed but never fire within one input.
class NoLoop final : public hostd::Loop {
public:
    void complete(hostd::ConnId, winhost::DWORD, Bytes) override {}
    void defer(hostd::ConnId, hostd::Clock::time_point, std::function<void()>) override {}
    void watch(int, std::function<void()>) override {}
    void unwatch(int) override {}
    void request_shutdown() override {}
    std::size_t connection_count() const override { return 0; }
    hostd::MachineClock& clock() override { return clock_; }

    hostd::ManualClock clock_;  // stands still: nothing falls due within one input
};

template <class T> void decode_one(std::span<const std::uint8_t> body)
{
    T message;
    if (!decode(body, message))
        return;
    const Bytes again = encode(message);
    if (again.size() != body.size() ||
        (!body.empty() && std::memcmp(again.data(), body.data(), body.size()) != 0))
        __builtin_trap();
}

void decode_request(std::uint16_t code, std::span<const std::uint8_t> body)
{
    switch (static_cast<Request>(code)) {
#define ORBX_X(name)                                                                               \
    case Request::name:                                                                            \
        decode_one<name##Request>(body);                                                           \
        decode_one<name##Reply>(body);                                                             \
        return;
        ORBX_HOSTD_REQUESTS(ORBX_X)
#undef ORBX_X
    case Request::Count:
        return;
    }
}

struct Driver {
    NoLoop loop;
    hostd::Timers timers{loop};
    hostd::Radio radio{hostd::default_scenario(), loop.clock()};
    hostd::AdapterDriver::Instance instance;
    Driver()
    {
        instance.net_cfg_instance_id = "{FUZZ}";
        instance.spec = radio.scenario().adapters.front();
        instance.station = std::make_unique<hostd::Station>(
            "{FUZZ}", instance.spec.mac, hostd::ChipOptions{}, radio, timers, hostd::LinkEvents{});
    }
};

constexpr winhost::DWORD known_oids[] = {
    ndis::OID_GEN_SUPPORTED_LIST, ndis::OID_GEN_LINK_SPEED, ndis::OID_GEN_MEDIA_CONNECT_STATUS,
    ndis::OID_GEN_XMIT_OK, ndis::OID_GEN_DIRECTED_BYTES_RCV, ndis::OID_802_3_CURRENT_ADDRESS,
    ndis::OID_802_11_BSSID, ndis::OID_802_11_SSID, ndis::OID_802_11_INFRASTRUCTURE_MODE,
    ndis::OID_802_11_ADD_WEP, ndis::OID_802_11_REMOVE_WEP, ndis::OID_802_11_DISASSOCIATE,
    ndis::OID_802_11_AUTHENTICATION_MODE, ndis::OID_802_11_BSSID_LIST_SCAN,
    ndis::OID_802_11_ENCRYPTION_STATUS, ndis::OID_802_11_ADD_KEY,
    ndis::OID_802_11_NETWORK_TYPES_SUPPORTED, ndis::OID_802_11_NETWORK_TYPE_IN_USE,
    ndis::OID_802_11_TX_POWER_LEVEL, ndis::OID_802_11_RSSI,
    ndis::OID_802_11_FRAGMENTATION_THRESHOLD, ndis::OID_802_11_RTS_THRESHOLD,
    ndis::OID_802_11_DESIRED_RATES, ndis::OID_802_11_CONFIGURATION, ndis::OID_802_11_POWER_MODE,
    ndis::OID_802_11_BSSID_LIST, ndis::OID_VENDOR_RATES, ndis::OID_VENDOR_CHANNEL,
    ndis::OID_VENDOR_REGION};

void run_block(Driver& d, std::span<const std::uint8_t> in)
{
    ndis::RequestBlock block{};
    std::memcpy(&block, in.data(), std::min(in.size(), sizeof block));
    // Mostly OIDs the driver knows, so that their checks are what gets exercised.
    if (block.oid < 0x100)
        block.oid = known_oids[block.oid % std::size(known_oids)];
    const auto rest = in.size() > sizeof block ? in.subspan(sizeof block) : std::span<const std::uint8_t>();
    std::vector<std::uint8_t> buffer(rest.begin(), rest.end());
    const hostd::OidResult r =
        hostd::run_oid(d.instance, d.radio, block.request_type % 3, block.oid, buffer);
    if (r.status == ndis::NDIS_STATUS_SUCCESS && r.done > buffer.size() &&
        block.request_type % 3 == ndis::RequestQuery)
        __builtin_trap();  // an answer longer than the buffer
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Driver* driver = new Driver;  // one station lives across inputs, as on a machine
    if (size < 1)
        return 0;
    const std::span<const std::uint8_t> in(data + 1, size - 1);
    if (data[0] & 0x80)
        run_block(*driver, in);
    else
        decode_request(data[0] & 0x7F, in);
    return 0;
}
