// The supplicant side of the library against a recording supplicant: what each set of the network
// name or access point configures, the pre-shared key forms, PEAP, TTLS and TLS with certificates
// of the user's store, failures inside a hook, the matching of the managed adapter, the status
// translation and the contexts' lifetime.
#include "library_fixture.h"

#include "zelapi/aegis.h"
#include "zelapi/certificates.h"
#include "zelapi/supplicant.h"
#include "zelapi/zelapilib.h"

#include "zelutils/errors.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <array>
#include <cstdio>
#include <fstream>

namespace zelapi_test {
namespace {

using winhost::DWORD;

// OID values used both to build requests and to recognise them in the device's request log.
constexpr DWORD OID_802_11_BSSID = 0x0D010101;
constexpr DWORD OID_802_11_SSID = 0x0D010102;
constexpr DWORD OID_802_11_AUTHENTICATION_MODE = 0x0D010118;
constexpr DWORD OID_802_11_ENCRYPTION_STATUS = 0x0D01011B;
// The only query the fake driver answers with data; it returns ourMac.
constexpr DWORD OID_802_3_PERMANENT_ADDRESS = 0x01010101;

// Both adapters are registered with FakeAegis. Only ourMac is what the device reports, and
// otherMac is registered first, so matching must pass over it.
constexpr FakeAegis::Mac ourMac{0x00, 0x1D, 0x5E, 0x42, 0x00, 0x01};
constexpr FakeAegis::Mac otherMac{0x00, 0x1D, 0x5E, 0x42, 0x00, 0x02};

// Expected sequences of FakeAegis call names for each outcome of an association set. noCalls means
// the hooks made no supplicant call at all.
const std::vector<std::string> pskCalls{"AcContextConfigWpaEx", "AcAdapterAuthenticate"};
const std::vector<std::string> peapCalls{"AcContextConfigPeapCredentialsA", "AcAdapterCfgSpecial",
                                         "AcAdapterAuthenticate"};
const std::vector<std::string> ttlsCalls{"AcContextConfigTTLSCredentialsA", "AcAdapterCfgSpecial",
                                         "AcAdapterAuthenticate"};
const std::vector<std::string> tlsCalls{"AcContextConfigTLSCredentialsA", "AcAdapterCfgSpecial",
                                        "AcAdapterAuthenticate"};
const std::vector<std::string> stopCalls{"AcAdapterAuthenticateStop"};
const std::vector<std::string> noCalls{};

// Copies up to the whole field with no byte kept for a terminator. Tests pass keys of at most 64
// characters.
tZELAPI_8021X_CREDENTIALS preSharedKey(const std::string& key)
{
    tZELAPI_8021X_CREDENTIALS c{};
    c.m_dwSize = sizeof c;
    std::memcpy(c.m_u.m_szPreSharedKey, key.data(), std::min(key.size(), sizeof c.m_u.m_szPreSharedKey));
    return c;
}

// type selects the method: 1 is PEAP, 3 is TTLS, and the tests also try 0 and 9. inner and
// validation default to 2 and 1.
tZELAPI_8021X_CREDENTIALS tunneled(std::uint32_t type, const std::string& user, const std::string& password,
                                   std::uint32_t inner = 2, std::uint32_t validation = 1)
{
    tZELAPI_8021X_CREDENTIALS c{};
    c.m_dwSize = sizeof c;
    c.m_u.m_tunneled.m_dwCredentialType = type;
    std::strncpy(c.m_u.m_tunneled.m_szUserName, user.c_str(), 128);
    std::strncpy(c.m_u.m_tunneled.m_szPassword, password.c_str(), 128);
    c.m_u.m_tunneled.m_dwInnerMethod = inner;
    c.m_u.m_tunneled.m_bServerValidation = validation;
    return c;
}

// Credential type 2 marks TLS, the form CredentialFields accepts for CredentialType::Tls.
tZELAPI_8021X_CREDENTIALS tls(const std::string& user, const std::string& certificate, std::uint32_t validation = 1)
{
    tZELAPI_8021X_CREDENTIALS c{};
    c.m_dwSize = sizeof c;
    c.m_u.m_tls.m_dwCredentialType = 2;
    std::strncpy(c.m_u.m_tls.m_szUserName, user.c_str(), 128);
    std::strncpy(c.m_u.m_tls.m_szCertificateName, certificate.c_str(), 128);
    c.m_u.m_tls.m_bServerValidation = validation;
    return c;
}

// Builds a 36-byte record: a 4-byte length in host order, then up to 32 name bytes, zero-padded.
// The length field holds the full name length even past 32. For example, "CoffeeHouse" writes 11
// and then the name into bytes 4 to 14.
std::vector<std::uint8_t> ssidRecord(const std::string& name)
{
    std::vector<std::uint8_t> record(36);
    const std::uint32_t length = static_cast<std::uint32_t>(name.size());
    std::memcpy(record.data(), &length, 4);
    std::memcpy(record.data() + 4, name.data(), std::min<std::size_t>(name.size(), 32));
    return record;
}

// Two lower-case hex digits per byte, so {0x0a, 0xff} gives "0aff". Used to compare key bytes
// against expected text.
std::string hex(const std::vector<std::uint8_t>& bytes)
{
    std::string text;
    char pair[3];
    for (auto b : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", b);
        text += pair;
    }
    return text;
}

// A certificate in the user's "MY" store: a PEM file with the certificate and, when asked, its
// private key. `commonName` empty: the subject has no common name. `friendlyName` set: written as
// a trusted certificate whose alias is the friendly name.
struct StoreCertificate {
    // File name inside the MY store folder. Store order follows it.
    std::string file;
    // Left empty, no CN entry is written, so the certificate can only be found by its friendly
    // name.
    std::string commonName;
    std::optional<std::string> friendlyName;
    // When false, only the certificate is written. The TLS lookup passes over such an entry.
    bool privateKey = true;
};

// Writes the certificate and answers the SHA-1 hash of its DER form.
std::vector<std::uint8_t> writeCertificate(const StoreCertificate& c)
{
    // The store folder is created if missing, so the first certificate written to a fresh test
    // folder works.
    const fs::path folder = winhost::system_store_path("MY");
    fs::create_directories(folder);
    // A P-256 key both certifies itself and, when asked, is written as the entry's private key.
    EVP_PKEY* key = EVP_EC_gen("P-256");
    EXPECT_NE(key, nullptr);
    X509* x = X509_new();
    // Version field 2 makes an X.509 v3 certificate.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), 7);
    // Valid from now for 3600 seconds.
    X509_gmtime_adj(X509_getm_notBefore(x), 0);
    X509_gmtime_adj(X509_getm_notAfter(x), 3600);
    X509_NAME* name = X509_get_subject_name(x);
    // The organisation entry keeps the subject non-empty even when no common name is added.
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Zelta Test"), -1,
                               -1, 0);
    if (!c.commonName.empty())
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(c.commonName.c_str()), -1, -1, 0);
    // Issuer equals subject and the certificate is signed with its own key, making it self-signed.
    X509_set_issuer_name(x, name);
    X509_set_pubkey(x, key);
    EXPECT_GT(X509_sign(x, key, EVP_sha256()), 0);

