// orbx-hostd: the simulated machine of one host root: devices, services, power. Started on
// demand by winhost's client (winhost/hostd_client.h), or by `orbx-host start`.
//
//   orbx-hostd [--detach] [--ready-fd=N]   run the machine of $ORBX_HOST
//   orbx-hostd --service-host NAME         run the stand-in process of a built-in service
#include "handlers.h"
#include "server.h"
#include "service_host.h"
#include "protocol/hostd_wire.h"
#include "winhost/host.h"
#include "winhost/hostd_client.h"
#include "winhost/program.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Printed to stdout for --help or -h, and to stderr when the arguments do not parse.
constexpr std::string_view usage =
    "Usage: orbx-hostd [--detach] [--ready-fd=N]\n"
    "       orbx-hostd --service-host NAME\n"
    "The simulated machine of the host root $ORBX_HOST (one per host root). Programs start it\n"
    "on demand; `orbx-host start|stop|status` manage it.\n";

// A ready_fd of -1 means no caller waits for readiness. An empty service_host means run the
// machine daemon.
struct Options {
    bool detach = false;
    int ready_fd = -1;
    std::string service_host;
};

// Flags may come in any order, and a repeated flag overwrites the earlier value. The --ready-fd
// value must be all digits and non-negative: "--ready-fd=3x" fails because from_chars stops before
// the end. "--service-host" as the last argument fails because no NAME follows it.
bool parse(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        if (a == "--detach") {
            o.detach = true;
        } else if (a.substr(0, 11) == "--ready-fd=") {
            auto v = a.substr(11);
            auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), o.ready_fd);
            if (ec != std::errc() || p != v.data() + v.size() || o.ready_fd < 0)
                return false;
        } else if (a == "--service-host" && i + 1 < argc) {
            o.service_host = argv[++i];
        } else {
            return false;
        }
    }
    return true;
}

// Sends one status byte, 'A' or 'R' in run_daemon, then closes the descriptor and sets it to -1,
// so any later call does nothing. A failed write is ignored.
void signal_ready(int& fd, char what)
{
    if (fd < 0)
        return;
    ssize_t ignored = ::write(fd, &what, 1);
    (void)ignored;
    ::close(fd);
    fd = -1;
}

