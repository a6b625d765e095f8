#include "winhost/window.h"

#include "proc_stat.h"
#include "window_list.h"
#include "winhost/clock.h"
#include "winhost/error.h"
#include "winhost/host.h"
#include "winhost/program.h"

#include <fcntl.h>
#include <pthread.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace winhost {

namespace windows {
namespace {

// A message on the wire between processes; a send is answered on the same connection.
struct Frame {
    std::uint32_t kind = 0;
    std::uint32_t handle = 0;
    std::uint32_t message = 0;
    std::uint32_t status = 0;  // of a reply: ERROR_SUCCESS or the error of the send
    std::uint64_t wparam = 0;
    std::int64_t lparam = 0;
};
static_assert(sizeof(Frame) == 32);

enum FrameKind : std::uint32_t { post_frame = 1, send_frame = 2, reply_frame = 3 };

// One frame a packet. A receiver that does not take its messages fills its socket; a post then
// fails at once (as a full Windows queue fails it) rather than blocking the sender.
DWORD write_frame(int fd, const Frame& frame, bool wait = true)
{
    if (::send(fd, &frame, sizeof frame, MSG_NOSIGNAL | (wait ? 0 : MSG_DONTWAIT)) == ssize_t(sizeof frame))
        return ERROR_SUCCESS;
    return errno == EAGAIN ? ERROR_NOT_ENOUGH_QUOTA : ERROR_INVALID_WINDOW_HANDLE;
}

// The address of a socket in run/windows/, through the folder's descriptor so that any depth of
// host root fits.
sockaddr_un socket_address(int folder, pid_t pid)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "/proc/self/fd/%d/%s", folder,
                  socket_name(pid).c_str());
    return addr;
}

ucred peer_credentials(int fd)
{
    ucred cred{0, uid_t(-1), gid_t(-1)};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return {0, uid_t(-1), gid_t(-1)};
    return cred;
}

uid_t peer_uid(int fd)
{
    return peer_credentials(fd).uid;
}

// The sender of the message this thread's procedure handles; 0 for this process.
thread_local DWORD handled_sender = 0;

// Names the sender for the length of one procedure call, nested calls included.
class SenderScope {
public:
    explicit SenderScope(DWORD sender) : outer_(handled_sender) { handled_sender = sender; }
    ~SenderScope() { handled_sender = outer_; }
    SenderScope(const SenderScope&) = delete;
    SenderScope& operator=(const SenderScope&) = delete;

private:
    DWORD outer_;
};

// A connection from another process. A sent message keeps it open until answered, so that the
// answer never lands on a descriptor that meanwhile names something else.
struct Peer {
    UniqueFd fd;
    pid_t pid = 0;
    std::mutex write;
};

// Where the answer to a sent message goes: a thread of this process waiting on it, or the
// connection of the sending process.
struct Reply {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    LRESULT result = 0;
    DWORD error = ERROR_SUCCESS;
    std::shared_ptr<Peer> peer;  // the connection to answer on; null for a thread of this process

    void complete(LRESULT value, DWORD status, std::uint32_t handle)
    {
        if (peer) {
            Frame answer{reply_frame, handle, 0, status, 0, value};
            std::lock_guard lock(peer->write);
            write_frame(peer->fd.get(), answer);
            return;
        }
        std::lock_guard lock(mutex);
        result = value;
        error = status;
        done = true;
        done_cv.notify_all();
    }
};

HWND to_hwnd(std::uint32_t handle)
{
    return reinterpret_cast<HWND>(std::uintptr_t(handle));
}

// The handle's number; 0 for a value no window of ours can have.
std::uint32_t from_hwnd(HWND window)
{
    const auto value = reinterpret_cast<std::uintptr_t>(window);
    return value > 0xFFFFFFFFu ? 0 : std::uint32_t(value);
}

struct Pending {
    MSG msg;
    std::shared_ptr<Reply> reply;  // set for a sent message
};

