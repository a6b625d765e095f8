#include "server.h"

#include "winhost/error.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace hostd {

using namespace winhost::hostd;

struct Server::Connection {
    ConnId id = 0;
    int fd = -1;
    Peer peer;
    bool greeted = false;
    bool closing = false;  // close once the output is flushed
    Bytes in;
    Bytes out;
    // The request waiting for a deferred answer.
    bool waiting = false;
    std::uint16_t waiting_code = 0;
    bool has_deadline = false;
    Clock::time_point deadline;
    std::function<void()> on_timeout;
};

namespace {

bool tracing()
{
    static const bool on = [] {
        const char* t = std::getenv("ORBX_HOSTD_TRACE");
        return t && *t && std::strcmp(t, "0") != 0;
    }();
    return on;
}

}  // namespace

Server::Server(int listen_fd, Dispatch dispatch, std::function<void(ConnId)> on_close)
    : listen_fd_(listen_fd), dispatch_(std::move(dispatch)), on_close_(std::move(on_close))
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    ::sigprocmask(SIG_BLOCK, &set, nullptr);
    signal_fd_ = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
}

Server::~Server()
{
    close_all();
    if (signal_fd_ >= 0)
        ::close(signal_fd_);
}

void Server::close_all()
{
    while (!connections_.empty())
        close(connections_.begin()->first);
}

void Server::watch(int fd, std::function<void()> on_readable)
{
    watches_[fd] = std::move(on_readable);
}

void Server::unwatch(int fd)
{
    watches_.erase(fd);
}

void Server::defer(ConnId conn, Clock::time_point deadline, std::function<void()> on_timeout)
{
    auto it = connections_.find(conn);
    if (it == connections_.end() || !it->second->waiting)
        return;
    it->second->has_deadline = true;
    it->second->deadline = deadline;
    it->second->on_timeout = std::move(on_timeout);
}

void Server::complete(ConnId conn, DWORD status, Bytes body)
{
    auto it = connections_.find(conn);
    if (it == connections_.end() || !it->second->waiting)
        return;
    Connection& c = *it->second;
    c.waiting = false;
    c.has_deadline = false;
    c.on_timeout = nullptr;
    send_reply(c, c.waiting_code, status, body);
    if (!c.in.empty())
        handle_frames(c);  // a request that came in meanwhile is a protocol fault; let it show
}

void Server::run()
{
    while (!stopping_) {
        std::vector<pollfd> fds;
        fds.push_back({listen_fd_, POLLIN, 0});
        if (signal_fd_ >= 0)
            fds.push_back({signal_fd_, POLLIN, 0});
        std::vector<ConnId> ids;
        for (auto& [id, c] : connections_) {
            short events = POLLIN;
            if (!c->out.empty())
                events |= POLLOUT;
            fds.push_back({c->fd, events, 0});
            ids.push_back(id);
        }
        std::vector<int> watched;
        for (auto& [fd, cb] : watches_) {
            fds.push_back({fd, POLLIN, 0});
            watched.push_back(fd);
        }
        int n = ::poll(fds.data(), fds.size(), poll_timeout());
        if (n < 0 && errno != EINTR)
            break;
        std::size_t i = 0;
        if (fds[i++].revents & POLLIN)
            accept_all();
        if (signal_fd_ >= 0 && (fds[i++].revents & POLLIN)) {
            signalfd_siginfo info;
            while (::read(signal_fd_, &info, sizeof info) == sizeof info)
                stopping_ = true;
        }
        for (ConnId id : ids) {
            const short revents = fds[i++].revents;
            auto it = connections_.find(id);
            if (it == connections_.end())
                continue;
            if (revents & POLLOUT)
                flush(*it->second);
            if (revents & (POLLIN | POLLHUP | POLLERR))
                read_from(id);
        }
        for (int fd : watched) {
            const short revents = fds[i++].revents;
            auto it = watches_.find(fd);
            if (it != watches_.end() && revents) {
                auto cb = it->second;  // the callback may unwatch itself
                cb();
            }
        }
        run_deadlines();
    }
    // Answer what can still be answered before the caller tears the rest down.
    for (auto& [id, c] : connections_)
        flush(*c);
}

int Server::poll_timeout() const
{
    int best = -1;
    const auto now = Clock::now();
    for (auto& [id, c] : connections_) {
        if (!c->waiting || !c->has_deadline)
            continue;
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(c->deadline - now).count();
        int wait = ms < 0 ? 0 : static_cast<int>(std::min<long long>(ms + 1, 60000));
        if (best < 0 || wait < best)
            best = wait;
    }
    return best;
}

