// AegisE5: the 802.1X/WPA supplicant of the managed adapter, as the chipset access library calls
// it. Every call answers a context handle: a global, iterator, adapter or status context, or an
// error status (context type AcContextError) that AcStatusNumber and AcStatusFormatA describe.
// The caller releases every handle it is given, error statuses included.
#pragma once

#include <cstdint>

extern "C" {

typedef void* AcContext;

// Context types, as AcContextType reports them.
enum {
    AcContextInvalid = 0,  // not a live handle
    AcContextGlobal = 1,
    AcContextIterator = 2,
    AcContextAdapter = 3,
    AcContextStatus = 5,   // a status that is not an error
    AcContextError = 6,    // an error status
};

// A certificate's key for TLS: its length, then the bytes (the library puts the SHA-1 hash of the
// certificate there).
struct AcStructBlobKey {
    std::uint32_t length;
    std::uint8_t key[150];
};

AcContext AcGlobalOpenContextA(const char* name);

// Adapters the supplicant sees: the iterator's first call to AcIterateAdaptersNext answers the
// first adapter; error status 45 (AcErrorNoMoreAdapters) ends the walk.
AcContext AcIterateAdapters(AcContext global);
AcContext AcIterateAdaptersNext(AcContext iterator);
AcContext AcAdapterGetMacAddress(AcContext adapter, std::uint8_t* mac /* 6 bytes */);
AcContext AcAdapterGetNameA(AcContext adapter, char* name, std::uint32_t size);
AcContext AcContextCopyHandle(AcContext context);

int AcContextType(AcContext context);
int AcStatusNumber(AcContext status);
// Writes a descriptive text of the status (NUL-terminated, cut to `size`); nonzero when written.
int AcStatusFormatA(AcContext status, char* text, std::uint32_t size);
void AcContextRelease(AcContext context);

// A status context with the adapter's authentication state; 33 (AcStatusNoStatusChange) when it
// is the same as at the previous query through this adapter's contexts.
AcContext AcAdapterQuery(AcContext adapter, std::uint32_t timeoutMs);

// Configuration for the next AcAdapterAuthenticate. WPA: a passphrase with the network name, or a
// 32-byte key.
AcContext AcContextConfigWpaEx(AcContext adapter, int version, const char* passphrase,
                               const char* ssid, const std::uint8_t* key, std::uint32_t keyLength);
AcContext AcContextConfigPeapCredentialsA(AcContext adapter, const char* identity, int reserved1,
                                          int reserved2, int tunnelType, const char* user,
                                          const char* password, int reserved3, int option1,
                                          int option2);
AcContext AcContextConfigTTLSCredentialsA(AcContext adapter, const char* identity, int reserved1,
                                          int reserved2, int tunnelType, const char* user,
                                          const char* password, int reserved3, int option1,
                                          int option2);
AcContext AcContextConfigTLSCredentialsA(AcContext adapter, const char* user, int reserved1,
                                         const AcStructBlobKey* key, int reserved2, int option1,
                                         int option2);
AcContext AcAdapterCfgSpecial(AcContext adapter, int option, int value);

// Starts authentication with the configuration given; stops it.
AcContext AcAdapterAuthenticate(AcContext adapter, int flags);
AcContext AcAdapterAuthenticateStop(AcContext adapter);

}  // extern "C"
