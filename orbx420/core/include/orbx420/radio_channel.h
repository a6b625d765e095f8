// The adapter, lent to other programs of the same user: while the utility manages the adapter,
// orbxctl's RT_ calls go over a local socket to the utility, which makes them on its own binding
// and answers. Binding calls (RT_Initialize, RT_Stop, the adapter index) stay with each side.
//
// The socket lives in the host root's private run folder, and the server answers only peers of
// its own user.
#pragma once

#include "orbx420/radio_control.h"
#include "winhost/unique_fd.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <thread>
#include <vector>

namespace orbx420 {

std::filesystem::path radio_channel_path();

// One request as the server takes it off the socket (the message without its length prefix),
// made on `radio`: the answer, laid out the same way; nothing for a request the server refuses
// and hangs up on (an unknown call, blob lengths that run past the message).
std::optional<std::vector<std::uint8_t>> answer_request(RadioControl& radio,
                                                        std::span<const std::uint8_t> request);

class RadioChannelServer {
public:
    // `run_on_window` makes the call on the thread that owns `radio` and returns when it ran.
    using Runner = std::function<bool(const std::function<void()>& call)>;
    RadioChannelServer(RadioControl& radio, Runner run_on_window);
    ~RadioChannelServer();

    // Listens on the socket (replacing a stale one); false when it cannot be made.
    bool start();
    void stop();

private:
    void serve();
    void answer(int connection);

    RadioControl& radio_;
    Runner run_;
    winhost::UniqueFd listener_;
    winhost::UniqueFd wake_;  // an eventfd that ends the accept loop
    std::thread thread_;
};

// The utility's adapter as a RadioControl: every call goes to the utility. A call that cannot be
// delivered (the utility went away) leaves outputs as they were, as a failed query does.
class RemoteRadio final : public RadioControl {
public:
    // Null when no utility of this user answers on the socket.
    static std::unique_ptr<RemoteRadio> connect();

#define ORBX420_REMOTE_METHOD(ret, name, params, args) ret name params override;
    ORBX420_RADIO_EXPORTS(ORBX420_REMOTE_METHOD)
#undef ORBX420_REMOTE_METHOD

private:
    explicit RemoteRadio(winhost::UniqueFd fd) : fd_(std::move(fd)) {}
    winhost::UniqueFd fd_;
    friend struct RemoteCall;
};

}  // namespace orbx420