void Server::run_deadlines()
{
    const auto now = Clock::now();
    std::vector<ConnId> due;
    for (auto& [id, c] : connections_)
        if (c->waiting && c->has_deadline && c->deadline <= now)
            due.push_back(id);
    for (ConnId id : due) {
        auto it = connections_.find(id);
        if (it == connections_.end() || !it->second->waiting)
            continue;
        auto cb = std::move(it->second->on_timeout);
        it->second->has_deadline = false;
        if (cb)
            cb();
        complete(id, winhost::WAIT_TIMEOUT, {});
    }
}

void Server::accept_all()
{
    for (;;) {
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            return;
        ucred cred{};
        socklen_t len = sizeof cred;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 ||
            cred.uid != ::geteuid()) {
            ::close(fd);  // only the same user may talk to this machine
            continue;
        }
        auto c = std::make_unique<Connection>();
        c->id = next_id_++;
        c->fd = fd;
        c->peer = Peer{cred.pid, cred.uid};
        connections_.emplace(c->id, std::move(c));
    }
}

void Server::read_from(ConnId id)
{
    Connection& c = *connections_.at(id);
    // One read per wake-up: what is left is read when poll says so again.
    std::uint8_t buffer[16384];
    ssize_t n = ::recv(c.fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
        return;
    if (n <= 0) {
        close(id);  // end of stream or error
        return;
    }
    c.in.insert(c.in.end(), buffer, buffer + n);
    if (c.in.size() > max_body + sizeof(FrameHeader) * 2) {
        close(id);
        return;
    }
    handle_frames(c);
}

void Server::handle_frames(Connection& c)
{
    const ConnId id = c.id;
    while (c.in.size() >= sizeof(FrameHeader)) {
        FrameHeader header;
        std::memcpy(&header, c.in.data(), sizeof header);
        if (header.length > max_body || header.flags != 0 ||
            header.code >= static_cast<std::uint16_t>(Request::Count)) {
            close(id);
            return;
        }
        if (c.in.size() < sizeof header + header.length)
            return;
        if (c.waiting) {  // one request at a time per connection
            close(id);
            return;
        }
        Bytes body(c.in.begin() + sizeof header, c.in.begin() + sizeof header + header.length);
        c.in.erase(c.in.begin(), c.in.begin() + sizeof header + header.length);

        const bool hello = header.code == static_cast<std::uint16_t>(Request::Hello);
        if (!c.greeted && !hello) {
            close(id);
            return;
        }
        Bytes reply;
        c.waiting = true;
        c.waiting_code = header.code;
        DWORD status = dispatch_(id, c.peer, header.code, body, reply);
        if (tracing())
            std::fprintf(stderr, "hostd: pid %d %s -> %s%u\n", static_cast<int>(c.peer.pid),
                         std::string(request_name(header.code)).c_str(),
                         status == deferred ? "deferred " : "", status == deferred ? 0 : status);
        auto it = connections_.find(id);
        if (it == connections_.end())
            return;  // the handler closed it
        if (status == deferred)
            continue;
        c.waiting = false;
        send_reply(c, header.code, status, reply);
        if (hello) {
            if (status != 0) {
                c.closing = true;
                flush(c);
                if (connections_.count(id))
                    close(id);
                return;
            }
            c.greeted = true;
        }
    }
}

void Server::send_reply(Connection& c, std::uint16_t code, DWORD status, const Bytes& body)
{
    FrameHeader header{static_cast<std::uint32_t>(body.size()), code, 0, status};
    const auto* h = reinterpret_cast<const std::uint8_t*>(&header);
    c.out.insert(c.out.end(), h, h + sizeof header);
    c.out.insert(c.out.end(), body.begin(), body.end());
    flush(c);
}

void Server::flush(Connection& c)
{
    while (!c.out.empty()) {
        ssize_t n = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            c.out.erase(c.out.begin(), c.out.begin() + n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        c.out.clear();  // the peer is gone; reading will notice
        return;
    }
}

void Server::close(ConnId id)
{
    auto it = connections_.find(id);
    if (it == connections_.end())
        return;
    std::unique_ptr<Connection> c = std::move(it->second);
    connections_.erase(it);
    ::close(c->fd);
    if (on_close_)
        on_close_(id);
}

}  // namespace hostd
