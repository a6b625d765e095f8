// Process and thread objects as the handle table holds them. Internal to winhost.
#pragma once

#include "winhost/handles.h"

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

namespace winhost::detail {

// A process this process started: the reaper fills in its exit code.
struct ChildState {
    pid_t pid = 0;
    std::uint64_t start_time = 0;
    std::mutex lock;
    std::condition_variable ended;
    std::optional<DWORD> exit_code;        // set once reaped
    std::optional<DWORD> terminated_with;  // set by TerminateProcess before it kills
};

class ProcessObject final : public KernelObject {
public:
    // `pidfd` is owned from now on; `child` is set for a process we started.
    ProcessObject(pid_t pid, int pidfd, std::uint64_t start_time,
                  std::shared_ptr<ChildState> child);
    ~ProcessObject() override;
    ProcessObject(const ProcessObject&) = delete;
    ProcessObject& operator=(const ProcessObject&) = delete;

    DWORD wait(DWORD milliseconds) override;

    // Empty while the process runs.
    std::optional<DWORD> exit_code();

    // False with the last error set.
    bool terminate(UINT code);

    pid_t pid() const { return pid_; }

private:
    bool ended(int milliseconds);

    pid_t pid_;
    int pidfd_;
    std::uint64_t start_time_;
    std::shared_ptr<ChildState> child_;
    std::mutex lock_;
    std::optional<DWORD> final_code_;
    std::optional<DWORD> terminated_with_;
};

// What a thread handle is: something that ends with an exit code.
class ThreadLike : public KernelObject {
public:
    // Empty while the thread runs.
    virtual std::optional<DWORD> exit_code() = 0;
};

// Starts watching a child just spawned (reaping it when it ends) and returns its process object.
// Empty with the last error set when the child cannot be watched.
std::shared_ptr<ProcessObject> adopt_child(pid_t pid);

// A child's main thread: ends with the process.
std::shared_ptr<ThreadLike> main_thread_of(std::shared_ptr<ProcessObject> process);

// Whether a file name ends in ".exe", in any case.
bool has_exe_extension(std::string_view name);

HANDLE current_process_pseudo_handle();
std::shared_ptr<KernelObject> current_process_object();
DWORD current_process_access();

}  // namespace winhost::detail
