// Windows of two processes of the user talking through winhost: found by caption, posted and
// sent messages both ways, dead and foreign receivers, timers on a clock the test moves, the tray.
#include "winhost/error.h"
#include "winhost/tray.h"
#include "winhost/program.h"
#include "winhost/window.h"
#include "proc_stat.h"
#include "window_list.h"
#include "winhost/clock.h"

#include "testing/temp_host_root.h"
#include "testing/wait.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace winhost;
using orbx_testing::TempHostRoot;

// Messages the child window understands.
constexpr UINT add_message = WM_APP + 1;      // answers wParam + lParam
// The child looks "Parent" up by caption only when it handles this, so the parent window must
// exist first. wParam comes back unchanged, so the round trip can be checked (7 in, 7 back).
constexpr UINT echo_message = WM_APP + 2;     // posts back_message(wParam) to "Parent"
constexpr UINT quit_message = WM_APP + 3;     // ends the child's loop
constexpr UINT ask_back_message = WM_APP + 4; // answers 1 + what "Parent" answers to back_message
constexpr UINT pid_message = WM_APP + 5;      // answers the child's pid
constexpr UINT die_message = WM_APP + 6;      // the child dies without answering
constexpr UINT show_message = WM_APP + 7;     // shows the child's window
constexpr UINT stall_message = WM_APP + 8;    // the child stops taking messages
// What the child sends or posts to "Parent". parent_window's procedure answers it with 41, so
// ask_back_message yields 1 + 41 = 42.
constexpr UINT back_message = WM_APP + 10;
constexpr UINT sender_message = WM_APP + 11;  // the child answers who sent it

// A child process with a window of that caption, answering the messages above. Returns once its
// window exists.
pid_t spawn_window(const std::string& caption)
{
    // The pipe makes spawn_window return only after the child's window is registered, so a
    // FindWindow right after it already sees the window.
    int ready[2];
    if (::pipe(ready) != 0)
        return -1;
    const pid_t pid = ::fork();
    if (pid != 0) {
        ::close(ready[1]);
        pollfd fd{ready[0], POLLIN, 0};
        char byte = 0;
        // Waits up to 10 s for the one byte. A child that exits without writing closes the last
        // write end (the parent closed its own above), so read gets end of file instead of the
        // byte and the answer is -1.
        const bool up = ::poll(&fd, 1, 10000) == 1 && ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
        return up ? pid : -1;
    }
    ::close(ready[0]);
    // Only the forked child runs this. The lambda captures nothing, so each reply comes from its
    // arguments and process-wide calls alone.
    HWND self = CreateTopLevelWindow(caption.c_str(), [](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
        switch (m) {
        case add_message: return LRESULT(wp) + lp;
        case echo_message: PostMessage(FindWindow(nullptr, "Parent"), back_message, wp, 0); return 0;
        case quit_message: PostQuitMessage(0); return 0;
        // The parent is itself blocked in SendMessage to this child here, so this answer only
        // arrives if the parent serves incoming sends while it waits.
        case ask_back_message: return 1 + SendMessage(FindWindow(nullptr, "Parent"), back_message, 0, 0);
        case pid_message: return ::getpid();
        case sender_message: return LRESULT(MessageSender());
        // Exits inside the procedure, so a SendMessage waiting on it gets no answer, while posts
        // the child already made can still reach their receiver.
        case die_message: ::_exit(0);
        case show_message: ShowWindow(w, SW_SHOW); return 0;
        // pause blocks the child's only queue-serving thread, so nothing reads its socket any
        // more.
        case stall_message: ::pause(); return 0;
        }
        return 0;
    });
    // Exiting without the byte makes the parent's read see end of file.
    if (!self || ::write(ready[1], "x", 1) != 1)
        ::_exit(1);
    MSG msg;
    // GetMessage answers 0 after quit_message's PostQuitMessage and -1 on an error; both end the
    // loop.
    while (GetMessage(&msg, nullptr, 0, 0) > 0)
        DispatchMessage(&msg);
    ::_exit(0);
}

