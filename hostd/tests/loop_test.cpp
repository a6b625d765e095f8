// The daemon's loop in this process, on a clock the tests move: the server's limits on peers
// (stalled frames, too many connections, input held), the timers, and a station whose scan,
// association and beacon loss run on those timers. Nothing here waits for real time to pass.
#include "server.h"

#include "hostd/radio.h"
#include "hostd/station.h"
#include "hostd/timers.h"
#include "protocol/hostd_wire.h"
#include "winhost/error.h"
#include "testing/temp_host_root.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace wire = winhost::hostd;
using namespace hostd;
using namespace std::chrono_literals;

constexpr auto hello_code = static_cast<std::uint16_t>(wire::Request::Hello);
constexpr auto status_code = static_cast<std::uint16_t>(wire::Request::Status);

// One client of the server under test, on a blocking socket whose reads time out.
class TestPeer {
public:
    explicit TestPeer(const fs::path& socket)
    {
        fd_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un addr;
        winhost::UniqueFd folder;
        connected_ = wire::socket_address(socket, addr, folder) &&
                     ::connect(fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        timeval tv{2, 0};
        ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ::setsockopt(fd_.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    }
    bool connected() const { return connected_; }

    bool send_bytes(const wire::Bytes& bytes)
    {
        return ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }
    bool send_frame(std::uint16_t code, const wire::Bytes& body = {})
    {
        wire::Bytes frame;
        wire::append_frame(frame, code, 0, body);
        return send_bytes(frame);
    }
    // The start of a frame: a header announcing `length` body bytes, and `sent` of them.
    bool send_part(std::uint16_t code, std::uint32_t length, std::size_t sent)
    {
        wire::Bytes frame;
        wire::append_frame_header(frame, {length, code, 0, 0});
        frame.resize(frame.size() + sent, 0x5a);
        return send_bytes(frame);
    }

    enum class Heard { nothing, answer, closed };
    // What the server has said so far, without waiting.
    Heard poll_answer()
    {
        std::uint8_t head[sizeof(wire::FrameHeader)];
        const ssize_t n = ::recv(fd_.get(), head, sizeof head, MSG_DONTWAIT | MSG_PEEK);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return Heard::nothing;
        if (n <= 0)
            return Heard::closed;
        if (static_cast<std::size_t>(n) < sizeof head)
            return Heard::nothing;
        const wire::FrameHeader h = *wire::read_frame_header(head);
        std::vector<std::uint8_t> all(sizeof head + h.length);
        if (::recv(fd_.get(), all.data(), all.size(), MSG_WAITALL) !=
            static_cast<ssize_t>(all.size()))
            return Heard::closed;
        last_status_ = h.status;
        return Heard::answer;
    }
    std::uint32_t last_status() const { return last_status_; }

private:
    winhost::UniqueFd fd_;
    bool connected_ = false;
    std::uint32_t last_status_ = 0;
};

class ServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        socket_ = dir_.path() / "hostd.sock";
        listen_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        sockaddr_un addr;
        winhost::UniqueFd folder;
        ASSERT_TRUE(wire::socket_address(socket_, addr, folder));
        ASSERT_EQ(::bind(listen_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ASSERT_EQ(::listen(listen_.get(), 64), 0);
    }
    void TearDown() override { server_.reset(); }

    void start(ServerLimits limits)
    {
        ServerOptions options;
        options.limits = limits;
        options.clock = &clock_;
        options.log = [this](const std::string& line) { log_.push_back(line); };
        options.handle_signals = false;
        // Every request is answered at once, with no body.
        server_ = std::make_unique<Server>(
            listen_.get(),
            [](ConnId, const hostd::Peer&, std::uint16_t, std::span<const std::uint8_t>,
               wire::Bytes&) -> DWORD { return 0; },
            nullptr, options);
    }

    // Turns the loop until the peer hears something (an answer or the end of the connection);
    // a bounded number of short turns, so a fault fails instead of hanging.
    TestPeer::Heard pump_until_heard(TestPeer& peer)
    {
        for (int turn = 0; turn < 200; ++turn) {
            server_->run_once(10);
            const TestPeer::Heard heard = peer.poll_answer();
            if (heard != TestPeer::Heard::nothing)
                return heard;
        }
        return TestPeer::Heard::nothing;
    }
    // Turns the loop while there is work, then a few more times.
    void pump()
    {
        for (int turn = 0; turn < 5; ++turn)
            server_->run_once(0);
    }
    // Sends a whole request and waits for its answer.
    bool served(TestPeer& peer, std::uint16_t code = status_code)
    {
        return peer.send_frame(code) && pump_until_heard(peer) == TestPeer::Heard::answer;
    }
    std::unique_ptr<TestPeer> greeted_peer()
    {
        auto peer = std::make_unique<TestPeer>(socket_);
        EXPECT_TRUE(peer->connected());
        EXPECT_TRUE(served(*peer, hello_code));
        return peer;
    }
    bool logged(const std::string& words) const
    {
        return std::any_of(log_.begin(), log_.end(), [&](const std::string& line) {
            return line.find(words) != std::string::npos;
        });
    }

    orbx_testing::TempDir dir_{"orbx-loop"};
    fs::path socket_;
    winhost::UniqueFd listen_;
    ManualClock clock_;
    std::vector<std::string> log_;
    std::unique_ptr<Server> server_;
};

TEST_F(ServerTest, PeerThatStopsMidFrameIsDroppedAtTheDeadline)
{
    ServerLimits limits;
    limits.frame_deadline = 5s;
    start(limits);
    auto slow = greeted_peer();
    auto good = greeted_peer();

    ASSERT_TRUE(slow->send_part(status_code, 1000, 10));
    pump();
    clock_.advance(5s - 1ms);
    pump();
    EXPECT_EQ(slow->poll_answer(), TestPeer::Heard::nothing) << "dropped before its deadline";
    EXPECT_TRUE(served(*good));

    clock_.advance(1ms);
    EXPECT_EQ(pump_until_heard(*slow), TestPeer::Heard::closed);
    EXPECT_TRUE(logged("not completed")) << "the daemon's log says why";
    EXPECT_EQ(server_->connection_count(), 1u);
    EXPECT_TRUE(served(*good));

    // The deadline runs from a frame's first byte: a frame that takes its time in pieces but
    // ends in time is answered, and the next one gets a fresh deadline.
    ASSERT_TRUE(good->send_part(status_code, 4, 2));
    pump();
    clock_.advance(4s);
    ASSERT_TRUE(good->send_bytes({0, 0}));
    EXPECT_EQ(pump_until_heard(*good), TestPeer::Heard::answer);
    clock_.advance(4s);
    EXPECT_TRUE(served(*good));
}

TEST_F(ServerTest, ConnectionsPastTheLimitAreRefused)
{
    ServerLimits limits;
    limits.max_connections = 3;
    start(limits);
    std::vector<std::unique_ptr<TestPeer>> peers;
    for (int i = 0; i < 3; ++i)
        peers.push_back(greeted_peer());

    TestPeer extra(socket_);
    ASSERT_TRUE(extra.connected());  // the kernel's backlog takes it; the daemon says it is busy
    EXPECT_EQ(pump_until_heard(extra), TestPeer::Heard::answer);
    EXPECT_EQ(extra.last_status(), winhost::ERROR_BUSY);
    EXPECT_EQ(pump_until_heard(extra), TestPeer::Heard::closed);
    EXPECT_TRUE(logged("refused")) << "the daemon's log says why";
    EXPECT_EQ(server_->connection_count(), 3u);
    for (auto& p : peers)
        EXPECT_TRUE(served(*p)) << "a connection that was there keeps working";

    // A place that frees up is taken again.
    peers.pop_back();
    pump();
    EXPECT_EQ(server_->connection_count(), 2u);
    auto next = greeted_peer();
    EXPECT_TRUE(served(*next));
}

// Peers that connect and never greet do not keep the others out: each is dropped at the greeting
// deadline, and one process holds only its share of the connections.
TEST_F(ServerTest, SilentPeersAreDroppedAndOneProcessHoldsOnlyItsShare)
{
    ServerLimits limits;
    limits.max_connections = 10;
    limits.max_per_process = 4;
    limits.greeting_deadline = 5s;
    start(limits);
    std::vector<std::unique_ptr<TestPeer>> silent;
    for (int i = 0; i < 4; ++i) {
        silent.push_back(std::make_unique<TestPeer>(socket_));
        ASSERT_TRUE(silent.back()->connected());
    }
    pump();
    EXPECT_EQ(server_->connection_count(), 4u);
    // A fifth from the same process is told the machine is busy.
    TestPeer fifth(socket_);
    EXPECT_EQ(pump_until_heard(fifth), TestPeer::Heard::answer);
    EXPECT_EQ(fifth.last_status(), winhost::ERROR_BUSY);

    clock_.advance(5s - 1ms);
    pump();
    EXPECT_EQ(server_->connection_count(), 4u) << "dropped before the deadline";
    clock_.advance(1ms);
    for (auto& peer : silent)
        EXPECT_EQ(pump_until_heard(*peer), TestPeer::Heard::closed);
    EXPECT_TRUE(logged("connected and sent nothing")) << "the daemon's log says why";
    EXPECT_EQ(server_->connection_count(), 0u);
    // A greeted peer is no silent one: it stays however long it waits.
    auto greeted = greeted_peer();
    clock_.advance(60s);
    pump();
    EXPECT_TRUE(served(*greeted));
}

TEST_F(ServerTest, IncompleteFramesHoldBoundedInput)
{
    ServerLimits limits;
    limits.own_input = 4096;
    limits.shared_input = 64 * 1024;
    start(limits);
    auto good = greeted_peer();
    std::vector<std::unique_ptr<TestPeer>> slow;
    for (int i = 0; i < 6; ++i) {
        slow.push_back(greeted_peer());
        ASSERT_TRUE(slow.back()->send_part(status_code, 900 * 1024, 100 * 1024));
    }
    for (int turn = 0; turn < 100; ++turn)
        server_->run_once(0);
    // Each may hold its own share; past that they take turns at the pool, and a read can
    // overshoot by one read buffer (16 KiB) each.
    const std::size_t bound = limits.shared_input + slow.size() * (limits.own_input + 16 * 1024);
    EXPECT_LE(server_->buffered_input(), bound);
    EXPECT_GE(server_->buffered_input(), limits.shared_input) << "the pool is used";
    EXPECT_TRUE(served(*good)) << "a small request still gets through";

    clock_.advance(limits.frame_deadline);
    pump();
    EXPECT_EQ(server_->connection_count(), 1u);
    EXPECT_EQ(server_->buffered_input(), 0u);
}

// ---- timers and the radio on the loop's clock ----

// A loop that only keeps time: no sockets, nothing watched.
class ClockLoop final : public Loop {
public:
    void complete(ConnId, DWORD, wire::Bytes) override {}
    void defer(ConnId, Clock::time_point, std::function<void()>) override {}
    void watch(int, std::function<void()>) override {}
    void unwatch(int) override {}
    void request_shutdown() override {}
    std::size_t connection_count() const override { return 0; }
    MachineClock& clock() override { return clock_; }

    ManualClock clock_;
};

TEST(TimersTest, RunWhenTheClockReachesThem)
{
    ClockLoop loop;
    Timers timers(loop);
    std::vector<std::string> ran;
    timers.after(100ms, [&] { ran.push_back("a"); });
    const Timers::Id cancelled = timers.after(150ms, [&] { ran.push_back("cancelled"); });
    timers.after(200ms, [&] {
        ran.push_back("b");
        timers.after(0ms, [&] { ran.push_back("b's follower"); });  // due at once
    });

    loop.clock_.advance(99ms);
    EXPECT_TRUE(ran.empty());
    loop.clock_.advance(1ms);
    EXPECT_EQ(ran, std::vector<std::string>{"a"});
    timers.cancel(cancelled);
    timers.cancel(cancelled);  // twice is harmless
    loop.clock_.advance(10s);
    EXPECT_EQ(ran, (std::vector<std::string>{"a", "b", "b's follower"}));
}

constexpr const char* station_scenario = R"({
  "timing": {"scan_ms": 2500, "associate_ms": 300, "dhcp_ms": 20, "beacon_check_ms": 250},
  "networks": [
    {"ssid": "Cafe", "bssid": "02:00:00:00:00:01", "channel": 6, "rssi": -50,
     "disappears": 30},
    {"ssid": "Late", "bssid": "02:00:00:00:00:02", "channel": 1, "rssi": -60, "appears": 10}
  ]
})";

