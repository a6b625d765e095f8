#include "machine.h"

#include "winhost/error.h"
#include "winhost/hostd_client.h"
#include "winhost/secret.h"

#include <unistd.h>

#include <exception>
#include <filesystem>
#include <mutex>

namespace aegise5 {

namespace proto = winhost::hostd;
using winhost::DWORD;

namespace {

using winhost::wipe;

// One connection for the library, one request at a time.
class Line {
public:
    static Line& instance()
    {
        static Line line;
        return line;
    }

    // One request with an encoded body; the reply body in `reply`.
    DWORD exchange(proto::Request code, const proto::Bytes& body, proto::Bytes& reply,
                   DWORD& status)
    {
        std::lock_guard guard(lock_);
        if (owner_ != ::getpid()) {
            // A forked child must not talk over its parent's connection.
            connection_.abandon();
            owner_ = ::getpid();
        }
        // The host root is read from the environment on every call; a connection to another
        // root's machine is no use.
        std::filesystem::path socket;
        try {
            socket = proto::socket_path();
        } catch (const std::exception&) {
            return winhost::ERROR_PIPE_NOT_CONNECTED;
        }
        if (socket != socket_)
            connection_.close();
        for (int attempt = 0;; ++attempt) {
            if (!connection_.is_open()) {
                if (DWORD e = connection_.open(false))
                    return e;
                socket_ = socket;
            }
            const DWORD e = connection_.call_raw(static_cast<std::uint16_t>(code), body, reply,
                                                 status, proto::default_timeout_ms);
            // A daemon that went away before the request: once more on a new connection.
            if (e == winhost::ERROR_PIPE_NOT_CONNECTED && connection_.unsent() && attempt == 0)
                continue;
            return e;
        }
    }

private:
    std::mutex lock_;
    proto::Connection connection_;
    std::filesystem::path socket_;
    pid_t owner_ = ::getpid();
};

template <class Req>
DWORD call(const Req& request, typename proto::RequestTraits<Req>::Reply& reply)
{
    proto::Bytes body = proto::encode(request);
    proto::Bytes answer;
    DWORD status = 0;
    const DWORD e = Line::instance().exchange(proto::RequestTraits<Req>::code, body, answer, status);
    wipe(body);
    if (e)
        return e;
    if (!answer.empty() && !proto::decode(answer, reply))
        return winhost::ERROR_INVALID_DATA;
    return status;
}

}  // namespace

DWORD started_adapters(std::vector<proto::AdapterState>& adapters)
{
    proto::RadioStateReply reply;
    if (DWORD e = call(proto::RadioStateRequest{}, reply))
        return e;
    adapters.clear();
    for (proto::AdapterState& a : reply.adapters)
        if (a.started && a.mac.size() == 6 && !a.net_cfg_instance_id.empty())
            adapters.push_back(std::move(a));
    return winhost::ERROR_SUCCESS;
}

DWORD adapter_state(const std::string& net_cfg_instance_id, proto::AdapterState& state)
{
    if (net_cfg_instance_id.empty())
        return winhost::ERROR_NOT_FOUND;  // the daemon would answer for the first adapter
    proto::RadioWaitReply reply;
    if (DWORD e = call(proto::RadioWaitRequest{net_cfg_instance_id, 0, 0}, reply))
        return e;
    state = std::move(reply.state);
    return winhost::ERROR_SUCCESS;
}

DWORD configure(proto::SupplicantConfigureRequest& request, DWORD& status_after)
{
    proto::SupplicantConfigureReply reply;
    const DWORD e = call(request, reply);
    wipe(request.psk);
    wipe(request.passphrase);
    wipe(request.password);
    if (e)
        return e;
    status_after = reply.status;
    return winhost::ERROR_SUCCESS;
}

}  // namespace aegise5
