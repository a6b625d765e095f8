/*
 * Drives the exported C functions with the library attached to a temporary host root and a fake
 * supplicant that sees no adapters. The table-driven tests check each export's argument checks in
 * the order they fire, the result code, and the single error line each failure logs. Guarded pages
 * put records and strings at the edge of an inaccessible or read-only page to test the
 * caller-memory checks, while records of various sizes test the size rules, including larger
 * records accepted with a warning. LibraryLifetime tests attach and detach the library themselves
 * to check the load and unload lines and the logging configuration file.
 */
#include "zelapi/library.h"
#include "zelapi/zelapi.h"

#include "fake_aegis.h"
#include "guarded_memory.h"
#include "testing/log_capture.h"
#include "testing/temp_host_root.h"

#include "zelutils/errors.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Arbitrary base address handed to attachLibrary; it appears in the load line as 0x00001234.
const void* const fakeBase = reinterpret_cast<const void*>(0x1234);

// These tests connect to no adapter: a supplicant that sees none will do.
zelapi::SupplicantSetup testSupplicant() { return fakeSupplicant(std::make_shared<FakeAegis>()); }

// Attaches the library before each test and detaches it afterwards, so every export sees a live
// library object and no library state carries over between tests.
class ExportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // true gives a static load, as the "loading statically" line in LoadAndUnloadLines shows.
        zelapi::attachLibrary(true, fakeBase, dir_, testSupplicant());
    }
    void TearDown() override
    {
        zelapi::detachLibrary(true);
    }

    // Runs an export and checks its result and the one error line it logs.
    void expectResult(const std::function<int()>& call, int code, const std::string& errorLine,
                      const char* what)
    {
        // The log is cleared first, so only the lines from this call are checked.
        log_.clear();
        EXPECT_EQ(call(), code) << what;
        const auto messages = log_.messages();
        // With no error expected, any "Error: " line fails the check. Otherwise exactly one line
        // must start with "Error: zel" and end with the text; the export name between them is not
        // checked.
        if (errorLine.empty()) {
            for (const auto& m : messages)
                EXPECT_FALSE(m.starts_with("Error: ")) << what << ": " << m;
        } else {
            // "Error: <export>: <text>"
            const auto matches = std::count_if(messages.begin(), messages.end(), [&](const std::string& m) {
                return m.starts_with("Error: zel") && m.ends_with(": " + errorLine);
            });
            EXPECT_EQ(matches, 1) << what << ": wanted \"" << errorLine << "\"";
        }
    }

    bool logged(const std::string& message) const
    {
        const auto messages = log_.messages();
        return std::find(messages.begin(), messages.end(), message) != messages.end();
    }

    orbx_testing::TempHostRoot host_{"zelapi-exports"};
    // dir_ is declared after host_, and members are built in declaration order, so host_ already
    // exists when its base is read here.
    const fs::path dir_ = host_.base();
    LogCapture log_;
    GuardedPages pages_{3};  // page 1 is made inaccessible and page 2 read-only by the tests
};

// A fresh host root for the library's shared objects, for tests that attach the library
// themselves.
class LibraryLifetime : public ::testing::Test {
protected:
    // The lines of the load and unload, without those of the adapter monitor's set-up.
    static std::vector<std::string> libraryLines(const std::vector<std::string>& messages)
    {
        // Other components log during attach, so only lines that name ZELAPI.DLL are kept, which
        // keeps the comparison stable.
        std::vector<std::string> lines;
        for (const auto& m : messages)
            if (m.find("ZELAPI.DLL") != std::string::npos)
                lines.push_back(m);
        return lines;
    }

    orbx_testing::TempHostRoot host_{"zelapi-root"};
};

// One row of a table-driven check: a label, the call to run, the expected result code and the
// expected error text.
struct Case {
    const char* what;
    std::function<int()> call;
    int code;
    std::string errorLine;  // without "Error: "; empty when none
};

const std::string notConnected = "zelapi is not connected to an adapter at this time.";
// The fresh host root has no network class key yet.
const std::string noFile = "The system cannot find the file specified.";

// Builds the invalid-parameter text the exports log for the named parameter.
std::string invalid(const char* parameter) { return std::string("Paramter ") + parameter + " was invalid"; }

std::string badSize(int size)
{
    return "The size member is not properly filled in (it was set to " + std::to_string(size) + ").";
}

// ---- Load, unload and logging set-up -----------------------------------------------------------

