/*
 * Tests the socket channel through which a RemoteRadio client reaches a radio held by
 * RadioChannelServer. The server hands each decoded call to a dispatcher function. ChannelTest's
 * dispatcher queues the call for the test's main thread and blocks until it has run, while
 * with_client drives the client from a second thread. Requests are sequences of blobs, each
 * preceded by a four-byte little-endian length, and answer_request is tested on its own with
 * requests built by message. Malformed connections must be closed without an answer while the
 * server keeps serving others.
 */
#include "orbx420/radio_channel.h"

#include "fake_radio.h"
#include "testing/temp_host_root.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace {

using namespace orbx420;
using orbx420_test::FakeRadio;

// The server's calls run on the test's main thread, as they run on the utility's window thread.
class ChannelTest : public ::testing::Test {
protected:
    ChannelTest()
    {
        std::filesystem::create_directories(host_.root() / "run");
        EXPECT_TRUE(server_.start());
    }
    ~ChannelTest() override { server_.stop(); }

    // Runs `client` on a thread of its own while this thread makes the calls it sends.
    void with_client(const std::function<void()>& client)
    {
        // done is set without mutex_, so a notify can come before this thread waits; the 20 ms
        // wait bounds that case.
        std::atomic<bool> done{false};
        std::thread t([&] {
            client();
            done = true;
            wake_.notify_all();
        });
        while (!done) {
            std::unique_lock lock(mutex_);
            wake_.wait_for(lock, std::chrono::milliseconds(20), [&] { return !calls_.empty() || done; });
            // Each queued call runs with mutex_ released, so the server can queue the next call
            // while this one runs.
            while (!calls_.empty()) {
                auto call = std::move(calls_.front());
                calls_.pop_front();
                lock.unlock();
                call();
                lock.lock();
            }
        }
        // The loop ends only after the client has returned, so the join does not wait on pending
        // calls.
        t.join();
    }

    orbx_testing::TempHostRoot host_{"orbx420-channel"};
    FakeRadio radio_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> calls_;
    // Declared last, so radio_, mutex_, wake_ and calls_ exist before the server and its
    // dispatcher use them. The queued closure captures call and done by reference, which holds
    // because the dispatcher waits on done's future before returning. The dispatcher always
    // reports true.
    RadioChannelServer server_{radio_, [this](const std::function<void()>& call) {
                                   std::promise<void> done;
                                   {
                                       std::lock_guard lock(mutex_);
                                       // The comma operator runs call first, then marks done.
                                       calls_.push_back([&] { call(), done.set_value(); });
                                   }
                                   wake_.notify_all();
                                   done.get_future().wait();
                                   return true;
                               }};
};

TEST_F(ChannelTest, StatusCallsCarryTheUtilitysAnswers)
{
    radio_.associated = true;
    radio_.signal = 71;
    radio_.channel = 11;
    // The client thread makes every remote call, and each one runs on this thread inside
    // with_client's loop.
    with_client([] {
        auto remote = RemoteRadio::connect();
        ASSERT_TRUE(remote);
        EXPECT_TRUE(remote->RT_Initialize());
        EXPECT_EQ(remote->RT_GetStatusMediaStatus(), 1);
        int32_t connected = 0, mode = 0, percent = 0, first = -1, channel = 0;
        char ssid[33] = {};
        uint8_t bssid[6] = {};
        remote->RT_GetStatusLinkInfo(&connected, &mode, ssid, bssid);
        EXPECT_EQ(connected, 1);
        EXPECT_STREQ(ssid, "CoffeeHouse");
        EXPECT_EQ(bssid[5], 0x5e);
        remote->RT_GetStatusSignalInfo(&percent);
        EXPECT_EQ(percent, 71);
        remote->RT_GetStatusChannelInfo(&first, &channel);
        EXPECT_EQ(first, 0);
        EXPECT_EQ(channel, 11);
        remote->RT_Stop();  // the utility's binding stays
    });
    // RT_Stop from a remote client is not passed on, so the radio records no Stop call.
    EXPECT_EQ(radio_.calls["Stop"], 0);
}

// Records the arguments the set calls arrive with.
struct ArgumentRadio : FakeRadio {
    std::string passphrase;
    std::vector<uint8_t> key;
    // Keeps the passphrase so the test can see what arrived over the socket.
    void RT_WPA(int32_t, const char* p) override { passphrase = p; }
    void RT_SetWEPKey(int32_t, uint32_t length, const uint8_t* k) override { key.assign(k, k + length); }
    // Flips every bit of the first byte and sets length to 3, so the test can see that both the
    // buffer and the length come back to the caller.
    void RT_CustomRequest(uint32_t, void* data, uint32_t* length) override
    {
        static_cast<uint8_t*>(data)[0] ^= 0xFF;
        *length = 3;
    }
};

