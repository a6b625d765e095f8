/*
 * Checks which bytes of a request count as key material for each OID, and that the logged hex dump
 * masks them. keyMaterial gives a begin and end range per OID and buffer length. logRequestBuffer
 * writes lines of "offset: eight hex bytes  characters" to the installed logger. The fixture
 * installs a logger whose only handler writes bare messages at Debug into out_, so each test reads
 * exactly what the dump produced.
 */
#include "requestdump.h"

#include "zelutils/logger.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <vector>

using namespace zelapi;

namespace {

TEST(KeyMaterial, RangesPerOid)
{
    struct Case {
        std::uint32_t oid;
        std::size_t length;
        std::size_t begin;
    };
    // begin equal to the length means nothing is hidden. A short buffer clamps begin to its
    // length: ADD_WEP hides from 12 in a 25-byte buffer but nothing in an 8-byte one. end is the
    // length in every case here.
    const Case cases[] = {
        {OID_802_11_ADD_WEP, 25, 12},      {OID_802_11_ADD_WEP, 8, 8},
        {OID_802_11_ADD_KEY, 1000, 32},    {OID_802_11_ADD_KEY, 20, 20},
        {OID_DRIVER_WPA_REQUEST, 572, 56}, {0x0D010102, 36, 36},  // network name: nothing hidden
        {0xFF018005, 16, 16},
    };
    for (const auto& c : cases) {
        const auto range = keyMaterial(c.oid, c.length);
        EXPECT_EQ(range.begin, c.begin) << std::hex << c.oid;
        EXPECT_EQ(range.end, c.length) << std::hex << c.oid;
    }
}

class RequestDumpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto logger = std::make_shared<zelutils::Logger>();
        logger->addHandler(std::make_shared<zelutils::StreamHandler>(
            out_, "nil", "%(m)", zelutils::ZelLogSeverity::Debug));
        // The logger is process-wide, and TearDown uninstalls it so no later test writes into this
        // fixture's destroyed stream.
        zelutils::installLogger(logger);
    }
    void TearDown() override { zelutils::installLogger(nullptr); }

    static std::string hex(const std::vector<std::uint8_t>& bytes)
    {
        std::string text;
        char two[3];
        for (auto b : bytes) {
            std::snprintf(two, sizeof two, "%02x", b);
            text += two;
        }
        return text;
    }
    // The dump's hexadecimal digits only, in order.
    std::string dumpedHex() const
    {
        std::string digits;
        std::istringstream in(out_.str());
        std::string line;
        while (std::getline(in, line)) {
            if (line.size() < 10)
                continue;
            // After the 10-character offset ("00000008: ") come eight bytes at three characters
            // each, 24 in all. Lines shorter than 10 characters are skipped.
            const std::string bytes = line.substr(10, 24);
            for (char c : bytes)
                if (c != ' ')
                    digits += c;
        }
        return digits;
    }

    std::ostringstream out_;
};

TEST_F(RequestDumpTest, WepKeyIsNeverShown)
{
    const std::vector<std::uint8_t> key{0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0x5E, 0x4D, 0x3C, 0x2B, 0x1A, 0x99, 0x88, 0x77};
    std::vector<std::uint8_t> request(12 + key.size());
    // memcpy copies native byte order, so the expected "19000000" (25) and "0d000000" (13) below
    // assume a little-endian host.
    const std::uint32_t header[3] = {static_cast<std::uint32_t>(request.size()), 0x80000000u, 13};
    std::memcpy(request.data(), header, sizeof header);
    std::memcpy(request.data() + 12, key.data(), key.size());
    logRequestBuffer(OID_802_11_ADD_WEP, request.data(), request.size());
    const std::string digits = dumpedHex();
    EXPECT_EQ(digits.substr(0, 24), "19000000" "00000080" "0d000000");
    EXPECT_EQ(digits.find(hex(key).substr(0, 6)), std::string::npos);
    // Each of the 13 key bytes becomes two stars, 26 in all.
    EXPECT_EQ(digits.substr(24), std::string(2 * key.size(), '*'));
    // The raw key byte never reaches the character column either.
    EXPECT_EQ(out_.str().find("\xA1"), std::string::npos);
}

TEST_F(RequestDumpTest, AddKeyAndDriverWpaRequestHideThePsk)
{
    std::vector<std::uint8_t> psk(32);
    for (std::size_t i = 0; i < psk.size(); ++i)
        psk[i] = static_cast<std::uint8_t>(0x40 + i);  // printable: would show as characters
    std::vector<std::uint8_t> keyRequest(1000, 0);
    keyRequest[0] = 71;
    keyRequest[8] = 32;
    // Offsets 12 to 17 are set to 0xff, so the row at offset 8 shows 0x20 followed by four ff
    // bytes.
    std::memset(keyRequest.data() + 12, 0xFF, 6);
    std::memcpy(keyRequest.data() + 32, psk.data(), psk.size());
    logRequestBuffer(OID_802_11_ADD_KEY, keyRequest.data(), keyRequest.size());
    std::vector<std::uint8_t> wpaRequest(572, 0);
    std::memcpy(wpaRequest.data() + 8, "HomeNet", 7);
    std::memcpy(wpaRequest.data() + 56, psk.data(), psk.size());
    logRequestBuffer(OID_DRIVER_WPA_REQUEST, wpaRequest.data(), wpaRequest.size());

    const std::string text = out_.str();
    // Bytes 0x40 onward would print as "@ABCDEFG" if the character column leaked them.
    EXPECT_EQ(text.find("@ABCDEFG"), std::string::npos);
    EXPECT_EQ(text.find("40 41 42"), std::string::npos);
    EXPECT_NE(text.find("00000008: 20 00 00 00 ff ff ff ff"), std::string::npos);  // header shown
    EXPECT_NE(text.find("HomeNet"), std::string::npos);                             // name shown
    // Offset 0x20 is 32, where the PSK starts, so both the hex and the character columns are
    // masked.
    EXPECT_NE(text.find("00000020: ** ** ** ** ** ** ** **  ********"), std::string::npos);
}

TEST_F(RequestDumpTest, OtherOidsAreDumpedWhole)
{
    std::vector<std::uint8_t> ssid(36, 0);
    ssid[0] = 4;
    std::memcpy(ssid.data() + 4, "Cafe", 4);
    logRequestBuffer(0x0D010102, ssid.data(), ssid.size());
    // The four-byte length shows as dots, and "Cafe" stays readable because this OID hides
    // nothing.
    EXPECT_NE(out_.str().find("00000000: 04 00 00 00 43 61 66 65  ....Cafe\n"), std::string::npos);
    EXPECT_EQ(out_.str().find('*'), std::string::npos);
}

}  // namespace
