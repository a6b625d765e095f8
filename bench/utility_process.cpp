// The utility as a process, on a scratch machine with the built-in scenario and a saved WPA2
// profile. Not timed by Google Benchmark; prints its figures and their medians.
//
//   utility_process [--runs=5] [--seconds=60] [--cycles=50]
//
// - start: from exec to the main window shown (winhost's visible flag, set with the Qt window);
// - idle: CPU of the hidden utility, connected to the Internet, over --seconds, as a percentage of
//   one core, and its resident memory;
// - cycles: unplugging and plugging the adapter in --cycles times under the running utility, and
//   its memory, descriptors and threads before and after.
#include "bench_machine.h"
#include "winhost/window.h"
#include "testing/paths.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
// The exact title FindWindow looks for in the start measurement.
const char* const kTitle = "VENTORA ORBX420 CLEAR BEACON - Wireless Assistant";

// Returns the integer after "name=" in the first argument that has it: "--runs=9" gives 9,
// "--runsx=3" does not match because the character after the name must be '=', and "--runs=abc"
// leaves v at the fallback because from_chars does not assign on failure.
int option(int argc, char** argv, std::string_view name, int fallback)
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a.starts_with(name) && a.size() > name.size() && a[name.size()] == '=') {
            int v = fallback;
            std::from_chars(a.data() + name.size() + 1, a.data() + a.size(), v);
            return v;
        }
    }
    return fallback;
}

// The args are taken by value so the pointers from a.data() stay valid through the spawn; with no
// file actions the child shares this process's stdout and stderr. Returns -1 if the spawn fails.
pid_t spawn(const char* program, std::vector<std::string> args)
{
    std::vector<char*> argv{const_cast<char*>(program)};
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, program, nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    return pid;
}

