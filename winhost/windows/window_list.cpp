/*
 * Keeps a directory of entry files, one per top-level window, each named by its handle as eight
 * hex digits and holding a compact JSON object. Writers write a dot-prefixed temporary and rename
 * it into place. Readers open only regular files owned by the effective user and not writable by
 * group or others, and refuse text that is not an object of the expected shape or whose pid
 * disagrees with the handle. read_entry and live_entries drop entries whose process
 * detail::process_alive reports gone, removing the file and, once that pid has no entry left, its
 * socket.
 */
#include "window_list.h"

#include "proc_stat.h"
#include "winhost/host.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <cinttypes>
#include <cstring>
#include <cstdio>
#include <ctime>

namespace winhost::windows {

namespace {

// Formats the handle as eight zero-padded lowercase hex digits: pid 1234 with number 1 gives
// handle 0x4D201 and name "0004d201".
std::string entry_name(std::uint32_t handle)
{
    char name[16];
    std::snprintf(name, sizeof name, "%08" PRIx32, handle);
    return name;
}

// Only names of exactly eight characters that sscanf consumes entirely yield a handle, so ".",
// "..", sockets such as "1234.sock" and nine-character temporaries such as ".0004d201" are all
// skipped.
std::optional<std::uint32_t> handle_of(const char* name)
{
    std::uint32_t handle = 0;
    int used = 0;
    if (std::strlen(name) != 8 || std::sscanf(name, "%8" SCNx32 "%n", &handle, &used) != 1 || used != 8)
        return std::nullopt;
    return handle;
}

// Reads to end of file. A read error, or text that has passed 64 KiB, yields nothing instead of a
// partial caption.
std::optional<std::string> read_small_file(int fd)
{
    std::string text;
    char chunk[1024];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            return text;
        text.append(chunk, std::size_t(n));
        if (text.size() > 64 * 1024)  // a caption is short; anything this long is not an entry
            return std::nullopt;
    }
}

// An entry of another user, or one that is not a plain private file, is not read.
std::optional<WindowEntry> load_entry(int folder, std::uint32_t handle)
{
    const std::string name = entry_name(handle);
    // O_NOFOLLOW refuses a symlink in the entry's place, and fstat on the opened descriptor checks
    // the file actually opened, not a name that could change between calls.
    UniqueFd fd(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st{};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & 0022))
        return std::nullopt;
    const std::optional<std::string> text = read_small_file(fd.get());
    return text ? parse_entry(handle, *text) : std::nullopt;
}

bool process_has_entries(int folder, pid_t pid);

// The entry is unlinked before the scan, so process_has_entries no longer counts it. Only then
// does a pid with no other entry lose its socket file.
void forget_dead(int folder, const WindowEntry& e)
{
    ::unlinkat(folder, entry_name(e.handle).c_str(), 0);
    if (!process_has_entries(folder, e.pid))
        ::unlinkat(folder, socket_name(e.pid).c_str(), 0);
}

// Calls `each` with the handle of every entry-shaped name. A fresh descriptor for "." is opened
// because closedir closes the descriptor fdopendir took, so the caller's `folder` stays open; if
// fdopendir fails that copy is closed here.
template <typename Each> void for_each_name(int folder, Each&& each)
{
    const int copy = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (copy < 0)
        return;
    DIR* dir = ::fdopendir(copy);
    if (!dir) {
        ::close(copy);
        return;
    }
    while (const dirent* d = ::readdir(dir))
        if (const std::optional<std::uint32_t> handle = handle_of(d->d_name))
            each(*handle);
    ::closedir(dir);
}

// Looks at names only: any entry named for `pid` counts, whether or not its file would load.
bool process_has_entries(int folder, pid_t pid)
{
    bool found = false;
    for_each_name(folder, [&](std::uint32_t handle) { found = found || handle_pid(handle) == pid; });
    return found;
}

}  // namespace

