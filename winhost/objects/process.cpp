/*
 * Implements Win32 process handles on top of Linux pidfds. A ProcessObject holds one pidfd plus
 * the pid and start time that name the process; for a process started here it also shares a
 * ChildState with the Reaper. The Reaper's single thread waits on every child's pidfd through
 * epoll, reaps the child with waitpid and publishes its exit code under ChildState's lock. Other
 * processes are watched only through their pidfd, and their exit code comes from /proc while they
 * are zombies. The Children registry lets OpenProcess find the ChildState of a process started
 * here, matched by pid and start time.
 */
#include "winhost/process.h"

#include "winhost/clock.h"
#include "winhost/error.h"
#include "proc_stat.h"
#include "process_internal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <map>
#include <system_error>
#include <thread>

namespace winhost {

namespace detail {

namespace {

// How long terminate waits, after SIGKILL, for the process to end; the outcome of that wait is not
// reported.
constexpr int terminate_wait_ms = 5000;

// Called through syscall(): the C library's declarations of these lack C linkage for C++.
int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

int signal_pidfd(int pidfd, int signal)
{
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

// Maps a waitpid status to an exit code. A normal exit gives its status byte. A death by SIGKILL
// gives the code TerminateProcess recorded, when there is one. Any other signal, such as SIGTERM
// (15), gives EXIT_CODE_SIGNAL_BASE + 15; an unrecorded SIGKILL gives EXIT_CODE_SIGNAL_BASE + 9.
DWORD decode_status(int status, const std::optional<DWORD>& terminated_with)
{
    if (WIFEXITED(status))
        return static_cast<DWORD>(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) {
        if (terminated_with && WTERMSIG(status) == SIGKILL)
            return *terminated_with;
        return EXIT_CODE_SIGNAL_BASE + static_cast<DWORD>(WTERMSIG(status));
    }
    return EXIT_CODE_UNKNOWN;
}

// Reaps the processes we started as soon as they end, so none stays a zombie, and keeps their
// exit codes. One thread sleeps on all their pidfds.
class Reaper {
public:
    // The eventfd is registered before the thread starts, so run() can always be woken to stop. It
    // is nonblocking, so draining it never stalls the loop.
    Reaper()
        : epoll_(::epoll_create1(EPOLL_CLOEXEC)), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    {
        if (epoll_ < 0 || wake_ < 0)
            throw std::system_error(errno, std::generic_category(), "reaper");
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = wake_;
        ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &event);
        thread_ = std::thread([this] { run(); });
    }

    // stop_ is set before the wake write, so the loop sees it once epoll_wait returns and exits
    // before join. Pidfds of children still running are closed without reaping them.
    ~Reaper()
    {
        stop_ = true;
        const std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(wake_, &one, sizeof one);
        thread_.join();
        for (auto& [fd, child] : children_)
            ::close(fd);
        ::close(wake_);
        ::close(epoll_);
    }

    Reaper(const Reaper&) = delete;
    Reaper& operator=(const Reaper&) = delete;

    // Takes `pidfd`.
    bool watch(std::shared_ptr<ChildState> child, int pidfd)
    {
        // The lock keeps children_ and the epoll set in step with reap(), and the map entry is
        // made only once the pidfd is in the epoll set. On failure the pidfd is closed here, so
        // the caller must never close it, whatever the result.
        std::lock_guard guard(lock_);
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = pidfd;
        if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, pidfd, &event) != 0) {
            ::close(pidfd);
            return false;
        }
        children_[pidfd] = std::move(child);
        return true;
    }

private:
    void run()
    {
        epoll_event events[16];
        // epoll_wait has no timeout: only a readable pidfd or the eventfd wakes it. An interrupted
        // wait gives n < 0, and the loop simply retries.
        while (!stop_) {
            const int n = ::epoll_wait(epoll_, events, 16, -1);
            for (int i = 0; i < n; ++i) {
                // The eventfd counter is drained so it does not keep epoll_wait returning at once.
                if (events[i].data.fd == wake_) {
                    std::uint64_t value;
                    [[maybe_unused]] auto r = ::read(wake_, &value, sizeof value);
                } else {
                    reap(events[i].data.fd);
                }
            }
        }
    }