// A window's procedure, shared by every call so that a procedure with state keeps it, and alive
// through a call that destroys its window.
using Procedure = std::shared_ptr<WNDPROC>;
using TimerProcedure = std::shared_ptr<TIMERPROC>;

struct LocalWindow {
    WindowEntry entry;
    Procedure procedure;
    std::uint64_t created = 0;
};

struct Timer {
    UINT elapse = 0;
    ULONGLONG due = 0;
    TimerProcedure procedure;
};

// The windows, queue, timers and socket of this process.
class Process {
public:
    Process() : pid_(::getpid()), start_time_(detail::own_start_time())
    {
        event_.reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
        epoll_.reset(::epoll_create1(EPOLL_CLOEXEC));
        watch(event_.get());
    }

    pid_t pid() const { return pid_; }
    // Readable while messages wait: the queue's event and the sockets of the other processes.
    int descriptor() const { return epoll_.get(); }
    std::mutex mutex;

    // ---- windows ----

    HWND create(const char* caption, WNDPROC procedure)
    {
        std::unique_lock lock(mutex);
        if (!start_listening(lock))
            return nullptr;
        if (windows_.size() >= std::size_t(windows_per_process)) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        while (windows_.count(std::uint32_t(pid_) << 8 | next_number_))
            next_number_ = next_number_ % windows_per_process + 1;
        const std::uint32_t handle = std::uint32_t(pid_) << 8 | next_number_;
        next_number_ = next_number_ % windows_per_process + 1;
        LocalWindow w{{handle, caption ? caption : "", false, pid_, start_time_, stacking_now()},
                      std::make_shared<WNDPROC>(std::move(procedure)), ++created_};
        if (!write_entry(folder_.get(), w.entry)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return nullptr;
        }
        if (ui_thread_ == std::thread::id())
            ui_thread_ = std::this_thread::get_id();
        windows_.emplace(handle, std::move(w));
        return to_hwnd(handle);
    }

    // Runs `change` on a window of this process and writes its entry anew. False when the window
    // is not one of this process.
    template <typename Change> bool update(HWND window, Change&& change)
    {
        std::lock_guard lock(mutex);
        const auto it = windows_.find(from_hwnd(window));
        if (it == windows_.end())
            return false;
        change(it->second.entry);
        write_entry(folder_.get(), it->second.entry);
        return true;
    }

    std::optional<WindowEntry> local(HWND window)
    {
        std::lock_guard lock(mutex);
        const auto it = windows_.find(from_hwnd(window));
        if (it == windows_.end())
            return std::nullopt;
        return it->second.entry;
    }

    std::vector<HWND> handles()
    {
        std::lock_guard lock(mutex);
        std::vector<std::pair<std::uint64_t, HWND>> by_age;
        for (const auto& [handle, w] : windows_)
            by_age.emplace_back(w.created, to_hwnd(handle));
        std::sort(by_age.begin(), by_age.end());
        std::vector<HWND> out;
        for (const auto& [created, window] : by_age)
            out.push_back(window);
        return out;
    }

    bool owns(std::uint32_t handle)
    {
        std::lock_guard lock(mutex);
        return windows_.count(handle) > 0;
    }

    Procedure procedure(std::uint32_t handle)
    {
        std::lock_guard lock(mutex);
        const auto it = windows_.find(handle);
        return it == windows_.end() ? nullptr : it->second.procedure;
    }

    bool destroy(HWND window)
    {
        const std::uint32_t handle = from_hwnd(window);
        const Procedure proc = procedure(handle);
        if (!proc)
            return false;
        (*proc)(window, WM_DESTROY, 0, 0);
        std::vector<std::shared_ptr<Reply>> orphans;
        {
            std::lock_guard lock(mutex);
            windows_.erase(handle);
            remove_entry(folder_.get(), handle);
            std::erase_if(timers_, [&](const auto& t) { return t.first.first == handle; });
            std::erase_if(posted_, [&](const Pending& p) { return from_hwnd(p.msg.hwnd) == handle; });
            std::erase_if(sent_, [&](Pending& p) {
                if (from_hwnd(p.msg.hwnd) != handle)
                    return false;
                orphans.push_back(std::move(p.reply));
                return true;
            });
        }
        for (const std::shared_ptr<Reply>& r : orphans)
            r->complete(0, ERROR_INVALID_WINDOW_HANDLE, handle);
        stop_listening_if_idle();
        return true;
    }