    FILE* out = std::fopen((folder / c.file).c_str(), "w");
    EXPECT_NE(out, nullptr);
    if (c.friendlyName) {
        // The alias is stored in the auxiliary trust data, which only PEM_write_X509_AUX writes
        // out.
        X509_alias_set1(x, reinterpret_cast<const unsigned char*>(c.friendlyName->c_str()),
                        static_cast<int>(c.friendlyName->size()));
        PEM_write_X509_AUX(out, x);
    } else {
        PEM_write_X509(out, x);
    }
    if (c.privateKey)
        PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(out);

    std::vector<std::uint8_t> digest(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    // SHA-1 over the DER form gives 20 bytes, and digest is shrunk to that length. TLS
    // configuration must pass these same bytes as its key.
    X509_digest(x, EVP_sha1(), digest.data(), &length);
    digest.resize(length);
    X509_free(x);
    EVP_PKEY_free(key);
    return digest;
}

class SupplicantTest : public LibraryTest {
protected:
    // Runs before SetUp. MatchingTest's constructor runs after this one and replaces aegis_.
    SupplicantTest()
    {
        aegis_ = std::make_shared<FakeAegis>();
        aegis_->addAdapter(otherMac, "Other adapter");
        aegis_->addAdapter(ourMac, "VENTORA ORBX420");
    }
    void SetUp() override
    {
        LibraryTest::SetUp();
        // Registers one adapter so SetUp can connect to it.
        addAdapter(adapterNumber(0));
        // The fake driver answers permanent-address queries with ourMac. A buffer under 6 bytes
        // gets an error status with 6 as the needed length. Every other request succeeds, echoing
        // its length.
        device_->setDriver([](const zelapi::NdisRequestBlock& block, void* buffer) {
            if (block.requestType == zelapi::NDIS_REQUEST_QUERY && block.oid == OID_802_3_PERMANENT_ADDRESS) {
                if (block.informationLength < 6)
                    return FakeDevice::Answer{0xC0010014, 0, 6};
                std::memcpy(buffer, ourMac.data(), 6);
                return FakeDevice::Answer{0, 6, 0};
            }
            return FakeDevice::Answer{0, block.informationLength, 0};
        });
        // MatchingTest turns this off so each of its tests can arrange the supplicant's adapters
        // before the first connect.
        if (connectInSetUp_) {
            connectFirst();
            ASSERT_EQ(aegis_->adapterOf(zelapi::library().supplicant().adapterContext()), ourMac);
        }
        // Calls and lines from the connect are dropped, so each test sees only its own.
        aegis_->clearCalls();
        log_.clear();
    }

    // Each helper returns zelIssueSetOid's own result, so tests can check failure codes as well as
    // success.
    static int setU32(DWORD oid, std::uint32_t value) { return zelIssueSetOid(oid, &value, sizeof value); }
    static int setBytes(DWORD oid, std::vector<std::uint8_t> bytes)
    {
        return zelIssueSetOid(oid, bytes.data(), static_cast<uint32_t>(bytes.size()));
    }
    static int setSsid(const std::string& name) { return setBytes(OID_802_11_SSID, ssidRecord(name)); }
    static int setBssid(const FakeAegis::Mac& mac)
    {
        return setBytes(OID_802_11_BSSID, std::vector<std::uint8_t>(mac.begin(), mac.end()));
    }
    static void storeCredentials(const tZELAPI_8021X_CREDENTIALS& credentials)
    {
        ASSERT_EQ(zelSet8021xCredentials(&credentials), 0);
    }
    // Authentication mode and encryption status, as a caller sets them before the network name.
    static void security(std::uint32_t mode, std::uint32_t encryption)
    {
        ASSERT_EQ(setU32(OID_802_11_AUTHENTICATION_MODE, mode), 0);
        ASSERT_EQ(setU32(OID_802_11_ENCRYPTION_STATUS, encryption), 0);
    }

    // The OIDs of the sets that reached the device.
    std::vector<DWORD> setsSent() const
    {
        // Only sets that reached the device are counted. A set that a hook ended early adds
        // nothing here.
        std::vector<DWORD> oids;
        for (const auto& block : device_->requests())
            if (block.requestType == zelapi::NDIS_REQUEST_SET)
                oids.push_back(block.oid);
        return oids;
    }
    // Whether any log line shows the text.
    bool anyLineShows(const std::string& text) const
    {
        for (const auto& m : log_.messages())
            if (m.find(text) != std::string::npos)
                return true;
        return false;
    }
    // The store is read when the library opens it: certificates written later need a fresh library,
    // connected again.
    void reopenLibrary()
    {
        // The certificate store is read when the library opens it, so certificates written earlier
        // are seen only after a detach and attach. The device must then be handed over again and
        // connected before the hooks can run.
        zelapi::detachLibrary(true);
        zelapi::attachLibrary(true, reinterpret_cast<const void*>(0x1234), dir_, supplicant());
        zelapi::library().useDevice(device_);
        connectFirst();
        aegis_->clearCalls();
        log_.clear();
    }
    // Every supplicant call went to the matched adapter.
    void expectCallsOnOurAdapter() const
    {
        // Compares each recorded call with the adapter context chosen during matching.
        const AcContext matched = zelapi::library().supplicant().adapterContext();
        for (const auto& call : aegis_->calls())
            EXPECT_EQ(call.adapter, matched) << call.name;
    }

