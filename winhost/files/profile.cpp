/*
 * Reads and edits initialisation files. load resolves the argument through profile_path, opens it
 * without blocking under a shared flock, reads it whole and builds a Profile: the text without its
 * byte-order mark, split into one Line record per physical line that points into that text.
 * Lookups take the first section of a name with find_section, bound it with section_end and search
 * it with find_key, converting each stored name to ANSI before comparing. Writing opens the file
 * read-write under an exclusive lock, refuses a file with no write bit, has edit splice only the
 * changed lines into a copy of the text, puts back any byte-order mark and rewrites the file in
 * place.
 */
#include "winhost/profile.h"

#include "winhost/error.h"
#include "winhost/files.h"
#include "files_internal.h"
#include "winhost/unique_fd.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace winhost {

namespace fs = std::filesystem;

namespace {

// A larger file makes read_regular fail with EFBIG, which the callers report as
// ERROR_NOT_ENOUGH_MEMORY.
constexpr std::size_t max_file_size = 16 * 1024 * 1024;
constexpr std::string_view utf8_bom = "\xEF\xBB\xBF";

bool blank(char c)
{
    // Carriage return counts as blank, so trimming a CRLF line drops its break together with the
    // surrounding spaces.
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view trim(std::string_view s)
{
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return s;
}

// ---- The file -----------------------------------------------------------------------------------

// The native path of the file argument, with the bare-name and null rules; last error set when
// there is none.
std::optional<fs::path> profile_path(const char* file)
{
    // A text with no slash and no drive gets the Windows folder: "app.ini" becomes
    // "C:\WINDOWS\app.ini", while "C:app.ini" and "sub\app.ini" go to resolve_argument unchanged.
    std::string text = file ? file : "win.ini";
    if (text.find_first_of("\\/") == std::string::npos &&
        !(text.size() >= 2 && text[1] == ':'))
        text = "C:\\WINDOWS\\" + text;
    return files_detail::resolve_argument(text.c_str());
}

// ---- Parsing ------------------------------------------------------------------------------------

enum class LineKind { ignored, section, entry };

// Every physical line gets a record, ignored ones included, so the records cover the text end to
// end; edit relies on that when it splices by offsets.
struct Line {
    std::size_t begin = 0;  // offset of the line in the text
    std::size_t end = 0;    // offset just past its line break
    LineKind kind = LineKind::ignored;
    std::string_view name;   // section or key name, in the file's encoding
    std::string_view value;  // entries: the value, trimmed
};

std::vector<Line> parse(std::string_view text)
{
    std::vector<Line> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t stop = text.find('\n', at);
        // A last line with no LF ends at the end of the text: "a=1\nb=2" gives lines [0,4) and
        // [4,7).
        const std::size_t end = stop == std::string_view::npos ? text.size() : stop + 1;
        std::string_view content = text.substr(at, end - at);
        if (const std::size_t nul = content.find('\0'); nul != std::string_view::npos)
            content = content.substr(0, nul);  // nothing after a NUL byte counts
        content = trim(content);
        Line line;
        line.begin = at;
        line.end = end;
        if (content.starts_with('[')) {
            content.remove_prefix(1);
            // The last ']' closes the name, so "[a]b]" names "a]b"; the name inside the brackets
            // is not trimmed.
            const std::size_t close = content.rfind(']');
            line.kind = LineKind::section;
            line.name = close == std::string_view::npos ? content : content.substr(0, close);
        } else if (!content.starts_with(';')) {
            // Only the first '=' splits, so "k = a=b" is key "k" with value "a=b". A line without
            // '=' stays ignored but keeps its record.
            if (const std::size_t eq = content.find('='); eq != std::string_view::npos) {
                line.kind = LineKind::entry;
                line.name = trim(content.substr(0, eq));
                line.value = trim(content.substr(eq + 1));
            }
        }
        lines.push_back(line);
        at = end;
    }
    return lines;
}

// The parsed file: its text (without a byte-order mark) and lines, which point into the text; the
// text lives on the heap so that moving a Profile keeps them valid.
struct Profile {
    std::unique_ptr<const std::string> owned;
    std::string_view text;
    // Set when the text began with a UTF-8 byte-order mark; names and values stay in the file's
    // encoding and are converted to ANSI at each comparison or answer.
    bool utf8 = false;
    std::vector<Line> lines;

