// Runs a program as a user does: arguments in (no shell between), standard input in, standard
// output, standard error and the exit code out. A program still running at the deadline is killed
// and reported as not having exited, so that a hang fails the test instead of the suite.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace orbx_testing {

struct ProgramOutcome {
    int code = -1;  // the exit code; -1 when the program did not exit normally (or in time)
    std::string out;
    std::string err;
};

struct RunOptions {
    std::string input;               // standard input (small: it must fit the pipe)
    std::vector<std::string> unset;  // environment variables removed for the run
    uid_t user = 0;                  // when set (a test run as root): run as this user
    std::chrono::milliseconds timeout = std::chrono::seconds(60);
};

inline ProgramOutcome run_program(const std::string& program, const std::vector<std::string>& args,
                                  const RunOptions& options = {})
{
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0)
        return {};
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        for (int fd : {in[0], in[1], out[0], out[1]})
            ::close(fd);
        return {};
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        for (const std::string& name : options.unset)
            ::unsetenv(name.c_str());
        if (options.user != 0 && (::setgid(options.user) != 0 || ::setuid(options.user) != 0))
            ::_exit(126);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    const sighandler_t previous = ::signal(SIGPIPE, SIG_IGN);
    if (!options.input.empty())
        [[maybe_unused]] auto written = ::write(in[1], options.input.data(), options.input.size());
    ::close(in[1]);
    ::signal(SIGPIPE, previous);

    ProgramOutcome result;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open_count = 2;
    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    bool late = false;
    while (open_count > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            late = true;
            break;
        }
        if (::poll(fds, 2, static_cast<int>(left.count())) <= 0)
            continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    for (pollfd& p : fds)
        if (p.fd >= 0)
            ::close(p.fd);
    if (late)
        ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    result.code = !late && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace orbx_testing
