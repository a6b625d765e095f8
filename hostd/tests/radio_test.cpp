// The control device, the adapter driver's OIDs, the radio and the IP side, driven as the
// programs drive them: through \\.\QVEPROT5 and the IP helper functions of winhost.
#include "testing/cases.h"
#include "testing/radio_fixture.h"
#include "winhost/devices.h"
#include "winhost/icmp.h"
#include "winhost/iphlpapi.h"
#include "winhost/registry.h"

#include <arpa/inet.h>
#include <openssl/evp.h>
#include <sys/wait.h>

#include <atomic>
#include <fstream>
#include <chrono>
#include <thread>

namespace hostd_test {
namespace {

using namespace winhost;
using Clock = std::chrono::steady_clock;

// The 13-byte WEP key the WEP cases set. WepWrongKey flips the low bit of its last byte to get a
// key of the same length that the WepOpen network refuses.
const std::vector<std::uint8_t> wep_key13 = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
// The 5-byte key for the shared-key cases, set in slot 1. SharedKeyWrongKey changes only its last
// byte, 0x5e to 0x5f.
const std::vector<std::uint8_t> shared_key5 = {0x1a, 0x2b, 0x3c, 0x4d, 0x5e};

// Derives the 32-byte WPA pre-shared key with PBKDF2-HMAC-SHA1, the SSID as salt and 4096 rounds.
// WpaNoneCellNeedsItsKey uses it for the key the WpaCell cell accepts.
std::vector<std::uint8_t> psk_of(const std::string& passphrase, const std::string& ssid)
{
    std::vector<std::uint8_t> psk(32);
    PKCS5_PBKDF2_HMAC_SHA1(passphrase.data(), static_cast<int>(passphrase.size()),
                           reinterpret_cast<const unsigned char*>(ssid.data()),
                           static_cast<int>(ssid.size()), 4096, 32, psk.data());
    return psk;
}

// ---- the control device ----

TEST_F(HostdTest, ControlDeviceNeedsItsDriverService)
{
    // Under the plain HostdTest fixture the device is missing, and paths of the wrong form fail
    // with their own errors.
    Nic nic;
    EXPECT_EQ(nic.open(), ERROR_FILE_NOT_FOUND);  // QVEPROT5 is not installed
    // A path outside the device namespace is looked up as a file and gives ERROR_PATH_NOT_FOUND,
    // while an unknown name inside it gives ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(CreateFile("C:\\QVEPROT5", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(CreateFile("\\\\.\\NOSUCHDEV", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// As a kernel loads a driver: the device is there while the service runs and its file is in
// place, and goes when either goes.
TEST_F(RadioTest, ControlDeviceNeedsItsDriverFileInPlace)
{
    // The driver's image under the host root. Moving it aside and back shows that each open checks
    // for the file.
    const fs::path image = winhost::host_root() / "drive_c/WINDOWS/system32/QVEPROT5.SYS";
    const fs::path aside = image.parent_path() / "QVEPROT5.SYS.aside";
    {
        // Each Nic lives in its own block so its handle is closed before the file is moved.
        Nic nic;
        EXPECT_EQ(nic.open(), ERROR_SUCCESS);
    }
    fs::rename(image, aside);
    {
        Nic nic;
        EXPECT_EQ(nic.open(), ERROR_FILE_NOT_FOUND);
    }
    fs::rename(aside, image);
    {
        Nic nic;
        EXPECT_EQ(nic.open(), ERROR_SUCCESS);
    }
    // Stopping the protocol service removes the device even though the file is back in place.
    SC_HANDLE s = OpenService(manager(), protocol_service, SERVICE_STOP);
    ASSERT_NE(s, nullptr) << GetLastError();
    SERVICE_STATUS status{};
    EXPECT_TRUE(ControlService(s, SERVICE_CONTROL_STOP, &status)) << GetLastError();
    CloseServiceHandle(s);
    Nic nic;
    EXPECT_EQ(nic.open(), ERROR_FILE_NOT_FOUND);
}

TEST_F(RadioTest, BindActivateAndTheRequestBlock)
{
    Nic nic;
    ASSERT_EQ(nic.open(), ERROR_SUCCESS);
    DWORD e = 0;
    // request reports transport errors through e. Before any bind, even a query is refused with
    // ERROR_NOT_READY.
    nic.request(RequestQuery, OID_GEN_MEDIA_CONNECT_STATUS, std::vector<std::uint8_t>(4), &e);
    EXPECT_EQ(e, ERROR_NOT_READY);  // not bound yet
    // Names that match no adapter are refused with ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(nic.bind("{00000000-0000-0000-0000-000000000000}"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(nic.bind(""), ERROR_FILE_NOT_FOUND);
    // Lowers the id byte by byte. The cast to unsigned char keeps tolower defined for bytes above
    // 127.
    std::string lower = id_;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(nic.bind(lower), ERROR_SUCCESS);  // names compare without regard to case
    // A handle already bound refuses a second bind as busy, even for the same adapter in its
    // original case.
    EXPECT_EQ(nic.bind(id_), ERROR_BUSY);

    // Queries work on any binding; sets only once it is activated for management.
    EXPECT_EQ(nic.query_u32(OID_GEN_MEDIA_CONNECT_STATUS), MediaDisconnected);
    // Before activate, a set is refused at the transport level with ERROR_ACCESS_DENIED, not with
    // an NDIS status.
    nic.request(RequestSet, OID_802_11_BSSID_LIST_SCAN, {}, &e);
    EXPECT_EQ(e, ERROR_ACCESS_DENIED);
    // activate takes the bound adapter's id; a name that matches no adapter is
    // ERROR_INVALID_PARAMETER.
    EXPECT_EQ(nic.activate("{00000000-0000-0000-0000-000000000000}"), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(nic.activate(id_), ERROR_SUCCESS);
    EXPECT_EQ(nic.set(OID_802_11_BSSID_LIST_SCAN, {}).status, NDIS_STATUS_SUCCESS);

    // The block is exactly 556 bytes each way.
    RequestBlock block{};
    block.oid = OID_GEN_MEDIA_CONNECT_STATUS;
    // Each of the two size checks is one byte short on one side only, so either a short input or a
    // short output buffer is refused on its own.
    EXPECT_EQ(nic.control(IOCTL_NDIS_REQUEST, &block, sizeof block - 1, &block, sizeof block),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(nic.control(IOCTL_NDIS_REQUEST, &block, sizeof block, &block, sizeof block - 1),
              ERROR_INVALID_PARAMETER);
    // An unknown control code is refused as ERROR_INVALID_FUNCTION.
    EXPECT_EQ(nic.control(0x80000014, &block, sizeof block, &block, sizeof block),
              ERROR_INVALID_FUNCTION);
    // A buffer field that names no buffer of the process is refused before anything is sent.
    block.information_buffer = 0xFFFFFFF0;
    block.information_length = 4;
    EXPECT_EQ(nic.control(IOCTL_NDIS_REQUEST, &block, sizeof block, &block, sizeof block),
              ERROR_NOACCESS);
}

// ---- the OID table ----

struct QueryCase : orbx_testing::NamedCase {
    DWORD oid;
    DWORD length;           // enough for the answer
    DWORD short_status;     // with one byte too few (0: the OID takes a shorter buffer)
    DWORD needed;           // bytes needed
    DWORD idle_status;      // the answer when not associated
};

// Runs AnswerAndShortBuffer once for each QueryCase, on the RadioTest fixture.
class OidQueryTest : public RadioTest, public ::testing::WithParamInterface<QueryCase> {};

TEST_P(OidQueryTest, AnswerAndShortBuffer)
{
    const QueryCase& c = GetParam();
    Nic nic;
    ASSERT_EQ(nic.attach(id_), ERROR_SUCCESS);
    // full asks with length bytes. The status is idle_status because nothing is associated, and
    // only a successful answer reports done equal to needed.
    const Answer full = nic.query(c.oid, c.length);
    EXPECT_EQ(full.status, c.idle_status);
    if (c.idle_status == NDIS_STATUS_SUCCESS) {
        EXPECT_EQ(full.done, c.needed);
    } else {
        EXPECT_EQ(full.done, 0u);
    }
    // Asks with one byte fewer than needed. For MediaConnect that is 3 of 4: the status is
    // short_status, needed still reports 4, and done stays 0.
    Answer small = nic.query(c.oid, c.needed - 1);
    EXPECT_EQ(small.status, c.short_status);
    EXPECT_EQ(small.needed, c.needed);
    EXPECT_EQ(small.done, 0u);
    // Nothing is written into a buffer that is too short.
    EXPECT_EQ(small.data, std::vector<std::uint8_t>(c.needed - 1));
}

// Each case's length covers its needed size. BssidListEmpty needs only the 4-byte count of an
// empty list, but its short status is NDIS_STATUS_BUFFER_TOO_SHORT rather than INVALID_LENGTH.
// SupportedList needs 44 OIDs of 4 bytes, which is 176 bytes. Bssid and Rssi fail with
// NDIS_STATUS_ADAPTER_NOT_READY while idle.
INSTANTIATE_TEST_SUITE_P(
    Oids, OidQueryTest,
    ::testing::Values(
        QueryCase{"MediaConnect", OID_GEN_MEDIA_CONNECT_STATUS, 4, NDIS_STATUS_INVALID_LENGTH, 4, 0},
        QueryCase{"LinkSpeed", OID_GEN_LINK_SPEED, 8, NDIS_STATUS_INVALID_LENGTH, 4, 0},
        QueryCase{"PermanentAddress", OID_802_3_PERMANENT_ADDRESS, 6, NDIS_STATUS_INVALID_LENGTH, 6, 0},
        QueryCase{"CurrentAddress", OID_802_3_CURRENT_ADDRESS, 6, NDIS_STATUS_INVALID_LENGTH, 6, 0},
        QueryCase{"Ssid", OID_802_11_SSID, 36, NDIS_STATUS_INVALID_LENGTH, 36, 0},
        QueryCase{"Bssid", OID_802_11_BSSID, 6, NDIS_STATUS_INVALID_LENGTH, 6,
                  NDIS_STATUS_ADAPTER_NOT_READY},
        QueryCase{"Rssi", OID_802_11_RSSI, 4, NDIS_STATUS_INVALID_LENGTH, 4,
                  NDIS_STATUS_ADAPTER_NOT_READY},
        QueryCase{"Infrastructure", OID_802_11_INFRASTRUCTURE_MODE, 4, NDIS_STATUS_INVALID_LENGTH, 4, 0},
        QueryCase{"Authentication", OID_802_11_AUTHENTICATION_MODE, 4, NDIS_STATUS_INVALID_LENGTH, 4, 0},
        QueryCase{"Encryption", OID_802_11_ENCRYPTION_STATUS, 4, NDIS_STATUS_INVALID_LENGTH, 4, 0},
        QueryCase{"TypesSupported", OID_802_11_NETWORK_TYPES_SUPPORTED, 12, NDIS_STATUS_INVALID_LENGTH, 12, 0},
        QueryCase{"TypeInUse", OID_802_11_NETWORK_TYPE_IN_USE, 4, NDIS_STATUS_INVALID_LENGTH, 4, 0},
        QueryCase{"TxPower", OID_802_11_TX_POWER_LEVEL, 4, NDIS_STATUS_INVALID_LENGTH, 4, 0},
        QueryCase{"Fragmentation", OID_802_11_FRAGMENTATION_THRESHOLD, 4, NDIS_STATUS_INVALID_LENGTH, 4, 0},
        QueryCase{"Rts", OID_802_11_RTS_THRESHOLD, 4, NDIS_STATUS_INVALID_LENGTH, 4, 0},
        QueryCase{"DesiredRates", OID_802_11_DESIRED_RATES, 8, NDIS_STATUS_INVALID_LENGTH, 8, 0},
        QueryCase{"Configuration", OID_802_11_CONFIGURATION, 32, NDIS_STATUS_INVALID_LENGTH, 32, 0},
        QueryCase{"PowerMode", OID_802_11_POWER_MODE, 4, NDIS_STATUS_INVALID_LENGTH, 4, 0},
        QueryCase{"BssidListEmpty", OID_802_11_BSSID_LIST, 124, NDIS_STATUS_BUFFER_TOO_SHORT, 4, 0},
        QueryCase{"SupportedList", OID_GEN_SUPPORTED_LIST, 4096, NDIS_STATUS_INVALID_LENGTH, 44 * 4, 0}),
    orbx_testing::CaseName{});

TEST_F(RadioTest, IdleAnswers)
{
    Nic nic;
    ASSERT_EQ(nic.attach(id_), ERROR_SUCCESS);
    // The values of an adapter that is attached but has never associated.
    EXPECT_EQ(nic.query_u32(OID_GEN_MEDIA_CONNECT_STATUS), MediaDisconnected);
    EXPECT_EQ(nic.query_u32(OID_GEN_LINK_SPEED), 0u);
    EXPECT_EQ(nic.query_u32(OID_802_11_INFRASTRUCTURE_MODE), Infrastructure);
    EXPECT_EQ(nic.query_u32(OID_802_11_AUTHENTICATION_MODE), AuthOpen);
    EXPECT_EQ(nic.query_u32(OID_802_11_ENCRYPTION_STATUS), EncryptionDisabled);
    EXPECT_EQ(nic.query_u32(OID_802_11_POWER_MODE), PowerCAM);  // the chip's default option
    EXPECT_EQ(nic.query_u32(OID_802_11_TX_POWER_LEVEL), 100u);
    EXPECT_EQ(nic.query_u32(OID_802_11_RTS_THRESHOLD), 2347u);
    EXPECT_EQ(nic.query_u32(OID_802_11_FRAGMENTATION_THRESHOLD), 2346u);
    EXPECT_EQ(nic.query(OID_802_3_CURRENT_ADDRESS, 6).data,
              (std::vector<std::uint8_t>{0x00, 0x1D, 0x5E, 0x42, 0x00, 0x01}));
    // The idle SSID is 36 zero bytes: a zero length and no name.
    EXPECT_EQ(nic.query(OID_802_11_SSID, 36).data, std::vector<std::uint8_t>(36));
    const Answer types = nic.query(OID_802_11_NETWORK_TYPES_SUPPORTED, 12);
    EXPECT_EQ(types.data, (std::vector<std::uint8_t>{2, 0, 0, 0, 1, 0, 0, 0, 3, 0, 0, 0}));
    // Statistics take 8 bytes, or the low half in 4 (with 8 needed).
    const Answer low = nic.query(OID_GEN_RCV_OK, 4);
    EXPECT_EQ(low.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(low.done, 4u);
    EXPECT_EQ(low.needed, 8u);
    const Answer tiny = nic.query(OID_GEN_DIRECTED_BYTES_RCV, 3);
    EXPECT_EQ(tiny.status, NDIS_STATUS_INVALID_LENGTH);
    EXPECT_EQ(tiny.needed, 8u);
    EXPECT_EQ(nic.query(OID_GEN_XMIT_OK, 8).done, 8u);

    // The chip vendor's queries: the caller's header is checked, the answer starts at offset 8.
    std::vector<std::uint8_t> region(56);
    // The caller's header is two 4-byte words: the buffer's own size (56 here, 12 for the channel
    // query) and vendor_query_tag. Without the tag the driver answers NDIS_STATUS_INVALID_DATA, as
    // untagged shows.
    const std::uint32_t header[2] = {56, vendor_query_tag};
    std::memcpy(region.data(), header, 8);
    const Answer r = nic.request(RequestQuery, OID_VENDOR_REGION, region);
    EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.data.data() + 8)), "US");
    std::vector<std::uint8_t> channel(12);
    const std::uint32_t channel_header[2] = {12, vendor_query_tag};
    std::memcpy(channel.data(), channel_header, 8);
    const Answer ch = nic.request(RequestQuery, OID_VENDOR_CHANNEL, channel);
    EXPECT_EQ(ch.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(ch.data[8], 11);  // the ad hoc channel while not associated
    std::vector<std::uint8_t> untagged(16);
    // A 16-byte buffer passes the rates query's length check and fails only on its missing tag. A
    // 15-byte one fails on length.
    EXPECT_EQ(nic.request(RequestQuery, OID_VENDOR_RATES, untagged).status, NDIS_STATUS_INVALID_DATA);
    EXPECT_EQ(nic.query(OID_VENDOR_RATES, 15).status, NDIS_STATUS_INVALID_LENGTH);

    // What the driver does not know, or does not do in that direction.
    EXPECT_EQ(nic.query(0x0D010119, 4).status, NDIS_STATUS_NOT_SUPPORTED);
    EXPECT_EQ(nic.query(0xFF018008, 64).status, NDIS_STATUS_NOT_SUPPORTED);
    EXPECT_EQ(nic.set(OID_802_11_RSSI, u32_bytes(0)).status, NDIS_STATUS_NOT_SUPPORTED);
    EXPECT_EQ(nic.query(OID_802_11_ADD_WEP, 64).status, NDIS_STATUS_NOT_SUPPORTED);
    // Request type 7 is neither query nor set, so even a known OID is not supported.
    EXPECT_EQ(nic.request(7, OID_GEN_MEDIA_CONNECT_STATUS, std::vector<std::uint8_t>(4)).status,
              NDIS_STATUS_NOT_SUPPORTED);
}

struct SetCase : orbx_testing::NamedCase {
    DWORD oid;
    std::vector<std::uint8_t> good;
    DWORD needed;                     // a buffer shorter than this is refused with it
    std::vector<std::uint8_t> bad;    // well-sized but refused as invalid data (empty: none)
};

class OidSetTest : public RadioTest, public ::testing::WithParamInterface<SetCase> {};

TEST_P(OidSetTest, AcceptsRefusesAndNeeds)
{
    const SetCase& c = GetParam();
    Nic nic;
    ASSERT_EQ(nic.attach(id_), ERROR_SUCCESS);
    // An accepted set reports every byte it was given as done.
    const Answer good = nic.set(c.oid, c.good);
    EXPECT_EQ(good.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(good.done, c.good.size());
    // A zero-filled buffer one byte short of needed gives INVALID_LENGTH and reports needed. For
    // example, 35 bytes for the 36-byte SSID.
    const Answer small = nic.set(c.oid, std::vector<std::uint8_t>(c.needed - 1));
    EXPECT_EQ(small.status, NDIS_STATUS_INVALID_LENGTH);
    EXPECT_EQ(small.needed, c.needed);
    if (!c.bad.empty()) {
        EXPECT_EQ(nic.set(c.oid, c.bad).status, NDIS_STATUS_INVALID_DATA);
    }
}

// Builds a configuration record from the caller's length field and frequency in kHz, with a beacon
// period of 100 and every other field zero. The set case accepts 2412000 and refuses 5180000.
std::vector<std::uint8_t> configuration(std::uint32_t length, std::uint32_t khz)
{
    Configuration config{};
    config.length = length;
    config.beacon_period = 100;
    config.ds_config = khz;
    std::vector<std::uint8_t> out(sizeof config);
    std::memcpy(out.data(), &config, sizeof config);
    return out;
}

// Builds a key record: a KeyHeader whose length covers the header plus the key, the index and the
// key length, and a BSSID of six bssid_byte bytes (0xFF unless given). The key bytes follow the
// header.
std::vector<std::uint8_t> key_bytes(std::uint32_t index, const std::vector<std::uint8_t>& key,
                                    std::uint8_t bssid_byte = 0xFF)
{
    KeyHeader h{};
    h.length = static_cast<std::uint32_t>(sizeof h + key.size());
    h.key_index = index;
    h.key_length = static_cast<std::uint32_t>(key.size());
    std::memset(h.bssid, bssid_byte, 6);
    std::vector<std::uint8_t> out(sizeof h);
    std::memcpy(out.data(), &h, sizeof h);
    out.insert(out.end(), key.begin(), key.end());
    return out;
}

// Each bad value is well-sized but refused: an SSID whose length field says 33, a WEP index of 4,
// a key with key_pairwise set, OFDM5 as the type in use, and a 5180000 kHz frequency. Bssid and
// DesiredRates test no bad value.
INSTANTIATE_TEST_SUITE_P(
    Oids, OidSetTest,
    ::testing::Values(
        SetCase{"Ssid", OID_802_11_SSID, ssid_bytes("Cafe"), 36,
                [] { auto b = ssid_bytes(""); b[0] = 33; return b; }()},
        SetCase{"Bssid", OID_802_11_BSSID, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 6, {}},
        SetCase{"Infrastructure", OID_802_11_INFRASTRUCTURE_MODE, u32_bytes(1), 4, u32_bytes(3)},
        SetCase{"Authentication", OID_802_11_AUTHENTICATION_MODE, u32_bytes(7), 4, u32_bytes(8)},
        SetCase{"Encryption", OID_802_11_ENCRYPTION_STATUS, u32_bytes(5), 4, u32_bytes(3)},
        SetCase{"AddWep", OID_802_11_ADD_WEP, wep_bytes(0x80000001, wep_key13), 12,
                wep_bytes(4, wep_key13)},
        SetCase{"AddKey", OID_802_11_ADD_KEY, key_bytes(0, std::vector<std::uint8_t>(32, 7)), 32,
                key_bytes(key_pairwise, std::vector<std::uint8_t>(32, 7))},
        SetCase{"TypeInUse", OID_802_11_NETWORK_TYPE_IN_USE, u32_bytes(DS), 4, u32_bytes(OFDM5)},
        SetCase{"TxPower", OID_802_11_TX_POWER_LEVEL, u32_bytes(50), 4, u32_bytes(0)},
        SetCase{"Fragmentation", OID_802_11_FRAGMENTATION_THRESHOLD, u32_bytes(1500), 4, u32_bytes(100)},
        SetCase{"Rts", OID_802_11_RTS_THRESHOLD, u32_bytes(500), 4, u32_bytes(3000)},
        SetCase{"DesiredRates", OID_802_11_DESIRED_RATES, {108, 0, 0, 0, 0, 0, 0, 0}, 8, {}},
        SetCase{"Configuration", OID_802_11_CONFIGURATION, configuration(32, 2412000), 32,
                configuration(32, 5180000)},
        SetCase{"PowerMode", OID_802_11_POWER_MODE, u32_bytes(2), 4, u32_bytes(3)}),
    orbx_testing::CaseName{});

TEST_F(RadioTest, KeyRecordsLongerThanTheirBufferAreRefused)
{
    Nic nic;
    ASSERT_EQ(nic.attach(id_), ERROR_SUCCESS);
    auto wep = wep_bytes(0, wep_key13);
    wep.pop_back();  // Length says 25, the buffer holds 24
    const Answer a = nic.set(OID_802_11_ADD_WEP, wep);
    EXPECT_EQ(a.status, NDIS_STATUS_INVALID_LENGTH);
    // needed reports the record's own Length, 25, not the buffer's size.
    EXPECT_EQ(a.needed, 25u);
    // The ad hoc WPA key as the utility builds it: Length 71 in a 1000-byte buffer.
    auto key = key_bytes(0, std::vector<std::uint8_t>(32, 1));
    // Overwrites the first word, Length, with 71 and pads the buffer to 1000 bytes. A Length that
    // fits within a larger buffer is accepted.
    std::uint32_t length = 71;
    std::memcpy(key.data(), &length, 4);
    key.resize(1000);
    EXPECT_EQ(nic.set(OID_802_11_ADD_KEY, key).status, NDIS_STATUS_SUCCESS);
}

// ---- scanning ----

TEST_F(RadioTest, ScanTakesItsTimeThenListsWhatIsHeard)
{
    Nic nic;
    ASSERT_EQ(nic.attach(id_), ERROR_SUCCESS);
    hostd::AdapterState before;
    // before's scan count is the baseline for the wait below, so a scan that finished earlier
    // cannot satisfy it.
    ASSERT_EQ(watcher_.current(&before), ERROR_SUCCESS);
    const auto started = Clock::now();
    ASSERT_EQ(nic.set(OID_802_11_BSSID_LIST_SCAN, {}).status, NDIS_STATUS_SUCCESS);
    // Until the scan completes the list stays as it was: empty.
    const Answer early = nic.query(OID_802_11_BSSID_LIST, 4096);
    EXPECT_EQ(early.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(early.u32(), 0u);
    // Waits until scans_done grows, then checks that at least the scenario's scan time has passed
    // since the request.
    wait_for([&](const hostd::AdapterState& s) { return s.scans_done > before.scans_done; });
    EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(test_scan_ms));

    // The usual read: a small buffer learns the size, a second read gets the list.
    const Answer small = nic.query(OID_802_11_BSSID_LIST, 124);
    ASSERT_EQ(small.status, NDIS_STATUS_BUFFER_TOO_SHORT);
    ASSERT_GT(small.needed, 124u);
    // Asking with 124 + needed bytes leaves room to spare; done reports exactly the list's size.
    const Answer list = nic.query(OID_802_11_BSSID_LIST, 124 + small.needed);
    ASSERT_EQ(list.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(list.done, small.needed);
    ASSERT_EQ(list.u32(), heard_networks);
    // Entries start after the 4-byte count. Each entry's length field is the step to the next,
    // because entries carry IEs of varying length. The walk must end exactly at done.
    std::size_t pos = 4;
    bool hidden_seen = false, cafe_seen = false;
    for (unsigned i = 0; i < heard_networks; ++i) {
        WlanBssidEx e;
        ASSERT_LE(pos + sizeof e, list.done);
        std::memcpy(&e, list.data.data() + pos, sizeof e);
        // An entry's length must cover its fixed part plus its IEs.
        ASSERT_GE(e.length, sizeof e + e.ie_length);
        const std::string ssid(reinterpret_cast<const char*>(e.ssid.ssid), e.ssid.length);
        // Far is never listed; the NotInRange join case below also leaves it searching.
        EXPECT_NE(ssid, "Far");
        // The hidden network is found by the last byte of its BSSID, since its SSID comes back
        // empty.
        if (e.mac[5] == 0x09) {
            hidden_seen = true;
            EXPECT_EQ(e.ssid.length, 0u);
        }
        if (ssid == "Cafe") {
            cafe_seen = true;
            EXPECT_EQ(e.rssi, -50);
            EXPECT_EQ(e.privacy, 0u);
            EXPECT_EQ(e.configuration.ds_config, 2437000u);
        }
        if (ssid == "Cell") {
            EXPECT_EQ(e.infrastructure_mode, IBSS);
        }
        if (ssid == "Wpa2") {
            EXPECT_EQ(e.privacy, 1u);
        }
        pos += e.length;
    }
    EXPECT_EQ(pos, list.done);
    EXPECT_TRUE(hidden_seen && cafe_seen);
}

// ---- association by security kind ----

struct Join : orbx_testing::NamedCase {
    // Applies the security settings, and for WPA hands credentials to the supplicant, before the
    // SSID is set.
    std::function<void(Nic&, const std::string& id)> configure;
    std::string ssid;
    const char* link;  // where the attempt ends
};

// Sends a supplicant configuration for the adapter through the shared daemon connection. The tests
// use kind 1 with a passphrase and SSID, kind 2 with a user and password, and kind 0 with empty
// strings to stop it. Only the call's success is checked here; wrong credentials show up later as
// the link state.
void supplicant(const std::string& id, std::uint32_t kind, const std::string& passphrase,
                const std::string& ssid, const std::string& user = {},
                const std::string& password = {})
{
    hostd::SupplicantConfigureRequest request;
    request.net_cfg_instance_id = id;
    request.kind = kind;
    request.passphrase = passphrase;
    request.ssid = ssid;
    request.user = user;
    request.password = password;
    hostd::SupplicantConfigureReply reply;
    EXPECT_EQ(hostd::SharedConnection::instance().call(request, reply), ERROR_SUCCESS);
}

// Infrastructure mode, open authentication, no encryption.
void open_settings(Nic& nic)
{
    nic.set_u32(OID_802_11_INFRASTRUCTURE_MODE, Infrastructure);
    nic.set_u32(OID_802_11_AUTHENTICATION_MODE, AuthOpen);
    nic.set_u32(OID_802_11_ENCRYPTION_STATUS, EncryptionDisabled);
}

// Adds the key in the given slot with key_transmit set before turning WEP on. auth chooses open,
// shared or automatic switching.
void wep_settings(Nic& nic, DWORD auth, std::uint32_t slot, const std::vector<std::uint8_t>& key)
{
    nic.set_u32(OID_802_11_INFRASTRUCTURE_MODE, Infrastructure);
    nic.set_u32(OID_802_11_AUTHENTICATION_MODE, auth);
    // A refused key fails the case here rather than at the link.
    EXPECT_EQ(nic.set(OID_802_11_ADD_WEP, wep_bytes(slot | key_transmit, key)).status,
              NDIS_STATUS_SUCCESS);
    nic.set_u32(OID_802_11_ENCRYPTION_STATUS, WEPEnabled);
}

// Only the modes are set: WPA keys come from the supplicant, so the personal cases start with a
// key-absent encryption status.
void wpa_settings(Nic& nic, DWORD auth, DWORD encryption)
{
    nic.set_u32(OID_802_11_INFRASTRUCTURE_MODE, Infrastructure);
    nic.set_u32(OID_802_11_AUTHENTICATION_MODE, auth);
    nic.set_u32(OID_802_11_ENCRYPTION_STATUS, encryption);
}

class JoinTest : public RadioTest, public ::testing::WithParamInterface<Join> {};

TEST_P(JoinTest, EndsAsTheNetworkDecides)
{
    const Join& j = GetParam();
    Nic nic;
    ASSERT_EQ(nic.attach(id_), ERROR_SUCCESS);
    j.configure(nic, id_);
    // Setting the SSID starts the attempt. settle gives the state it ends in, and refusal carries
    // the reason, printed on failure.
    nic.set_ssid(j.ssid);
    const hostd::AdapterState s = settle();
    EXPECT_EQ(s.link, j.link) << s.refusal;
    // Only an associated link reports connected media, an SSID, a BSSID, a signal below -40 and a
    // nonzero speed.
    const bool up = std::string(j.link) == "associated";
    EXPECT_EQ(nic.query_u32(OID_GEN_MEDIA_CONNECT_STATUS), up ? MediaConnected : MediaDisconnected);
    const Answer ssid = nic.query(OID_802_11_SSID, 36);
    if (up) {
        // The SSID answer is a 4-byte length followed by the name.
        EXPECT_EQ(ssid.u32(), j.ssid.size());
        EXPECT_EQ(std::string(ssid.data.begin() + 4, ssid.data.begin() + 4 + j.ssid.size()), j.ssid);
        EXPECT_EQ(nic.query(OID_802_11_BSSID, 6).status, NDIS_STATUS_SUCCESS);
        EXPECT_LT(static_cast<std::int32_t>(nic.query_u32(OID_802_11_RSSI)), -40);
        EXPECT_GT(nic.query_u32(OID_GEN_LINK_SPEED), 0u);
    } else if (s.link == "refused") {
        EXPECT_EQ(ssid.u32(), 0u);
        EXPECT_FALSE(s.refusal.empty());
    }
}

// OpenWhileWepIsOn turns WEP on for an open network. SharedNetworkRefusesAutomatic offers
// automatic switching to a shared-key network. Wpa2PskWithWpaMode gives the right passphrase under
// the WPA mode. Wpa2PskWaitsForTheSupplicant gives no credentials and stops at authenticating. Far
// is never heard and stays searching.
INSTANTIATE_TEST_SUITE_P(
    Security, JoinTest,
    ::testing::Values(
        Join{"Open", [](Nic& n, const std::string&) { open_settings(n); }, "Cafe", "associated"},
        Join{"HiddenByName", [](Nic& n, const std::string&) { open_settings(n); }, "Hidden",
             "associated"},
        Join{"OpenWhileWepIsOn",
             [](Nic& n, const std::string&) { wep_settings(n, AuthOpen, 0, wep_key13); }, "Cafe",
             "refused"},
        Join{"WepRightKey",
             [](Nic& n, const std::string&) { wep_settings(n, AuthOpen, 0, wep_key13); }, "WepOpen",
             "associated"},
        Join{"WepWrongKey",
             [](Nic& n, const std::string&) {
                 auto key = wep_key13;
                 key[12] ^= 1;
                 wep_settings(n, AuthOpen, 0, key);
             },
             "WepOpen", "refused"},
        Join{"SharedKey",
             [](Nic& n, const std::string&) { wep_settings(n, AuthShared, 1, shared_key5); },
             "WepShared", "associated"},
        Join{"SharedNetworkRefusesAutomatic",
             [](Nic& n, const std::string&) { wep_settings(n, AuthAutoSwitch, 1, shared_key5); },
             "WepShared", "refused"},
        Join{"SharedKeyWrongKey",
             [](Nic& n, const std::string&) {
                 wep_settings(n, AuthShared, 1, {0x1a, 0x2b, 0x3c, 0x4d, 0x5f});
             },
             "WepShared", "refused"},
        Join{"WpaPsk",
             [](Nic& n, const std::string& id) {
                 supplicant(id, 1, "wpa passphrase 1", "Wpa");
                 wpa_settings(n, AuthWPAPSK, TKIPKeyAbsent);
             },
             "Wpa", "associated"},
        Join{"WpaPskWrongPassphrase",
             [](Nic& n, const std::string& id) {
                 // Differs from the accepted WPA passphrase only in its last character.
                 supplicant(id, 1, "wpa passphrase 2", "Wpa");
                 wpa_settings(n, AuthWPAPSK, TKIPKeyAbsent);
             },
             "Wpa", "refused"},
        Join{"Wpa2Psk",
             [](Nic& n, const std::string& id) {
                 supplicant(id, 1, "wpa2 passphrase", "Wpa2");
                 wpa_settings(n, AuthWPA2PSK, AESKeyAbsent);
             },
             "Wpa2", "associated"},
        Join{"Wpa2PskWaitsForTheSupplicant",
             [](Nic& n, const std::string&) { wpa_settings(n, AuthWPA2PSK, AESKeyAbsent); },
             "Wpa2", "authenticating"},
        Join{"Wpa2PskWithWpaMode",
             [](Nic& n, const std::string& id) {
                 supplicant(id, 1, "wpa2 passphrase", "Wpa2");
                 wpa_settings(n, AuthWPAPSK, AESKeyAbsent);
             },
             "Wpa2", "refused"},
        Join{"Peap",
             [](Nic& n, const std::string& id) {
                 // The PEAP cases give no passphrase or SSID, only a user name and password, and
                 // set AESEnabled directly.
                 supplicant(id, 2, "", "", "alice", "pw");
                 wpa_settings(n, AuthWPA2, AESEnabled);
             },
             "Corp", "associated"},
        Join{"PeapWrongPassword",
             [](Nic& n, const std::string& id) {
                 supplicant(id, 2, "", "", "alice", "nope");
                 wpa_settings(n, AuthWPA2, AESEnabled);
             },
             "Corp", "refused"},
        Join{"NotInRange", [](Nic& n, const std::string&) { open_settings(n); }, "Far",
             "searching"}),
    orbx_testing::CaseName{});

TEST_F(RadioTest, CredentialsHandedOverAfterTheNameComplete)
{
    Nic nic;
    ASSERT_EQ(nic.attach(id_), ERROR_SUCCESS);
    wpa_settings(nic, AuthWPA2PSK, AESKeyAbsent);
    nic.set_ssid("Wpa2");
    // With WPA2-PSK set but no credentials yet, the attempt waits at authenticating and the
    // encryption stays key-absent.
    EXPECT_EQ(settle().link, "authenticating");
    EXPECT_EQ(nic.query_u32(OID_802_11_ENCRYPTION_STATUS), AESKeyAbsent);
    // Credentials given afterwards let the waiting attempt finish without setting the SSID again.
    supplicant(id_, 1, "wpa2 passphrase", "Wpa2");
    const auto s = wait_for([](const hostd::AdapterState& st) { return st.link == "associated"; });
    EXPECT_EQ(s.supplicant_status, 16u);
    // The key is now in place, so the status moves from key-absent to enabled.
    EXPECT_EQ(nic.query_u32(OID_802_11_ENCRYPTION_STATUS), AESEnabled);
    // Stopping the supplicant closes the port: the keys go with it.
    supplicant(id_, 0, "", "");
    EXPECT_EQ(nic.query_u32(OID_GEN_MEDIA_CONNECT_STATUS), MediaDisconnected);
}

TEST_F(RadioTest, DisassociateAndAnEmptyNameEndTheLink)
{
    Nic nic;
    ASSERT_EQ(nic.attach(id_), ERROR_SUCCESS);
    open_settings(nic);
    nic.set_ssid("Cafe");
    ASSERT_EQ(settle().link, "associated");
    // Disassociate drops the media at once; the query that follows needs no wait.
    ASSERT_EQ(nic.set(OID_802_11_DISASSOCIATE, {}).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(nic.query_u32(OID_GEN_MEDIA_CONNECT_STATUS), MediaDisconnected);
    // Setting the same name again reconnects.
    nic.set_ssid("Cafe");
    ASSERT_EQ(settle().link, "associated");
    // An empty SSID also ends the link and clears the reported name.
    nic.set_ssid("");
    EXPECT_EQ(nic.query_u32(OID_GEN_MEDIA_CONNECT_STATUS), MediaDisconnected);
    EXPECT_EQ(nic.query(OID_802_11_SSID, 36).u32(), 0u);
}

// ---- ad hoc ----

TEST_F(RadioTest, AdhocJoinsACellOfThatNameOrStartsOne)
{
    Nic nic;
    ASSERT_EQ(nic.attach(id_), ERROR_SUCCESS);
    // In IBSS mode an existing cell named Cell is joined, and its BSSID becomes the adapter's.
    nic.set_u32(OID_802_11_INFRASTRUCTURE_MODE, IBSS);
    nic.set_u32(OID_802_11_AUTHENTICATION_MODE, AuthOpen);
    nic.set_u32(OID_802_11_ENCRYPTION_STATUS, EncryptionDisabled);
    nic.set_ssid("Cell");
    ASSERT_EQ(settle().link, "associated");
    EXPECT_EQ(nic.query(OID_802_11_BSSID, 6).data,
              (std::vector<std::uint8_t>{0x02, 0, 0, 0, 0, 0x0A}));
    // Infrastructure networks are not joined in ad hoc mode: a cell of that name is started.
    ASSERT_EQ(nic.set(OID_802_11_CONFIGURATION, configuration(32, 2422000)).status,
              NDIS_STATUS_SUCCESS);
    nic.set_ssid("Cafe");
    ASSERT_EQ(settle().link, "associated");
    const Answer bssid = nic.query(OID_802_11_BSSID, 6);
    EXPECT_EQ(bssid.data[0] & 0x03, 0x02);  // locally administered, unicast
    EXPECT_NE(bssid.data, (std::vector<std::uint8_t>{0x02, 0, 0, 0, 0, 0x01}));
    // The configuration set before the SSID gives the started cell its frequency, 2422000 kHz.
    const Answer config = nic.query(OID_802_11_CONFIGURATION, 32);
    Configuration c;
    std::memcpy(&c, config.data.data(), sizeof c);
    EXPECT_EQ(c.ds_config, 2422000u);
    // No DHCP server in a cell: an automatic private address.
    EXPECT_EQ(wait_address().address.rfind("169.254.", 0), 0u);
}

TEST_F(RadioTest, WpaNoneCellNeedsItsKey)
{
    Nic nic;
    ASSERT_EQ(nic.attach(id_), ERROR_SUCCESS);
    nic.set_u32(OID_802_11_INFRASTRUCTURE_MODE, IBSS);
    nic.set_u32(OID_802_11_AUTHENTICATION_MODE, AuthWPANone);
    nic.set_u32(OID_802_11_ENCRYPTION_STATUS, TKIPEnabled);
    // The first key set is not the one derived for WpaCell, so the join is refused.
    const std::vector<std::uint8_t> wrong(32, 0);
    ASSERT_EQ(nic.set(OID_802_11_ADD_KEY, key_bytes(0, wrong)).status,
              NDIS_STATUS_SUCCESS);
    nic.set_ssid("WpaCell");
    EXPECT_EQ(settle().link, "refused");
    // The key derived from the passphrase with the SSID as salt is accepted. Setting the SSID
    // again retries the join.
    const std::vector<std::uint8_t> right = psk_of("adhoc wpa key", "WpaCell");
    ASSERT_EQ(nic.set(OID_802_11_ADD_KEY, key_bytes(0, right)).status,
              NDIS_STATUS_SUCCESS);
    nic.set_ssid("WpaCell");
    EXPECT_EQ(settle().link, "associated");
}

// ---- the IP side ----

std::vector<std::uint8_t> adapters_info_buffer(ULONG& size)
{
    size = 640;
    std::vector<std::uint8_t> buffer(size);
    DWORD e = GetAdaptersInfo(reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data()), &size);
    if (e == ERROR_BUFFER_OVERFLOW) {
        buffer.resize(size);
        e = GetAdaptersInfo(reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data()), &size);
    }
    EXPECT_EQ(e, ERROR_SUCCESS);
    return buffer;
}

TEST_F(RadioTest, DhcpAfterAssociationAndTheIpHelperLists)
{
    Nic nic;
    ASSERT_EQ(nic.attach(id_), ERROR_SUCCESS);
    // Before any association the adapter is already listed, and 640 bytes is too few for its one
    // record; the size needed comes back in size.
    ULONG size = 640;
    std::vector<std::uint8_t> small(size);
    EXPECT_EQ(GetAdaptersInfo(reinterpret_cast<IP_ADAPTER_INFO*>(small.data()), &size),
              ERROR_BUFFER_OVERFLOW);
    EXPECT_EQ(size, sizeof(IP_ADAPTER_INFO));

    open_settings(nic);
    nic.set_ssid("Cafe");
    const auto state = wait_address();
    // Cafe's DHCP server hands out an address in 192.168.1.x.
    EXPECT_EQ(state.address.rfind("192.168.1.", 0), 0u);

    const auto buffer = adapters_info_buffer(size);
    const auto* info = reinterpret_cast<const IP_ADAPTER_INFO*>(buffer.data());
    // With one adapter the list has no next entry.
    EXPECT_EQ(info->Next, nullptr);
    EXPECT_STREQ(info->AdapterName, id_.c_str());
    EXPECT_STREQ(info->Description, "VENTORA WideSpan(TM) 240 Wireless USB 2.0 Adapter ORBX420");
    EXPECT_EQ(info->AddressLength, 6u);
    EXPECT_EQ(info->Address[5], 0x01);
    EXPECT_EQ(info->Type, IF_TYPE_IEEE80211);
    EXPECT_EQ(info->DhcpEnabled, 1u);
    EXPECT_STREQ(info->IpAddressList.IpAddress.String, state.address.c_str());
    EXPECT_STREQ(info->IpAddressList.IpMask.String, "255.255.255.0");
    EXPECT_STREQ(info->GatewayList.IpAddress.String, "192.168.1.1");
    EXPECT_STREQ(info->DhcpServer.IpAddress.String, "192.168.1.1");
    // The lease must have been obtained before it expires.
    EXPECT_GT(info->LeaseExpires, info->LeaseObtained);

    // The interface table: ask with 0, then with what it says.
    ULONG table_size = 0;
    ASSERT_EQ(GetInterfaceInfo(nullptr, &table_size), ERROR_INSUFFICIENT_BUFFER);
    std::vector<std::uint8_t> table(table_size);
    auto* interfaces = reinterpret_cast<IP_INTERFACE_INFO*>(table.data());
    ASSERT_EQ(GetInterfaceInfo(interfaces, &table_size), ERROR_SUCCESS);
    ASSERT_EQ(interfaces->NumAdapters, 1);
    // The interface name is the id after \DEVICE\TCPIP_, in 16-bit characters; the comparison
    // widens each byte of the expected text.
    const std::string expected = "\\DEVICE\\TCPIP_" + id_;
    EXPECT_EQ(std::u16string(interfaces->Adapter[0].Name),
              std::u16string(expected.begin(), expected.end()));
    // Both tables give the adapter the same index, which release and renew take.
    EXPECT_EQ(interfaces->Adapter[0].Index, info->Index);

    // Release and renew.
    IP_ADAPTER_INDEX_MAP map = interfaces->Adapter[0];
    EXPECT_EQ(IpReleaseAddress(&map), ERROR_SUCCESS);
    EXPECT_EQ(adapters_info_buffer(size).size(), sizeof(IP_ADAPTER_INFO));
    EXPECT_STREQ(reinterpret_cast<const IP_ADAPTER_INFO*>(adapters_info_buffer(size).data())
                     ->IpAddressList.IpAddress.String,
                 "0.0.0.0");
    // Renew brings the same address back.
    EXPECT_EQ(IpRenewAddress(&map), ERROR_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<const IP_ADAPTER_INFO*>(adapters_info_buffer(size).data())
                     ->IpAddressList.IpAddress.String,
                 state.address.c_str());
    // An index that no adapter has is refused.
    IP_ADAPTER_INDEX_MAP unknown{};
    unknown.Index = 99;
    EXPECT_EQ(IpRenewAddress(&unknown), ERROR_INVALID_PARAMETER);
}

TEST_F(RadioTest, NoDhcpGivesAnAutomaticPrivateAddress)
{
    Nic nic;
    ASSERT_EQ(nic.attach(id_), ERROR_SUCCESS);
    open_settings(nic);
    nic.set_ssid("Static");
    const auto state = wait_address();
    EXPECT_EQ(state.address.rfind("169.254.", 0), 0u) << state.address;
    ULONG size = 0;
    const auto buffer = adapters_info_buffer(size);
    const auto* info = reinterpret_cast<const IP_ADAPTER_INFO*>(buffer.data());
    // The automatic private address comes with a /16 mask and no gateway.
    EXPECT_STREQ(info->IpAddressList.IpMask.String, "255.255.0.0");
    EXPECT_STREQ(info->GatewayList.IpAddress.String, "0.0.0.0");
    IP_ADAPTER_INDEX_MAP map{};
    map.Index = info->Index;
    EXPECT_EQ(IpRenewAddress(&map), ERROR_TIMEOUT);  // nobody answers DHCP here
    // Once disassociated, renew fails for the lost link instead of timing out.
    nic.set_u32(OID_802_11_DISASSOCIATE, 0);
    EXPECT_EQ(IpRenewAddress(&map), ERROR_DEVICE_NOT_CONNECTED);
}

// Converts dotted text into the network-order IPAddr the ICMP calls take.
IPAddr address(const std::string& text)
{
    return ::inet_addr(text.c_str());
}

// replies is IcmpSendEcho's count, error the last error when that count is 0, and rtt the first
// reply's round trip or 0.
struct Echo {
    DWORD replies;
    DWORD error;
    ULONG rtt;
};

// Sends one echo and, on a reply, checks that the address and payload come back unchanged. The
// reply buffer holds one ICMP_ECHO_REPLY, the 32 data bytes and 8 more.
Echo ping(const std::string& to, DWORD timeout_ms = 200)
{
    HANDLE icmp = IcmpCreateFile();
    EXPECT_NE(icmp, INVALID_HANDLE_VALUE);
    // The text padded with zeros to 32 bytes.
    const char data[32] = "orbx echo";
    std::vector<std::uint8_t> reply(sizeof(ICMP_ECHO_REPLY) + sizeof data + 8);
    const DWORD n = IcmpSendEcho(icmp, address(to), data, sizeof data, nullptr, reply.data(),
                                 static_cast<DWORD>(reply.size()), timeout_ms);
    // GetLastError is read right away, before later calls can change it.
    const DWORD error = n ? 0 : GetLastError();
    const auto* r = reinterpret_cast<const ICMP_ECHO_REPLY*>(reply.data());
    if (n) {
        EXPECT_EQ(r->Address, address(to));
        EXPECT_EQ(r->DataSize, sizeof data);
        EXPECT_EQ(std::memcmp(r->Data, data, sizeof data), 0);
    }
    IcmpCloseHandle(icmp);
    return {n, error, n ? r->RoundTripTime : 0};
}

TEST_F(RadioTest, EchoAnswersFromTheScenario)
{
    EXPECT_EQ(ping("198.51.100.7").error, IP_DEST_NET_UNREACHABLE);  // no address yet
    // Loopback answers before the adapter has an address.
    EXPECT_EQ(ping("127.0.0.1").replies, 1u);

    Nic nic;
    ASSERT_EQ(nic.attach(id_), ERROR_SUCCESS);
    open_settings(nic);
    nic.set_ssid("Cafe");
    const std::string own = wait_address().address;
    // The 64-bit transmit counter, read before the echoes.
    const Answer sent_before = nic.query(OID_GEN_DIRECTED_FRAMES_XMIT, 8);
    EXPECT_EQ(ping(own).replies, 1u);
    const Echo gateway = ping("192.168.1.1");
    EXPECT_EQ(gateway.replies, 1u);
    EXPECT_GT(gateway.rtt, 0u);
    EXPECT_EQ(ping("198.51.100.7").replies, 1u);          // the Internet answers here
    EXPECT_EQ(ping("192.168.1.77").error, IP_REQ_TIMED_OUT);  // nobody at that address
    // The echoes went over the air.
    std::uint64_t before = 0, after = 0;
    std::memcpy(&before, sent_before.data.data(), 8);
    const Answer sent_after = nic.query(OID_GEN_DIRECTED_FRAMES_XMIT, 8);
    std::memcpy(&after, sent_after.data.data(), 8);
    // Of the four echoes, at least three must have added to the counter; the one to the adapter's
    // own address need not.
    EXPECT_GE(after, before + 3);

    // NoNet gives a 10.9.0.x address whose gateway answers but beyond which nothing does.
    nic.set_ssid("NoNet");
    wait_for([](const hostd::AdapterState& s) { return s.address.rfind("10.9.0.", 0) == 0; });
    EXPECT_EQ(ping("10.9.0.1").replies, 1u);               // the gateway answers
    EXPECT_EQ(ping("198.51.100.7").error, IP_REQ_TIMED_OUT);  // the Internet does not
}

// ---- the adapter comes and goes ----

TEST_F(RadioTest, UnplugMidAssociation)
{
    // Reloads the test scenario with its 18-character "associate_ms": 10 replaced, so association
    // takes 3000 ms and the unplug lands while the link is associating.
    load(std::string(test_scenario).replace(std::string(test_scenario).find("\"associate_ms\": 10"),
                                            18, "\"associate_ms\": 3000"));
    Nic nic;
    ASSERT_EQ(nic.attach(id_), ERROR_SUCCESS);
    open_settings(nic);
    nic.set_ssid("Cafe");
    hostd::AdapterState s;
    ASSERT_EQ(watcher_.current(&s), ERROR_SUCCESS);
    EXPECT_EQ(s.link, "associating");
    DeviceNode node;
    // Unplugging ends the open binding: requests fail as disconnected, the IP helper lists no
    // adapters, and a new bind finds nothing.
    ASSERT_EQ(unplug_device("", &node), ERROR_SUCCESS);

    DWORD e = 0;
    nic.request(RequestQuery, OID_GEN_MEDIA_CONNECT_STATUS, std::vector<std::uint8_t>(4), &e);
    EXPECT_EQ(e, ERROR_DEVICE_NOT_CONNECTED);
    ULONG size = 0;
    EXPECT_EQ(GetAdaptersInfo(nullptr, &size), ERROR_NO_DATA);
    EXPECT_EQ(nic.bind(id_), ERROR_FILE_NOT_FOUND);

    ASSERT_EQ(plug_device("", &node), ERROR_SUCCESS);
    // The old binding belongs to the adapter that went; binding anew works.
    nic.request(RequestQuery, OID_GEN_MEDIA_CONNECT_STATUS, std::vector<std::uint8_t>(4), &e);
    EXPECT_EQ(e, ERROR_DEVICE_NOT_CONNECTED);
    ASSERT_EQ(nic.bind(id_), ERROR_SUCCESS);
    EXPECT_EQ(nic.query_u32(OID_GEN_MEDIA_CONNECT_STATUS), MediaDisconnected);
    EXPECT_EQ(nic.query(OID_802_11_SSID, 36).u32(), 0u);
    ASSERT_EQ(watcher_.current(&s), ERROR_SUCCESS);
    // The replugged adapter starts idle with no address; the earlier attempt does not resume.
    EXPECT_EQ(s.link, "idle");
    EXPECT_EQ(s.address, "0.0.0.0");
}

TEST_F(RadioTest, LinkLostWhenTheSignalFallsAwayAndFoundAgain)
{
    // Each rssi point is [seconds, dBm]: -50 until 1.5 s, -100 from 1.55 to 2.5 s, then -55, so
    // the link is lost and then found again.
    load(R"({"timing": {"scan_ms": 50, "associate_ms": 5, "dhcp_ms": 5, "beacon_check_ms": 10},
             "networks": [{"ssid": "Fading", "bssid": "02:00:00:00:01:01", "subnet": "10.1.0.0/24",
                           "rssi": [[0, -50], [1.5, -50], [1.55, -100], [2.5, -100], [2.55, -55]]}]})");
    Nic nic;
    ASSERT_EQ(nic.attach(id_), ERROR_SUCCESS);
    open_settings(nic);
    nic.set_ssid("Fading");
    EXPECT_EQ(settle().link, "associated");
    // Losing the link sets searching and clears the address.
    auto lost = wait_for([](const hostd::AdapterState& s) { return s.link == "searching"; });
    EXPECT_EQ(lost.address, "0.0.0.0");
    EXPECT_EQ(nic.query_u32(OID_GEN_MEDIA_CONNECT_STATUS), MediaDisconnected);
    // The adapter rejoins on its own when the signal returns, without the SSID being set again.
    auto back = wait_for([](const hostd::AdapterState& s) { return s.link == "associated"; });
    EXPECT_EQ(back.ssid, "Fading");
}

TEST_F(RadioTest, LinkLostWhenTheNetworkDisappears)
{
    load(R"({"timing": {"scan_ms": 50, "associate_ms": 5, "dhcp_ms": 5, "beacon_check_ms": 10},
             "networks": [{"ssid": "Gone", "bssid": "02:00:00:00:01:02", "rssi": -40,
                           "disappears": 1.5}]})");
    Nic nic;
    ASSERT_EQ(nic.attach(id_), ERROR_SUCCESS);
    open_settings(nic);
    nic.set_ssid("Gone");
    EXPECT_EQ(settle().link, "associated");
    wait_for([](const hostd::AdapterState& s) { return s.link == "searching"; });
    // With the network gone, the signal query reports not ready.
    EXPECT_EQ(nic.query(OID_802_11_RSSI, 4).status, NDIS_STATUS_ADAPTER_NOT_READY);
}

TEST_F(RadioTest, ChipOptionsAreReadWhenTheDeviceStarts)
{
    std::vector<DeviceNode> nodes;
    ASSERT_EQ(enumerate_devices(&nodes, true), ERROR_SUCCESS);
    ASSERT_FALSE(nodes.empty());
    // The adapter's driver settings live under the class key named by its driver_key.
    const std::string key = "SYSTEM\\CurrentControlSet\\Control\\Class\\" + nodes[0].driver_key;
    HKEY h = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, key, KEY_ALL_ACCESS, &h), ERROR_SUCCESS);
    // Each value is a single digit, so a length of 1 writes it without a terminator.
    for (auto [name, value] : {std::pair<const char*, const char*>{"gPowerUsage", "1"},
                               {"gDot11Mode", "3"}})
        ASSERT_EQ(RegSetValueEx(h, name, REG_SZ, reinterpret_cast<const BYTE*>(value), 1),
                  ERROR_SUCCESS);
    RegCloseKey(h);

