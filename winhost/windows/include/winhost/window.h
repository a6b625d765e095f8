// Top-level windows and the messages between them, as the suite's two programs with windows use
// them: find a window by its caption, post and send (message, wParam, lParam) to it from any
// process of the same user, window timers, and the message loop.
//
// Only top-level windows exist here: the controls inside a dialog are the view's business. Each
// process has one message queue, served by the thread that runs its message loop (the programs'
// user-interface thread); the windows it creates belong to that queue.
//
// A window is registered under the host root's run/windows/ with its caption and visibility, and
// its process listens there on a socket of its own, read by the thread that serves the queue (no
// thread of its own); a connection from another user is refused on both ends. A window whose
// process has died is never found and never blocks a sender: posting or sending to it fails with
// ERROR_INVALID_WINDOW_HANDLE. A receiver that takes no messages fills its socket, and posts to it
// then fail with ERROR_NOT_ENOUGH_QUOTA.
#pragma once

#include "winhost/types.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace winhost {

using HWND = struct HWND__*;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using UINT_PTR = std::uintptr_t;

struct POINT {
    LONG x = 0;
    LONG y = 0;
};

struct MSG {
    HWND hwnd = nullptr;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    DWORD time = 0;
    POINT pt;
    // Not in Windows' MSG: the id of the process that posted it; 0 for this process.
    DWORD sender = 0;
};

constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_RBUTTONUP = 0x0205;
constexpr UINT WM_USER = 0x0400;
constexpr UINT WM_APP = 0x8000;

constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOW = 5;
constexpr int SW_RESTORE = 9;

constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;

constexpr WORD LOWORD(std::uintptr_t v) { return WORD(v & 0xFFFF); }
constexpr WORD HIWORD(std::uintptr_t v) { return WORD((v >> 16) & 0xFFFF); }
constexpr WPARAM MAKEWPARAM(WORD low, WORD high) { return WPARAM(low) | WPARAM(high) << 16; }

// The window procedure: a plain function object instead of a window class.
using WNDPROC = std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)>;
using TIMERPROC = std::function<void(HWND, UINT, UINT_PTR, DWORD)>;

// Creates a top-level window of this process, hidden, with the dialog class "#32770" and the
// given caption, and registers it so that other programs find it. Null when the host root's
// run/ folder cannot be used (GetLastError tells why).
HWND CreateTopLevelWindow(const char* caption, WNDPROC procedure);

// Sends WM_DESTROY to the window, removes its timers and its registration.
BOOL DestroyWindow(HWND window);

// Whether the window exists: a window of this process not yet destroyed, or a registered window
// of a running process of this user.
BOOL IsWindow(HWND window);

// The id of the process that made the window into *process_id (when given). Answers the id of
// the thread that serves its messages, which here is that of the process (one queue a process);
// 0 with ERROR_INVALID_WINDOW_HANDLE when the window does not exist.
DWORD GetWindowThreadProcessId(HWND window, DWORD* process_id);

BOOL SetWindowText(HWND window, const char* caption);
// The caption of any window this process can find; empty when there is none.
std::string window_text(HWND window);

// SW_HIDE hides, every other command shows. Answers whether the window was visible before.
BOOL ShowWindow(HWND window, int command);
BOOL IsWindowVisible(HWND window);
// Puts the window on top of the others with its caption, so that FindWindow prefers it.
BOOL SetForegroundWindow(HWND window);

// The top-level windows of this process, in the order they were created.
std::vector<HWND> own_top_level_windows();

// The top-level window whose caption is exactly `caption`, of any process of this user; the one
// on top (the last created or brought forward) when several share it. `class_name` is null or
// "#32770". Null when there is none.
HWND FindWindow(const char* class_name, const char* caption);

// Queues the message for the window and returns at once. FALSE with ERROR_INVALID_WINDOW_HANDLE
// when the window does not exist (or its process ends before it takes the message),
// ERROR_ACCESS_DENIED when it belongs to another user.
BOOL PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Calls the window's procedure in the thread that owns it and waits for its answer. While it
// waits, messages sent to this thread's windows are served, so two windows sending to each other
// do not deadlock. 0 with the errors of PostMessage when the window does not exist or its process
// ends before it answers.
LRESULT SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The same message number for the same name (case-insensitive) in every process, in
// 0xC000..0xFFFF.
UINT RegisterWindowMessage(const char* name);

// Posts the quit message: the message loop's GetMessage then answers FALSE.
void PostQuitMessage(int exit_code);

// Takes the next message for this process's windows, waiting for one; timers that are due come
// when nothing else waits. FALSE for WM_QUIT, -1 on an error. Only `hwnd` null and a zero filter
// are supported.
BOOL GetMessage(MSG* msg, HWND hwnd, UINT filter_min, UINT filter_max);
// The same without waiting: FALSE when nothing is there.
BOOL PeekMessage(MSG* msg, HWND hwnd, UINT filter_min, UINT filter_max, UINT remove);
// Calls the procedure of the message's window (or the timer's procedure) and gives its answer.
LRESULT DispatchMessage(const MSG* msg);

// Not in Windows: the id of the process whose message the calling thread's window procedure is
// handling (its poster or sender, as the socket's credentials show it), so that a window can
// refuse what only its own process may ask; this process's id outside any message.
DWORD MessageSender();
// The full path of that process's program, as it was when the process connected (it may have
// ended since); this program's outside any message, empty when it could not be read.
std::string MessageSenderProgram();

// Starts or restarts timer `id` of the window: WM_TIMER every `elapse_ms` milliseconds of the
// message clock. Answers the id, or 0 when the window is not one of this process.
UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse_ms, TIMERPROC procedure = {});
BOOL KillTimer(HWND window, UINT_PTR id);

// ---- for the program's event loop and for tests ----

// A descriptor that is readable while messages wait in this process's queue: an event loop
// that is not GetMessage (Qt's) watches it and then drains the queue with PeekMessage.
int message_queue_descriptor();

// Milliseconds until the next timer of this process is due (0 when one is due now), or INFINITE
// when no timer runs.
DWORD next_timer_due();

// The clock window timers run on, in milliseconds; GetTickCount64 by default. Tests install
// a clock they move. An empty function restores the default.
using MessageClock = std::function<ULONGLONG()>;
void set_message_clock(MessageClock clock);

}  // namespace winhost
