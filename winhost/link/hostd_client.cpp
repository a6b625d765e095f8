/*
 * Client side of the link to the orbx-hostd daemon through a Unix socket in the host root's run
 * folder. Connection::open connects, and when nothing listens and starting is asked, takes a file
 * lock so one starter spawns the daemon, waits for its ready byte and connects again; it then
 * checks the peer's user and exchanges a greeting to match protocol magic and version. call_raw
 * sends one framed request and reads exactly one framed answer, closing the connection on any
 * fault. SharedConnection routes every call in the process through one Connection under a mutex,
 * numbers each opened connection with an epoch and drops the connection in a forked child.
 */
#include "winhost/hostd_client.h"

#include "winhost/debug.h"
#include "winhost/error.h"
#include "winhost/host.h"
#include "winhost/program.h"
#include "protocol/hostd_wire.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace winhost::hostd {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// One deadline covers both waiting for the start lock and waiting for the daemon's ready byte.
constexpr DWORD start_timeout_ms = 15000;

int remaining_ms(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Clamped to 0 once the deadline has passed, so poll returns at once instead of reading a
    // negative value as waiting for ever.
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// Waits for `events` on fd until the deadline; false on timeout. Retries on EINTR.
bool wait_fd(int fd, short events, Clock::time_point deadline)
{
    for (;;) {
        pollfd p{fd, events, 0};
        // The time left is recomputed on each pass, so EINTR retries never extend the deadline.
        int n = ::poll(&p, 1, remaining_ms(deadline));
        if (n > 0)
            return true;
        if (n == 0)
            return false;
        if (errno != EINTR)
            return true;  // let the following read or write report the fault
    }
}

// closed covers both an orderly close by the peer and a hard error; timeout means a socket time
// limit ran out.
enum class Io { ok, closed, timeout };

// The socket waits with its own time limits (SO_RCVTIMEO/SO_SNDTIMEO), so a call is one send and
// usually one receive.
bool set_timeouts(int fd, DWORD ms)
{
    // Splits milliseconds for timeval: 2500 ms becomes 2 s and 500000 us.
    timeval tv{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
    if (ms == 0)
        tv.tv_usec = 1000;  // 0 would mean "wait for ever"
    return ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0 &&
           ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0;
}

Io send_all(int fd, const std::uint8_t* p, std::size_t size)
{
    while (size > 0) {
        // MSG_NOSIGNAL turns a closed peer into EPIPE instead of a SIGPIPE; a send of 0 bytes
        // counts as closed.
        ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
        if (n > 0) {
            p += n;
            size -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? Io::timeout : Io::closed;
    }
    return Io::ok;
}

Io recv_some(int fd, std::uint8_t* p, std::size_t size, std::size_t& got)
{
    for (;;) {
        // A receive of 0 bytes is the peer's orderly close; got is written only on success.
        ssize_t n = ::recv(fd, p, size, 0);
        if (n > 0) {
            got = static_cast<std::size_t>(n);
            return Io::ok;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? Io::timeout : Io::closed;
    }
}

DWORD io_error(Io io)
{
    return io == Io::timeout ? ERROR_TIMEOUT : ERROR_PIPE_NOT_CONNECTED;
}

// Connects to the socket (a long path is reached through its folder, see hostd_wire.h).
int connect_socket(const fs::path& path)
{
    // Close-on-exec keeps the socket out of a spawned daemon; the descriptor is released to the
    // caller only after connect succeeds.
    UniqueFd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (sock.get() < 0)
        return -1;
    sockaddr_un addr;
    // Declared here so the folder stays open until connect has returned.
    UniqueFd folder;
    if (!socket_address(path, addr, folder))
        return -1;
    for (;;) {
        if (::connect(sock.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
            return sock.release();
        if (errno != EINTR)
            return -1;
    }
}

bool same_user_peer(int fd)
{
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return false;
    // Compared with this process's effective user; a socket served by another user is refused.
    return cred.uid == ::geteuid();
}

bool executable(const fs::path& p)
{
    // Directories also pass X_OK, so they are excluded.
    return !p.empty() && ::access(p.c_str(), X_OK) == 0 && !fs::is_directory(p);
}

fs::path daemon_program()
{
    // Tried in order: ORBX_HOSTD as given without checks, then orbx-hostd beside this program,
    // then PATH.
    if (const char* env = std::getenv("ORBX_HOSTD"); env && *env)
        return env;
    if (const fs::path self = program_path(); !self.empty()) {
        fs::path beside = self.parent_path() / "orbx-hostd";
        if (executable(beside))
            return beside;
    }
    return find_on_path("orbx-hostd");
}

// Holds run/hostd.start so that concurrent starters start one daemon between them.
class StartLock {
public:
    // Opened relative to the run folder's descriptor; O_NOFOLLOW refuses a symbolic link at that
    // name, and an open failure makes acquire return false.
    explicit StartLock(int run) : fd_(::openat(run, "hostd.start", O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600))
    {
    }
    bool acquire(Clock::time_point deadline)
    {
        if (fd_.get() < 0)
            return false;
        // flock has no time limit, so a non-blocking attempt repeats every 5 ms until the
        // deadline; the lock lasts as long as this object holds the descriptor.
        while (::flock(fd_.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR)
                return false;
            if (Clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

private:
    UniqueFd fd_;
};

// Spawns the daemon (which detaches itself) and waits for its "ready" byte.
DWORD spawn_daemon(const fs::path& root, Clock::time_point deadline)
{
    const fs::path program = daemon_program();
    if (program.empty()) {
        OutputDebugString("orbx-hostd: cannot find the daemon program (set ORBX_HOSTD)\n");
        return ERROR_PIPE_NOT_CONNECTED;
    }
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
        return ERROR_PIPE_NOT_CONNECTED;
    UniqueFd ready_read(pipe_fds[0]);
    UniqueFd ready_write(pipe_fds[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input comes from /dev/null; the dup2 places the ready pipe at descriptor 3 without
    // close-on-exec, matching --ready-fd=3, while the original pipe ends close on exec.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, ready_write.get(), 3);

    std::vector<std::string> env_text;
    // Comparing 10 characters drops any "ORBX_HOST=" entry but keeps "ORBX_HOSTD=", whose tenth
    // character differs; the resolved root is then appended so the daemon serves this exact root.
    for (char** e = environ; e && *e; ++e)
        if (std::strncmp(*e, "ORBX_HOST=", 10) != 0)
            env_text.emplace_back(*e);
    env_text.push_back("ORBX_HOST=" + root.string());
    std::vector<char*> envp;
    for (auto& e : env_text)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    std::string arg0 = program.string();
    std::string detach = "--detach";
    std::string ready_flag = "--ready-fd=3";
    char* argv[] = {arg0.data(), detach.data(), ready_flag.data(), nullptr};

    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end is closed so a daemon that exits without writing gives EOF here,
    // reported as ERROR_PIPE_NOT_CONNECTED, instead of a wait to the deadline.
    ready_write.reset();
    if (rc != 0)
        return ERROR_PIPE_NOT_CONNECTED;
    // The first process forks the daemon and exits at once.
    int status = 0;
    // Reaps the first process so it leaves no zombie; its exit status is not examined.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!wait_fd(ready_read.get(), POLLIN, deadline))
        return ERROR_TIMEOUT;
    char byte = 0;
    if (::read(ready_read.get(), &byte, 1) != 1)
        return ERROR_PIPE_NOT_CONNECTED;
    return ERROR_SUCCESS;
}

void trace(std::uint16_t code, DWORD result)
{
    if (!tracing_requests())
        return;
    OutputDebugString("hostd " + std::string(request_name(code)) + " -> " +
                      std::to_string(result) + "\n");
}

}  // namespace

fs::path run_dir()
{
    open_root_folder("run");  // made private and checked; a link there is refused
    return host_root() / "run";
}

fs::path socket_path()
{
    return run_dir() / "hostd.sock";
}

DWORD ensure_daemon()
{
    // Opens a connection, starting the daemon if needed, and drops it on return; only the error
    // code is kept.
    Connection c;
    return c.open(true);
}

Connection::~Connection()
{
    close();
}

// The source is left with fd -1 so its destructor closes nothing.
Connection::Connection(Connection&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), daemon_pid_(std::exchange(other.daemon_pid_, 0)),
      timeout_ms_(std::exchange(other.timeout_ms_, 0))
{
}

Connection& Connection::operator=(Connection&& other) noexcept
{
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
        daemon_pid_ = std::exchange(other.daemon_pid_, 0);
        timeout_ms_ = std::exchange(other.timeout_ms_, 0);
    }
    return *this;
}

void Connection::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    // The pid and cached time limit belong to the closed socket and are cleared with it.
    fd_ = -1;
    daemon_pid_ = 0;
    timeout_ms_ = 0;
}

bool Connection::daemon_gone() const
{
    if (fd_ < 0)
        return true;
    // A zero-timeout poll: readable or hung up counts as gone, which between calls means EOF or an
    // error because call_raw reads each answer in full.
    pollfd p{fd_, POLLIN | POLLRDHUP, 0};
    int n = 0;
    do
        n = ::poll(&p, 1, 0);
    while (n < 0 && errno == EINTR);
    return n > 0;
}

void Connection::abandon()
{
    close();
}

DWORD Connection::open(bool start_daemon)
{
    // A daemon stopping (or killed) between the connect and the greeting closes the connection
    // unanswered; its socket is gone a moment later, and the next try finds or starts another.
    bool reached = false;
    DWORD e = open_once(start_daemon, reached);
    // At most three retries after 20, 40 and 80 ms, and only when a socket was reached and then
    // lost; a failure before connecting returns at once.
    for (int retry = 0; reached && e == ERROR_PIPE_NOT_CONNECTED && retry < 3; ++retry) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20 << retry));
        e = open_once(start_daemon, reached);
    }
    return e;
}

DWORD Connection::open_once(bool start_daemon, bool& reached)
{
    reached = false;
    // Any earlier connection is dropped first, so a failed open leaves the object closed.
    close();
    fs::path root;
    fs::path sock_path;
    UniqueFd run;
    try {
        root = host_root();
        run = open_root_folder("run");
        sock_path = root / "run" / "hostd.sock";
    } catch (const HostRootError& e) {
        OutputDebugString(std::string("orbx-hostd: ") + e.what() + "\n");
        return e.code();
    } catch (const std::exception& e) {
        OutputDebugString(std::string("orbx-hostd: ") + e.what() + "\n");
        return ERROR_PIPE_NOT_CONNECTED;
    }
    int fd = connect_socket(sock_path);
    if (fd < 0 && start_daemon) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(start_timeout_ms);
        // The lock is held until this function returns, covering the spawn and the connect after
        // it.
        StartLock lock(run.get());
        if (!lock.acquire(deadline))
            return ERROR_TIMEOUT;
        fd = connect_socket(sock_path);  // another starter may have won
        if (fd < 0) {
            if (DWORD e = spawn_daemon(root, deadline))
                return e;
            fd = connect_socket(sock_path);
        }
    }
    if (fd < 0)
        return ERROR_PIPE_NOT_CONNECTED;
    // Set before the peer and greeting checks, so a connection lost during the greeting lets open
    // try again.
    reached = true;
    fd_ = fd;
    if (!same_user_peer(fd_)) {
        close();
        return ERROR_ACCESS_DENIED;
    }
    HelloReply hello;
    DWORD e = call(HelloRequest{}, hello);
    if (e == ERROR_SUCCESS &&
        (hello.magic != protocol_magic || hello.version != protocol_version))
        e = ERROR_NOT_SUPPORTED;
    if (e != ERROR_SUCCESS) {
        close();
        return e;
    }
    daemon_pid_ = hello.daemon_pid;
    return ERROR_SUCCESS;
}

DWORD Connection::call_raw(std::uint16_t code, const Bytes& request, Bytes& reply, DWORD& status,
                           DWORD timeout_ms)
{
    // unsent_ describes only the latest call, so it is cleared before any early return.
    unsent_ = false;
    if (fd_ < 0)
        return ERROR_PIPE_NOT_CONNECTED;
    // The socket limits are changed only when the requested timeout differs from the one last
    // applied.
    if (timeout_ms != timeout_ms_) {
        if (!set_timeouts(fd_, timeout_ms)) {
            close();
            return ERROR_PIPE_NOT_CONNECTED;
        }
        timeout_ms_ = timeout_ms;
    }
    Bytes frame;
    frame.reserve(sizeof(FrameHeader) + request.size());
    append_frame(frame, code, 0, request);

    // A daemon that closed the connection before this call refuses the very first byte.
    ssize_t first = ::send(fd_, frame.data(), frame.size(), MSG_NOSIGNAL);
    while (first < 0 && errno == EINTR)
        first = ::send(fd_, frame.data(), frame.size(), MSG_NOSIGNAL);
    Io io = Io::ok;
    if (first < 0) {
        unsent_ = errno == EPIPE || errno == ECONNRESET || errno == ENOTCONN;
        // A daemon that refused the connection answered before it closed (the machine is busy):
        // that answer is still there to read.
        io = (errno == EAGAIN || errno == EWOULDBLOCK) ? Io::timeout : unsent_ ? Io::ok : Io::closed;
    } else {
        io = send_all(fd_, frame.data() + first, frame.size() - static_cast<std::size_t>(first));
    }
    // Requests can carry credentials; the copy made here does not outlive the call.
    explicit_bzero(frame.data(), frame.size());

    std::uint8_t buffer[4096];
    std::size_t have = 0;
    // Reads until at least a whole header is held; the 4096-byte buffer may take part or all of
    // the body as well.
    while (io == Io::ok && have < sizeof(FrameHeader)) {
        std::size_t got = 0;
        io = recv_some(fd_, buffer + have, sizeof buffer - have, got);
        have += got;
    }
    if (io != Io::ok) {
        close();
        trace(code, io_error(io));
        return io_error(io);
    }
    const FrameHeader answer = *read_frame_header({buffer, have});
    // One answer per request: more bytes than it announces are a fault too.
    if (answer.code != code || answer.length > max_body || have > sizeof answer + answer.length) {
        close();
        return ERROR_INVALID_DATA;
    }
    // Body bytes already received are kept, the reply is sized to the announced length, and the
    // rest is read straight into it.
    reply.assign(buffer + sizeof answer, buffer + have);
    reply.resize(answer.length);
    std::size_t filled = have - sizeof answer;
    while (filled < reply.size()) {
        std::size_t got = 0;
        io = recv_some(fd_, reply.data() + filled, reply.size() - filled, got);
        if (io != Io::ok) {
            close();
            return io_error(io);
        }
        filled += got;
    }
    // status carries the daemon's answer; the return value reports only the transport.
    status = answer.status;
    trace(code, status);
    return ERROR_SUCCESS;
}

SharedConnection& SharedConnection::instance()
{
    static SharedConnection shared;
    return shared;
}

namespace {

// Advanced by the child handler registered below, so only a forked child's copy differs from the
// forks_seen value it inherited.
std::atomic<unsigned> fork_count{0};

struct SharedState {
    // The handler is registered once, when the state is first built.
    SharedState() { ::pthread_atfork(nullptr, nullptr, [] { ++fork_count; }); }
    std::mutex lock;
    Connection connection;
    unsigned forks_seen = 0;
    std::uint64_t epoch = 0;
    // epoch 0 means no open connection; next_epoch starts at 1 and grows with each opened
    // connection, so a reconnect never reuses an earlier epoch.
    std::uint64_t next_epoch = 1;
};

SharedState& shared_state()
{
    static SharedState state;
    return state;
}

}  // namespace

std::uint64_t SharedConnection::current_epoch()
{
    SharedState& s = shared_state();
    std::lock_guard guard(s.lock);
    // Gives 0 when the process has forked since or no connection is open.
    if (s.forks_seen != fork_count || !s.connection.is_open())
        return 0;
    return s.epoch;
}

DWORD SharedConnection::exchange(std::uint16_t code, const Bytes& request, Bytes& reply,
                                 DWORD& status, std::uint64_t required_epoch,
                                 std::uint64_t* epoch, DWORD timeout_ms)
{
    SharedState& s = shared_state();
    // The mutex is held for the whole exchange, daemon start included, so calls from all threads
    // run one at a time.
    std::lock_guard guard(s.lock);
    if (s.forks_seen != fork_count) {
        // A forked child must not talk over its parent's connection.
        s.connection.abandon();
        s.forks_seen = fork_count;
        s.epoch = 0;
    }
    for (int attempt = 0;; ++attempt) {
        if (!s.connection.is_open()) {
            s.epoch = 0;
            if (DWORD e = s.connection.open(true))
                return e;
            s.epoch = s.next_epoch++;
        }
        // required_epoch 0 accepts any connection; otherwise it must match: a caller holding epoch
        // 1 after a reconnect to epoch 2 gets ERROR_INVALID_HANDLE, including on the single retry
        // below.
        if (required_epoch != 0 && required_epoch != s.epoch)
            return ERROR_INVALID_HANDLE;
        if (epoch)
            *epoch = s.epoch;
        DWORD e = s.connection.call_raw(code, request, reply, status, timeout_ms);
        // The daemon had gone (stopped or died) before this call: connect afresh once. A call
        // in progress when it goes reports the loss instead.
        if (e == ERROR_PIPE_NOT_CONNECTED && s.connection.unsent() && attempt == 0)
            continue;
        return e;
    }
}


}  // namespace winhost::hostd