    Nic nic;
    ASSERT_EQ(nic.attach(id_), ERROR_SUCCESS);
    EXPECT_EQ(nic.query_u32(OID_802_11_POWER_MODE), PowerCAM);  // not read yet
    // Disabling and enabling the device restarts it and rereads the options. The old binding ends
    // with it, so the Nic binds and activates again.
    ASSERT_EQ(CM_Disable_DevNode(nodes[0].devinst, CM_DISABLE_POLITE), CR_SUCCESS);
    ASSERT_EQ(CM_Enable_DevNode(nodes[0].devinst, 0), CR_SUCCESS);
    ASSERT_EQ(nic.bind(id_), ERROR_SUCCESS);
    ASSERT_EQ(nic.activate(id_), ERROR_SUCCESS);
    EXPECT_EQ(nic.query_u32(OID_802_11_POWER_MODE), PowerMaxPSP);
    // An 802.11g-only radio does not hear 802.11b networks.
    hostd::AdapterState before;
    ASSERT_EQ(watcher_.current(&before), ERROR_SUCCESS);
    ASSERT_EQ(nic.set(OID_802_11_BSSID_LIST_SCAN, {}).status, NDIS_STATUS_SUCCESS);
    wait_for([&](const hostd::AdapterState& s) { return s.scans_done > before.scans_done; });
    // Two fewer networks are listed than the scenario normally lets the adapter hear.
    EXPECT_EQ(nic.query(OID_802_11_BSSID_LIST, 8192).u32(), heard_networks - 2);
}

// ---- completion paths, threads and processes ----

TEST_F(RadioTest, PendingCompletionThroughTheEvent)
{
    Nic nic;
    ASSERT_EQ(nic.attach(id_), ERROR_SUCCESS);
    // Arms a fault on the request control code so the request below pends and completes later,
    // through the event.
    ASSERT_EQ(set_device_fault("QVEPROT5", IOCTL_NDIS_REQUEST, 1, 1000, 0), ERROR_SUCCESS);
    std::vector<std::uint8_t> buffer(4, 0xEE);
    // BufferRef gives the value by which the request block names the caller's buffer.
    BufferRef ref(buffer.data());
    RequestBlock block{};
    block.oid = OID_GEN_MEDIA_CONNECT_STATUS;
    block.information_buffer = ref.value();
    block.information_length = 4;
    OVERLAPPED ov{};
    ov.hEvent = CreateEvent(TRUE, TRUE, nullptr);  // reset when the I/O starts
    DWORD bytes = 0;
    ASSERT_FALSE(DeviceIoControl(nic.handle(), IOCTL_NDIS_REQUEST, &block, sizeof block, &block,
                                 sizeof block, &bytes, &ov));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    EXPECT_FALSE(HasOverlappedIoCompleted(&ov));
    // The event, reset when the I/O started, is signaled only when the pended request completes.
    EXPECT_EQ(WaitForSingleObject(ov.hEvent, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(ov.hEvent, 5000), WAIT_OBJECT_0);
    EXPECT_TRUE(HasOverlappedIoCompleted(&ov));
    ASSERT_TRUE(GetOverlappedResult(nic.handle(), &ov, &bytes, FALSE));
    EXPECT_EQ(bytes, sizeof block);
    EXPECT_EQ(block.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(block.bytes_done, 4u);
    // The answer landed in the caller's buffer that the block named.
    EXPECT_EQ(buffer, u32_bytes(MediaDisconnected));
    CloseHandle(ov.hEvent);
}

TEST_F(RadioTest, BindFailsPendingWithArenaTrashedThenWorks)
{
    // The first four binds fail with the injected error and the fifth succeeds.
    ASSERT_EQ(set_device_fault("QVEPROT5", IOCTL_BIND, 4, 5, ERROR_ARENA_TRASHED), ERROR_SUCCESS);
    Nic nic;
    ASSERT_EQ(nic.open(), ERROR_SUCCESS);
    for (int attempt = 0; attempt < 4; ++attempt)
        EXPECT_EQ(nic.bind(id_), ERROR_ARENA_TRASHED) << attempt;
    EXPECT_EQ(nic.bind(id_), ERROR_SUCCESS);
    EXPECT_EQ(set_device_fault("QVEPROT5", 0, 1, 0, 0), ERROR_INVALID_PARAMETER);
}

TEST_F(RadioTest, CancelAndCloseEndPendingIo)
{
    Nic nic;
    ASSERT_EQ(nic.attach(id_), ERROR_SUCCESS);
    ASSERT_EQ(set_device_fault("QVEPROT5", 0, 2, 60000, 0), ERROR_SUCCESS);
    RequestBlock block{};
    block.oid = OID_GEN_MEDIA_CONNECT_STATUS;
    OVERLAPPED ov{};
    ov.hEvent = CreateEvent(TRUE, FALSE, nullptr);
    DWORD bytes = 0;
    ASSERT_FALSE(DeviceIoControl(nic.handle(), IOCTL_NDIS_REQUEST, &block, sizeof block, &block,
                                 sizeof block, &bytes, &ov));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    // Checking without waiting on a request still pending gives ERROR_IO_INCOMPLETE.
    EXPECT_FALSE(GetOverlappedResult(nic.handle(), &ov, &bytes, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);
    // CancelIo ends it, and the waiting GetOverlappedResult then reports ERROR_OPERATION_ABORTED.
    ASSERT_TRUE(CancelIo(nic.handle()));
    EXPECT_FALSE(GetOverlappedResult(nic.handle(), &ov, &bytes, TRUE));
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);

    // Closing the handle cancels what is still pending, at once.
    OVERLAPPED ov2{};
    // ov2 has no event, so its outcome is read from Internal after the close.
    ASSERT_FALSE(DeviceIoControl(nic.handle(), IOCTL_NDIS_REQUEST, &block, sizeof block, &block,
                                 sizeof block, &bytes, &ov2));
    const auto started = Clock::now();
    nic.close();
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(ov2.Internal, 0xE0000000u | ERROR_OPERATION_ABORTED);
    CloseHandle(ov.hEvent);
}

TEST_F(RadioTest, RequestsFromSeveralThreadsAndProcessesAtOnce)
{
    Nic nic;
    ASSERT_EQ(nic.attach(id_), ERROR_SUCCESS);
    open_settings(nic);
    nic.set_ssid("Cafe");
    ASSERT_EQ(settle().link, "associated");

    // A forked child opens its own handle and queries the SSID 200 times while four parent threads
    // share one Nic. The child's exit code is 0 only if none of its queries failed.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int failures = 0;
        {
            Nic other;
            failures += other.attach(id_) != ERROR_SUCCESS;
            for (int i = 0; i < 200 && !failures; ++i) {
                DWORD e = 0;
                const Answer a = other.request(RequestQuery, OID_802_11_SSID,
                                               std::vector<std::uint8_t>(36), &e);
                // Each answer must start with the length of Cafe, 4.
                failures += e != 0 || a.u32() != 4;
            }
        }
        ::_exit(failures == 0 ? 0 : 1);
    }
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&nic, &failures, t] {
            // Odd threads query the media status and even ones the signal strength.
            const DWORD oid = t % 2 ? OID_GEN_MEDIA_CONNECT_STATUS : OID_802_11_RSSI;
            for (int i = 0; i < 200; ++i) {
                DWORD e = 0;
                const Answer a = nic.request(RequestQuery, oid, std::vector<std::uint8_t>(4), &e);
                if (e != 0 || a.status != NDIS_STATUS_SUCCESS)
                    ++failures;
            }
        });
    }
    for (auto& t : threads)
        t.join();
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(failures.load(), 0);
}

