/* radioctl: the adapter control library. The utility finds and binds the one USB wireless adapter,
 * scans, associates, sets security and radio options, reads link status and counters, and hands
 * the adapter to or from the host's wireless service through these 60 RT_ functions. Every
 * request to the adapter goes through zelapi's OID query and set on the adapter it manages.
 *
 * Conventions: booleans are one byte (1 true, 0 false); functions that return a number return a
 * 32-bit integer; setters return nothing and their failures show only in later status reads.
 * Every record passed in is the caller's memory, filled during the call. The library keeps a
 * small process-wide state (selected adapter, key slots, remembered modes) and takes no lock. */
#ifndef RADIOCTL_RADIOCTL_H
#define RADIOCTL_RADIOCTL_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define RT_EXPORT __attribute__((visibility("default")))

#define RT_MAX_ADAPTERS 50          /* entries of an RT_ADAPTER_LIST */
#define RT_ADAPTER_DESC_LEN 200     /* bytes of one entry, terminator included */
#define RT_MAX_BSS 100              /* records of a survey array */

/* Band codes of a network or of the current association. */
#define RT_BAND_AUTO 0
#define RT_BAND_B 1
#define RT_BAND_G 2
#define RT_BAND_A 3
#define RT_BAND_OTHER 6

/* Cipher flags of a survey record: the group cipher of a WPA or an RSN element. */
#define RT_CIPHER_WPA_WEP40 0x01
#define RT_CIPHER_WPA_TKIP 0x02
#define RT_CIPHER_WPA_CCMP 0x04
#define RT_CIPHER_RSN_WEP40 0x10
#define RT_CIPHER_RSN_TKIP 0x20
#define RT_CIPHER_RSN_CCMP 0x40
#define RT_CIPHER_ANY_WPA 0x07
#define RT_CIPHER_ANY_WPA2 0x70

/* Security kind of a survey record. */
#define RT_SECURITY_NONE 0
#define RT_SECURITY_WPA 2

/* The adapters RT_GetAdapterList found (10,004 bytes). */
typedef struct {
    uint32_t m_nCount;                                       /* entries filled */
    char m_szDescription[RT_MAX_ADAPTERS][RT_ADAPTER_DESC_LEN]; /* display names, terminated */
} RT_ADAPTER_LIST;

/* One network of a site survey (320 bytes). */
typedef struct {
    uint8_t m_nInfrastructureMode;  /* 0 ad hoc, 1 infrastructure, 2 automatic */
    char m_szSsid[33];              /* the name's bytes, then zero bytes */
    uint8_t m_Bssid[6];
    uint8_t m_nSignal;              /* percent, 1 to 100 */
    uint8_t m_nChannel;             /* 0 when the frequency is no known channel */
    uint8_t m_nPrivacy;             /* nonzero: the network requires encryption */
    uint8_t m_reserved1[257];       /* zero */
    uint32_t m_nSecurity;           /* RT_SECURITY_* */
    uint8_t m_reserved2[8];         /* zero */
    uint32_t m_dwCipherFlags;       /* RT_CIPHER_* bits */
    uint32_t m_nBand;               /* RT_BAND_* */
} RT_BSS_ENTRY;

/* Frame counters (48 bytes, twelve 32-bit words). */
typedef struct {
    uint32_t m_dwXmitOk;            /* word 0: frames sent without error */
    uint32_t m_dwXmitError;         /* word 1: frames that failed to be sent */
    uint32_t m_reserved1[3];        /* words 2 to 4: 0 */
    uint32_t m_dwRcvOk;             /* word 5: frames received without error */
    uint32_t m_dwRcvFrames;         /* word 6: directed + multicast + broadcast received */
    uint32_t m_reserved2[5];        /* words 7 to 11: 0 */
} RT_STATISTICS;

/* Byte counters (16 bytes). */
typedef struct {
    uint64_t m_ullBytesSent;        /* directed + multicast + broadcast */
    uint64_t m_ullBytesReceived;    /* directed + multicast + broadcast */
} RT_EXT_STATISTICS;

/* ---- core: binding and presence ---------------------------------------------------------- */

/* Lists the adapters and connects to the one at the selected index. True: the adapter is listed
 * there (the connection itself may still have failed). */
RT_EXPORT bool RT_Initialize(void);
/* Fills the caller's list (room for RT_MAX_ADAPTERS entries); count 0 when none is found. */
RT_EXPORT void RT_GetAdapterList(RT_ADAPTER_LIST* list);
/* The index RT_Initialize uses next. */
RT_EXPORT void RT_SetDefaultAdapterIndex(int32_t index);
/* Releases the adapter. */
RT_EXPORT void RT_Stop(void);
/* True when the adapter is not present (not listed in the IP configuration). */
RT_EXPORT bool RT_IsUnplug(void);