    // run/windows/ of the current host root. A process without windows follows a change of the
    // host root (tests make one per case).
    int folder()
    {
        std::unique_lock lock(mutex);
        if (folder_ && windows_.empty() && folder_root_ != configured_host_root())
            folder_.reset();
        if (!folder_) {
            folder_root_ = configured_host_root();
            try {
                folder_ = open_window_folder();
            } catch (const HostRootError& e) {
                SetLastError(e.code());
                return -1;
            }
        }
        return folder_.get();
    }

    bool is_ui_thread()
    {
        std::lock_guard lock(mutex);
        return ui_thread_ == std::this_thread::get_id();
    }

    // ---- the queue ----

    // `from_pump`: the thread that serves the queue queues it itself and takes it next, so the
    // descriptor need not be woken.
    void enqueue(Pending p, bool from_pump = false)
    {
        std::lock_guard lock(mutex);
        if (!windows_.count(from_hwnd(p.msg.hwnd))) {
            if (p.reply)
                p.reply->complete(0, ERROR_INVALID_WINDOW_HANDLE, from_hwnd(p.msg.hwnd));
            return;
        }
        p.msg.time = DWORD(clock_now());
        (p.reply ? sent_ : posted_).push_back(std::move(p));
        if (!from_pump)
            wake();
    }

    void post_quit(int code)
    {
        std::lock_guard lock(mutex);
        quit_ = true;
        quit_code_ = code;
        wake();
    }

    // Calls the procedures of the messages sent to this process's windows and answers them.
    void serve_sent()
    {
        for (;;) {
            Pending p;
            Procedure proc;
            {
                std::lock_guard lock(mutex);
                if (sent_.empty())
                    return;
                p = std::move(sent_.front());
                sent_.pop_front();
                const auto it = windows_.find(from_hwnd(p.msg.hwnd));
                if (it != windows_.end())
                    proc = it->second.procedure;
            }
            const std::uint32_t handle = from_hwnd(p.msg.hwnd);
            if (!proc) {
                p.reply->complete(0, ERROR_INVALID_WINDOW_HANDLE, handle);
                continue;
            }
            const SenderScope scope(p.msg.sender);
            p.reply->complete((*proc)(p.msg.hwnd, p.msg.message, p.msg.wParam, p.msg.lParam), ERROR_SUCCESS,
                              handle);
        }
    }

    // The next posted message, quit or due timer. Empty when there is none now.
    std::optional<MSG> take(bool remove)
    {
        std::lock_guard lock(mutex);
        if (!posted_.empty()) {
            MSG msg = posted_.front().msg;
            if (remove)
                posted_.pop_front();
            settle();
            return msg;
        }
        if (quit_) {
            if (remove)
                quit_ = false;
            settle();
            return MSG{nullptr, WM_QUIT, WPARAM(quit_code_), 0, 0, {}};
        }
        settle();
        const ULONGLONG now = clock_now();
        for (auto& [key, timer] : timers_) {
            if (timer.due > now)
                continue;
            if (remove)
                timer.due = now + timer.elapse;
            return MSG{to_hwnd(key.first), WM_TIMER, key.second, 0, DWORD(now), {}};
        }
        return std::nullopt;
    }

    DWORD next_due()
    {
        std::lock_guard lock(mutex);
        if (timers_.empty())
            return INFINITE;
        const ULONGLONG now = clock_now();
        ULONGLONG soonest = ~0ull;
        for (const auto& [key, timer] : timers_)
            soonest = std::min(soonest, timer.due);
        return soonest <= now ? 0 : DWORD(std::min<ULONGLONG>(soonest - now, INFINITE - 1));
    }

