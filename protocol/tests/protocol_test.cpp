#include "protocol/hostd_protocol.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace winhost::hostd;

TEST(ProtocolTest, RequestsAndRepliesRoundTrip)
{
    CreateServiceRequest create;
    create.manager = 7;
    create.name = "QVEPROT5";
    create.access = 0x60020000;
    create.config = {1, 2, 1, "C:\\WINDOWS\\system32\\QVEPROT5.SYS", "PNP_TDI", "Zelta"};
    CreateServiceRequest back;
    ASSERT_TRUE(decode(encode(create), back));
    EXPECT_EQ(back.manager, 7u);
    EXPECT_EQ(back.name, "QVEPROT5");
    EXPECT_EQ(back.config.binary_path, create.config.binary_path);
    EXPECT_EQ(back.config.display_name, "Zelta");

    StatusReply status;
    status.suspended = true;
    status.wzc_managed = {{"{A}", 0x8000}, {"{B}", 0}};
    StatusReply status_back;
    ASSERT_TRUE(decode(encode(status), status_back));
    EXPECT_TRUE(status_back.suspended);
    ASSERT_EQ(status_back.wzc_managed.size(), 2u);
    EXPECT_EQ(status_back.wzc_managed[1].instance_id, "{B}");

    ShutdownRequest empty;
    EXPECT_TRUE(encode(empty).empty());
    EXPECT_TRUE(decode(Bytes{}, empty));
}

TEST(ProtocolTest, EveryMalformedBodyIsRefused)
{
    const Bytes good = encode(OpenServiceRequest{3, "WZCSVC", 4, true});
    auto with = [&](std::size_t at, std::uint8_t byte) {
        Bytes b = good;
        b[at] = byte;
        return b;
    };
    struct Case {
        const char* what;
        Bytes body;
    } cases[] = {
        {"empty", {}},
        {"cut in a number", Bytes(good.begin(), good.begin() + 2)},
        {"cut in a string", Bytes(good.begin(), good.begin() + 10)},
        {"missing last field", Bytes(good.begin(), good.end() - 1)},
        {"trailing byte", [&] { Bytes b = good; b.push_back(0); return b; }()},
        {"string length beyond the body", with(4, 0xFF)},
        {"bool neither 0 nor 1", with(good.size() - 1, 2)},
    };
    for (const Case& c : cases) {
        OpenServiceRequest out;
        EXPECT_FALSE(decode(c.body, out)) << c.what;
    }

    // A list count larger than the bytes that follow, or than the limit.
    for (std::uint32_t count : {3u, static_cast<std::uint32_t>(max_items + 1), 0xFFFFFFFFu}) {
        Bytes b(4);
        std::memcpy(b.data(), &count, 4);
        b.resize(b.size() + 2, 0);
        EnumDevicesReply out;
        EXPECT_FALSE(decode(b, out)) << count;
    }
    // A string over the text limit.
    Bytes big(4 + max_text + 1, 'x');
    const std::uint32_t n = static_cast<std::uint32_t>(max_text + 1);
    std::memcpy(big.data(), &n, 4);
    PlugDeviceRequest plug;
    EXPECT_FALSE(decode(big, plug));
}

TEST(ProtocolTest, NamesComeFromTheTable)
{
    EXPECT_EQ(request_name(static_cast<std::uint16_t>(Request::Hello)), "Hello");
    EXPECT_EQ(request_name(static_cast<std::uint16_t>(Request::PowerBroadcast)), "PowerBroadcast");
    EXPECT_EQ(request_name(static_cast<std::uint16_t>(Request::Count)), "?");
}

}  // namespace