    // Text of the file's encoding -> ANSI, '?' for a character the code page lacks.
    std::string to_ansi(std::string_view s) const
    {
        if (!utf8)
            return std::string(s);
        // Whole-string conversion first; only text with an invalid or unmappable sequence goes
        // through the per-character loop.
        if (auto whole = utf8_to_ansi(s))
            return *whole;
        std::string out;
        for (std::size_t i = 0; i < s.size();) {
            const auto lead = static_cast<unsigned char>(s[i]);
            // Sequence length from the lead byte: 0xC3 gives 2, 0xE2 gives 3, 0xF0 gives 4. A
            // short or broken sequence is taken as one byte and becomes '?'.
            std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
            bool whole = i + length <= s.size();
            for (std::size_t k = 1; whole && k < length; ++k)
                whole = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
            if (!whole)
                length = 1;  // a broken sequence costs one byte
            const auto one = utf8_to_ansi(s.substr(i, length));
            // One character must become exactly one ANSI byte, otherwise it is written as '?'.
            out += one && one->size() == 1 ? (*one)[0] : '?';
            i += length;
        }
        return out;
    }

    std::string from_ansi(std::string_view s) const
    {
        return utf8 ? ansi_to_utf8(s) : std::string(s);
    }

    // Index of the first section line with that name, or lines.size().
    std::size_t find_section(std::string_view name) const
    {
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (lines[i].kind == LineKind::section && ansi_iequals(to_ansi(lines[i].name), name))
                return i;
        return lines.size();
    }

    // One past the last line of the section whose header is at `header`.
    std::size_t section_end(std::size_t header) const
    {
        std::size_t i = header + 1;
        while (i < lines.size() && lines[i].kind != LineKind::section)
            ++i;
        return i;
    }

