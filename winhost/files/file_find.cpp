// Directory searches with Windows wildcards.
#include "winhost/error.h"
#include "winhost/files.h"
#include "files_internal.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace winhost {

namespace fs = std::filesystem;
using namespace files_detail;

namespace {

// unique_ptr calls this deleter only for a non-null pointer, so closedir never receives the null
// that a failed opendir leaves behind.
struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// One open search holds four things: the directory stream, positioned after the last entry read;
// the native folder used to stat each match; the ANSI mask; and whether "." and ".." must be
// hidden because the folder is a drive root.
struct Search {
    std::unique_ptr<DIR, DirCloser> dir;
    fs::path folder;
    std::string mask;
    bool drive_root = false;
};

// Open searches by handle value. Calls on one handle are serialised by the table's lock.
struct SearchTable {
    std::mutex lock;
    std::unordered_map<std::uintptr_t, std::unique_ptr<Search>> open;
    // Id for the next search. Counting starts at 1, and each FindFirstFile that finds a match
    // takes one.
    std::uintptr_t next = 1;
};

// A function-local static, so the table is built once, on first use, and its construction is
// thread-safe.
SearchTable& searches()
{
    static SearchTable table;
    return table;
}

// Compares single bytes case-insensitively with the same upper-casing that ansi_iequals applies to
// whole names.
bool same_char(char a, char b)
{
    return a == b || ansi_iequals({&a, 1}, {&b, 1});
}

// '*' any run, '?' one character; iterative with one backtrack point, linear in practice.
bool plain_match(std::string_view pattern, std::string_view name)
{
    std::size_t p = 0;
    std::size_t n = 0;
    std::size_t star = std::string_view::npos;
    std::size_t star_n = 0;
    while (n < name.size()) {
        // On '*' the star position and the name index are recorded. A later mismatch returns here
        // and lets the star swallow one more name character. Example: "a*c" against "abxc". 'a'
        // matches, the star is recorded at name index 1, 'b' and 'x' each fail against 'c' and are
        // absorbed, then 'c' matches and the pattern is used up.
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            star_n = n;
        } else if (p < pattern.size() && (pattern[p] == '?' || same_char(pattern[p], name[n]))) {
            ++p;
            ++n;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            n = ++star_n;
        } else {
            return false;
        }
    }
    // Once the name is consumed, only stars may remain in the pattern, so "abc*" matches "abc" but
    // "abc?" does not.
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

void to_file_time(const struct timespec& t, WIN32_FIND_DATA::Time& out)
{
    constexpr std::int64_t epoch_difference = 11644473600;  // 1601-01-01 to 1970-01-01, seconds
    const std::int64_t seconds = static_cast<std::int64_t>(t.tv_sec) + epoch_difference;
    // A tv_sec of 0 gives 11644473600 seconds, which is 116444736000000000 ticks of 100 ns, split
    // into the two 32-bit halves below. Times before 1601 clamp to 0.
    const auto ticks = seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds) * 10000000u +
                                             static_cast<std::uint64_t>(t.tv_nsec) / 100u;
    out.dwLowDateTime = static_cast<DWORD>(ticks);
    out.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
}

bool fill(const fs::path& native, const std::string& ansi_name, WIN32_FIND_DATA& data)
{
    struct stat st {};
    if (!stat_entry(native, st))
        return false;  // gone since it was listed
    // Zeroing leaves the size of a folder at 0 and clears every field not set below.
    std::memset(&data, 0, sizeof data);
    data.dwFileAttributes = attributes_of(native, st);
    to_file_time(st.st_ctim, data.ftCreationTime);
    to_file_time(st.st_atim, data.ftLastAccessTime);
    to_file_time(st.st_mtim, data.ftLastWriteTime);
    if (!S_ISDIR(st.st_mode)) {
        const auto size = static_cast<std::uint64_t>(st.st_size);
        data.nFileSizeHigh = static_cast<DWORD>(size >> 32);
        data.nFileSizeLow = static_cast<DWORD>(size);
    }
    // Copies the terminator too, and relies on next_match having rejected names of MAX_PATH bytes
    // or more.
    std::memcpy(data.cFileName, ansi_name.c_str(), ansi_name.size() + 1);
    return true;
}