TEST_F(LibraryLifetime, LoadAndUnloadLines)
{
    // Two attach/detach pairs, static then dynamic, show that the load line gives the mode and the
    // base as eight hex digits (0xabc prints as 0x00000abc) and that the unload line gives the
    // reason.
    const orbx_testing::TempDir scratch("zelapi-life");
    const fs::path dir = scratch.path();
    LogCapture log;
    zelapi::attachLibrary(true, reinterpret_cast<const void*>(0x7f001000), dir, testSupplicant());
    zelapi::detachLibrary(true);
    zelapi::attachLibrary(false, reinterpret_cast<const void*>(0xabc), dir, testSupplicant());
    zelapi::detachLibrary(false);
    EXPECT_EQ(libraryLines(log.messages()), (std::vector<std::string>{
                                  "Info: ZELAPI.DLL is loading statically at 0x7f001000.",
                                  "Info: ZELAPI.DLL unloading due to process termination.",
                                  "Info: ZELAPI.DLL is loading dynamically at 0x00000abc.",
                                  "Info: ZELAPI.DLL unloading due to FreeLibrary being called.",
                              }));
    // After unload the exports answer without a library object.
    EXPECT_EQ(zelDisconnect(), ZELAPI_INTERNAL_ERROR);
}

TEST_F(LibraryLifetime, BadConfigurationFileRefusesTheLoad)
{
    const orbx_testing::TempDir scratch("zelapi-badcfg");
    const fs::path dir = scratch.path();
    // The configuration reader rejects this handler type with ConfigBadType, so attachLibrary must
    // throw.
    std::ofstream(dir / "zelapilogging.cfg") << "Handler0.Type=Syslog\n";
    try {
        zelapi::attachLibrary(true, fakeBase, dir, testSupplicant());
        // Reaching this line means the load went through; detaching keeps later tests from finding
        // a library.
        ADD_FAILURE() << "loaded with a bad configuration";
        zelapi::detachLibrary(true);
    } catch (const zelutils::logger_error& error) {
        EXPECT_EQ(error.code(), zelutils::logger_error::ConfigBadType);
    }
    // A refused load leaves no library object behind, so library() throws.
    EXPECT_THROW(zelapi::library(), zelutils::zelapi_error);
}

TEST_F(ExportTest, DefaultLoggingLeavesOutNdisAndOtherFacilities)
{
    log_.clear();
    // Under the default filter only zelapi.api, zelapi.lib and zelutils.adaptermon.table pass;
    // ndis, ndisx, unknown and empty facility names are dropped, even at Debug.
    for (const char* facility : {"zelapi.api", "zelapi.ndis", "zelapi.ndisx", "zelapi.lib",
                                 "zelutils.adaptermon.table", "nil", "", "izelp"})
        ZEL_LOG(facility, zelutils::ZelLogSeverity::Debug, "from %s", facility[0] ? facility : "(empty)");
    EXPECT_EQ(log_.messages(), (std::vector<std::string>{"Debug: from zelapi.api", "Debug: from zelapi.lib",
                                                         "Debug: from zelutils.adaptermon.table"}));
}

TEST_F(LibraryLifetime, ConfigurationFileReplacesTheDefault)
{
    const orbx_testing::TempDir scratch("zelapi-cfg");
    const fs::path dir = scratch.path();
    // The file sets an info gate and one file handler with its own format, so lines go to zel.log
    // instead of the debugger output and Debug lines are dropped.
    std::ofstream(dir / "zelapilogging.cfg")
        << "GateSeverity=info\n[Handler0]\nType=File\nFile=" << (dir / "zel.log").string()
        << "\nFormat=%(s)|%(file)|%(m)\n";
    {
        LogCapture log;
        zelapi::attachLibrary(true, fakeBase, dir, testSupplicant());
        // zelapi.ndis gets through here although the default filter drops it, because the file's
        // settings replace the default; the api Debug line below is under the info gate.
        ZEL_LOG("zelapi.ndis", zelutils::ZelLogSeverity::Info, "ndis now logged");
        ZEL_LOG("zelapi.api", zelutils::ZelLogSeverity::Debug, "below the threshold");
        zelapi::detachLibrary(true);
        EXPECT_TRUE(log.raw().empty());  // nothing to the debugger output
    }
    // zel.log is read only after detach, once the unload line has been written.
    std::ifstream in(dir / "zel.log");
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    // The adapter monitor's set-up lines come first.
    EXPECT_TRUE(text.ends_with("Info|library.cpp|ZELAPI.DLL is loading statically at 0x00001234.\n"
                               "Info|exports_test.cpp|ndis now logged\n"
                               "Info|library.cpp|ZELAPI.DLL unloading due to process termination.\n"))
        << text;
    EXPECT_EQ(text.find("Debug|"), std::string::npos) << "below the threshold";
}

TEST_F(LibraryLifetime, ConfigurationFolderCountsAsNoFile)
{
    const orbx_testing::TempDir scratch("zelapi-cfgdir");
    const fs::path dir = scratch.path();
    // A folder with the configuration file's name counts as no file, so the default handler writes
    // the load and unload lines.
    fs::create_directory(dir / "zelapilogging.cfg");
    LogCapture log;
    zelapi::attachLibrary(true, fakeBase, dir, testSupplicant());
    zelapi::detachLibrary(true);
    EXPECT_EQ(libraryLines(log.messages()).size(), 2u);  // the default handler wrote the lines
}

