/*
 * Lists processes for the Toolhelp snapshot API. process_snapshot walks /proc, keeping the calling
 * process and any process whose starting environment names the same host root. For each one it
 * reads the stat line and builds a name ending in .exe from the executable.
 * CreateToolhelp32Snapshot freezes that list in a SnapshotObject, and Process32First and
 * Process32Next step through it with a cursor held under the object's lock.
 */
#include "winhost/error.h"
#include "winhost/host.h"
#include "winhost/unique_fd.h"
#include "proc_stat.h"
#include "winhost/process.h"
#include "process_internal.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <cerrno>
#include <filesystem>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

namespace winhost {

namespace fs = std::filesystem;

namespace {

std::string program_name(pid_t pid, const std::string& comm)
{
    std::error_code ec;
    std::string target = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).native();
    constexpr std::string_view deleted = " (deleted)";
    if (!ec && target.ends_with(deleted))
        target.resize(target.size() - deleted.size());
    std::string name = ec || target.empty() ? comm : fs::path(target).filename().native();
    if (!detail::has_exe_extension(name))
        name += ".exe";
    return name;
}

// Only positive, all-digit names are pids, so /proc entries such as self are skipped.
std::optional<pid_t> pid_of(const std::string& entry)
{
    pid_t pid = 0;
    auto [end, ec] = std::from_chars(entry.data(), entry.data() + entry.size(), pid);
    if (ec != std::errc{} || end != entry.data() + entry.size() || pid <= 0)
        return std::nullopt;
    return pid;
}

// The environment a process started with, as NAME=value entries; nothing when it cannot be read
// (another user's process, or one that ended).
std::optional<std::vector<std::string>> environment_of(pid_t pid)
{
    // An environment larger than this is not a program of ours.
    constexpr std::size_t limit = 1 << 20;
    const UniqueFd fd(::open(("/proc/" + std::to_string(pid) + "/environ").c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return std::nullopt;
    std::string block;
    char chunk[16384];
    for (ssize_t n; (n = ::read(fd.get(), chunk, sizeof chunk)) != 0;) {
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        block.append(chunk, std::size_t(n));
        if (block.size() > limit)
            return std::nullopt;
    }
    std::vector<std::string> entries;
    // Splits at NULs: "A=1\0B=2\0" gives two entries, and the final NUL adds no empty one. min()
    // covers a last entry with no NUL.
    for (std::size_t at = 0; at < block.size();) {
        const std::size_t end = std::min(block.find('\0', at), block.size());
        entries.emplace_back(block, at, end - at);
        at = end + 1;
    }
    return entries;
}

// Whether a process works on the machine whose host root is `root`: the environment it started
// with names that root. A machine knows only its own processes, as a Wine server knows only its
// prefix's.
bool on_machine(pid_t pid, const fs::path& root)
{
    const auto environment = environment_of(pid);
    if (!environment)
        return false;
    // The lookup answers from the target's saved environment, matching NAME= at the start of each
    // entry.
    const auto named = host_root_named_by([&](const char* name) -> std::optional<std::string> {
        const std::string prefix = std::string(name) + "=";
        for (const std::string& entry : *environment)
            if (entry.starts_with(prefix))
                return entry.substr(prefix.size());
        return std::nullopt;
    });
    if (!named)
        return false;
    std::error_code ec;
    // A relative root is resolved against the target's current directory.
    const fs::path absolute =
        named->is_absolute() ? *named : fs::read_symlink("/proc/" + std::to_string(pid) + "/cwd", ec) / *named;
    // ec is checked twice: first for the cwd link, then for the canonicalisation.
    return !ec && fs::weakly_canonical(absolute, ec) == root && !ec;
}

class SnapshotObject final : public KernelObject {
public:
    explicit SnapshotObject(std::vector<ProcessEntry> entries) : entries_(std::move(entries)) {}

    // Fills `entry` with the first or the next process; false at the end.
    bool read(bool first, PROCESSENTRY32& entry)
    {
        std::lock_guard guard(lock_);
        // first restarts at the beginning; otherwise the cursor goes on where the last read
        // stopped. A failed read leaves the cursor unchanged.
        const std::size_t index = first ? 0 : next_;
        if (index >= entries_.size())
            return false;
        const ProcessEntry& process = entries_[index];
        const DWORD size = entry.dwSize;
        std::memset(&entry, 0, sizeof entry);
        entry.dwSize = size;
        entry.th32ProcessID = process.process_id;
        entry.th32ParentProcessID = process.parent_process_id;
        entry.cntThreads = process.threads;
        entry.pcPriClassBase = 8;  // normal priority
        // The name is cut short to leave room for a terminating NUL, which the memset has already
        // written.
        const std::size_t length = std::min(process.exe_file.size(), sizeof entry.szExeFile - 1);
        std::memcpy(entry.szExeFile, process.exe_file.data(), length);
        next_ = index + 1;
        return true;
    }

private:
    std::mutex lock_;
    std::vector<ProcessEntry> entries_;
    std::size_t next_ = 0;
};

BOOL read_entry(HANDLE snapshot, PROCESSENTRY32* entry, bool first)
{
    auto object = object_from_handle<SnapshotObject>(snapshot, 0);
    if (!object)
        return FALSE;
    // dwSize must cover the whole structure, because read() writes all of it.
    if (!entry || entry->dwSize < sizeof(PROCESSENTRY32)) {
        SetLastError(ERROR_BAD_LENGTH);
        return FALSE;
    }
    if (!object->read(first, *entry)) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    return TRUE;
}

}  // namespace

bool detail::has_exe_extension(std::string_view name)
{
    // Compares the last four characters, lower-cased, with ".exe": "A.EXE" matches, and "exe"
    // alone is too short.
    if (name.size() < 4)
        return false;
    const auto tail = name.substr(name.size() - 4);
    return std::equal(tail.begin(), tail.end(), ".exe", [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == b;
    });
}

std::vector<ProcessEntry> process_snapshot()
{
    std::vector<ProcessEntry> processes;
    std::error_code ec;
    const pid_t self = ::getpid();
    fs::path root;
    // configured_host_root throws runtime_error when none is set, and root then stays empty.
    try {
        root = fs::weakly_canonical(configured_host_root(), ec);
    } catch (const std::runtime_error&) {
        // No root is configured: no other process can be on this machine.
    }
    // Iteration stops at the first error from /proc, keeping what was gathered so far.
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const auto pid = pid_of(it->path().filename().native());
        // This process is on its machine whatever it started with (a test moves it).
        if (!pid || (*pid != self && !on_machine(*pid, root)))
            continue;
        const auto stat = detail::read_proc_stat(*pid);
        if (!stat)
            continue;  // ended meanwhile
        processes.push_back(ProcessEntry{static_cast<DWORD>(*pid), static_cast<DWORD>(stat->parent),
                                         static_cast<DWORD>(stat->threads),
                                         program_name(*pid, stat->comm)});
    }
    // Sorting by process id gives snapshots a stable order.
    std::sort(processes.begin(), processes.end(), [](const ProcessEntry& a, const ProcessEntry& b) {
        return a.process_id < b.process_id;
    });
    return processes;
}

HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD)
{
    std::vector<ProcessEntry> entries;
    // Without TH32CS_SNAPPROCESS the snapshot is empty, and Process32First fails with
    // ERROR_NO_MORE_FILES.
    if (flags & TH32CS_SNAPPROCESS)
        entries = process_snapshot();
    HANDLE handle = insert_handle(std::make_shared<SnapshotObject>(std::move(entries)), 0);
    return handle ? handle : INVALID_HANDLE_VALUE;
}

BOOL Process32First(HANDLE snapshot, PROCESSENTRY32* entry)
{
    return read_entry(snapshot, entry, true);
}

BOOL Process32Next(HANDLE snapshot, PROCESSENTRY32* entry)
{
    return read_entry(snapshot, entry, false);
}

}  // namespace winhost