    UINT_PTR set_timer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC proc)
    {
        std::lock_guard lock(mutex);
        const std::uint32_t handle = from_hwnd(window);
        if (!windows_.count(handle)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        // Windows takes at least 10 ms between two ticks.
        elapse = std::max<UINT>(elapse, 10);
        timers_[{handle, id}] =
            Timer{elapse, clock_now() + elapse, proc ? std::make_shared<TIMERPROC>(std::move(proc)) : nullptr};
        wake();
        return id;
    }

    bool kill_timer(HWND window, UINT_PTR id)
    {
        std::lock_guard lock(mutex);
        return timers_.erase({from_hwnd(window), id}) > 0;
    }

    TimerProcedure timer_procedure(HWND window, UINT_PTR id)
    {
        std::lock_guard lock(mutex);
        const auto it = timers_.find({from_hwnd(window), id});
        return it == timers_.end() ? nullptr : it->second.procedure;
    }

    void set_clock(MessageClock clock)
    {
        std::lock_guard lock(mutex);
        clock_ = std::move(clock);
        wake();
    }

    // ---- other processes ----

    // A connection to the windows of process `pid`, checked to be this user's.
    DWORD connect(pid_t target, UniqueFd& out)
    {
        const int dir = folder();
        if (dir < 0)
            return GetLastError();
        UniqueFd sock(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
        if (!sock)
            return ERROR_NOT_ENOUGH_MEMORY;
        const sockaddr_un addr = socket_address(dir, target);
        while (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
            if (errno != EINTR)
                return ERROR_INVALID_WINDOW_HANDLE;
        if (peer_uid(sock.get()) != ::geteuid())
            return ERROR_ACCESS_DENIED;
        out = std::move(sock);
        return ERROR_SUCCESS;
    }

    DWORD post_remote(pid_t target, const Frame& frame)
    {
        std::lock_guard lock(post_mutex_);
        for (int attempt = 0; attempt < 2; ++attempt) {
            UniqueFd& fd = post_connections_[target];
            if (!fd)
                if (DWORD e = connect(target, fd))
                    return post_connections_.erase(target), e;
            const DWORD e = write_frame(fd.get(), frame, false);
            if (e != ERROR_INVALID_WINDOW_HANDLE)
                return e;
            fd.reset();  // the process ended, or restarted its socket: try once afresh
        }
        post_connections_.erase(target);
        return ERROR_INVALID_WINDOW_HANDLE;
    }

private:
    ULONGLONG clock_now() const { return clock_ ? clock_() : GetTickCount64(); }

    void wake()
    {
        if (signalled_)
            return;
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(event_.get(), &one, sizeof one);
        signalled_ = true;
    }

    // Drains the event once nothing is left to take, so that the descriptor reads as "work
    // waiting" while something waits. Called with the mutex held.
    void settle()
    {
        if (signalled_ && posted_.empty() && sent_.empty() && !quit_) {
            std::uint64_t count;
            [[maybe_unused]] ssize_t n = ::read(event_.get(), &count, sizeof count);
            signalled_ = false;
        }
    }

    bool start_listening(std::unique_lock<std::mutex>& lock)
    {
        if (listener_)
            return true;
        lock.unlock();
        const int dir = folder();
        lock.lock();
        if (dir < 0)
            return false;
        UniqueFd sock(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        const sockaddr_un addr = socket_address(folder_.get(), pid_);
        // An earlier process with this id may have left its socket and entries.
        ::unlinkat(folder_.get(), socket_name(pid_).c_str(), 0);
        remove_process_entries(folder_.get(), pid_);
        if (!sock || ::bind(sock.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(sock.get(), 64) != 0 || !watch(sock.get())) {
            SetLastError(ERROR_ACCESS_DENIED);
            return false;
        }
        listener_ = std::move(sock);
        return true;
    }

    bool watch(int fd)
    {
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.fd = fd;
        return ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &e) == 0;
    }

    // Stops listening once no window is left, and removes the socket.
    void stop_listening_if_idle()
    {
        std::lock_guard lock(mutex);
        if (!windows_.empty() || !listener_)
            return;
        ::unlinkat(folder_.get(), socket_name(pid_).c_str(), 0);
        for (const auto& [fd, peer] : peers_)
            ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, fd, nullptr);
        peers_.clear();
        ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, listener_.get(), nullptr);
        listener_.reset();
    }

public:
    ~Process()
    {
        if (::getpid() != pid_)
            return;
        for (const auto& [handle, w] : windows_)
            remove_entry(folder_.get(), handle);
        windows_.clear();
        stop_listening_if_idle();
    }

    // Takes what the other processes sent: new connections and their messages, into the queue.
    // Only the thread that serves the queue calls it, as only it reads a window's messages.
    // `wait_ms` (-1: no limit) is how long to wait for the first of them.
    void receive_from_peers(int wait_ms = 0)
    {
        std::lock_guard sockets(socket_mutex_);
        epoll_event ready[16];
        for (;;) {
            const int n = ::epoll_wait(epoll_.get(), ready, 16, wait_ms);
            if (n <= 0)
                return;
            wait_ms = 0;
            for (int i = 0; i < n; ++i) {
                const int fd = ready[i].data.fd;
                if (fd == event_.get())
                    continue;
                if (listener_ && fd == listener_.get())
                    accept_peers();
                else if (const auto it = peers_.find(fd); it != peers_.end() && !receive(it->second))
                    drop(fd);
            }
            // Each ready socket was read to its end; only a full answer may leave some behind.
            if (n < 16)
                return;
        }
    }

private:
    void accept_peers()
    {
        for (;;) {
            UniqueFd fd(::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
            if (!fd)
                return;
            // Another user's program is turned away before it says anything.
            const ucred cred = peer_credentials(fd.get());
            if (cred.uid != ::geteuid() || cred.pid <= 0 || !watch(fd.get()))
                continue;
            auto peer = std::make_shared<Peer>();
            const int number = fd.get();
            peer->fd = std::move(fd);
            peer->pid = cred.pid;
            remember_program(cred.pid);
            peers_[number] = std::move(peer);
        }
    }

    void drop(int fd)
    {
        ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, fd, nullptr);
        peers_.erase(fd);  // a sent message still unanswered keeps the connection open
    }

    // Queues the messages a peer sent, one frame a packet. False when the peer is gone or sent
    // something that is not a frame.
    bool receive(const std::shared_ptr<Peer>& peer)
    {
        constexpr unsigned batch = 16;
        Frame frames[batch];
        iovec parts[batch];
        mmsghdr packets[batch];
        for (unsigned i = 0; i < batch; ++i) {
            parts[i] = {&frames[i], sizeof(Frame)};
            packets[i] = {};
            packets[i].msg_hdr.msg_iov = &parts[i];
            packets[i].msg_hdr.msg_iovlen = 1;
        }
        for (;;) {
            const int n = ::recvmmsg(peer->fd.get(), packets, batch, MSG_DONTWAIT, nullptr);
            if (n < 0)
                return errno == EAGAIN || errno == EINTR;
            for (int i = 0; i < n; ++i) {
                const Frame& f = frames[i];
                // An empty packet is the end of the connection; anything but a frame ends it too.
                if (packets[i].msg_len != sizeof f || (packets[i].msg_hdr.msg_flags & MSG_TRUNC) ||
                    (f.kind != post_frame && f.kind != send_frame))
                    return false;
                Pending p{MSG{to_hwnd(f.handle), f.message, WPARAM(f.wparam), LPARAM(f.lparam), 0, {},
                              DWORD(peer->pid)},
                          nullptr};
                if (f.kind == send_frame) {
                    p.reply = std::make_shared<Reply>();
                    p.reply->peer = peer;
                }
                enqueue(std::move(p), true);
            }
            if (n < int(batch))
                return n > 0;
        }
    }

    const pid_t pid_;
    const std::uint64_t start_time_;
    UniqueFd event_;
    UniqueFd folder_;
    std::filesystem::path folder_root_;
    UniqueFd epoll_;
    std::mutex socket_mutex_;  // the listener's and peers' reading
    UniqueFd listener_;
    std::map<int, std::shared_ptr<Peer>> peers_;
    std::thread::id ui_thread_;
    std::map<std::uint32_t, LocalWindow> windows_;
    int next_number_ = 1;
    std::uint64_t created_ = 0;
    std::deque<Pending> posted_, sent_;
    bool quit_ = false;
    int quit_code_ = 0;
    bool signalled_ = false;  // the event was written and not yet drained
    std::map<std::pair<std::uint32_t, UINT_PTR>, Timer> timers_;
    MessageClock clock_;
    std::mutex post_mutex_;
    std::map<pid_t, UniqueFd> post_connections_;
    std::mutex programs_mutex_;
    std::map<pid_t, std::string> programs_;  // of the processes that connected, read as they did

public:
    // The program of a process that connected, as it was when it connected: it may have ended
    // by the time its last message is handled.
    std::string program_of(pid_t pid)
    {
        std::lock_guard lock(programs_mutex_);
        const auto it = programs_.find(pid);
        return it == programs_.end() ? std::string() : it->second;
    }

private:
    void remember_program(pid_t pid)
    {
        char path[PATH_MAX];
        const ssize_t n = ::readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), path, sizeof path);
        std::lock_guard lock(programs_mutex_);
        if (programs_.size() >= 1024)
            programs_.clear();  // old peers; a process that connects again is read again
        programs_[pid] = n > 0 && n < ssize_t(sizeof path) ? std::string(path, std::size_t(n)) : std::string();
    }
};