// Pids of zero or less, such as -1 from a failed spawn_window, are ignored. waitpid reaps the
// killed child, so its window is then one of a dead process, which FindWindow never finds.
void end_child(pid_t pid)
{
    if (pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
}

class WindowTest : public ::testing::Test {
protected:
    // Children are killed first. own_top_level_windows also covers windows a test made without
    // keeping the handle.
    void TearDown() override
    {
        for (pid_t pid : children_)
            end_child(pid);
        for (HWND w : own_top_level_windows())
            DestroyWindow(w);
    }

    // The pid is recorded even when it is -1; end_child skips it.
    pid_t child(const std::string& caption)
    {
        const pid_t pid = spawn_window(caption);
        children_.push_back(pid);
        return pid;
    }

    // A window of this process that records what it gets.
    HWND parent_window(const char* caption = "Parent")
    {
        // Each message appends to four parallel vectors, so index i of received_, senders_ and
        // sender_programs_ describes the same message.
        return CreateTopLevelWindow(caption, [this](HWND, UINT m, WPARAM wp, LPARAM) -> LRESULT {
            received_.push_back({m, wp});
            senders_.push_back(MessageSender());
            sender_programs_.push_back(MessageSenderProgram());
            return m == back_message ? 41 : 0;
        });
    }

    // Takes messages until one `message` came or 10 s passed.
    bool receive(UINT message)
    {
        // Each try pumps this thread's queue, so window procedures run here. received_ is not
        // cleared between calls, so an earlier matching message satisfies it at once.
        return orbx_testing::eventually([&] {
            MSG msg;
            while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE))
                DispatchMessage(&msg);
            for (const auto& r : received_)
                if (r.first == message)
                    return true;
            return false;
        });
    }

    TempHostRoot root_;
    std::vector<pid_t> children_;
    std::vector<std::pair<UINT, WPARAM>> received_;
    std::vector<DWORD> senders_;  // MessageSender() as each of received_ was handled
    std::vector<std::string> sender_programs_;  // and MessageSenderProgram()
};

TEST_F(WindowTest, TwoProcessesPostAndSendFoundByCaption)
{
    ASSERT_NE(parent_window(), nullptr);
    ASSERT_GT(child("Echo"), 0);
    const HWND echo = FindWindow(nullptr, "Echo");
    ASSERT_NE(echo, nullptr);
    // "#32770" is the class every window has here; any other class name finds nothing even with
    // the right caption.
    EXPECT_EQ(FindWindow("#32770", "Echo"), echo);
    EXPECT_EQ(FindWindow("Shell_TrayWnd", "Echo"), nullptr);
    EXPECT_EQ(FindWindow(nullptr, "echo"), nullptr);  // captions match exactly
    EXPECT_EQ(window_text(echo), "Echo");

    // The child's procedure computes 2 + 40, and SendMessage carries that answer across processes.
    EXPECT_EQ(SendMessage(echo, add_message, 2, 40), 42);
    ASSERT_TRUE(PostMessage(echo, echo_message, 7, 0));
    // The echo is a post from the child to "Parent", handled only once this thread pumps in
    // receive.
    ASSERT_TRUE(receive(back_message));
    EXPECT_EQ(received_.back(), std::make_pair(back_message, WPARAM(7)));

    // Windows start hidden. Because SendMessage waits for the child's answer, the child's
    // ShowWindow has taken effect when it returns.
    EXPECT_FALSE(IsWindowVisible(echo));
    SendMessage(echo, show_message, 0, 0);
    EXPECT_TRUE(IsWindowVisible(echo));
}

