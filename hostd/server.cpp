/*
 * Runs a single-threaded poll loop over a listening socket, whose connections from processes of
 * the same user exchange framed requests and replies. Incoming bytes are buffered per connection
 * and cut into frames by handle_frames, which passes each request to dispatch_. One request per
 * connection may be outstanding; a deferred one ends through complete(), or through a deadline set
 * with defer() that run_deadlines turns into WAIT_TIMEOUT. buffered_ totals the input held by all
 * connections and, with per-connection limits, decides who may read. Hello must come first on each
 * connection, and watched descriptors and termination signals share the loop.
 */
#include "server.h"

#include "winhost/error.h"
#include "protocol/hostd_wire.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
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
    Clock::time_point connected;  // when it was accepted
    bool closing = false;  // close once the output is flushed
    Bytes in;
    Clock::time_point frame_since;  // when the incomplete frame in `in` began to arrive
    Bytes out;
    // The request waiting for a deferred answer.
    bool waiting = false;
    // The request code echoed in the deferred reply.
    std::uint16_t waiting_code = 0;
    bool has_deadline = false;
    Clock::time_point deadline;
    std::function<void()> on_timeout;
};

Server::Server(int listen_fd, Dispatch dispatch, std::function<void(ConnId)> on_close,
               ServerOptions options)
    : listen_fd_(listen_fd), dispatch_(std::move(dispatch)), on_close_(std::move(on_close)),
      options_(std::move(options)), clock_(options_.clock ? options_.clock : &steady_)
{
    // SIGTERM, SIGINT and SIGHUP are blocked and read from a signalfd instead, so run_once can
    // turn them into a stop.
    if (!options_.handle_signals)
        return;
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
    // close_all calls on_close_ for each remaining connection.
    close_all();
    if (signal_fd_ >= 0)
        ::close(signal_fd_);
}

void Server::close_all()
{
    // close erases the entry, so taking begin() each time walks the whole map.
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
    // Ignored unless the connection has a request outstanding.
    if (it == connections_.end() || !it->second->waiting)
        return;
    it->second->has_deadline = true;
    it->second->deadline = deadline;
    it->second->on_timeout = std::move(on_timeout);
}

void Server::complete(ConnId conn, DWORD status, Bytes body)
{
    auto it = connections_.find(conn);
    // A late call, after a timeout or a close, does nothing.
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
    // stopping_ is set by a signal or by a failed poll.
    while (!stopping_)
        run_once(-1);
    // Answer what can still be answered before the caller tears the rest down.
    for (auto& [id, c] : connections_)
        flush(*c);
}

