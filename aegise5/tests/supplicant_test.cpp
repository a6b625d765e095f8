// libAegisE5.so against a simulated machine: the adapters it lists, the credentials it hands to
// an adapter, and whether the network then takes the station, as the chipset library drives it
// (configure and authenticate, then the network name goes to the adapter).
#include "ac_handle.h"
#include "testing/cases.h"
#include "testing/cert_fixture.h"
#include "testing/radio_fixture.h"
#include "winhost/certstore.h"
#include "winhost/devices.h"

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

using namespace hostd_test;
using namespace aegise5_testing;

// The fixture and SeveralGlobalContextsEachSeeTheAdapter both open global contexts under this same
// name.
constexpr char global_name[] = "###ZELAPI-4B7E2A90-6D13-4c85-9F3A-70C2E5D81B64###";

// Describes the simulated machine's networks: two pre-shared-key networks and one EAP network with
// one PEAP, one TTLS and one TLS user. The join cases below depend on exactly these passphrases,
// names and users, so changing one here changes which cases associate.
const char* scenario = R"({
  "timing": {"scan_ms": 400, "associate_ms": 10, "dhcp_ms": 20, "beacon_check_ms": 20},
  "networks": [
    {"ssid": "Wpa", "bssid": "02:00:00:00:00:06", "channel": 11, "rssi": -55,
     "security": "wpa-psk", "passphrase": "wpa passphrase 1"},
    {"ssid": "Wpa2", "bssid": "02:00:00:00:00:07", "channel": 1, "rssi": -57,
     "security": "wpa2-psk", "passphrase": "wpa2 passphrase"},
    {"ssid": "Corp", "bssid": "02:00:00:00:00:08", "channel": 6, "rssi": -58,
     "security": "wpa2-eap", "users": [
       {"method": "peap", "name": "alice", "password": "peap-secret"},
       {"method": "ttls", "name": "bob", "password": "ttls-secret"},
       {"method": "tls", "name": "carol", "certificate": "carol"}]}
  ]
})";

// Derives the 32-byte WPA pre-shared key with PBKDF2-HMAC-SHA1 over the passphrase, salted with
// the network name, for 4096 rounds. Deriving with a different name therefore gives a different
// key.
std::array<std::uint8_t, 32> derive_key(const std::string& passphrase, const std::string& ssid)
{
    std::array<std::uint8_t, 32> key{};
    PKCS5_PBKDF2_HMAC_SHA1(passphrase.data(), static_cast<int>(passphrase.size()),
                           reinterpret_cast<const unsigned char*>(ssid.data()),
                           static_cast<int>(ssid.size()), 4096, 32, key.data());
    return key;
}

// Wraps a 20-byte SHA-1 certificate hash in the blob that the TLS configuration takes. The length
// is set to 20 and the rest of the value-initialised key stays zero.
AcStructBlobKey blob_key(const std::array<std::uint8_t, 20>& hash)
{
    AcStructBlobKey key{};
    key.length = hash.size();
    std::memcpy(key.key, hash.data(), hash.size());
    return key;
}

class SupplicantTest : public RadioTest {
protected:
    // The order matters: the machine must be up and the scenario loaded before the adapter state
    // is read. The supplicant then finds its adapter before nic_ attaches to the same instance id.
    void SetUp() override
    {
        RadioTest::SetUp();
        // Returning early keeps the later steps from running against a machine that never started.
        if (HasFatalFailure())
            return;
        load(scenario);
        hostd::AdapterState state;
        ASSERT_EQ(watcher_.current(&state), ERROR_SUCCESS);
        // The instance id and MAC come from the simulated machine, and tests compare the
        // supplicant's answers against them.
        id_ = state.net_cfg_instance_id;
        mac_ = state.mac;
        global_ = Ac(AcGlobalOpenContextA(global_name));
        ASSERT_EQ(global_.type(), AcContextGlobal);
        adapter_ = first_adapter(global_);
        ASSERT_EQ(adapter_.type(), AcContextAdapter);
        ASSERT_EQ(nic_.attach(id_), ERROR_SUCCESS);
    }

    void TearDown() override
    {
        // The nic is closed before the base fixture's teardown runs.
        nic_.close();
        RadioTest::TearDown();
    }

