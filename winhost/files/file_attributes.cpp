// File attributes: read-only as permission bits, the other Windows bits in an extended attribute
// or, where the file system has none, in a side table under the host root.
#include "winhost/error.h"
#include "winhost/files.h"
#include "files_internal.h"
#include "winhost/host.h"
#include "winhost/unique_fd.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace winhost {

namespace fs = std::filesystem;

namespace {

// The value is four bytes holding the stored bits, least significant first, as write_xattr builds
// them.
constexpr const char* xattr_name = "user.orbx.attributes";
// Only these bits are kept. The directory bit and a file's read-only come from stat instead, and
// anything else is masked away.
constexpr DWORD stored_bits = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                              FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
// A file reads as read-only only when none of owner, group or other may write it.
constexpr mode_t write_bits = S_IWUSR | S_IWGRP | S_IWOTH;
constexpr std::size_t max_table_size = 16 * 1024 * 1024;

// ORBX_ATTRIBUTE_STORE=table sends every load and save to the side table, even on a file system
// with extended attributes.
bool table_forced()
{
    const char* store = std::getenv("ORBX_ATTRIBUTE_STORE");
    return store && std::strcmp(store, "table") == 0;
}

bool no_xattr_support(int error)
{
    return error == ENOTSUP || error == EOPNOTSUPP;
}

// Keys are absolute, lexically normalised paths, so "d/./f" and "d/f" share an entry. Links are
// not resolved, so each link name keeps its own entry.
std::string table_key(const fs::path& path)
{
    std::error_code ec;
    return fs::absolute(path, ec).lexically_normal().string();
}

// The side table, locked for the lifetime of this object. Only a save creates it, so hosts whose
// file system keeps extended attributes never have one.
class SideTable {
public:
    // With create false, a missing table leaves the object unusable, as does a host root that
    // throws. The lock is taken before reading, so each use reads and rewrites the table whole.
    explicit SideTable(bool create)
    {
        try {
            const fs::path file = host_root() / "attributes.json";
            fd_.reset(::open(file.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0600));
        } catch (const std::exception&) {
            return;
        }
        if (!fd_)
            return;
        ::flock(fd_.get(), LOCK_EX);  // released with the descriptor
        read();
    }
    SideTable(const SideTable&) = delete;
    SideTable& operator=(const SideTable&) = delete;

    bool usable() const { return bool(fd_); }
    nlohmann::json& entries() { return entries_; }