void Server::run_once(int max_wait_ms)
{
    // The order is: listen socket, signal fd if any, connections, then watches. The revents loops
    // below walk them with the same cursor in the same order.
    std::vector<pollfd> fds;
    fds.push_back({listen_fd_, POLLIN, 0});
    if (signal_fd_ >= 0)
        fds.push_back({signal_fd_, POLLIN, 0});
    // The ids are kept because handlers may close connections during the pass; closed ones are
    // skipped by the lookup.
    std::vector<ConnId> ids;
    for (auto& [id, c] : connections_) {
        // A connection over its input limits asks for no POLLIN, but poll still reports POLLHUP
        // and POLLERR for it.
        short events = may_read(*c) ? POLLIN : 0;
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
    // The earliest deadline bounds the wait, and max_wait_ms caps it further when given.
    int wait = poll_timeout();
    if (max_wait_ms >= 0 && (wait < 0 || wait > max_wait_ms))
        wait = max_wait_ms;
    int n = ::poll(fds.data(), fds.size(), wait);
    // Any poll failure other than an interrupt stops the server.
    if (n < 0 && errno != EINTR) {
        stopping_ = true;
        return;
    }
    if (n < 0)
        return;
    std::size_t i = 0;
    if (fds[i++].revents & POLLIN)
        accept_all();
    if (signal_fd_ >= 0 && (fds[i++].revents & POLLIN)) {
        signalfd_siginfo info;
        // Drains every queued signal; any of them means stop.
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
            read_from(id, revents);
    }
    for (int fd : watched) {
        const short revents = fds[i++].revents;
        auto it = watches_.find(fd);
        if (it != watches_.end() && revents) {
            auto cb = it->second;  // the callback may unwatch itself
            cb();
        }
    }
    // Deadlines run after I/O, so data that arrived in this pass counts before a timeout does.
    run_deadlines();
}

int Server::poll_timeout() const
{
    int best = -1;
    const auto now = clock_->now();
    auto consider = [&](Clock::time_point deadline) {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        // duration_cast truncates, so one ms is added to avoid waking just short of the deadline:
        // 2.5 ms away gives a wait of 3. Past deadlines give 0, and waits are capped at 60 s.
        int wait = ms < 0 ? 0 : static_cast<int>(std::min<long long>(ms + 1, 60000));
        if (best < 0 || wait < best)
            best = wait;
    };
    for (auto& [id, c] : connections_) {
        if (!c->greeted)
            consider(c->connected + options_.limits.greeting_deadline);
        if (c->waiting && c->has_deadline)
            consider(c->deadline);
        if (!c->in.empty())
            consider(c->frame_since + options_.limits.frame_deadline);
    }
    // -1 when no deadline is pending, which poll takes as no timeout.
    return best;
}

void Server::run_deadlines()
{
    const auto now = clock_->now();
    // Ids are collected first because callbacks and close change connections_.
    std::vector<ConnId> due;
    std::vector<ConnId> stalled;
    std::vector<ConnId> silent;
    for (auto& [id, c] : connections_) {
        if (c->waiting && c->has_deadline && c->deadline <= now)
            due.push_back(id);
        // A connection holding part of a frame is judged on the frame deadline only; the greeting
        // deadline applies when nothing is buffered.
        if (!c->in.empty() && now - c->frame_since >= options_.limits.frame_deadline)
            stalled.push_back(id);
        else if (!c->greeted && c->in.empty() && now - c->connected >= options_.limits.greeting_deadline)
            silent.push_back(id);
    }
    for (ConnId id : due) {
        auto it = connections_.find(id);
        if (it == connections_.end() || !it->second->waiting)
            continue;
        // The callback runs before the timeout reply and may itself complete or close the
        // connection; complete below then does nothing.
        auto cb = std::move(it->second->on_timeout);
        it->second->has_deadline = false;
        if (cb)
            cb();
        complete(id, winhost::WAIT_TIMEOUT, {});
    }
    for (ConnId id : stalled) {
        auto it = connections_.find(id);
        // Checked again, since earlier closes or callbacks may have changed the connection.
        if (it == connections_.end() || it->second->in.empty())
            continue;
        note("dropped pid " + std::to_string(it->second->peer.pid) + ": " +
             std::to_string(it->second->in.size()) + " bytes of a request frame, not completed in " +
             std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                options_.limits.frame_deadline)
                                .count()) +
             " ms");
        close(id);
    }
    for (ConnId id : silent) {
        auto it = connections_.find(id);
        if (it == connections_.end() || it->second->greeted)
            continue;
        note("dropped pid " + std::to_string(it->second->peer.pid) + ": it connected and sent nothing in " +
             std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                options_.limits.greeting_deadline)
                                .count()) +
             " ms");
        close(id);
    }
}

void Server::note(const std::string& line) const
{
    // Lines go to the log option when one is set, and to stderr otherwise.
    if (options_.log)
        options_.log(line);
    else
        std::fprintf(stderr, "orbx-hostd: %s\n", line.c_str());
}

void Server::accept_all()
{
    for (;;) {
        // Accepts until accept4 fails; the new sockets are non-blocking and close on exec.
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
        const auto same_process = static_cast<std::size_t>(
            std::count_if(connections_.begin(), connections_.end(),
                          [&](const auto& entry) { return entry.second->peer.pid == cred.pid; }));
        // The limits apply both to the total and to connections from the same pid.
        if (connections_.size() >= options_.limits.max_connections ||
            same_process >= options_.limits.max_per_process) {
            refuse(fd, cred.pid);
            continue;
        }
        auto c = std::make_unique<Connection>();
        // Ids come from next_id_ in increasing order.
        c->id = next_id_++;
        c->fd = fd;
        c->peer = Peer{cred.pid, cred.uid};
        c->connected = clock_->now();
        connections_.emplace(c->id, std::move(c));
    }
}