    // When true, SetUp connects and requires that the matched context belongs to ourMac.
    bool connectInSetUp_ = true;
};

// ---- What a set of the network name or access point does ---------------------------------------

TEST_F(SupplicantTest, EachAssociationSetConfiguresStopsOrLeavesTheSupplicant)
{
    // Chooses which credentials each case stores before its set.
    enum Kind { Psk, Peap, Ttls, Tls, Other, WeirdType };
    const std::string ssid = "OfficeWPA2";
    const auto ssidSet = ssidRecord(ssid);
    const std::vector<std::uint8_t> bssid{0x02, 0x50, 0x0F, 0x00, 0x00, 0x02};
    // All-FF access point, which ends the supplicant's authentication as the table expects.
    const std::vector<std::uint8_t> broadcast(6, 0xFF);
    // 0x1F and 0x7F make the name bogus, so the supplicant is stopped. Blank (0x20) and tilde
    // (0x7E) at both ends still pass as a name.
    auto bogus = ssidRecord("Office\x1FWPA2");
    auto del = ssidRecord("Office\x7FWPA2");
    auto edges = ssidRecord(" ~edge~ ");
    const struct {
        const char* what;
        std::uint32_t mode;
        std::uint32_t encryption;
        Kind credentials;
        DWORD oid;
        std::vector<std::uint8_t> buffer;
        const std::vector<std::string>& calls;
    } cases[] = {
        {"WPA2-PSK, name", 7, 6, Psk, OID_802_11_SSID, ssidSet, pskCalls},
        {"WPA-PSK, access point", 4, 4, Psk, OID_802_11_BSSID, bssid, pskCalls},
        {"WPA-PSK with TLS credentials: the mode decides", 4, 4, Tls, OID_802_11_SSID, ssidSet, pskCalls},
        {"WPA, PEAP", 3, 4, Peap, OID_802_11_SSID, ssidSet, peapCalls},
        {"WPA2, TTLS", 6, 6, Ttls, OID_802_11_SSID, ssidSet, ttlsCalls},
        {"WPA2, TLS", 6, 6, Tls, OID_802_11_BSSID, bssid, tlsCalls},
        {"open with dynamic WEP keys, PEAP", 0, 2, Peap, OID_802_11_SSID, ssidSet, peapCalls},
        {"open with dynamic WEP keys, TTLS", 0, 2, Ttls, OID_802_11_BSSID, bssid, ttlsCalls},
        {"open, encryption off", 0, 1, Peap, OID_802_11_SSID, ssidSet, stopCalls},
        {"open, static WEP", 0, 0, Peap, OID_802_11_SSID, ssidSet, stopCalls},
        {"shared key", 1, 0, Peap, OID_802_11_SSID, ssidSet, stopCalls},
        {"automatic switch, no key", 2, 2, Peap, OID_802_11_SSID, ssidSet, stopCalls},
        {"WPA-None", 5, 4, Psk, OID_802_11_SSID, ssidSet, stopCalls},
        {"open, access point, encryption off", 0, 1, Peap, OID_802_11_BSSID, bssid, stopCalls},
        {"WPA with credential type 9", 3, 4, WeirdType, OID_802_11_SSID, ssidSet, noCalls},
        {"open with dynamic WEP keys, credential type 0", 0, 2, Other, OID_802_11_SSID, ssidSet, noCalls},
        {"WPA2-PSK, broadcast access point", 7, 6, Psk, OID_802_11_BSSID, broadcast, stopCalls},
        {"WPA2, broadcast access point", 6, 6, Peap, OID_802_11_BSSID, broadcast, stopCalls},
        {"WPA2-PSK, name with 0x1F", 7, 6, Psk, OID_802_11_SSID, bogus, stopCalls},
        {"WPA2-PSK, name with 0x7F", 7, 6, Psk, OID_802_11_SSID, del, stopCalls},
        {"WPA2-PSK, name of blank and tilde", 7, 6, Psk, OID_802_11_SSID, edges, pskCalls},
    };
    // Written before reopening so the TLS cases can find carol in the store.
    writeCertificate({"carol.pem", "carol"});
    reopenLibrary();
    for (const auto& c : cases) {
        switch (c.credentials) {
        // Credentials are stored anew before each case, so one case's type never carries into the
        // next.
        case Psk: storeCredentials(preSharedKey("clear beacon office")); break;
        case Peap: storeCredentials(tunneled(1, "alice", "peap-secret")); break;
        case Ttls: storeCredentials(tunneled(3, "bob", "ttls-secret")); break;
        case Tls: storeCredentials(tls("carol", "carol")); break;
        case Other: storeCredentials(tunneled(0, "nobody", "none")); break;
        case WeirdType: storeCredentials(tunneled(9, "nobody", "none")); break;
        }
        // Mode and encryption are only remembered. The association set below is what acts on them,
        // as the table shows: with mode 4 and TLS credentials the calls are still pskCalls.
        security(c.mode, c.encryption);
        aegis_->clearCalls();
        const std::size_t sentBefore = setsSent().size();
        // Every case returns 0 and forwards its set to the device exactly once, whether the hooks
        // configured, stopped or did nothing.
        EXPECT_EQ(setBytes(c.oid, c.buffer), 0) << c.what;
        EXPECT_EQ(aegis_->callNames(), c.calls) << c.what;
        expectCallsOnOurAdapter();
        const auto sent = setsSent();
        ASSERT_EQ(sent.size(), sentBefore + 1) << c.what;
        EXPECT_EQ(sent.back(), c.oid) << c.what << ": the set went on to the adapter";
    }
}

TEST_F(SupplicantTest, ModeAndEncryptionSetsAreOnlyRemembered)
{
    ASSERT_EQ(setU32(OID_802_11_AUTHENTICATION_MODE, 7), 0);
    ASSERT_EQ(setU32(OID_802_11_ENCRYPTION_STATUS, 6), 0);
    EXPECT_TRUE(aegis_->calls().empty());
    // The text is compared exactly, including the missing blank in "of0x00000006".
    EXPECT_EQ(log_.messages(), (std::vector<std::string>{"Debug: Saw an Authentication Mode of 0x00000007.",
                                                         "Debug: Saw an Encryption Mode of0x00000006."}));
    const auto& holder = zelapi::library().credentials();
    EXPECT_EQ(holder.authenticationMode, 7u);
    EXPECT_EQ(holder.encryptionStatus, 6u);

    // A buffer too short for the value is left to the driver, and nothing is remembered.
    std::uint16_t half = 3;
    // A 2-byte value where 4 are needed is passed to the driver untouched and is not remembered,
    // so the mode stays 7.
    EXPECT_EQ(zelIssueSetOid(OID_802_11_AUTHENTICATION_MODE, &half, sizeof half), 0);
    EXPECT_EQ(holder.authenticationMode, 7u);

    // Storing credentials only keeps them. Configuration waits for the next name or access point
    // set.
    storeCredentials(preSharedKey("clear beacon office"));
    EXPECT_TRUE(aegis_->calls().empty()) << "storing credentials configures nothing";
}

TEST_F(SupplicantTest, NetworkNameLinesAndWhatIsKept)
{
    // Shared-key mode with encryption 0 makes the name set stop the supplicant, as the second
    // expected line shows.
    security(1, 0);
    log_.clear();
    ASSERT_EQ(setSsid("CoffeeHouse"), 0);
    EXPECT_EQ(log_.messages(), (std::vector<std::string>{"Debug: Saw an SSID of 'CoffeeHouse'.",
                                                         "Info: Shutting down the Aegis supplicant."}));
    EXPECT_EQ(zelapi::library().credentials().networkName, "CoffeeHouse");

    log_.clear();
    // A name with a control byte is logged as bogus and still triggers the stop, but networkName
    // keeps its earlier value.
    ASSERT_EQ(setBytes(OID_802_11_SSID, ssidRecord("Bad\x01Name")), 0);
    EXPECT_EQ(log_.messages(), (std::vector<std::string>{"Debug: Saw a bogus SSID.",
                                                         "Info: Shutting down the Aegis supplicant."}));
    EXPECT_EQ(zelapi::library().credentials().networkName, "CoffeeHouse") << "a bogus name is not kept";

    // The declared length is not trusted past the record or the caller's buffer.
    auto longName = ssidRecord("LongNameLongNameLongNameLongName");
    // A declared length of 200 against a 32-byte name field: the kept name is cut to the 32 bytes
    // the record holds.
    const std::uint32_t tooLong = 200;
    std::memcpy(longName.data(), &tooLong, 4);
    EXPECT_EQ(setBytes(OID_802_11_SSID, longName), 0);
    EXPECT_EQ(zelapi::library().credentials().networkName, "LongNameLongNameLongNameLongName");
    auto cut = ssidRecord("ShortBuffer");
    // The record is cut to 9 bytes while the length field still says 11. Only the 5 bytes present
    // are read, giving "Short".
    cut.resize(4 + 5);
    EXPECT_EQ(setBytes(OID_802_11_SSID, cut), 0);
    EXPECT_EQ(zelapi::library().credentials().networkName, "Short");

    log_.clear();
    // The access point appears in the log as hyphenated lower-case hex.
    ASSERT_EQ(setBssid({0x02, 0xC0, 0xFF, 0xEE, 0x00, 0x01}), 0);
    EXPECT_EQ(log_.messages(), (std::vector<std::string>{"Debug: Saw a BSSID of 02-c0-ff-ee-00-01.",
                                                         "Info: Shutting down the Aegis supplicant."}));
}

TEST_F(SupplicantTest, WithoutAnAdapterNoHookRuns)
{
    security(7, 6);
    storeCredentials(preSharedKey("clear beacon office"));
    // After the disconnect no adapter context is left for the hooks.
    ASSERT_EQ(zelDisconnect(), 0);
    aegis_->clearCalls();
    // Without a connected adapter, both association sets fail with 5 before any hook call, and the
    // refused name is not remembered.
    EXPECT_EQ(setSsid("OfficeWPA2"), 5);
    EXPECT_EQ(setBssid({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), 5);
    EXPECT_TRUE(aegis_->calls().empty());
    EXPECT_EQ(zelapi::library().credentials().networkName, "");
}

// ---- Pre-shared keys -----------------------------------------------------------------------------

TEST_F(SupplicantTest, PreSharedKeyFormsReachTheSupplicant)
{
    // 64 hex digits are read as a 32-byte binary key, passed with "key" and length 32 and no
    // passphrase or name. Upper-case digits give the same bytes as lower-case ones, so
    // expectedUpper is the lower-case hex of upper. At 63 characters, or for any passphrase, the
    // key is passed as ASCII text with the network name and length 0.
    const std::string lower = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
    std::string upper = "A0B1C2D3E4F5A6B7C8D9EAFB0C1D2E3F" "ffeeddccbbaa99887766554433221100";
    const std::string expectedUpper = "a0b1c2d3e4f5a6b7c8d9eafb0c1d2e3fffeeddccbbaa99887766554433221100";
    const std::string sixtyThree = lower.substr(0, 63);
    const struct {
        const char* what;
        std::string key;
        std::vector<std::string> args;  // version, passphrase, name, key, key length
        std::string keyBytes;           // hex
        const char* form;
    } cases[] = {
        {"64 lower-case digits", lower, {"1", "-", "-", "key", "32"}, lower, "Debug: This is being interpreted as a BINARY key."},
        {"64 digits of both cases", upper, {"1", "-", "-", "key", "32"}, expectedUpper,
         "Debug: This is being interpreted as a BINARY key."},
        {"63 characters", sixtyThree, {"1", sixtyThree, "OfficeWPA2", "-", "0"}, "", "Debug: This is being interpreted as an ASCII key."},
        {"a passphrase", "clear beacon office", {"1", "clear beacon office", "OfficeWPA2", "-", "0"}, "",
         "Debug: This is being interpreted as an ASCII key."},
    };
    // WPA2 with AES, so each name set below configures a pre-shared key.
    security(7, 6);
    for (const auto& c : cases) {
        storeCredentials(preSharedKey(c.key));
        aegis_->clearCalls();
        log_.clear();
        ASSERT_EQ(setSsid("OfficeWPA2"), 0) << c.what;
        const auto calls = aegis_->calls();
        ASSERT_EQ(calls.size(), 2u) << c.what;
        EXPECT_EQ(calls[0].name, "AcContextConfigWpaEx");
        EXPECT_EQ(calls[0].args, c.args) << c.what;
        EXPECT_EQ(hex(calls[0].key), c.keyBytes) << c.what;
        // The second call is AcAdapterAuthenticate, with flags "0".
        EXPECT_EQ(calls[1].args, (std::vector<std::string>{"0"})) << "authentication flags";
        EXPECT_EQ(linesStartingWith("Info: Configuring"),
                  (std::vector<std::string>{"Info: Configuring the Aegis supplicant for WPA Pre-shared (SSID 'OfficeWPA2')."}));
        EXPECT_TRUE(logged(c.form)) << c.what;
        // Only the first 12 characters are searched for, enough to catch a key logged in any form
        // that starts with them.
        EXPECT_FALSE(anyLineShows(c.key.substr(0, 12))) << c.what << ": the key stays out of the log";
    }
}

TEST(BinaryKey, EveryCharacterCountsWithoutRejection)
{
    const struct {
        std::string pair;
        std::uint8_t byte;
    } cases[] = {
        {"00", 0x00}, {"9f", 0x9f}, {"F9", 0xf9}, {"aB", 0xab},
        // Outside the digits the same arithmetic goes on: 'g' is 16, 'G' is 16, ':' is 10.
        {"0g", 0x10}, {"G0", 0x00}, {"1:", 0x1a},
    };
    for (const auto& c : cases) {
        // The pair repeated 32 times gives the 64 characters binaryKeyFromText reads. Each of the
        // 32 resulting bytes must equal the pair's byte.
        std::string text;
        for (int i = 0; i < 32; ++i)
            text += c.pair;
        std::array<std::uint8_t, 32> key{};
        zelapi::binaryKeyFromText(text.c_str(), key);
        for (auto b : key)
            ASSERT_EQ(b, c.byte) << c.pair;
    }
}

TEST_F(SupplicantTest, TheSecondCredentialsFormCarriesKeyAndName)
{
    tZELAPI_8021X_CREDENTIALS2 record{};
    record.m_dwSize = sizeof record;
    // Selector 1 with the key at payload offset 0 and the name at offset 65. Byte 64 stays zero
    // and ends the key.
    record.m_dwSelector = 1;
    const std::string key(64, 'c');
    std::memcpy(record.m_payload, key.data(), 64);
    std::memcpy(record.m_payload + 65, "HomeWPA", 7);
    ASSERT_EQ(zelSet8021xCredentials2(&record), 0);
    security(4, 4);
    aegis_->clearCalls();
    // The access point set leaves the name as the record gave it.
    ASSERT_EQ(setBssid({0x02, 0x40, 0x4D, 0x00, 0x00, 0x01}), 0);
    const auto calls = aegis_->calls();
    ASSERT_EQ(calls.size(), 2u);
    // The 64 'c' characters are read as a binary key of 32 bytes of 0xcc, so the hex of the key is
    // 64 'c' characters again.
    EXPECT_EQ(hex(calls[0].key), std::string(64, 'c'));
    // No name was set, yet the log names HomeWPA, the name carried by the record.
    EXPECT_TRUE(logged("Info: Configuring the Aegis supplicant for WPA Pre-shared (SSID 'HomeWPA')."));
}

// ---- PEAP and TTLS -------------------------------------------------------------------------------

TEST_F(SupplicantTest, TunneledMethodsPassUserTunnelTypeAndValidation)
{
    // tunnelType is the fourth argument AcContextConfig receives. For PEAP, inners 1, 7 and 0 give
    // 0, 6 and -1. For TTLS, inners 4 and 8 give 3 and -1.
    const struct {
        std::uint32_t type;
        std::uint32_t inner;
        std::uint32_t validation;
        int tunnelType;
        const char* special;  // AcAdapterCfgSpecial value
        const char* line;
    } cases[] = {
        {1, 1, 1, 0, "0", "Info: Configuring the Aegis supplicant for EAP-PEAP on user name 'alice', tunnel type 0,server validation on."},
        {1, 7, 0, 6, "1", "Info: Configuring the Aegis supplicant for EAP-PEAP on user name 'alice', tunnel type 6,server validation off."},
        {1, 0, 5, -1, "0", "Info: Configuring the Aegis supplicant for EAP-PEAP on user name 'alice', tunnel type -1,server validation on."},
        {3, 8, 0, -1, "1", "Info: Configuring the Aegis supplicant for EAP-TTLS on user name 'alice', tunnel type -1,server validation off."},
        {3, 4, 1, 3, "0", "Info: Configuring the Aegis supplicant for EAP-TTLS on user name 'alice', tunnel type 3,server validation on."},
    };
    security(6, 6);
    for (const auto& c : cases) {
        storeCredentials(tunneled(c.type, "alice", "peap-secret", c.inner, c.validation));
        aegis_->clearCalls();
        log_.clear();
        ASSERT_EQ(setSsid("CorpNet"), 0) << c.line;
        const auto calls = aegis_->calls();
        ASSERT_EQ(calls.size(), 3u) << c.line;
        EXPECT_EQ(calls[0].args, (std::vector<std::string>{"alice", "0", "0", std::to_string(c.tunnelType), "alice",
                                                            "peap-secret", "0", "1", "1"}))
            << c.line;
        // AcAdapterCfgSpecial always gets "2" first. The second value is "1" only when server
        // validation is off.
        EXPECT_EQ(calls[1].args, (std::vector<std::string>{"2", c.special})) << c.line;
        EXPECT_EQ(calls[2].args, (std::vector<std::string>{"0"})) << c.line;
        EXPECT_TRUE(logged(c.line)) << c.line;
        EXPECT_FALSE(anyLineShows("peap-secret"));
    }
}

TEST(CredentialFields, AFieldReadForAnotherMethodIsCodeSeven)
{
    using zelapi::CredentialType;
    const auto peap = tunneled(1, "alice", "pw");
    const auto ttls = tunneled(3, "bob", "pw");
    const auto cert = tls("carol", "carol");
    const struct {
        const char* what;
        const tZELAPI_8021X_CREDENTIALS& credentials;
        std::function<void(const zelapi::CredentialFields&)> read;
        bool allowed;
    } cases[] = {
        {"PEAP user of PEAP", peap, [](auto& f) { EXPECT_EQ(f.userName(CredentialType::Peap), "alice"); }, true},
        {"PEAP user of TTLS", ttls, [](auto& f) { f.userName(CredentialType::Peap); }, false},
        {"TTLS password of TTLS", ttls, [](auto& f) { EXPECT_EQ(f.password(CredentialType::Ttls), "pw"); }, true},
        {"TTLS password of PEAP", peap, [](auto& f) { f.password(CredentialType::Ttls); }, false},
        {"TLS certificate of TLS", cert, [](auto& f) { EXPECT_EQ(f.certificateName(CredentialType::Tls), "carol"); }, true},
        {"TLS certificate of PEAP", peap, [](auto& f) { f.certificateName(CredentialType::Tls); }, false},
        {"PEAP inner method of TLS", cert, [](auto& f) { f.innerMethod(CredentialType::Peap); }, false},
        {"TLS validation of TTLS", ttls, [](auto& f) { f.serverValidation(CredentialType::Tls); }, false},
        {"TLS validation of TLS", cert, [](auto& f) { EXPECT_TRUE(f.serverValidation(CredentialType::Tls)); }, true},
    };
    // A read the credential type does not permit must throw a zelapi_error with code 7. If it
    // returns instead, EXPECT_TRUE(c.allowed) fails for that case.
    for (const auto& c : cases) {
        const zelapi::CredentialFields fields(c.credentials);
        try {
            c.read(fields);
            EXPECT_TRUE(c.allowed) << c.what;
        } catch (const zelutils::zelapi_error& error) {
            EXPECT_FALSE(c.allowed) << c.what;
            EXPECT_EQ(error.code(), 7) << c.what;
            EXPECT_STREQ(error.what(), "zelapi internal error");
        }
    }
}

// ---- TLS and the certificate store -----------------------------------------------------------------

TEST_F(SupplicantTest, TlsTakesTheFirstCertificateOfThatNameWithAPrivateKey)
{
    // Store order is file-name order: the one without a key comes first and is passed over.
    writeCertificate({"a-carol-public.pem", "carol", std::nullopt, false});
    // The keyless a-carol-public comes first in file-name order, so b-carol is the certificate
    // chosen.
    const auto carol = writeCertificate({"b-carol.pem", "carol"});
    writeCertificate({"c-carol-again.pem", "carol"});
    const auto dave = writeCertificate({"d-dave.pem", "", std::string("dave")});
    reopenLibrary();
    security(6, 6);
    storeCredentials(tls("carol", "carol", 0));
    aegis_->clearCalls();
    log_.clear();
    ASSERT_EQ(setSsid("CorpNet"), 0);
    auto calls = aegis_->calls();
    ASSERT_EQ(calls.size(), 3u);
    // The third argument, 20, equals the byte length of the SHA-1 hash passed as key. Validation 0
    // gives "1" to AcAdapterCfgSpecial.
    EXPECT_EQ(calls[0].args, (std::vector<std::string>{"carol", "0", "20", "0", "1", "1"}));
    EXPECT_EQ(calls[0].key, carol) << "the SHA-1 hash of the certificate";
    EXPECT_EQ(calls[1].args, (std::vector<std::string>{"2", "1"}));
    EXPECT_EQ(linesStartingWith("Info: "),
              (std::vector<std::string>{
                  "Info: Configuring the Aegis supplicant for EAP-TLS on user name 'carol', certificate 'carol', server validation off.",
                  "Info: Attempting to load the first Certificate named 'carol'...",
                  "Info: Attempting to load the first Certificate named 'carol'...done."}));
    // The keyless file logs no consideration line, and the search stops at b-carol, so only one
    // line appears.
    EXPECT_EQ(linesStartingWith("Debug: Considering the certificate"),
              (std::vector<std::string>{"Debug: Considering the certificate named 'carol'."}));

    // A subject without a common name goes by its friendly name.
    storeCredentials(tls("dave", "dave"));
    aegis_->clearCalls();
    log_.clear();
    ASSERT_EQ(setSsid("CorpNet"), 0);
    calls = aegis_->calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].key, dave);
    // Looking for dave, both keyed carol certificates are considered and skipped before dave,
    // which has no common name and is found by its friendly name.
    EXPECT_EQ(linesStartingWith("Debug: Considering the certificate"),
              (std::vector<std::string>{"Debug: Considering the certificate named 'carol'.",
                                        "Debug: Considering the certificate named 'carol'.",
                                        "Debug: Considering the certificate named 'dave'."}));
}

