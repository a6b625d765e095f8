// The library with the stand-in supplicant against the simulated machine and its built-in radio:
// the adapter is matched in the supplicant when connecting, and joining the WPA2-PSK network
// through the hooks associates with the right passphrase and is refused with a wrong one.
#include "testing/paths.h"
#include "testing/radio_fixture.h"

#include "testing/log_capture.h"

#include "zelapi/library.h"
#include "zelapi/supplicant.h"
#include "zelapi/zelapi.h"

#include "winhost/memory.h"

#include <fstream>
#include <iterator>

namespace hostd_test {
namespace {

// Hardware id passed to zelListAdapters in connect(). The escaped source literal holds two
// backslash characters between "USB" and "VID".
constexpr const char* usbAdapter = "USB\\\\VID_5E1B&PID_0A47";
// Value written through the authentication-mode OID. In SupplicantTest's table, mode 7 with
// encryption 6 is the combination whose name set configures a pre-shared key.
constexpr std::uint32_t AuthWpa2Psk = 7;
constexpr std::uint32_t EncryptionAesEnabled = 6;

// Reads the whole file through stream-buffer iterators. A file that cannot be opened yields an
// empty string, which SetUp rejects before loading anything.
std::string builtInScenario()
{
    std::ifstream in(orbx_testing::source_path("data/default-scenario.json"));
    return {std::istreambuf_iterator<char>(in), {}};
}

class SupplicantHostTest : public RadioTest {
protected:
    // The base fixture comes up first, then the scenario loads, then the library attaches with the
    // real supplicant. attached_ is set only after the attach returns, so a failed ASSERT that
    // ends SetUp early leaves TearDown with nothing to detach.
    void SetUp() override
    {
        RadioTest::SetUp();
        const std::string scenario = builtInScenario();
        ASSERT_FALSE(scenario.empty());
        load(scenario);
        zelapi::attachLibrary(true, reinterpret_cast<const void*>(0x1234), base_, zelapi::realSupplicant());
        attached_ = true;
    }
    void TearDown() override
    {
        // The library was attached after the base SetUp, so it is detached before the base
        // TearDown runs.
        if (attached_)
            zelapi::detachLibrary(true);
        RadioTest::TearDown();
    }

    // Lists only the adapter matching the one hardware id and requires exactly one. The
    // description is copied out before GlobalFree releases the block, and the connect then uses
    // that copy.
    void connect()
    {
        const char* ids[] = {usbAdapter};
        tZELAPI_ADAPTER_DESCRIPTION* block = nullptr;
        uint32_t count = 0;
        ASSERT_EQ(zelListAdapters(ids, 1, &block, &count), 0);
        ASSERT_EQ(count, 1u);
        const tZELAPI_ADAPTER_DESCRIPTION description = block[0];
        GlobalFree(block);
        ASSERT_EQ(zelConnectByDescription(&description), 0);
    }

    // Joins the network the way the utility does: mode, encryption, credentials, then the name.
    void joinWithPassphrase(const std::string& ssid, const std::string& passphrase)
    {
        std::uint32_t mode = AuthWpa2Psk;
        std::uint32_t encryption = EncryptionAesEnabled;
        ASSERT_EQ(zelIssueSetOid(OID_802_11_AUTHENTICATION_MODE, &mode, sizeof mode), 0);
        ASSERT_EQ(zelIssueSetOid(OID_802_11_ENCRYPTION_STATUS, &encryption, sizeof encryption), 0);
        tZELAPI_8021X_CREDENTIALS credentials{};
        credentials.m_dwSize = sizeof credentials;
        // Copies at most one byte less than the field. The last byte keeps the zero from
        // value-initialisation, so even a passphrase of full length stays terminated.
        std::strncpy(credentials.m_u.m_szPreSharedKey, passphrase.c_str(), sizeof credentials.m_u.m_szPreSharedKey - 1);
        ASSERT_EQ(zelSet8021xCredentials(&credentials), 0);
        auto name = ssid_bytes(ssid);
        // The name goes last because, as SupplicantTest shows, the SSID set is what configures the
        // supplicant from the remembered mode, encryption and credentials.
        ASSERT_EQ(zelIssueSetOid(OID_802_11_SSID, name.data(), static_cast<uint32_t>(name.size())), 0);
    }

