/*
 * Implements file mappings backed by memory rather than files: an unnamed mapping keeps a private
 * memfd, a named one lives in a shared-memory segment named after its slot and generation in the
 * named-object table. CreateFileMapping and OpenFileMapping wrap either kind in a MappingObject
 * placed in the handle table, with rights derived from its protection. MapViewOfFile reopens the
 * contents, mmaps them and records the view in a process-wide registry keyed by address. Each view
 * holds its own reference to the mapping, and UnmapViewOfFile finds the view there, unmaps it and
 * drops that reference. Memory is reserved in full when a mapping is created.
 */
#include "winhost/mapping.h"

#include "winhost/error.h"
#include "winhost/named_objects.h"
#include "winhost/unique_fd.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

namespace winhost {

namespace {

using detail::NamedObject;
using detail::ObjectKind;

// Only EACCES becomes ERROR_ACCESS_DENIED; every other errno, such as ENOSPC or EMFILE, is
// reported as out of memory.
DWORD commit_error(int err)
{
    return err == EACCES ? ERROR_ACCESS_DENIED : ERROR_NOT_ENOUGH_MEMORY;
}

// Gives the zero-filled memory of a mapping its size for real, so that a view never meets a
// missing page: the paging file commits a mapping's memory when it is created.
DWORD commit(int fd, std::uint64_t size)
{
    // posix_fallocate returns the error number instead of setting errno, so its result is passed
    // on directly.
    const int err = ::posix_fallocate(fd, 0, static_cast<off_t>(size));
    return err == 0 ? ERROR_SUCCESS : commit_error(err);
}

// A mapping is either named (contents reached through its slot) or unnamed (its own memfd). Size
// and writability are fixed when it is built; for a named one they come from the slot's
// MappingState, which the creating process filled in.
class MappingObject final : public KernelObject {
public:
    MappingObject(std::shared_ptr<NamedObject> named)
        : named_(std::move(named)), size_(named_->mapping_state().size),
          writable_(named_->mapping_state().protect == PAGE_READWRITE)
    {
    }
    // Takes ownership of the memfd; `size` was already committed by create_unnamed.
    MappingObject(UniqueFd fd, std::uint64_t size, bool writable)
        : local_(std::move(fd)), size_(size), writable_(writable)
    {
    }

    std::uint64_t size() const { return size_; }
    bool writable() const { return writable_; }

    // The file holding the contents, open for reading or writing.
    UniqueFd contents(bool write) const
    {
        // The memfd is duplicated with close-on-exec, so the caller's UniqueFd can close its copy
        // after mmap without closing local_.
        if (!named_)
            return UniqueFd(::fcntl(local_.get(), F_DUPFD_CLOEXEC, 0));
        // A named mapping's segment is reopened by name on each view, read-only unless a write
        // view is asked for.
        UniqueFd fd(::shm_open(named_->data_segment().c_str(),
                         (write ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOFOLLOW, 0));
        // A segment owned by another user, or shorter than the recorded size, is refused, so a
        // view never reaches past the end of its file.
        struct stat st {};
        if (!fd || ::fstat(fd.get(), &st) != 0 || st.st_uid != ::geteuid() ||
            static_cast<std::uint64_t>(st.st_size) < size_)
            return UniqueFd();
        return fd;
    }

private:
    std::shared_ptr<NamedObject> named_;  // null for an unnamed mapping
    UniqueFd local_;                            // an unnamed mapping's memory file
    std::uint64_t size_;
    bool writable_;
};

// One mapped region; `length` is what munmap needs to undo it.
struct View {
    std::size_t length;
    std::shared_ptr<MappingObject> mapping;  // a view keeps its mapping alive
};

// Process-wide registry of views keyed by start address; the mutex lets any thread map and unmap.
class Views {
public:
    void add(void* address, View view)
    {
        std::lock_guard guard(lock_);
        views_.emplace(reinterpret_cast<std::uintptr_t>(address), std::move(view));
    }

