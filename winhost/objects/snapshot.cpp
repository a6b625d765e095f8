#include "winhost/error.h"
#include "proc_stat.h"
#include "winhost/process.h"
#include "process_internal.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <mutex>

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

std::optional<pid_t> pid_of(const std::string& entry)
{
    pid_t pid = 0;
    auto [end, ec] = std::from_chars(entry.data(), entry.data() + entry.size(), pid);
    if (ec != std::errc{} || end != entry.data() + entry.size() || pid <= 0)
        return std::nullopt;
    return pid;
}

class SnapshotObject final : public KernelObject {
public:
    explicit SnapshotObject(std::vector<ProcessEntry> entries) : entries_(std::move(entries)) {}

    // Fills `entry` with the first or the next process; false at the end.
    bool read(bool first, PROCESSENTRY32& entry)
    {
        std::lock_guard guard(lock_);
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
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const auto pid = pid_of(it->path().filename().native());
        if (!pid)
            continue;
        const auto stat = detail::read_proc_stat(*pid);
        if (!stat)
            continue;  // ended meanwhile
        processes.push_back(ProcessEntry{static_cast<DWORD>(*pid), static_cast<DWORD>(stat->parent),
                                         static_cast<DWORD>(stat->threads),
                                         program_name(*pid, stat->comm)});
    }
    std::sort(processes.begin(), processes.end(), [](const ProcessEntry& a, const ProcessEntry& b) {
        return a.process_id < b.process_id;
    });
    return processes;
}

HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD)
{
    std::vector<ProcessEntry> entries;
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