    std::size_t find_key(std::size_t header, std::string_view key) const
    {
        const std::size_t end = section_end(header);
        for (std::size_t i = header + 1; i < end; ++i)
            if (lines[i].kind == LineKind::entry && ansi_iequals(to_ansi(lines[i].name), key))
                return i;
        // A missing key gives the section's end, which callers compare against section_end.
        return end;
    }
};

Profile make_profile(std::string text)
{
    Profile p;
    if (std::string_view(text).starts_with(utf8_bom)) {
        // The mark is removed before parsing so a header on the first line starts with '[';
        // WritePrivateProfileString puts it back before writing.
        text.erase(0, utf8_bom.size());
        p.utf8 = true;
    }
    p.owned = std::make_unique<const std::string>(std::move(text));
    p.text = *p.owned;
    p.lines = parse(p.text);
    return p;
}

std::optional<Profile> load(const char* file)
{
    const auto native = profile_path(file);
    if (!native)
        return std::nullopt;
    // Not blocking: a FIFO in the file's place must not hold the caller at the open.
    UniqueFd fd(::open(native->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) {
        SetLastError(files_detail::error_from_errno(errno, *native));
        return std::nullopt;
    }
    ::flock(fd.get(), LOCK_SH);  // a writer rewrites in place
    auto text = files_detail::read_regular(fd.get(), max_file_size);
    if (!text) {
        SetLastError(errno == EFBIG ? ERROR_NOT_ENOUGH_MEMORY
                                    : files_detail::error_from_errno(errno, *native));
        return std::nullopt;
    }
    return make_profile(std::move(*text));
}

// ---- Answers ------------------------------------------------------------------------------------

DWORD copy_value(std::string_view text, char* buffer, DWORD size)
{
    if (!buffer || size == 0)
        return 0;
    // Values are cut, not refused: "hello" with size 4 leaves "hel" and returns 3.
    const std::size_t length = std::min<std::size_t>(text.size(), size - 1);
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
    return static_cast<DWORD>(length);
}

// NUL-separated names with a final extra NUL; cut as the system cuts them.
DWORD copy_list(const std::vector<std::string>& names, char* buffer, DWORD size)
{
    if (!buffer || size == 0)
        return 0;
    // A one-byte buffer can only hold the final NUL.
    if (size < 2) {
        buffer[0] = '\0';
        return 0;
    }
    std::size_t at = 0;
    std::size_t room = size - 1;  // keeps one byte for the final NUL
    for (const std::string& name : names) {
        // Cut example: names "ab" and "cd" with size 5 leave room 4; "ab" takes 3, "cd" needs 3 of
        // the 1 left, so a NUL goes at 3 and the final one at 4, and 3 (size-2) is returned.
        if (name.size() + 1 > room) {
            if (room > 0) {
                std::memcpy(buffer + at, name.data(), room - 1);
                at += room - 1;
                buffer[at++] = '\0';
            }
            buffer[at] = '\0';
            return size - 2;
        }
        std::memcpy(buffer + at, name.c_str(), name.size() + 1);
        at += name.size() + 1;
        room -= name.size() + 1;
    }
    buffer[at] = '\0';
    // An empty list is written as two NULs and counts as length 0.
    if (names.empty() && size > 1)
        buffer[1] = '\0';
    return static_cast<DWORD>(at);
}

std::vector<std::string> section_names(const Profile& p)
{
    std::vector<std::string> names;
    for (const Line& line : p.lines)
        if (line.kind == LineKind::section && !line.name.empty())
            names.push_back(p.to_ansi(line.name));
    return names;
}

std::vector<std::string> key_names(const Profile& p, std::string_view section)
{
    std::vector<std::string> names;
    const std::size_t header = p.find_section(section);
    if (header == p.lines.size())
        return names;
    const std::size_t end = p.section_end(header);
    for (std::size_t i = header + 1; i < end; ++i)
        if (p.lines[i].kind == LineKind::entry && !p.lines[i].name.empty())
            names.push_back(p.to_ansi(p.lines[i].name));
    return names;
}

std::string_view unquote(std::string_view value)
{
    // "'x'" and "\"x\"" lose their quotes; "\"x'" and a lone quote are kept as they stand.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

std::optional<std::string> find_value(const Profile& p, std::string_view section,
                                      std::string_view key)
{
    const std::size_t header = p.find_section(section);
    if (header == p.lines.size())
        return std::nullopt;
    const std::size_t at = p.find_key(header, key);
    if (at == p.section_end(header))
        return std::nullopt;
    // Unquoting happens in the file's encoding, before the conversion to ANSI.
    return p.to_ansi(unquote(p.lines[at].value));
}

std::string_view default_text(const char* default_value)
{
    std::string_view text = default_value ? default_value : "";
    // Only spaces are removed from the end of the default; tabs stay.
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    return text;
}

// ---- Writing ------------------------------------------------------------------------------------

bool has_line_break(std::string_view s)
{
    return s.find_first_of("\r\n") != std::string_view::npos;
}

bool writable_key(std::string_view key)
{
    // The key is checked trimmed, as edit writes and looks it up trimmed.
    key = trim(key);
    return !key.empty() && !has_line_break(key) && key.find('=') == std::string_view::npos &&
           !key.starts_with('[') && !key.starts_with(';');
}

std::string_view line_text(const Profile& p, const Line& line)
{
    return p.text.substr(line.begin, line.end - line.begin);
}

std::string_view line_break_of(const Profile& p)
{
    // The break style follows the file's first line; an empty file, or one with no LF at all, gets
    // CRLF.
    const std::size_t lf = p.text.find('\n');
    if (lf == std::string_view::npos)
        return "\r\n";
    return lf > 0 && p.text[lf - 1] == '\r' ? "\r\n" : "\n";
}

// The text after the change; nullopt when nothing changes.
std::optional<std::string> edit(const Profile& p, std::string_view section, const char* key,
                                const char* value)
{
    const std::string_view eol = line_break_of(p);
    const std::size_t header = p.find_section(section);
    const bool have_section = header < p.lines.size();
    // The original text with the bytes [from, to) swapped for `with`.
    auto replace = [&](std::size_t from, std::size_t to, std::string_view with) {
        std::string out(p.text.substr(0, from));
        out += with;
        out += p.text.substr(to);
        return out;
    };
    if (!key) {
        if (!have_section)
            return std::nullopt;
        const std::size_t end = p.section_end(header);
        // Deleting a section removes everything from its header up to the next header or the end
        // of the text, comments and blank lines included.
        const std::size_t stop = end < p.lines.size() ? p.lines[end].begin : p.text.size();
        return replace(p.lines[header].begin, stop, "");
    }
    const std::string_view key_text = trim(key);
    if (!have_section) {
        if (!value)
            return std::nullopt;
        std::string out(p.text);
        // A file whose last line has no break gets one first, so the new header starts a line of
        // its own.
        if (!out.empty() && out.back() != '\n')
            out += eol;
        out += '[' + p.from_ansi(trim(section)) + ']';
        out += eol;
        out += p.from_ansi(key_text) + '=' + p.from_ansi(value);
        out += eol;
        return out;
    }
    const std::size_t end = p.section_end(header);
    const std::size_t at = p.find_key(header, key_text);
    if (at < end) {
        const Line& line = p.lines[at];
        if (!value)
            return replace(line.begin, line.end, "");
        // Keep the key as the file spells it, and the line's own break.
        std::string with = std::string(line.name) + '=' + p.from_ansi(value);
        const std::string_view old = line_text(p, line);
        // The new line takes the old line's break; a last line that had none gets none.
        if (old.ends_with("\r\n"))
            with += "\r\n";
        else if (old.ends_with('\n'))
            with += '\n';
        return replace(line.begin, line.end, with);
    }
    if (!value)
        return std::nullopt;
    // A new key goes after the section's last non-blank line.
    std::size_t after = header;
    for (std::size_t i = header + 1; i < end; ++i)
        if (!trim(line_text(p, p.lines[i])).empty())
            after = i;
    std::string with;
    const Line& last = p.lines[after];
    // Since a line's end lies past its break, a last byte other than LF means this is the file's
    // final, unterminated line.
    if (p.text[last.end - 1] != '\n')
        with += eol;  // the last line of the file had no break
    with += p.from_ansi(key_text) + '=' + p.from_ansi(value);
    with += eol;
    return replace(last.end, last.end, with);
}

bool write_all(int fd, const std::string& text)
{
    // Truncating and writing at explicit offsets rewrites the same file in place, whatever file
    // offset the read left behind.
    if (::ftruncate(fd, 0) != 0)
        return false;
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::pwrite(fd, text.data() + done, text.size() - done,
                                   static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        // A write of zero bytes counts as failure, so the loop cannot spin without progress.
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

DWORD GetPrivateProfileString(const char* section, const char* key, const char* default_value,
                              char* buffer, DWORD size, const char* file)
{
    const auto profile = load(file);
    // A null section lists the sections whatever key says; a file that cannot be loaded gives an
    // empty list, with load's last error left set.
    if (!section)
        return copy_list(profile ? section_names(*profile) : std::vector<std::string>{}, buffer,
                         size);
    if (!key)
        return copy_list(profile ? key_names(*profile, trim(section)) : std::vector<std::string>{},
                         buffer, size);
    // A file that cannot be loaded, a missing section or a missing key all fall through to the
    // default.
    if (profile)
        if (auto value = find_value(*profile, trim(section), trim(key)))
            return copy_value(*value, buffer, size);
    return copy_value(default_text(default_value), buffer, size);
}

UINT GetPrivateProfileInt(const char* section, const char* key, int default_value,
                          const char* file)
{
    // Without a section or key the default comes back without reading the file.
    if (!section || !key)
        return static_cast<UINT>(default_value);
    const auto profile = load(file);
    const auto value = profile ? find_value(*profile, trim(section), trim(key)) : std::nullopt;
    // A value of only blanks or only a pair of quotes is empty here and gives the default.
    if (!value || value->empty())
        return static_cast<UINT>(default_value);
    std::string_view text = trim(*value);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    std::uint32_t result = 0;  // wraps like the system's 32-bit conversion
    for (char c : text) {
        if (c < '0' || c > '9')
            break;
        result = result * 10 + static_cast<std::uint32_t>(c - '0');
    }
    // Negation wraps in 32 bits: "-12abc" reads 12 and returns 0u-12, which is -12 as an int.
    return negative ? 0u - result : result;
}

DWORD GetPrivateProfileSectionNames(char* buffer, DWORD size, const char* file)
{
    return GetPrivateProfileString(nullptr, nullptr, nullptr, buffer, size, file);
}

std::optional<std::vector<PrivateProfileValue>> ReadPrivateProfile(const char* file)
{
    const auto profile = load(file);
    if (!profile)
        return std::nullopt;
    std::vector<PrivateProfileValue> values;
    std::string section;
    bool answers = false;  // the current section is the first of its name
    for (std::size_t i = 0; i < profile->lines.size(); ++i) {
        const Line& line = profile->lines[i];
        if (line.kind == LineKind::section) {
            section = profile->to_ansi(line.name);
            // Only the first section of a name answers: find_section finds an earlier header of
            // the same name and the index differs, so a repeated section's entries are skipped.
            answers = profile->find_section(section) == i;
        } else if (line.kind == LineKind::entry && answers && !line.name.empty()) {
            values.push_back({section, profile->to_ansi(line.name), profile->to_ansi(unquote(line.value))});
        }
    }
    return values;
}

BOOL WritePrivateProfileString(const char* section, const char* key, const char* value,
                               const char* file)
{
    if (!section && !key && !value)
        return TRUE;  // "flush the cache": there is none
    // Every argument is checked before the file is touched, so a rejected call never creates a
    // file.
    if (!section || has_line_break(section) || (key && !writable_key(key)) ||
        (value && has_line_break(value))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const auto native = profile_path(file);
    if (!native)
        return FALSE;
    struct stat st {};
    // Deleting from a missing file succeeds without creating it; st is filled again by the fstat
    // below.
    if ((!key || !value) && ::stat(native->c_str(), &st) != 0 && errno == ENOENT)
        return TRUE;  // nothing to delete: no file is made for it
    // Not blocking, so a FIFO in the file's place cannot hold the open; read_regular then refuses
    // what is no regular file.
    UniqueFd fd(::open(native->c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666));
    if (fd.get() < 0) {
        SetLastError(files_detail::error_from_errno(errno, *native));
        return FALSE;
    }
    ::flock(fd.get(), LOCK_EX);
    // The read-only attribute holds for everyone, root included, as on Windows.
    if (::fstat(fd.get(), &st) != 0 || (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    auto text = files_detail::read_regular(fd.get(), max_file_size);
    if (!text) {
        SetLastError(errno == EFBIG ? ERROR_NOT_ENOUGH_MEMORY
                                    : files_detail::error_from_errno(errno, *native));
        return FALSE;
    }
    // Recorded before make_profile strips the mark, so the rewritten file keeps its encoding.
    const bool had_bom = std::string_view(*text).starts_with(utf8_bom);
    const Profile profile = make_profile(std::move(*text));
    auto changed = edit(profile, trim(section), key, value);
    if (!changed)
        return TRUE;
    if (had_bom)
        changed->insert(0, utf8_bom);
    if (!write_all(fd.get(), *changed)) {
        SetLastError(files_detail::error_from_errno(errno, *native));
        return FALSE;
    }
    return TRUE;
}

}  // namespace winhost
