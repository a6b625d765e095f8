/*
 * Finds the running program through the kernel's /proc/self/exe link, and looks plain program
 * names up in the folders of $PATH. Only absolute entries count as folders, so nothing in the
 * current folder is taken as found on the PATH.
 */
#include "winhost/program.h"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace winhost {

namespace fs = std::filesystem;

fs::path program_path()
{
    std::error_code ec;
    // Any read error, for example no /proc mounted, yields an empty path.
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : self;
}

std::vector<fs::path> program_search_folders()
{
    std::vector<fs::path> folders;
    const char* path = std::getenv("PATH");
    if (!path)
        return folders;
    std::string_view rest = path;
    for (;;) {
        const auto colon = rest.find(':');
        // With no colon left, substr(0, npos) takes the whole rest, so the last entry is handled
        // too. "/usr/bin::bin" gives /usr/bin only.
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
    // A name with a slash is a path, not a name to search for.
    if (name.empty() || name.find('/') != std::string_view::npos)
        return {};
    for (const fs::path& folder : program_search_folders()) {
        fs::path candidate = folder / name;
        std::error_code ec;
        // access() checks the execute permission; is_regular_file keeps out folders, which can
        // also pass an X_OK check.
        if (::access(candidate.c_str(), X_OK) == 0 && fs::is_regular_file(candidate, ec))
            return candidate;
    }
    return {};
}

}  // namespace winhost
