// The daemon's event loop: accepts same-user connections on the socket, reads framed requests,
// hands each to the dispatcher, writes the answers, and runs the deferred-answer deadlines and
// the descriptor watches of the subsystems.
#pragma once

#include "hostd/loop.h"

#include <functional>
#include <map>
#include <memory>
#include <span>

namespace hostd {

// Decodes and runs one request; returns the answer code (or `deferred`) and fills the body.
using Dispatch = std::function<DWORD(ConnId, const Peer&, std::uint16_t code,
                                     std::span<const std::uint8_t> body,
                                     winhost::hostd::Bytes& reply)>;

class Server final : public Loop {
public:
    Server(int listen_fd, Dispatch dispatch, std::function<void(ConnId)> on_close);
    ~Server() override;

    // Runs until request_shutdown (or a termination signal), then returns.
    void run();
    // Closes every connection (each is reported to on_close).
    void close_all();

    void complete(ConnId conn, DWORD status, winhost::hostd::Bytes body) override;
    void defer(ConnId conn, Clock::time_point deadline, std::function<void()> on_timeout) override;
    void watch(int fd, std::function<void()> on_readable) override;
    void unwatch(int fd) override;
    void request_shutdown() override { stopping_ = true; }
    std::size_t connection_count() const override { return connections_.size(); }

private:
    struct Connection;

    void accept_all();
    void read_from(ConnId id);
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
    std::map<ConnId, std::unique_ptr<Connection>> connections_;
    std::map<int, std::function<void()>> watches_;
    ConnId next_id_ = 1;
    bool stopping_ = false;
};

}  // namespace hostd
