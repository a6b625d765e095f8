// The protocol driver, put in place and taken away by its own installer, izelprot, as setup does
// on a real machine: init installs it, uninstall removes one use of it, repair puts back what is
// missing.
#include "commands.h"

#include "winhost/error.h"
#include "winhost/files.h"
#include "winhost/ndis.h"
#include "winhost/program.h"
#include "winhost/registry.h"
#include "winhost/service.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// The spawned setup tool gets this process's environment through environ.
extern char** environ;

namespace orbx_host {

namespace fs = std::filesystem;
using namespace winhost;

namespace {

// The driver's full Windows path is also the name of its value under SharedDLLs, where share_count
// reads the number of installations using it.
constexpr const char* driver_path = "C:\\WINDOWS\\system32\\QVEPROT5.SYS";
constexpr const char* shared_dlls = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";
// The installer waits 2 s for the service database and 10 s for the service to stop.
constexpr auto tool_deadline = std::chrono::seconds(60);

}  // namespace

fs::path find_setup_tool(const char* name)
{
    // A copy beside this program wins over the PATH, but only if it is executable; otherwise the
    // search falls back to find_on_path.
    if (const fs::path self = program_path(); !self.empty()) {
        const fs::path beside = self.parent_path() / name;
        if (::access(beside.c_str(), X_OK) == 0)
            return beside;
    }
    return find_on_path(name);
}

std::optional<ToolRun> run_setup_tool(const char* name, const std::vector<std::string>& args,
                                      Output output)
{
    const fs::path program = find_setup_tool(name);
    if (program.empty()) {
        std::fprintf(stderr, "orbx-host: the setup tool %s is neither beside orbx-host nor on the "
                             "PATH\n", name);
        return std::nullopt;
    }
    int pipe_fds[2] = {-1, -1};
    // O_CLOEXEC keeps the original pipe ends out of the tool after exec. The dup2 copies on
    // descriptors 1 and 2 do not carry that flag, so the tool still writes into the pipe.
    if (output == Output::kept_unless_failed && ::pipe2(pipe_fds, O_CLOEXEC) != 0)
        return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input is /dev/null, so the tool can never wait for input from the terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (output == Output::kept_unless_failed) {
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
    }
    std::vector<std::string> words{program.string()};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    // Flushing first keeps orbx-host's buffered output ahead of the tool's on a shared terminal.
    std::fflush(stdout);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its write end so that read sees end-of-file once every holder of the
    // pipe's write end has closed it.
    if (pipe_fds[1] >= 0)
        ::close(pipe_fds[1]);
    ToolRun run;
    if (spawned != 0) {
        if (pipe_fds[0] >= 0)
            ::close(pipe_fds[0]);
        std::fprintf(stderr, "orbx-host: cannot run %s\n", program.c_str());
        return std::nullopt;
    }
    const auto deadline = std::chrono::steady_clock::now() + tool_deadline;
    bool late = false;
    // The deadline is only checked while reading the pipe. With Output::shown there is no pipe, so
    // waitpid waits for as long as the tool runs.
    if (pipe_fds[0] >= 0) {
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                late = true;
                break;
            }
            pollfd p{pipe_fds[0], POLLIN, 0};
            // A poll that times out (0) or is interrupted (-1) goes back to the top, where the
            // time left is worked out again; once it reaches zero the run is marked late.
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                continue;
            char buffer[4096];
            const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
            if (n <= 0)
                break;
            run.output.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(pipe_fds[0]);
    }
    // A tool that ran past 60 s is killed, then reaped below like any other.
    if (late)
        ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // For example, exit status 3 gives code 3, while a tool that was killed or ended by a signal
    // gives -1.
    run.code = !late && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Kept output is shown only on failure; in shown mode output stays empty, so nothing is
    // printed twice.
    if (run.code != 0 && !run.output.empty())
        std::fputs(run.output.c_str(), stderr);
    return run;
}

