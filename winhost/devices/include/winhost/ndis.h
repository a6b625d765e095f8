// NDIS 5 facts shared by the programs and the simulated adapter: the protocol driver's control
// codes and request block, object identifiers (OIDs), statuses and the 802.11 records, with their
// published values and byte layouts. All integers are little-endian.
#pragma once

#include "winhost/types.h"

#include <cstddef>
#include <cstdint>

namespace winhost::ndis {

// ---- the protocol driver "QVEPROT5" ---------------------------------------------------------

constexpr const char* protocol_device_path = "\\\\.\\QVEPROT5";
constexpr const char* protocol_service = "QVEPROT5";
// Adapters are bound by "\device\" followed by the adapter's NetCfgInstanceId.
constexpr const char* adapter_device_prefix = "\\device\\";

constexpr DWORD ctl_code(DWORD type, DWORD function, DWORD method, DWORD access)
{
    return type << 16 | access << 14 | function << 2 | method;
}
constexpr DWORD IOCTL_BIND = ctl_code(0x8000, 0, 0, 0);          // 0x80000000
constexpr DWORD IOCTL_ACTIVATE = ctl_code(0x8000, 2, 0, 0);      // 0x80000008
constexpr DWORD IOCTL_NDIS_REQUEST = ctl_code(0x8000, 4, 0, 0);  // 0x80000010
static_assert(IOCTL_BIND == 0x80000000 && IOCTL_ACTIVATE == 0x80000008 &&
              IOCTL_NDIS_REQUEST == 0x80000010);

constexpr DWORD RequestQuery = 0;
constexpr DWORD RequestSet = 1;

// One OID query or set, carried in and out of IOCTL_NDIS_REQUEST. The information buffer field is
// 32 bits wide (the block was laid out for a 32-bit system): a program names its buffer there
// with a winhost::BufferRef (winhost/device_io.h), and the device I/O layer carries the buffer's
// bytes across and writes the answer back.
struct RequestBlock {
    std::uint32_t status;              // set by the driver: the NDIS status
    std::uint8_t reserved[16];         // free for the driver
    std::uint32_t request_type;        // RequestQuery or RequestSet
    std::uint32_t oid;
    std::uint32_t information_buffer;  // BufferRef value; 0 for none
    std::uint32_t information_length;
    std::uint32_t bytes_done;          // set by the driver: written (query) or read (set)
    std::uint32_t bytes_needed;        // set by the driver
    std::uint8_t reserved2[512];
};
static_assert(sizeof(RequestBlock) == 556);
static_assert(offsetof(RequestBlock, request_type) == 20);
static_assert(offsetof(RequestBlock, oid) == 24);
static_assert(offsetof(RequestBlock, information_buffer) == 28);
static_assert(offsetof(RequestBlock, information_length) == 32);
static_assert(offsetof(RequestBlock, bytes_done) == 36);
static_assert(offsetof(RequestBlock, bytes_needed) == 40);

// ---- statuses --------------------------------------------------------------------------------

constexpr DWORD NDIS_STATUS_SUCCESS = 0x00000000;
constexpr DWORD NDIS_STATUS_PENDING = 0x00000103;
constexpr DWORD NDIS_STATUS_NOT_ACCEPTED = 0x00010003;
constexpr DWORD NDIS_STATUS_FAILURE = 0xC0000001;
constexpr DWORD NDIS_STATUS_NOT_SUPPORTED = 0xC00000BB;
constexpr DWORD NDIS_STATUS_ADAPTER_NOT_READY = 0xC0010011;
constexpr DWORD NDIS_STATUS_INVALID_LENGTH = 0xC0010014;
constexpr DWORD NDIS_STATUS_INVALID_DATA = 0xC0010015;
constexpr DWORD NDIS_STATUS_BUFFER_TOO_SHORT = 0xC0010016;
constexpr DWORD NDIS_STATUS_INVALID_OID = 0xC0010017;

// ---- OIDs ------------------------------------------------------------------------------------

constexpr DWORD OID_GEN_SUPPORTED_LIST = 0x00010101;
constexpr DWORD OID_GEN_LINK_SPEED = 0x00010107;
constexpr DWORD OID_GEN_MEDIA_CONNECT_STATUS = 0x00010114;
constexpr DWORD OID_GEN_XMIT_OK = 0x00020101;
constexpr DWORD OID_GEN_RCV_OK = 0x00020102;
constexpr DWORD OID_GEN_XMIT_ERROR = 0x00020103;
constexpr DWORD OID_GEN_RCV_ERROR = 0x00020104;
constexpr DWORD OID_GEN_DIRECTED_BYTES_XMIT = 0x00020201;
constexpr DWORD OID_GEN_DIRECTED_FRAMES_XMIT = 0x00020202;
constexpr DWORD OID_GEN_MULTICAST_BYTES_XMIT = 0x00020203;
constexpr DWORD OID_GEN_MULTICAST_FRAMES_XMIT = 0x00020204;
constexpr DWORD OID_GEN_BROADCAST_BYTES_XMIT = 0x00020205;
constexpr DWORD OID_GEN_BROADCAST_FRAMES_XMIT = 0x00020206;
constexpr DWORD OID_GEN_DIRECTED_BYTES_RCV = 0x00020207;
constexpr DWORD OID_GEN_DIRECTED_FRAMES_RCV = 0x00020208;
constexpr DWORD OID_GEN_MULTICAST_BYTES_RCV = 0x00020209;
constexpr DWORD OID_GEN_MULTICAST_FRAMES_RCV = 0x0002020A;
constexpr DWORD OID_GEN_BROADCAST_BYTES_RCV = 0x0002020B;
constexpr DWORD OID_GEN_BROADCAST_FRAMES_RCV = 0x0002020C;
constexpr DWORD OID_802_3_PERMANENT_ADDRESS = 0x01010101;
constexpr DWORD OID_802_3_CURRENT_ADDRESS = 0x01010102;

constexpr DWORD OID_802_11_BSSID = 0x0D010101;
constexpr DWORD OID_802_11_SSID = 0x0D010102;
constexpr DWORD OID_802_11_INFRASTRUCTURE_MODE = 0x0D010108;
constexpr DWORD OID_802_11_ADD_WEP = 0x0D010113;
constexpr DWORD OID_802_11_REMOVE_WEP = 0x0D010114;
constexpr DWORD OID_802_11_DISASSOCIATE = 0x0D010115;
constexpr DWORD OID_802_11_AUTHENTICATION_MODE = 0x0D010118;
constexpr DWORD OID_802_11_BSSID_LIST_SCAN = 0x0D01011A;
constexpr DWORD OID_802_11_ENCRYPTION_STATUS = 0x0D01011B;
constexpr DWORD OID_802_11_ADD_KEY = 0x0D01011D;
constexpr DWORD OID_802_11_NETWORK_TYPES_SUPPORTED = 0x0D010203;
constexpr DWORD OID_802_11_NETWORK_TYPE_IN_USE = 0x0D010204;
constexpr DWORD OID_802_11_TX_POWER_LEVEL = 0x0D010205;
constexpr DWORD OID_802_11_RSSI = 0x0D010206;
constexpr DWORD OID_802_11_FRAGMENTATION_THRESHOLD = 0x0D010209;
constexpr DWORD OID_802_11_RTS_THRESHOLD = 0x0D01020A;
constexpr DWORD OID_802_11_DESIRED_RATES = 0x0D010210;
constexpr DWORD OID_802_11_CONFIGURATION = 0x0D010211;
constexpr DWORD OID_802_11_POWER_MODE = 0x0D010216;
constexpr DWORD OID_802_11_BSSID_LIST = 0x0D010217;

// The chip vendor's queries. The caller prepares the buffer: word 0 = the buffer length, word 1 =
// vendor_query_tag; the driver fills the rest from offset 8.
constexpr DWORD OID_VENDOR_RATES = 0xFF018005;    // 16 bytes: four 16-bit rates (500 kbit/s)
constexpr DWORD OID_VENDOR_CHANNEL = 0xFF018006;  // 12 bytes: the channel at offset 8
constexpr DWORD OID_VENDOR_REGION = 0xFF018007;   // 56 bytes: regional code text at offset 8
constexpr DWORD vendor_query_tag = 0x01000000;

// ---- enumerations ----------------------------------------------------------------------------

enum NetworkType : DWORD { FH = 0, DS = 1, OFDM5 = 2, OFDM24 = 3, Automode = 4 };
enum InfrastructureMode : DWORD { IBSS = 0, Infrastructure = 1, AutoUnknown = 2 };
enum AuthenticationMode : DWORD {
    AuthOpen = 0,
    AuthShared = 1,
    AuthAutoSwitch = 2,
    AuthWPA = 3,
    AuthWPAPSK = 4,
    AuthWPANone = 5,
    AuthWPA2 = 6,
    AuthWPA2PSK = 7,
};
enum EncryptionStatus : DWORD {
    WEPEnabled = 0,
    EncryptionDisabled = 1,
    WEPKeyAbsent = 2,
    EncryptionNotSupported = 3,
    TKIPEnabled = 4,
    TKIPKeyAbsent = 5,
    AESEnabled = 6,
    AESKeyAbsent = 7,
};
enum PowerMode : DWORD { PowerCAM = 0, PowerMaxPSP = 1, PowerFastPSP = 2 };
constexpr DWORD MediaConnected = 0;
constexpr DWORD MediaDisconnected = 1;

// ---- records ---------------------------------------------------------------------------------

#pragma pack(push, 1)

struct Ssid {
    std::uint32_t length;
    std::uint8_t ssid[32];
};
static_assert(sizeof(Ssid) == 36);

struct ConfigurationFH {
    std::uint32_t length;
    std::uint32_t hop_pattern;
    std::uint32_t hop_set;
    std::uint32_t dwell_time;
};

struct Configuration {
    std::uint32_t length;          // 32
    std::uint32_t beacon_period;   // Kusec
    std::uint32_t atim_window;     // Kusec
    std::uint32_t ds_config;       // kHz
    ConfigurationFH fh_config;
};
static_assert(sizeof(Configuration) == 32);

// One entry of NDIS_802_11_BSSID_LIST_EX; `ie_length` bytes of information elements follow.
struct WlanBssidEx {
    std::uint32_t length;  // the whole entry, elements and padding included
    std::uint8_t mac[6];
    std::uint8_t reserved[2];
    Ssid ssid;
    std::uint32_t privacy;
    std::int32_t rssi;  // dBm
    std::uint32_t network_type_in_use;
    Configuration configuration;
    std::uint32_t infrastructure_mode;
    std::uint8_t supported_rates[16];
    std::uint32_t ie_length;
};
static_assert(sizeof(WlanBssidEx) == 116);
static_assert(offsetof(WlanBssidEx, ssid) == 12);
static_assert(offsetof(WlanBssidEx, privacy) == 48);
static_assert(offsetof(WlanBssidEx, rssi) == 52);
static_assert(offsetof(WlanBssidEx, network_type_in_use) == 56);
static_assert(offsetof(WlanBssidEx, configuration) == 60);
static_assert(offsetof(WlanBssidEx, infrastructure_mode) == 92);
static_assert(offsetof(WlanBssidEx, supported_rates) == 96);
static_assert(offsetof(WlanBssidEx, ie_length) == 112);

// The first 12 bytes of an entry's information elements.
struct FixedIEs {
    std::uint64_t timestamp;
    std::uint16_t beacon_interval;
    std::uint16_t capabilities;
};
static_assert(sizeof(FixedIEs) == 12);

// NDIS_802_11_WEP header; `key_length` bytes of key material follow.
struct WepHeader {
    std::uint32_t length;
    std::uint32_t key_index;  // bit 31: transmit key
    std::uint32_t key_length;
};
static_assert(sizeof(WepHeader) == 12);

// NDIS_802_11_KEY header; key material starts at offset 32.
struct KeyHeader {
    std::uint32_t length;
    std::uint32_t key_index;  // bit 31 transmit, bit 30 pairwise, bit 29 key RSC given
    std::uint32_t key_length;
    std::uint8_t bssid[6];
    std::uint8_t padding[6];
    std::uint64_t key_rsc;
};
static_assert(sizeof(KeyHeader) == 32);

#pragma pack(pop)

constexpr DWORD key_transmit = 0x80000000;
constexpr DWORD key_pairwise = 0x40000000;
constexpr DWORD key_rsc_given = 0x20000000;

// Capability bits of the fixed elements.
constexpr std::uint16_t cap_ess = 0x0001;
constexpr std::uint16_t cap_ibss = 0x0002;
constexpr std::uint16_t cap_privacy = 0x0010;
constexpr std::uint16_t cap_short_preamble = 0x0020;

// DSConfig (kHz) of a 2.4 GHz channel (1 to 14).
constexpr DWORD channel_khz(DWORD channel)
{
    return channel == 14 ? 2484000 : (2407 + 5 * channel) * 1000;
}
// The 2.4 GHz channel of a DSConfig, 0 when it names none.
constexpr DWORD khz_channel(DWORD khz)
{
    if (khz == 2484000)
        return 14;
    if (khz % 1000 != 0 || khz < 2412000 || khz > 2472000 || (khz / 1000 - 2407) % 5 != 0)
        return 0;
    return (khz / 1000 - 2407) / 5;
}

}  // namespace winhost::ndis