std::optional<WindowEntry> parse_entry(std::uint32_t handle, const std::string& text)
{
    // With exceptions disabled, malformed JSON yields a discarded value, which fails the object
    // check below.
    const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (!j.is_object())
        return std::nullopt;
    try {
        // Numbers as the writer writes them, whole and in range: a fraction or a value out of
        // range is not cut or wrapped into another process's pid or start time.
        const nlohmann::json& pid = j.at("pid");
        const nlohmann::json& start = j.at("start");
        const nlohmann::json& z = j.at("z");
        // The recorded pid must equal the one encoded in the handle, so a file renamed under
        // another process's handle is refused.
        if (!pid.is_number_integer() || pid.get<std::int64_t>() != handle_pid(handle) ||
            !start.is_number_unsigned() || !z.is_number_unsigned())
            return std::nullopt;
        WindowEntry e;
        e.handle = handle;
        // A missing key or a caption or visibility of the wrong type throws a json exception,
        // caught below as "not an entry".
        e.caption = j.at("caption").get<std::string>();
        e.visible = j.at("visible").get<bool>();
        e.pid = handle_pid(handle);
        e.start_time = start.get<std::uint64_t>();
        e.z = z.get<std::uint64_t>();
        return e;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

std::string entry_text(const WindowEntry& e)
{
    const nlohmann::json j = {{"caption", e.caption}, {"visible", e.visible}, {"pid", e.pid},
                              {"start", e.start_time}, {"z", e.z}};
    // Invalid UTF-8 in a caption is kept as replacement characters rather than refused.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::filesystem::path window_folder_path()
{
    return host_root() / "run" / "windows";
}

UniqueFd open_window_folder()
{
    const UniqueFd run = open_root_folder("run");
    return open_private_folder(run.get(), "windows", window_folder_path());
}

std::string socket_name(pid_t pid)
{
    return std::to_string(pid) + ".sock";
}

bool write_entry(int folder, const WindowEntry& e)
{
    const std::string text = entry_text(e);
    const std::string name = entry_name(e.handle);
    const std::string temporary = "." + name;
    // Mode 0600 keeps the file out of reach of group and others, which load_entry requires.
    // O_TRUNC discards any temporary left by an earlier failed write.
    UniqueFd fd(::openat(folder, temporary.c_str(),
                         O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    // A short or failed write returns false before the rename, so the entry under the real name is
    // left unchanged.
    if (!fd || ::write(fd.get(), text.data(), text.size()) != ssize_t(text.size()))
        return false;
    // Closed before the rename, so the entry appears under its real name only after all its text
    // has been written.
    fd.reset();
    return ::renameat(folder, temporary.c_str(), folder, name.c_str()) == 0;
}

void remove_entry(int folder, std::uint32_t handle)
{
    ::unlinkat(folder, entry_name(handle).c_str(), 0);
}

bool entry_exists(int folder, std::uint32_t handle)
{
    struct stat st{};
    // Checks type and owner by lstat-style lookup, without opening or reading the file.
    return ::fstatat(folder, entry_name(handle).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

void remove_process_entries(int folder, pid_t pid)
{
    // Numbers 1 to 255 cover every low byte but 0: for pid 1234 that is handles 0x4D201 through
    // 0x4D2FF.
    for (std::uint32_t number = 1; number <= std::uint32_t(windows_per_process); ++number)
        remove_entry(folder, std::uint32_t(pid) << 8 | number);
}

std::optional<WindowEntry> read_entry(int folder, std::uint32_t handle)
{
    std::optional<WindowEntry> e = load_entry(folder, handle);
    // A dead process's entry is removed here, so later readers no longer find it.
    if (e && !detail::process_alive(e->pid, e->start_time)) {
        forget_dead(folder, *e);
        return std::nullopt;
    }
    return e;
}

std::vector<WindowEntry> live_entries(int folder)
{
    std::vector<std::uint32_t> handles;
    // Handles are collected before any entry is read, because read_entry may unlink files and
    // forget_dead starts its own directory walk.
    for_each_name(folder, [&](std::uint32_t handle) { handles.push_back(handle); });
    std::vector<WindowEntry> live;
    for (std::uint32_t handle : handles)
        if (std::optional<WindowEntry> e = read_entry(folder, handle))
            live.push_back(std::move(*e));
    return live;
}

std::uint64_t stacking_now()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    // CLOCK_MONOTONIC nanoseconds, unaffected by wall-clock changes: 5 s and 20 ns give
    // 5000000020.
    return std::uint64_t(ts.tv_sec) * 1000000000u + std::uint64_t(ts.tv_nsec);
}

}  // namespace winhost::windows
