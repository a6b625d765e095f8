/* zelapi: the chipset access library. A program lists the adapters of the chipset, takes one under
 * management, sends NDIS OID queries and sets to it, hands 802.1X credentials to the supplicant and
 * reads or writes the chip's advanced configuration.
 *
 * Every export returns one of the ZELAPI_* result codes. Every record begins with m_dwSize, which
 * the caller sets to the size of the record it passes. Records whose layout must match exactly
 * (the description and both credentials records) are accepted only with exactly their size:
 * smaller gives ZELAPI_BAD_SIZE, larger ZELAPI_STRUCTURE_TOO_NEW. Records the library only fills
 * (version, status, configuration) may be larger: only the members known here are touched.
 * Pointers the library cannot use give ZELAPI_INVALID_PARAMETER, never a fault. */
#ifndef ZELAPI_ZELAPI_H
#define ZELAPI_ZELAPI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZELAPI_EXPORT __attribute__((visibility("default")))

/* Result codes. */
#define ZELAPI_SUCCESS 0
#define ZELAPI_MULTIPLE_ADAPTERS 1        /* zelConnectByHardwareId found several */
#define ZELAPI_NO_ADAPTER 2               /* zelConnectByHardwareId found none */
#define ZELAPI_INVALID_PARAMETER 3        /* an unusable pointer or a value out of range */
#define ZELAPI_INTERNAL_ERROR 4
#define ZELAPI_NOT_CONNECTED 5            /* the operation needs a managed adapter */
#define ZELAPI_BAD_SIZE 6                 /* m_dwSize smaller than accepted */
#define ZELAPI_WRONG_CREDENTIAL_TYPE 7
#define ZELAPI_NOT_SUPPORTED 8            /* reserved */
#define ZELAPI_BAD_BUFFER_LENGTH 9        /* a query's buffer was too short */
#define ZELAPI_NDIS_FAILURE 10            /* any other NDIS failure */
#define ZELAPI_NO_CERTIFICATE 11
#define ZELAPI_STRUCTURE_TOO_NEW 12       /* m_dwSize larger than an exact record */
#define ZELAPI_NOT_VXK3X 13               /* Vxk3x configuration of another adapter */

/* An adapter as zelListAdapters describes it (636 bytes; zero-filled, then filled). Texts come
 * from the adapter's network-class key, cut to the field width; a text exactly as long as its
 * field has no terminator. */
typedef struct {
    uint32_t m_dwSize;                    /* 636 */
    int32_t m_nBusType;                   /* "BusType" 5 -> 1, 8 -> 2, 15 -> 3, else 0 */
    char m_lpszComponentId[38];
    char m_lpszDriverDate[11];
    char m_lpszDriverDesc[256];           /* the adapter's display name */
    char m_lpszDriverVersion[27];
    char m_lpszNetCfgInstanceId[39];      /* "{GUID}" and its terminator */
    char m_lpszProviderName[256];
    uint8_t m_reserved;                   /* 0 */
} tZELAPI_ADAPTER_DESCRIPTION;

/* The library's file version. */
typedef struct {
    uint32_t m_dwSize;                    /* at least 40 */
    uint32_t m_dwFileVersionMS;           /* a << 16 | b of version a.b.c.d */
    uint32_t m_dwFileVersionLS;           /* c << 16 | d */
    char m_szFileVersion[26];             /* "a.b.c.d" */
    uint8_t m_padding[2];                 /* untouched */
} tZELAPI_VERSION;

/* The managed adapter's association and supplicant state. */
typedef struct {
    uint32_t m_dwSize;                    /* at least 12 */
    uint32_t m_bHaveSsid;                 /* 1 when the adapter reports a network name */
    int32_t m_nSupplicantStatus;          /* the translated supplicant status */
} tZELAPI_ADAPTER_STATUS;

/* 802.1X or pre-shared-key credentials (276 bytes). After m_dwSize the bytes are read in one of
 * three ways, chosen by how the credentials are used. */
typedef struct {
    uint32_t m_dwCredentialType;          /* 1 PEAP, 3 TTLS */
    char m_szUserName[129];
    char m_szPassword[129];
    uint8_t m_padding[2];
    uint32_t m_dwInnerMethod;             /* 1..7 */
    uint32_t m_bServerValidation;         /* nonzero: on */
} tZELAPI_8021X_TUNNELED;

typedef struct {
    uint32_t m_dwCredentialType;          /* 2 TLS */
    char m_szUserName[129];
    char m_szCertificateName[129];        /* in the user's "MY" store */
    uint8_t m_padding[2];
    uint32_t m_bServerValidation;         /* nonzero: on */
    uint32_t m_dwUnused;
} tZELAPI_8021X_TLS;

