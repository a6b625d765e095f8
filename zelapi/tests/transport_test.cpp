// Binding the protocol driver to an adapter, and OID queries and sets through the exports, on a
// scripted device that answers at once or as pending.
#include "library_fixture.h"

#include "zelapi/adaptermon.h"
#include "transport.h"

#include "zelutils/errors.h"

#include <array>
#include <cstring>

namespace zelapi_test {
namespace {

using winhost::DWORD;
using winhost::INVALID_HANDLE_VALUE;

// Statuses the scripted drivers answer with. The two length statuses become result 9 on a query,
// while any nonzero status on a set becomes result 10.
constexpr DWORD NDIS_STATUS_FAILURE = 0xC0000001;
constexpr DWORD NDIS_STATUS_INVALID_LENGTH = 0xC0010014;
constexpr DWORD NDIS_STATUS_BUFFER_TOO_SHORT = 0xC0010016;
// OIDs the scripted driver tells apart: the network name needs 36 bytes and every other OID needs
// 4.
constexpr DWORD OID_802_11_SSID = 0x0D010102;
constexpr DWORD OID_802_11_RSSI = 0x0D010206;

// Prefix of each warning about a trashed arena. The tests append the attempt number, counted from
// 0, and a full stop.
const std::string trashed =
    "Warn: WARNING: GetOverlappedResult failed with ERROR_ARENA_TRASHED while attempting to bind.  "
    "This was attempt #";

class BindTest : public LibraryTest {
protected:
    // Each test starts with one adapter known to the device and an empty log, so setup messages
    // never reach the assertions.
    void SetUp() override
    {
        LibraryTest::SetUp();
        device_->addAdapter(adapterGuid(0));
        log_.clear();
    }
    // Drives the transport directly on the fake device for the first adapter, without going
    // through the exports.
    winhost::HANDLE bind(bool activate) { return zelapi::openAndBind(*device_, adapterGuid(0), activate); }
    // Control codes in the order the device received them. The record keeps growing across binds
    // within one test.
    std::vector<DWORD> codes() const
    {
        std::vector<DWORD> out;
        for (const auto& c : device_->controls())
            out.push_back(c.code);
        return out;
    }
};

TEST_F(BindTest, NamesTheAdapterByItsDeviceName)
{
    const auto handle = bind(false);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    const std::string name = "\\device\\" + adapterGuid(0);
    // The only log line is the Info announcement, so a bind that succeeds at once warns about
    // nothing.
    EXPECT_EQ(log_.messages(), std::vector<std::string>{"Info: Attempting to bind '" + name + "'."});
    const auto controls = device_->controls();
    ASSERT_EQ(controls.size(), 1u) << "no activation when not asked for";
    EXPECT_EQ(controls[0].code, 0x80000000u);
    EXPECT_EQ(controls[0].name, name);
    // The name is sent with its terminator, so the input is one byte longer than the string.
    EXPECT_EQ(controls[0].inputBytes, name.size() + 1);
    device_->close(handle);

    const auto managed = bind(true);
    ASSERT_NE(managed, INVALID_HANDLE_VALUE);
    // The record now holds the first bind, then the second bind followed by its activation.
    EXPECT_EQ(codes(), (std::vector<DWORD>{0x80000000, 0x80000000, 0x80000008}));
    EXPECT_EQ(device_->controls().back().name, name);
    device_->close(managed);
}

TEST_F(BindTest, GivesUpAfterFourTrashedArenasWithThreePauses)
{
    // Each of the first four binds goes pending and then reports a trashed arena. The fifth,
    // successful outcome is never reached because the transport gives up after attempt #3.
    const auto trash = FakeDevice::pendingThenFails(winhost::ERROR_ARENA_TRASHED);
    device_->scriptBinds({trash, trash, trash, trash, FakeDevice::done()});
    EXPECT_EQ(bind(true), INVALID_HANDLE_VALUE);
    EXPECT_EQ(linesStartingWith("Warn: "),
              (std::vector<std::string>{trashed + "0.", trashed + "1.", trashed + "2.", trashed + "3."}));
    const auto controls = device_->controls();
    ASSERT_EQ(controls.size(), 4u) << "four binds, no activation";
    // Four binds leave three gaps, since no pause follows the last attempt.
    for (std::size_t i = 1; i < controls.size(); ++i)
        EXPECT_GE(controls[i].tick - controls[i - 1].tick, 250u) << "pause before bind " << i;
    // The control handle opened for the attempts is closed again when the bind gives up.
    EXPECT_EQ(device_->openHandles(), 0u);
}

TEST_F(BindTest, SucceedsWhenARetryBinds)
{
    const auto trash = FakeDevice::pendingThenFails(winhost::ERROR_ARENA_TRASHED);
    // The third bind goes pending and then completes, so only attempts #0 and #1 are warned about.
    device_->scriptBinds({trash, trash, FakeDevice::pendingThenDone()});
    const auto handle = bind(true);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    EXPECT_EQ(linesStartingWith("Warn: "), (std::vector<std::string>{trashed + "0.", trashed + "1."}));
    // Three bind controls, followed by one activation control.
    EXPECT_EQ(codes(), (std::vector<DWORD>{0x80000000, 0x80000000, 0x80000000, 0x80000008}));
    device_->close(handle);
}

TEST_F(BindTest, FailuresLeaveNoHandleAndSayWhy)
{
    using O = FakeDevice;
    // The warnings print it as 0x0000001f because the transport formats errors with %08x.
    const DWORD gen = winhost::ERROR_GEN_FAILURE;
    // Each case scripts one bind and one activation outcome. An immediate refusal is warned about
    // from the control call and a late activation failure from the wait. A late bind failure with
    // any error other than a trashed arena leaves no warning at all.
    const struct {
        const char* what;
        FakeDevice::Outcome bind;
        FakeDevice::Outcome activation;
        bool bound;
        std::vector<std::string> warnings;
    } cases[] = {
        {"bind refused at once", O::fails(gen), O::done(), false,
         {"Warn: WARNING: DeviceIoControl failed with 0x0000001f; skipping this device."}},
        {"bind fails later", O::pendingThenFails(gen), O::done(), false, {}},
        {"activation refused at once", O::done(), O::fails(gen), false,
         {"Warn: WARNING: DeviceIoControl failed with 0x0000001f; skipping this device."}},
        {"activation fails later", O::pendingThenDone(), O::pendingThenFails(gen), false,
         {"Warn: WARNING: GetOverlappedResult failed with 0x0000001f; skipping this device."}},
        {"both pending, then done", O::pendingThenDone(), O::pendingThenDone(), true, {}},
    };
    // The log is cleared for each case, so each case sees only its own warnings.
    for (const auto& c : cases) {
        log_.clear();
        device_->scriptBinds({c.bind});
        device_->scriptActivations({c.activation});
        const auto handle = bind(true);
        EXPECT_EQ(handle != INVALID_HANDLE_VALUE, c.bound) << c.what;
        EXPECT_EQ(linesStartingWith("Warn: "), c.warnings) << c.what;
        // A failed bind must leave no control handle open, while a successful one holds exactly
        // one until it is closed below.
        EXPECT_EQ(device_->openHandles(), c.bound ? 1u : 0u) << c.what;
        if (handle != INVALID_HANDLE_VALUE)
            device_->close(handle);
    }
}

TEST_F(BindTest, AnOverlongInstanceIdStaysWithinTheNameBuffer)
{
    // The device prefix is 8 characters, so the adapter registered under the first 252 characters
    // of the id has a device name of exactly 260 characters. The full id would give 408 characters
    // plus a terminator.
    const std::string id(400, 'A');
    device_->addAdapter(id.substr(0, 260 - 8));
    const auto handle = zelapi::openAndBind(*device_, id, false);
    ASSERT_EQ(device_->controls().size(), 1u);
    // min(409, 260) means only the first 260 bytes of the name reach the device.
    EXPECT_EQ(device_->controls()[0].inputBytes, 260u);
    // Only the size sent is checked here, so the handle is closed only if one came back.
    if (handle != INVALID_HANDLE_VALUE)
        device_->close(handle);
}

// ---- requests through the exports ----------------------------------------------------------------

// A driver that answers the network name query (36 bytes) and sets of 4-byte values.
FakeDevice::Answer answerLikeADriver(const zelapi::NdisRequestBlock& block, void* buffer)
{
    // The network name answer takes 36 bytes, a 4-byte length followed by room for the name; every
    // other OID is treated as 4 bytes.
    const DWORD needed = block.oid == OID_802_11_SSID ? 36 : 4;
    // A short buffer is answered with INVALID_LENGTH and the size it needs, for queries and sets
    // alike.
    if (block.informationLength < needed)
        return {NDIS_STATUS_INVALID_LENGTH, 0, needed};
    if (block.oid == OID_802_11_RSSI && block.requestType == zelapi::NDIS_REQUEST_SET)
        return {NDIS_STATUS_FAILURE, 0, 0};  // read only
    // Only a query of the network name writes data: the length field first, then the six name
    // bytes, with the rest of the buffer left as the caller gave it.
    if (block.requestType == zelapi::NDIS_REQUEST_QUERY && block.oid == OID_802_11_SSID) {
        const std::uint32_t length = 6;
        std::memcpy(buffer, &length, 4);
        std::memcpy(static_cast<char*>(buffer) + 4, "Beacon", 6);
    }
    // Success reports the full needed size as done and nothing further needed.
    return {0, needed, 0};
}

class RequestTest : public LibraryTest {
protected:
    // The scripted driver is installed only after connecting, and the connect's log lines are
    // cleared.
    void SetUp() override
    {
        LibraryTest::SetUp();
        addAdapter(adapterNumber(0));
        connectFirst();
        device_->setDriver(answerLikeADriver);
        log_.clear();
    }
};

TEST_F(RequestTest, DriverStatusesBecomeResults)
{
    const std::string badLength = "Bad buffer length.";
    const std::string ndisFailure = "NDIS returned failure.";
    // Every case runs twice, once answered at once and once as pending, and must give the same
    // result. A set with too short a buffer gives 10, not 9, because sets report every nonzero
    // status as an NDIS failure.
    const struct {
        const char* what;
        bool query;
        DWORD oid;
        DWORD length;
        int result;
        std::string error;
        DWORD needed;
    } cases[] = {
        {"query", true, OID_802_11_SSID, 36, 0, "", 0},
        {"query, buffer too short", true, OID_802_11_SSID, 35, 9, badLength, 36},
        {"query, empty buffer", true, OID_802_11_SSID, 0, 9, badLength, 36},
        {"query of a 4-byte OID", true, OID_802_11_RSSI, 4, 0, "", 0},
        {"set", false, OID_802_11_SSID, 36, 0, "", 0},
        {"set, buffer too short", false, OID_802_11_SSID, 8, 10, ndisFailure, 0},
        {"set refused", false, OID_802_11_RSSI, 4, 10, ndisFailure, 0},
    };
    for (bool pending : {false, true}) {
        device_->pendRequests(pending);
        for (const auto& c : cases) {
            const std::string what = std::string(c.what) + (pending ? " (pending)" : "");
            std::array<unsigned char, 40> buffer{};
            // A sentinel, so the check below sees that bytes needed is written on success too,
            // where it becomes 0.
            uint32_t needed = 0x5A5A5A5A;
            log_.clear();
            const int result = c.query ? zelIssueQueryOid(c.oid, buffer.data(), c.length, &needed)
                                       : zelIssueSetOid(c.oid, buffer.data(), c.length);
            EXPECT_EQ(result, c.result) << what;
            if (c.query) {
                EXPECT_EQ(needed, c.needed) << what << ": bytes needed, whatever the status";
            }
            // A successful request must log no error line at all.
            if (c.error.empty()) {
                EXPECT_TRUE(linesStartingWith("Error: ").empty()) << what;
            } else {
                EXPECT_TRUE(loggedError(c.query ? "zelIssueQueryOid" : "zelIssueSetOid", c.error)) << what;
            }
        }
    }
}

TEST_F(RequestTest, TheQueryAnswerReachesTheCallersBuffer)
{
    std::array<unsigned char, 36> ssid{};
    uint32_t needed = 1;
    ASSERT_EQ(zelIssueQueryOid(OID_802_11_SSID, ssid.data(), 36, &needed), 0);
    // The length arrives as 06 00 00 00 ahead of the name, that is, the driver's 32-bit length in
    // little-endian byte order.
    EXPECT_EQ(std::memcmp(ssid.data(), "\x06\0\0\0Beacon", 10), 0);
    // needed starts at 1 and is overwritten with the driver's zero.
    EXPECT_EQ(needed, 0u);
}

TEST_F(RequestTest, SuccessWithNothingWrittenIsSuccess)
{
    // An all-zero answer: status 0, nothing done and nothing needed.
    device_->setDriver([](const zelapi::NdisRequestBlock&, void*) { return FakeDevice::Answer{}; });
    std::array<unsigned char, 16> buffer{};
    uint32_t needed = 9;
    // This driver ignores the OID, so the result depends only on the zero status.
    EXPECT_EQ(zelIssueQueryOid(0xFF018006, buffer.data(), 16, &needed), 0);
    EXPECT_EQ(needed, 0u);
}

TEST_F(RequestTest, EachRequestIsOneZeroFilledBlock)
{
    std::array<unsigned char, 8> buffer{};
    uint32_t needed = 0;
    ASSERT_EQ(zelIssueQueryOid(OID_802_11_RSSI, buffer.data(), 8, &needed), 0);
    // A set of the network name with no buffer and length 0 is answered with INVALID_LENGTH, so it
    // fails with 10, yet the block is still recorded.
    ASSERT_EQ(zelIssueSetOid(OID_802_11_SSID, nullptr, 0), 10);
    const auto requests = device_->requests();
    // The connect asked for the adapter's permanent address first.
    ASSERT_EQ(requests.size(), 3u);
    // The expected blocks start from zero, so the whole-block comparisons also require every field
    // other than type, OID and length to be zero as recorded.
    zelapi::NdisRequestBlock address{};
    // Type 0 is a query and type 1 a set, matching the recorded requests.
    address.requestType = 0;
    address.oid = 0x01010101;
    address.informationLength = 6;
    zelapi::NdisRequestBlock query{};
    query.requestType = 0;
    query.oid = OID_802_11_RSSI;
    query.informationLength = 8;
    zelapi::NdisRequestBlock set{};
    // The set carried no buffer, so its length stays 0.
    set.requestType = 1;
    set.oid = OID_802_11_SSID;
    EXPECT_EQ(std::memcmp(&requests[0], &address, sizeof address), 0);
    EXPECT_EQ(std::memcmp(&requests[1], &query, sizeof query), 0);
    EXPECT_EQ(std::memcmp(&requests[2], &set, sizeof set), 0);
}

TEST_F(RequestTest, RequestsAreLoggedWithTheirAnswer)
{
    // Turns on the request debug lines; both the announcement and the status the driver returned
    // must appear.
    logRequests();
    std::array<unsigned char, 36> ssid{};
    uint32_t needed = 0;
    // Two bytes is below the 36 needed, so the driver answers INVALID_LENGTH, logged in lowercase
    // hex, and the query fails with 9.
    ASSERT_EQ(zelIssueQueryOid(OID_802_11_SSID, ssid.data(), 2, &needed), 9);
    EXPECT_EQ(linesStartingWith("Debug: "),
              (std::vector<std::string>{"Debug: ZelApiLib::makeNdisRequest: Sending Query OID 0x0d010102",
                                        "Debug: On return, the NDIS statuscode is 0xc0010014."}));
    log_.clear();
    // A 6-byte set of another OID passes the scripted driver's 4-byte check and succeeds.
    ASSERT_EQ(zelIssueSetOid(0x0D010101, ssid.data(), 6), 0);
    EXPECT_TRUE(logged("Debug: ZelApiLib::makeNdisRequest: Sending Set OID 0x0d010101"));
}

TEST_F(RequestTest, WithoutAConnectionTheRequestIsAnnouncedThenRefused)
{
    ASSERT_EQ(zelDisconnect(), 0);
    // Requests sent so far, which the refused requests below must not add to.
    const std::size_t sent = device_->requestCount();  // the connect's address query
    logRequests();
    log_.clear();
    std::array<unsigned char, 36> ssid{};
    uint32_t needed = 0x5A5A5A5A;
    EXPECT_EQ(zelIssueQueryOid(OID_802_11_SSID, ssid.data(), 36, &needed), 5);
    // The request is announced before the connection is checked, so the debug line comes first and
    // the error second.
    EXPECT_EQ(log_.messages(), (std::vector<std::string>{
                                   "Debug: ZelApiLib::makeNdisRequest: Sending Query OID 0x0d010102",
                                   "Error: zelIssueQueryOid: zelapi is not connected to an adapter at this time."}));
    // The refusal comes before any answer, so bytes needed stays as the caller set it.
    EXPECT_EQ(needed, 0x5A5A5A5Au);
    EXPECT_EQ(zelIssueSetOid(OID_802_11_SSID, nullptr, 0), 5);
    EXPECT_EQ(device_->requestCount(), sent);
}

TEST_F(RequestTest, AFailedRequestIsAWindowsError)
{
    std::array<unsigned char, 36> ssid{};
    uint32_t needed = 0x5A5A5A5A;
    for (bool pending : {false, true}) {
        device_->pendRequests(pending);
        // The next request fails at the device, either at once or during the wait depending on the
        // pending mode. Both are raised as a Windows error, result 4, with the system's text for
        // that error.
        device_->failNextRequest(winhost::ERROR_GEN_FAILURE);
        log_.clear();
        EXPECT_EQ(zelIssueQueryOid(OID_802_11_SSID, ssid.data(), 36, &needed), 4);
        EXPECT_TRUE(loggedError("zelIssueQueryOid", "A device attached to the system is not functioning."));
        EXPECT_EQ(needed, 0x5A5A5A5Au) << "no answer, so nothing to report";
    }
}

TEST_F(RequestTest, AdapterStatusFromTheNetworkName)
{
    // The driver's reported name length decides m_bHaveSsid: 0 means no name, and any other length
    // means a name. That holds even for 200, which exceeds the room in the 36-byte answer and is
    // logged with the 32 name bytes written.
    const struct {
        const char* what;
        std::uint32_t length;
        const char* name;
        std::uint32_t haveSsid;
        std::string line;
    } cases[] = {
        {"no name", 0, "", 0, "Debug: OID_802_11_SSID reports a bogus SSID (length 0)."},
        {"a name", 6, "Beacon", 1, "Debug: OID_802_11_SSID reports an SSID of 'Beacon' (and a length of 6)."},
        {"a length past the room", 200, "LongNameLongNameLongNameLongName", 1,
         "Debug: OID_802_11_SSID reports an SSID of 'LongNameLongNameLongNameLongName' (and a length of 200)."},
    };
    for (const auto& c : cases) {
        // Each case installs a driver that checks for a 36-byte network name query, then writes
        // the length and the name into the answer.
        device_->setDriver([&](const zelapi::NdisRequestBlock& block, void* buffer) {
            EXPECT_EQ(block.oid, OID_802_11_SSID);
            EXPECT_EQ(block.informationLength, 36u);
            std::memcpy(buffer, &c.length, 4);
            std::memcpy(static_cast<char*>(buffer) + 4, c.name, std::strlen(c.name));
            return FakeDevice::Answer{0, 36, 0};
        });
        // A larger record: only the known members are written.
        alignas(4) std::array<unsigned char, 16> record;
        // Filled with 0xBD so any byte the call leaves alone is recognisable; only the size field
        // is set, to 16.
        record.fill(0xBD);
        const std::uint32_t size = 16;
        std::memcpy(record.data(), &size, 4);
        log_.clear();
        ASSERT_EQ(zelGetAdapterStatus(reinterpret_cast<tZELAPI_ADAPTER_STATUS*>(record.data())), 0) << c.what;
        tZELAPI_ADAPTER_STATUS status;
        std::memcpy(&status, record.data(), sizeof status);
        EXPECT_EQ(status.m_dwSize, 16u) << c.what;
        EXPECT_EQ(status.m_bHaveSsid, c.haveSsid) << c.what;
        EXPECT_EQ(status.m_nSupplicantStatus, 0) << c.what;
        // Bytes 12 to 15 lie past the members the call fills in and must still read 0xBD.
        EXPECT_EQ(record[12] & record[13] & record[14] & record[15], 0xBD) << c.what;
        EXPECT_TRUE(logged(c.line)) << c.what;
    }
    device_->setDriver([](const zelapi::NdisRequestBlock&, void*) { return FakeDevice::Answer{NDIS_STATUS_BUFFER_TOO_SHORT, 0, 40}; });
    // A size of 12, with both other fields preset to 7, so any write on the failing path would
    // show.
    tZELAPI_ADAPTER_STATUS status{12, 7, 7};
    // BUFFER_TOO_SHORT from the driver is reported as a bad buffer length, result 9.
    EXPECT_EQ(zelGetAdapterStatus(&status), 9);
    EXPECT_EQ(status.m_bHaveSsid, 7u) << "nothing written on failure";
}

}  // namespace
}  // namespace zelapi_test