    // Exact match on a whole captured line. anyLineShows matches a substring instead.
    bool logged(const std::string& message) const
    {
        const auto messages = log_.messages();
        return std::find(messages.begin(), messages.end(), message) != messages.end();
    }
    bool anyLineShows(const std::string& text) const
    {
        for (const auto& m : log_.messages())
            if (m.find(text) != std::string::npos)
                return true;
        return false;
    }

    LogCapture log_;
    bool attached_ = false;
};

TEST_F(SupplicantHostTest, ConnectMatchesTheAdapterInTheSupplicant)
{
    hostd::AdapterState state;
    // The adapter's state is read before connecting. Its six MAC bytes build the log line the
    // library is expected to print when it picks the adapter.
    ASSERT_EQ(watcher_.current(&state), ERROR_SUCCESS);
    ASSERT_EQ(state.mac.size(), 6u);
    connect();
    char mac[32];
    // Formats the six bytes as lower-case hex pairs joined by hyphens, such as 00-1d-5e-42-00-01.
    std::snprintf(mac, sizeof mac, "%02x-%02x-%02x-%02x-%02x-%02x", state.mac[0], state.mac[1], state.mac[2],
                  state.mac[3], state.mac[4], state.mac[5]);
    EXPECT_TRUE(logged(std::string("Debug: The adapter selected for management has a MAC Address of ") + mac + "."));
    EXPECT_TRUE(logged("Debug: Matched."));
    EXPECT_NE(zelapi::library().supplicant().adapterContext(), nullptr);

    // Before any association the supplicant reports the adapter as not associated, then no change.
    for (int query = 0; query < 2; ++query) {
        // Fields after the first are prefilled with non-zero values, so zeros read back there were
        // written by the call.
        tZELAPI_ADAPTER_STATUS status{12, 7, 7};
        ASSERT_EQ(zelGetAdapterStatus(&status), 0);
        EXPECT_EQ(status.m_bHaveSsid, 0u);
        EXPECT_EQ(status.m_nSupplicantStatus, 3) << query;
    }
    // A successful disconnect must also release the supplicant's adapter context, which the next
    // line checks.
    EXPECT_EQ(zelDisconnect(), 0);
    EXPECT_EQ(zelapi::library().supplicant().adapterContext(), nullptr);
}

TEST_F(SupplicantHostTest, TheRightPassphraseAssociatesWithTheWpa2Network)
{
    connect();
    // Cleared after connecting, so the checks below see only the lines logged by the join.
    log_.clear();
    joinWithPassphrase("OfficeWPA2", "clear beacon office");
    EXPECT_TRUE(logged("Info: Configuring the Aegis supplicant for WPA Pre-shared (SSID 'OfficeWPA2')."));
    // The passphrase must not appear inside any log line, not just as a whole line.
    EXPECT_FALSE(anyLineShows("clear beacon office"));
    // Waits until the simulated adapter reports the link as associated and returns that state,
    // whose SSID must be the joined network's.
    const auto state = wait_for([](const hostd::AdapterState& s) { return s.link == "associated"; });
    EXPECT_EQ(state.ssid, "OfficeWPA2");

    tZELAPI_ADAPTER_STATUS status{12, 0, 0};
    ASSERT_EQ(zelGetAdapterStatus(&status), 0);
    EXPECT_EQ(status.m_bHaveSsid, 1u);
    // The status is read after association, so the supplicant's translated code must show
    // authentication, not the 3 seen before joining.
    EXPECT_EQ(status.m_nSupplicantStatus, 11) << "authenticated";
}

TEST_F(SupplicantHostTest, AWrongPassphraseIsRefused)
{
    connect();
    joinWithPassphrase("OfficeWPA2", "not the office key");
    // A wrong key ends in the refused link state rather than association.
    const auto state = wait_for([](const hostd::AdapterState& s) { return s.link == "refused"; });
    EXPECT_NE(state.link, "associated");

    tZELAPI_ADAPTER_STATUS status{12, 0, 0};
    ASSERT_EQ(zelGetAdapterStatus(&status), 0);
    // Code 46 is what the supplicant status translates to when the pre-shared keys do not match.
    EXPECT_EQ(status.m_nSupplicantStatus, 46) << "the keys differ";
}

}  // namespace
}  // namespace hostd_test