TEST_F(SupplicantTest, AMissingCertificateEndsTheSetWithCodeEleven)
{
    writeCertificate({"carol.pem", "carol"});
    reopenLibrary();
    security(6, 6);
    // An unknown name, a case difference and a prefix all fail, so the match is exact and
    // case-sensitive.
    for (const char* name : {"erin", "Carol", "caro"}) {
        storeCredentials(tls("erin", name));
        aegis_->clearCalls();
        const std::size_t sent = setsSent().size();
        log_.clear();
        // Code 11 ends the set before any supplicant call and before the device sees the set.
        EXPECT_EQ(setSsid("CorpNet"), 11) << name;
        EXPECT_TRUE(loggedError("zelIssueSetOid", "zelapi internal error")) << name;
        EXPECT_TRUE(aegis_->calls().empty()) << name;
        EXPECT_EQ(setsSent().size(), sent) << name << ": the set never reached the adapter";
    }
}

// The store's calls with the hash size replaced.
DWORD reportedHashSize = 0;
// Reports reportedHashSize for the hash property only, following the usual two-call pattern. A
// null buffer asks for the size. A buffer shorter than the size fails with ERROR_MORE_DATA.
// Otherwise the bytes are filled with 0xAB.
winhost::BOOL hashOfSize(winhost::PCCERT_CONTEXT context, DWORD property, void* data, DWORD* size)
{
    // Every other property goes to the store's real call, so the name lookup still works.
    if (property != winhost::CERT_HASH_PROP_ID)
        return winhost::CertGetCertificateContextProperty(context, property, data, size);
    if (!data) {
        *size = reportedHashSize;
        return winhost::TRUE;
    }
    if (*size < reportedHashSize) {
        winhost::SetLastError(winhost::ERROR_MORE_DATA);
        return winhost::FALSE;
    }
    std::memset(data, 0xAB, reportedHashSize);
    *size = reportedHashSize;
    return winhost::TRUE;
}

