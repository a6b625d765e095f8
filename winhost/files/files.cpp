/*
 * Converts between Windows paths in single-byte Windows-1252 text and native UTF-8 paths, and
 * builds the Win32 directory calls on top of that. Windows paths are made absolute against the
 * current directory. Drive C: lives under the host root's drive_c folder and drive Z: on the
 * native root; other drives have no mapping. Going to native form, each existing component is
 * matched case-insensitively so the on-disk spelling is used. Going back, a path under drive_c
 * becomes C: and anything else Z:. The errno mapping and the Win32 buffer-length convention are
 * shared with the other file functions.
 */
#include "winhost/files.h"

#include "winhost/error.h"
#include "files_internal.h"
#include "winhost/host.h"
#include "winhost/unique_fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

namespace winhost {

namespace fs = std::filesystem;

using files_detail::WindowsPath;

namespace {

// Windows-1252 bytes 0x80..0x9F; the five unassigned ones keep their C1 control code points,
// as the system's own conversion does.
constexpr std::array<char32_t, 32> cp1252_high{
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Only bytes 0x80 to 0x9F differ from Latin-1, so every other byte is its own code point.
char32_t ansi_char(unsigned char c)
{
    if (c >= 0x80 && c < 0xA0)
        return cp1252_high[c - 0x80];
    return c;
}

// Code points below 0x80, and from 0xA0 to 0xFF, map straight back. The rest go through a linear
// search of the 32 table entries, and any other code point gives nullopt.
std::optional<unsigned char> ansi_byte(char32_t u)
{
    if (u < 0x80 || (u >= 0xA0 && u <= 0xFF))
        return static_cast<unsigned char>(u);
    for (std::size_t i = 0; i < cp1252_high.size(); ++i)
        if (cp1252_high[i] == u)
            return static_cast<unsigned char>(0x80 + i);
    return std::nullopt;
}

// Encodes at most three bytes, which covers every value ansi_char returns. For example, 0xE9
// becomes C3 A9.
void append_utf8(std::string& out, char32_t u)
{
    if (u < 0x80) {
        out += static_cast<char>(u);
    } else if (u < 0x800) {
        out += static_cast<char>(0xC0 | (u >> 6));
        out += static_cast<char>(0x80 | (u & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (u >> 12));
        out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (u & 0x3F));
    }
}

// Decodes one UTF-8 sequence at text[i], advancing i; nullopt for a malformed sequence.
std::optional<char32_t> next_utf8(std::string_view text, std::size_t& i)
{
    const auto lead = static_cast<unsigned char>(text[i]);
    int extra = 0;
    char32_t u = 0;
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    if ((lead & 0xE0) == 0xC0) {
        extra = 1;
        u = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2;
        u = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3;
        u = lead & 0x07;
    } else {
        return std::nullopt;
    }
    // A sequence needs extra+1 bytes starting at i; fewer remaining means it is truncated.
    if (text.size() - i <= static_cast<std::size_t>(extra))
        return std::nullopt;
    for (int k = 1; k <= extra; ++k) {
        const auto c = static_cast<unsigned char>(text[i + k]);
        if ((c & 0xC0) != 0x80)
            return std::nullopt;
        u = (u << 6) | (c & 0x3F);
    }
    static constexpr std::array<char32_t, 4> min_of{0, 0x80, 0x800, 0x10000};
    // Rejects overlong forms, surrogates and values beyond Unicode. "\xC3\xA9" decodes to 0xE9 and
    // advances i by 2, while "\xC0\x80" decodes to 0, below the 0x80 minimum, and fails.
    if (u < min_of[extra] || u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF))
        return std::nullopt;
    i += extra + 1;
    return u;
}

// Subtracts 0x20 from ASCII letters and from 0xE0 to 0xFE except 0xF7, and maps the four pairs
// below; all other bytes stay as they are.
unsigned char ansi_upper(unsigned char c)
{
    if (c >= 'a' && c <= 'z')
        return c - 0x20;
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7)
        return c - 0x20;
    switch (c) {
    case 0x9A: return 0x8A;  // š
    case 0x9C: return 0x8C;  // œ
    case 0x9E: return 0x8E;  // ž
    case 0xFF: return 0x9F;  // ÿ
    }
    return c;
}

std::optional<WindowsPath> split_windows(std::string_view text)
{
    WindowsPath out;
    // Splits on backslashes only and drops empty pieces, without resolving "." or "..", since the
    // input is already a full path. For example, "C:\\a\\\\b" gives drive C with parts a and b.
    if (text.size() < 2 || text[1] != ':' || !std::isalpha(static_cast<unsigned char>(text[0])))
        return std::nullopt;
    out.drive = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    std::size_t start = 2;
    while (start <= text.size()) {
        std::size_t end = text.find('\\', start);
        if (end == std::string_view::npos)
            end = text.size();
        if (end > start)
            out.parts.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// Gives nullopt when the current directory has no Windows form, because to_windows_path then
// returns an empty string, which split_windows rejects.
std::optional<WindowsPath> current_windows_directory()
{
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    if (ec)
        return std::nullopt;
    return split_windows(to_windows_path(cwd));
}

// Applies the components of `rest` to `base`: "." stays, ".." goes up but never above the root.
bool apply_components(WindowsPath& base, std::string_view rest)
{
    std::size_t start = 0;
    while (start <= rest.size()) {
        std::size_t end = rest.find('\\', start);
        if (end == std::string_view::npos)
            end = rest.size();
        const std::string_view part = rest.substr(start, end - start);
        start = end + 1;
        // Example: base C: with parts a and b, plus rest "..\\..\\..\\c", ends as C: with the
        // single part c. One invalid component rejects the whole path.
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            if (!base.parts.empty())
                base.parts.pop_back();
            continue;
        }
        if (!files_detail::valid_component(part))
            return false;
        base.parts.emplace_back(part);
    }
    return true;
}

bool exists_no_follow(const fs::path& p)
{
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

// Whether p lies in root (both absolute and normal); `relative` gets the rest.
bool is_within(const fs::path& p, const fs::path& root, fs::path& relative)
{
    auto pi = p.begin();
    for (auto ri = root.begin(); ri != root.end(); ++ri) {
        if (ri->empty())
            continue;  // trailing separator of the root
        if (pi == p.end() || *pi != *ri)
            return false;
        ++pi;
    }
    // For example, p "/h/drive_c/x/y" within root "/h/drive_c/" gives relative "x/y".
    relative.clear();
    for (; pi != p.end(); ++pi)
        if (!pi->empty())
            relative /= *pi;
    return true;
}

std::optional<std::string> join_windows(char drive, const fs::path& relative)
{
    std::string out{drive, ':'};
    // A path at the drive root gives "C:\\". A component that is empty, invalid, or not writable
    // in ANSI gives nullopt.
    if (relative.empty())
        return out + '\\';
    for (const fs::path& part : relative) {
        auto ansi = utf8_to_ansi(part.string());
        if (!ansi || ansi->empty() || !files_detail::valid_component(*ansi))
            return std::nullopt;
        out += '\\';
        out += *ansi;
    }
    return out;
}

}  // namespace

namespace files_detail {

// Empty names, "." and ".." pass, and callers deal with them. Only control characters and reserved
// characters fail.
bool valid_component(std::string_view name)
{
    for (char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20)
            return false;
        switch (c) {
        case '<': case '>': case ':': case '"': case '|': case '?': case '*': case '\\': case '/':
            return false;
        }
    }
    return true;
}

std::optional<WindowsPath> full_windows_path(std::string_view windows_path)
{
    if (windows_path.empty())
        return std::nullopt;
    std::string text(windows_path);
    // A single leading slash marks a native absolute path, which is placed on drive Z:. Once
    // slashes become backslashes, its leading separator is skipped by apply_components as an empty
    // piece. A leading "//" is left to the UNC test below.
    const bool native_absolute = text[0] == '/' && (text.size() == 1 || text[1] != '/');
    for (char& c : text)
        if (c == '/')
            c = '\\';
    if (text.starts_with("\\\\"))
        return std::nullopt;  // UNC share or device namespace

    WindowsPath base;
    std::string_view rest = text;
    if (native_absolute) {
        base.drive = 'Z';
    } else if (text.size() >= 2 && text[1] == ':' &&
               std::isalpha(static_cast<unsigned char>(text[0]))) {
        base.drive = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
        rest.remove_prefix(2);
        if (!rest.starts_with('\\')) {
            // "C:name": relative to the drive's current folder, which is the current directory
            // when that is on the same drive, else the drive's root.
            if (auto cwd = current_windows_directory(); cwd && cwd->drive == base.drive)
                base = *cwd;
        }
    } else {
        // A path without a drive is relative to the current directory, or to its drive's root when
        // it starts with a backslash. For example, with current directory C:\\a, "..\\b" gives C:
        // with part b.
        auto cwd = current_windows_directory();
        if (!cwd)
            return std::nullopt;
        base = *cwd;
        if (text[0] == '\\')
            base.parts.clear();
    }
    if (!apply_components(base, rest))
        return std::nullopt;
    return base;
}

std::optional<std::string> find_entry(const fs::path& dir, std::string_view name_ansi)
{
    const std::string name_utf8 = ansi_to_utf8(name_ansi);
    // lstat tries the exact name first, so even a dangling link counts. Otherwise the folder is
    // scanned for an entry whose ANSI form equals the name case-insensitively, and that entry's
    // on-disk spelling is returned. Entries without an ANSI form are skipped, and among several
    // case variants the first one the iterator yields wins.
    if (exists_no_follow(dir / name_utf8))
        return name_utf8;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec)
        return std::nullopt;
    for (const fs::directory_entry& entry : it) {
        const std::string entry_name = entry.path().filename().string();
        const auto entry_ansi = utf8_to_ansi(entry_name);
        if (entry_ansi && ansi_iequals(*entry_ansi, name_ansi))
            return entry_name;
    }
    return std::nullopt;
}

std::optional<fs::path> resolve_argument(const char* path)
{
    if (!path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return std::nullopt;
    }
    fs::path native = to_native_path(path);
    if (!native.empty())
        return native;
    // Tell a malformed name from a path that leads nowhere on this machine.
    std::string_view text(path);
    // Ignoring a drive prefix, any control or reserved character makes the name malformed.
    // "C:\\a?b" gives ERROR_INVALID_NAME, while "D:\\x", whose drive has no mapping, gives
    // ERROR_PATH_NOT_FOUND. Separators are not in the list.
    if (text.size() >= 2 && text[1] == ':')
        text.remove_prefix(2);
    bool malformed = false;
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || std::strchr("<>:\"|?*", c))
            malformed = true;
    }
    SetLastError(malformed ? ERROR_INVALID_NAME : ERROR_PATH_NOT_FOUND);
    return std::nullopt;
}

