// Creating, copying, moving and deleting files and folders, and temporary file names.
#include "winhost/error.h"
#include "winhost/files.h"
#include "files_internal.h"
#include "winhost/unique_fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

namespace winhost {

namespace fs = std::filesystem;
using namespace files_detail;

namespace {

// A file's read-only attribute comes from these bits: a file that no class may write is read-only.
constexpr mode_t write_bits = S_IWUSR | S_IWGRP | S_IWOTH;

BOOL fail_errno(const fs::path& path)
{
    return fail(error_from_errno(errno, path));
}

bool read_only_file(const struct stat& st)
{
    return !S_ISDIR(st.st_mode) && (st.st_mode & write_bits) == 0;
}

// A folder takes its read-only flag from its saved attribute set rather than its mode bits. With
// nothing saved, it counts as writable.
bool read_only_folder(const fs::path& path)
{
    const auto stored = load_stored_attributes(path);
    return stored && (*stored & FILE_ATTRIBUTE_READONLY);
}

// Equal device and inode mean both names lead to one file, as with two spellings that differ only
// in case, or with hard links.
bool same_entry(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The target of a rename that already names the source: only the case differs, so the new name
// keeps the case it was given.
fs::path with_given_name(const fs::path& target, const char* given)
{
    std::string_view text(given);
    const std::size_t slash = text.find_last_of("\\/");
    const std::string_view last = slash == std::string_view::npos ? text : text.substr(slash + 1);
    // Example: target "/d/readme.txt" with given name "C:\\x\\ReadMe.TXT" gives "/d/ReadMe.TXT". A
    // given name ending in a separator, ".", or ".." leaves the target as resolved.
    if (last.empty() || last == "." || last == "..")
        return target;
    return target.parent_path() / ansi_to_utf8(last);
}

// Writes the contents of `from` into a new file beside `to` and returns its path; the copy has
// the source's permissions, attributes and modification time.
std::optional<fs::path> copy_to_temporary(const fs::path& from, const struct stat& source,
                                          const fs::path& to)
{
    UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0)
        return std::nullopt;
    // The temporary file is made in the target's folder, so the final rename stays on one file
    // system and replaces the target in one step.
    std::string name = (to.parent_path() / ".orbx-copy-XXXXXX").string();
    UniqueFd out(::mkstemp(name.data()));
    if (out.get() < 0)
        return std::nullopt;
    const fs::path temp = name;
    // give_up removes the partial copy and any attributes saved for it, but keeps errno, so the
    // caller's fail_errno reports the failure that caused it.
    auto give_up = [&] {
        const int saved = errno;
        ::unlink(temp.c_str());
        forget_stored_attributes(temp);
        errno = saved;
        return std::nullopt;
    };
    std::array<char, 64 * 1024> chunk;
    for (;;) {
        const ssize_t n = ::read(in.get(), chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return give_up();
        if (n == 0)
            break;
        // A short write continues from where it stopped. Interrupted reads and writes are retried
        // rather than treated as failures.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out.get(), chunk.data() + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0)
                return give_up();
            done += w;
        }
    }
    // Saved attributes are copied only when the source has some.
    if (const auto stored = load_stored_attributes(from); stored && !save_stored_attributes(temp, *stored))
        return give_up();
    // futimens takes the access time first, then the modification time. The 07777 mask passes
    // permission, setuid, setgid and sticky bits to fchmod and drops the file-type bits.
    const struct timespec times[2] = {source.st_atim, source.st_mtim};
    if (::futimens(out.get(), times) != 0 || ::fchmod(out.get(), source.st_mode & 07777) != 0)
        return give_up();
    // The descriptor is released and closed explicitly, so a close error still removes the copy
    // instead of going unseen in the destructor.
    if (::close(out.release()) != 0)
        return give_up();
    return temp;
}

// rename() that fails with EEXIST instead of replacing.
int rename_no_replace(const fs::path& from, const fs::path& to)
{
    // RENAME_NOREPLACE makes the kernel fail with EEXIST when the target exists. The fallback
    // below runs only for EINVAL or ENOSYS, which signal that the flag or the call is unsupported.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
    // File system without the flag: a hard link is created only where nothing exists.
    struct stat st {};
    if (::lstat(from.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
        // link fails with EEXIST when the target exists. Otherwise, removing the source name
        // completes the move.
        if (::link(from.c_str(), to.c_str()) != 0)
            return -1;
        return ::unlink(from.c_str());
    }
    // Folders cannot be hard-linked, so they get an existence check followed by a plain rename.
    if (::lstat(to.c_str(), &st) == 0) {
        errno = EEXIST;
        return -1;
    }
    return ::rename(from.c_str(), to.c_str());
}

// Shared by all threads; next_temp_number seeds it once.
std::atomic<unsigned> temp_counter{0};

unsigned next_temp_number()
{
    // The static initialiser runs once, mixing the clock and the process id into the starting
    // value so that separate processes tend to start at different numbers.
    static const bool seeded = [] {
        const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
        temp_counter = static_cast<unsigned>(now ^ (::getpid() * 2654435761u));
        return true;
    }();
    (void)seeded;
    for (;;) {
        // Only the low 16 bits are used, and 0 is skipped because GetTempFileName returns 0 for
        // failure and reads 0 as "pick a number". Results range from 1 to 0xFFFF.
        const unsigned n = ++temp_counter & 0xFFFF;
        if (n != 0)
            return n;
    }
}

}  // namespace

UINT GetTempFileName(const char* path, const char* prefix, UINT unique, char* buffer)
{
    if (!path || !buffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string base(path);
    // The name is built from the folder, a separator, at most three prefix characters, four hex
    // digits and ".tmp". Example: path "C:\\T", prefix "abcd" and unique 0x12345 give
    // "C:\\T\\abc2345.tmp" and return 0x12345.
    if (base.empty() || (base.back() != '\\' && base.back() != '/'))
        base += '\\';
    if (prefix)
        base.append(prefix, strnlen(prefix, 3));
    const std::size_t prefix_length = prefix ? strnlen(prefix, 3) : 0;
    auto name_for = [&](unsigned number) {
        char digits[8];
        std::snprintf(digits, sizeof digits, "%04X", number & 0xFFFF);
        return base + digits + ".tmp";
    };
    // Eight characters for the digits and ".tmp", plus a terminator, must fit in MAX_PATH. The
    // caller's buffer must hold the full name and its terminator.
    if (base.size() + 8 + 1 > MAX_PATH) {
        SetLastError(ERROR_BUFFER_OVERFLOW);
        return 0;
    }
    // With a caller-chosen number the name is only formatted: the folder is not checked and no
    // file is created.
    if (unique != 0) {
        const std::string name = name_for(unique);
        std::memcpy(buffer, name.c_str(), name.size() + 1);
        return unique;
    }

    const auto folder = resolve_argument(path);
    if (!folder)
        return 0;
    struct stat st {};
    if (::stat(folder->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_DIRECTORY);
        return 0;
    }
    const std::string ansi_prefix(prefix ? prefix : "", prefix_length);
    // Up to 0xFFFF candidates are tried. A free name is claimed by creating an empty file with
    // O_EXCL, so a file made meanwhile by another caller under that name is skipped, not reused.
    for (unsigned tries = 0; tries < 0xFFFF; ++tries) {
        const unsigned number = next_temp_number();
        char file_name[16];
        std::snprintf(file_name, sizeof file_name, "%04X.tmp", number);
        const std::string ansi_name = ansi_prefix + file_name;
        if (find_entry(*folder, ansi_name))
            continue;  // taken, perhaps in another case
        const fs::path native = *folder / ansi_to_utf8(ansi_name);
        const int fd = ::open(native.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0) {
            SetLastError(error_from_errno(errno, native));
            return 0;
        }
        ::close(fd);
        // The returned name keeps the caller's spelling of the folder, not the native path.
        const std::string name = name_for(number);
        std::memcpy(buffer, name.c_str(), name.size() + 1);
        return number;
    }
    SetLastError(ERROR_FILE_EXISTS);
    return 0;
}

BOOL CreateDirectory(const char* path, const void* /*security*/)
{
    const auto native = resolve_argument(path);
    if (!native)
        return FALSE;
    // The process umask reduces the 0777 mode.
    if (::mkdir(native->c_str(), 0777) != 0)
        return fail_errno(*native);
    return TRUE;
}

BOOL RemoveDirectory(const char* path)
{
    const auto native = resolve_argument(path);
    if (!native)
        return FALSE;
    struct stat st {};
    // lstat does not follow links, so a symbolic link to a folder is not a folder here and fails
    // with ERROR_DIRECTORY.
    if (::lstat(native->c_str(), &st) != 0)
        return fail_errno(*native);
    if (!S_ISDIR(st.st_mode))
        return fail(ERROR_DIRECTORY);
    if (read_only_folder(*native))
        return fail(ERROR_ACCESS_DENIED);
    if (::rmdir(native->c_str()) != 0)
        return fail_errno(*native);
    // Saved attributes are dropped only after rmdir succeeds, so a failed removal keeps them.
    forget_stored_attributes(*native);
    return TRUE;
}

BOOL DeleteFile(const char* path)
{
    const auto native = resolve_argument(path);
    if (!native)
        return FALSE;
    struct stat st {};
    // lstat means a symbolic link is removed itself, not its target.
    if (::lstat(native->c_str(), &st) != 0)
        return fail_errno(*native);
    // Root may write anything; the read-only rule is checked here, as Windows does for everyone.
    if (S_ISDIR(st.st_mode) || read_only_file(st))
        return fail(ERROR_ACCESS_DENIED);
    if (::unlink(native->c_str()) != 0)
        return fail_errno(*native);
    forget_stored_attributes(*native);
    return TRUE;
}

BOOL CopyFile(const char* from, const char* to, BOOL fail_if_exists)
{
    const auto source = resolve_argument(from);
    if (!source)
        return FALSE;
    const auto target = resolve_argument(to);
    if (!target)
        return FALSE;
    struct stat source_st {};
    // stat follows links, so a link to a folder is refused just like a folder.
    if (::stat(source->c_str(), &source_st) != 0)
        return fail_errno(*source);
    if (S_ISDIR(source_st.st_mode))
        return fail(ERROR_ACCESS_DENIED);
    struct stat target_st {};
    const bool target_exists = ::stat(target->c_str(), &target_st) == 0;
    if (target_exists) {
        if (fail_if_exists)
            return fail(ERROR_FILE_EXISTS);
        // A target that is the source itself, under any name, is refused with
        // ERROR_SHARING_VIOLATION.
        if (same_entry(source_st, target_st))
            return fail(ERROR_SHARING_VIOLATION);
        if (S_ISDIR(target_st.st_mode) || read_only_file(target_st))
            return fail(ERROR_ACCESS_DENIED);
    }
    const auto temp = copy_to_temporary(*source, source_st, *target);
    if (!temp)
        return fail_errno(*target);
    // With fail_if_exists, the last step must not replace a target created since the check above.
    // Otherwise, rename swaps the complete copy in at once.
    const int result = fail_if_exists ? rename_no_replace(*temp, *target)
                                      : ::rename(temp->c_str(), target->c_str());
    if (result != 0) {
        // EEXIST here maps to ERROR_FILE_EXISTS, not the ERROR_ALREADY_EXISTS that
        // error_from_errno would give.
        const DWORD error = errno == EEXIST ? ERROR_FILE_EXISTS : error_from_errno(errno, *target);
        ::unlink(temp->c_str());
        return fail(error);
    }
    // The attributes were saved under the temporary name and follow the copy to its final name.
    move_stored_attributes(*temp, *target);
    return TRUE;
}

BOOL MoveFileEx(const char* from, const char* to, DWORD flags)
{
    if (flags & MOVEFILE_DELAY_UNTIL_REBOOT)
        return fail(ERROR_NOT_SUPPORTED);
    const auto source = resolve_argument(from);
    if (!source)
        return FALSE;
    auto target = resolve_argument(to);
    if (!target)
        return FALSE;
    struct stat source_st {};
    if (::lstat(source->c_str(), &source_st) != 0)
        return fail_errno(*source);
    struct stat target_st {};
    const bool target_exists = ::lstat(target->c_str(), &target_st) == 0;
    bool replace = false;
    // When source and target are one file, a rename that changes only case uses the caller's
    // spelling of the last component. Moving a name onto itself succeeds without doing anything.
    if (target_exists && same_entry(source_st, target_st)) {
        target = with_given_name(*target, to);
        if (*target == *source)
            return TRUE;
    } else if (target_exists) {
        if (!(flags & MOVEFILE_REPLACE_EXISTING))
            return fail(ERROR_ALREADY_EXISTS);
        // Replacement is limited to a file over a file, and a read-only target is never replaced.
        if (S_ISDIR(source_st.st_mode) || S_ISDIR(target_st.st_mode) || read_only_file(target_st))
            return fail(ERROR_ACCESS_DENIED);
        replace = true;
    }
    // When nothing is being replaced, rename_no_replace stops a target created meanwhile from
    // being overwritten.
    const int result = replace ? ::rename(source->c_str(), target->c_str())
                               : rename_no_replace(*source, *target);
    if (result == 0) {
        move_stored_attributes(*source, *target);
        return TRUE;
    }
    if (errno == EEXIST)
        return fail(ERROR_ALREADY_EXISTS);
    // Only a cross-device move of a non-folder with MOVEFILE_COPY_ALLOWED goes on to copying;
    // every other failure is reported.
    if (errno != EXDEV || !(flags & MOVEFILE_COPY_ALLOWED) || S_ISDIR(source_st.st_mode))
        return fail_errno(*target);
    // Another file system: copy, then remove the source.
    if (!CopyFile(from, to, replace ? FALSE : TRUE))
        return FALSE;
    // The source is unlinked only after CopyFile has put the copy in place. CopyFile gets the
    // original arguments and overwrites only when replacement was approved above.
    if (::unlink(source->c_str()) != 0)
        return fail_errno(*source);
    forget_stored_attributes(*source);
    return TRUE;
}

}  // namespace winhost
