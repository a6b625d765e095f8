// The daemon's event loop: accepts same-user connections on the socket, reads framed requests,
// hands each to the dispatcher, writes the answers, and runs the deferred-answer deadlines and
// the descriptor watches of the subsystems.
#pragma once

#include "hostd/loop.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <span>

namespace hostd {

// Decodes and runs one request; returns the answer code (or `deferred`) and fills the body.
using Dispatch = std::function<DWORD(ConnId, const Peer&, std::uint16_t code,
                                     std::span<const std::uint8_t> body,
                                     winhost::hostd::Bytes& reply)>;

// The limits that keep a few misbehaving peers from taking the daemon's memory.
struct ServerLimits {
    // Connections open at once; one more is accepted and closed at once, with a log line.
    std::size_t max_connections = 128;
    // One process may hold this many of them, so that one stuck or hostile program cannot keep
    // every other client out.
    std::size_t max_per_process = 32;
    // A peer greets (its first request) within this time of connecting, or it is dropped: a
    // client greets at once, and a slot held by a silent peer is a slot kept from the others.
    Clock::duration greeting_deadline = std::chrono::seconds(5);
    // A request frame must arrive whole within this time of its first byte, or the peer is
    // dropped.
    Clock::duration frame_deadline = std::chrono::seconds(5);
    // Each connection may hold this much of an incomplete frame; past it, it draws on a pool
    // shared by all. A connection that finds the pool spent is not read until it drains, so its
    // frame deadline sheds it.
    std::size_t own_input = 64 * 1024;
    std::size_t shared_input = 4 * winhost::hostd::max_body;
};

struct ServerOptions {
    ServerLimits limits;
    // The machine's clock; the monotonic one when null.
    MachineClock* clock = nullptr;
    // Where the daemon's own notes go (its log); standard error when empty.
    std::function<void(const std::string&)> log;
    // Termination signals end run(); a test that runs a server in its own process says no.
    bool handle_signals = true;
};

class Server final : public Loop {
public:
    Server(int listen_fd, Dispatch dispatch, std::function<void(ConnId)> on_close,
           ServerOptions options = {});
    ~Server() override;

    // Runs until request_shutdown (or a termination signal), then returns.
    void run();
    // One turn of the loop: waits at most `max_wait_ms` (or until the next deadline) for
    // something to do and does it.
    void run_once(int max_wait_ms);
    // Closes every connection (each is reported to on_close).
    void close_all();

    void complete(ConnId conn, DWORD status, winhost::hostd::Bytes body) override;
    void defer(ConnId conn, Clock::time_point deadline, std::function<void()> on_timeout) override;
    void watch(int fd, std::function<void()> on_readable) override;
    void unwatch(int fd) override;
    void request_shutdown() override { stopping_ = true; }
    std::size_t connection_count() const override { return connections_.size(); }
    MachineClock& clock() override { return *clock_; }
    // Bytes of incomplete requests held for all connections.
    std::size_t buffered_input() const { return buffered_; }

private:
    struct Connection;

    void accept_all();
    void refuse(int fd, pid_t pid);
    bool may_read(const Connection& c) const;
    void read_from(ConnId id, short revents);
    void consumed(Connection& c, std::size_t bytes);
    void note(const std::string& line) const;
    void handle_frames(Connection& c);
    void send_reply(Connection& c, std::uint16_t code, DWORD status,
                    const winhost::hostd::Bytes& body);
    void flush(Connection& c);
    void close(ConnId id);
    void run_deadlines();
    int poll_timeout() const;

    int listen_fd_;
    int signal_fd_ = -1;
    Dispatch dispatch_;
    std::function<void(ConnId)> on_close_;
    ServerOptions options_;
    SteadyClock steady_;
    MachineClock* clock_;
    std::size_t buffered_ = 0;  // input bytes held by all connections
    std::size_t refused_ = 0;   // connections refused since the last log line about it
    std::optional<Clock::time_point> refusal_noted_;
    std::map<ConnId, std::unique_ptr<Connection>> connections_;
    std::map<int, std::function<void()>> watches_;
    ConnId next_id_ = 1;
    bool stopping_ = false;
};

}  // namespace hostd