std::atomic<unsigned> forks{0};

// The process's state. A child made by fork starts with none: the parent's windows and sockets
// are not its own.
Process& process()
{
    static std::once_flag counting;
    std::call_once(counting, [] { ::pthread_atfork(nullptr, nullptr, [] { ++forks; }); });
    static std::mutex guard;
    static std::unique_ptr<Process> current;
    static unsigned made_after = 0;
    std::lock_guard lock(guard);
    if (!current || made_after != forks) {
        if (current)
            (void)current.release();  // left to the parent, whose files these still are
        current = std::make_unique<Process>();
        made_after = forks;
    }
    return *current;
}

std::optional<WindowEntry> find_entry(HWND window)
{
    if (std::optional<WindowEntry> e = process().local(window))
        return e;
    const std::uint32_t handle = from_hwnd(window);
    const int dir = process().folder();
    if (handle == 0 || dir < 0 || handle_pid(handle) == process().pid())
        return std::nullopt;
    return read_entry(dir, handle);
}

// The process a message to `window` goes to, or none when there is no such window. For a window
// of another process only the entry's presence is checked here: the connection to its process
// tells whether that one lives.
std::optional<pid_t> target_of(HWND window)
{
    Process& self = process();
    const std::uint32_t handle = from_hwnd(window);
    if (handle == 0)
        return std::nullopt;
    const pid_t pid = handle_pid(handle);
    if (pid == self.pid())
        return self.owns(handle) ? std::optional(pid) : std::nullopt;
    const int dir = self.folder();
    if (dir < 0 || !entry_exists(dir, handle))
        return std::nullopt;
    return pid;
}