// ---- The exports' argument checks, in order ----------------------------------------------------

TEST_F(ExportTest, ListAndConnectByHardwareId)
{
    const char* good[] = {"USB\\\\VID_6A1F.*", "PCI\\\\VEN_6A1F.*"};
    pages_.protect(1, PROT_NONE);
    pages_.protect(2, PROT_READ);
    // Three bytes with no terminator just before the inaccessible page: checking the id must fail
    // instead of faulting.
    char* unterminated = pages_.endOf(0, 3);
    std::memcpy(unterminated, "abc", 3);
    const char* bad[] = {"USB.*", unterminated};
    const char* null[] = {"USB.*", nullptr};
    // With 8-byte pointers the array starts 14 bytes before page 0's end: the first pointer is
    // readable, and the second runs 2 bytes into page 1.
    auto* idsAtEdge = reinterpret_cast<const char**>(pages_.endOf(0, sizeof(char*) + 3) - 3);
    tZELAPI_ADAPTER_DESCRIPTION* descs = reinterpret_cast<tZELAPI_ADAPTER_DESCRIPTION*>(0x99);
    uint32_t count = 77;
    // Points into the read-only page, which is readable, so only the write check can reject it as
    // ppDescs.
    auto* readOnly = reinterpret_cast<tZELAPI_ADAPTER_DESCRIPTION**>(pages_.start(2));

    // Rows follow the order the checks fire: the id count, each id, ppDescs, then pnDescs. Only
    // inputs that pass them all reach the registry, where they fail with 4 for the missing network
    // class key. Connecting by hardware id accepts both outputs null together, but not a null
    // pnDescs alone.
    const Case cases[] = {
        {"no ids", [&] { return zelListAdapters(good, 0, nullptr, nullptr); }, 3, invalid("nHardwareIds")},
        {"unterminated id", [&] { return zelListAdapters(bad, 2, &descs, &count); }, 3, invalid("lpszHardwareIds[i]")},
        {"null id", [&] { return zelListAdapters(null, 2, &descs, &count); }, 3, invalid("lpszHardwareIds[i]")},
        {"null id array", [&] { return zelListAdapters(nullptr, 1, &descs, &count); }, 3, invalid("lpszHardwareIds[i]")},
        {"id array past the edge", [&] { return zelListAdapters(idsAtEdge, 2, &descs, &count); }, 3, invalid("lpszHardwareIds[i]")},
        {"null ppDescs", [&] { return zelListAdapters(good, 2, nullptr, &count); }, 3, invalid("ppDescs")},
        {"read-only ppDescs", [&] { return zelListAdapters(good, 2, readOnly, &count); }, 3, invalid("ppDescs")},
        {"null pnDescs", [&] { return zelListAdapters(good, 2, &descs, nullptr); }, 3, invalid("pnDescs")},
        {"no network class key", [&] { return zelListAdapters(good, 2, &descs, &count); }, 4, noFile},
        {"connect: no ids", [&] { return zelConnectByHardwareId(good, 0, &descs, &count); }, 3, invalid("nHardwareIds")},
        {"connect: bad id", [&] { return zelConnectByHardwareId(bad, 2, &descs, &count); }, 3, invalid("lpszHardwareIds[i]")},
        {"connect: outputs optional", [&] { return zelConnectByHardwareId(good, 1, nullptr, nullptr); }, 4, noFile},
        {"connect: null pnDescs", [&] { return zelConnectByHardwareId(good, 1, &descs, nullptr); }, 3, invalid("pnDescs")},
        {"connect: read-only ppDescs", [&] { return zelConnectByHardwareId(good, 1, readOnly, &count); }, 3, invalid("ppDescs")},
    };
    for (const auto& c : cases)
        expectResult(c.call, c.code, c.errorLine, c.what);
}

TEST_F(ExportTest, ListingClearsTheOutputsFirst)
{
    const char* ids[] = {"USB.*"};
    auto* descs = reinterpret_cast<tZELAPI_ADAPTER_DESCRIPTION*>(0x99);
    // A non-null pointer and a count of 77 make the reset visible, even though the listing then
    // fails for lack of the network class key.
    uint32_t count = 77;
    zelListAdapters(ids, 1, &descs, &count);
    EXPECT_EQ(descs, nullptr);
    EXPECT_EQ(count, 0u);
}

