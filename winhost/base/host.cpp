#include "winhost/host.h"

#include "winhost/error.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>
#include <stdexcept>
#include <system_error>

namespace winhost {

namespace fs = std::filesystem;

namespace {

// host.json holds a handful of settings; anything larger is not ours.
constexpr std::size_t max_settings_bytes = 64 * 1024;

fs::path configured_root()
{
    const auto root = host_root_named_by([](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    });
    if (!root)
        throw std::runtime_error("cannot find the host root: neither ORBX_HOST nor HOME is set");
    return fs::absolute(*root);
}

nlohmann::json settings_to_json(const HostSettings& s)
{
    return {{"windows",
          {{"platform", s.version.platform},
           {"major", s.version.major},
           {"minor", s.version.minor},
           {"build", s.version.build},
           {"service_pack", s.version.service_pack},
           {"service_pack_major", s.version.service_pack_major},
           {"service_pack_minor", s.version.service_pack_minor}}},
         {"computer_name", s.computer_name},
         {"user_name", s.user_name},
         {"network_mode", s.network_mode},
         {"scenario", s.scenario}};
}

// The JSON library's complaint without its "[json.exception...]" tag.
std::string without_tag(const char* what)
{
    std::string_view text(what);
    if (!text.empty() && text.front() == '[')
        if (const auto close = text.find("] "); close != std::string_view::npos)
            text.remove_prefix(close + 2);
    return std::string(text);
}

template <typename T>
void take(const nlohmann::json& j, const char* name, T& into, const char* within = "")
{
    auto it = j.find(name);
    if (it == j.end())
        return;
    try {
        into = it->get<T>();
    } catch (const nlohmann::json::exception& e) {
        throw std::invalid_argument(std::string(within) + name + ": " + without_tag(e.what()));
    }
}

HostSettings settings_from_json(const nlohmann::json& j)
{
    HostSettings s;
    if (!j.is_object())
        throw std::invalid_argument("the file must hold one JSON object");
    if (auto w = j.find("windows"); w != j.end()) {
        if (!w->is_object())
            throw std::invalid_argument("windows: must be an object");
        take(*w, "platform", s.version.platform, "windows.");
        take(*w, "major", s.version.major, "windows.");
        take(*w, "minor", s.version.minor, "windows.");
        take(*w, "build", s.version.build, "windows.");
        take(*w, "service_pack", s.version.service_pack, "windows.");
        take(*w, "service_pack_major", s.version.service_pack_major, "windows.");
        take(*w, "service_pack_minor", s.version.service_pack_minor, "windows.");
    }
    take(j, "computer_name", s.computer_name);
    take(j, "user_name", s.user_name);
    take(j, "network_mode", s.network_mode);
    take(j, "scenario", s.scenario);
    if (s.network_mode != "simulated" && s.network_mode != "real")
        throw std::invalid_argument("network_mode: must be \"simulated\" or \"real\"");
    return s;
}

// Quotes a path for the shell when it needs it, so that the fix in a message can be pasted.
std::string shell_word(const fs::path& path)
{
    const std::string text = path.string();
    const bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) {
        return std::isalnum(c) || std::strchr("/._-+,:@%=", c);
    });
    if (plain)
        return text;
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

[[noreturn]] void refuse(DWORD code, const std::string& text)
{
    throw HostRootError(code, text);
}

// ssh's rule for its own folder, for the root and what it holds: the user's own, and writable by
// no one else. The open descriptor is checked, so a name changed after the check changes nothing.
void check_owner_and_mode(int fd, const fs::path& path, const std::string& what)
{
    struct stat st{};
    if (::fstat(fd, &st) != 0)
        refuse(ERROR_ACCESS_DENIED, what + " " + path.string() + " cannot be examined: " +
                                        std::strerror(errno));
    const uid_t me = ::geteuid();
    if (st.st_uid != me)
        refuse(ERROR_ACCESS_DENIED, what + " " + path.string() + " belongs to uid " +
                                        std::to_string(st.st_uid) + ", not to you (uid " +
                                        std::to_string(me) + "); run: sudo chown " +
                                        std::to_string(me) + " " + shell_word(path));
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        refuse(ERROR_ACCESS_DENIED, what + " " + path.string() +
                                        " is writable by group or others; run: chmod go-w " +
                                        shell_word(path));
}

// Why openat(parent, name, ...O_NOFOLLOW) failed, as one line.
[[noreturn]] void refuse_open(int error, int parent, const char* name, const fs::path& shown,
                              const std::string& what)
{
    struct stat st{};
    if (::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        refuse(ERROR_ACCESS_DENIED, what + " " + shown.string() +
                                        " is a symbolic link, which the host root never follows; "
                                        "run: rm " + shell_word(shown));
    if (error == EACCES || error == EPERM)
        refuse(ERROR_ACCESS_DENIED, "you may not read " + what + " " + shown.string() +
                                        " (permission denied)");
    if (error == ENOENT)
        refuse(ERROR_PATH_NOT_FOUND, what + " " + shown.string() + " does not exist");
    // A file where a folder belongs cannot be opened as one: access denied, as Windows says.
    if (error == ENOTDIR)
        refuse(ERROR_ACCESS_DENIED, what + " " + shown.string() + " is not a folder");
    refuse(ERROR_ACCESS_DENIED, "cannot open " + what + " " + shown.string() + ": " +
                                    std::strerror(error));
}

enum class Create { no, yes };

// The folder `name` in `parent`, not followed when it is a link, checked, and narrowed to 0700
// when it is looser without being writable by others.
UniqueFd open_folder_at(int parent, const char* name, const fs::path& shown, const std::string& what,
                        Create create)
{
    if (create == Create::yes && ::mkdirat(parent, name, 0700) != 0 && errno != EEXIST)
        refuse(ERROR_ACCESS_DENIED, "cannot create " + what + " " + shown.string() + ": " +
                                        std::strerror(errno));
    UniqueFd fd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd)
        refuse_open(errno, parent, name, shown, what);
    check_owner_and_mode(fd.get(), shown, what);
    struct stat st{};
    if (::fstat(fd.get(), &st) == 0 && (st.st_mode & 077))
        ::fchmod(fd.get(), 0700);
    return fd;
}

bool exists_at(int parent, const char* name)
{
    struct stat st{};
    return ::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// The root folder itself. The configured path is the user's choice and is followed; what it
// leads to must pass the owner and mode check.
//
// A root made here is private from birth (mkdir with 0700; changing the umask instead would race
// with other threads). A root that exists is taken as it is or refused: it is never chmod'ed, not
// even by `orbx-host init`, since a folder that others could write may already hold what they put
// there, and tightening it would hide that.
UniqueFd open_root(const fs::path& root, Create create)
{
    if (create == Create::yes) {
        std::error_code ec;
        fs::create_directories(root.parent_path(), ec);
        if (ec && !fs::is_directory(root.parent_path()))
            throw std::runtime_error("cannot create " + root.parent_path().string() + ": " +
                                     ec.message());
        if (::mkdir(root.c_str(), 0700) != 0 && errno != EEXIST)
            throw std::runtime_error("cannot create the host root " + root.string() + ": " +
                                     std::strerror(errno));
    }
    UniqueFd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) {
        const int error = errno;
        if (error == EACCES || error == EPERM)
            refuse(ERROR_ACCESS_DENIED, "you may not read the host root " + root.string() +
                                            " (permission denied); set ORBX_HOST to a root of "
                                            "your own");
        if (error == ENOENT)
            refuse(ERROR_PATH_NOT_FOUND, "there is no host root at " + root.string());
        if (error == ENOTDIR)
            refuse(ERROR_DIRECTORY, "the host root " + root.string() + " is not a folder");
        refuse(ERROR_ACCESS_DENIED, "cannot open the host root " + root.string() + ": " +
                                        std::strerror(error));
    }
    check_owner_and_mode(fd.get(), root, "host root");
    return fd;
}

// The parts of an existing root that hold state others could steer: checked, never created.
void check_parts(int dir, const fs::path& root)
{
    for (const char* folder : {"run", "certs"})
        if (exists_at(dir, folder))
            open_folder_at(dir, folder, root / folder, std::string(folder) + "/ of the host root",
                           Create::no);
    if (exists_at(dir, "registry.db"))
        open_private_file(dir, "registry.db", O_RDONLY, root / "registry.db");
}

// Makes the folders of a relative path below dir, one name at a time, never through a link.
void make_folders_at(int dir, const fs::path& root, const fs::path& relative)
{
    UniqueFd current(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
    fs::path shown = root;
    for (const fs::path& part : relative) {
        shown /= part;
        if (::mkdirat(current.get(), part.c_str(), 0777) != 0 && errno != EEXIST)
            throw std::runtime_error("cannot create " + shown.string() + ": " + std::strerror(errno));
        UniqueFd next(::openat(current.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next)
            refuse_open(errno, current.get(), part.c_str(), shown, "folder");
        current = std::move(next);
    }
}

// Writes a complete file beside the target first, so a reader never sees half of it. With
// replace false an existing file wins, even one written meanwhile by another process. Nothing
// here follows a link: the temporary file is new, rename and link replace or refuse a name.
void write_settings(int dir, const fs::path& root, const HostSettings& settings,
                    bool replace = true)
{
    const fs::path file = root / "host.json";
    const std::string text = settings_to_json(settings).dump(2) + "\n";
    const std::string tmp =
        "host.json.new." + std::to_string(::getpid()) + "." +
        std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id()));
    {
        UniqueFd out(::openat(dir, tmp.c_str(),
                              O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!out)
            throw std::runtime_error("cannot write " + (root / tmp).string() + ": " +
                                     std::strerror(errno));
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::write(out.get(), text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                const int error = errno;
                ::unlinkat(dir, tmp.c_str(), 0);
                throw std::runtime_error("cannot write " + file.string() + ": " +
                                         std::strerror(error));
            }
            done += static_cast<std::size_t>(n);
        }
    }
    const int failed = replace ? ::renameat(dir, tmp.c_str(), dir, "host.json")
                               : ::linkat(dir, tmp.c_str(), dir, "host.json", 0);
    const int error = errno;
    if (!replace || failed)
        ::unlinkat(dir, tmp.c_str(), 0);
    if (failed && !(error == EEXIST && !replace))
        throw std::runtime_error("cannot write " + file.string() + ": " + std::strerror(error));
}

void create_root(const fs::path& root)
{
    const UniqueFd dir = open_root(root, Create::yes);
    // Every step takes what another process made meanwhile as made: concurrent first uses of
    // one root all succeed.
    for (const char* sub : {"drive_c/WINDOWS/system32/drivers", "drive_c/WINDOWS/inf",
                            "drive_c/WINDOWS/Temp", "drive_c/Program Files"})
        make_folders_at(dir.get(), root, sub);
    open_folder_at(dir.get(), "run", root / "run", "run/ of the host root", Create::yes);
    check_parts(dir.get(), root);
    if (!exists_at(dir.get(), "host.json")) {
        // Named, not a temporary: GCC 12 at -O3 warns falsely about a temporary's strings here.
        const HostSettings defaults;
        write_settings(dir.get(), root, defaults, false);
    }
}

}  // namespace