    // Removes the view that contains `address`; the caller unmaps it.
    std::optional<std::pair<void*, View>> remove(const void* address)
    {
        const auto at = reinterpret_cast<std::uintptr_t>(address);
        std::lock_guard guard(lock_);
        // upper_bound gives the first view starting after `at`, so the one before it is the only
        // view that can contain `at`. Example: views at 0x1000 (length 0x2000) and 0x5000; address
        // 0x2800 steps back to 0x1000, lies below 0x3000, and the whole view at 0x1000 is removed.
        auto it = views_.upper_bound(at);
        if (it == views_.begin())
            return std::nullopt;
        --it;
        // An address in a gap between views, or past the end of the last one, matches nothing.
        if (at >= it->first + it->second.length)
            return std::nullopt;
        std::pair<void*, View> found{reinterpret_cast<void*>(it->first), std::move(it->second)};
        views_.erase(it);
        return found;
    }

private:
    std::mutex lock_;
    std::map<std::uintptr_t, View> views_;
};

Views& views()
{
    // A function-local static is built on first use, and its initialisation is thread-safe.
    static Views instance;
    return instance;
}

DWORD granted_access(bool writable)
{
    // A read-only mapping's handle gets every right except FILE_MAP_WRITE, so a later write view
    // fails the rights check in object_from_handle.
    return writable ? FILE_MAP_ALL_ACCESS : (FILE_MAP_ALL_ACCESS & ~FILE_MAP_WRITE);
}

HANDLE create_unnamed(std::uint64_t size, bool writable)
{
    // The memfd is anonymous and tied to this process, so an unnamed mapping is shared only
    // through its handles.
    UniqueFd fd(::memfd_create("orbx-mapping", MFD_CLOEXEC));
    if (!fd) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (const DWORD error = commit(fd.get(), size); error != ERROR_SUCCESS) {
        SetLastError(error);
        return nullptr;
    }
    HANDLE handle = insert_handle(std::make_shared<MappingObject>(std::move(fd), size, writable),
                                  granted_access(writable));
    // The last error is set to success only when a handle was actually made.
    if (handle)
        SetLastError(ERROR_SUCCESS);
    return handle;
}

// Runs as create_named's init callback, under the table lock, only for a new name. It makes the
// slot's segment exclusively, commits it, and then records size and protection in the slot so that
// openers in other processes see them. An error return makes create_named abandon the slot.
DWORD create_contents(NamedObject& object, std::uint64_t size, DWORD protect)
{
    const std::string name = object.data_segment();
    UniqueFd fd(::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd && errno == EEXIST) {
        // Left by a table that was lost with its processes; the slot and generation are ours now.
        ::shm_unlink(name.c_str());
        // If this second attempt also fails, its errno picks the error below.
        fd = UniqueFd(::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    }
    if (!fd)
        return commit_error(errno);
    if (const DWORD error = commit(fd.get(), size); error != ERROR_SUCCESS) {
        ::shm_unlink(name.c_str());
        return error;
    }
    object.mapping_state().size = size;
    object.mapping_state().protect = protect;
    return ERROR_SUCCESS;
}

}  // namespace

HANDLE CreateFileMapping(HANDLE file, DWORD protect, DWORD size_high, DWORD size_low,
                         const char* name)
{
    // Only memory-backed mappings exist: a valid file handle gives ERROR_NOT_SUPPORTED, anything
    // else ERROR_INVALID_HANDLE.
    if (file != INVALID_HANDLE_VALUE) {
        SetLastError(object_from_handle(file, 0) ? ERROR_NOT_SUPPORTED : ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // SEC_COMMIT is dropped because memory is always committed; any other flag leaves `page`
    // matching neither accepted value.
    const DWORD page = protect & ~SEC_COMMIT;
    // Example: size_high 1 and size_low 0x10 give 0x1'0000'0010 bytes.
    const std::uint64_t size = (std::uint64_t{size_high} << 32) | size_low;
    if ((page != PAGE_READONLY && page != PAGE_READWRITE) || size == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const bool writable = page == PAGE_READWRITE;
    if (name == nullptr || *name == '\0')
        return create_unnamed(size, writable);

    // For an existing name the callback does not run, so this call's size and protection are
    // ignored and the object's own are used.
    auto created = detail::create_named(name, ObjectKind::mapping, [&](NamedObject& object) {
        return create_contents(object, size, page);
    });
    if (!created.object)
        return nullptr;
    auto mapping = std::make_shared<MappingObject>(std::move(created.object));
    // Rights follow the protection the object was made with, not the one asked for here.
    HANDLE handle = insert_handle(mapping, granted_access(mapping->writable()));
    if (handle)
        SetLastError(created.existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

// The inherit flag is accepted and ignored.
HANDLE OpenFileMapping(DWORD access, BOOL, const char* name)
{
    if (name == nullptr || *name == '\0') {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto named = detail::open_named(name, ObjectKind::mapping);
    if (!named)
        return nullptr;
    auto mapping = std::make_shared<MappingObject>(std::move(named));
    // A write request on a read-only mapping fails before any handle exists; the MappingObject and
    // its hold on the slot go away on return.
    if ((access & FILE_MAP_WRITE) && !mapping->writable()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return insert_handle(std::move(mapping), access);
}

void* MapViewOfFile(HANDLE handle, DWORD access, DWORD offset_high, DWORD offset_low,
                    std::size_t bytes)
{
    // FILE_MAP_COPY counts only as the exact value. A copy view needs only read rights, because
    // its writes land in private pages.
    const bool copy = access == FILE_MAP_COPY;
    const bool write = (access & FILE_MAP_WRITE) != 0;
    const DWORD needed = copy ? FILE_MAP_READ : write ? FILE_MAP_WRITE : FILE_MAP_READ;
    if (!copy && (access & (FILE_MAP_WRITE | FILE_MAP_READ)) == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto mapping = object_from_handle<MappingObject>(handle, needed);
    if (!mapping)
        return nullptr;
    if (write && !mapping->writable()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    const std::uint64_t offset = (std::uint64_t{offset_high} << 32) | offset_low;
    if (offset % ALLOCATION_GRANULARITY != 0) {
        SetLastError(ERROR_MAPPED_ALIGNMENT);
        return nullptr;
    }
    // The check is written so that offset plus bytes cannot overflow. Example: size 0x20000,
    // offset 0x10000, bytes 0x10001 fails because 0x10001 > 0x10000. An offset equal to the size
    // fails even with bytes 0.
    if (offset >= mapping->size() || bytes > mapping->size() - offset) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    // Zero bytes means up to the end: offset 0x10000 in a 0x30000-byte mapping maps 0x20000 bytes.
    const std::size_t length =
        bytes != 0 ? bytes : static_cast<std::size_t>(mapping->size() - offset);

    const UniqueFd fd = mapping->contents(write);
    if (!fd) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    // A copy view opens the contents read-only but maps them private and writable, so its changes
    // stay in this process.
    const int prot = write || copy ? PROT_READ | PROT_WRITE : PROT_READ;
    void* address = ::mmap(nullptr, length, prot, copy ? MAP_PRIVATE : MAP_SHARED, fd.get(),
                           static_cast<off_t>(offset));
    if (address == MAP_FAILED) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // The view keeps a reference to the mapping, so closing the mapping's handle first leaves the
    // memory, and a named mapping's slot hold, in place until the view is unmapped.
    views().add(address, View{length, std::move(mapping)});
    return address;
}

BOOL UnmapViewOfFile(const void* address)
{
    // Any address inside a view selects it, not only the address MapViewOfFile returned.
    auto view = views().remove(address);
    if (!view) {
        SetLastError(ERROR_INVALID_ADDRESS);
        return FALSE;
    }
    ::munmap(view->first, view->second.length);
    return TRUE;  // the mapping itself goes with the view when nothing else holds it
}

}  // namespace winhost