    // A copy of the first adapter of a walk, which outlives the walk.
    static Ac first_adapter(const Ac& global)
    {
        // The iterator and the walked adapter handle are both released when this returns, so only
        // the copy stays usable.
        Ac iterator(AcIterateAdapters(global.get()));
        EXPECT_EQ(iterator.type(), AcContextIterator) << describe(iterator);
        Ac adapter(AcIterateAdaptersNext(iterator.get()));
        EXPECT_EQ(adapter.type(), AcContextAdapter) << describe(adapter);
        return Ac(AcContextCopyHandle(adapter.get()));
    }

    // Sets the security OIDs, configures and starts the supplicant, names the network, and
    // waits until the network has decided.
    hostd::AdapterState join(const std::string& ssid, DWORD auth, DWORD encryption,
                             const std::function<AcContext(AcContext)>& configure)
    {
        // The security OIDs are set before the supplicant is configured and started. The network
        // name is set last, after which decided waits for the outcome.
        nic_.set_u32(OID_802_11_INFRASTRUCTURE_MODE, Infrastructure);
        nic_.set_u32(OID_802_11_AUTHENTICATION_MODE, auth);
        nic_.set_u32(OID_802_11_ENCRYPTION_STATUS, encryption);
        EXPECT_TRUE(succeeded(configure(adapter_.get())));
        EXPECT_TRUE(succeeded(AcAdapterAuthenticate(adapter_.get(), 0)));
        nic_.set_ssid(ssid);
        return decided();
    }

    hostd::AdapterState decided()
    {
        // Keeps waiting while the link is anything other than associated or refused.
        return wait_for([](const hostd::AdapterState& s) {
            return s.link == "associated" || s.link == "refused";
        });
    }

    // Each query answers the status that changed since the previous query. A second query with
    // nothing new answers 33 (AcStatusNoStatusChange), as the join and stop tests check.
    int query()
    {
        Ac status(AcAdapterQuery(adapter_.get(), 250));
        // A query must answer a status context even when its number reports a failure.
        EXPECT_EQ(status.type(), AcContextStatus) << describe(status);
        return status.number();
    }

