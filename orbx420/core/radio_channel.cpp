/*
 * Carries radio control calls over a Unix stream socket from a RemoteRadio client to a
 * RadioChannelServer that makes each call on a RadioControl. Every call becomes a message of
 * length-prefixed blobs: the first blob is the call's one-byte index in the export list, the rest
 * its arguments, and the reply holds the results as blobs. The server accepts only connections
 * from the same user, serves one client at a time, and hands each parsed request to a runner that
 * executes it on the window thread. The client sends one request and waits for its reply before
 * the next, dropping the connection on any failure.
 */
#include "orbx420/radio_channel.h"

#include "winhost/host.h"

#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace orbx420 {

namespace {

// The calls by their place in the export list.
enum Call : std::uint8_t {
// Each export gets an enumerator in export-list order; its value is the one-byte call id sent on
// the wire, and call_count, one past the last, bounds the ids parse_request accepts.
#define ORBX420_CALL_ID(ret, name, params, args) call_##name,
    ORBX420_RADIO_EXPORTS(ORBX420_CALL_ID)
#undef ORBX420_CALL_ID
    call_count
};

// A message: its length (4 bytes), then blobs, each its length (4 bytes) and its bytes.
constexpr std::uint32_t kMaxMessage = 64 * 1024;
constexpr int kAnswerTimeoutMs = 30000;  // a survey or an apply runs on the window thread
using Blob = std::vector<std::uint8_t>;

// Loops because send may take fewer bytes than asked; MSG_NOSIGNAL makes a closed peer an error
// return instead of a SIGPIPE.
bool write_all(int fd, const std::uint8_t* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        size -= std::size_t(n);
    }
    return true;
}

// Each chunk waits up to timeout_ms on its own, so a message trickling in can take longer in
// total; a timeout, a closed peer (recv returning 0) or an error all give false.
bool read_all(int fd, std::uint8_t* data, std::size_t size, int timeout_ms)
{
    while (size > 0) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) <= 0)
            return false;
        const ssize_t n = ::recv(fd, data, size, 0);
        if (n <= 0)
            return false;
        data += n;
        size -= std::size_t(n);
    }
    return true;
}