std::optional<fs::path> host_root_named_by(
    const std::function<std::optional<std::string>(const char*)>& variable)
{
    const auto set = [&](const char* name) {
        std::optional<std::string> value = variable(name);
        return value && !value->empty() ? value : std::nullopt;
    };
    if (const auto root = set("ORBX_HOST"))
        return fs::path(*root);
    if (const auto data = set("XDG_DATA_HOME"))
        return fs::path(*data) / "orbx420" / "host";
    if (const auto home = set("HOME"))
        return fs::path(*home) / ".local" / "share" / "orbx420" / "host";
    return std::nullopt;
}

fs::path configured_host_root()
{
    return configured_root();
}

void check_host_root(const fs::path& root)
{
    const UniqueFd dir = open_root(root, Create::no);
    check_parts(dir.get(), root);
}

UniqueFd open_private_file(int folder, const char* name, int flags, const fs::path& shown)
{
    UniqueFd fd(::openat(folder, name, flags | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd)
        refuse_open(errno, folder, name, shown, "file");
    check_owner_and_mode(fd.get(), shown, "file");
    return fd;
}

UniqueFd open_private_folder(int parent, const char* name, const fs::path& shown)
{
    return open_folder_at(parent, name, shown, "folder", Create::yes);
}

UniqueFd open_root_folder(const char* name)
{
    const fs::path root = host_root();
    const UniqueFd dir = open_root(root, Create::no);
    return open_folder_at(dir.get(), name, root / name,
                          std::string(name) + "/ of the host root", Create::yes);
}

fs::path host_root()
{
    // Per thread, so no lock is held that a fork could leave taken; creating is idempotent.
    thread_local fs::path ready;

    fs::path root = configured_root();
    if (root != ready) {
        create_root(root);
        ready = root;
    }
    return root;
}

HostSettings host_settings()
{
    return read_host_settings(host_root());
}

HostSettings read_host_settings(const fs::path& root)
{
    const fs::path file = root / "host.json";
    const UniqueFd dir = open_root(root, Create::no);
    UniqueFd in(::openat(dir.get(), "host.json", O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!in) {
        if (errno == ENOENT)
            return HostSettings{};
        refuse_open(errno, dir.get(), "host.json", file, "file");
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw std::runtime_error("cannot read " + file.string() + ": " + std::strerror(errno));
        if (n == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
        if (text.size() > max_settings_bytes)
            throw std::runtime_error(file.string() + " is not valid: larger than 64 KiB");
    }
    try {
        return settings_from_json(nlohmann::json::parse(text));
    } catch (const nlohmann::json::exception& e) {
        throw std::runtime_error(file.string() + " is not valid: " + without_tag(e.what()));
    } catch (const std::exception& e) {
        throw std::runtime_error(file.string() + " is not valid: " + e.what());
    }
}

void save_host_settings(const HostSettings& settings)
{
    const fs::path root = host_root();
    const UniqueFd dir = open_root(root, Create::no);
    write_settings(dir.get(), root, settings);
}

BOOL GetVersionEx(OSVERSIONINFOEX* info)
{
    if (!info || (info->dwOSVersionInfoSize != OSVERSIONINFO_SIZE &&
                  info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOEX))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    HostSettings settings;
    try {
        settings = host_settings();
    } catch (const std::exception&) {
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    const WindowsVersion& v = settings.version;
    info->dwMajorVersion = v.major;
    info->dwMinorVersion = v.minor;
    info->dwBuildNumber = v.build;
    info->dwPlatformId = v.platform;
    std::memset(info->szCSDVersion, 0, sizeof info->szCSDVersion);
    std::memcpy(info->szCSDVersion, v.service_pack.data(),
                std::min(v.service_pack.size(), sizeof info->szCSDVersion - 1));
    if (info->dwOSVersionInfoSize == sizeof(OSVERSIONINFOEX)) {
        info->wServicePackMajor = v.service_pack_major;
        info->wServicePackMinor = v.service_pack_minor;
        info->wSuiteMask = 0x0100;  // VER_SUITE_SINGLEUSERTS, as a home edition reports
        info->wProductType = 1;     // VER_NT_WORKSTATION
        info->wReserved = 0;
    }
    return TRUE;
}

}  // namespace winhost