/* ---- security ----------------------------------------------------------------------------- */

/* Key slot index (0 to 3) takes length (at most 40) bytes of key, and the key goes to the
 * adapter. */
RT_EXPORT void RT_SetWEPKey(int32_t index, uint32_t length, const uint8_t* key);
/* Makes the key of slot index the transmit key. */
RT_EXPORT void RT_SetDefaultKeyID(int32_t index);
/* 0: encryption off; 1: WEP on; any other value sends nothing. */
RT_EXPORT void RT_SetPrivacy(int32_t privacy);
/* NDIS encryption status 0 to 7. */
RT_EXPORT void RT_SetEncryptionStatus(int32_t status);
/* NDIS authentication mode 0 to 7 (the name is spelt so on purpose: it is the export's). */
RT_EXPORT void RT_SetAuthenticaionMode(int32_t mode);
/* True: authentication mode 7 (WPA2-PSK); false sends nothing. */
RT_EXPORT void RT_Set802_1xStatus(bool on);
/* For modes 3, 4, 6 and 7: the passphrase goes to the supplicant for the next association. */
RT_EXPORT void RT_WPA(int32_t mode, const char* passphrase);
/* The adapter's encryption status and authentication mode. */
RT_EXPORT void RT_GetStatusSecurityInfo(int32_t* encryption, int32_t* auth);
/* Always 0. */
RT_EXPORT int32_t RT_GetDefaultEncryptionAlgorithm(void);
/* Four 40-bit keys from a passphrase, key k at keys + 16 k (keys: 64 bytes), also into key slots
 * 0 to 3. An empty passphrase changes nothing. */
RT_EXPORT void RT_Passphrase64(const char* passphrase, uint8_t* keys);
/* One 104-bit key (key: 13 bytes), also into key slot 0. An empty passphrase changes nothing. */
RT_EXPORT void RT_Passphrase128(const char* passphrase, uint8_t* key);

/* ---- site survey and association ---------------------------------------------------------- */

/* Starts a scan: 1 when the adapter took the request, else 0. */
RT_EXPORT int32_t RT_SiteSurveyBegin(void);
/* Reads the scan result into records (RT_MAX_BSS of them): the count written, or -1 when the
 * list could not be read or held no network. */
RT_EXPORT int32_t RT_SiteSurveyEx(RT_BSS_ENTRY* records);
/* Sets the network name (at most 32 characters), which makes the adapter associate. */
RT_EXPORT void RT_SetSSID(const char* ssid);
RT_EXPORT void RT_SetBSSID(const uint8_t* bssid);
/* 0 ad hoc, 1 infrastructure, 2 automatic; remembered for RT_SetDefaultKeyID. */
RT_EXPORT void RT_SetNetworkType(int32_t mode);
/* The ad hoc channel. */
RT_EXPORT void RT_SetChannel(int32_t channel);
RT_EXPORT void RT_Disassociate(void);
/* The current network name into ssid (33 bytes); left unchanged when there is none. */
RT_EXPORT void RT_GetSSID(char* ssid);
/* The band code of the current association; RT_BAND_OTHER when the query fails. */
RT_EXPORT int32_t RT_GetBssWirelessMode(void);
/* Always false. */
RT_EXPORT bool RT_AP_GetIsAPMode(void);

/* ---- link status and statistics ----------------------------------------------------------- */

/* 1 when connected, else 0. */
RT_EXPORT int32_t RT_GetStatusMediaStatus(void);
/* Connected (0/1), infrastructure mode, network name (33 bytes) and access point (6 bytes). */
RT_EXPORT void RT_GetStatusLinkInfo(int32_t* connected, int32_t* mode, char* ssid,
                                    uint8_t* bssid);
/* Signal quality in percent, 1 to 100. */
RT_EXPORT void RT_GetStatusSignalInfo(int32_t* percent);
/* Link speed in whole Mbit/s (5.5 gives 5). */
RT_EXPORT int32_t RT_GetStatusDynamicRate(void);
/* first always 0; channel the current channel. */
RT_EXPORT void RT_GetStatusChannelInfo(int32_t* first, int32_t* channel);
/* Transmit, receive and two further rates in whole Mbit/s; unchanged when the query fails. */
RT_EXPORT void RT_GetRates(int32_t* tx, int32_t* rx, int32_t* third, int32_t* fourth);
RT_EXPORT void RT_GetStatistics(RT_STATISTICS* stats);
RT_EXPORT void RT_GetExtendedStatistics(RT_EXT_STATISTICS* stats);
/* The adapter's MAC address: 6 bytes and a zero byte (mac: 7 bytes). */
RT_EXPORT void RT_GetMacAddress(uint8_t* mac);
/* "0A:1B:2C:3D:4E:5F" (text: 18 bytes). */
RT_EXPORT void RT_GetMacAddressString(char* text);
/* The 3-byte regional code, not terminated. */
RT_EXPORT void RT_GetCountryCode(char* code);
/* NDIS power mode: 0 awake, 1 maximum saving, 2 fast saving. */
RT_EXPORT int32_t RT_GetPowerMode(void);