// A message's body: each blob as its length (4 bytes) and its bytes.
Blob encode_blobs(const std::vector<Blob>& blobs)
{
    Blob out;
    for (const Blob& b : blobs) {
        const std::uint32_t n = std::uint32_t(b.size());
        // Lengths go in the host's byte order, which both ends share on one machine.
        out.insert(out.end(), reinterpret_cast<const std::uint8_t*>(&n), reinterpret_cast<const std::uint8_t*>(&n) + 4);
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

// Nothing when a blob's length runs past the body.
std::optional<std::vector<Blob>> decode_blobs(std::span<const std::uint8_t> body)
{
    std::vector<Blob> blobs;
    std::size_t at = 0;
    // An empty body gives no blobs; e.g. a length of 2 then two bytes gives one two-byte blob,
    // while a length of 5 then two bytes gives nothing.
    while (at < body.size()) {
        std::uint32_t n = 0;
        if (body.size() - at < 4)
            return std::nullopt;
        std::memcpy(&n, body.data() + at, 4);
        at += 4;
        // Compared with the bytes left rather than by adding at + n, which cannot overflow.
        if (n > body.size() - at)
            return std::nullopt;
        blobs.emplace_back(body.begin() + std::ptrdiff_t(at), body.begin() + std::ptrdiff_t(at + n));
        at += n;
    }
    return blobs;
}

bool send_body(int fd, const Blob& body)
{
    // A body over kMaxMessage is never sent, matching the limit receive_body enforces.
    if (body.size() > kMaxMessage)
        return false;
    Blob out(4);
    const std::uint32_t total = std::uint32_t(body.size());
    std::memcpy(out.data(), &total, 4);
    out.insert(out.end(), body.begin(), body.end());
    return write_all(fd, out.data(), out.size());
}

bool send_message(int fd, const std::vector<Blob>& blobs)
{
    return send_body(fd, encode_blobs(blobs));
}

// Nothing on a broken, late or oversized message.
std::optional<Blob> receive_body(int fd, int timeout_ms)
{
    std::uint32_t total = 0;
    // The limit is checked before the body is allocated, so an oversized length cannot make the
    // receiver allocate up to 4 GiB.
    if (!read_all(fd, reinterpret_cast<std::uint8_t*>(&total), 4, timeout_ms) || total > kMaxMessage)
        return std::nullopt;
    Blob body(total);
    if (!read_all(fd, body.data(), total, timeout_ms))
        return std::nullopt;
    return body;
}

// Nothing on a broken, late or malformed message.
std::optional<std::vector<Blob>> receive_message(int fd, int timeout_ms)
{
    const std::optional<Blob> body = receive_body(fd, timeout_ms);
    if (!body)
        return std::nullopt;
    return decode_blobs(*body);
}

template <typename T>
Blob blob_of(const T& value)
{
    // The object's bytes as they lie in memory, padding included; the other end copies them back
    // with memcpy.
    const auto* p = reinterpret_cast<const std::uint8_t*>(&value);
    return Blob(p, p + sizeof value);
}

Blob bytes(const void* data, std::size_t size)
{
    const auto* p = static_cast<const std::uint8_t*>(data);
    // A null pointer still gives size zero bytes, so the server gets a blob of the size it
    // expects.
    return p ? Blob(p, p + size) : Blob(size, 0);
}

Blob text(const char* s)
{
    // A null string goes as an empty blob, which Args::string reads as an empty string.
    return s ? Blob(s, s + std::strlen(s)) : Blob{};
}

// Arguments of a request, read by the server with their sizes checked: a short blob reads as
// zeros, a long one is cut.
class Args {
public:
    // Keeps a reference, so the blob vector must outlive the Args; each read takes the next blob,
    // in the order the client wrote them.
    explicit Args(const std::vector<Blob>& blobs) : blobs_(blobs) {}

    template <typename T>
    T value()
    {
        const Blob& b = next();
        if constexpr (std::is_same_v<T, bool>)
            return !b.empty() && b[0] != 0;  // a bool object may hold only 0 or 1, not any byte
        // E.g. a 2-byte blob read as int32_t fills the first two bytes and leaves the other two
        // zero.
        T v{};
        if (!b.empty())  // an empty blob has no data to copy from
            std::memcpy(&v, b.data(), std::min(sizeof v, b.size()));
        return v;
    }
    // A buffer of `size` bytes holding the blob's bytes (zero-filled past them).
    Blob buffer(std::size_t size)
    {
        // Copied so resizing leaves the request untouched; e.g. buffer(33) on a 5-byte blob gives
        // those 5 bytes and 28 zeros, and on a 40-byte blob its first 33.
        Blob b = next();
        b.resize(size, 0);
        return b;
    }
    std::string string()
    {
        const Blob& b = next();
        return std::string(b.begin(), b.end());
    }

private:
    const Blob& next()
    {
        // Past the last blob every read gets this empty blob, so a request with too few arguments
        // reads zeros instead of failing.
        static const Blob empty;
        return at_ < blobs_.size() ? blobs_[at_++] : empty;
    }
    const std::vector<Blob>& blobs_;
    std::size_t at_ = 0;
};

// Fixed buffer sizes both ends agree on; the server sizes its buffers from these, not from the
// lengths of the client's blobs.
constexpr std::size_t kSsidSize = 33, kBssidSize = 6, kMacSize = 7, kMacTextSize = 18, kCountrySize = 3;
constexpr std::size_t kKeys64Size = 64, kKey128Size = 13;
constexpr std::size_t kSurveySize = RT_MAX_BSS * sizeof(RT_BSS_ENTRY);

// Makes the call on the server's radio; the reply's blobs.
std::vector<Blob> perform(RadioControl& r, Call call, Args a)
{
    // Each case reads its arguments in the order the matching RemoteRadio method sends them and
    // returns results in the order that method takes them back.
    switch (call) {
    case call_RT_Initialize: return {blob_of(true)};  // the utility's binding is the one in use
    case call_RT_GetAdapterList: {
        // Built on the heap; the reply carries the whole list as one blob.
        auto list = std::make_unique<RT_ADAPTER_LIST>();
        r.RT_GetAdapterList(list.get());
        return {blob_of(*list)};
    }
    // Nothing is done: the client's methods for these two return without sending.
    case call_RT_SetDefaultAdapterIndex:
    case call_RT_Stop: return {};
    case call_RT_IsUnplug: return {blob_of(r.RT_IsUnplug())};
    case call_RT_SetWEPKey: {
        const auto index = a.value<int32_t>();
        // The claimed length is capped at 64 and the key buffer sized to it, so the radio gets a
        // buffer of exactly length bytes; e.g. a claimed 100 becomes 64.
        const auto length = std::min<uint32_t>(a.value<uint32_t>(), 64);
        const Blob key = a.buffer(length);
        r.RT_SetWEPKey(index, length, key.data());
        return {};
    }
    case call_RT_SetDefaultKeyID: r.RT_SetDefaultKeyID(a.value<int32_t>()); return {};
    case call_RT_SetPrivacy: r.RT_SetPrivacy(a.value<int32_t>()); return {};
    case call_RT_SetEncryptionStatus: r.RT_SetEncryptionStatus(a.value<int32_t>()); return {};
    case call_RT_SetAuthenticaionMode: r.RT_SetAuthenticaionMode(a.value<int32_t>()); return {};
    case call_RT_Set802_1xStatus: r.RT_Set802_1xStatus(a.value<bool>()); return {};
    case call_RT_WPA: {
        const auto mode = a.value<int32_t>();
        r.RT_WPA(mode, a.string().c_str());
        return {};
    }
    case call_RT_GetStatusSecurityInfo: {
        // In-out values: the client's current values come in and the radio's go back.
        int32_t e = a.value<int32_t>(), m = a.value<int32_t>();
        r.RT_GetStatusSecurityInfo(&e, &m);
        return {blob_of(e), blob_of(m)};
    }
    case call_RT_GetDefaultEncryptionAlgorithm: return {blob_of(r.RT_GetDefaultEncryptionAlgorithm())};
    case call_RT_Passphrase64: {
        const std::string passphrase = a.string();
        // A 64-byte buffer seeded from the client's bytes, passed to the radio and sent back
        // whole.
        Blob keys = a.buffer(kKeys64Size);
        r.RT_Passphrase64(passphrase.c_str(), keys.data());
        return {keys};
    }
    case call_RT_Passphrase128: {
        const std::string passphrase = a.string();
        Blob key = a.buffer(kKey128Size);
        r.RT_Passphrase128(passphrase.c_str(), key.data());
        return {key};
    }
    case call_RT_SiteSurveyBegin: return {blob_of(r.RT_SiteSurveyBegin())};
    case call_RT_SiteSurveyEx: {
        // The server sizes the array to RT_MAX_BSS itself and returns it whole beside the count,
        // whatever count is.
        std::vector<RT_BSS_ENTRY> records(RT_MAX_BSS);
        const int32_t count = r.RT_SiteSurveyEx(records.data());
        return {blob_of(count), bytes(records.data(), kSurveySize)};
    }
    case call_RT_SetSSID: r.RT_SetSSID(a.string().c_str()); return {};
    case call_RT_SetBSSID: r.RT_SetBSSID(a.buffer(kBssidSize).data()); return {};
    case call_RT_SetNetworkType: r.RT_SetNetworkType(a.value<int32_t>()); return {};
    case call_RT_SetChannel: r.RT_SetChannel(a.value<int32_t>()); return {};
    case call_RT_Disassociate: r.RT_Disassociate(); return {};
    case call_RT_GetSSID: {
        Blob ssid = a.buffer(kSsidSize);
        r.RT_GetSSID(reinterpret_cast<char*>(ssid.data()));
        return {ssid};
    }
    case call_RT_GetBssWirelessMode: return {blob_of(r.RT_GetBssWirelessMode())};
    case call_RT_AP_GetIsAPMode: return {blob_of(r.RT_AP_GetIsAPMode())};
    case call_RT_GetStatusMediaStatus: return {blob_of(r.RT_GetStatusMediaStatus())};
    case call_RT_GetStatusLinkInfo: {
        int32_t c = a.value<int32_t>(), m = a.value<int32_t>();
        Blob ssid = a.buffer(kSsidSize), bssid = a.buffer(kBssidSize);
        r.RT_GetStatusLinkInfo(&c, &m, reinterpret_cast<char*>(ssid.data()), bssid.data());
        return {blob_of(c), blob_of(m), ssid, bssid};
    }
    case call_RT_GetStatusSignalInfo: {
        int32_t p = a.value<int32_t>();
        r.RT_GetStatusSignalInfo(&p);
        return {blob_of(p)};
    }
    case call_RT_GetStatusDynamicRate: return {blob_of(r.RT_GetStatusDynamicRate())};
    case call_RT_GetStatusChannelInfo: {
        int32_t f = a.value<int32_t>(), c = a.value<int32_t>();
        r.RT_GetStatusChannelInfo(&f, &c);
        return {blob_of(f), blob_of(c)};
    }
    case call_RT_GetRates: {
        // A braced list is evaluated left to right, so the four values are read in order.
        int32_t v[4] = {a.value<int32_t>(), a.value<int32_t>(), a.value<int32_t>(), a.value<int32_t>()};
        r.RT_GetRates(&v[0], &v[1], &v[2], &v[3]);
        return {blob_of(v[0]), blob_of(v[1]), blob_of(v[2]), blob_of(v[3])};
    }
    case call_RT_GetStatistics: {
        auto s = a.value<RT_STATISTICS>();
        r.RT_GetStatistics(&s);
        return {blob_of(s)};
    }
    case call_RT_GetExtendedStatistics: {
        auto s = a.value<RT_EXT_STATISTICS>();
        r.RT_GetExtendedStatistics(&s);
        return {blob_of(s)};
    }
    case call_RT_GetMacAddress: {
        Blob mac = a.buffer(kMacSize);
        r.RT_GetMacAddress(mac.data());
        return {mac};
    }
    case call_RT_GetMacAddressString: {
        Blob t = a.buffer(kMacTextSize);
        r.RT_GetMacAddressString(reinterpret_cast<char*>(t.data()));
        return {t};
    }
    case call_RT_GetCountryCode: {
        Blob t = a.buffer(kCountrySize);
        r.RT_GetCountryCode(reinterpret_cast<char*>(t.data()));
        return {t};
    }
    case call_RT_GetPowerMode: return {blob_of(r.RT_GetPowerMode())};
    case call_RT_SetWirelessMode: r.RT_SetWirelessMode(a.value<int32_t>()); return {};
    case call_RT_GetWirelessMode: return {blob_of(r.RT_GetWirelessMode())};
    case call_RT_EnableWirelessMode: {
        const bool x = a.value<bool>(), y = a.value<bool>(), z = a.value<bool>();
        return {blob_of(r.RT_EnableWirelessMode(x, y, z))};
    }
    case call_RT_SetPowerSaveMode: r.RT_SetPowerSaveMode(a.value<int32_t>()); return {};
    case call_RT_SetDensityMode: r.RT_SetDensityMode(a.value<int32_t>()); return {};
    case call_RT_GetDensityMode: return {blob_of(r.RT_GetDensityMode())};
    case call_RT_SetRTSThreshold: r.RT_SetRTSThreshold(a.value<int32_t>()); return {};
    case call_RT_SetFragmentationThreshold: r.RT_SetFragmentationThreshold(a.value<int32_t>()); return {};
    case call_RT_ForceTxDataRate: r.RT_ForceTxDataRate(a.value<int32_t>()); return {};
    case call_RT_TxPower: r.RT_TxPower(); return {};
    case call_RT_SetOID: {
        const auto oid = a.value<uint32_t>();
        // Capped at half of kMaxMessage, i.e. 32768 bytes, and the buffer sized to the cap.
        const auto length = std::min<uint32_t>(a.value<uint32_t>(), kMaxMessage / 2);
        Blob data = a.buffer(length);
        r.RT_SetOID(oid, data.data(), length);
        return {};
    }
    case call_RT_SetPreambleMode: r.RT_SetPreambleMode(a.value<int32_t>()); return {};
    case call_RT_SetRates: r.RT_SetRates(); return {};
    case call_RT_SetRatesG: r.RT_SetRatesG(); return {};
    case call_RT_CustomRequest: {
        const auto code = a.value<uint32_t>();
        uint32_t length = std::min<uint32_t>(a.value<uint32_t>(), kMaxMessage / 2);
        Blob data = a.buffer(length);
        // length is in-out: the radio gets the capped size, and whatever it leaves there goes back
        // beside the whole buffer.
        r.RT_CustomRequest(code, data.data(), &length);
        return {blob_of(length), data};
    }
    case call_RT_GetPreambleMode: return {blob_of(r.RT_GetPreambleMode())};
    case call_RT_GetPowerSaveMode: return {blob_of(r.RT_GetPowerSaveMode())};
    case call_RT_GetRTSThreshold: return {blob_of(r.RT_GetRTSThreshold())};
    case call_RT_GetFragmentationThreshold: return {blob_of(r.RT_GetFragmentationThreshold())};
    case call_RT_IsXPConfig: return {blob_of(r.RT_IsXPConfig())};
    case call_RT_EnableZeroConfig: r.RT_EnableZeroConfig(a.value<bool>()); return {};
    case call_RT_ReNewIPAddress: {
        // Read into its own variable first because the order in which a call's arguments are
        // evaluated is unspecified; this keeps release_only the first blob read.
        const auto release_only = a.value<int32_t>();
        r.RT_ReNewIPAddress(release_only, a.value<int32_t>());
        return {};
    }
    // Never a real call: parse_request refuses ids at or past call_count.
    case call_count: break;
    }
    return {};
}

sockaddr_un address_of(const std::filesystem::path& path)
{
    // The zeroed address leaves the last sun_path byte as terminator, since at most sizeof
    // sun_path - 1 bytes are copied; callers refuse longer paths first.
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    return a;
}

}  // namespace

std::filesystem::path radio_channel_path()
{
    // Server and client both derive the path here, so they meet at the same socket file under the
    // host root.
    return winhost::configured_host_root() / "run" / "orbx420-radio.sock";
}

namespace {

struct Request {
    Call call;
    std::vector<Blob> args;
};

// Nothing for a request the server refuses: an unknown call, blob lengths that run past it.
std::optional<Request> parse_request(std::span<const std::uint8_t> bytes)
{
    std::optional<std::vector<Blob>> blobs = decode_blobs(bytes);
    if (!blobs || blobs->empty() || blobs->front().size() != 1 || blobs->front()[0] >= call_count)
        return std::nullopt;
    const Call call = Call(blobs->front()[0]);
    blobs->erase(blobs->begin());
    return Request{call, std::move(*blobs)};
}

Blob perform_request(RadioControl& radio, const Request& request)
{
    return encode_blobs(perform(radio, request.call, Args(request.args)));
}

}  // namespace

std::optional<std::vector<std::uint8_t>> answer_request(RadioControl& radio, std::span<const std::uint8_t> request)
{
    const std::optional<Request> parsed = parse_request(request);
    if (!parsed)
        return std::nullopt;
    return perform_request(radio, *parsed);
}

// ---- the server ----

RadioChannelServer::RadioChannelServer(RadioControl& radio, Runner run_on_window)
    : radio_(radio), run_(std::move(run_on_window))
{
}

RadioChannelServer::~RadioChannelServer()
{
    stop();
}

bool RadioChannelServer::start()
{
    const std::filesystem::path path = radio_channel_path();
    // A path that would fit only without its terminator is refused rather than bound under a
    // shortened name.
    if (path.native().size() >= sizeof(sockaddr_un::sun_path))
        return false;
    winhost::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd)
        return false;
    const sockaddr_un a = address_of(path);
    ::unlink(path.c_str());  // a socket left by a utility that ended without cleaning up
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || ::listen(fd.get(), 8) != 0)
        return false;
    ::chmod(path.c_str(), 0600);
    // The eventfd is what stop() writes to, waking serve and answer out of their polls.
    wake_ = winhost::UniqueFd(::eventfd(0, EFD_CLOEXEC));
    if (!wake_)
        return false;
    // The listener is stored and the thread started only after every step succeeded, so a false
    // return leaves no thread running.
    listener_ = std::move(fd);
    thread_ = std::thread([this] { serve(); });
    return true;
}