TEST_F(SupplicantTest, HashesOfNoBytesAndTooManyBytes)
{
    writeCertificate({"carol.pem", "carol"});
    zelapi::CertificateCalls calls;
    calls.getProperty = hashOfSize;
    // The store is opened directly, so the certificate written above is visible without reopening
    // the library.
    const zelapi::CertificateStore store;

    // A zero-length hash gives an empty key, with an error line and no "done" line.
    reportedHashSize = 0;
    log_.clear();
    AcStructBlobKey key = zelapi::loadCertificateKey(store.get(), "carol", calls);
    EXPECT_EQ(key.length, 0u);
    EXPECT_TRUE(logged("Error: Found a certificate named 'carol', but it reports a zero-length hash."));
    EXPECT_FALSE(logged("Info: Attempting to load the first Certificate named 'carol'...done."));

    // 150 bytes, the largest an AcStructBlobKey holds, is taken whole.
    reportedHashSize = 150;
    key = zelapi::loadCertificateKey(store.get(), "carol", calls);
    EXPECT_EQ(key.length, 150u);
    EXPECT_EQ(key.key[149], 0xAB);

    // One byte more throws a zelapi_error with code 4 and logs the limit and the size.
    reportedHashSize = 151;
    log_.clear();
    try {
        zelapi::loadCertificateKey(store.get(), "carol", calls);
        ADD_FAILURE() << "a hash larger than the record was taken";
    } catch (const zelutils::zelapi_error& error) {
        EXPECT_EQ(error.code(), 4);
    }
    EXPECT_TRUE(logged("Critical: Error!  An AcStructBlobKey only allows 150 bytes, but the chosen Certificate has 151!"));
}