// A window learns which process posted or sent the message it handles, whatever the path, and
// which process made a window.
TEST_F(WindowTest, TheReceiverKnowsWhichProcessAMessageCameFrom)
{
    const HWND parent = parent_window();
    ASSERT_NE(parent, nullptr);
    const pid_t echo_pid = child("Echo");
    ASSERT_GT(echo_pid, 0);
    const HWND echo = FindWindow(nullptr, "Echo");
    ASSERT_NE(echo, nullptr);
    const DWORD self = DWORD(::getpid());

    DWORD owner = 0;
    // The answer is the thread id, which here is the process id; the same value is stored in
    // owner.
    EXPECT_EQ(GetWindowThreadProcessId(echo, &owner), DWORD(echo_pid));
    EXPECT_EQ(owner, DWORD(echo_pid));
    EXPECT_EQ(GetWindowThreadProcessId(parent, nullptr), self);
    EXPECT_EQ(GetWindowThreadProcessId(nullptr, &owner), 0u);
    // The child reports MessageSender(), which is this test's pid because this process sent the
    // message.
    EXPECT_EQ(SendMessage(echo, sender_message, 0, 0), LRESULT(self));
    ASSERT_TRUE(PostMessage(echo, echo_message, 1, 0));
    ASSERT_TRUE(receive(back_message));
    EXPECT_EQ(senders_.back(), DWORD(echo_pid));
    // Sent back while the child waits for our answer.
    EXPECT_EQ(SendMessage(echo, ask_back_message, 0, 0), 42);
    EXPECT_EQ(senders_.back(), DWORD(echo_pid));

    ASSERT_TRUE(PostMessage(parent, add_message, 0, 0));
    ASSERT_TRUE(receive(add_message));
    EXPECT_EQ(senders_.back(), self);
    // quit_message reaches only the parent's recording procedure here; it ends no loop.
    SendMessage(parent, quit_message, 0, 0);
    EXPECT_EQ(senders_.back(), self);
    EXPECT_EQ(MessageSender(), self);
    EXPECT_EQ(MessageSenderProgram(), program_path().string());

    // The sender's program is known even when the sender ended before its message was handled.
    received_.clear();
    // Both posts queue in order: the child posts back to Parent and then exits, so its message
    // outlives its process.
    ASSERT_TRUE(PostMessage(echo, echo_message, 2, 0));
    ASSERT_TRUE(PostMessage(echo, die_message, 0, 0));
    // The child is reaped before its message is handled, and dropped from children_ so TearDown
    // does not kill a pid that may be reused.
    ASSERT_EQ(::waitpid(echo_pid, nullptr, 0), echo_pid);
    std::erase(children_, echo_pid);
    ASSERT_TRUE(receive(back_message));
    EXPECT_EQ(senders_.back(), DWORD(echo_pid));
    EXPECT_EQ(sender_programs_.back(), program_path().string()) << "a forked child runs this very program";
}

TEST_F(WindowTest, ASenderServesMessagesSentBackWhileItWaits)
{
    ASSERT_NE(parent_window(), nullptr);
    ASSERT_GT(child("Echo"), 0);
    // The child sends to this window while this thread waits for the child's answer.
    EXPECT_EQ(SendMessage(FindWindow(nullptr, "Echo"), ask_back_message, 0, 0), 42);
}