    // The entry is removed and its pidfd closed under the lock, while waitpid runs after it so
    // watch() is not held up. A pidfd no longer in the map is ignored.
    void reap(int pidfd)
    {
        std::shared_ptr<ChildState> child;
        {
            std::lock_guard guard(lock_);
            auto it = children_.find(pidfd);
            if (it == children_.end())
                return;
            child = std::move(it->second);
            children_.erase(it);
            ::epoll_ctl(epoll_, EPOLL_CTL_DEL, pidfd, nullptr);
            ::close(pidfd);
        }
        int status = 0;
        pid_t r;
        do {
            // The pidfd was reported readable, so the child has ended and a blocking waitpid
            // returns at once.
            r = ::waitpid(child->pid, &status, 0);
        } while (r < 0 && errno == EINTR);
        // Setting exit_code under child->lock and then notifying wakes ProcessObject::wait and
        // exit_code, which both wait for it to be set.
        std::lock_guard guard(child->lock);
        child->exit_code = r == child->pid ? decode_status(status, child->terminated_with)
                                           : EXIT_CODE_UNKNOWN;  // reaped by someone else
        child->ended.notify_all();
    }

    int epoll_;
    int wake_;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    // Keyed by pidfd, the value epoll reports back in data.fd.
    std::map<int, std::shared_ptr<ChildState>> children_;
    std::thread thread_;
};

// Built on first use, which starts the reaper thread; a setup failure throws std::system_error to
// the caller.
Reaper& reaper()
{
    static Reaper instance;
    return instance;
}

// The children we started, for OpenProcess by id.
class Children {
public:
    // Each add first drops entries whose ChildState has no owner left, so the map does not grow
    // with every child started. A reused pid overwrites its old entry.
    void add(const std::shared_ptr<ChildState>& child)
    {
        std::lock_guard guard(lock_);
        std::erase_if(children_, [](const auto& entry) { return entry.second.expired(); });
        children_[child->pid] = child;
    }