TEST_F(ExportTest, ConnectByDescription)
{
    pages_.protect(1, PROT_NONE);
    // 640 bytes cover the 636-byte record and the size-637 case.
    alignas(4) std::array<unsigned char, 640> record{};
    auto* desc = reinterpret_cast<tZELAPI_ADAPTER_DESCRIPTION*>(record.data());
    // The record's first 4 bytes sit 100 bytes before the inaccessible page, so its size claims
    // more than can be read.
    auto* partial = reinterpret_cast<const tZELAPI_ADAPTER_DESCRIPTION*>(pages_.endOf(0, 100));
    std::memcpy(pages_.endOf(0, 100), "\x7c\x02\x00\x00", 4);  // 636, but only 100 bytes readable
    auto withSize = [&](uint32_t size) {
        desc->m_dwSize = size;
        return zelConnectByDescription(desc);
    };
    // Only 636 is accepted. Smaller sizes, zero included, give 6 with the size text; larger sizes
    // up to 0xFFFFFFFF give 12 as too new. A partly readable pointer fails before its size is
    // judged.
    const Case cases[] = {
        {"null", [&] { return zelConnectByDescription(nullptr); }, 3, invalid("pDesc")},
        {"partly readable", [&] { return zelConnectByDescription(partial); }, 3, invalid("pDesc")},
        {"size 635", [&] { return withSize(635); }, 6, badSize(635)},
        {"size 0", [&] { return withSize(0); }, 6, badSize(0)},
        {"size 637", [&] { return withSize(637); }, 12, "The structure passed in is too new."},
        {"size 0xFFFFFFFF", [&] { return withSize(0xFFFFFFFF); }, 12, "The structure passed in is too new."},
        {"size 636: no network class key", [&] { return withSize(636); }, 4, noFile},
    };
    for (const auto& c : cases)
        expectResult(c.call, c.code, c.errorLine, c.what);
}

TEST_F(ExportTest, DisconnectWithoutConnectionSucceeds)
{
    // Disconnecting while not connected succeeds every time and logs no error.
    expectResult([] { return zelDisconnect(); }, 0, "", "disconnect");
    expectResult([] { return zelDisconnect(); }, 0, "", "disconnect again");
}

TEST_F(ExportTest, OidRequests)
{
    pages_.protect(1, PROT_NONE);
    pages_.protect(2, PROT_READ);
    char buffer[36];
    uint32_t needed = 0x5A5A5A5A;
    auto* readOnlyNeeded = reinterpret_cast<uint32_t*>(pages_.start(2));
    // A query's buffer must be writable for its whole length, and pcbNeeded must be writable. A
    // null buffer passes only with length 0, and then the connection check fails. A set also
    // rejects a read-only buffer.
    const Case cases[] = {
        {"query: null buffer", [&] { return zelIssueQueryOid(0x0D010102, nullptr, 36, &needed); }, 3, invalid("pBuffer")},
        {"query: buffer past the edge", [&] { return zelIssueQueryOid(0x0D010102, pages_.endOf(0, 8), 36, &needed); }, 3, invalid("pBuffer")},
        {"query: read-only buffer", [&] { return zelIssueQueryOid(0x0D010102, pages_.start(2), 36, &needed); }, 3, invalid("pBuffer")},
        {"query: null pcbNeeded", [&] { return zelIssueQueryOid(0x0D010102, buffer, 36, nullptr); }, 3, invalid("pcbNeeded")},
        {"query: read-only pcbNeeded", [&] { return zelIssueQueryOid(0x0D010102, buffer, 36, readOnlyNeeded); }, 3, invalid("pcbNeeded")},
        {"query: before a connect", [&] { return zelIssueQueryOid(0x0D010102, buffer, 36, &needed); }, 5, notConnected},
        {"query: empty buffer", [&] { return zelIssueQueryOid(0x0D010102, nullptr, 0, &needed); }, 5, notConnected},
        {"set: null buffer", [&] { return zelIssueSetOid(0x0D010102, nullptr, 4); }, 3, invalid("pBuffer")},
        {"set: read-only buffer", [&] { return zelIssueSetOid(0x0D010102, pages_.start(2), 4); }, 3, invalid("pBuffer")},
        {"set: null and empty", [&] { return zelIssueSetOid(0x0D010102, nullptr, 0); }, 5, notConnected},
        {"set: before a connect", [&] { return zelIssueSetOid(0x0D010102, buffer, 36); }, 5, notConnected},
    };
    for (const auto& c : cases)
        expectResult(c.call, c.code, c.errorLine, c.what);
    EXPECT_EQ(needed, 0x5A5A5A5Au);  // no driver answered
}