TEST_F(RadioTest, BadScenarioIsRefusedAndTheRunningOneStays)
{
    ScenarioLoadResult result;
    // ERROR_SUCCESS means the call went through; whether the scenario was taken is in result.
    ASSERT_EQ(load_scenario("mine.json", R"({"networks": [{"ssid": "X"}]})", &result),
              ERROR_SUCCESS);
    EXPECT_FALSE(result.accepted);
    EXPECT_EQ(result.error, "mine.json: networks[0].bssid: is missing");
    hostd::RadioStateReply state;
    ASSERT_EQ(radio_state(&state), ERROR_SUCCESS);
    // The rejected load leaves test.json running, with one more network than are heard.
    EXPECT_EQ(state.source, "test.json");
    EXPECT_EQ(state.networks.size(), heard_networks + 1);
    ASSERT_EQ(load_builtin_scenario(&result), ERROR_SUCCESS);
    EXPECT_TRUE(result.accepted);
    ASSERT_EQ(radio_state(&state), ERROR_SUCCESS);
    EXPECT_EQ(state.source, "built-in");
}

TEST_F(RadioTest, WirelessServiceConnectsItsPreferredNetwork)
{
    // The service manages the adapter on a fresh machine (ControlFlags 0x8000).
    std::string scenario = test_scenario;
    // Inserts the preferred list before the last closing brace, so it becomes a top-level field.
    scenario.insert(scenario.rfind('}'), R"(, "wzc_preferred": ["Wpa2"])");
    load(scenario);
    const auto s = wait_for([](const hostd::AdapterState& st) { return st.link == "associated"; },
                            30000);
    EXPECT_EQ(s.ssid, "Wpa2");
}

