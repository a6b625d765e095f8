/*
 * Forwards scenario loads and radio-state queries to the daemon over the process-wide shared
 * connection, and stops the daemon over a connection of its own: it sends a shutdown request, then
 * waits on a pidfd for the process to exit. ScratchHostRoot points ORBX_HOST at a fresh temporary
 * folder for its lifetime. Its destructor stops any daemon started there before it restores the
 * variable and deletes the folder. RadioWatcher keeps a private connection that current() opens on
 * first use. wait_for() repeats wait requests carrying the last seen generation until the caller's
 * predicate holds or the deadline passes.
 */
#include "winhost/simulation.h"

#include "winhost/error.h"

#include <poll.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <system_error>

namespace winhost {

namespace proto = winhost::hostd;

namespace {

// Shared by both loaders. The reply is copied into result only when the call succeeds, so on a
// transport error result keeps what it held.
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
    // The trailing false, against true with empty text and the source "built-in" in
    // load_builtin_scenario, tells the daemon which kind of load this is.
    return load({std::string(source), std::string(text), false}, result);
}

DWORD load_builtin_scenario(ScenarioLoadResult* result)
{
    return load({"built-in", {}, true}, result);
}

DWORD radio_state(proto::RadioStateReply* state)
{
    // A null state is refused before any request is sent.
    if (!state)
        return ERROR_INVALID_PARAMETER;
    return proto::SharedConnection::instance().call(proto::RadioStateRequest{}, *state);
}

namespace {

bool wait_gone(pid_t pid, int timeout_ms)
{
    // A failed pidfd_open, as when no process has that pid, counts as already gone. A pidfd turns
    // readable when its process exits, so only a positive poll count means exit; 0 (timeout) and
    // -1 (error) both report not gone.
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0)
        return true;  // already gone
    pollfd p{fd, POLLIN, 0};
    const int n = ::poll(&p, 1, timeout_ms);
    ::close(fd);
    return n > 0;
}

}  // namespace

DWORD stop_machine(unsigned* stopped)
{
    if (stopped)
        *stopped = 0;
    proto::Connection connection;
    // A failed open is taken as no daemon running, so the call succeeds with stopped left at 0.
    if (connection.open(false))
        return ERROR_SUCCESS;  // none runs
    // The pid is read while the connection is still open, because the wait after shutdown needs
    // it.
    const unsigned pid = connection.daemon_pid();
    proto::ShutdownReply reply;
    if (DWORD e = connection.call(proto::ShutdownRequest{}, reply))
        return e;
    connection.close();
    // 15000 ms is the 15 s limit. stopped is set only once the process is gone, so on
    // ERROR_TIMEOUT it stays 0.
    if (!wait_gone(static_cast<pid_t>(pid), 15000))
        return ERROR_TIMEOUT;
    if (stopped)
        *stopped = pid;
    return ERROR_SUCCESS;
}

ScratchHostRoot::ScratchHostRoot(bool keep_named)
{
    const char* named = std::getenv("ORBX_HOST");
    // With keep_named and a non-empty ORBX_HOST, the object does nothing and scratch() reports
    // false. An empty ORBX_HOST counts as unnamed, but it is still saved below.
    if (named && *named && keep_named)
        return;
    // mkdtemp rewrites the trailing XXXXXX in place, so the pattern is a writable string. On
    // failure folder_ stays empty and the environment is left alone.
    std::string pattern = (std::filesystem::temp_directory_path() / "orbx420-render-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        return;
    folder_ = pattern;
    // previous_ stays empty when ORBX_HOST was unset, so the destructor unsets the variable
    // instead of restoring it.
    if (named)
        previous_ = named;
    ::setenv("ORBX_HOST", (folder_ / "host").c_str(), 1);
}

ScratchHostRoot::~ScratchHostRoot()
{
    if (folder_.empty())
        return;
    // This runs while ORBX_HOST still names the scratch root, so it stops the machine started
    // there and not the user's.
    stop_machine();
    if (previous_)
        ::setenv("ORBX_HOST", previous_->c_str(), 1);
    else
        ::unsetenv("ORBX_HOST");
    // The error_code overload keeps remove_all from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

RadioWatcher::RadioWatcher(std::string net_cfg_instance_id) : id_(std::move(net_cfg_instance_id))
{
}

DWORD RadioWatcher::current(proto::AdapterState* state)
{
    // The connection is opened here on first use. wait_for relies on this, because it calls
    // current before it uses connection_ directly.
    if (!connection_.is_open())
        if (DWORD e = connection_.open(true))
            return e;
    proto::RadioWaitReply reply;
    // Zero generation and zero wait, where wait_for sends the last generation and the time left;
    // used here to read the state once.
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
    // The deadline is fixed once, so each round asks for less: with timeout_ms 1000 and a reply
    // after 300 ms, the next request waits about 700.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    proto::AdapterState now;
    if (DWORD e = current(&now))
        return e;
    // done is checked before any wait, so a state that already satisfies it returns at once, even
    // with timeout_ms 0.
    while (!done(now)) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return WAIT_TIMEOUT;
        proto::RadioWaitReply reply;
        const DWORD wait = static_cast<DWORD>(left);
        // The call's own limit is the wait plus wait_margin_ms, so the transport allows more time
        // than the wait the daemon is asked for.
        if (DWORD e = connection_.call(proto::RadioWaitRequest{id_, now.generation, wait}, reply,
                                       wait + proto::wait_margin_ms))
            return e;
        // A reply that still fails done loops back, and the time left is worked out again.
        now = reply.state;
    }
    if (state)
        *state = now;
    return ERROR_SUCCESS;
}

}  // namespace winhost