DWORD error_from_errno(int error, const fs::path& path)
{
    switch (error) {
    // ENOENT is split by whether the parent folder exists. A missing last component gives
    // ERROR_FILE_NOT_FOUND; a missing folder on the way gives ERROR_PATH_NOT_FOUND.
    case ENOENT: {
        struct stat st {};
        const bool folder_exists =
            ::stat(path.parent_path().c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        return folder_exists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
    }
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
        return ERROR_ACCESS_DENIED;
    case EEXIST:
        return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY:
        return ERROR_DIR_NOT_EMPTY;
    case EXDEV:
        return ERROR_NOT_SAME_DEVICE;
    case EBUSY:
    case ETXTBSY:
        return ERROR_SHARING_VIOLATION;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case EMFILE:
    case ENFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    }
    // Any errno not listed becomes ERROR_GEN_FAILURE.
    return ERROR_GEN_FAILURE;
}

DWORD put_text(std::string_view text, char* buffer, DWORD size)
{
    const auto length = static_cast<DWORD>(text.size());
    // Follows the Win32 convention: with a null or too-small buffer, the return is the size needed
    // including the terminator; otherwise it is the length copied, without the terminator.
    // "C:\\WINDOWS" returns 11 for size 10 and 10 for size 11.
    if (!buffer || length >= size)
        return length + 1;
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
    return length;
}

}  // namespace files_detail