// Waits for the answer to a send on `fd`, serving messages sent to this thread's windows
// meanwhile when this is the thread that owns them.
LRESULT wait_for_reply(int fd)
{
    Process& self = process();
    const bool serve = self.is_ui_thread();
    Frame answer;
    std::size_t have = 0;
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {self.descriptor(), POLLIN, 0}};
        if (::poll(fds, serve ? 2 : 1, -1) < 0) {
            if (errno == EINTR)
                continue;
            return fail(ERROR_INVALID_WINDOW_HANDLE), 0;
        }
        if (serve && fds[1].revents) {
            self.receive_from_peers();
            self.serve_sent();
        }
        if (!fds[0].revents)
            continue;
        const ssize_t n = ::recv(fd, reinterpret_cast<char*>(&answer) + have, sizeof answer - have, 0);
        if (n <= 0)
            return fail(ERROR_INVALID_WINDOW_HANDLE), 0;  // the receiver died before answering
        have += std::size_t(n);
        if (have < sizeof answer)
            continue;
        if (answer.kind != reply_frame || answer.status != ERROR_SUCCESS)
            return fail(answer.status ? answer.status : ERROR_INVALID_WINDOW_HANDLE), 0;
        return LRESULT(answer.lparam);
    }
}

}  // namespace
}  // namespace windows