// ---- several adapters ----

// The machine's adapters are its hardware: they come from the scenario it starts with.
class TwoAdapterTest : public RadioTest {
protected:
    // Writes a scenario with two adapters and no networks, and points the host settings at it
    // before the machine starts.
    void before_the_machine_starts() override
    {
        const fs::path file = base_ / "two.json";
        std::ofstream(file) << R"({"adapters": [
            {"instance_id": "USB\\VID_5E1B&PID_0A47\\A1", "mac": "00:1D:5E:42:00:0A"},
            {"instance_id": "USB\\VID_5E1B&PID_0A47\\B2", "mac": "00:1D:5E:42:00:0B"}],
            "networks": []})";
        HostSettings settings = host_settings();
        settings.scenario = file.string();
        save_host_settings(settings);
    }
};

TEST_F(TwoAdapterTest, OneStartsACellTheOtherJoinsItAndTheyAnswerEachOther)
{
    hostd::RadioStateReply state;
    ASSERT_EQ(radio_state(&state), ERROR_SUCCESS);
    ASSERT_EQ(state.adapters.size(), 2u);
    const std::string a = state.adapters[0].net_cfg_instance_id;
    const std::string b = state.adapters[1].net_cfg_instance_id;
    Nic first, second;
    ASSERT_EQ(first.attach(a), ERROR_SUCCESS);
    ASSERT_EQ(second.attach(b), ERROR_SUCCESS);
    for (Nic* nic : {&first, &second}) {
        nic->set_u32(OID_802_11_INFRASTRUCTURE_MODE, IBSS);
        nic->set_u32(OID_802_11_ENCRYPTION_STATUS, EncryptionDisabled);
    }
    // Only the first adapter joins Duo at first, and with no network of that name it starts a
    // cell.
    first.set_ssid("Duo");
    RadioWatcher watch_a(a), watch_b(b);
    auto has_address = [](const hostd::AdapterState& s) { return s.address != "0.0.0.0"; };
    hostd::AdapterState sa, sb;
    // Waits for the first adapter's address before the second one scans.
    ASSERT_EQ(watch_a.wait_for(has_address, 5000, &sa), ERROR_SUCCESS);
    // The second adapter hears the first one's cell and joins it.
    ASSERT_EQ(second.set(OID_802_11_BSSID_LIST_SCAN, {}).status, NDIS_STATUS_SUCCESS);
    ASSERT_EQ(watch_b.wait_for([](const hostd::AdapterState& s) { return s.scans_done > 0; }, 5000),
              ERROR_SUCCESS);
    EXPECT_EQ(second.query(OID_802_11_BSSID_LIST, 8192).u32(), heard_networks + 1);  // and the cell
    second.set_ssid("Duo");
    ASSERT_EQ(watch_b.wait_for(has_address, 5000, &sb), ERROR_SUCCESS);
    // Joining the cell gives both adapters the same BSSID but different addresses.
    EXPECT_EQ(first.query(OID_802_11_BSSID, 6).data, second.query(OID_802_11_BSSID, 6).data);
    EXPECT_NE(sa.address, sb.address);
    EXPECT_EQ(sb.address.rfind("169.254.", 0), 0u);
    // The second adapter's address answers an echo.
    EXPECT_EQ(ping(sb.address).replies, 1u);

    ULONG size = 0;
    EXPECT_EQ(GetAdaptersInfo(nullptr, &size), ERROR_BUFFER_OVERFLOW);
    // Each adapter takes one IP_ADAPTER_INFO record.
    EXPECT_EQ(size, 2 * sizeof(IP_ADAPTER_INFO));
}

}  // namespace
}  // namespace hostd_test