namespace {

// The installations that use the driver; nothing when no count is kept.
std::optional<DWORD> share_count()
{
    // The count is absent when the key or value is missing, or the value is not a 4-byte
    // REG_DWORD. A stored 0 still counts as kept.
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, shared_dlls, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return std::nullopt;
    DWORD count = 0, type = 0, size = sizeof count;
    const LONG e = RegQueryValueEx(key, driver_path, &type, reinterpret_cast<BYTE*>(&count), &size);
    RegCloseKey(key);
    if (e != ERROR_SUCCESS || type != REG_DWORD || size != sizeof count)
        return std::nullopt;
    return count;
}

// Exit code 0 is success. A tool that could not be found or started has already been reported by
// run_setup_tool; any other code is reported here with the command's name.
bool installer_succeeded(const char* command, const char* operation, Output output)
{
    const auto run = run_setup_tool("izelprot", {operation}, output);
    if (!run)
        return false;
    if (run->code == 0)
        return true;
    std::fprintf(stderr, "orbx-host %s: izelprot %s failed (exit code %d)\n", command, operation,
                 run->code);
    return false;
}

}  // namespace

// An automatic-start driver is loaded at boot; a machine that runs already loads it now.
DWORD start_protocol_driver()
{
    SC_HANDLE manager = OpenSCManager(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!manager)
        return GetLastError();
    SC_HANDLE service = OpenService(manager, ndis::protocol_service, SERVICE_START);
    DWORD e = service ? ERROR_SUCCESS : GetLastError();
    // A service that already runs counts as started; any other StartService failure becomes the
    // result.
    if (service && !StartService(service, 0, nullptr) &&
        GetLastError() != ERROR_SERVICE_ALREADY_RUNNING)
        e = GetLastError();
    if (service)
        CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return e;
}

bool install_protocol_driver()
{
    // init keeps what exists: a machine whose driver is counted in is left as it is.
    if (share_count())
        return true;
    // The output is kept unless the installer fails, so that init prints nothing but the root's
    // path.
    return installer_succeeded("init", "install", Output::kept_unless_failed);
}

int uninstall_command(Args args)
{
    if (wants_help(args)) {
        std::puts("Usage: orbx-host uninstall\n"
                  "Runs the protocol driver's installer, izelprot, to take one installation of the\n"
                  "driver away, as setup does when the suite is removed. The driver's file and its\n"
                  "service QVEPROT5 go when no installation uses them any more; the adapter's\n"
                  "programs then find no \\\\.\\QVEPROT5. The installation's first-run marks go\n"
                  "too (the profiles stay), so that the next init has a first run again.");
        return 0;
    }
    if (!args.empty()) {
        std::fputs("orbx-host uninstall: takes no arguments\n", stderr);
        return 2;
    }
    if (!installer_succeeded("uninstall", "uninstall", Output::shown))
        return 1;
    if (const DWORD e = remove_installation_marks()) {
        std::fprintf(stderr, "orbx-host uninstall: the first-run marks cannot be removed: %s\n",
                     tools::windows_error_text(e).c_str());
        return 1;
    }
    return 0;
}

int repair_command(Args args)
{
    if (wants_help(args)) {
        std::puts("Usage: orbx-host repair\n"
                  "Puts the protocol driver back as its installer, izelprot, installs it: a\n"
                  "missing or older driver file and a missing service QVEPROT5 are replaced, and\n"
                  "the number of installations using the driver stays as it was (1 when none was\n"
                  "recorded). Then the driver is loaded.");
        return 0;
    }
    if (!args.empty()) {
        std::fputs("orbx-host repair: takes no arguments\n", stderr);
        return 2;
    }
    // install counts one more use, uninstall one fewer: the pair mends and keeps the count.
    const bool counted = share_count().has_value();
    if (!installer_succeeded("repair", "install", Output::shown))
        return 1;
    if (counted && !installer_succeeded("repair", "uninstall", Output::shown))
        return 1;
    // The driver is loaded only after the installer steps succeeded; a service that runs already
    // is no error.
    if (DWORD e = start_protocol_driver()) {
        std::fprintf(stderr, "orbx-host repair: the driver does not load: %s\n",
                     tools::windows_error_text(e).c_str());
        return 1;
    }
    return 0;
}

}  // namespace orbx_host
