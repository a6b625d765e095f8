#include "winhost/simulation.h"

#include "winhost/error.h"

#include <chrono>

namespace winhost {

namespace proto = winhost::hostd;

namespace {

DWORD load(proto::ScenarioLoadRequest request, ScenarioLoadResult* result)
{
    proto::ScenarioLoadReply reply;
    if (DWORD e = proto::SharedConnection::instance().call(request, reply))
        return e;
    if (result)
        *result = {reply.accepted, reply.error, reply.networks};
    return ERROR_SUCCESS;
}

}  // namespace

DWORD load_scenario(std::string_view source, std::string_view text, ScenarioLoadResult* result)
{
    return load({std::string(source), std::string(text), false}, result);
}

DWORD load_builtin_scenario(ScenarioLoadResult* result)
{
    return load({"built-in", {}, true}, result);
}

DWORD radio_state(proto::RadioStateReply* state)
{
    if (!state)
        return ERROR_INVALID_PARAMETER;
    return proto::SharedConnection::instance().call(proto::RadioStateRequest{}, *state);
}

RadioWatcher::RadioWatcher(std::string net_cfg_instance_id) : id_(std::move(net_cfg_instance_id))
{
}

DWORD RadioWatcher::current(proto::AdapterState* state)
{
    if (!connection_.is_open())
        if (DWORD e = connection_.open(true))
            return e;
    proto::RadioWaitReply reply;
    if (DWORD e = connection_.call(proto::RadioWaitRequest{id_, 0, 0}, reply))
        return e;
    if (state)
        *state = reply.state;
    return ERROR_SUCCESS;
}

DWORD RadioWatcher::wait_for(const std::function<bool(const proto::AdapterState&)>& done,
                             DWORD timeout_ms, proto::AdapterState* state)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    proto::AdapterState now;
    if (DWORD e = current(&now))
        return e;
    while (!done(now)) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return WAIT_TIMEOUT;
        proto::RadioWaitReply reply;
        const DWORD wait = static_cast<DWORD>(left);
        if (DWORD e = connection_.call(proto::RadioWaitRequest{id_, now.generation, wait}, reply,
                                       wait + proto::wait_margin_ms))
            return e;
        now = reply.state;
    }
    if (state)
        *state = now;
    return ERROR_SUCCESS;
}

}  // namespace winhost
