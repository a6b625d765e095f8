/*
 * Keeps the per-user host root folder and its host.json settings. The root comes from the
 * environment on every call; host_root builds its folder tree and seeds default settings the first
 * time a thread sees that root. host_settings reads and validates the JSON, save_host_settings
 * writes it back through a temporary file and a rename, and GetVersionEx reports the configured
 * Windows version from it. program_search_folders and find_on_path look programs up through PATH.
 */
#include "winhost/host.h"

#include "winhost/error.h"

#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>
#include <stdexcept>
#include <system_error>

namespace winhost {

namespace fs = std::filesystem;

namespace {

// Order: ORBX_HOST made absolute against the working folder, then XDG_DATA_HOME/orbx420/host, then
// HOME/.local/share/orbx420/host; an empty variable counts as unset.
fs::path configured_root()
{
    if (const char* root = std::getenv("ORBX_HOST"); root && *root)
        return fs::absolute(root);
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data)
        return fs::path(data) / "orbx420" / "host";
    const char* home = std::getenv("HOME");
    if (!home || !*home)
        throw std::runtime_error("cannot find the host root: neither ORBX_HOST nor HOME is set");
    return fs::path(home) / ".local" / "share" / "orbx420" / "host";
}

void make_dir(const fs::path& dir)
{
    std::error_code ec;
    // Folders that already exist are no error for create_directories; only a real failure throws.
    fs::create_directories(dir, ec);
    if (ec)
        throw std::runtime_error("cannot create " + dir.string() + ": " + ec.message());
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

template <typename T>
void take(const nlohmann::json& j, const char* name, T& into)
{
    // Overwrites into only when the key is present, so a missing key keeps the HostSettings
    // default; a value of the wrong JSON type throws from get.
    if (auto it = j.find(name); it != j.end())
        into = it->get<T>();
}

HostSettings settings_from_json(const nlohmann::json& j)
{
    HostSettings s;
    if (auto w = j.find("windows"); w != j.end()) {
        take(*w, "platform", s.version.platform);
        take(*w, "major", s.version.major);
        take(*w, "minor", s.version.minor);
        take(*w, "build", s.version.build);
        take(*w, "service_pack", s.version.service_pack);
        take(*w, "service_pack_major", s.version.service_pack_major);
        take(*w, "service_pack_minor", s.version.service_pack_minor);
    }
    take(j, "computer_name", s.computer_name);
    take(j, "user_name", s.user_name);
    take(j, "network_mode", s.network_mode);
    take(j, "scenario", s.scenario);
    // Checked after reading, so a file without network_mode passes only if the default value is
    // one of the two allowed.
    if (s.network_mode != "simulated" && s.network_mode != "real")
        throw std::invalid_argument("network_mode must be \"simulated\" or \"real\"");
    return s;
}

// Writes a complete file beside the target first, so a reader never sees half of it. With
// replace false an existing file wins, even one written meanwhile by another process.
void write_settings(const fs::path& file, const HostSettings& settings, bool replace = true)
{
    const nlohmann::json j = settings_to_json(settings);
    fs::path tmp = file;
    // The process id and a hash of the thread id keep writers in different processes or threads
    // off one temporary file.
    tmp += ".new." + std::to_string(::getpid()) + "." +
           std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id()));
    {
        std::ofstream out(tmp, std::ios::trunc);
        out << j.dump(2) << '\n';
        // A stream that could not open the temporary file also fails here.
        if (!out.flush())
            throw std::runtime_error("cannot write " + tmp.string());
    }
    // rename replaces the target atomically; link instead fails with EEXIST when the target exists
    // and leaves it untouched.
    const int failed = replace ? ::rename(tmp.c_str(), file.c_str()) : ::link(tmp.c_str(), file.c_str());
    // Saved before unlink, which may change errno.
    const int error = errno;
    // After a link the data has the target's name as well, so the temporary name is dropped
    // whether or not the link succeeded.
    if (!replace)
        ::unlink(tmp.c_str());
    if (failed && !(error == EEXIST && !replace))
        throw std::runtime_error("cannot write " + file.string() + ": " + std::strerror(error));
}

void create_root(const fs::path& root)
{
    // Parents get default permissions; the root itself is made by mkdir so it is private from
    // creation, and an existing root keeps the mode it has.
    make_dir(root.parent_path());
    // Made private at birth: changing the umask instead would race with other threads.
    if (::mkdir(root.c_str(), 0700) != 0 && errno != EEXIST)
        throw std::runtime_error("cannot create " + root.string() + ": " + std::strerror(errno));
    // make_dir uses default permissions, so run is narrowed to 0700 afterwards.
    for (const char* sub : {"drive_c/WINDOWS/system32/drivers", "drive_c/WINDOWS/inf",
                            "drive_c/WINDOWS/Temp", "drive_c/Program Files", "run"})
        make_dir(root / sub);
    ::chmod((root / "run").c_str(), 0700);
    // Defaults are seeded only when no settings exist, and without replacing a file another
    // creator wrote meanwhile.
    if (!fs::exists(root / "host.json"))
        write_settings(root / "host.json", HostSettings{}, false);
}

}  // namespace

fs::path host_root()
{
    // Per thread, so no lock is held that a fork could leave taken; creating is idempotent.
    thread_local fs::path ready;

    // Re-read each call: a thread builds the tree again whenever the root differs from the one it
    // last prepared, e.g. after ORBX_HOST changes, and each new thread prepares once.
    fs::path root = configured_root();
    if (root != ready) {
        create_root(root);
        ready = root;
    }
    return root;
}

HostSettings host_settings()
{
    const fs::path file = host_root() / "host.json";
    std::ifstream in(file);
    // A file that cannot be opened gives the defaults; unreadable content throws with the file's
    // name.
    if (!in)
        return HostSettings{};
    try {
        return settings_from_json(nlohmann::json::parse(in));
    } catch (const std::exception& e) {
        throw std::runtime_error(file.string() + " is not valid: " + e.what());
    }
}

void save_host_settings(const HostSettings& settings)
{
    write_settings(host_root() / "host.json", settings);
}

BOOL GetVersionEx(OSVERSIONINFOEX* info)
{
    // Only the two known sizes are accepted; the smaller one gets the base fields alone, so
    // nothing is written past its end.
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
    // Zeroed first and copied up to one byte short, so the text is always terminated and a longer
    // service pack string is cut.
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

std::vector<fs::path> program_search_folders()
{
    std::vector<fs::path> folders;
    const char* path = std::getenv("PATH");
    if (!path)
        return folders;
    std::string_view rest = path;
    for (;;) {
        // Splits on ':'; "/usr/bin::bin:/opt" gives /usr/bin and /opt, since empty and relative
        // entries are skipped.
        const auto colon = rest.find(':');
        const fs::path folder(rest.substr(0, colon));
        if (folder.is_absolute())
            folders.push_back(folder);
        if (colon == std::string_view::npos)
            break;
        rest.remove_prefix(colon + 1);
    }
    return folders;
}

fs::path find_on_path(std::string_view name)
{
    // Only bare names are searched: an empty name or one with a slash gives an empty path.
    if (name.empty() || name.find('/') != std::string_view::npos)
        return {};
    for (const fs::path& folder : program_search_folders()) {
        fs::path candidate = folder / name;
        std::error_code ec;
        // The first match in PATH order wins; X_OK alone also passes directories, hence the
        // regular-file check, and a stat error counts as no match.
        if (::access(candidate.c_str(), X_OK) == 0 && fs::is_regular_file(candidate, ec))
            return candidate;
    }
    return {};
}

}  // namespace winhost