class StationTest : public ::testing::Test {
protected:
    ClockLoop loop_;
    Timers timers_{loop_};
    Radio radio_{parse_scenario(station_scenario, "station.json"), loop_.clock_};
    Station station_{"{ADAPTER}", Mac{2, 0, 0, 0, 0, 0x10}, ChipOptions{}, radio_, timers_, {}};
};

// The scenario's timings as the machine's clock runs: seconds of scanning, a network that
// appears later, association, and a beacon loss — with no real time passing.
TEST_F(StationTest, ScanAssociateAndLoseTheNetworkOnTheClock)
{
    station_.start_scan();
    EXPECT_TRUE(station_.scanning());
    loop_.clock_.advance(2499ms);
    EXPECT_TRUE(station_.scanning());
    loop_.clock_.advance(1ms);
    EXPECT_FALSE(station_.scanning());
    ASSERT_EQ(station_.scan_list().size(), 1u);
    EXPECT_EQ(station_.scan_list().front().network.ssid, "Cafe");

    loop_.clock_.advance(10s);  // "Late" is on the air now
    station_.start_scan();
    loop_.clock_.advance(2500ms);
    EXPECT_EQ(station_.scan_list().size(), 2u);
    EXPECT_EQ(station_.scans_done(), 2u);

    station_.set_ssid("Cafe");
    loop_.clock_.advance(300ms);
    EXPECT_EQ(station_.link(), Link::associated);

    loop_.clock_.advance(30s);  // "Cafe" goes off the air; the next beacon check notices
    EXPECT_NE(station_.link(), Link::associated);
}

}  // namespace