std::string ansi_to_utf8(std::string_view ansi)
{
    std::string out;
    out.reserve(ansi.size());
    // Every byte has a code point, so this direction cannot fail.
    for (char c : ansi)
        append_utf8(out, ansi_char(static_cast<unsigned char>(c)));
    return out;
}

std::optional<std::string> utf8_to_ansi(std::string_view utf8)
{
    std::string out;
    out.reserve(utf8.size());
    // Fails on malformed UTF-8 or on any character outside Windows-1252.
    for (std::size_t i = 0; i < utf8.size();) {
        const auto u = next_utf8(utf8, i);
        if (!u)
            return std::nullopt;
        const auto b = ansi_byte(*u);
        if (!b)
            return std::nullopt;
        out += static_cast<char>(*b);
    }
    return out;
}

bool ansi_iequals(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ansi_upper(static_cast<unsigned char>(a[i])) !=
            ansi_upper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

fs::path to_native_path(std::string_view windows_path)
{
    const auto full = files_detail::full_windows_path(windows_path);
    if (!full)
        return {};
    fs::path native;
    // host_root may throw. That, or a drive other than C: or Z:, gives an empty path, which
    // callers treat as failure.
    if (full->drive == 'C') {
        try {
            native = host_root() / "drive_c";
        } catch (const std::exception&) {
            return {};
        }
    } else if (full->drive == 'Z') {
        native = "/";
    } else {
        return {};
    }
    bool looking = true;  // until the first missing component
    for (const std::string& part : full->parts) {
        const std::string utf8 = ansi_to_utf8(part);
        // Components are matched case-insensitively while each one exists, taking the on-disk
        // spelling. From the first missing one on, the rest are appended as given, since nothing
        // can exist below it. For example, "C:\\Foo\\new.txt" with folder "foo" on disk gives
        // drive_c/foo/new.txt.
        if (looking) {
            if (auto found = files_detail::find_entry(native, part)) {
                native /= *found;
                continue;
            }
            looking = false;
        }
        native /= utf8;
    }
    return native;
}

std::string to_windows_path(const fs::path& native)
{
    if (native.empty())
        return {};
    std::error_code ec;
    // The path is made absolute and lexically normal so that is_within can compare it element by
    // element.
    const fs::path full = fs::absolute(native, ec).lexically_normal();
    if (ec)
        return {};
    fs::path relative;
    std::optional<std::string> out;
    try {
        const fs::path drive_c = (host_root() / "drive_c").lexically_normal();
        if (is_within(full, drive_c, relative)) {
            out = join_windows('C', relative);
        } else {
            // If drive_c is reached through a symbolic link, both paths are compared again in
            // canonical form.
            const fs::path canonical_c = fs::weakly_canonical(drive_c, ec);
            const fs::path canonical = fs::weakly_canonical(full, ec);
            if (!ec && canonical_c != drive_c && is_within(canonical, canonical_c, relative))
                out = join_windows('C', relative);
        }
    } catch (const std::exception&) {
        // No host root: the path still has its Z: name.
    }
    // Paths outside drive_c, and every path when there is no host root, are named on Z: relative
    // to "/". A component with no ANSI form leaves the result empty.
    if (!out) {
        is_within(full, "/", relative);
        out = join_windows('Z', relative);
    }
    return out.value_or(std::string{});
}

UINT GetWindowsDirectory(char* buffer, UINT size)
{
    // The fixed names do not depend on the host root and follow the put_text convention.
    return files_detail::put_text("C:\\WINDOWS", buffer, size);
}

UINT GetSystemDirectory(char* buffer, UINT size)
{
    return files_detail::put_text("C:\\WINDOWS\\system32", buffer, size);
}

DWORD GetTempPath(DWORD size, char* buffer)
{
    return files_detail::put_text("C:\\WINDOWS\\Temp\\", buffer, size);
}

DWORD GetCurrentDirectory(DWORD size, char* buffer)
{
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    if (ec) {
        SetLastError(files_detail::error_from_errno(ec.value(), "."));
        return 0;
    }
    const std::string windows = to_windows_path(cwd);
    // A current directory that has no Windows form is reported as ERROR_INVALID_NAME.
    if (windows.empty()) {
        SetLastError(ERROR_INVALID_NAME);
        return 0;
    }
    return files_detail::put_text(windows, buffer, size);
}

BOOL SetCurrentDirectory(const char* path)
{
    const auto native = files_detail::resolve_argument(path);
    if (!native)
        return FALSE;
    if (::chdir(native->c_str()) != 0) {
        // ENOTDIR becomes ERROR_DIRECTORY rather than the path code that error_from_errno gives
        // it.
        SetLastError(errno == ENOTDIR ? ERROR_DIRECTORY
                                      : files_detail::error_from_errno(errno, *native));
        return FALSE;
    }
    return TRUE;
}

namespace files_detail {

std::optional<std::string> read_regular(int fd, std::size_t max_size)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return std::nullopt;
    if (!S_ISREG(st.st_mode)) {
        // Non-regular files are refused with errno set, EISDIR for folders and EINVAL otherwise,
        // so callers can map the cause.
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return std::nullopt;
    }
    std::string text;
    char chunk[16 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            return text;
        // Going past max_size fails with EFBIG and returns nothing. A max_size of 0 accepts only
        // an empty file.
        if (text.size() + static_cast<std::size_t>(n) > max_size) {
            errno = EFBIG;
            return std::nullopt;
        }
        text.append(chunk, static_cast<std::size_t>(n));
    }
}

}  // namespace files_detail

std::optional<std::string> read_regular_file(const fs::path& file, std::size_t max_size)
{
    // O_NONBLOCK stops open from waiting on a FIFO that has no writer; read_regular then refuses
    // it as not a regular file.
    const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0)
        return std::nullopt;
    return files_detail::read_regular(fd.get(), max_size);
}

}  // namespace winhost