// ---- Failures inside a hook -------------------------------------------------------------------------

TEST_F(SupplicantTest, AFailingSupplicantCallEndsTheSetBeforeTheAdapter)
{
    // Failing status 41 appears as AcErrorFailure, with the supplicant's text in parentheses when
    // it gave one.
    const struct {
        const char* failing;
        bool peap;
        std::optional<std::string> text;
        std::string line;
    } cases[] = {
        {"AcContextConfigWpaEx", false, "key refused", "AcErrorFailure (key refused)"},
        {"AcAdapterAuthenticate", false, std::nullopt, "AcErrorFailure"},
        {"AcContextConfigPeapCredentialsA", true, "bad user", "AcErrorFailure (bad user)"},
        {"AcAdapterCfgSpecial", true, std::nullopt, "AcErrorFailure"},
    };
    for (const auto& c : cases) {
        // Mode 7 leads to the pre-shared-key calls and mode 6 with PEAP credentials to the PEAP
        // calls, so each failing call is reached.
        security(c.peap ? 6 : 7, 6);
        storeCredentials(c.peap ? tunneled(1, "alice", "pw") : preSharedKey("clear beacon office"));
        aegis_->failNext(c.failing, 41, c.text);
        const std::size_t sent = setsSent().size();
        log_.clear();
        // A failed hook call makes the set return 4 and log the error under zelIssueSetOid, and
        // the set never reaches the device.
        EXPECT_EQ(setSsid("OfficeWPA2"), 4) << c.failing;
        EXPECT_TRUE(loggedError("zelIssueSetOid", c.line)) << c.failing;
        EXPECT_EQ(setsSent().size(), sent) << c.failing << ": nothing was sent";
    }

    // A stop that fails is not the caller's concern.
    security(0, 1);
    // A failing stop on an open network is not reported: the set returns 0, logs no error line and
    // is forwarded.
    aegis_->failNext("AcAdapterAuthenticateStop", 41, "not started");
    const std::size_t sent = setsSent().size();
    log_.clear();
    EXPECT_EQ(setSsid("CoffeeHouse"), 0);
    EXPECT_TRUE(linesStartingWith("Error: ").empty());
    EXPECT_EQ(setsSent().size(), sent + 1);
}