    // Truncates, then writes from offset 0 in a loop, because pwrite may write less than asked.
    // Invalid UTF-8 in keys is replaced rather than thrown on.
    bool write()
    {
        const std::string text =
            entries_.dump(1, ' ', false, nlohmann::json::error_handler_t::replace);
        if (::ftruncate(fd_.get(), 0) != 0)
            return false;
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::pwrite(fd_.get(), text.data() + done, text.size() - done,
                                       static_cast<off_t>(done));
            if (n <= 0)
                return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

private:
    // A damaged or oversized table reads as empty: attributes fall back to their defaults.
    void read()
    {
        entries_ = nlohmann::json::object();
        struct stat st {};
        if (::fstat(fd_.get(), &st) != 0 || st.st_size <= 0 ||
            static_cast<std::size_t>(st.st_size) > max_table_size)
            return;
        std::string text(static_cast<std::size_t>(st.st_size), '\0');
        const ssize_t n = ::pread(fd_.get(), text.data(), text.size(), 0);
        if (n != st.st_size)
            return;
        // Parsed without exceptions, so anything but a JSON object is dropped.
        nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
        if (parsed.is_object())
            entries_ = std::move(parsed);
    }

    UniqueFd fd_;
    nlohmann::json entries_;
};

// Gives nothing when there is no table, no entry, or an entry that is not an unsigned number.
// Unknown bits are masked off.
std::optional<DWORD> table_load(const fs::path& path)
{
    SideTable table(false);
    if (!table.usable())
        return std::nullopt;
    const auto it = table.entries().find(table_key(path));
    if (it == table.entries().end() || !it->is_number_unsigned())
        return std::nullopt;
    return static_cast<DWORD>(it->get<std::uint64_t>() & stored_bits);
}

// EIO is set so that callers mapping errno report an error rather than a stale code.
bool table_save(const fs::path& path, DWORD attributes)
{
    SideTable table(true);
    if (!table.usable()) {
        errno = EIO;
        return false;
    }
    table.entries()[table_key(path)] = attributes;
    if (!table.write()) {
        errno = EIO;
        return false;
    }
    return true;
}

// The bits go out as four little-endian bytes, so READONLY|ARCHIVE (0x21) becomes 21 00 00 00. On
// EACCES the write is retried once with owner write access.
bool write_xattr(const fs::path& path, DWORD attributes)
{
    const std::array<unsigned char, 4> value{
        static_cast<unsigned char>(attributes), static_cast<unsigned char>(attributes >> 8),
        static_cast<unsigned char>(attributes >> 16), static_cast<unsigned char>(attributes >> 24)};
    if (::setxattr(path.c_str(), xattr_name, value.data(), value.size(), 0) == 0)
        return true;
    if (errno != EACCES)
        return false;
    // A read-only file takes no extended attribute from its owner: open it up for the moment.
    struct stat st {};
    // When the owner can already write, EACCES has another cause and a retry would not help.
    if (::stat(path.c_str(), &st) != 0 || (st.st_mode & S_IWUSR))
        return false;
    if (::chmod(path.c_str(), st.st_mode | S_IWUSR) != 0)
        return false;
    const int result = ::setxattr(path.c_str(), xattr_name, value.data(), value.size(), 0);
    const int saved = errno;
    ::chmod(path.c_str(), st.st_mode & 07777);
    errno = saved;
    return result == 0;
}

}  // namespace

namespace files_detail {

// The table is read when it is forced or when the file system has no extended attributes. Any
// other getxattr failure, or a value of another length, gives nothing.
std::optional<DWORD> load_stored_attributes(const fs::path& path)
{
    if (table_forced())
        return table_load(path);
    std::array<unsigned char, 8> value{};
    const ssize_t n = ::getxattr(path.c_str(), xattr_name, value.data(), value.size());
    if (n < 0)
        return no_xattr_support(errno) ? table_load(path) : std::nullopt;
    if (n != 4)
        return std::nullopt;  // not ours: ignore rather than guess
    // value[3] is widened first, so shifting its top bit stays in range.
    const DWORD bits = value[0] | value[1] << 8 | value[2] << 16 | static_cast<DWORD>(value[3]) << 24;
    return bits & stored_bits;
}

// The extended attribute is tried first. The table is used only when the file system reports no
// support, so other failures return false with errno set.
bool save_stored_attributes(const fs::path& path, DWORD attributes)
{
    attributes &= stored_bits;
    if (table_forced())
        return table_save(path, attributes);
    if (write_xattr(path, attributes))
        return true;
    return no_xattr_support(errno) && table_save(path, attributes);
}

void forget_stored_attributes(const fs::path& path)
{
    // Opened without create, so forgetting never makes a table. It is rewritten only when an entry
    // was removed.
    SideTable table(false);
    if (!table.usable())
        return;
    if (table.entries().erase(table_key(path)) > 0)
        table.write();
}

// Renames the entry of a moved path and every entry below it. Moving /r/a to /r/b turns /r/a/x
// into /r/b/x, and /r/ab stays because the prefix ends in '/'. Entries are gathered apart and
// merged after the loop, so the loop never meets a renamed key.
void move_stored_attributes(const fs::path& from, const fs::path& to)
{
    SideTable table(false);
    if (!table.usable())
        return;
    const std::string old_key = table_key(from);
    const std::string new_key = table_key(to);
    const std::string old_prefix = old_key + '/';
    nlohmann::json moved = nlohmann::json::object();
    // A stale entry at the destination is dropped first, so the replaced path does not keep its
    // old attributes.
    bool changed = table.entries().erase(new_key) > 0;
    for (auto it = table.entries().begin(); it != table.entries().end();) {
        if (it.key() == old_key) {
            moved[new_key] = it.value();
        } else if (it.key().starts_with(old_prefix)) {
            moved[new_key + it.key().substr(old_key.size())] = it.value();
        } else {
            ++it;
            continue;
        }
        it = table.entries().erase(it);
        changed = true;
    }
    table.entries().update(moved);
    if (changed)
        table.write();
}

// stat follows links. When it fails, lstat lets a dangling link still report attributes, and errno
// is stat's when both fail.
bool stat_entry(const fs::path& path, struct stat& st)
{
    if (::stat(path.c_str(), &st) == 0)
        return true;
    const int saved = errno;
    if (::lstat(path.c_str(), &st) == 0)
        return true;
    errno = saved;
    return false;
}

// A folder is DIRECTORY plus its stored bits. A file takes its stored bits (ARCHIVE when it has
// none), with read-only always from its mode: no record and mode 0444 gives ARCHIVE|READONLY. Zero
// becomes FILE_ATTRIBUTE_NORMAL.
DWORD attributes_of(const fs::path& path, const struct stat& st)
{
    const std::optional<DWORD> stored = load_stored_attributes(path);
    DWORD attributes = 0;
    if (S_ISDIR(st.st_mode)) {
        // A folder's read-only mark is only a mark: it must not stop files being made in it.
        attributes = FILE_ATTRIBUTE_DIRECTORY | stored.value_or(0);
    } else {
        attributes = stored.value_or(FILE_ATTRIBUTE_ARCHIVE) & ~FILE_ATTRIBUTE_READONLY;
        if ((st.st_mode & write_bits) == 0)
            attributes |= FILE_ATTRIBUTE_READONLY;
    }
    return attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
}

}  // namespace files_detail

DWORD GetFileAttributes(const char* path)
{
    const auto native = files_detail::resolve_argument(path);
    if (!native)
        return INVALID_FILE_ATTRIBUTES;
    struct stat st {};
    if (!files_detail::stat_entry(*native, st)) {
        SetLastError(files_detail::error_from_errno(errno, *native));
        return INVALID_FILE_ATTRIBUTES;
    }
    return files_detail::attributes_of(*native, st);
}

// On a file, read-only is carried by the write permission bits and the rest by the store. On a
// folder, all stored bits, read-only included, go to the store and its mode is left alone.
BOOL SetFileAttributes(const char* path, DWORD attributes)
{
    const auto native = files_detail::resolve_argument(path);
    if (!native)
        return FALSE;
    struct stat st {};
    if (!files_detail::stat_entry(*native, st)) {
        SetLastError(files_detail::error_from_errno(errno, *native));
        return FALSE;
    }
    const bool folder = S_ISDIR(st.st_mode);
    const bool read_only = attributes & FILE_ATTRIBUTE_READONLY;
    const mode_t mode = st.st_mode & 07777;
    // Skips chmod when the mode already matches.
    auto chmod_to = [&](mode_t wanted) {
        if (wanted == mode || ::chmod(native->c_str(), wanted) == 0)
            return true;
        SetLastError(files_detail::error_from_errno(errno, *native));
        return false;
    };
    // Write access first when it is being given back, last when it is being taken away, so the
    // extended attribute can be written in between.
    if (!folder && !read_only && (mode & write_bits) == 0 && !chmod_to(mode | S_IWUSR))
        return FALSE;
    // A file's read-only bit is left out here because its mode carries it.
    const DWORD kept = attributes & (folder ? stored_bits : stored_bits & ~FILE_ATTRIBUTE_READONLY);
    if (!files_detail::save_stored_attributes(*native, kept)) {
        SetLastError(files_detail::error_from_errno(errno, *native));
        return FALSE;
    }
    // Taking read-only away removes all three write bits, while giving it back restores only the
    // owner's.
    if (!folder && read_only && !chmod_to(mode & ~write_bits))
        return FALSE;
    return TRUE;
}

}  // namespace winhost
