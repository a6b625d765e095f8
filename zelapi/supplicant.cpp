/*
 * Connects a supplicant library, reached through aegis_, to one managed adapter. Hooks on OID sets
 * record the authentication mode, encryption status and network name in a CredentialsHolder. The
 * SSID and BSSID sets then either configure the supplicant from the holder's credentials or stop
 * its authentication. matchManagedAdapter finds the supplicant's adapter whose MAC address equals
 * the managed adapter's permanent address, and keeps its context in adapter_. Configuration, stop
 * and status all pass adapter_ to the supplicant. global_, opened in the constructor, is where
 * adapter iteration starts.
 */
#include "zelapi/supplicant.h"

#include "zelapi/adaptermon.h"
#include "callermemory.h"
#include "transport.h"

#include "zelutils/errors.h"
#include "zelutils/logger.h"

#include "winhost/clock.h"
#include "winhost/secret.h"

#include <string.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace zelapi {

using zelutils::ZelLogSeverity;
using zelutils::zelapi_error;

namespace {

// OIDs read or queried here; the four 802.11 ones key the hooks in registerHooks.
constexpr winhost::DWORD OID_802_11_BSSID = 0x0D010101;
constexpr winhost::DWORD OID_802_11_SSID = 0x0D010102;
constexpr winhost::DWORD OID_802_11_AUTHENTICATION_MODE = 0x0D010118;
constexpr winhost::DWORD OID_802_11_ENCRYPTION_STATUS = 0x0D01011B;
constexpr winhost::DWORD OID_802_3_PERMANENT_ADDRESS = 0x01010101;

// Authentication mode and encryption status values as the caller's sets carry them;
// supplicantNeeded and configure branch on them.
constexpr std::uint32_t AuthOpen = 0;
constexpr std::uint32_t AuthWpa = 3;
constexpr std::uint32_t AuthWpaPsk = 4;
constexpr std::uint32_t AuthWpa2 = 6;
constexpr std::uint32_t AuthWpa2Psk = 7;
constexpr std::uint32_t EncryptionWepKeyAbsent = 2;

// Supplicant status numbers: the first makes status() return the last code unchanged, and the
// second ends a pass over the supplicant's adapters.
constexpr int AcStatusNoStatusChange = 33;
constexpr int AcErrorNoMoreAdapters = 45;

// An SSID record is a 4-byte length followed by at most this many name bytes.
constexpr std::size_t ssidRoom = 32;
constexpr std::size_t textFieldBytes = 129;  // user name, password, certificate name
// A pre-shared key text of exactly this many characters is read as hex digits and gives a 32-byte
// key; any other length is used as a passphrase.
constexpr std::size_t keyTextChars = 64;     // a key given as hexadecimal digits

// A text field of the credentials: up to its NUL, never past the field.
std::string fieldText(const char* field, std::size_t room) { return std::string(field, strnlen(field, room)); }

// Gives the digit value of an ASCII hex character by its range: '7' (55) gives 7, 'B' (66) gives
// 66 - 55 = 11, and 'b' (98) gives 98 - 87 = 11.
std::uint32_t hexValue(unsigned char c)
{
    if (c <= 64)
        return c - 48u;
    if (c <= 96)
        return c - 55u;
    return c - 87u;
}

using winhost::Wiped;

}  // namespace

// ---- Credentials ------------------------------------------------------------------------------

void CredentialFields::require(CredentialType method) const
{
    // For every method the stored type is read from the tunneled member of the union. A mismatch
    // with the method asked for throws WrongCredentialType.
    if (credentials_.m_u.m_tunneled.m_dwCredentialType != static_cast<std::uint32_t>(method))
        ZEL_THROW_ZELAPI(zelapi_error::WrongCredentialType);
}

std::string CredentialFields::userName(CredentialType method) const
{
    require(method);
    // fieldText stops at the field's 129 bytes when the field holds no NUL.
    return fieldText(credentials_.m_u.m_tunneled.m_szUserName, textFieldBytes);
}

std::string CredentialFields::password(CredentialType method) const
{
    require(method);
    // A TLS request is refused here even after the type check has passed.
    if (method == CredentialType::Tls)
        ZEL_THROW_ZELAPI(zelapi_error::WrongCredentialType);
    return fieldText(credentials_.m_u.m_tunneled.m_szPassword, textFieldBytes);
}

