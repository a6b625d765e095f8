// Messages between the windows of two processes, beside the bare Unix socket they travel on:
// a post to the other process's window and its post back, against a packet echoed by a second
// process.
#include "winhost/window.h"

#include <benchmark/benchmark.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace {

using namespace winhost;

constexpr UINT ping = WM_APP + 1, pong = WM_APP + 2;

// A scratch host root for the windows, gone with the benchmark.
struct ScratchRoot {
    ScratchRoot()
    {
        char pattern[] = "/tmp/orbx-window-bench-XXXXXX";
        path = ::mkdtemp(pattern);
        ::setenv("ORBX_HOST", (path / "host").c_str(), 1);
    }
    ~ScratchRoot() { std::filesystem::remove_all(path); }
    std::filesystem::path path;
};

void BM_PostAndPostBack(benchmark::State& state)
{
    ScratchRoot root;
    int ready[2];
    if (::pipe(ready) != 0)
        return state.SkipWithError("pipe");
    const pid_t child = ::fork();
    if (child == 0) {
        // The caller is found once, as a program keeps the window it talks to.
        CreateTopLevelWindow("Bench echo", [caller = HWND()](HWND, UINT m, WPARAM wp, LPARAM) mutable -> LRESULT {
            if (m == ping) {
                if (!caller)
                    caller = FindWindow(nullptr, "Bench caller");
                PostMessage(caller, pong, wp, 0);
            }
            return 0;
        });
        if (::write(ready[1], "x", 1) != 1)
            ::_exit(1);
        MSG msg;
        while (GetMessage(&msg, nullptr, 0, 0) > 0)
            DispatchMessage(&msg);
        ::_exit(0);
    }
    char byte;
    if (::read(ready[0], &byte, 1) != 1)
        return state.SkipWithError("no echo window");
    bool answered = false;
    const HWND caller = CreateTopLevelWindow("Bench caller", [&](HWND, UINT m, WPARAM, LPARAM) -> LRESULT {
        answered = answered || m == pong;
        return 0;
    });
    const HWND echo = FindWindow(nullptr, "Bench echo");
    for (auto _ : state) {
        answered = false;
        PostMessage(echo, ping, 1, 0);
        MSG msg;
        while (!answered && GetMessage(&msg, nullptr, 0, 0) > 0)
            DispatchMessage(&msg);
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    DestroyWindow(caller);
}
BENCHMARK(BM_PostAndPostBack)->UseRealTime();

void BM_BareSocketEcho(benchmark::State& state)
{
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair) != 0)
        return state.SkipWithError("socketpair");
    const pid_t child = ::fork();
    if (child == 0) {
        char frame[32];
        while (::recv(pair[1], frame, sizeof frame, 0) == ssize_t(sizeof frame))
            if (::send(pair[1], frame, sizeof frame, 0) != ssize_t(sizeof frame))
                break;
        ::_exit(0);
    }
    char frame[32] = {};
    for (auto _ : state) {
        if (::send(pair[0], frame, sizeof frame, 0) != ssize_t(sizeof frame) ||
            ::recv(pair[0], frame, sizeof frame, 0) != ssize_t(sizeof frame))
            return state.SkipWithError("echo broke");
    }
    ::close(pair[0]);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}
BENCHMARK(BM_BareSocketEcho)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
