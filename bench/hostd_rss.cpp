// The daemon's peak memory (VmHWM) while many slow peers each send part of a large request frame
// and then stall: what a misbehaving or hostile local program can make orbx-hostd hold. Not timed;
// prints one line per run and the median.
//
//   hostd_rss [--peers=300] [--sent=786432] [--runs=3] [--seconds=3]
//
// Each run starts a fresh machine (ORBX_HOSTD picks another daemon build to compare with), greets
// the daemon from every peer, then has each send a header announcing a 1 MiB body and `sent`
// bytes of it, for at most --seconds (3: less than the daemon's frame deadline), and reads the
// daemon's VmHWM from /proc.
#include "winhost/hostd_client.h"
#include "protocol/hostd_wire.h"

#include "bench_machine.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace wire = winhost::hostd;
using Clock = std::chrono::steady_clock;

struct Settings {
    unsigned peers = 300;
    std::size_t sent = 768 * 1024;
    unsigned runs = 3;
    std::size_t seconds = 3;  // of sending; below the daemon's 5 s frame deadline
};

bool parse_number(std::string_view arg, std::string_view name, std::size_t& out)
{
    if (arg.substr(0, name.size()) != name)
        return false;
    auto v = arg.substr(name.size());
    auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
    return ec == std::errc() && p == v.data() + v.size();
}

bool parse(int argc, char** argv, Settings& s)
{
    for (int i = 1; i < argc; ++i) {
        std::size_t n = 0;
        std::string_view a = argv[i];
        if (parse_number(a, "--peers=", n))
            s.peers = static_cast<unsigned>(n);
        else if (parse_number(a, "--sent=", n))
            s.sent = std::min(n, wire::max_body);
        else if (parse_number(a, "--runs=", n) && n > 0)
            s.runs = static_cast<unsigned>(n);
        else if (parse_number(a, "--seconds=", n) && n > 0 && n <= 60)
            s.seconds = n;
        else
            return false;
    }
    return true;
}

// VmHWM of the process in KiB, 0 when it cannot be read.
long peak_kib(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return 0;
}

// A connected, greeted peer; -1 when the daemon refused or closed it.
int greeted_peer()
{
    winhost::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr;
    winhost::UniqueFd folder;
    if (!wire::socket_address(wire::socket_path(), addr, folder) ||
        ::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return -1;
    timeval tv{5, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    wire::Bytes hello;
    wire::append_frame(hello, static_cast<std::uint16_t>(wire::Request::Hello), 0,
                       wire::encode(wire::HelloRequest{}));
    if (::send(fd.get(), hello.data(), hello.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(hello.size()))
        return -1;
    std::uint8_t head[sizeof(wire::FrameHeader)];
    if (::recv(fd.get(), head, sizeof head, MSG_WAITALL) != static_cast<ssize_t>(sizeof head))
        return -1;
    const auto h = wire::read_frame_header(head);
    std::vector<std::uint8_t> body(h->length);
    if (h->length && ::recv(fd.get(), body.data(), body.size(), MSG_WAITALL) !=
                         static_cast<ssize_t>(body.size()))
        return -1;
    return h->status == 0 ? fd.release() : -1;
}

struct Run {
    unsigned greeted = 0;
    std::size_t bytes_sent = 0;
    long before_kib = 0;
    long peak_kib = 0;
};

Run one_run(const Settings& s)
{
    orbx_bench::BenchMachine machine("orbx-hostd-rss");
    Run run;
    wire::Connection probe;
    if (probe.open(true) != winhost::ERROR_SUCCESS) {
        std::fprintf(stderr, "hostd_rss: the daemon does not start\n");
        return run;
    }
    const pid_t daemon = static_cast<pid_t>(probe.daemon_pid());
    run.before_kib = peak_kib(daemon);

    std::vector<winhost::UniqueFd> peers;
    for (unsigned i = 0; i < s.peers; ++i) {
        winhost::UniqueFd fd(greeted_peer());
        if (fd)
            peers.push_back(std::move(fd));
    }
    run.greeted = static_cast<unsigned>(peers.size());

    // Each peer: a header announcing the largest body, then `sent` bytes of it, then silence.
    wire::Bytes frame;
    wire::append_frame_header(frame, {static_cast<std::uint32_t>(wire::max_body),
                                      static_cast<std::uint16_t>(wire::Request::Status), 0, 0});
    frame.resize(frame.size() + s.sent, 0x5a);
    std::vector<std::size_t> done(peers.size(), 0);
    const auto deadline = Clock::now() + std::chrono::seconds(s.seconds);
    while (Clock::now() < deadline) {
        std::vector<pollfd> fds;
        std::vector<std::size_t> which;
        for (std::size_t i = 0; i < peers.size(); ++i)
            if (done[i] < frame.size()) {
                fds.push_back({peers[i].get(), POLLOUT, 0});
                which.push_back(i);
            }
        if (fds.empty() || ::poll(fds.data(), fds.size(), 100) < 0)
            break;
        for (std::size_t k = 0; k < fds.size(); ++k) {
            if (!(fds[k].revents & POLLOUT))
                continue;
            const std::size_t i = which[k];
            const ssize_t n = ::send(peers[i].get(), frame.data() + done[i], frame.size() - done[i],
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                done[i] += static_cast<std::size_t>(n);
                run.bytes_sent += static_cast<std::size_t>(n);
            } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                done[i] = frame.size();  // dropped by the daemon
            }
        }
    }
    run.peak_kib = peak_kib(daemon);
    return run;
}

}  // namespace

int main(int argc, char** argv)
{
    Settings s;
    if (!parse(argc, argv, s)) {
        std::fputs("usage: hostd_rss [--peers=N] [--sent=BYTES] [--runs=N] [--seconds=N]\n",
                   stderr);
        return 2;
    }
    std::vector<long> peaks;
    for (unsigned r = 0; r < s.runs; ++r) {
        const Run run = one_run(s);
        std::printf("run %u: %u of %u peers greeted, %.1f MiB sent, VmHWM %.1f MiB (%.1f MiB at "
                    "start)\n",
                    r + 1, run.greeted, s.peers, run.bytes_sent / 1048576.0, run.peak_kib / 1024.0,
                    run.before_kib / 1024.0);
        peaks.push_back(run.peak_kib);
    }
    std::sort(peaks.begin(), peaks.end());
    std::printf("median VmHWM: %.1f MiB\n", peaks[peaks.size() / 2] / 1024.0);
    return 0;
}
