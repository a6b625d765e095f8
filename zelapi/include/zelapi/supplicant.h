// The supplicant side of the library: the hooks that watch OID sets and configure, start or stop
// the supplicant for the managed adapter; matching the managed adapter to the supplicant's adapter
// when connecting; the supplicant's status; and the contexts and certificate store this needs.
#pragma once

#include "zelapi/aegis.h"
#include "zelapi/certificates.h"
#include "zelapi/zelapi.h"

#include "winhost/types.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace zelapi {

struct ManagementBinding;

// Run by a set of the OID before the set is sent, with the caller's buffer; what it raises ends
// the set.
using OidHook = std::function<void(winhost::DWORD oid, void* buffer, winhost::DWORD length)>;
using OidHookTable = std::map<winhost::DWORD, OidHook>;

// What the supplicant is configured from when the caller associates.
struct CredentialsHolder {
    std::uint32_t authenticationMode = 0;
    tZELAPI_8021X_CREDENTIALS credentials{};
    std::uint32_t encryptionStatus = 0;
    std::string networkName;
};

// The credential types of the 802.1X methods.
enum class CredentialType : std::uint32_t { Peap = 1, Tls = 2, Ttls = 3 };

// The fields of stored credentials, each read for one method: a field read for a method other
// than the record's credential type raises zelapi_error WrongCredentialType.
class CredentialFields {
public:
    explicit CredentialFields(const tZELAPI_8021X_CREDENTIALS& credentials) : credentials_(credentials) {}

    std::string userName(CredentialType method) const;
    // PEAP and TTLS.
    std::string password(CredentialType method) const;
    std::uint32_t innerMethod(CredentialType method) const;
    // TLS.
    std::string certificateName(CredentialType method) const;
    bool serverValidation(CredentialType method) const;

private:
    void require(CredentialType method) const;

    const tZELAPI_8021X_CREDENTIALS& credentials_;
};

// How the library reaches the supplicant: its calls, and the pause before each later pass of the
// adapter matching.
struct SupplicantSetup {
    std::shared_ptr<AegisApi> aegis;
    std::function<void(winhost::DWORD milliseconds)> sleep;
};

// libAegisE5.so with the host's sleep.
SupplicantSetup realSupplicant();

// The 32 bytes a key text of 64 characters spells, two characters per byte, first the high half.
// Every character is taken: its value is its code less 48 up to '@', less 55 up to '`', else
// less 87, so either case of the hexadecimal letters gives the same byte.
void binaryKeyFromText(const char* text, std::array<std::uint8_t, 32>& key);

// Whether the supplicant takes part for this authentication mode and encryption status.
bool supplicantNeeded(std::uint32_t authenticationMode, std::uint32_t encryptionStatus);

constexpr winhost::DWORD matchingPasses = 5;
constexpr winhost::DWORD matchingPauseMs = 250;

class SupplicantControl {
public:
    // Opens the "MY" store and the supplicant's global context; raises when either fails.
    explicit SupplicantControl(SupplicantSetup setup);
    ~SupplicantControl();
    SupplicantControl(const SupplicantControl&) = delete;
    SupplicantControl& operator=(const SupplicantControl&) = delete;

    // Registers the hooks of the network name, access point, authentication mode and encryption
    // status sets; they read and fill `holder`.
    void registerHooks(OidHookTable& hooks, CredentialsHolder& holder);

    // Finds the managed adapter among the supplicant's adapters by its MAC address and keeps a
    // handle of it; after five passes without a match the context stays as it was.
    void matchManagedAdapter(const ManagementBinding& binding);

    // Lets go of the supplicant's adapter context.
    void releaseAdapterContext();

    // The supplicant's status for the managed adapter as a library code: `last` when the
    // supplicant reports no change.
    std::int32_t status(std::int32_t last);

    // The hooks' work, for the holder's current content.
    void configure(const CredentialsHolder& holder);
    void stop();

    AcContext adapterContext() const { return adapter_.get(); }

private:
    void networkNameHook(const void* buffer, winhost::DWORD length, CredentialsHolder& holder);
    void accessPointHook(const void* buffer, winhost::DWORD length, const CredentialsHolder& holder);
    void configurePreSharedKey(const CredentialsHolder& holder);
    void configureTunneled(const tZELAPI_8021X_CREDENTIALS& credentials, CredentialType method);
    void configureTls(const tZELAPI_8021X_CREDENTIALS& credentials);
    void authenticate(bool serverValidation);
    // Walks the supplicant's adapters once; true on a match.
    bool matchingPass(const std::uint8_t (&mac)[6]);
    AegisContext call(AcContext handle) { return mustSucceed(aegis_, handle); }

    std::shared_ptr<AegisApi> aegis_;
    std::function<void(winhost::DWORD)> sleep_;
    CertificateStore store_;
    AegisContext global_;
    AegisContext adapter_;  // released before the global context
};

}  // namespace zelapi
