/*
 * Carries power events between programs and orbx-hostd. A PowerNotification opens its own
 * connection and registers on it, and wait then asks the daemon for the next broadcast, so calling
 * wait before register_for_events fails with ERROR_PIPE_NOT_CONNECTED. suspend_machine and
 * resume_machine share one helper that sends a broadcast request over the process's shared
 * connection.
 */
#include "winhost/power.h"

#include "winhost/error.h"

namespace winhost {

namespace proto = winhost::hostd;

DWORD PowerNotification::register_for_events(bool start_machine)
{
    if (DWORD e = connection_.open(start_machine))
        return e;
    proto::PowerRegisterReply reply;
    return connection_.call(proto::PowerRegisterRequest{}, reply);
}

DWORD PowerNotification::wait(DWORD timeout_ms, DWORD* event)
{
    if (!event)
        return ERROR_INVALID_PARAMETER;
    if (!connection_.is_open())
        return ERROR_PIPE_NOT_CONNECTED;
    proto::PowerWaitReply reply;
    // The call is given wait_margin_ms more than the daemon's own wait, so a reply sent right at
    // timeout_ms is still taken.
    if (DWORD e = connection_.call(proto::PowerWaitRequest{timeout_ms}, reply,
                                   timeout_ms + proto::wait_margin_ms))
        return e;
    *event = reply.event;
    return ERROR_SUCCESS;
}

namespace {

DWORD broadcast(bool suspend, DWORD* listeners)
{
    proto::PowerBroadcastReply reply;
    if (DWORD e = proto::SharedConnection::instance().call(proto::PowerBroadcastRequest{suspend},
                                                           reply))
        return e;
    if (listeners)
        *listeners = reply.listeners;
    return ERROR_SUCCESS;
}

}  // namespace

DWORD suspend_machine(DWORD* listeners)
{
    return broadcast(true, listeners);
}

DWORD resume_machine(DWORD* listeners)
{
    return broadcast(false, listeners);
}

}  // namespace winhost
