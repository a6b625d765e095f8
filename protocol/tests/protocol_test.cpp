/*
 * Checks the message bodies and the wire framing shared by orbx-hostd and its clients. Each body
 * type is encoded and decoded back, and decode must refuse every malformed body, from truncated
 * numbers and strings to oversized lists and text. The frame header is checked byte by byte
 * against a fixed little-endian layout, and a short buffer must give no header. socket_address is
 * exercised with a real bind, listen and connect, for both a short path and one too long for
 * sun_path.
 */
#include "protocol/hostd_protocol.h"
#include "protocol/hostd_wire.h"
#include "testing/temp_host_root.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string_view>

namespace {

using namespace winhost::hostd;

// Lists of records and nested config strings must survive encode then decode field by field, and a
// request with no fields encodes to zero bytes.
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
    status.shell_invocations = {{"{F}", "::{A}", 24, 77}};
    StatusReply status_back;
    ASSERT_TRUE(decode(encode(status), status_back));
    EXPECT_TRUE(status_back.suspended);
    ASSERT_EQ(status_back.wzc_managed.size(), 2u);
    EXPECT_EQ(status_back.wzc_managed[1].instance_id, "{B}");
    ASSERT_EQ(status_back.shell_invocations.size(), 1u);
    EXPECT_EQ(status_back.shell_invocations[0].item, "::{A}");
    EXPECT_EQ(status_back.shell_invocations[0].command, 24u);
    EXPECT_EQ(status_back.shell_invocations[0].pid, 77u);

    ShutdownRequest empty;
    EXPECT_TRUE(encode(empty).empty());
    EXPECT_TRUE(decode(Bytes{}, empty));
}

TEST(ProtocolTest, EveryMalformedBodyIsRefused)
{
    // As the cases below assume, this body starts with a 4-byte number, then the name's 4-byte
    // length at offset 4, and ends with the bool's byte. So 10 bytes cut inside "WZCSVC", and the
    // last byte is the bool.
    const Bytes good = encode(OpenServiceRequest{3, "WZCSVC", 4, true});
    // A copy of the good body with the single byte at `at` replaced.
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
    // Every case must fail; c.what names the failing case in the report.
    for (const Case& c : cases) {
        OpenServiceRequest out;
        EXPECT_FALSE(decode(c.body, out)) << c.what;
    }

    // A list count larger than the bytes that follow, or than the limit.
    for (std::uint32_t count : {3u, static_cast<std::uint32_t>(max_items + 1), 0xFFFFFFFFu}) {
        // Each body is a 4-byte count followed by only 2 bytes. A count of 3 promises more items
        // than those bytes hold, max_items + 1 is over the limit, and 0xFFFFFFFF is the largest
        // count 4 bytes can carry.
        Bytes b(4);
        std::memcpy(b.data(), &count, 4);
        b.resize(b.size() + 2, 0);
        EnumDevicesReply out;
        EXPECT_FALSE(decode(b, out)) << count;
    }
    // A string over the text limit.
    Bytes big(4 + max_text + 1, 'x');
    // The string's max_text + 1 bytes are all present after its length, so only the text limit can
    // refuse it.
    const std::uint32_t n = static_cast<std::uint32_t>(max_text + 1);
    std::memcpy(big.data(), &n, 4);
    PlugDeviceRequest plug;
    EXPECT_FALSE(decode(big, plug));
}

TEST(ProtocolTest, NamesComeFromTheTable)
{
    EXPECT_EQ(request_name(static_cast<std::uint16_t>(Request::Hello)), "Hello");
    EXPECT_EQ(request_name(static_cast<std::uint16_t>(Request::PowerBroadcast)), "PowerBroadcast");
    // Request::Count is one past the last request, so it has no entry in the table and gives "?".
    EXPECT_EQ(request_name(static_cast<std::uint16_t>(Request::Count)), "?");
}

// The header is little-endian: length, code, flags, status, at offsets 0, 4, 6 and 8.
TEST(WireTest, FrameHeaderLayoutAndShortInput)
{
    // Worked example: body length 2 gives 02 00 00 00, code 0x0102 gives 02 01, flags 00 00,
    // status 0x0a0b0c0d gives 0d 0c 0b 0a, and then the two body bytes follow.
    Bytes frame;
    append_frame(frame, 0x0102, 0x0a0b0c0d, Bytes{0xee, 0xff});
    const Bytes expected = {2, 0, 0, 0, 0x02, 0x01, 0, 0, 0x0d, 0x0c, 0x0b, 0x0a, 0xee, 0xff};
    EXPECT_EQ(frame, expected);
    const auto header = read_frame_header(frame);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->length, 2u);
    EXPECT_EQ(header->code, 0x0102);
    EXPECT_EQ(header->flags, 0);
    EXPECT_EQ(header->status, 0x0a0b0c0du);
    // Eleven bytes, one short of the header, give nullopt, as does an empty span.
    EXPECT_FALSE(read_frame_header(std::span(frame).first(sizeof(FrameHeader) - 1)));
    EXPECT_FALSE(read_frame_header({}));
}

// A socket deeper than sun_path can name is still bound and reached, through its folder.
TEST(WireTest, LongSocketPathsAreReachedThroughTheirFolder)
{
    orbx_testing::TempDir dir("orbx-wire");
    // A 150-character folder name puts long_path past what sun_path can hold, so only that path
    // takes the /proc/self/fd route.
    const std::filesystem::path deep = dir.path() / std::string(150, 'd');
    std::filesystem::create_directories(deep);
    const std::filesystem::path short_path = dir.path() / "s.sock";
    const std::filesystem::path long_path = deep / "hostd.sock";
    for (const auto& path : {short_path, long_path}) {
        SCOPED_TRACE(path.string().size());
        sockaddr_un addr;
        winhost::UniqueFd folder;
        ASSERT_TRUE(socket_address(path, addr, folder));
        const bool is_long = path == long_path;
        // Only the long path is rewritten to /proc/self/fd/N/hostd.sock, and only then is `folder`
        // left open.
        EXPECT_EQ(std::string_view(addr.sun_path).rfind("/proc/self/fd/", 0) == 0, is_long);
        EXPECT_EQ(static_cast<bool>(folder), is_long);
        winhost::UniqueFd server(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        // `folder` is still in scope here, so the descriptor named inside the address stays valid
        // for bind.
        ASSERT_EQ(::bind(server.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ASSERT_EQ(::listen(server.get(), 1), 0);
        // The socket file appears at the real path, so the descriptor route names the same place.
        EXPECT_TRUE(std::filesystem::exists(path));

        sockaddr_un again;
        winhost::UniqueFd again_folder;
        // The client builds its own address with its own folder descriptor, as a separate process
        // would.
        ASSERT_TRUE(socket_address(path, again, again_folder));
        winhost::UniqueFd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        EXPECT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&again), sizeof again), 0);
    }
    // A folder that does not exist cannot be reached.
    sockaddr_un addr;
    winhost::UniqueFd folder;
    // The name is too long for sun_path, and the parent folder "missing" cannot be opened, so
    // socket_address returns false.
    EXPECT_FALSE(socket_address(deep / "missing" / std::string(120, 'x'), addr, folder));
}

}  // namespace