    std::string daemon_log()
    {
        // Reads the whole log so join cases can check that no secret reached the daemon.
        std::ifstream in(root_ / "run/hostd.log");
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    std::filesystem::path my_store() { return winhost::system_store_path("MY"); }

    // Members are destroyed in reverse order, so the adapter copy is released before the global
    // context it was found through.
    Ac global_;
    Ac adapter_;
    Nic nic_;
    hostd::Bytes mac_;
};

TEST_F(SupplicantTest, WalkSeesTheStartedAdapterAndEndsWithNoMoreAdapters)
{
    Ac iterator(AcIterateAdapters(global_.get()));
    ASSERT_EQ(iterator.type(), AcContextIterator);
    Ac adapter(AcIterateAdaptersNext(iterator.get()));
    ASSERT_EQ(adapter.type(), AcContextAdapter);

    std::uint8_t mac[6] = {};
    EXPECT_TRUE(succeeded(AcAdapterGetMacAddress(adapter.get(), mac)));
    // The MAC must match the one the simulated machine reported in SetUp.
    EXPECT_EQ(hostd::Bytes(mac, mac + 6), mac_);

    char name[261];
    EXPECT_TRUE(succeeded(AcAdapterGetNameA(adapter.get(), name, sizeof name)));
    // The name is the device prefix followed by the adapter's instance id.
    EXPECT_EQ(std::string(name), "\\DEVICE\\" + id_);
    char cut[12];
    std::memset(cut, 'x', sizeof cut);
    // With a length of 10, the name is cut to 9 characters plus the terminator and the call still
    // succeeds. cut[10] keeping its 'x' shows nothing went past the length.
    EXPECT_TRUE(succeeded(AcAdapterGetNameA(adapter.get(), cut, 10)));
    EXPECT_EQ(std::string(cut), ("\\DEVICE\\" + id_).substr(0, 9));
    EXPECT_EQ(cut[10], 'x');

    // Asked twice, to show that an exhausted walk keeps answering 45 (AcErrorNoMoreAdapters).
    for (int i = 0; i < 2; ++i) {
        Ac end(AcIterateAdaptersNext(iterator.get()));
        EXPECT_EQ(end.type(), AcContextError);
        EXPECT_EQ(end.number(), 45);
    }
}

TEST_F(SupplicantTest, ACopiedAdapterHandleOutlivesItsWalkAndSharesTheConfiguration)
{
    Ac copy;
    {
        Ac iterator(AcIterateAdapters(global_.get()));
        Ac adapter(AcIterateAdaptersNext(iterator.get()));
        // The copy is made inside the block, so the iterator and the walked handle are released
        // before the copy is used.
        copy = Ac(AcContextCopyHandle(adapter.get()));
        ASSERT_TRUE(succeeded(AcContextConfigWpaEx(adapter.get(), 1, "wpa2 passphrase", "Wpa2",
                                                   nullptr, 0)));
    }
    std::uint8_t mac[6] = {};
    EXPECT_TRUE(succeeded(AcAdapterGetMacAddress(copy.get(), mac)));
    EXPECT_EQ(hostd::Bytes(mac, mac + 6), mac_);
    // The configuration given through the walk's handle is the adapter's, as is the one the
    // fixture's own walk of the same global context found.
    nic_.set_u32(OID_802_11_AUTHENTICATION_MODE, AuthWPA2PSK);
    nic_.set_u32(OID_802_11_ENCRYPTION_STATUS, AESKeyAbsent);
    // The fixture's adapter_ was never configured itself, yet authenticating through it succeeds.
    // This shows that the configuration given through the walk's handle belongs to the adapter.
    EXPECT_TRUE(succeeded(AcAdapterAuthenticate(adapter_.get(), 0)));
    nic_.set_ssid("Wpa2");
    EXPECT_EQ(decided().link, "associated");
}

TEST_F(SupplicantTest, SeveralGlobalContextsEachSeeTheAdapter)
{
    // A second global context under the same name walks to the adapter independently of the
    // fixture's context.
    Ac other(AcGlobalOpenContextA(global_name));
    Ac adapter = first_adapter(other);
    std::uint8_t mac[6] = {};
    EXPECT_TRUE(succeeded(AcAdapterGetMacAddress(adapter.get(), mac)));
    EXPECT_EQ(hostd::Bytes(mac, mac + 6), mac_);
}

// One join scenario: the network, the auth and encryption OIDs set before configuring, the
// configuration call, the expected link and the expected supplicant status.
struct JoinCase : orbx_testing::NamedCase {
    const char* ssid;
    DWORD auth;
    DWORD encryption;
    std::function<AcContext(AcContext)> configure;
    const char* link;
    int status;           // the supplicant's status afterwards
    const char* secret;   // must not reach the daemon's log
};

class JoinTest : public SupplicantTest, public ::testing::WithParamInterface<JoinCase> {};

TEST_P(JoinTest, NetworkDecidesOnTheCredentialsGiven)
{
    const JoinCase& c = GetParam();
    const hostd::AdapterState s = join(c.ssid, c.auth, c.encryption, c.configure);
    EXPECT_EQ(s.link, c.link) << s.refusal;
    // Media connect status must agree with the link: connected only after association.
    EXPECT_EQ(nic_.query_u32(OID_GEN_MEDIA_CONNECT_STATUS),
              std::string(c.link) == "associated" ? MediaConnected : MediaDisconnected);
    // 16 is AcStatus8021xAuthenticated. Refused cases expect their specific rejection, such as 68
    // for a wrong key or 62 for a rejected password.
    EXPECT_EQ(query(), c.status);
    EXPECT_EQ(query(), 33);  // nothing changed since
    // Neither the right nor the wrong secret may appear anywhere in the daemon's log.
    EXPECT_EQ(daemon_log().find(c.secret), std::string::npos);
}

AcContext passphrase(AcContext a, const char* text, const char* ssid)
{
    return AcContextConfigWpaEx(a, 1, text, ssid, nullptr, 0);
}

// Passes only a 32-byte key derived here, with passphrase and name null. The library therefore
// gets no passphrase in this case.
AcContext key(AcContext a, const std::string& text, const std::string& ssid)
{
    const auto k = derive_key(text, ssid);
    return AcContextConfigWpaEx(a, 1, nullptr, nullptr, k.data(), 32);
}

AcContext peap(AcContext a, const char* user, const char* password)
{
    return AcContextConfigPeapCredentialsA(a, user, 0, 0, 1, user, password, 0, 1, 1);
}

AcContext ttls(AcContext a, const char* user, const char* password)
{
    return AcContextConfigTTLSCredentialsA(a, user, 0, 0, 3, user, password, 0, 1, 1);
}

// Each wrong secret differs from the right one by one letter. TtlsForAPeapUser and
// PskForAnEapNetwork both expect 63 (AcStatus8021xEapMethodRejected), and an unknown user expects
// 61.
INSTANTIATE_TEST_SUITE_P(
    Methods, JoinTest,
    ::testing::Values(
        JoinCase{"Wpa2Passphrase", "Wpa2", AuthWPA2PSK, AESKeyAbsent,
                 [](AcContext a) { return passphrase(a, "wpa2 passphrase", "Wpa2"); },
                 "associated", 16, "wpa2 passphrase"},
        JoinCase{"Wpa2WrongPassphrase", "Wpa2", AuthWPA2PSK, AESKeyAbsent,
                 [](AcContext a) { return passphrase(a, "wpa2 passphrasf", "Wpa2"); }, "refused",
                 68, "wpa2 passphrasf"},
        JoinCase{"WpaPassphrase", "Wpa", AuthWPAPSK, TKIPKeyAbsent,
                 [](AcContext a) { return passphrase(a, "wpa passphrase 1", "Wpa"); },
                 "associated", 16, "wpa passphrase 1"},
        JoinCase{"Wpa2Key", "Wpa2", AuthWPA2PSK, AESKeyAbsent,
                 [](AcContext a) { return key(a, "wpa2 passphrase", "Wpa2"); }, "associated", 16,
                 "wpa2 passphrase"},
        // A key derived with another network's name is another key.
        JoinCase{"Wpa2KeyOfAnotherName", "Wpa2", AuthWPA2PSK, AESKeyAbsent,
                 [](AcContext a) { return key(a, "wpa2 passphrase", "Wpa"); }, "refused", 68,
                 "wpa2 passphrase"},
        JoinCase{"PeapRightPassword", "Corp", AuthWPA2, AESEnabled,
                 [](AcContext a) { return peap(a, "alice", "peap-secret"); }, "associated", 16,
                 "peap-secret"},
        JoinCase{"PeapWrongPassword", "Corp", AuthWPA2, AESEnabled,
                 [](AcContext a) { return peap(a, "alice", "peap-secreT"); }, "refused", 62,
                 "peap-secreT"},
        JoinCase{"PeapUnknownUser", "Corp", AuthWPA2, AESEnabled,
                 [](AcContext a) { return peap(a, "mallory", "peap-secret"); }, "refused", 61,
                 "peap-secret"},
        JoinCase{"TtlsRightPassword", "Corp", AuthWPA2, AESEnabled,
                 [](AcContext a) { return ttls(a, "bob", "ttls-secret"); }, "associated", 16,
                 "ttls-secret"},
        JoinCase{"TtlsForAPeapUser", "Corp", AuthWPA2, AESEnabled,
                 [](AcContext a) { return ttls(a, "alice", "peap-secret"); }, "refused", 63,
                 "peap-secret"},
        JoinCase{"PskForAnEapNetwork", "Corp", AuthWPA2, AESEnabled,
                 [](AcContext a) { return passphrase(a, "peap-secret", "Corp"); }, "refused", 63,
                 "peap-secret"}),
    orbx_testing::CaseName{});

// Gives the certificate placed in the user's store, whether the configured hash is that
// certificate's, and the expected link.
struct TlsCase : orbx_testing::NamedCase {
    orbx_testing::CertSpec stored;  // the certificate in the user's store
    bool use_stored_hash;           // false: the hash of a certificate that is not there
    const char* link;
};

class TlsTest : public SupplicantTest, public ::testing::WithParamInterface<TlsCase> {};

TEST_P(TlsTest, CertificateIsFoundInTheStoreByItsHash)
{
    const TlsCase& c = GetParam();
    // A certificate for another user is stored as well, so the right one must be picked out by its
    // hash rather than by being the only one present.
    orbx_testing::add_certificate(my_store(), "00-other.pem", {"dave"});
    const auto stored = orbx_testing::add_certificate(my_store(), "10-card.pem", c.stored);
    // This certificate is made but never stored. Its hash is the one the NotInTheStore case
    // configures.
    const auto elsewhere = orbx_testing::make_certificate({"carol"});
    const AcStructBlobKey k = blob_key(c.use_stored_hash ? stored.sha1 : elsewhere.sha1);
    const hostd::AdapterState s =
        join("Corp", AuthWPA2, AESEnabled, [&](AcContext a) {
            return AcContextConfigTLSCredentialsA(a, "carol", 0, &k, 0, 1, 1);
        });
    EXPECT_EQ(s.link, c.link) << s.refusal;
    // A refused TLS join reports 62, the same number as a rejected password.
    EXPECT_EQ(query(), std::string(c.link) == "associated" ? 16 : 62);
}

// Only InTheStoreWithItsKey associates. Each of the other cases changes one thing about the stored
// certificate or the hash used.
INSTANTIATE_TEST_SUITE_P(
    Certificates, TlsTest,
    ::testing::Values(TlsCase{"InTheStoreWithItsKey", {"carol"}, true, "associated"},
                      TlsCase{"FriendlyNameDoesNotCount", {"dave", "carol"}, true, "refused"},
                      TlsCase{"WithoutItsKey", {"carol", std::nullopt, false}, true, "refused"},
                      TlsCase{"NotInTheStore", {"carol"}, false, "refused"}),
    orbx_testing::CaseName{});

TEST_F(SupplicantTest, TlsKeyLongerThanTheRecordIsRefused)
{
    AcStructBlobKey k{};
    // 151 is refused with 59 while 150 succeeds, so 150 is the longest key length accepted. Only
    // the length is under test here.
    k.length = 151;
    EXPECT_EQ(error_of(AcContextConfigTLSCredentialsA(adapter_.get(), "carol", 0, &k, 0, 1, 1)), 59);
    k.length = 150;
    EXPECT_TRUE(succeeded(AcContextConfigTLSCredentialsA(adapter_.get(), "carol", 0, &k, 0, 1, 1)));
}

TEST_F(SupplicantTest, WpaConfigurationsOutsideTheirLimitsAreRefused)
{
    // The first five calls each break one limit: a 5-character passphrase, a 64-character one, a
    // tab inside one, a 33-character name and a 16-byte key. All of them answer 59. A missing
    // passphrase with a name, or a missing PEAP password, answers 51 instead.
    const std::uint8_t k16[16] = {};
    const std::string long_name(33, 'n');
    EXPECT_EQ(error_of(AcContextConfigWpaEx(adapter_.get(), 1, "short", "Wpa2", nullptr, 0)), 59);
    EXPECT_EQ(error_of(AcContextConfigWpaEx(adapter_.get(), 1, std::string(64, 'p').c_str(), "Wpa2",
                                            nullptr, 0)),
              59);
    EXPECT_EQ(error_of(AcContextConfigWpaEx(adapter_.get(), 1, "tab\there ok", "Wpa2", nullptr, 0)),
              59);
    EXPECT_EQ(error_of(AcContextConfigWpaEx(adapter_.get(), 1, "wpa2 passphrase", long_name.c_str(),
                                            nullptr, 0)),
              59);
    EXPECT_EQ(error_of(AcContextConfigWpaEx(adapter_.get(), 1, nullptr, nullptr, k16, 16)), 59);
    EXPECT_EQ(error_of(AcContextConfigWpaEx(adapter_.get(), 1, nullptr, "Wpa2", nullptr, 0)), 51);
    EXPECT_EQ(error_of(AcContextConfigPeapCredentialsA(adapter_.get(), "alice", 0, 0, 1, "alice",
                                                       nullptr, 0, 1, 1)),
              51);
    // None of them became the adapter's configuration.
    Ac none(AcAdapterAuthenticate(adapter_.get(), 0));
    // The authenticate call failing shows that none of the refused calls left a configuration
    // behind.
    EXPECT_EQ(none.type(), AcContextError);
}

TEST_F(SupplicantTest, AuthenticateWithoutAConfigurationIsAnError)
{
    Ac status(AcAdapterAuthenticate(adapter_.get(), 0));
    EXPECT_EQ(status.type(), AcContextError);
    // 41 is AcErrorFailure, and its text must name the missing configuration.
    EXPECT_EQ(status.number(), 41);
    EXPECT_NE(status.text().find("no configuration"), std::string::npos) << status.text();
}

TEST_F(SupplicantTest, StopClosesThePortAndTheQueryReportsIt)
{
    ASSERT_EQ(join("Wpa2", AuthWPA2PSK, AESKeyAbsent,
                   [](AcContext a) { return passphrase(a, "wpa2 passphrase", "Wpa2"); })
                  .link,
              "associated");
    EXPECT_EQ(query(), 16);
    // Stopping closes the port: media reports disconnected, the next query answers 10
    // (AcStatus8021xStopped), and the query after that answers 33.
    EXPECT_TRUE(succeeded(AcAdapterAuthenticateStop(adapter_.get())));
    EXPECT_EQ(nic_.query_u32(OID_GEN_MEDIA_CONNECT_STATUS), MediaDisconnected);
    EXPECT_EQ(query(), 10);
    EXPECT_EQ(query(), 33);
    // The configuration stays: authenticating again opens the port.
    EXPECT_TRUE(succeeded(AcAdapterAuthenticate(adapter_.get(), 0)));
    EXPECT_EQ(decided().link, "associated");
    EXPECT_EQ(query(), 16);
}

TEST_F(SupplicantTest, ReplacedConfigurationIsTheOneSent)
{
    // A PEAP configuration is given first, then replaced inside join by the pre-shared key.
    // Associating with the PSK network shows that only the last configuration counts.
    EXPECT_TRUE(succeeded(peap(adapter_.get(), "alice", "peap-secret")));
    const hostd::AdapterState s = join("Wpa2", AuthWPA2PSK, AESKeyAbsent, [](AcContext a) {
        return passphrase(a, "wpa2 passphrase", "Wpa2");
    });
    EXPECT_EQ(s.link, "associated") << s.refusal;
}

TEST_F(SupplicantTest, AnAdapterThatWentIsReportedMissing)
{
    EXPECT_TRUE(succeeded(passphrase(adapter_.get(), "wpa2 passphrase", "Wpa2")));
    EXPECT_EQ(query(), 3);  // not associated yet
    DeviceNode node;
    // After the unplug, the first query answers 100 (AcStatus8021xAdapterCurrentlyMissing) and the
    // next one answers 33.
    ASSERT_EQ(unplug_device("", &node), ERROR_SUCCESS);
    EXPECT_EQ(query(), 100);
    EXPECT_EQ(query(), 33);
    // Authenticating on the adapter that went is an error with the same number, 100.
    Ac status(AcAdapterAuthenticate(adapter_.get(), 0));
    EXPECT_EQ(status.type(), AcContextError);
    EXPECT_EQ(status.number(), 100);
    EXPECT_FALSE(status.text().empty());
    // A new walk does not list it.
    Ac iterator(AcIterateAdapters(global_.get()));
    EXPECT_EQ(error_of(AcIterateAdaptersNext(iterator.get())), 45);
}

TEST_F(SupplicantTest, AMachineThatStoppedIsAnErrorWithAReason)
{
    // With the daemon stopped, both a query on an existing handle and a new walk answer 42
    // (AcErrorInitializationFailure).
    stop_daemon();
    Ac status(AcAdapterQuery(adapter_.get(), 250));
    EXPECT_EQ(status.type(), AcContextError);
    EXPECT_EQ(status.number(), 42);
    EXPECT_FALSE(status.text().empty());
    Ac iterator(AcIterateAdapters(global_.get()));
    EXPECT_EQ(iterator.number(), 42);
    // The supplicant does not start the machine again.
    hostd::Connection c;
    // Opening a connection still fails afterwards, so none of the calls above started a daemon.
    EXPECT_NE(c.open(false), ERROR_SUCCESS);
}

}  // namespace