TEST_F(WindowTest, ADeadReceiverFailsTheSenderAndIsNotFound)
{
    const pid_t pid = child("Echo");
    ASSERT_GT(pid, 0);
    const HWND echo = FindWindow(nullptr, "Echo");
    ASSERT_NE(echo, nullptr);

    SetLastError(0);
    // The receiver exits before answering: SendMessage gives 0 and ERROR_INVALID_WINDOW_HANDLE.
    EXPECT_EQ(SendMessage(echo, die_message, 0, 0), 0);  // dies before it answers
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    ::waitpid(pid, nullptr, 0);
    // Only child of this test, already reaped.
    children_.clear();

    EXPECT_EQ(FindWindow(nullptr, "Echo"), nullptr);
    EXPECT_FALSE(IsWindow(echo));
    SetLastError(0);
    EXPECT_FALSE(PostMessage(echo, add_message, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_EQ(SendMessage(echo, add_message, 1, 1), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(WindowTest, AReceiverThatTakesNoMessagesFailsPostsInsteadOfBlockingThem)
{
    ASSERT_GT(child("Stalled"), 0);
    const HWND stalled = FindWindow(nullptr, "Stalled");
    // From here the child takes nothing, so posts fill its socket until one fails. The 100000
    // bound stops the loop if that never happens; error then stays ERROR_SUCCESS and the
    // expectation fails.
    ASSERT_TRUE(PostMessage(stalled, stall_message, 0, 0));
    DWORD error = ERROR_SUCCESS;
    for (int i = 0; i < 100000 && error == ERROR_SUCCESS; ++i)
        if (!PostMessage(stalled, add_message, WPARAM(i), 0))
            error = GetLastError();
    EXPECT_EQ(error, ERROR_NOT_ENOUGH_QUOTA);
}

TEST_F(WindowTest, ASharedCaptionFindsTheWindowOnTop)
{
    const pid_t first = child("Twin");
    const pid_t second = child("Twin");
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    // The later window with a shared caption is on top, so the second child answers. Once it is
    // killed, its entry is dead and FindWindow falls back to the first.
    EXPECT_EQ(SendMessage(FindWindow(nullptr, "Twin"), pid_message, 0, 0), second);
    end_child(second);
    EXPECT_EQ(SendMessage(FindWindow(nullptr, "Twin"), pid_message, 0, 0), first);
}

TEST_F(WindowTest, AnotherUsersProgramIsNeverReached)
{
    // setuid needs root.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    ASSERT_NE(parent_window(), nullptr);
    // A window registered here whose process listens as another user.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    // Opened before fork, so the child reaches the window folder through the inherited descriptor,
    // via its /proc/self/fd path.
    const UniqueFd folder = windows::open_window_folder();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The handle is the pid shifted left 8 bits with low byte 1, the same layout as the parse
        // test's handle for process 256.
        const windows::WindowEntry e{std::uint32_t(::getpid()) << 8 | 1, "Stranger", true,
                                     ::getpid(), detail::own_start_time(), 1};
        int sock = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "/proc/self/fd/%d/%d.sock", folder.get(), ::getpid());
        // Entry and socket are made under the test's user; the uid is dropped before listen, so
        // the listener belongs to another user while its window stays registered.
        if (!windows::write_entry(folder.get(), e) ||
            ::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::setuid(65534) != 0 || ::listen(sock, 4) != 0 || ::write(ready[1], "x", 1) != 1)
            ::_exit(1);
        // Exits with 3 only when a whole 32-byte frame arrives; the WNOHANG check below would then
        // see the child gone.
        for (;;) {
            const int peer = ::accept(sock, nullptr, nullptr);
            char frame[32];
            if (peer >= 0 && ::recv(peer, frame, sizeof frame, 0) == 32)
                ::_exit(3);  // a message got through
        }
    }
    children_.push_back(pid);
    char byte;
    pollfd fd{ready[0], POLLIN, 0};
    ASSERT_EQ(::poll(&fd, 1, 10000), 1);
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);

    const HWND stranger = FindWindow(nullptr, "Stranger");
    ASSERT_NE(stranger, nullptr);
    SetLastError(0);
    // Both post and send are refused with ERROR_ACCESS_DENIED, not ERROR_INVALID_WINDOW_HANDLE:
    // the window exists but belongs to another user.
    EXPECT_FALSE(PostMessage(stranger, add_message, 1, 2));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(SendMessage(stranger, add_message, 1, 2), 0);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    int status = 0;
    // 0 means the stranger is still running, so it never exited with 3.
    EXPECT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "the stranger took a message";

    // And a program of another user cannot reach this user's windows at all.
    const pid_t other = ::fork();
    if (other == 0) {
        if (::setuid(65534) != 0)
            ::_exit(1);
        // Exit 0 only when, as another user, Parent is not found and the post fails; 2 otherwise,
        // 1 if setuid failed.
        const HWND parent = FindWindow(nullptr, "Parent");
        ::_exit(parent == nullptr && !PostMessage(parent, add_message, 0, 0) ? 0 : 2);
    }
    ASSERT_EQ(::waitpid(other, &status, 0), other);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ::close(ready[0]);
    ::close(ready[1]);
}

TEST_F(WindowTest, TimersTickOnTheMessageClock)
{
    // Time moves only when the test adds to now, which the clock reads by reference.
    ULONGLONG now = 5000;
    set_message_clock([&] { return now; });
    std::vector<UINT_PTR> ticks;
    const HWND w = CreateTopLevelWindow("Timed", [&](HWND, UINT m, WPARAM wp, LPARAM) -> LRESULT {
        if (m == WM_TIMER)
            ticks.push_back(wp);
        return 0;
    });
    ASSERT_NE(w, nullptr);
    auto pump = [] {
        MSG msg;
        while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessage(&msg);
    };
    EXPECT_EQ(SetTimer(w, 789, 1000), 789u);
    EXPECT_EQ(next_timer_due(), 1000u);
    // 5999 is one ms short of the 6000 due time; the next step reaches it exactly and gives one
    // tick.
    now += 999;
    pump();
    EXPECT_TRUE(ticks.empty());
    now += 1;
    pump();
    EXPECT_EQ(ticks, std::vector<UINT_PTR>{789});
    // At 8500 the timer is 2500 ms late. One WM_TIMER comes, and the next is due a full period
    // after now (9500), so next_timer_due answers 1000, not 500.
    now += 2500;  // late ticks do not pile up: one tick, then the next a period later
    pump();
    EXPECT_EQ(ticks.size(), 2u);
    EXPECT_EQ(next_timer_due(), 1000u);

    std::vector<UINT_PTR> by_procedure;
    // Timer 7 has a procedure, which DispatchMessage calls with the timer id. At 8600 timer 789
    // (due 9500) stays quiet.
    SetTimer(w, 7, 100, [&](HWND, UINT, UINT_PTR id, DWORD) { by_procedure.push_back(id); });
    now += 100;
    pump();
    EXPECT_EQ(by_procedure, std::vector<UINT_PTR>{7});
    EXPECT_TRUE(KillTimer(w, 7));
    // Already killed, so it fails.
    EXPECT_FALSE(KillTimer(w, 7));
    DestroyWindow(w);
    // Destroying the window removes its remaining timer 789, so none runs; SetTimer on the dead
    // window then answers 0.
    EXPECT_EQ(next_timer_due(), INFINITE);
    EXPECT_EQ(SetTimer(w, 1, 10), 0u);
    // Restores the default before now, which the installed clock references, goes out of scope.
    set_message_clock({});
}

TEST_F(WindowTest, PostedMessagesComeInOrderAndQuitEndsTheLoop)
{
    const HWND w = parent_window();
    // Posted with wParam 0, 1 and 2.
    for (WPARAM i = 0; i < 3; ++i)
        PostMessage(w, back_message, i, 0);
    PostQuitMessage(4);
    // Readable while messages wait; a timeout of 0 checks without blocking.
    pollfd fd{message_queue_descriptor(), POLLIN, 0};
    EXPECT_EQ(::poll(&fd, 1, 0), 1);
    MSG msg;
    while (GetMessage(&msg, nullptr, 0, 0) > 0)
        DispatchMessage(&msg);
    // The three posts are dispatched first, in posting order; the loop then stops with WM_QUIT in
    // msg, carrying PostQuitMessage's code 4 in wParam.
    EXPECT_EQ(msg.message, WM_QUIT);
    EXPECT_EQ(msg.wParam, 4u);
    EXPECT_EQ(received_, (std::vector<std::pair<UINT, WPARAM>>{{back_message, 0}, {back_message, 1}, {back_message, 2}}));
    EXPECT_EQ(::poll(&fd, 1, 0), 0);  // nothing waits any more
}

TEST_F(WindowTest, RegisteredMessagesAreTheSameInEveryProcessAndCase)
{
    // Numbers are at least 0xC000, the same for any case of a name; an empty name answers 0.
    const UINT taskbar = RegisterWindowMessage("TaskbarCreated");
    EXPECT_GE(taskbar, 0xC000u);
    EXPECT_EQ(RegisterWindowMessage("taskbarcreated"), taskbar);
    EXPECT_NE(RegisterWindowMessage("Another"), taskbar);
    EXPECT_EQ(RegisterWindowMessage(""), 0u);
}

TEST_F(WindowTest, TrayIconsFollowAddModifyDeleteAndClicksReachTheWindow)
{
    const HWND w = parent_window();
    std::vector<std::vector<TrayIcon>> seen;
    set_tray_observer([&](const std::vector<TrayIcon>& icons) { seen.push_back(icons); });
    NOTIFYICONDATA data;
    data.hWnd = w;
    data.uID = 1;
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    data.uCallbackMessage = WM_APP + 1;
    data.hIcon = 167;
    std::strcpy(data.szTip, "Scanning");
    // No icon (w, 1) exists yet, so modify fails; after the add, a second add fails too.
    EXPECT_FALSE(Shell_NotifyIcon(NIM_MODIFY, &data));
    ASSERT_TRUE(Shell_NotifyIcon(NIM_ADD, &data));
    EXPECT_FALSE(Shell_NotifyIcon(NIM_ADD, &data));
    // Only the tip is flagged, so the tip changes and the icon stays 167.
    data.uFlags = NIF_TIP;
    data.hIcon = 999;  // not flagged: kept as it was
    std::strcpy(data.szTip, "Connected to Home");
    ASSERT_TRUE(Shell_NotifyIcon(NIM_MODIFY, &data));
    ASSERT_EQ(tray_icons().size(), 1u);
    EXPECT_EQ(tray_icons()[0].icon, 167);
    EXPECT_EQ(tray_icons()[0].tip, "Connected to Home");
    // Posts uCallbackMessage (WM_APP + 1) to w with wParam 1 and lParam WM_RBUTTONUP; receive
    // pumps it.
    ASSERT_TRUE(tray_click(w, 1, WM_RBUTTONUP));
    ASSERT_TRUE(receive(WM_APP + 1));
    ASSERT_TRUE(Shell_NotifyIcon(NIM_DELETE, &data));
    EXPECT_TRUE(tray_icons().empty());
    // One call for each successful change (add, modify, delete); the three failed calls made none.
    EXPECT_EQ(seen.size(), 3u);
    data.hWnd = reinterpret_cast<HWND>(std::uintptr_t(12345));
    // A handle that is not a window of this process makes the add fail.
    EXPECT_FALSE(Shell_NotifyIcon(NIM_ADD, &data));
    set_tray_observer({});
}

// An entry file another process wrote: read only when every number is the whole number the
// writer would have written, so that a fraction or an out-of-range value is not cut or wrapped
// into a live process's pid or start time.
TEST(WindowEntryText, NumbersAreTakenOnlyWhole)
{
    constexpr std::uint32_t handle = 256u << 8 | 1;  // a window of process 256
    // Only pid, start and z vary; caption and visibility are fixed.
    const auto text = [](std::string_view pid, std::string_view start, std::string_view z) {
        return R"({"caption":"x","visible":true,"pid":)" + std::string(pid) + R"(,"start":)" +
               std::string(start) + R"(,"z":)" + std::string(z) + "}";
    };
    struct Case {
        const char* what;
        std::string text;
        bool read;
    };
    // Only the first case is read. 257 is not the handle's process. 4294967552 is 2^32 + 256,
    // which cut to 32 bits would become 256; 18446744073709551616 is 2^64, which would wrap to 0.
    const Case cases[] = {
        {"as written", text("256", "1234", "5"), true},
        {"another process's pid", text("257", "1234", "5"), false},
        {"a fractional pid", text("256.5", "1234", "5"), false},
        {"a pid past 32 bits", text("4294967552", "1234", "5"), false},
        {"a negative start time", text("256", "-1", "5"), false},
        {"a fractional start time", text("256", "1234.5", "5"), false},
        {"a start time past 64 bits", text("256", "18446744073709551616", "5"), false},
        {"a negative place in the stack", text("256", "1234", "-5"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The pid must match the process in the handle's upper bits (256), and every number must
        // be whole, non-negative and in range.
        const std::optional<windows::WindowEntry> e = windows::parse_entry(handle, c.text);
        ASSERT_EQ(e.has_value(), c.read) << c.text;
        if (e) {
            EXPECT_EQ(e->pid, 256);
            EXPECT_EQ(e->start_time, 1234u);
            EXPECT_EQ(e->z, 5u);
        }
    }
}

}  // namespace
