/*
 * Runs a callable on a detached std::thread and exposes it as a waitable handle. ThreadObject
 * keeps the exit code under a mutex; finish stores it and wakes wait, and GetExitCodeThread reads
 * it, reporting STILL_ACTIVE until then. create_thread inserts the handle before it starts the
 * thread, then blocks on a promise until the thread has reported its kernel tid.
 */
#include "winhost/thread.h"

#include "winhost/clock.h"
#include "winhost/error.h"
#include "winhost/process.h"
#include "process_internal.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace winhost {

namespace {

class ThreadObject final : public detail::ThreadLike {
public:
    // The predicate returns at once for a thread that already ended, and it also covers spurious
    // wakeups; a finite timeout is relative, and 0 just checks.
    DWORD wait(DWORD milliseconds) override
    {
        std::unique_lock guard(lock_);
        auto done = [&] { return exit_code_.has_value(); };
        if (milliseconds == INFINITE) {
            ended_.wait(guard, done);
            return WAIT_OBJECT_0;
        }
        return ended_.wait_for(guard, std::chrono::milliseconds(milliseconds), done) ? WAIT_OBJECT_0
                                                                                     : WAIT_TIMEOUT;
    }

    std::optional<DWORD> exit_code() override
    {
        std::lock_guard guard(lock_);
        return exit_code_;
    }

    // Called once, by the thread itself, after the body returns.
    void finish(DWORD code)
    {
        std::lock_guard guard(lock_);
        exit_code_ = code;
        ended_.notify_all();
    }

private:
    std::mutex lock_;
    std::condition_variable ended_;
    std::optional<DWORD> exit_code_;
};

}  // namespace

HANDLE create_thread(std::function<DWORD()> body, DWORD* thread_id)
{
    if (!body) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto object = std::make_shared<ThreadObject>();
    // The handle is made first, so a failed insert never leaves a thread running.
    HANDLE handle = insert_handle(object, THREAD_ALL_ACCESS);
    if (!handle)
        return nullptr;
    std::promise<DWORD> started;
    auto id = started.get_future();
    try {
        // The thread keeps its object alive: closing the handle does not end the thread.
        std::thread([object, body = std::move(body), started = std::move(started)]() mutable {
            // The id is published before the body runs, so id.get below waits only for the thread
            // to start, not for it to end.
            started.set_value(static_cast<DWORD>(::gettid()));
            object->finish(body());
        }).detach();
    } catch (const std::system_error&) {
        // Closing the handle drops the only other reference, so the object goes with it.
        CloseHandle(handle);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    const DWORD tid = id.get();
    if (thread_id)
        *thread_id = tid;
    return handle;
}

BOOL GetExitCodeThread(HANDLE thread, DWORD* exit_code)
{
    if (!exit_code) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto object = object_from_handle<detail::ThreadLike>(thread, THREAD_QUERY_INFORMATION);
    if (!object)
        return FALSE;
    *exit_code = object->exit_code().value_or(STILL_ACTIVE);
    return TRUE;
}

DWORD GetCurrentThreadId() { return static_cast<DWORD>(::gettid()); }

}  // namespace winhost