// Returns at once when no thread runs, so the destructor may call it after a failed start or a
// second time. Writing 1 to the eventfd wakes the thread, which is joined before the socket file
// is removed and the listener closed, so the thread never polls a closed descriptor.
void RadioChannelServer::stop()
{
    if (!thread_.joinable())
        return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_.get(), &one, sizeof one);
    thread_.join();
    ::unlink(radio_channel_path().c_str());
    listener_.reset();
}

void RadioChannelServer::serve()
{
    for (;;) {
        pollfd p[2] = {{listener_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
        // An interrupted poll is not an error; the loop polls again.
        if (::poll(p, 2, -1) < 0 && errno != EINTR)
            return;
        // Any event on the eventfd ends serving, even with connections waiting.
        if (p[1].revents)
            return;
        if (!(p[0].revents & POLLIN))
            continue;
        winhost::UniqueFd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!connection)
            continue;
        ucred peer{};
        socklen_t size = sizeof peer;
        if (::getsockopt(connection.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::geteuid())
            continue;  // another user's program gets nothing
        answer(connection.get());
    }
}

// One client at a time, call after call, until it hangs up; a new client waits meanwhile.
void RadioChannelServer::answer(int connection)
{
    for (;;) {
        // Waits for a request with no time limit, but wakes for stop().
        pollfd p[2] = {{connection, POLLIN, 0}, {wake_.get(), POLLIN, 0}};
        if (::poll(p, 2, -1) < 0 || p[1].revents)
            return;
        // Once a request starts, each wait for its bytes is limited to 5 seconds.
        const std::optional<Blob> body = receive_body(connection, 5000);
        // Refused before it reaches the window thread.
        const std::optional<Request> request = body ? parse_request(*body) : std::nullopt;
        // A broken or refused request drops the connection, which the client sees as a failed
        // call.
        if (!request)
            return;
        Blob reply;
        // A false result from the runner drops the connection without a reply.
        if (!run_([&] { reply = perform_request(radio_, *request); }))
            return;
        if (!send_body(connection, reply))
            return;
    }
}

// ---- the client ----

std::unique_ptr<RemoteRadio> RemoteRadio::connect()
{
    const std::filesystem::path path = radio_channel_path();
    // Same path check as start.
    if (path.native().size() >= sizeof(sockaddr_un::sun_path))
        return nullptr;
    winhost::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_un a = address_of(path);
    if (!fd || ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0)
        return nullptr;
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::geteuid())
        return nullptr;  // only our own utility gets our keys
    // Ask something harmless: a utility that takes the connection but cannot answer is none.
    std::unique_ptr<RemoteRadio> radio(new RemoteRadio(std::move(fd)));
    // The probe's reply only has to arrive and decode; its value is ignored.
    if (!send_message(radio->fd_.get(), {{std::uint8_t(call_RT_IsUnplug)}}) ||
        !receive_message(radio->fd_.get(), kAnswerTimeoutMs))
        return nullptr;
    return radio;
}

struct RemoteCall {
    // Sends the call with its arguments; the reply's blobs, or none when it was not answered.
    static std::vector<Blob> make(RemoteRadio& r, Call call, std::vector<Blob> args = {})
    {
        // The call id goes first as a one-byte blob, as parse_request expects.
        args.insert(args.begin(), Blob{std::uint8_t(call)});
        // Once the connection is dropped every later call returns an empty reply at once.
        if (!r.fd_ || !send_message(r.fd_.get(), args))
            return {};
        auto reply = receive_message(r.fd_.get(), kAnswerTimeoutMs);
        if (!reply) {
            r.fd_.reset();  // out of step: no later call may read this one's answer
            return {};
        }
        return std::move(*reply);
    }
};

namespace {

// Copies reply blob `i` into `out` (at most `size` bytes); a missing blob leaves `out` as it was.
void take(const std::vector<Blob>& reply, std::size_t i, void* out, std::size_t size)
{
    // With no reply, as after a failed call, every out-parameter keeps its value; otherwise the
    // shorter of size and the blob is copied.
    if (out && i < reply.size())
        std::memcpy(out, reply[i].data(), std::min(size, reply[i].size()));
}

template <typename T>
T result(const std::vector<Blob>& reply, T fallback = T())
{
    // E.g. result<int32_t>(reply, -1) on a failed call returns -1.
    take(reply, 0, &fallback, sizeof fallback);
    return fallback;
}

template <typename T>
Blob in(const T* p)
{
    // A null pointer sends zeros of the right size, and take then skips writing back to it.
    return p ? blob_of(*p) : Blob(sizeof(T), 0);
}

}  // namespace

// Makes the remote call through *this with the given blobs as arguments.
#define R(call, ...) RemoteCall::make(*this, call, {__VA_ARGS__})

// Reports only whether the connection is still up; nothing is sent.
bool RemoteRadio::RT_Initialize() { return bool(fd_); }
void RemoteRadio::RT_GetAdapterList(RT_ADAPTER_LIST* list) { take(R(call_RT_GetAdapterList), 0, list, sizeof *list); }
// Not forwarded: the server does nothing for these calls.
void RemoteRadio::RT_SetDefaultAdapterIndex(int32_t) {}
void RemoteRadio::RT_Stop() {}
bool RemoteRadio::RT_IsUnplug() { return result<bool>(R(call_RT_IsUnplug)); }
void RemoteRadio::RT_SetWEPKey(int32_t index, uint32_t length, const uint8_t* key)
{
    // Sends length bytes from key; the server caps length at 64 and pads or cuts the key to it.
    R(call_RT_SetWEPKey, blob_of(index), blob_of(length), bytes(key, length));
}
void RemoteRadio::RT_SetDefaultKeyID(int32_t index) { R(call_RT_SetDefaultKeyID, blob_of(index)); }
void RemoteRadio::RT_SetPrivacy(int32_t privacy) { R(call_RT_SetPrivacy, blob_of(privacy)); }
void RemoteRadio::RT_SetEncryptionStatus(int32_t status) { R(call_RT_SetEncryptionStatus, blob_of(status)); }
void RemoteRadio::RT_SetAuthenticaionMode(int32_t mode) { R(call_RT_SetAuthenticaionMode, blob_of(mode)); }
void RemoteRadio::RT_Set802_1xStatus(bool on) { R(call_RT_Set802_1xStatus, blob_of(on)); }
void RemoteRadio::RT_WPA(int32_t mode, const char* passphrase) { R(call_RT_WPA, blob_of(mode), text(passphrase)); }
void RemoteRadio::RT_GetStatusSecurityInfo(int32_t* encryption, int32_t* auth)
{
    const auto reply = R(call_RT_GetStatusSecurityInfo, in(encryption), in(auth));
    take(reply, 0, encryption, sizeof *encryption);
    take(reply, 1, auth, sizeof *auth);
}
int32_t RemoteRadio::RT_GetDefaultEncryptionAlgorithm() { return result<int32_t>(R(call_RT_GetDefaultEncryptionAlgorithm)); }
void RemoteRadio::RT_Passphrase64(const char* passphrase, uint8_t* keys)
{
    take(R(call_RT_Passphrase64, text(passphrase), bytes(keys, kKeys64Size)), 0, keys, kKeys64Size);
}
void RemoteRadio::RT_Passphrase128(const char* passphrase, uint8_t* key)
{
    take(R(call_RT_Passphrase128, text(passphrase), bytes(key, kKey128Size)), 0, key, kKey128Size);
}
int32_t RemoteRadio::RT_SiteSurveyBegin() { return result<int32_t>(R(call_RT_SiteSurveyBegin)); }
int32_t RemoteRadio::RT_SiteSurveyEx(RT_BSS_ENTRY* records)
{
    const auto reply = R(call_RT_SiteSurveyEx);
    take(reply, 1, records, kSurveySize);
    // -1 tells the caller no survey came back; the records then keep their old contents.
    return result<int32_t>(reply, -1);
}
void RemoteRadio::RT_SetSSID(const char* ssid) { R(call_RT_SetSSID, text(ssid)); }
void RemoteRadio::RT_SetBSSID(const uint8_t* bssid) { R(call_RT_SetBSSID, bytes(bssid, kBssidSize)); }
void RemoteRadio::RT_SetNetworkType(int32_t mode) { R(call_RT_SetNetworkType, blob_of(mode)); }
void RemoteRadio::RT_SetChannel(int32_t channel) { R(call_RT_SetChannel, blob_of(channel)); }
void RemoteRadio::RT_Disassociate() { R(call_RT_Disassociate); }
void RemoteRadio::RT_GetSSID(char* ssid) { take(R(call_RT_GetSSID, bytes(ssid, kSsidSize)), 0, ssid, kSsidSize); }
// A failed call reports RT_BAND_OTHER.
int32_t RemoteRadio::RT_GetBssWirelessMode() { return result<int32_t>(R(call_RT_GetBssWirelessMode), RT_BAND_OTHER); }
bool RemoteRadio::RT_AP_GetIsAPMode() { return result<bool>(R(call_RT_AP_GetIsAPMode)); }
int32_t RemoteRadio::RT_GetStatusMediaStatus() { return result<int32_t>(R(call_RT_GetStatusMediaStatus)); }
void RemoteRadio::RT_GetStatusLinkInfo(int32_t* connected, int32_t* mode, char* ssid, uint8_t* bssid)
{
    const auto reply = R(call_RT_GetStatusLinkInfo, in(connected), in(mode), bytes(ssid, kSsidSize),
                         bytes(bssid, kBssidSize));
    take(reply, 0, connected, sizeof *connected);
    take(reply, 1, mode, sizeof *mode);
    take(reply, 2, ssid, kSsidSize);
    take(reply, 3, bssid, kBssidSize);
}
void RemoteRadio::RT_GetStatusSignalInfo(int32_t* percent)
{
    take(R(call_RT_GetStatusSignalInfo, in(percent)), 0, percent, sizeof *percent);
}
int32_t RemoteRadio::RT_GetStatusDynamicRate() { return result<int32_t>(R(call_RT_GetStatusDynamicRate)); }
void RemoteRadio::RT_GetStatusChannelInfo(int32_t* first, int32_t* channel)
{
    const auto reply = R(call_RT_GetStatusChannelInfo, in(first), in(channel));
    take(reply, 0, first, sizeof *first);
    take(reply, 1, channel, sizeof *channel);
}
void RemoteRadio::RT_GetRates(int32_t* tx, int32_t* rx, int32_t* third, int32_t* fourth)
{
    const auto reply = R(call_RT_GetRates, in(tx), in(rx), in(third), in(fourth));
    take(reply, 0, tx, sizeof *tx);
    take(reply, 1, rx, sizeof *rx);
    take(reply, 2, third, sizeof *third);
    take(reply, 3, fourth, sizeof *fourth);
}
void RemoteRadio::RT_GetStatistics(RT_STATISTICS* stats) { take(R(call_RT_GetStatistics, in(stats)), 0, stats, sizeof *stats); }
void RemoteRadio::RT_GetExtendedStatistics(RT_EXT_STATISTICS* stats)
{
    take(R(call_RT_GetExtendedStatistics, in(stats)), 0, stats, sizeof *stats);
}
void RemoteRadio::RT_GetMacAddress(uint8_t* mac) { take(R(call_RT_GetMacAddress, bytes(mac, kMacSize)), 0, mac, kMacSize); }
void RemoteRadio::RT_GetMacAddressString(char* t)
{
    take(R(call_RT_GetMacAddressString, bytes(t, kMacTextSize)), 0, t, kMacTextSize);
}
void RemoteRadio::RT_GetCountryCode(char* code) { take(R(call_RT_GetCountryCode, bytes(code, kCountrySize)), 0, code, kCountrySize); }
int32_t RemoteRadio::RT_GetPowerMode() { return result<int32_t>(R(call_RT_GetPowerMode)); }
void RemoteRadio::RT_SetWirelessMode(int32_t mode) { R(call_RT_SetWirelessMode, blob_of(mode)); }
int32_t RemoteRadio::RT_GetWirelessMode() { return result<int32_t>(R(call_RT_GetWirelessMode)); }
bool RemoteRadio::RT_EnableWirelessMode(bool a, bool b, bool g)
{
    return result<bool>(R(call_RT_EnableWirelessMode, blob_of(a), blob_of(b), blob_of(g)));
}
void RemoteRadio::RT_SetPowerSaveMode(int32_t mode) { R(call_RT_SetPowerSaveMode, blob_of(mode)); }
void RemoteRadio::RT_SetDensityMode(int32_t mode) { R(call_RT_SetDensityMode, blob_of(mode)); }
int32_t RemoteRadio::RT_GetDensityMode() { return result<int32_t>(R(call_RT_GetDensityMode)); }
void RemoteRadio::RT_SetRTSThreshold(int32_t b) { R(call_RT_SetRTSThreshold, blob_of(b)); }
void RemoteRadio::RT_SetFragmentationThreshold(int32_t b) { R(call_RT_SetFragmentationThreshold, blob_of(b)); }
void RemoteRadio::RT_ForceTxDataRate(int32_t rate) { R(call_RT_ForceTxDataRate, blob_of(rate)); }
void RemoteRadio::RT_TxPower() { R(call_RT_TxPower); }
void RemoteRadio::RT_SetOID(uint32_t oid, void* data, uint32_t length)
{
    R(call_RT_SetOID, blob_of(oid), blob_of(length), bytes(data, length));
}
void RemoteRadio::RT_SetPreambleMode(int32_t mode) { R(call_RT_SetPreambleMode, blob_of(mode)); }
void RemoteRadio::RT_SetRates() { R(call_RT_SetRates); }
void RemoteRadio::RT_SetRatesG() { R(call_RT_SetRatesG); }
void RemoteRadio::RT_CustomRequest(uint32_t code, void* data, uint32_t* length)
{
    // A null length sends size 0, so nothing is copied into data and take skips the null length.
    const uint32_t size = length ? *length : 0;
    const auto reply = R(call_RT_CustomRequest, blob_of(code), blob_of(size), bytes(data, size));
    take(reply, 0, length, sizeof *length);
    // At most the original size is copied back, even if the radio reports a larger length.
    take(reply, 1, data, size);
}
int32_t RemoteRadio::RT_GetPreambleMode() { return result<int32_t>(R(call_RT_GetPreambleMode)); }
int32_t RemoteRadio::RT_GetPowerSaveMode() { return result<int32_t>(R(call_RT_GetPowerSaveMode)); }
int32_t RemoteRadio::RT_GetRTSThreshold() { return result<int32_t>(R(call_RT_GetRTSThreshold)); }
int32_t RemoteRadio::RT_GetFragmentationThreshold() { return result<int32_t>(R(call_RT_GetFragmentationThreshold)); }
bool RemoteRadio::RT_IsXPConfig() { return result<bool>(R(call_RT_IsXPConfig)); }
void RemoteRadio::RT_EnableZeroConfig(bool enable) { R(call_RT_EnableZeroConfig, blob_of(enable)); }
void RemoteRadio::RT_ReNewIPAddress(int32_t release_only, int32_t all_adapters)
{
    R(call_RT_ReNewIPAddress, blob_of(release_only), blob_of(all_adapters));
}

#undef R

}  // namespace orbx420