using windows::process;
using windows::from_hwnd;
using windows::Process;

HWND CreateTopLevelWindow(const char* caption, WNDPROC procedure)
{
    if (!procedure)
        return fail(ERROR_INVALID_PARAMETER), nullptr;
    return process().create(caption, std::move(procedure));
}

BOOL DestroyWindow(HWND window)
{
    if (!process().destroy(window))
        return fail(ERROR_INVALID_WINDOW_HANDLE);
    return TRUE;
}

BOOL IsWindow(HWND window)
{
    return windows::find_entry(window).has_value();
}

DWORD GetWindowThreadProcessId(HWND window, DWORD* process_id)
{
    const std::optional<pid_t> owner = windows::target_of(window);
    if (!owner)
        return fail(ERROR_INVALID_WINDOW_HANDLE), 0;
    if (process_id)
        *process_id = DWORD(*owner);
    return DWORD(*owner);
}

BOOL SetWindowText(HWND window, const char* caption)
{
    if (!process().update(window, [&](windows::WindowEntry& e) { e.caption = caption ? caption : ""; }))
        return fail(ERROR_INVALID_WINDOW_HANDLE);
    return TRUE;
}

std::string window_text(HWND window)
{
    const auto e = windows::find_entry(window);
    return e ? e->caption : std::string();
}

BOOL ShowWindow(HWND window, int command)
{
    bool was = false;
    process().update(window, [&](windows::WindowEntry& e) {
        was = e.visible;
        e.visible = command != SW_HIDE;
    });
    return was;
}

BOOL IsWindowVisible(HWND window)
{
    const auto e = windows::find_entry(window);
    return e && e->visible;
}

BOOL SetForegroundWindow(HWND window)
{
    if (!process().update(window, [](windows::WindowEntry& e) { e.z = windows::stacking_now(); }))
        return fail(ERROR_ACCESS_DENIED);
    return TRUE;
}

std::vector<HWND> own_top_level_windows()
{
    return process().handles();
}

HWND FindWindow(const char* class_name, const char* caption)
{
    if (class_name && std::strcmp(class_name, "#32770") != 0)
        return nullptr;
    const int dir = process().folder();
    if (dir < 0)
        return nullptr;
    const std::string wanted = caption ? caption : "";
    std::optional<windows::WindowEntry> top;
    for (windows::WindowEntry& e : windows::live_entries(dir))
        if (e.caption == wanted && (!top || e.z > top->z))
            top = std::move(e);
    return top ? reinterpret_cast<HWND>(std::uintptr_t(top->handle)) : nullptr;
}

BOOL PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    const std::optional<pid_t> target = windows::target_of(window);
    if (!target)
        return fail(ERROR_INVALID_WINDOW_HANDLE);
    Process& self = process();
    if (*target == self.pid()) {
        self.enqueue({MSG{window, message, wParam, lParam, 0, {}}, nullptr});
        return TRUE;
    }
    const windows::Frame frame{windows::post_frame, from_hwnd(window), message, 0, wParam,
                               std::int64_t(lParam)};
    if (DWORD e = self.post_remote(*target, frame)) {
        windows::find_entry(window);  // forgets the window of a process that has ended
        return fail(e);
    }
    return TRUE;
}