void Server::refuse(int fd, pid_t pid)
{
    // The answer to the greeting the client is about to send: the machine is busy. It is in the
    // socket before the close, so the client reads it even when its greeting finds the
    // connection gone.
    Bytes busy;
    append_frame(busy, static_cast<std::uint16_t>(Request::Hello), winhost::ERROR_BUSY, {});
    (void)::send(fd, busy.data(), busy.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::close(fd);
    // refused_ counts refusals since the last log line, so the line that finally appears reports
    // all the suppressed ones too.
    ++refused_;
    // One line a second at most: a flood of connections must not flood the log as well.
    const auto now = clock_->now();
    if (refusal_noted_ && now - *refusal_noted_ < std::chrono::seconds(1))
        return;
    note("refused " + std::to_string(refused_) + " connection(s), the last of pid " + std::to_string(pid) + ": " +
         std::to_string(connections_.size()) + " open");
    refused_ = 0;
    refusal_noted_ = now;
}

bool Server::may_read(const Connection& c) const
{
    // Reading continues while this buffer is under own_input or all buffers together are under
    // shared_input. One connection may therefore exceed own_input while the shared pool has room.
    return c.in.size() < options_.limits.own_input || buffered_ < options_.limits.shared_input;
}

void Server::read_from(ConnId id, short revents)
{
    Connection& c = *connections_.at(id);
    if (!may_read(c)) {
        if (revents & (POLLHUP | POLLERR))
            close(id);  // gone, with a frame it never finished
        return;
    }
    // One read per wake-up: what is left is read when poll says so again.
    std::uint8_t buffer[16384];
    ssize_t n = ::recv(c.fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
        return;
    if (n <= 0) {
        close(id);  // end of stream or error
        return;
    }
    // frame_since marks when the first byte of a new frame arrived.
    if (c.in.empty())
        c.frame_since = clock_->now();
    c.in.insert(c.in.end(), buffer, buffer + n);
    // buffered_ grows with every byte kept and shrinks in consumed and close.
    buffered_ += static_cast<std::size_t>(n);
    // Input beyond one full frame plus another header closes the connection.
    if (c.in.size() > max_body + sizeof(FrameHeader) * 2) {
        close(id);
        return;
    }
    handle_frames(c);
}

// Drops a handled frame from the input; what follows it is a new frame, timed from now.
void Server::consumed(Connection& c, std::size_t bytes)
{
    c.in.erase(c.in.begin(), c.in.begin() + static_cast<std::ptrdiff_t>(bytes));
    // buffered_ falls by the erased bytes, so it keeps matching the sum of all buffers.
    buffered_ -= bytes;
    c.frame_since = clock_->now();
    if (c.in.empty() && c.in.capacity() > options_.limits.own_input)
        Bytes().swap(c.in);  // a large request's buffer is not kept for the next small one
}

void Server::handle_frames(Connection& c)
{
    // The id is saved because dispatch_ may close the connection, after which c must not be
    // touched.
    const ConnId id = c.id;
    while (const auto read = read_frame_header(c.in)) {
        const FrameHeader header = *read;
        // A length over max_body, nonzero flags or an unknown code closes the connection.
        if (header.length > max_body || header.flags != 0 ||
            header.code >= static_cast<std::uint16_t>(Request::Count)) {
            close(id);
            return;
        }
        // Waits until the whole body has arrived.
        if (c.in.size() < sizeof header + header.length)
            return;
        if (c.waiting) {  // one request at a time per connection
            close(id);
            return;
        }
        // The body is copied out before consumed erases it from the buffer.
        Bytes body(c.in.begin() + sizeof header, c.in.begin() + sizeof header + header.length);
        consumed(c, sizeof header + header.length);

        const bool hello = header.code == static_cast<std::uint16_t>(Request::Hello);
        // Before a successful Hello, any other request closes the connection.
        if (!c.greeted && !hello) {
            close(id);
            return;
        }
        Bytes reply;
        // waiting is set before dispatch so the handler may call defer.
        c.waiting = true;
        c.waiting_code = header.code;
        DWORD status = dispatch_(id, c.peer, header.code, body, reply);
        if (tracing_requests())
            std::fprintf(stderr, "hostd: pid %d %s -> %s%u\n", static_cast<int>(c.peer.pid),
                         std::string(request_name(header.code)).c_str(),
                         status == deferred ? "deferred " : "", status == deferred ? 0 : status);
        auto it = connections_.find(id);
        if (it == connections_.end())
            return;  // the handler closed it
        // A deferred request leaves waiting set, so another complete frame arriving before
        // complete() closes the connection.
        if (status == deferred)
            continue;
        c.waiting = false;
        send_reply(c, header.code, status, reply);
        if (hello) {
            // A refused Hello is answered, flushed as far as the socket takes it, and then the
            // connection is closed.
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
    append_frame(c.out, code, status, body);
    // Sends at once; whatever the socket does not take waits for POLLOUT.
    flush(c);
}

void Server::flush(Connection& c)
{
    while (!c.out.empty()) {
        ssize_t n = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            // A partial send drops only the bytes that went out.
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
    // The Connection is moved out and erased first, so on_close_ finds it gone and complete or
    // defer for this id do nothing.
    std::unique_ptr<Connection> c = std::move(it->second);
    connections_.erase(it);
    buffered_ -= c->in.size();
    ::close(c->fd);
    if (on_close_)
        on_close_(id);
}

}  // namespace hostd
