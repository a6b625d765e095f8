// Arbitrary bytes as a request that orbxctl sends the utility over the lent-adapter channel (the
// message without its length prefix), made on a radio that reads and writes every buffer of a
// call to its full size, so that a buffer the channel makes too small is caught. A request is
// answered exactly when it is well formed and names a call; the answer is well formed and fits
// in one message.
#include "orbx420/radio_channel.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

namespace {

using orbx420::RadioControl;

constexpr std::size_t kMaxMessage = 64 * 1024;  // the channel's largest message body
constexpr std::size_t kCalls = 0
#define ORBX_COUNT(ret, name, params, args) +1
    ORBX420_RADIO_EXPORTS(ORBX_COUNT)
#undef ORBX_COUNT
    ;

// Reads every byte, so that the sanitizer sees a buffer shorter than the call's size. A buffer of
// no bytes may come as a null pointer.
volatile std::uint8_t sink;
void read_bytes(const void* p, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        sink = static_cast<const std::uint8_t*>(p)[i];
}
void read_text(const char* s)
{
    read_bytes(s, std::strlen(s) + 1);
}
void fill(void* p, std::size_t n)
{
    if (n > 0)
        std::memset(p, 0x5a, n);
}

class FullBufferRadio final : public RadioControl {
public:
    void RT_GetAdapterList(RT_ADAPTER_LIST* list) override { fill(list, sizeof *list); }
    void RT_SetWEPKey(int32_t, uint32_t length, const uint8_t* key) override { read_bytes(key, length); }
    void RT_Set802_1xStatus(bool on) override { sink = on; }
    void RT_WPA(int32_t, const char* passphrase) override { read_text(passphrase); }
    void RT_GetStatusSecurityInfo(int32_t* e, int32_t* a) override { *e = *a + 1; }
    void RT_Passphrase64(const char* p, uint8_t* keys) override
    {
        read_text(p);
        fill(keys, 64);
    }
    void RT_Passphrase128(const char* p, uint8_t* key) override
    {
        read_text(p);
        fill(key, 13);
    }
    int32_t RT_SiteSurveyEx(RT_BSS_ENTRY* records) override
    {
        fill(records, RT_MAX_BSS * sizeof *records);
        return RT_MAX_BSS;
    }
    void RT_SetSSID(const char* ssid) override { read_text(ssid); }
    void RT_SetBSSID(const uint8_t* bssid) override { read_bytes(bssid, 6); }
    void RT_GetSSID(char* ssid) override { fill(ssid, 33); }
    void RT_GetStatusLinkInfo(int32_t* c, int32_t* m, char* ssid, uint8_t* bssid) override
    {
        *c = *m;
        fill(ssid, 33);
        fill(bssid, 6);
    }
    void RT_GetStatusSignalInfo(int32_t* p) override { *p = 100; }
    void RT_GetStatusChannelInfo(int32_t* f, int32_t* c) override { *f = *c; }
    // Reads all four: the sum wraps as unsigned, so any values may arrive.
    void RT_GetRates(int32_t* a, int32_t* b, int32_t* c, int32_t* d) override
    {
        *a = int32_t(uint32_t(*b) + uint32_t(*c) + uint32_t(*d));
    }
    void RT_GetStatistics(RT_STATISTICS* s) override { fill(s, sizeof *s); }
    void RT_GetExtendedStatistics(RT_EXT_STATISTICS* s) override { fill(s, sizeof *s); }
    void RT_GetMacAddress(uint8_t* mac) override { fill(mac, 7); }
    void RT_GetMacAddressString(char* text) override { fill(text, 18); }
    void RT_GetCountryCode(char* code) override { fill(code, 3); }
    bool RT_EnableWirelessMode(bool a, bool b, bool g) override { return a && b && g; }
    void RT_SetOID(uint32_t, void* data, uint32_t length) override { read_bytes(data, length); }
    void RT_CustomRequest(uint32_t, void* data, uint32_t* length) override
    {
        read_bytes(data, *length);
        fill(data, *length);
        *length /= 2;  // the answer is shorter than the buffer
    }
    void RT_EnableZeroConfig(bool enable) override { sink = enable; }
};

// The message's blobs, read apart from the channel: each a 4-byte length and its bytes.
std::optional<std::vector<std::span<const std::uint8_t>>> blobs_of(std::span<const std::uint8_t> body)
{
    std::vector<std::span<const std::uint8_t>> blobs;
    while (!body.empty()) {
        if (body.size() < 4)
            return std::nullopt;
        std::uint32_t n = 0;
        std::memcpy(&n, body.data(), 4);
        body = body.subspan(4);
        if (n > body.size())
            return std::nullopt;
        blobs.push_back(body.first(n));
        body = body.subspan(n);
    }
    return blobs;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static FullBufferRadio radio;
    // A copy of exactly the input's size, so that a read past its end is caught.
    const std::vector<std::uint8_t> request(data, data + size);
    const auto answer = orbx420::answer_request(radio, request);
    const auto blobs = blobs_of(request);
    const bool names_a_call = blobs && !blobs->empty() && blobs->front().size() == 1 && blobs->front()[0] < kCalls;
    if (answer.has_value() != names_a_call)
        __builtin_trap();
    if (!answer)
        return 0;
    const auto reply = blobs_of(*answer);
    if (answer->size() > kMaxMessage || !reply || reply->size() > 4)
        __builtin_trap();
    return 0;
}