/* ---- radio configuration ------------------------------------------------------------------ */

/* Wireless mode 0 to 5 into the chip configuration (resets the adapter); repeated calls with
 * the same mode write nothing until RT_SetDensityMode is called. */
RT_EXPORT void RT_SetWirelessMode(int32_t mode);
RT_EXPORT int32_t RT_GetWirelessMode(void);
/* Sets the network type in use for each band asked; false when a set fails. */
RT_EXPORT bool RT_EnableWirelessMode(bool a, bool b, bool g);
/* NDIS power mode, remembered for the next chip configuration write. */
RT_EXPORT void RT_SetPowerSaveMode(int32_t mode);
/* Density 0 to 2, remembered; the next RT_SetWirelessMode writes it. */
RT_EXPORT void RT_SetDensityMode(int32_t mode);
RT_EXPORT int32_t RT_GetDensityMode(void);
RT_EXPORT void RT_SetRTSThreshold(int32_t bytes);
RT_EXPORT void RT_SetFragmentationThreshold(int32_t bytes);
/* A fixed transmit rate in Mbit/s, 0 for automatic. */
RT_EXPORT void RT_ForceTxDataRate(int32_t rate);
RT_EXPORT void RT_TxPower(void);
/* A raw OID set, passed through unchanged. */
RT_EXPORT void RT_SetOID(uint32_t oid, void* data, uint32_t length);
/* Without effect. */
RT_EXPORT void RT_SetPreambleMode(int32_t mode);
RT_EXPORT void RT_SetRates(void);
RT_EXPORT void RT_SetRatesG(void);
RT_EXPORT void RT_CustomRequest(uint32_t code, void* data, uint32_t* length);
/* Always 0. */
RT_EXPORT int32_t RT_GetPreambleMode(void);
RT_EXPORT int32_t RT_GetPowerSaveMode(void);
RT_EXPORT int32_t RT_GetRTSThreshold(void);
RT_EXPORT int32_t RT_GetFragmentationThreshold(void);

/* ---- host integration --------------------------------------------------------------------- */

/* True when the host's wireless service configures the adapter (also when it never saw it). */
RT_EXPORT bool RT_IsXPConfig(void);
/* Hands the adapter to the host's wireless service (true) or takes it back (false), restarting
 * the service; may block for about 30 seconds while the service stops. */
RT_EXPORT void RT_EnableZeroConfig(bool enable);
/* Releases and (unless releaseOnly) renews the IP address of the adapter, or of every interface
 * when allAdapters is nonzero. */
RT_EXPORT void RT_ReNewIPAddress(int32_t releaseOnly, int32_t allAdapters);

#ifdef __cplusplus
}

static_assert(sizeof(bool) == 1);

static_assert(sizeof(RT_ADAPTER_LIST) == 10004);
static_assert(offsetof(RT_ADAPTER_LIST, m_szDescription) == 4);

static_assert(sizeof(RT_BSS_ENTRY) == 320);
static_assert(offsetof(RT_BSS_ENTRY, m_szSsid) == 1);
static_assert(offsetof(RT_BSS_ENTRY, m_Bssid) == 34);
static_assert(offsetof(RT_BSS_ENTRY, m_nSignal) == 40);
static_assert(offsetof(RT_BSS_ENTRY, m_nChannel) == 41);
static_assert(offsetof(RT_BSS_ENTRY, m_nPrivacy) == 42);
static_assert(offsetof(RT_BSS_ENTRY, m_reserved1) == 43);
static_assert(offsetof(RT_BSS_ENTRY, m_nSecurity) == 300);
static_assert(offsetof(RT_BSS_ENTRY, m_reserved2) == 304);
static_assert(offsetof(RT_BSS_ENTRY, m_dwCipherFlags) == 312);
static_assert(offsetof(RT_BSS_ENTRY, m_nBand) == 316);

static_assert(sizeof(RT_STATISTICS) == 48);
static_assert(offsetof(RT_STATISTICS, m_dwXmitError) == 4);
static_assert(offsetof(RT_STATISTICS, m_dwRcvOk) == 20);
static_assert(offsetof(RT_STATISTICS, m_dwRcvFrames) == 24);

static_assert(sizeof(RT_EXT_STATISTICS) == 16);
static_assert(offsetof(RT_EXT_STATISTICS, m_ullBytesReceived) == 8);
#endif

#endif /* RADIOCTL_RADIOCTL_H */
