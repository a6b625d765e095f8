/*
 * Tests the daemon that Connection::open starts on demand and the wire protocol it serves over a
 * Unix socket under root_/run. It checks that concurrent starters share one daemon and that
 * open(false) never starts one. A daemon that dies, is killed or is stopped must produce errors or
 * a replacement, not hangs. It also checks that the daemon program is never found through a
 * current-folder PATH entry. RawClient writes hand-built frames to show which malformed requests
 * get ERROR_INVALID_DATA and which close the connection.
 */
#include "testing/hostd_fixture.h"
#include "testing/wait.h"

#include "winhost/devices.h"
#include "protocol/hostd_wire.h"
#include "winhost/power.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <future>
#include <set>

namespace hostd_test {
namespace {

using DaemonTest = HostdTest;

// Six opens race, each allowed to start a daemon. A failed open reports pid 0, which either adds a
// second member to the set or fails the nonzero check.
TEST_F(DaemonTest, ConcurrentStartersGetOneDaemon)
{
    constexpr int starters = 6;
    std::vector<std::future<DWORD>> pids;
    for (int i = 0; i < starters; ++i)
        pids.push_back(std::async(std::launch::async, [] {
            hostd::Connection c;
            return c.open(true) == ERROR_SUCCESS ? c.daemon_pid() : 0u;
        }));
    std::set<DWORD> seen;
    for (auto& p : pids)
        seen.insert(p.get());
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_NE(*seen.begin(), 0u);

    // Masking with 0777 keeps only the permission bits, so the run folder must be private to its
    // owner, and the socket file must be a real socket.
    struct stat st {};
    ASSERT_EQ(::stat((root_ / "run").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((root_ / "run/hostd.sock").c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
}

// open(false) only connects. With nothing running it returns ERROR_PIPE_NOT_CONNECTED and no
// process is left under root_.
TEST_F(DaemonTest, NoDaemonIsStartedWhenNotAsked)
{
    hostd::Connection c;
    EXPECT_EQ(c.open(false), ERROR_PIPE_NOT_CONNECTED);
    EXPECT_TRUE(processes_of(root_).empty());
}

// A daemon that takes the connection and goes before it answers the greeting (it was stopping or
// was killed): the client does not report the dead one's silence, it reaches the next daemon.
TEST_F(DaemonTest, AGreetingThatMeetsAGoingDaemonReachesTheNextOne)
{
    // The test plays the going daemon itself. It binds the daemon's socket path, accepts one
    // connection, unlinks the path and closes without a greeting, so open(true) has to start and
    // reach a real daemon.
    std::filesystem::create_directories(root_ / "run");
    const std::filesystem::path socket = root_ / "run/hostd.sock";
    UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr;
    UniqueFd folder;
    ASSERT_TRUE(hostd::socket_address(socket, addr, folder));
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener.get(), 4), 0);
    auto going = std::async(std::launch::async, [&] {
        const int peer = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
        ::unlink(socket.c_str());  // gone, as a daemon's socket goes with it
        ::close(peer);
    });
    hostd::Connection c;
    EXPECT_EQ(c.open(true), ERROR_SUCCESS);
    // get() waits for the fake daemon's thread to finish before the pid is checked.
    going.get();
    EXPECT_NE(c.daemon_pid(), 0u);
}

TEST_F(DaemonTest, KilledDaemonGivesErrorsNotHangsAndIsReplaced)
{
    SC_HANDLE old_manager = manager();
    ASSERT_NE(old_manager, nullptr);
    const pid_t first = daemon_pid();
    ASSERT_NE(first, 0);

    // A client waiting inside a call when the daemon dies.
    PowerNotification listener;
    ASSERT_EQ(listener.register_for_events(), ERROR_SUCCESS);
    // The wait is allowed 60 s and reports its elapsed time. Ending well under 30 s proves it
    // returned because the daemon died, not because it timed out.
    auto waiting = std::async(std::launch::async, [&listener] {
        DWORD event = 0;
        const auto start = std::chrono::steady_clock::now();
        DWORD e = listener.wait(60000, &event);
        return std::make_pair(e, std::chrono::steady_clock::now() - start);
    });
    // Make sure the wait has reached the daemon before killing it.
    hostd::Connection probe;
    ASSERT_EQ(probe.open(false), ERROR_SUCCESS);
    // Polls the daemon's status until it counts one power listener, so the kill below lands while
    // the wait is inside the daemon.
    ASSERT_TRUE(orbx_testing::eventually([&] {
        hostd::StatusReply status;
        return probe.call(hostd::StatusRequest{}, status) == ERROR_SUCCESS &&
               status.power_listeners == 1;
    })) << "the wait never reached the daemon";
    ASSERT_EQ(::kill(first, SIGKILL), 0);
    ASSERT_TRUE(wait_gone(first, 5000));

    auto [error, took] = waiting.get();
    EXPECT_EQ(error, ERROR_PIPE_NOT_CONNECTED);
    EXPECT_LT(took, std::chrono::seconds(30));
    hostd::StatusReply status;
    // The probe was opened with open(false), so after the kill it gets an error instead of
    // starting a daemon.
    EXPECT_EQ(probe.call(hostd::StatusRequest{}, status), ERROR_PIPE_NOT_CONNECTED);

    // The next request starts a fresh daemon; handles of the dead one are invalid.
    SC_HANDLE fresh = OpenSCManager(nullptr, nullptr, SC_MANAGER_CONNECT);
    // The old manager handle belonged to the dead daemon, so OpenService on it fails with
    // ERROR_INVALID_HANDLE. manager_ is cleared after closing it so the fixture no longer holds
    // it.
    ASSERT_NE(fresh, nullptr) << GetLastError();
    EXPECT_EQ(OpenService(old_manager, "WZCSVC", SERVICE_QUERY_STATUS), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_TRUE(CloseServiceHandle(old_manager));
    manager_ = nullptr;
    const pid_t second = daemon_pid();
    EXPECT_NE(second, 0);
    // The daemon that answers now must be a new process, and it must serve WZCSVC through the
    // fresh manager handle.
    EXPECT_NE(second, first);
    SC_HANDLE wzc = OpenService(fresh, "WZCSVC", SERVICE_QUERY_STATUS);
    EXPECT_NE(wzc, nullptr) << GetLastError();
    CloseServiceHandle(wzc);
    CloseServiceHandle(fresh);
}

// SIGSTOP keeps the socket alive but unanswered. A 200 call timeout must return ERROR_TIMEOUT and
// leave the connection closed. SIGCONT resumes the daemon afterwards so the fixture can stop it.
TEST_F(DaemonTest, SilentDaemonTimesOut)
{
    const pid_t pid = daemon_pid();
    ASSERT_NE(pid, 0);
    hostd::Connection c;
    ASSERT_EQ(c.open(false), ERROR_SUCCESS);
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    hostd::StatusReply status;
    EXPECT_EQ(c.call(hostd::StatusRequest{}, status, 200), ERROR_TIMEOUT);
    EXPECT_FALSE(c.is_open());
    ::kill(pid, SIGCONT);
}

// Puts PATH, ORBX_HOSTD and the current folder back as they were.
class EnvironmentGuard {
public:
    // Records the current folder and both variables at construction. A variable that was unset
    // then comes back from the destructor set to an empty string.
    EnvironmentGuard() : cwd_(fs::current_path())
    {
        if (const char* p = std::getenv("PATH"))
            path_ = p;
        if (const char* d = std::getenv("ORBX_HOSTD"))
            daemon_ = d;
    }
    ~EnvironmentGuard()
    {
        fs::current_path(cwd_);
        ::setenv("PATH", path_.c_str(), 1);
        ::setenv("ORBX_HOSTD", daemon_.c_str(), 1);
    }

private:
    fs::path cwd_;
    std::string path_;
    std::string daemon_;
};

// An executable script named orbx-hostd is written in both the current folder and bin, and it
// creates the marker file ran if it is ever run. PATH ":.:bin" reaches the current folder through
// both the empty entry and ".", with bin relative to it. open(true) must fail with
// ERROR_PIPE_NOT_CONNECTED and leave no marker.
TEST_F(DaemonTest, DaemonProgramIsNeverTakenFromTheCurrentFolderThroughPath)
{
    // Nothing named orbx-hostd beside this test program, and no ORBX_HOSTD: PATH is the last
    // place the client looks.
    ASSERT_FALSE(fs::exists(fs::read_symlink("/proc/self/exe").parent_path() / "orbx-hostd"));
    EnvironmentGuard guard;
    const fs::path ran = base_ / "ran";
    fs::current_path(base_);
    for (const fs::path& folder : {fs::path("."), fs::path("bin")}) {
        fs::create_directories(folder);
        std::ofstream(folder / "orbx-hostd") << "#!/bin/sh\necho ran > '" << ran.string() << "'\n";
        fs::permissions(folder / "orbx-hostd", fs::perms::owner_all);
    }
    ::unsetenv("ORBX_HOSTD");
    ::setenv("PATH", ":.:bin", 1);

    hostd::Connection c;
    EXPECT_EQ(c.open(true), ERROR_PIPE_NOT_CONNECTED);
    EXPECT_FALSE(fs::exists(ran)) << "a program in the current folder was run";
}

// Raw frames, as a faulty or foreign client would send them.
class RawClient {
public:
    // The 5 s receive timeout makes status() return -1 instead of blocking when the daemon neither
    // answers nor closes. connected() reports whether address building and connect both succeeded.
    explicit RawClient(const fs::path& socket)
    {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr;
        winhost::UniqueFd folder;
        connected_ = hostd::socket_address(socket, addr, folder) &&
                     ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        timeval tv{5, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~RawClient() { ::close(fd_); }
    bool connected() const { return connected_; }
    // length goes into the header separately from body, so a test can declare a size that differs
    // from the bytes actually sent.
    void send(std::uint16_t code, const hostd::Bytes& body, std::uint32_t length)
    {
        hostd::Bytes frame;
        hostd::append_frame_header(frame, {length, code, 0, 0});
        frame.insert(frame.end(), body.begin(), body.end());
        ASSERT_EQ(::write(fd_, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
    }
    // The status of the next reply, or -1 when the daemon closed the connection.
    long long status()
    {
        // MSG_WAITALL reads the whole header and then the whole body. Any short read, from a close
        // or the receive timeout, returns -1.
        std::uint8_t head[sizeof(hostd::FrameHeader)];
        if (::recv(fd_, head, sizeof head, MSG_WAITALL) != static_cast<ssize_t>(sizeof head))
            return -1;
        const hostd::FrameHeader h = *hostd::read_frame_header(head);
        std::vector<std::uint8_t> body(h.length);
        if (h.length && ::recv(fd_, body.data(), body.size(), MSG_WAITALL) !=
                            static_cast<ssize_t>(body.size()))
            return -1;
        return h.status;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

constexpr auto code = [](hostd::Request r) { return static_cast<std::uint16_t>(r); };

// The daemon must refuse a hello with version 99 with ERROR_NOT_SUPPORTED and then close, so the
// second read returns -1.
TEST_F(DaemonTest, WrongVersionIsRefused)
{
    ASSERT_NE(daemon_pid(), 0);
    RawClient raw(root_ / "run/hostd.sock");
    ASSERT_TRUE(raw.connected());
    hostd::HelloRequest hello;
    hello.version = 99;
    auto body = hostd::encode(hello);
    raw.send(code(hostd::Request::Hello), body, static_cast<std::uint32_t>(body.size()));
    EXPECT_EQ(raw.status(), ERROR_NOT_SUPPORTED);
    EXPECT_EQ(raw.status(), -1) << "the connection stays open";
}

TEST_F(DaemonTest, MalformedRequestsAreRefused)
{
    ASSERT_NE(daemon_pid(), 0);
    // Rows with status -1 must be dropped outright: a request before hello, an unknown code, and a
    // declared length of 1 << 30 whose body is never sent. The others must be answered with
    // ERROR_INVALID_DATA.
    struct Case {
        const char* what;
        bool greet;
        std::uint16_t code;
        hostd::Bytes body;
        std::uint32_t length;
        long long status;  // -1: connection closed
    } cases[] = {
        {"request before hello", false, code(hostd::Request::Status), {}, 0, -1},
        {"unknown code", true, 999, {}, 0, -1},
        {"body too long", true, code(hostd::Request::Status), {}, 1u << 30, -1},
        {"short body", true, code(hostd::Request::QueryServiceStatus), {1, 2}, 2,
         ERROR_INVALID_DATA},
        {"trailing bytes", true, code(hostd::Request::Status), {0}, 1, ERROR_INVALID_DATA},
        {"string longer than the body", true, code(hostd::Request::OpenService),
         {1, 0, 0, 0, 0xff, 0xff, 0, 0, 'a'}, 9, ERROR_INVALID_DATA},
    };
    // Each row uses a new connection because some rows make the daemon close it.
    for (const Case& c : cases) {
        RawClient raw(root_ / "run/hostd.sock");
        ASSERT_TRUE(raw.connected());
        if (c.greet) {
            auto hello = hostd::encode(hostd::HelloRequest{});
            raw.send(code(hostd::Request::Hello), hello, static_cast<std::uint32_t>(hello.size()));
            ASSERT_EQ(raw.status(), ERROR_SUCCESS) << c.what;
        }
        raw.send(c.code, c.body, c.length);
        EXPECT_EQ(raw.status(), c.status) << c.what;
    }
    // The daemon still serves.
    hostd::Connection ok;
    EXPECT_EQ(ok.open(false), ERROR_SUCCESS);
}

}  // namespace
}  // namespace hostd_test