std::uint32_t CredentialFields::innerMethod(CredentialType method) const
{
    require(method);
    if (method == CredentialType::Tls)
        ZEL_THROW_ZELAPI(zelapi_error::WrongCredentialType);
    return credentials_.m_u.m_tunneled.m_dwInnerMethod;
}

std::string CredentialFields::certificateName(CredentialType method) const
{
    require(method);
    // Only TLS credentials give a certificate name; every other method throws.
    if (method != CredentialType::Tls)
        ZEL_THROW_ZELAPI(zelapi_error::WrongCredentialType);
    return fieldText(credentials_.m_u.m_tls.m_szCertificateName, textFieldBytes);
}

bool CredentialFields::serverValidation(CredentialType method) const
{
    require(method);
    // The flag is read from whichever union member the method uses.
    return method == CredentialType::Tls ? credentials_.m_u.m_tls.m_bServerValidation != 0
                                         : credentials_.m_u.m_tunneled.m_bServerValidation != 0;
}

// Reads 64 characters of text, two per key byte, high digit first, so "1f" gives 1 * 16 + 15 = 31.
// text must hold at least 64 characters.
void binaryKeyFromText(const char* text, std::array<std::uint8_t, 32>& key)
{
    for (std::size_t i = 0; i < key.size(); ++i) {
        const auto high = hexValue(static_cast<unsigned char>(text[2 * i]));
        const auto low = hexValue(static_cast<unsigned char>(text[2 * i + 1]));
        key[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
}

// WPA and WPA2 modes, with or without a pre-shared key, always need the supplicant. Open
// authentication needs it only while the encryption status says the WEP key is absent, and any
// other mode does not.
bool supplicantNeeded(std::uint32_t authenticationMode, std::uint32_t encryptionStatus)
{
    switch (authenticationMode) {
    case AuthWpa:
    case AuthWpaPsk:
    case AuthWpa2:
    case AuthWpa2Psk:
        return true;
    case AuthOpen:
        return encryptionStatus == EncryptionWepKeyAbsent;
    default:
        return false;
    }
}

// Pairs the supplicant from aegisE5() with a sleep that blocks the calling thread.
SupplicantSetup realSupplicant() { return {aegisE5(), [](winhost::DWORD ms) { winhost::Sleep(ms); }}; }

// ---- Contexts ---------------------------------------------------------------------------------

SupplicantControl::SupplicantControl(SupplicantSetup setup)
    : aegis_(std::move(setup.aegis)), sleep_(std::move(setup.sleep))
{
    // A supplicant is required. A missing sleep falls back to Sleep, so sleep_ is always callable
    // afterwards.
    if (!aegis_)
        ZEL_THROW_ZELAPI(zelapi_error::InternalError);
    if (!sleep_)
        sleep_ = [](winhost::DWORD ms) { winhost::Sleep(ms); };
    // global_ holds the context that matchingPass iterates adapters from.
    global_ = call(aegis_->AcGlobalOpenContextA(aegisContextName));
}

SupplicantControl::~SupplicantControl() = default;

// Only adapter_ is dropped; global_ stays until destruction.
void SupplicantControl::releaseAdapterContext() { adapter_.reset(); }

// ---- Hooks ------------------------------------------------------------------------------------

void SupplicantControl::registerHooks(OidHookTable& hooks, CredentialsHolder& holder)
{
    // A buffer too short for what a hook reads is left alone here; the driver refuses the set.
    hooks[OID_802_11_AUTHENTICATION_MODE] = [&holder](winhost::DWORD, void* buffer, winhost::DWORD length) {
        if (length < sizeof(std::uint32_t))
            return;
        // The value is recorded whatever it is; only the later SSID and BSSID hooks act on it.
        holder.authenticationMode = readFromCaller<std::uint32_t>(buffer);
        ZEL_LOG("zelapi.hooks", ZelLogSeverity::Debug, "Saw an Authentication Mode of 0x%08x.",
                holder.authenticationMode);
    };
    hooks[OID_802_11_ENCRYPTION_STATUS] = [&holder](winhost::DWORD, void* buffer, winhost::DWORD length) {
        if (length < sizeof(std::uint32_t))
            return;
        holder.encryptionStatus = readFromCaller<std::uint32_t>(buffer);
        ZEL_LOG("zelapi.hooks", ZelLogSeverity::Debug, "Saw an Encryption Mode of0x%08x.",
                holder.encryptionStatus);
    };
    // These hooks keep holder and this by reference, so both must outlive the table's entries.
    // They decide from the mode and status already recorded, so those sets must come first to take
    // effect.
    hooks[OID_802_11_SSID] = [this, &holder](winhost::DWORD, void* buffer, winhost::DWORD length) {
        networkNameHook(buffer, length, holder);
    };
    hooks[OID_802_11_BSSID] = [this, &holder](winhost::DWORD, void* buffer, winhost::DWORD length) {
        accessPointHook(buffer, length, holder);
    };
}

void SupplicantControl::networkNameHook(const void* buffer, winhost::DWORD length, CredentialsHolder& holder)
{
    // A buffer shorter than the length word is ignored.
    if (length < sizeof(std::uint32_t))
        return;
    std::array<unsigned char, sizeof(std::uint32_t) + ssidRoom> ssid{};
    // At most 36 bytes are copied; with a shorter buffer the rest of ssid stays zero.
    copyFromCaller(ssid.data(), buffer, std::min<std::size_t>(length, ssid.size()));
    // declared is the caller's length word and is trusted only after the cap below. For example, a
    // 12-byte buffer declaring 20 gives min(20, 32, 8) = 8 name bytes, and declaring 0 gives an
    // empty name.
    std::uint32_t declared = 0;
    std::memcpy(&declared, ssid.data(), sizeof declared);
    // The name never reaches past the 32 bytes of the record or the caller's buffer.
    const std::size_t nameLength =
        std::min<std::size_t>({declared, ssidRoom, length - sizeof(std::uint32_t)});
    const unsigned char* name = ssid.data() + sizeof(std::uint32_t);
    // Any byte outside printable ASCII (32 to 126) stops the supplicant and leaves the recorded
    // name as it was.
    if (std::any_of(name, name + nameLength, [](unsigned char c) { return c < 32 || c > 126; })) {
        ZEL_LOG("zelapi.hooks", ZelLogSeverity::Debug, "Saw a bogus SSID.");
        stop();
        return;
    }
    holder.networkName.assign(reinterpret_cast<const char*>(name), nameLength);
    ZEL_LOG("zelapi.hooks", ZelLogSeverity::Debug, "Saw an SSID of '%s'.", holder.networkName.c_str());
    // With the name recorded, the mode and status seen so far decide between configuring and
    // stopping.
    if (supplicantNeeded(holder.authenticationMode, holder.encryptionStatus))
        configure(holder);
    else
        stop();
}

void SupplicantControl::accessPointHook(const void* buffer, winhost::DWORD length, const CredentialsHolder& holder)
{
    std::array<std::uint8_t, 6> mac{};
    // A buffer of fewer than 6 bytes is ignored. The address itself is only logged, never stored.
    if (length < mac.size())
        return;
    copyFromCaller(mac.data(), buffer, mac.size());
    ZEL_LOG("zelapi.hooks", ZelLogSeverity::Debug, "Saw a BSSID of %02x-%02x-%02x-%02x-%02x-%02x.", mac[0],
            mac[1], mac[2], mac[3], mac[4], mac[5]);
    // All-FF is the broadcast address, which stops the supplicant even when one is needed.
    const bool broadcast = std::all_of(mac.begin(), mac.end(), [](std::uint8_t b) { return b == 0xFF; });
    if (broadcast || !supplicantNeeded(holder.authenticationMode, holder.encryptionStatus))
        stop();
    else
        configure(holder);
}

// ---- Configuration ----------------------------------------------------------------------------

void SupplicantControl::configure(const CredentialsHolder& holder)
{
    // Pre-shared key modes use the key text, and open, WPA and WPA2 use the credentials' 802.1X
    // method. Any other mode configures nothing and starts no authentication.
    switch (holder.authenticationMode) {
    case AuthWpaPsk:
    case AuthWpa2Psk:
        configurePreSharedKey(holder);
        return;
    case AuthOpen:
    case AuthWpa:
    case AuthWpa2:
        // The credential type is read through the tunneled member for every method, as require
        // does.
        switch (holder.credentials.m_u.m_tunneled.m_dwCredentialType) {
        case static_cast<std::uint32_t>(CredentialType::Peap):
            configureTunneled(holder.credentials, CredentialType::Peap);
            return;
        case static_cast<std::uint32_t>(CredentialType::Tls):
            configureTls(holder.credentials);
            return;
        case static_cast<std::uint32_t>(CredentialType::Ttls):
            configureTunneled(holder.credentials, CredentialType::Ttls);
            return;
        default:
            return;  // credentials of no 802.1X method: nothing to configure
        }
    default:
        return;
    }
}

void SupplicantControl::configurePreSharedKey(const CredentialsHolder& holder)
{
    const std::string& ssid = holder.networkName;
    ZEL_LOG("zelapi.8021x", ZelLogSeverity::Info,
            "Configuring the Aegis supplicant for WPA Pre-shared (SSID '%s').", ssid.c_str());
    const char* keyText = holder.credentials.m_u.m_szPreSharedKey;
    // strnlen keeps the length within the key field when the field holds no NUL.
    const std::size_t keyLength = strnlen(keyText, sizeof holder.credentials.m_u.m_szPreSharedKey);
    // Only a length of exactly 64 takes the binary path; 63 or 65 characters are sent as a
    // passphrase together with the SSID.
    if (keyLength == keyTextChars) {
        ZEL_LOG("zelapi.8021x", ZelLogSeverity::Debug, "This is being interpreted as a BINARY key.");
        std::array<std::uint8_t, 32> key{};
        // wipeKey is bound to key before any byte of the key is written into it.
        const Wiped wipeKey(key);
        binaryKeyFromText(keyText, key);
        // The binary key goes with no passphrase or SSID, while the passphrase below is passed
        // with the SSID and no key.
        call(aegis_->AcContextConfigWpaEx(adapter_.get(), 1, nullptr, nullptr, key.data(),
                                          static_cast<std::uint32_t>(key.size())));
    } else {
        ZEL_LOG("zelapi.8021x", ZelLogSeverity::Debug, "This is being interpreted as an ASCII key.");
        std::string passphrase(keyText, keyLength);
        const Wiped wipePassphrase(passphrase);
        call(aegis_->AcContextConfigWpaEx(adapter_.get(), 1, passphrase.c_str(), ssid.c_str(), nullptr, 0));
    }
    // Both key forms end here, starting authentication on the configured adapter.
    call(aegis_->AcAdapterAuthenticate(adapter_.get(), 0));
}

void SupplicantControl::configureTunneled(const tZELAPI_8021X_CREDENTIALS& credentials, CredentialType method)
{
    const CredentialFields fields(credentials);
    const std::string user = fields.userName(method);
    std::string password = fields.password(method);
    const Wiped wipePassword(password);
    const std::uint32_t inner = fields.innerMethod(method);
    const bool validation = fields.serverValidation(method);
    // Inner methods 1 to 7 become tunnel types 0 to 6 (inner 3 gives 2). Anything else, 0
    // included, gives -1.
    const int tunnelType = inner >= 1 && inner <= 7 ? static_cast<int>(inner) - 1 : -1;
    ZEL_LOG("zelapi.8021x", ZelLogSeverity::Info,
            method == CredentialType::Peap
                ? "Configuring the Aegis supplicant for EAP-PEAP on user name '%s', tunnel type %d,server validation %s."
                : "Configuring the Aegis supplicant for EAP-TTLS on user name '%s', tunnel type %d,server validation %s.",
            user.c_str(), tunnelType, validation ? "on" : "off");
    // PEAP and TTLS take the same arguments, with the user name in both name positions.
    if (method == CredentialType::Peap)
        call(aegis_->AcContextConfigPeapCredentialsA(adapter_.get(), user.c_str(), 0, 0, tunnelType, user.c_str(),
                                                     password.c_str(), 0, 1, 1));
    else
        call(aegis_->AcContextConfigTTLSCredentialsA(adapter_.get(), user.c_str(), 0, 0, tunnelType, user.c_str(),
                                                     password.c_str(), 0, 1, 1));
    authenticate(validation);
}

void SupplicantControl::configureTls(const tZELAPI_8021X_CREDENTIALS& credentials)
{
    const CredentialFields fields(credentials);
    const std::string user = fields.userName(CredentialType::Tls);
    const std::string certificate = fields.certificateName(CredentialType::Tls);
    const bool validation = fields.serverValidation(CredentialType::Tls);
    ZEL_LOG("zelapi.8021x", ZelLogSeverity::Info,
            "Configuring the Aegis supplicant for EAP-TLS on user name '%s', certificate '%s', server validation %s.",
            user.c_str(), certificate.c_str(), validation ? "on" : "off");
    // The certificate's key is loaded by name from store_ and passed by address to the TLS
    // configuration.
    const AcStructBlobKey key = loadCertificateKey(store_.get(), certificate);
    call(aegis_->AcContextConfigTLSCredentialsA(adapter_.get(), user.c_str(), 0, &key, 0, 1, 1));
    authenticate(validation);
}

void SupplicantControl::authenticate(bool serverValidation)
{
    // The last argument is 0 with server validation on and 1 with it off; authentication starts
    // only after this setting.
    call(aegis_->AcAdapterCfgSpecial(adapter_.get(), 2, serverValidation ? 0 : 1));
    call(aegis_->AcAdapterAuthenticate(adapter_.get(), 0));
}

void SupplicantControl::stop()
{
    ZEL_LOG("zelapi.8021x", ZelLogSeverity::Info, "Shutting down the Aegis supplicant.");
    // The result is not passed through call, so a failed stop is kept here instead of raised; stop
    // runs from the hooks for every bogus or unneeded network.
    const AegisContext result(aegis_, aegis_->AcAdapterAuthenticateStop(adapter_.get()));
    if (result.isError())
        (void)result.statusText();  // a failed stop is not the caller's concern
}

// ---- Matching and status ----------------------------------------------------------------------

void SupplicantControl::matchManagedAdapter(const ManagementBinding& binding)
{
    std::uint8_t mac[6] = {};
    // The permanent address of the bound adapter is what the supplicant's adapters are compared
    // with.
    queryOid(&binding, OID_802_3_PERMANENT_ADDRESS, mac, sizeof mac, nullptr);
    ZEL_LOG("zelapi.manage", ZelLogSeverity::Debug,
            "The adapter selected for management has a MAC Address of %02x-%02x-%02x-%02x-%02x-%02x.", mac[0],
            mac[1], mac[2], mac[3], mac[4], mac[5]);
    // The supplicant usually sees the adapter already; the paused passes are for one that was
    // just plugged in, so a look without pausing comes first.
    if (matchingPass(mac))
        return;
    // There are up to 1 + matchingPasses looks in all, and each later look waits matchingPauseMs
    // first. If none matches, adapter_ is left as it was and nothing is raised.
    for (winhost::DWORD pass = 0; pass < matchingPasses; ++pass) {
        sleep_(matchingPauseMs);
        if (matchingPass(mac))
            return;
    }
}

bool SupplicantControl::matchingPass(const std::uint8_t (&mac)[6])
{
    // Each pass starts a fresh iteration from global_.
    const AegisContext iterator = call(aegis_->AcIterateAdapters(global_.get()));
    for (;;) {
        AegisContext adapter(aegis_, aegis_->AcIterateAdaptersNext(iterator.get()));
        if (adapter.isError()) {
            // Running out of adapters ends the pass without a match; any other error goes to
            // raiseIfAegisError.
            if (adapter.statusNumber() == AcErrorNoMoreAdapters)
                return false;
            raiseIfAegisError(adapter);
        }
        std::uint8_t seen[6] = {};
        call(aegis_->AcAdapterGetMacAddress(adapter.get(), seen));
        std::array<char, 261> name{};
        // The name query's result is kept in named but not checked. The terminator written below
        // keeps the log line inside name, whatever was written into it.
        const AegisContext named(aegis_, aegis_->AcAdapterGetNameA(adapter.get(), name.data(),
                                                                   static_cast<std::uint32_t>(name.size())));
        name.back() = '\0';
        ZEL_LOG("zelapi.manage", ZelLogSeverity::Debug,
                "Considering the adapter %s (MAC Address  %02x-%02x-%02x-%02x-%02x-%02x.", name.data(), seen[0],
                seen[1], seen[2], seen[3], seen[4], seen[5]);
        // Adapters are matched on the full 6-byte address only.
        if (std::memcmp(seen, mac, sizeof seen) == 0) {
            ZEL_LOG("zelapi.manage", ZelLogSeverity::Debug, "Matched.");
            // The handle is copied because adapter's context goes at the end of this iteration.
            adapter_ = call(aegis_->AcContextCopyHandle(adapter.get()));
            return true;
        }
    }
}

std::int32_t SupplicantControl::status(std::int32_t last)
{
    // The query's status number, not its handle, decides the result.
    const AegisContext status = call(aegis_->AcAdapterQuery(adapter_.get(), 250));
    const int number = status.statusNumber();
    // No change since the last query returns the caller's last code; every other number is
    // translated.
    if (number == AcStatusNoStatusChange)
        return last;
    return translateAegisStatus(number);
}

}  // namespace zelapi