TEST_F(ExportTest, CredentialsAreStoredWithoutAConnection)
{
    tZELAPI_8021X_CREDENTIALS creds{};
    creds.m_dwSize = sizeof creds;
    creds.m_u.m_tunneled.m_dwCredentialType = 1;
    std::strcpy(creds.m_u.m_tunneled.m_szUserName, "alice");
    std::strcpy(creds.m_u.m_tunneled.m_szPassword, "s3cret");
    creds.m_u.m_tunneled.m_dwInnerMethod = 4;
    creds.m_u.m_tunneled.m_bServerValidation = 1;
    auto withSize = [&](uint32_t size) {
        creds.m_dwSize = size;
        return zelSet8021xCredentials(&creds);
    };
    // Only 276 is accepted. The calls run in this order so that the last, successful one stores
    // creds with its size back at 276, which the memcmp below compares against.
    const Case cases[] = {
        {"null", [&] { return zelSet8021xCredentials(nullptr); }, 3, invalid("pCreds")},
        {"size 275", [&] { return withSize(275); }, 6, badSize(275)},
        {"size 277", [&] { return withSize(277); }, 12, "The structure passed in is too new."},
        {"size 276", [&] { return withSize(276); }, 0, ""},
    };
    for (const auto& c : cases)
        expectResult(c.call, c.code, c.errorLine, c.what);
    const auto& stored = zelapi::library().credentials().credentials;
    EXPECT_EQ(std::memcmp(&stored, &creds, sizeof creds), 0);
}

TEST_F(ExportTest, Credentials2ConvertsBothForms)
{
    // For this record 280 is the accepted size: 279 is too small and 281 is too new.
    tZELAPI_8021X_CREDENTIALS2 creds{};
    const Case sizeCases[] = {
        {"null", [&] { return zelSet8021xCredentials2(nullptr); }, 3, invalid("pCreds")},
        {"size 279", [&] { creds.m_dwSize = 279; return zelSet8021xCredentials2(&creds); }, 6, badSize(279)},
        {"size 281", [&] { creds.m_dwSize = 281; return zelSet8021xCredentials2(&creds); }, 12, "The structure passed in is too new."},
    };
    for (const auto& c : sizeCases)
        expectResult(c.call, c.code, c.errorLine, c.what);

    // Selector 0: the payload is bytes 4..275 of the 276-byte record.
    creds.m_dwSize = 280;
    // Payload bytes numbered from 1 upward make any shift in the copy visible.
    for (std::size_t i = 0; i < sizeof creds.m_payload; ++i)
        creds.m_payload[i] = static_cast<uint8_t>(i + 1);
    ASSERT_EQ(zelSet8021xCredentials2(&creds), 0);
    std::array<unsigned char, 276> expected{};
    // The size word holds 276 as 0x0114, low byte first.
    expected[0] = 0x14;
    expected[1] = 0x01;  // 276
    for (std::size_t i = 0; i < 272; ++i)
        expected[4 + i] = static_cast<unsigned char>(i + 1);
    EXPECT_EQ(std::memcmp(&zelapi::library().credentials().credentials, expected.data(), 276), 0);

    // Selector nonzero: a 64-digit key and the network name after it; the rest is zero.
    const std::string key = "00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF";
    std::memset(creds.m_payload, 0xEE, sizeof creds.m_payload);
    // 65 bytes are copied: the 64 digits and their terminator; the name follows directly at offset
    // 65.
    std::memcpy(creds.m_payload, key.c_str(), 65);
    std::memcpy(creds.m_payload + 65, "HomeNet", 8);
    creds.m_dwSelector = 7;
    ASSERT_EQ(zelSet8021xCredentials2(&creds), 0);
    // The stored record keeps only the key and zeroes the rest, including the 0xEE filler; the
    // name is kept in a separate field.
    expected.fill(0);
    expected[0] = 0x14;
    expected[1] = 0x01;
    std::memcpy(expected.data() + 4, key.c_str(), 65);
    EXPECT_EQ(std::memcmp(&zelapi::library().credentials().credentials, expected.data(), 276), 0);
    EXPECT_EQ(zelapi::library().credentials().networkName, "HomeNet");

    // A name without a terminator stops at the end of the payload.
    std::memset(creds.m_payload + 65, 'N', sizeof creds.m_payload - 65);
    // With no terminator, the name takes all 207 payload bytes after the key.
    ASSERT_EQ(zelSet8021xCredentials2(&creds), 0);
    EXPECT_EQ(zelapi::library().credentials().networkName, std::string(272 - 65, 'N'));
}