bool next_match(Search& search, WIN32_FIND_DATA& data)
{
    // Entries that fail the checks or the mask, or that vanish before stat, are skipped. False
    // comes back only once readdir stops returning entries.
    while (const dirent* entry = ::readdir(search.dir.get())) {
        const std::string_view name = entry->d_name;
        const bool dots = name == "." || name == "..";
        // "." and ".." skip the component check; at a drive root they are left out entirely.
        if (dots && search.drive_root)
            continue;
        const auto ansi = utf8_to_ansi(name);
        if (!ansi || ansi->size() >= MAX_PATH || (!dots && !valid_component(*ansi)))
            continue;  // a name the Windows side cannot hold
        if (wildcard_match(search.mask, *ansi) && fill(search.folder / name, *ansi, data))
            return true;
    }
    return false;
}

bool valid_mask(std::string_view mask)
{
    for (char ch : mask) {
        const auto c = static_cast<unsigned char>(ch);
        // A zero byte is caught by the range test before strchr, which would otherwise match the
        // string's own terminator. '?' and '*' pass as wildcards; separators cannot appear because
        // the caller cut the mask after the last one.
        if (c < 0x20 || std::strchr("<>:\"|", c))
            return false;
    }
    return true;
}

}  // namespace

bool wildcard_match(std::string_view pattern, std::string_view name)
{
    // Example: "readme.*" fails against "README" because the name has no dot. The stripped pattern
    // "readme" then matches it case-insensitively.
    if (plain_match(pattern, name))
        return true;
    // "x.*" also names the files without an extension, as the old 8.3 rules had it.
    if (pattern.size() >= 2 && pattern.ends_with(".*") && name.find('.') == std::string_view::npos)
        return plain_match(pattern.substr(0, pattern.size() - 2), name);
    return false;
}

HFIND FindFirstFile(const char* pattern, WIN32_FIND_DATA* data)
{
    if (!pattern || !data) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_FIND_HANDLE;
    }
    const std::string_view text(pattern);
    // Examples: "C:\\dir\\*.txt" gives folder "C:\\dir\\" and mask "*.txt". A bare "*.txt"
    // searches "." with the whole text as the mask. "C:\\dir\\" leaves an empty mask and fails
    // with ERROR_FILE_NOT_FOUND.
    std::size_t cut = text.find_last_of("\\/");
    if (cut == std::string_view::npos && text.size() >= 2 && text[1] == ':')
        cut = 1;  // "C:*.txt": the drive's current folder
    const std::string folder_text(cut == std::string_view::npos ? "." : text.substr(0, cut + 1));
    const std::string mask(cut == std::string_view::npos ? text : text.substr(cut + 1));
    if (!valid_mask(mask)) {
        SetLastError(ERROR_INVALID_NAME);
        return INVALID_FIND_HANDLE;
    }
    if (mask.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_FIND_HANDLE;
    }
    const auto folder = resolve_argument(folder_text.c_str());
    if (!folder)
        return INVALID_FIND_HANDLE;

    auto search = std::make_unique<Search>();
    search->dir.reset(::opendir(folder->c_str()));
    if (!search->dir) {
        // A missing folder, or a folder part that is not a directory, reports ERROR_PATH_NOT_FOUND
        // rather than a file-level code.
        SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND
                                                         : error_from_errno(errno, *folder));
        return INVALID_FIND_HANDLE;
    }
    search->folder = *folder;
    search->mask = mask;
    const auto full = full_windows_path(folder_text);
    search->drive_root = full && full->parts.empty();
    // The first match is read before any handle exists, so a search with no matches never enters
    // the table and needs no FindClose.
    if (!next_match(*search, *data)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_FIND_HANDLE;
    }
    SearchTable& table = searches();
    // The id is taken and the entry inserted under one lock, because concurrent searches share the
    // counter.
    std::lock_guard guard(table.lock);
    const std::uintptr_t id = table.next++;
    table.open.emplace(id, std::move(search));
    return static_cast<HFIND>(id);
}

BOOL FindNextFile(HFIND search, WIN32_FIND_DATA* data)
{
    SearchTable& table = searches();
    // The lock is held across readdir and stat, so calls on different handles also wait for each
    // other.
    std::lock_guard guard(table.lock);
    const auto it = table.open.find(static_cast<std::uintptr_t>(search));
    // An unknown handle is reported before a null data pointer is checked.
    if (it == table.open.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!data) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!next_match(*it->second, *data)) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    return TRUE;
}

BOOL FindClose(HFIND search)
{
    SearchTable& table = searches();
    std::lock_guard guard(table.lock);
    // Erasing destroys the Search, whose deleter closes the directory stream. A second close of
    // the same id finds nothing and fails.
    if (table.open.erase(static_cast<std::uintptr_t>(search)) == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

}  // namespace winhost