// ---- Status -----------------------------------------------------------------------------------------

TEST(AegisStatus, TranslatedByRange)
{
    // Translation goes by ranges. 1 to 4 stay as they are; 10 to 16 become 5 to 11; 18 to 20
    // become 12 to 14; 30 to 32 become 15 to 17; 40 to 76 become 18 to 54; 80 to 84 become 55 to
    // 59; 91 becomes 60; 100 to 112 become 61 to 73; 120 to 136 become 74 to 90. Gaps, 0 and
    // negatives give 0.
    const struct {
        int number;
        std::int32_t code;
    } cases[] = {
        {1, 1},    {4, 4},    {5, 0},    {9, 0},    {10, 5},   {16, 11},  {17, 0},   {18, 12},
        {20, 14},  {21, 0},   {29, 0},   {30, 15},  {32, 17},  {33, 0},   {39, 0},   {40, 18},
        {45, 23},  {76, 54},  {77, 0},   {79, 0},   {80, 55},  {84, 59},  {85, 0},   {90, 0},
        {91, 60},  {92, 0},   {99, 0},   {100, 61}, {112, 73}, {113, 0},  {119, 0},  {120, 74},
        {136, 90}, {137, 0},  {0, 0},    {-1, 0},
    };
    LogCapture log;
    auto logger = std::make_shared<zelutils::Logger>();
    // A plain TEST has no fixture logger, so one is installed here whose handler passes every
    // line, letting the warnings reach the capture. It is removed at the end.
    logger->addHandler(std::make_shared<zelutils::DebugHandler>(".*", "", zelutils::ZelLogSeverity::Debug));
    zelutils::installLogger(logger);
    for (const auto& c : cases) {
        log.clear();
        EXPECT_EQ(zelapi::translateAegisStatus(c.number), c.code) << c.number;
        const bool known = c.code != 0;
        // Exactly one warning line naming the number appears when the result is 0, and none
        // otherwise.
        EXPECT_EQ(log.messages(), known ? std::vector<std::string>{}
                                        : std::vector<std::string>{"Warn: Unable to translate the Aegis status code " +
                                                                   std::to_string(c.number) + "."})
            << c.number;
    }
    zelutils::installLogger(nullptr);
}

TEST_F(SupplicantTest, AdapterStatusTranslatesAndRepeatsTheLastCode)
{
    // Traced through: the first 33 gives 0 with nothing before it; 16 gives 11; the next two 33s
    // repeat 11; 122 gives 76; 999 gives 0 with a warning; and the last 33 repeats that 0.
    aegis_->queueStatus({33, 16, 33, 33, 122, 999, 33});
    const std::vector<std::int32_t> expected{0, 11, 11, 11, 76, 0, 0};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        tZELAPI_ADAPTER_STATUS status{12, 0, -1};
        ASSERT_EQ(zelGetAdapterStatus(&status), 0) << i;
        EXPECT_EQ(status.m_nSupplicantStatus, expected[i]) << i;
    }
    EXPECT_TRUE(logged("Warn: Unable to translate the Aegis status code 999."));
    for (const auto& call : aegis_->calls()) {
        // Every status read is one AcAdapterQuery with argument "250".
        EXPECT_EQ(call.name, "AcAdapterQuery");
        EXPECT_EQ(call.args, (std::vector<std::string>{"250"}));
    }
    expectCallsOnOurAdapter();

    // Status 46 from the query is AcErrorNotAdapterContext, which the call reports as 4.
    aegis_->failNext("AcAdapterQuery", 46, "stale handle");
    tZELAPI_ADAPTER_STATUS status{12, 0, 0};
    EXPECT_EQ(zelGetAdapterStatus(&status), 4);
    EXPECT_TRUE(loggedError("zelGetAdapterStatus", "AcErrorNotAdapterContext (stale handle)"));
}

TEST(AegisError, TextIsTheNameAndTheSupplicantsText)
{
    // Text is the status name, then the supplicant's text in parentheses when present. An empty
    // text still gives "()", and status 58 has no name here, so it reads "Unknown".
    EXPECT_STREQ(zelutils::aegis_error(41, std::string_view("no key")).what(), "AcErrorFailure (no key)");
    EXPECT_STREQ(zelutils::aegis_error(45, std::nullopt).what(), "AcErrorNoMoreAdapters");
    EXPECT_STREQ(zelutils::aegis_error(58, std::nullopt).what(), "Unknown");
    EXPECT_STREQ(zelutils::aegis_error(132, std::string_view("")).what(), "AcStatusFastInvalidPACOpaque ()");

    // As raised from an error status the supplicant answered.
    auto aegis = std::make_shared<FakeAegis>();
    aegis->failNext("AcGlobalOpenContextA", 42, "driver missing");
    try {
        // mustSucceed turns an error status into an aegis_error and releases the status handle,
        // leaving no live handles.
        zelapi::mustSucceed(aegis, aegis->AcGlobalOpenContextA("x"));
        ADD_FAILURE() << "an error status passed";
    } catch (const zelutils::aegis_error& error) {
        EXPECT_EQ(error.status(), 42);
        EXPECT_STREQ(error.what(), "AcErrorInitializationFailure (driver missing)");
    }
    EXPECT_EQ(aegis->liveHandles(), 0u) << "the error status is released too";
}

// ---- Matching the managed adapter ---------------------------------------------------------------------

class MatchingTest : public SupplicantTest {
protected:
    // Only otherMac is visible at first. Each test adds ourMac itself, or leaves it out, before
    // connecting.
    MatchingTest()
    {
        connectInSetUp_ = false;
        aegis_ = std::make_shared<FakeAegis>();
        aegis_->addAdapter(otherMac, "Other adapter");
    }
};

TEST_F(MatchingTest, MatchesOnALaterPass)
{
    // The third argument 3 makes ourMac appear only on the third walk, so two pauses of 250 come
    // before the match.
    aegis_->addAdapter(ourMac, "VENTORA ORBX420", 3);
    ASSERT_EQ(listAll(), 0);
    ASSERT_EQ(connect(adapterGuid(0)), 0);
    // A first look without a pause, then a pause before each further pass.
    EXPECT_EQ(*pauses_, (std::vector<DWORD>{250, 250}));
    EXPECT_EQ(aegis_->walks(), 3);
    EXPECT_EQ(aegis_->adapterOf(zelapi::library().supplicant().adapterContext()), ourMac);
    EXPECT_TRUE(logged("Debug: The adapter selected for management has a MAC Address of 00-1d-5e-42-00-01."));
    EXPECT_EQ(linesStartingWith("Debug: Considering the adapter VENTORA"),
              (std::vector<std::string>{"Debug: Considering the adapter VENTORA ORBX420 (MAC Address  00-1d-5e-42-00-01."}));
    // otherMac is considered on each of the three walks, but only one match is logged.
    EXPECT_EQ(linesStartingWith("Debug: Considering the adapter Other").size(), 3u);
    EXPECT_EQ(linesStartingWith("Debug: Matched.").size(), 1u);
    // Only the copied handle of the adapter and the global context stay.
    EXPECT_EQ(aegis_->liveHandles(), 2u);
}