TEST_F(ExportTest, AdapterStatus)
{
    pages_.protect(1, PROT_NONE);
    alignas(4) std::array<unsigned char, 16> record{};
    auto* status = reinterpret_cast<tZELAPI_ADAPTER_STATUS*>(record.data());
    // Twelve bytes before the inaccessible page: room for a 12-byte record, but not for the 16
    // bytes its size claims.
    auto* atEdge = reinterpret_cast<tZELAPI_ADAPTER_STATUS*>(pages_.endOf(0, 12));
    auto withSize = [&](uint32_t size) {
        status->m_dwSize = size;
        return zelGetAdapterStatus(status);
    };
    // The pointer must be writable for more than 8 bytes before its size is read. After that, size
    // 0 and a size that reaches past the edge are both invalid-pointer errors, while 11 and 12 go
    // on to the connection check.
    const Case cases[] = {
        {"null", [&] { return zelGetAdapterStatus(nullptr); }, 3, invalid("pAdapterStatus")},
        {"partly writable", [&] { return zelGetAdapterStatus(reinterpret_cast<tZELAPI_ADAPTER_STATUS*>(pages_.endOf(0, 8))); }, 3, invalid("pAdapterStatus")},
        {"size 0", [&] { return withSize(0); }, 3, invalid("pAdapterStatus")},
        {"size past the edge", [&] { atEdge->m_dwSize = 16; return zelGetAdapterStatus(atEdge); }, 3, invalid("pAdapterStatus")},
        {"size 11: connection first", [&] { return withSize(11); }, 5, notConnected},
        {"size 12", [&] { return withSize(12); }, 5, notConnected},
    };
    for (const auto& c : cases)
        expectResult(c.call, c.code, c.errorLine, c.what);
}

TEST_F(ExportTest, VersionChecks)
{
    pages_.protect(1, PROT_NONE);
    alignas(4) std::array<unsigned char, 40> record{};
    auto* version = reinterpret_cast<tZELAPI_VERSION*>(record.data());
    auto* atEdge = reinterpret_cast<tZELAPI_VERSION*>(pages_.endOf(0, 40));
    // Unlike the status record, a version size below 40 is a size error; a size above 40 is
    // accepted if the bytes are writable. 40 bytes ending exactly at the edge succeed.
    const Case cases[] = {
        {"null", [&] { return zelGetVersion(nullptr); }, 3, invalid("pVersion")},
        {"partly writable", [&] { return zelGetVersion(reinterpret_cast<tZELAPI_VERSION*>(pages_.endOf(0, 39))); }, 3, invalid("pVersion")},
        {"size 0", [&] { version->m_dwSize = 0; return zelGetVersion(version); }, 3, invalid("pVersion")},
        {"size past the edge", [&] { atEdge->m_dwSize = 41; return zelGetVersion(atEdge); }, 3, invalid("pVersion")},
        {"size 39", [&] { version->m_dwSize = 39; return zelGetVersion(version); }, 6, badSize(39)},
        {"size 40 at the edge", [&] { atEdge->m_dwSize = 40; return zelGetVersion(atEdge); }, 0, ""},
    };
    for (const auto& c : cases)
        expectResult(c.call, c.code, c.errorLine, c.what);
}

// The record as the library must leave it: size untouched, the two version words, the text and
// its terminator, and every other byte (rest of the text field, padding, extra bytes) untouched.
std::vector<unsigned char> goldenVersion(uint32_t size, std::size_t total)
{
    // The same 0xCD fill as the test records, so bytes the library must not touch compare equal.
    std::vector<unsigned char> bytes(total, 0xCD);
    // Major and minor fill the high and low halves of the first word; the patch fills the high
    // half of the second. For example, 1.2.3 gives 0x00010002 and 0x00030000.
    const uint32_t ms = ZELAPI_VERSION_MAJOR << 16 | ZELAPI_VERSION_MINOR;
    const uint32_t ls = ZELAPI_VERSION_PATCH << 16;
    std::memcpy(bytes.data(), &size, 4);
    std::memcpy(bytes.data() + 4, &ms, 4);
    std::memcpy(bytes.data() + 8, &ls, 4);
    const std::string text = std::to_string(ZELAPI_VERSION_MAJOR) + "." + std::to_string(ZELAPI_VERSION_MINOR)
                           + "." + std::to_string(ZELAPI_VERSION_PATCH) + ".0";
    std::memcpy(bytes.data() + 12, text.c_str(), text.size() + 1);
    return bytes;
}

TEST_F(ExportTest, VersionRecordIsFilledByteForByte)
{
    // 48 bytes with size 40, so the 8 bytes past the record must stay 0xCD.
    alignas(4) std::array<unsigned char, 48> record;
    record.fill(0xCD);
    const uint32_t size = 40;
    std::memcpy(record.data(), &size, 4);
    log_.clear();
    ASSERT_EQ(zelGetVersion(reinterpret_cast<tZELAPI_VERSION*>(record.data())), 0);
    const auto golden = goldenVersion(40, record.size());
    EXPECT_EQ(std::vector<unsigned char>(record.begin(), record.end()), golden);
    char expectedLine[64];
    // The log line prints both words as 16 hex digits, high word first.
    std::snprintf(expectedLine, sizeof expectedLine, "Info: Read an zelapi file version of 0x%08x%08x.",
                  ZELAPI_VERSION_MAJOR << 16 | ZELAPI_VERSION_MINOR, ZELAPI_VERSION_PATCH << 16);
    EXPECT_EQ(log_.messages(), std::vector<std::string>{expectedLine});
}