TEST(ChannelArgumentsTest, SetCallsArriveWithTheirBytesAndInOutBuffersComeBack)
{
    orbx_testing::TempHostRoot host("orbx420-channel");
    std::filesystem::create_directories(host.root() / "run");
    ArgumentRadio radio;
    std::mutex m;
    RadioChannelServer server(radio, [&](const std::function<void()>& call) {
        std::lock_guard lock(m);  // the calls of one client come one after another anyway
        call();
        return true;
    });
    ASSERT_TRUE(server.start());
    auto remote = RemoteRadio::connect();
    ASSERT_TRUE(remote);
    remote->RT_WPA(7, "clear beacon office");
    const uint8_t key[5] = {1, 2, 3, 4, 5};
    remote->RT_SetWEPKey(0, 5, key);
    uint8_t block[8] = {0x0F};
    uint32_t length = sizeof block;
    // block goes out with 0x0F in its first byte and length 8, and comes back with 0xF0 and 3.
    remote->RT_CustomRequest(0x1234, block, &length);
    EXPECT_EQ(radio.passphrase, "clear beacon office");
    EXPECT_EQ(radio.key, std::vector<uint8_t>(key, key + 5));
    EXPECT_EQ(block[0], 0xF0);
    EXPECT_EQ(length, 3u);
    server.stop();
}

TEST(ChannelArgumentsTest, MalformedRequestsCloseTheConnectionAndTheServerGoesOn)
{
    orbx_testing::TempHostRoot host("orbx420-channel");
    std::filesystem::create_directories(host.root() / "run");
    FakeRadio radio;
    RadioChannelServer server(radio, [](const std::function<void()>& call) { return call(), true; });
    ASSERT_TRUE(server.start());

    // Each case starts with a four-byte little-endian message length. In the second, the five-byte
    // message declares a blob of 9 bytes but holds one. In the third, the one-byte call index is
    // 200. In the fourth, the two bytes cannot hold a blob's four-byte length.
    const std::vector<std::vector<uint8_t>> garbage = {
        {0xFF, 0xFF, 0xFF, 0x7F},                    // a length beyond any message
        {5, 0, 0, 0, 9, 0, 0, 0, 1},                 // a blob longer than the message
        {5, 0, 0, 0, 1, 0, 0, 0, 200},               // no such call
        {2, 0, 0, 0, 1, 0},                          // a message cut short
    };
    for (const auto& bytes : garbage) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, radio_channel_path().c_str(), sizeof a.sun_path - 1);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE. The write half is then shut so
        // the server sees the end of input rather than waiting for more.
        ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
        ::shutdown(fd, SHUT_WR);
        char reply[16];
        EXPECT_EQ(::recv(fd, reply, sizeof reply, 0), 0) << "closed without an answer";
        ::close(fd);
    }
    // A proper client still gets an answer after all four bad connections.
    radio.associated = true;
    auto remote = RemoteRadio::connect();
    ASSERT_TRUE(remote);
    EXPECT_EQ(remote->RT_GetStatusMediaStatus(), 1);
    server.stop();
}

TEST(ChannelArgumentsTest, NoUtilityNoRemote)
{
    orbx_testing::TempHostRoot host("orbx420-channel");
    std::filesystem::create_directories(host.root() / "run");
    // With no server listening, connect gives an empty result.
    EXPECT_FALSE(RemoteRadio::connect());
}

// Requests made straight on the radio, as the server takes them off the socket: a flag byte of
// any value reaches the radio as true or false, and arguments the request leaves out read as 0.
enum CallIndex : uint8_t {
// Each call's index is its position in ORBX420_RADIO_EXPORTS, and that is the byte a request's
// first blob carries.
#define ORBX420_TEST_CALL(ret, name, params, args) index_##name,
    ORBX420_RADIO_EXPORTS(ORBX420_TEST_CALL)
#undef ORBX420_TEST_CALL
};

std::vector<uint8_t> message(std::initializer_list<std::vector<uint8_t>> blobs)
{
    // Each blob gets a four-byte little-endian length in front of it. So message({{1}}) is 01 00
    // 00 00 01, and message({}) is empty.
    std::vector<uint8_t> out;
    for (const std::vector<uint8_t>& b : blobs) {
        const uint32_t n = uint32_t(b.size());
        out.insert(out.end(), {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)});
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

TEST(ChannelRequestTest, FlagsArriveAsTrueOrFalseAndMissingArgumentsAsZero)
{
    FakeRadio radio;
    radio.rate = 54;
    struct Case {
        const char* what;
        std::vector<uint8_t> request;
        std::vector<uint8_t> answer;
    };
    // The cases run in order and share radio, so each IsXPConfig check reads the state the call
    // before it left. In the GetRates case two of four values are sent, 9 and 7. The answer
    // carries 54 from radio.rate first, then 7 as sent, then zeros for the two left out.
    const Case cases[] = {
        {"a flag byte of 2 turns the option on", message({{index_RT_EnableZeroConfig}, {2}}), message({})},
        {"and reads back as true, byte 1", message({{index_RT_IsXPConfig}}), message({{1}})},
        {"a flag byte of 0 turns it off", message({{index_RT_EnableZeroConfig}, {0}}), message({})},
        {"an empty flag is false", message({{index_RT_EnableZeroConfig}, {}}), message({})},
        {"and reads back as false", message({{index_RT_IsXPConfig}}), message({{0}})},
        {"two of four rates given, the others zero",
         message({{index_RT_GetRates}, {9, 0, 0, 0}, {7, 0, 0, 0}}),
         message({{54, 0, 0, 0}, {7, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<std::vector<uint8_t>> answer = answer_request(radio, c.request);
        ASSERT_TRUE(answer);
        EXPECT_EQ(*answer, c.answer);
    }
    // The flag byte 0 and the empty flag both turned the option off, hence two off calls and one
    // on.
    EXPECT_EQ(radio.calls["EnableZeroConfig on"], 1);
    EXPECT_EQ(radio.calls["EnableZeroConfig off"], 2);
}

}  // namespace