LRESULT SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    const std::optional<pid_t> target = windows::target_of(window);
    if (!target)
        return fail(ERROR_INVALID_WINDOW_HANDLE), 0;
    Process& self = process();
    const std::uint32_t handle = from_hwnd(window);
    if (*target == self.pid()) {
        if (self.is_ui_thread()) {
            const windows::Procedure proc = self.procedure(handle);
            const windows::SenderScope scope(0);
            return proc ? (*proc)(window, message, wParam, lParam) : 0;
        }
        auto reply = std::make_shared<windows::Reply>();
        self.enqueue({MSG{window, message, wParam, lParam, 0, {}}, reply});
        std::unique_lock lock(reply->mutex);
        reply->done_cv.wait(lock, [&] { return reply->done; });
        if (reply->error)
            return fail(reply->error), 0;
        return reply->result;
    }
    UniqueFd fd;
    if (DWORD e = self.connect(*target, fd)) {
        windows::find_entry(window);  // forgets the window of a process that has ended
        return fail(e), 0;
    }
    const windows::Frame frame{windows::send_frame, handle, message, 0, wParam, std::int64_t(lParam)};
    if (DWORD e = windows::write_frame(fd.get(), frame))
        return fail(e), 0;
    return windows::wait_for_reply(fd.get());
}

UINT RegisterWindowMessage(const char* name)
{
    if (!name || !*name)
        return fail(ERROR_INVALID_PARAMETER);
    std::uint32_t hash = 2166136261u;  // FNV-1a of the name in capitals
    for (const char* c = name; *c; ++c)
        hash = (hash ^ std::uint8_t(std::toupper(std::uint8_t(*c)))) * 16777619u;
    return 0xC000 + hash % 0x4000;
}

void PostQuitMessage(int exit_code)
{
    process().post_quit(exit_code);
}

BOOL PeekMessage(MSG* msg, HWND, UINT, UINT, UINT remove)
{
    if (!msg)
        return fail(ERROR_INVALID_PARAMETER);
    Process& self = process();
    self.receive_from_peers();
    self.serve_sent();
    const std::optional<MSG> next = self.take(remove & PM_REMOVE);
    if (!next)
        return FALSE;
    *msg = *next;
    return TRUE;
}

BOOL GetMessage(MSG* msg, HWND, UINT, UINT)
{
    if (!msg)
        return fail(ERROR_INVALID_PARAMETER), -1;
    Process& self = process();
    for (;;) {
        self.serve_sent();
        if (const std::optional<MSG> next = self.take(true)) {
            *msg = *next;
            return msg->message != WM_QUIT;
        }
        // Waits for what other processes send, a post from another thread, or the next timer.
        const DWORD due = self.next_due();
        self.receive_from_peers(due == INFINITE ? -1 : int(std::min<DWORD>(due, 1000)));
    }
}

LRESULT DispatchMessage(const MSG* msg)
{
    if (!msg || !msg->hwnd)
        return 0;
    Process& self = process();
    const windows::SenderScope scope(msg->sender);
    if (msg->message == WM_TIMER)
        if (const windows::TimerProcedure timer = self.timer_procedure(msg->hwnd, msg->wParam)) {
            (*timer)(msg->hwnd, WM_TIMER, msg->wParam, msg->time);
            return 0;
        }
    const windows::Procedure proc = self.procedure(from_hwnd(msg->hwnd));
    return proc ? (*proc)(msg->hwnd, msg->message, msg->wParam, msg->lParam) : 0;
}

DWORD MessageSender()
{
    return windows::handled_sender ? windows::handled_sender : DWORD(::getpid());
}

std::string MessageSenderProgram()
{
    if (!windows::handled_sender)
        return program_path().string();
    return process().program_of(pid_t(windows::handled_sender));
}

UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse_ms, TIMERPROC procedure)
{
    return process().set_timer(window, id, elapse_ms, std::move(procedure));
}

BOOL KillTimer(HWND window, UINT_PTR id)
{
    return process().kill_timer(window, id) ? TRUE : fail(ERROR_INVALID_PARAMETER);
}

int message_queue_descriptor()
{
    return process().descriptor();
}

DWORD next_timer_due()
{
    return process().next_due();
}

void set_message_clock(MessageClock clock)
{
    process().set_clock(std::move(clock));
}

}  // namespace winhost