typedef struct {
    uint32_t m_dwSize;                    /* 276 */
    union {
        tZELAPI_8021X_TUNNELED m_tunneled;
        tZELAPI_8021X_TLS m_tls;
        /* Pre-shared key: NUL-terminated text; 64 characters are 64 hexadecimal digits, any
         * other length is a passphrase. */
        char m_szPreSharedKey[272];
    } m_u;
} tZELAPI_8021X_CREDENTIALS;

/* The same with a selector (280 bytes). Selector 0: the payload is bytes 4..275 of
 * tZELAPI_8021X_CREDENTIALS. Selector nonzero: a pre-shared key of 64 characters and its
 * terminator at payload offset 0, the network name from payload offset 65, NUL-terminated. */
typedef struct {
    uint32_t m_dwSize;                    /* 280 */
    uint8_t m_payload[272];
    uint32_t m_dwSelector;
} tZELAPI_8021X_CREDENTIALS2;

/* Advanced configuration of a Vxk3x chip. m_dwSize is 20 (the first four settings), 24 (and
 * the 802.11 mode) or 32 and more (all seven). */
typedef struct {
    uint32_t m_dwSize;
    int32_t m_nChannelBondingMode;
    int32_t m_nCompressionMode;
    int32_t m_nConcatenationMode;
    int32_t m_nPowerSaveMode;             /* 0..2 */
    int32_t m_n80211Mode;                 /* 0..3 */
    int32_t m_nNetworkDensity;            /* 0 low, 1 medium, 2 high, 3 automatic */
    int32_t m_nEnhancedRates;
} tZELAPI_VXK3X_CONFIG;

/* Configuration of other chips of the family (at least 8 bytes). */
typedef struct {
    uint32_t m_dwSize;
    int32_t m_n80211Mode;                 /* 0..3 */
} tZELAPI_VXK_CONFIG;

/* Lists the adapters present, not managed by any process, whose hardware id matches one of the
 * nHardwareIds regular expressions. *ppDescs receives a block of *pnDescs descriptions, or NULL
 * and 0 when none was found; the caller frees the block with GlobalFree. */
ZELAPI_EXPORT int zelListAdapters(const char* const* lpszHardwareIds, uint32_t nHardwareIds,
                                  tZELAPI_ADAPTER_DESCRIPTION** ppDescs, uint32_t* pnDescs);

/* Connects to the one adapter that matches. Several: ZELAPI_MULTIPLE_ADAPTERS with their
 * descriptions as from zelListAdapters (ppDescs and pnDescs are then required). */
ZELAPI_EXPORT int zelConnectByHardwareId(const char* const* lpszHardwareIds, uint32_t nHardwareIds,
                                         tZELAPI_ADAPTER_DESCRIPTION** ppDescs, uint32_t* pnDescs);

/* Takes the adapter named by m_lpszNetCfgInstanceId under management, releasing any adapter
 * this process managed before. */
ZELAPI_EXPORT int zelConnectByDescription(const tZELAPI_ADAPTER_DESCRIPTION* pDesc);

/* Releases the managed adapter, if any. Always ZELAPI_SUCCESS. */
ZELAPI_EXPORT int zelDisconnect(void);

/* One OID query. *pcbNeeded receives the driver's bytes-needed count once it has answered,
 * whatever the result. */
ZELAPI_EXPORT int zelIssueQueryOid(uint32_t oid, void* pBuffer, uint32_t cbBuffer,
                                   uint32_t* pcbNeeded);

/* One OID set; a NULL buffer of length 0 is accepted. */
ZELAPI_EXPORT int zelIssueSetOid(uint32_t oid, void* pBuffer, uint32_t cbBuffer);

/* Stores the credentials the supplicant uses when the caller next associates. */
ZELAPI_EXPORT int zelSet8021xCredentials(const tZELAPI_8021X_CREDENTIALS* pCreds);
ZELAPI_EXPORT int zelSet8021xCredentials2(const tZELAPI_8021X_CREDENTIALS2* pCreds);

ZELAPI_EXPORT int zelGetAdapterStatus(tZELAPI_ADAPTER_STATUS* pAdapterStatus);
ZELAPI_EXPORT int zelGetVersion(tZELAPI_VERSION* pVersion);

/* The chip configuration. A write that changes something resets the adapter and reconnects to
 * it within the call. The Vxk3x forms need a Vxk3x adapter (or the emulation switched on). */
