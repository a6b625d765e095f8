/*
 * Turns a service's image path into a native file. System-root prefixes and drive-less paths are
 * anchored at the Windows directory, and command lines are split by the C runtime's quoting rules.
 * A path starting with '/' counts as already native and skips expansion. native_image feeds
 * image_file_present, which asks the filesystem whether a regular file stands there.
 */
#include "image_path.h"

#include "reg.h"
#include "winhost/files.h"

namespace hostd {

namespace {

constexpr std::string_view windows_dir = "C:\\WINDOWS";

bool starts_with_icase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && upper(text.substr(0, prefix.size())) == upper(prefix);
}

}  // namespace

std::string expand_system_path(std::string_view path)
{
    for (std::string_view var : {"%SystemRoot%", "%windir%"})
        if (starts_with_icase(path, var))
            return std::string(windows_dir) + std::string(path.substr(var.size()));
    // The prefix is 12 characters, but substr(11) keeps its closing backslash: "\SystemRoot\x.sys"
    // becomes "C:\WINDOWS\x.sys".
    if (starts_with_icase(path, "\\SystemRoot\\"))
        return std::string(windows_dir) + std::string(path.substr(11));
    const bool has_drive = path.size() >= 2 && path[1] == ':';
    const bool rooted = !path.empty() && (path[0] == '\\' || path[0] == '/');
    // A relative path such as "system32\a.sys" becomes "C:\WINDOWS\system32\a.sys". An empty path
    // falls through and comes back empty.
    if (!has_drive && !rooted && !path.empty())
        return std::string(windows_dir) + "\\" + std::string(path);
    return std::string(path);
}

std::vector<std::string> split_command_line(std::string_view line)
{
    std::vector<std::string> args;
    std::size_t i = 0;
    const std::size_t n = line.size();
    for (;;) {
        while (i < n && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        if (i >= n)
            return args;
        std::string arg;
        bool quoted = false;
        while (i < n && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
            if (line[i] == '\\') {
                std::size_t slashes = 0;
                while (i < n && line[i] == '\\') {
                    ++slashes;
                    ++i;
                }
                // Before a quote, 2n backslashes give n backslashes and the quote toggles quoting.
                // 2n+1 give n and a literal quote: \\\" yields \". Backslashes elsewhere are kept
                // as they are.
                if (i < n && line[i] == '"') {
                    arg.append(slashes / 2, '\\');
                    if (slashes % 2 == 1) {
                        arg.push_back('"');
                        ++i;
                    }
                } else {
                    arg.append(slashes, '\\');
                }
                continue;
            }
            // The quote itself is dropped, so a"b c" gives the single argument ab c.
            if (line[i] == '"') {
                quoted = !quoted;
                ++i;
                continue;
            }
            arg.push_back(line[i++]);
        }
        args.push_back(std::move(arg));
    }
}

std::filesystem::path native_image(std::string_view path)
{
    if (!path.empty() && path[0] == '/')
        return winhost::to_native_path(path);
    return winhost::to_native_path(expand_system_path(path));
}

bool image_file_present(std::string_view binary_path)
{
    const std::filesystem::path image = native_image(binary_path);
    std::error_code ec;
    // The error_code overload makes a missing or unreadable file answer false instead of throwing.
    return !image.empty() && std::filesystem::is_regular_file(image, ec);
}

}  // namespace hostd