TEST_F(MatchingTest, NoMatchAfterFivePausedPassesStillConnects)
{
    ASSERT_EQ(listAll(), 0);
    ASSERT_EQ(connect(adapterGuid(0)), 0);
    // Without a match: one walk, then five more, each after a 250 pause, six in all. The connect
    // still succeeds, with no adapter context.
    EXPECT_EQ(*pauses_, (std::vector<DWORD>(5, 250)));
    EXPECT_EQ(aegis_->walks(), 6);
    EXPECT_FALSE(logged("Debug: Matched."));
    EXPECT_EQ(zelapi::library().supplicant().adapterContext(), nullptr);
    EXPECT_TRUE(zelapi::library().isConnected());
    EXPECT_EQ(aegis_->liveHandles(), 1u) << "the walks' handles are released";
}

TEST_F(MatchingTest, AReconnectWithoutAMatchKeepsTheEarlierContext)
{
    aegis_->addAdapter(ourMac, "VENTORA ORBX420");
    addAdapter(adapterNumber(1));
    ASSERT_EQ(listAll(), 0);
    ASSERT_EQ(connect(adapterGuid(0)), 0);
    const AcContext first = zelapi::library().supplicant().adapterContext();
    ASSERT_NE(first, nullptr);

    // The second adapter reads the same address, but the supplicant stops seeing any adapter.
    for (int walk = 0; walk < 6; ++walk)
        aegis_->failNext("AcIterateAdaptersNext", 45);
    ASSERT_EQ(connect(adapterGuid(1)), 0);
    // An unmatched connect keeps the context from the earlier match.
    EXPECT_EQ(zelapi::library().supplicant().adapterContext(), first);

    // Matching again replaces the context and lets the earlier one go.
    ASSERT_EQ(connect(adapterGuid(0)), 0);
    EXPECT_NE(zelapi::library().supplicant().adapterContext(), first);
    // A new match replaces the context and releases the earlier one, so two handles remain.
    EXPECT_EQ(aegis_->liveHandles(), 2u);
}

TEST_F(MatchingTest, AFailingWalkFailsTheConnect)
{
    aegis_->addAdapter(ourMac, "VENTORA ORBX420");
    ASSERT_EQ(listAll(), 0);
    // A walk failing with status 50 makes the connect return 4, log the error and leave the
    // library unconnected.
    aegis_->failNext("AcIterateAdaptersNext", 50, "iterator gone");
    log_.clear();
    EXPECT_EQ(connect(adapterGuid(0)), 4);
    EXPECT_TRUE(logged("Info: While walking the adapters that Aegis can see, we caught an exception: "
                       "'AcErrorNotIteratorContext (iterator gone)'."));
    EXPECT_TRUE(loggedError("zelConnectByDescription", "AcErrorNotIteratorContext (iterator gone)"));
    EXPECT_FALSE(zelapi::library().isConnected());
    const auto records = table();
    const auto* record = recordOf(records, adapterGuid(0));
    ASSERT_NE(record, nullptr);
    // The binding made by the failed connect is released, so the adapter's record shows no
    // manager.
    EXPECT_EQ(record->manager, 0u) << "the new binding was released";
    EXPECT_EQ(aegis_->liveHandles(), 1u);

    // A MAC address the adapter cannot report fails the same way.
    device_->setDriver([](const zelapi::NdisRequestBlock&, void*) { return FakeDevice::Answer{0xC0000001, 0, 0}; });
    EXPECT_EQ(connect(adapterGuid(0)), 10);
    EXPECT_FALSE(zelapi::library().isConnected());
}

TEST_F(SupplicantTest, DisconnectLetsTheContextGoWithoutStopping)
{
    ASSERT_NE(zelapi::library().supplicant().adapterContext(), nullptr);
    // Disconnecting releases the adapter context without any supplicant call, not even
    // AcAdapterAuthenticateStop.
    ASSERT_EQ(zelDisconnect(), 0);
    EXPECT_EQ(zelapi::library().supplicant().adapterContext(), nullptr);
    EXPECT_TRUE(aegis_->calls().empty());
    EXPECT_EQ(aegis_->liveHandles(), 1u) << "only the global context";
}

// ---- The contexts and the store over the library's life -----------------------------------------------

TEST_F(LibraryTest, TheGlobalContextLivesWithTheLibrary)
{
    // The global context is opened under this fixed name when the library attaches.
    EXPECT_EQ(aegis_->globalName(), "###ZELAPI-4B7E2A90-6D13-4c85-9F3A-70C2E5D81B64###");
    addAdapter(adapterNumber(0));
    connectFirst();
    EXPECT_EQ(aegis_->liveHandles(), 2u);
    // Detaching releases both the adapter context and the global context.
    zelapi::detachLibrary(true);
    EXPECT_EQ(aegis_->liveHandles(), 0u);
    // Attached again so the fixture's TearDown finds a library to detach.
    zelapi::attachLibrary(true, reinterpret_cast<const void*>(0x1234), dir_, supplicant());
}

TEST_F(LibraryTest, TheLibraryRefusesToLoadWithoutGlobalContextOrStore)
{
    zelapi::detachLibrary(true);
    // Status 42 on the global open makes attach throw and leaves no library, so library() throws.
    aegis_->failNext("AcGlobalOpenContextA", 42, "no supplicant");
    log_.clear();
    EXPECT_THROW(zelapi::attachLibrary(true, reinterpret_cast<const void*>(0x1234), dir_, supplicant()),
                 zelutils::aegis_error);
    EXPECT_THROW(zelapi::library(), zelutils::zelapi_error);
    EXPECT_EQ(aegis_->liveHandles(), 0u);

    // A store that cannot be opened: its folder is a file.
    const fs::path store = winhost::system_store_path("MY");
    // A plain file where the store folder should be makes opening the store fail with a
    // win32_error. No supplicant handle is left open.
    fs::remove_all(store);
    fs::create_directories(store.parent_path());
    std::ofstream(store) << "not a folder";
    EXPECT_THROW(zelapi::attachLibrary(true, reinterpret_cast<const void*>(0x1234), dir_, supplicant()),
                 zelutils::win32_error);
    EXPECT_THROW(zelapi::library(), zelutils::zelapi_error);
    EXPECT_EQ(aegis_->liveHandles(), 0u);

    fs::remove(store);
    // With the file gone, attach works again for TearDown.
    zelapi::attachLibrary(true, reinterpret_cast<const void*>(0x1234), dir_, supplicant());
}

}  // namespace
}  // namespace zelapi_test
