#include "tools/machine_watch.h"

#include "tools/command.h"

#include <chrono>
#include <string>
#include <thread>

namespace tools {

namespace {

// How long a new daemon may take to answer for the loss to count as a restart.
constexpr auto restart_grace = std::chrono::seconds(3);

}  // namespace

winhost::hostd::Connection& machine_watch()
{
    static winhost::hostd::Connection connection;
    return connection;
}

bool watch_running_machine()
{
    return machine_watch().is_open() || machine_watch().open(false) == winhost::ERROR_SUCCESS;
}

bool machine_gone()
{
    return machine_watch().is_open() && machine_watch().daemon_gone();
}

void check_machine_during(std::string_view what)
{
    if (!machine_gone())
        return;
    // A restart is a stop and a start: a new machine that answers soon after the old one went
    // makes it one.
    const winhost::DWORD before = machine_watch().daemon_pid();
    const auto deadline = std::chrono::steady_clock::now() + restart_grace;
    for (;;) {
        winhost::hostd::Connection now;
        if (now.open(false) == winhost::ERROR_SUCCESS && now.daemon_pid() != before)
            throw Failure("the simulated machine restarted during the " + std::string(what) +
                          "; try again");
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    throw Failure("the simulated machine stopped during the " + std::string(what) +
                  " (orbx-host start starts it)");
}

}  // namespace tools