TEST_F(ExportTest, LargerVersionRecordIsAcceptedWithAWarning)
{
    alignas(4) std::array<unsigned char, 48> record;
    record.fill(0xCD);
    const uint32_t size = 41;
    std::memcpy(record.data(), &size, 4);
    log_.clear();
    ASSERT_EQ(zelGetVersion(reinterpret_cast<tZELAPI_VERSION*>(record.data())), 0);
    // A 41-byte size gets the same bytes written as a 40-byte record and keeps its own size; only
    // the warning tells the two apart.
    EXPECT_EQ(std::vector<unsigned char>(record.begin(), record.end()), goldenVersion(41, record.size()));
    EXPECT_TRUE(logged("Warn: The version structure reports a size of 41, whereas this version of ZELAPI "
                       "expects one of 40 bytes.  I'm assuming extra members have been added at the end "
                       "of the structure..."));
}

TEST_F(ExportTest, Vxk3xConfiguration)
{
    pages_.protect(1, PROT_NONE);
    // The record ends exactly at page 0's end, so a size of 33 reaches one byte into page 1.
    auto* atEdge = reinterpret_cast<tZELAPI_VXK3X_CONFIG*>(pages_.endOf(0, 32));
    alignas(4) tZELAPI_VXK3X_CONFIG config{};
    auto get = [&](uint32_t size) {
        config.m_dwSize = size;
        return zelGetVxk3xConfig(&config);
    };
    // The last member is always -7, an enhanced-rates value that no row expects to be rejected.
    auto set = [&](uint32_t size, int power, int mode, int density) {
        config = {size, 1, 0, 1, power, mode, density, -7};
        return zelSetVxk3xConfig(&config);
    };
    // Only sizes 20, 24 and 32 pass here. Members are range-checked only when the size covers
    // them, so mode 4 passes in a 20-byte record and density 9 in a 24-byte one. Power save must
    // lie in 0 to 2, and enhanced rates are not range-checked.
    const Case cases[] = {
        {"get: null", [&] { return zelGetVxk3xConfig(nullptr); }, 3, invalid("pConfig")},
        {"get: size 0", [&] { return get(0); }, 3, invalid("pConfig")},
        {"get: size past the edge", [&] { atEdge->m_dwSize = 33; return zelGetVxk3xConfig(atEdge); }, 3, invalid("pConfig")},
        {"get: size 19", [&] { return get(19); }, 6, badSize(19)},
        {"get: size 21", [&] { return get(21); }, 6, badSize(21)},
        {"get: size 25", [&] { return get(25); }, 6, badSize(25)},
        {"get: size 31", [&] { return get(31); }, 6, badSize(31)},
        {"get: size 20", [&] { return get(20); }, 5, notConnected},
        {"get: size 24", [&] { return get(24); }, 5, notConnected},
        {"get: size 32", [&] { return get(32); }, 5, notConnected},
        {"set: null", [&] { return zelSetVxk3xConfig(nullptr); }, 3, invalid("pConfig")},
        {"set: size 23", [&] { return set(23, 0, 0, 0); }, 6, badSize(23)},
        {"set: power save 3", [&] { return set(32, 3, 0, 0); }, 3, invalid("pConfig")},
        {"set: power save -1", [&] { return set(20, -1, 0, 0); }, 3, invalid("pConfig")},
        {"set: mode 4 in a 24-byte record", [&] { return set(24, 2, 4, 0); }, 3, invalid("pConfig")},
        {"set: mode unread in a 20-byte record", [&] { return set(20, 2, 4, 9); }, 5, notConnected},
        {"set: density 4 in a 32-byte record", [&] { return set(32, 2, 3, 4); }, 3, invalid("pConfig")},
        {"set: density unread in a 24-byte record", [&] { return set(24, 2, 3, 9); }, 5, notConnected},
        {"set: enhanced rates unchecked", [&] { return set(32, 0, 0, 3); }, 5, notConnected},
    };
    for (const auto& c : cases)
        expectResult(c.call, c.code, c.errorLine, c.what);
}

TEST_F(ExportTest, LargerVxk3xRecordWarnsThenNeedsAConnection)
{
    // The 36-byte size is accepted with a warning, then fails on the connection, and the warning
    // is logged first.
    alignas(4) std::array<unsigned char, 40> record{};
    const uint32_t size = 36;
    std::memcpy(record.data(), &size, 4);
    log_.clear();
    EXPECT_EQ(zelGetVxk3xConfig(reinterpret_cast<tZELAPI_VXK3X_CONFIG*>(record.data())), 5);
    EXPECT_EQ(log_.messages(), (std::vector<std::string>{
                                   "Warn: The VXK3x config structure reports a size of 36, whereas this version "
                                   "of ZELAPI expects one of 32 bytes.  I'm assuming extra members have been "
                                   "added at the end of the structure...",
                                   "Error: zelGetVxk3xConfig: " + notConnected}));
}