    // A live entry matches only when the start time agrees, so a pid reused by an unrelated
    // process gets no ChildState.
    std::shared_ptr<ChildState> find(pid_t pid, std::uint64_t start_time)
    {
        std::lock_guard guard(lock_);
        auto it = children_.find(pid);
        if (it == children_.end())
            return nullptr;
        auto child = it->second.lock();
        return child && child->start_time == start_time ? child : nullptr;
    }

private:
    std::mutex lock_;
    std::map<pid_t, std::weak_ptr<ChildState>> children_;
};

Children& children()
{
    static Children instance;
    return instance;
}

// A negative count means no limit, which ppoll takes as a null timeout; 1500 gives {1 s, 500000000
// ns}.
std::optional<timespec> timeout_of(int milliseconds)
{
    if (milliseconds < 0)
        return std::nullopt;
    return timespec{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
}

// Stands for a child's main thread by forwarding waits and exit codes to the process, so the
// thread ends exactly when the process does.
class ChildMainThread final : public ThreadLike {
public:
    explicit ChildMainThread(std::shared_ptr<ProcessObject> process) : process_(std::move(process))
    {
    }
    DWORD wait(DWORD milliseconds) override { return process_->wait(milliseconds); }
    std::optional<DWORD> exit_code() override { return process_->exit_code(); }

private:
    std::shared_ptr<ProcessObject> process_;
};

// Every pidfd_open failure is reported as ERROR_TOO_MANY_OPEN_FILES. The object has no ChildState,
// since no reaper watches this process.
std::shared_ptr<ProcessObject> open_self()
{
    const pid_t self = ::getpid();
    const int fd = open_pidfd(self);
    if (fd < 0) {
        SetLastError(ERROR_TOO_MANY_OPEN_FILES);
        return nullptr;
    }
    return std::make_shared<ProcessObject>(self, fd, own_start_time(), nullptr);
}

}  // namespace

ProcessObject::ProcessObject(pid_t pid, int pidfd, std::uint64_t start_time,
                             std::shared_ptr<ChildState> child)
    : pid_(pid), pidfd_(pidfd), start_time_(start_time), child_(std::move(child))
{
}

ProcessObject::~ProcessObject() { ::close(pidfd_); }

// The pidfd becomes readable once the process has ended: true then, false on timeout or error. 0
// only checks, and -1 waits without limit.
bool ProcessObject::ended(int milliseconds)
{
    pollfd fd{pidfd_, POLLIN, 0};
    const auto timeout = timeout_of(milliseconds);
    int r;
    do {
        r = ::ppoll(&fd, 1, timeout ? &*timeout : nullptr, nullptr);
    } while (r < 0 && errno == EINTR);
    return r > 0;
}

DWORD ProcessObject::wait(DWORD milliseconds)
{
    // For a child the wait is on the reaper's condition, not the pidfd, so WAIT_OBJECT_0 comes
    // back only once the exit code has been recorded.
    if (child_) {
        std::unique_lock guard(child_->lock);
        auto done = [&] { return child_->exit_code.has_value(); };
        if (milliseconds == INFINITE) {
            child_->ended.wait(guard, done);
            return WAIT_OBJECT_0;
        }
        return child_->ended.wait_for(guard, std::chrono::milliseconds(milliseconds), done)
            ? WAIT_OBJECT_0
            : WAIT_TIMEOUT;
    }
    // ppoll takes any DWORD count of milliseconds in one go.
    if (milliseconds == INFINITE)
        return ended(-1) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
    pollfd fd{pidfd_, POLLIN, 0};
    const timespec timeout{static_cast<time_t>(milliseconds / 1000),
                           static_cast<long>(milliseconds % 1000) * 1000000L};
    int r;
    do {
        r = ::ppoll(&fd, 1, &timeout, nullptr);
    } while (r < 0 && errno == EINTR);
    return r > 0 ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

std::optional<DWORD> ProcessObject::exit_code()
{
    // final_code_ keeps the first code found, so later calls agree even after the zombie is gone.
    // lock_ is taken before child_->lock; nothing in this file nests them the other way round.
    std::lock_guard guard(lock_);
    if (final_code_)
        return final_code_;
    if (child_) {
        std::unique_lock child_guard(child_->lock);
        if (!child_->exit_code) {
            if (!ended(0))
                return std::nullopt;
            // It has ended: the reaper is about to record how.
            child_->ended.wait(child_guard, [&] { return child_->exit_code.has_value(); });
        }
        final_code_ = child_->exit_code;
        return final_code_;
    }
    if (!ended(0))
        return std::nullopt;
    // A process not started here is readable only while a zombie. The start time check stops a
    // reused pid's stat from being taken for it. Once its parent has reaped it, only a recorded
    // TerminateProcess code or EXIT_CODE_UNKNOWN is left.
    const auto stat = read_proc_stat(pid_);
    if (stat && stat->start_time == start_time_ && stat->state == 'Z' && stat->exit_status)
        final_code_ = decode_status(*stat->exit_status, terminated_with_);
    else
        final_code_ = terminated_with_.value_or(EXIT_CODE_UNKNOWN);
    return final_code_;
}

bool ProcessObject::terminate(UINT code)
{
    // Only the low 8 bits of the code survive in an exit status, so 258 becomes 2.
    if (pid_ == ::getpid())
        ::_exit(static_cast<int>(code & 0xFF));
    if (ended(0)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    {
        // The code is stored before the kill, so decode_status, here or in the reaper, puts it in
        // place of the SIGKILL it will find.
        std::lock_guard guard(lock_);
        terminated_with_ = code;
    }
    if (child_) {
        std::lock_guard guard(child_->lock);
        child_->terminated_with = code;
    }
    if (signal_pidfd(pidfd_, SIGKILL) != 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    // Waits up to terminate_wait_ms so an exit code query made soon after sees the end; true is
    // returned even if this wait times out.
    ended(terminate_wait_ms);
    return true;
}

// The ProcessObject keeps the pidfd from pidfd_open and the reaper gets a duplicate, because the
// reaper closes its own copy when it reaps. The start time is 0 when /proc could not be read.
std::shared_ptr<ProcessObject> adopt_child(pid_t pid)
{
    auto child = std::make_shared<ChildState>();
    child->pid = pid;
    const auto stat = read_proc_stat(pid);
    child->start_time = stat ? stat->start_time : 0;
    const int fd = detail::open_pidfd(pid);
    const int watched = fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
    bool ok = watched >= 0;
    if (ok) {
        try {
            ok = reaper().watch(child, watched);
        } catch (const std::exception&) {
            ::close(watched);
            ok = false;
        }
    }
    if (!ok) {
        // Without a watch nobody would reap it: do not leave it running unmanaged.
        if (fd >= 0)
            ::close(fd);
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        // Every failure, from pidfd_open to the reaper's setup, is reported as
        // ERROR_NOT_ENOUGH_MEMORY.
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // Registered only after the watch succeeded, so OpenProcess never finds a child the reaper
    // does not know.
    children().add(child);
    return std::make_shared<ProcessObject>(pid, fd, child->start_time, std::move(child));
}

std::shared_ptr<ThreadLike> main_thread_of(std::shared_ptr<ProcessObject> process)
{
    return std::make_shared<ChildMainThread>(std::move(process));
}

HANDLE current_process_pseudo_handle() { return reinterpret_cast<HANDLE>(-1); }

// Kept across calls, but opened again when getpid() differs, as in a forked child, so the child
// gets a pidfd on itself and not on its parent.
std::shared_ptr<KernelObject> current_process_object()
{
    static std::mutex lock;
    static std::shared_ptr<ProcessObject> self;
    std::lock_guard guard(lock);
    if (!self || self->pid() != ::getpid())
        self = open_self();
    return self;
}

DWORD current_process_access() { return PROCESS_ALL_ACCESS; }

}  // namespace detail

using detail::ProcessObject;

DWORD GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }

HANDLE GetCurrentProcess() { return detail::current_process_pseudo_handle(); }

HANDLE OpenProcess(DWORD access, BOOL, DWORD process_id)
{
    // 0 and anything above INT_MAX are refused before the value is converted to pid_t.
    if (process_id == 0 || process_id > static_cast<DWORD>(INT_MAX)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const auto pid = static_cast<pid_t>(process_id);
    if (pid == ::getpid()) {
        auto self = detail::open_self();
        return self ? insert_handle(std::move(self), access) : nullptr;
    }
    const int fd = detail::open_pidfd(pid);
    if (fd < 0) {
        // ESRCH or EINVAL means there is no such process; other errors, such as running out of
        // descriptors, become ERROR_TOO_MANY_OPEN_FILES.
        SetLastError(errno == ESRCH || errno == EINVAL ? ERROR_INVALID_PARAMETER
                                                       : ERROR_TOO_MANY_OPEN_FILES);
        return nullptr;
    }
    // The /proc entry read before the pidfd is checked still live describes that very process.
    const auto stat = detail::read_proc_stat(pid);
    // Signal 0 sends nothing but tests the target: ESRCH means it has ended, EPERM that it exists
    // but cannot be signalled. errno is saved at once, before anything can change it.
    const bool signalled = detail::signal_pidfd(fd, 0) == 0;
    const int err = errno;
    if (!stat || (!signalled && err == ESRCH)) {
        ::close(fd);
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // A process that cannot be signalled can still be opened, unless the caller asked for
    // PROCESS_TERMINATE.
    if (!signalled && (access & PROCESS_TERMINATE)) {
        ::close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    // When this process started it, the object shares the reaper's ChildState, so waits and exit
    // codes come from the reaper rather than from /proc.
    auto child = detail::children().find(pid, stat->start_time);
    return insert_handle(
        std::make_shared<ProcessObject>(pid, fd, stat->start_time, std::move(child)), access);
}

BOOL GetExitCodeProcess(HANDLE process, DWORD* exit_code)
{
    if (!exit_code) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto object = object_from_handle<ProcessObject>(process, 0);
    if (!object)
        return FALSE;
    // The handle is looked up with no access required; either of the two query rights is then
    // accepted.
    if (!(handle_access(process) &
          (PROCESS_QUERY_INFORMATION | PROCESS_QUERY_LIMITED_INFORMATION))) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    *exit_code = object->exit_code().value_or(STILL_ACTIVE);
    return TRUE;
}

BOOL TerminateProcess(HANDLE process, UINT exit_code)
{
    auto object = object_from_handle<ProcessObject>(process, PROCESS_TERMINATE);
    if (!object)
        return FALSE;
    return object->terminate(exit_code) ? TRUE : FALSE;
}

DWORD GetProcessId(HANDLE process)
{
    auto object = object_from_handle<ProcessObject>(process, 0);
    // Gives 0 when the handle is not a process handle.
    return object ? static_cast<DWORD>(object->pid()) : 0;
}

}  // namespace winhost