ZELAPI_EXPORT int zelGetVxk3xConfig(tZELAPI_VXK3X_CONFIG* pConfig);
ZELAPI_EXPORT int zelSetVxk3xConfig(tZELAPI_VXK3X_CONFIG* pConfig);
ZELAPI_EXPORT int zelGetVxkConfig(tZELAPI_VXK_CONFIG* pConfig);
ZELAPI_EXPORT int zelSetVxkConfig(tZELAPI_VXK_CONFIG* pConfig);

/* Nonzero: every adapter counts as Vxk3x. The result carries no meaning. */
ZELAPI_EXPORT int toggleBoraxConfigEmulation(int flag);

#ifdef __cplusplus
}

static_assert(sizeof(tZELAPI_ADAPTER_DESCRIPTION) == 636);
static_assert(offsetof(tZELAPI_ADAPTER_DESCRIPTION, m_nBusType) == 4);
static_assert(offsetof(tZELAPI_ADAPTER_DESCRIPTION, m_lpszComponentId) == 8);
static_assert(offsetof(tZELAPI_ADAPTER_DESCRIPTION, m_lpszDriverDate) == 46);
static_assert(offsetof(tZELAPI_ADAPTER_DESCRIPTION, m_lpszDriverDesc) == 57);
static_assert(offsetof(tZELAPI_ADAPTER_DESCRIPTION, m_lpszDriverVersion) == 313);
static_assert(offsetof(tZELAPI_ADAPTER_DESCRIPTION, m_lpszNetCfgInstanceId) == 340);
static_assert(offsetof(tZELAPI_ADAPTER_DESCRIPTION, m_lpszProviderName) == 379);
static_assert(offsetof(tZELAPI_ADAPTER_DESCRIPTION, m_reserved) == 635);

static_assert(sizeof(tZELAPI_VERSION) == 40);
static_assert(offsetof(tZELAPI_VERSION, m_dwFileVersionMS) == 4);
static_assert(offsetof(tZELAPI_VERSION, m_dwFileVersionLS) == 8);
static_assert(offsetof(tZELAPI_VERSION, m_szFileVersion) == 12);
static_assert(offsetof(tZELAPI_VERSION, m_padding) == 38);

static_assert(sizeof(tZELAPI_ADAPTER_STATUS) == 12);
static_assert(offsetof(tZELAPI_ADAPTER_STATUS, m_bHaveSsid) == 4);
static_assert(offsetof(tZELAPI_ADAPTER_STATUS, m_nSupplicantStatus) == 8);

static_assert(sizeof(tZELAPI_8021X_CREDENTIALS) == 276);
static_assert(offsetof(tZELAPI_8021X_CREDENTIALS, m_u) == 4);
static_assert(offsetof(tZELAPI_8021X_CREDENTIALS, m_u.m_tunneled.m_dwCredentialType) == 4);
static_assert(offsetof(tZELAPI_8021X_CREDENTIALS, m_u.m_tunneled.m_szUserName) == 8);
static_assert(offsetof(tZELAPI_8021X_CREDENTIALS, m_u.m_tunneled.m_szPassword) == 137);
static_assert(offsetof(tZELAPI_8021X_CREDENTIALS, m_u.m_tunneled.m_dwInnerMethod) == 268);
static_assert(offsetof(tZELAPI_8021X_CREDENTIALS, m_u.m_tunneled.m_bServerValidation) == 272);
static_assert(offsetof(tZELAPI_8021X_CREDENTIALS, m_u.m_tls.m_szCertificateName) == 137);
static_assert(offsetof(tZELAPI_8021X_CREDENTIALS, m_u.m_tls.m_bServerValidation) == 268);
static_assert(offsetof(tZELAPI_8021X_CREDENTIALS, m_u.m_szPreSharedKey) == 4);

static_assert(sizeof(tZELAPI_8021X_CREDENTIALS2) == 280);
static_assert(offsetof(tZELAPI_8021X_CREDENTIALS2, m_payload) == 4);
static_assert(offsetof(tZELAPI_8021X_CREDENTIALS2, m_dwSelector) == 276);

static_assert(sizeof(tZELAPI_VXK3X_CONFIG) == 32);
static_assert(offsetof(tZELAPI_VXK3X_CONFIG, m_nPowerSaveMode) == 16);
static_assert(offsetof(tZELAPI_VXK3X_CONFIG, m_n80211Mode) == 20);
static_assert(offsetof(tZELAPI_VXK3X_CONFIG, m_nNetworkDensity) == 24);
static_assert(offsetof(tZELAPI_VXK3X_CONFIG, m_nEnhancedRates) == 28);

static_assert(sizeof(tZELAPI_VXK_CONFIG) == 8);
static_assert(offsetof(tZELAPI_VXK_CONFIG, m_n80211Mode) == 4);
#endif

#endif /* ZELAPI_ZELAPI_H */