TEST_F(ExportTest, VxkConfiguration)
{
    pages_.protect(1, PROT_NONE);
    // 12 bytes cover the 8-byte record and the 9-byte case at the end.
    alignas(4) std::array<unsigned char, 12> record{};
    auto* config = reinterpret_cast<tZELAPI_VXK_CONFIG*>(record.data());
    auto with = [&](uint32_t size, int mode) {
        config->m_dwSize = size;
        config->m_n80211Mode = mode;
        return config;
    };
    // The size must be at least 8 and the mode 0 to 3; with only 4 writable bytes the call fails
    // before the size is read.
    const Case cases[] = {
        {"get: null", [&] { return zelGetVxkConfig(nullptr); }, 3, invalid("pConfig")},
        {"get: 4 writable bytes", [&] { return zelGetVxkConfig(reinterpret_cast<tZELAPI_VXK_CONFIG*>(pages_.endOf(0, 4))); }, 3, invalid("pConfig")},
        {"get: size 0", [&] { return zelGetVxkConfig(with(0, 0)); }, 3, invalid("pConfig")},
        {"get: size 7", [&] { return zelGetVxkConfig(with(7, 0)); }, 6, badSize(7)},
        {"get: size 8", [&] { return zelGetVxkConfig(with(8, 0)); }, 5, notConnected},
        {"set: null", [&] { return zelSetVxkConfig(nullptr); }, 3, invalid("pConfig")},
        {"set: size 7", [&] { return zelSetVxkConfig(with(7, 0)); }, 6, badSize(7)},
        {"set: mode 4", [&] { return zelSetVxkConfig(with(8, 4)); }, 3, invalid("pConfig")},
        {"set: mode -1", [&] { return zelSetVxkConfig(with(8, -1)); }, 3, invalid("pConfig")},
        {"set: mode 3", [&] { return zelSetVxkConfig(with(8, 3)); }, 5, notConnected},
    };
    for (const auto& c : cases)
        expectResult(c.call, c.code, c.errorLine, c.what);

    log_.clear();
    // A 9-byte record is accepted with a warning before it fails on the connection.
    EXPECT_EQ(zelGetVxkConfig(with(9, 0)), 5);
    EXPECT_TRUE(logged("Warn: The VXK configuration structure reports a size of 9, whereas this version of "
                       "ZELAPI expects oneof 8 bytes.  I'm assuming extra members have been added at the "
                       "end of the structure..."));
}

TEST_F(ExportTest, ConfigurationEmulationWithoutAnAdapter)
{
    log_.clear();
    // Any nonzero argument turns emulation on; with no adapter the toggle only flips the flag and
    // logs nothing.
    EXPECT_EQ(toggleBoraxConfigEmulation(5), 0);
    EXPECT_TRUE(zelapi::library().configEmulation());
    EXPECT_EQ(toggleBoraxConfigEmulation(0), 0);
    EXPECT_FALSE(zelapi::library().configEmulation());
    EXPECT_TRUE(log_.messages().empty());
}

TEST_F(ExportTest, EveryAdapterOperationNeedsAConnection)
{
    char buffer[36];
    uint32_t needed = 0;
    tZELAPI_ADAPTER_STATUS status{12, 0, 0};
    tZELAPI_VXK3X_CONFIG vxk3x{32, 1, 0, 1, 0, 0, 0, 1};
    tZELAPI_VXK_CONFIG vxk{8, 0};
    // Every call gets valid arguments, so each one passes its checks and fails only on the missing
    // connection, with code 5.
    const std::pair<const char*, std::function<int()>> calls[] = {
        {"zelIssueQueryOid", [&] { return zelIssueQueryOid(0x0D010102, buffer, 36, &needed); }},
        {"zelIssueSetOid", [&] { return zelIssueSetOid(0x0D010102, buffer, 36); }},
        {"zelGetAdapterStatus", [&] { return zelGetAdapterStatus(&status); }},
        {"zelGetVxk3xConfig", [&] { return zelGetVxk3xConfig(&vxk3x); }},
        {"zelSetVxk3xConfig", [&] { return zelSetVxk3xConfig(&vxk3x); }},
        {"zelGetVxkConfig", [&] { return zelGetVxkConfig(&vxk); }},
        {"zelSetVxkConfig", [&] { return zelSetVxkConfig(&vxk); }},
    };
    for (const auto& [name, call] : calls)
        expectResult(call, 5, std::string(name) + ": " + notConnected, name);
}

}  // namespace