// Binds the listening socket (a long path is reached through its folder, see hostd_wire.h).
int listen_on(const fs::path& path)
{
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    sockaddr_un addr;
    winhost::UniqueFd folder;
    if (!winhost::hostd::socket_address(path, addr, folder)) {
        ::close(fd);
        return -1;
    }
    ::unlink(addr.sun_path);
    // The umask is 077 only around bind, so the socket file is created owner-only; the old mask is
    // restored straight after.
    const mode_t old = ::umask(077);
    int rc = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::umask(old);
    if (rc != 0 || ::listen(fd, 64) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Takes run/hostd.pid for the daemon's life. A daemon that is shutting down still holds it
// for a moment, so a busy lock is retried briefly unless a live daemon answers.
// Opened without following a link, so a link planted there is never truncated through.
int take_pid_lock(int run, const fs::path& shown)
{
    // Returns -2 when the file cannot be opened, which is reported here. It returns -1 when the
    // lock stays busy because a daemon answers on the socket or because 5 s have passed. Otherwise
    // it returns the descriptor that holds the lock.
    int fd = -1;
    try {
        fd = winhost::open_private_file(run, "hostd.pid", O_RDWR | O_CREAT, shown).release();
    } catch (const winhost::HostRootError& e) {
        std::fprintf(stderr, "orbx-hostd: %s\n", e.what());
        return -2;
    }
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        winhost::hostd::Connection probe;
        // Each failed attempt probes the socket. A connection that opens (a result of 0) means a
        // live daemon already serves, so waiting stops at once; otherwise the loop retries every
        // 10 ms.
        if (probe.open(false) == 0 || std::chrono::steady_clock::now() > deadline) {
            ::close(fd);
            return -1;
        }
        std::this_thread::sleep_for(10ms);
    }
    std::string pid = std::to_string(::getpid()) + "\n";
    // Truncating first stops a shorter pid from leaving the tail of a longer one: "123\n" written
    // over "1234567\n" would otherwise leave stray digits.
    if (::ftruncate(fd, 0) == 0) {
        ssize_t ignored = ::pwrite(fd, pid.data(), pid.size(), 0);
        (void)ignored;
    }
    return fd;
}

// The steps run in order: detach, open the run folder, take the pid lock, redirect output, leave
// the working folder, listen, run the machine, and tear down. The pid lock is held until the very
// end.
int run_daemon(Options& o)
{
    if (o.detach) {
        pid_t child = ::fork();
        if (child < 0)
            return 1;
        // The parent leaves through _exit, which skips atexit handlers and stdio flushing. The
        // child becomes a session leader.
        if (child > 0)
            ::_exit(0);
        ::setsid();
    }
    fs::path run;
    winhost::UniqueFd run_fd;
    try {
        run = winhost::hostd::run_dir();
        run_fd = winhost::open_root_folder("run");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "orbx-hostd: %s\n", e.what());
        return 1;
    }
    const fs::path socket = run / "hostd.sock";
    int pid_lock = take_pid_lock(run_fd.get(), run / "hostd.pid");
    if (pid_lock == -2)
        return 1;
    // A caller waiting on the ready descriptor gets 'A' and exit code 0, rather than an error,
    // when another daemon holds the lock.
    if (pid_lock < 0) {
        signal_ready(o.ready_fd, 'A');  // another daemon serves this host root
        return 0;
    }
    // Only a detached daemon writes its stdout and stderr to hostd.log, opened in append mode.
    if (o.detach) {
        try {
            winhost::UniqueFd log = winhost::open_private_file(
                run_fd.get(), "hostd.log", O_WRONLY | O_CREAT | O_APPEND, run / "hostd.log");
            ::dup2(log.get(), STDOUT_FILENO);
            ::dup2(log.get(), STDERR_FILENO);
        } catch (const winhost::HostRootError& e) {
            std::fprintf(stderr, "orbx-hostd: %s\n", e.what());
            ::close(pid_lock);
            return 1;
        }
    }
    run_fd.reset();
    // Moving to "/" keeps the daemon from holding its starting folder; SIGPIPE is then ignored so
    // a write to a departed client fails instead of killing the process.
    if (::chdir("/") != 0)
        return 1;
    ::signal(SIGPIPE, SIG_IGN);

    int listen_fd = listen_on(socket);
    if (listen_fd < 0) {
        std::fprintf(stderr, "orbx-hostd: cannot listen on %s: %s\n", socket.c_str(),
                     std::strerror(errno));
        return 1;
    }
    // The server must exist before the machine, which takes it, so both callbacks reach the
    // machine through this pointer. The pointer is set before server.run and cleared after
    // machine.stop. The close callback checks it for null.
    hostd::Machine* machine_ptr = nullptr;
    hostd::Server server(
        listen_fd,
        [&machine_ptr](hostd::ConnId conn, const hostd::Peer& peer, std::uint16_t code,
                       std::span<const std::uint8_t> body, winhost::hostd::Bytes& reply) {
            hostd::Context ctx{*machine_ptr, conn, peer};
            return hostd::dispatch(ctx, code, body, reply);
        },
        [&machine_ptr](hostd::ConnId conn) {
            if (machine_ptr)
                machine_ptr->connection_closed(conn);
        });
    {
        hostd::Machine machine(server, winhost::program_path().string());
        machine_ptr = &machine;
        machine.start();
        // 'R' is sent only after machine.start, so a waiting starter sees readiness once the
        // machine runs.
        signal_ready(o.ready_fd, 'R');
        server.run();
        // New clients must not reach a machine that is going away.
        ::unlink(socket.c_str());
        // Clients are dropped before the machine stops.
        server.close_all();
        machine.stop();
        machine_ptr = nullptr;
    }
    ::close(listen_fd);
    ::close(pid_lock);
    return 0;
}

}  // namespace

// --help is recognised only as the single argument. Bad usage exits with 2. A service-host name
// bypasses the daemon entirely.
int main(int argc, char** argv)
{
    Options options;
    if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
        std::fputs(usage.data(), stdout);
        return 0;
    }
    if (!parse(argc, argv, options)) {
        std::fputs(usage.data(), stderr);
        return 2;
    }
    if (!options.service_host.empty())
        return hostd::run_service_host(options.service_host);
    return run_daemon(options);
}