// Writes input to the child's stdin through a pipe, sends its stdout to /dev/null and waits for
// it. Returns the exit code, or -1 if the pipe or spawn fails, waitpid fails or the child ends by
// a signal.
int run(const char* program, std::vector<std::string> args, const std::string& input = {})
{
    int in[2];
    if (::pipe(in) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv{const_cast<char*>(program)};
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int e = ::posix_spawn(&pid, program, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    [[maybe_unused]] const ssize_t n = ::write(in[1], input.data(), input.size());
    ::close(in[1]);
    int status = 0;
    if (e != 0 || ::waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// SIGTERM, then waitpid blocks until the child exits and reaps it.
void stop(pid_t pid)
{
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

// The whole file as a string; empty if it cannot be opened.
std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// user + system clock ticks of the process
long cpu_ticks(pid_t pid)
{
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    // The last ')' ends the command name, which may itself hold spaces or parentheses. After ") "
    // index 0 is the state field, so indexes 11 and 12 are utime and stime.
    const auto close = stat.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::vector<std::string> fields;
    std::string field;
    for (char c : stat.substr(close + 2)) {
        if (c == ' ') {
            fields.push_back(field);
            field.clear();
        } else {
            field += c;
        }
    }
    return fields.size() > 12 ? std::stol(fields[11]) + std::stol(fields[12]) : -1;
}

// std::stol skips the spaces after "name:" and stops at " kB", so VmRSS comes back in KiB; -1 if
// no line has the name.
long status_field(pid_t pid, const std::string& name)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(name + ":"))
            return std::stol(line.substr(name.size() + 1));
    return -1;
}

long open_descriptors(pid_t pid)
{
    long n = 0;
    std::error_code ec;
    // With an error_code a vanished process counts 0 descriptors instead of throwing.
    for ([[maybe_unused]] const auto& e :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec))
        ++n;
    return n;
}

// Polls every 2 ms; false once the limit has passed with done() still false.
template <typename Done>
bool wait_for(Done done, std::chrono::seconds limit)
{
    const auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Upper middle for even counts: {1, 2, 3, 4} gives 3; empty gives 0.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    const int runs = option(argc, argv, "--runs", 5);
    const int seconds = option(argc, argv, "--seconds", 60);
    const int cycles = option(argc, argv, "--cycles", 50);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    orbx_bench::BenchMachine machine("utility-process");
    const auto debug = machine.base() / "debug.txt";
    ::setenv("ORBX_DEBUG_OUTPUT", debug.c_str(), 1);
    // Any nonzero exit aborts. The passphrase reaches orbxctl on stdin through "-", and the
    // connection is saved as profile "Office" before disconnecting.
    if (run(orbx_testing::built("orbx-host"), {"init"}) != 0 ||
        run(orbx_testing::built("orbxctl"), {"connect", "OfficeWPA2", "--wpa2-psk", "-", "--save", "Office"},
            "clear beacon office\n") != 0 ||
        run(orbx_testing::built("orbxctl"), {"disconnect"}) != 0 || run(orbx_testing::built("orbx-host"), {"services", "stop", "WZCSVC"}) != 0 ||
        run(orbx_testing::built("orbx-host"), {"reg", "add", "HKLM\\SOFTWARE\\ORBX420", "/v", "SetupStatus", "/d", "255", "/f"}) != 0) {
        std::fprintf(stderr, "utility_process: the machine could not be set up\n");
        return 1;
    }

    std::vector<double> starts;
    for (int i = 0; i < runs; ++i) {
        const auto begin = Clock::now();
        const pid_t pid = spawn(orbx_testing::built("orbx420"), {});
        winhost::HWND window = nullptr;
        const bool shown = wait_for([&] {
            // Once found, the window handle is kept, so later polls only check its visibility.
            window = window ? window : winhost::FindWindow(nullptr, kTitle);
            return window && winhost::IsWindowVisible(window);
        }, std::chrono::seconds(20));
        // Elapsed time is taken before stop, so termination is not counted.
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
        stop(pid);
        if (!shown) {
            std::fprintf(stderr, "utility_process: the window was not shown\n");
            return 1;
        }
        std::printf("start %d: %.1f ms from exec to the window shown\n", i + 1, ms);
        starts.push_back(ms);
    }
    std::printf("start: median %.1f ms\n", median(starts));

    // Removing the log first keeps an earlier run's "Internet reachable" line from satisfying the
    // wait.
    std::filesystem::remove(debug);
    const pid_t pid = spawn(orbx_testing::built("orbx420"), {"-H"});
    if (!wait_for([&] { return read_file(debug).find("Internet reachable") != std::string::npos; },
                  std::chrono::seconds(30))) {
        std::fprintf(stderr, "utility_process: the utility did not reach the Internet\n");
        stop(pid);
        return 1;
    }
    std::vector<double> idle;
    const long hz = ::sysconf(_SC_CLK_TCK);
    for (int i = 0; i < runs; ++i) {
        const long before = cpu_ticks(pid);
        std::this_thread::sleep_for(std::chrono::seconds(seconds) / runs);
        // With 60 seconds and 5 runs each window is 12 s; 6 ticks at 100 Hz give 100 * 6 / 100 /
        // 12 = 0.5 %.
        const double percent = 100.0 * double(cpu_ticks(pid) - before) / double(hz) / (double(seconds) / runs);
        idle.push_back(percent);
    }
    std::printf("idle: median %.3f %% of one core over %d s windows (%d of them), resident %ld KiB\n",
                median(idle), seconds / runs, runs, status_field(pid, "VmRSS"));

    // The baseline is taken after the idle windows, just before the cycles.
    const long rss = status_field(pid, "VmRSS"), fds = open_descriptors(pid), threads = status_field(pid, "Threads");
    for (int i = 0; i < cycles; ++i) {
        // The exit codes of unplug and plug are ignored; each step is followed by 1.2 s.
        run(orbx_testing::built("orbx-host"), {"unplug"});
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        run(orbx_testing::built("orbx-host"), {"plug"});
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    }
    // A 3 s pause after the last plug before the closing figures are read.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    std::printf("%d unplug and plug cycles: resident %ld -> %ld KiB, descriptors %ld -> %ld, threads %ld -> %ld\n",
                cycles, rss, status_field(pid, "VmRSS"), fds, open_descriptors(pid), threads,
                status_field(pid, "Threads"));
    stop(pid);
    return 0;
}
