/*
 * Keeps the table of named objects that all processes of one host root share. It is one
 * shared-memory segment, named from a hash of the root's canonical path, holding fixed slots with
 * each object's key, kind, generation, holders and its mutex, event or mapping state. Each process
 * connects once per root through a cached Namespace and holds a read lock for as long as it stays
 * connected; the last process to disconnect removes the table and its mapping segments.
 * create_named and open_named take the table's robust mutex, purge holders whose processes are
 * gone, then find or allocate a slot and add this process as a holder. A NamedObject drops that
 * hold when it is destroyed.
 */
#include "winhost/named_objects.h"

#include "winhost/error.h"
#include "winhost/host.h"
#include "proc_stat.h"
#include "winhost/sync.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <utility>
#include <vector>

namespace winhost::detail {

namespace {

// open_table checks the magic, together with the version and size, before using a table;
// init_table writes the magic last.
constexpr std::uint64_t table_magic = 0x3130534e58425244;  // "DRBXNS01"
constexpr std::uint32_t table_version = 1;
// At most 128 named objects can exist per root at once, and at most 32 processes can hold any one
// of them.
constexpr std::size_t slot_count = 128;
constexpr std::size_t holder_count = 32;
constexpr std::size_t max_key = max_object_name + 8;  // room for the "Global\" prefix

// One process's hold on a slot: `count` is how many NamedObjects it has for the slot, and
// `start_time` tells this process apart from a later one that reuses its pid.
struct Holder {
    std::int32_t pid;
    std::uint32_t count;
    std::uint64_t start_time;
};

// A slot whose kind is none is free. The per-kind state lives inside the slot so that every
// process sees the same state.
struct Slot {
    ObjectKind kind;
    std::uint32_t key_length;
    std::uint64_t generation;
    char key[max_key];
    Holder holders[holder_count];
    MutexState mutex;
    EventState event;
    MappingState mapping;
};

// Lives in shared memory, so every member has a fixed size and none holds a pointer.
struct Table {
    std::uint64_t magic;
    std::uint32_t version;
    std::uint32_t size;
    pthread_mutex_t lock;  // robust, process-shared; guards everything but the objects' state
    std::uint64_t next_generation;
    Slot slots[slot_count];
};

// 64-bit FNV-1a; it turns a root path of any length into a fixed-length segment name.
std::uint64_t fnv1a(std::string_view text)
{
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

// Always 16 lowercase, zero-padded digits: 0x1f gives "000000000000001f".
std::string hex64(std::uint64_t value)
{
    char text[17];
    for (int i = 15; i >= 0; --i) {
        text[i] = "0123456789abcdef"[value & 0xf];
        value >>= 4;
    }
    text[16] = '\0';
    return text;
}

// A zeroed flock covers the whole file. An OFD lock belongs to the open file description, so it
// goes away when that fd is closed, including when its process dies. Interrupted calls are
// retried.
bool ofd_lock(int fd, short type, bool wait)
{
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    for (;;) {
        if (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) == 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

DWORD error_from_errno(int err)
{
    switch (err) {
    case EACCES:
    case EPERM:
        return ERROR_ACCESS_DENIED;
    case ENOMEM:
    case ENOSPC:
    case EMFILE:
    case ENFILE:
        return ERROR_NOT_ENOUGH_MEMORY;
    default:
        return ERROR_GEN_FAILURE;
    }
}

// Robust, so a locker after a dead owner gets EOWNERDEAD instead of blocking forever;
// process-shared, because the mutex lives in shared memory.
bool init_robust_mutex(pthread_mutex_t& mutex, int type)
{
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0)
        return false;
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    pthread_mutexattr_settype(&attr, type);
    const bool ok = pthread_mutex_init(&mutex, &attr) == 0;
    pthread_mutexattr_destroy(&attr);
    return ok;
}

}  // namespace

// ---- mutex state helpers ---------------------------------------------------------------------

bool init_mutex_state(MutexState& state)
{
    state.owner_pid = 0;
    state.owner_tid = 0;
    state.recursion = 0;
    return init_robust_mutex(state.lock, PTHREAD_MUTEX_RECURSIVE);
}

// Tells whether a free slot's mutex can serve a new object: true when no thread holds it, or when
// its owner died and the state has been cleared.
bool mutex_state_reusable(MutexState& state)
{
    switch (pthread_mutex_trylock(&state.lock)) {
    case 0: {
        // A recursive mutex lets its own owner in again: look at who owned it before us.
        const bool ours =
            state.recursion > 0 && state.owner_pid == ::getpid() && state.owner_tid == ::gettid();
        pthread_mutex_unlock(&state.lock);
        return !ours;
    }
    case EOWNERDEAD:
        // The dead owner's lock is made consistent, ownership is cleared, and the lock is
        // unlocked, leaving it free.
        pthread_mutex_consistent(&state.lock);
        state.owner_pid = state.owner_tid = 0;
        state.recursion = 0;
        pthread_mutex_unlock(&state.lock);
        return true;
    case ENOTRECOVERABLE:
        // A mutex that can no longer be recovered is initialised again in place.
        return init_mutex_state(state);
    default:
        return false;  // owned by a live thread
    }
}

// ---- the shared table, one connection per host root and process -----------------------------

class Namespace {
public:
    static std::shared_ptr<Namespace> connect(DWORD& error);

    // Takes ownership of the fd, with its read lock, and of the table's mapping.
    Namespace(std::string prefix, int fd, Table* table)
        : prefix_(std::move(prefix)), fd_(fd), table_(table)
    {
    }
    ~Namespace();
    Namespace(const Namespace&) = delete;
    Namespace& operator=(const Namespace&) = delete;

    Table& table() { return *table_; }
    const std::string& prefix() const { return prefix_; }
    std::atomic<int>& owned_mutexes() { return owned_mutexes_; }

private:
    std::string prefix_;
    int fd_;
    Table* table_;
    // How many named mutexes this process's threads currently own; note_mutex_owned keeps it up to
    // date.
    std::atomic<int> owned_mutexes_{0};
};

namespace {

std::string segment_name(const std::string& prefix) { return prefix + "-ns"; }

std::string data_name(const std::string& prefix, std::size_t slot, std::uint64_t generation)
{
    // Example: slot 3 with generation 0x10 gives the prefix followed by "-m3-0000000000000010".
    return prefix + "-m" + std::to_string(slot) + "-" + hex64(generation);
}

std::optional<std::string> current_prefix()
{
    try {
        std::error_code ec;
        // The canonical path makes different spellings of one root share a table; any filesystem
        // error or exception gives no prefix.
        auto root = std::filesystem::canonical(host_root(), ec);
        if (ec)
            return std::nullopt;
        return "/orbx-" + hex64(fnv1a(root.native()));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool init_table(Table& table)
{
    if (!init_robust_mutex(table.lock, PTHREAD_MUTEX_ERRORCHECK))
        return false;
    for (Slot& slot : table.slots)
        if (!init_mutex_state(slot.mutex))
            return false;
    // Generations tell a slot's successive objects apart; start from the clock so a table made
    // again after a crash does not repeat the names of stale segments.
    table.next_generation =
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    table.version = table_version;
    table.size = sizeof(Table);
    table.magic = table_magic;
    return true;
}

// Makes a complete new table and publishes it under `name` in one step, so that no process ever
// sees one half made. False with errno set; EEXIST means another process published one first.
bool publish_table(const std::string& name)
{
    // An unnamed file in /dev/shm is filled in completely and only then given a name with linkat
    // through /proc/self/fd. linkat fails with EEXIST when another process linked its table first.
    const int fd = ::open("/dev/shm", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool ok = ::ftruncate(fd, sizeof(Table)) == 0;
    if (ok) {
        void* address = ::mmap(nullptr, sizeof(Table), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        ok = address != MAP_FAILED;
        if (ok) {
            ok = init_table(*static_cast<Table*>(address));
            ::munmap(address, sizeof(Table));
            if (!ok)
                errno = ENOMEM;
        }
    }
    if (ok) {
        const std::string source = "/proc/self/fd/" + std::to_string(fd);
        const std::string target = "/dev/shm" + name;
        ok = ::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0;
    }
    // close may change errno, so the linkat or setup error is saved and put back.
    const int err = errno;
    ::close(fd);
    errno = err;
    return ok;
}

// Opens (or makes) the table and holds a read lock on it for as long as the connection lasts:
// the last process to let go finds no other lock and removes the table.
std::shared_ptr<Namespace> open_table(const std::string& prefix, DWORD& error)
{
    const std::string name = segment_name(prefix);
    // Up to 100 attempts cover losing the publishing race, or the table being removed between
    // opening it and locking it.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int fd = ::shm_open(name.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0);
        if (fd < 0 && errno == ENOENT) {
            if (!publish_table(name) && errno != EEXIST) {
                error = error_from_errno(errno);
                return nullptr;
            }
            // Whether this process published the table or another did, the next pass opens it.
            continue;
        }
        if (fd < 0) {
            error = error_from_errno(errno);
            return nullptr;
        }
        auto fail = [&](DWORD code) {
            error = code;
            ::close(fd);
            return nullptr;
        };
        // Blocks while a departing process holds the write lock to clean up, so it never maps a
        // table that is being removed.
        if (!ofd_lock(fd, F_RDLCK, true))
            return fail(error_from_errno(errno));
        struct stat st {};
        if (::fstat(fd, &st) != 0)
            return fail(error_from_errno(errno));
        if (st.st_nlink == 0) {  // removed by its last user meanwhile: start again
            ::close(fd);
            continue;
        }
        if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
            return fail(ERROR_ACCESS_DENIED);  // not ours: never trust another user's table
        if (st.st_size != static_cast<off_t>(sizeof(Table)))
            return fail(ERROR_INVALID_DATA);
        void* address = ::mmap(nullptr, sizeof(Table), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (address == MAP_FAILED)
            return fail(error_from_errno(errno));
        auto* table = static_cast<Table*>(address);
        // A table of another layout or version is refused rather than reinterpreted.
        if (std::atomic_ref(table->magic).load(std::memory_order_acquire) != table_magic ||
            table->version != table_version || table->size != sizeof(Table)) {
            ::munmap(address, sizeof(Table));
            return fail(ERROR_INVALID_DATA);
        }
        return std::make_shared<Namespace>(prefix, fd, table);
    }
    error = ERROR_GEN_FAILURE;
    return nullptr;
}

std::mutex& connections_lock()
{
    static std::mutex lock;
    return lock;
}

std::map<std::string, std::weak_ptr<Namespace>>& connections()
{
    static std::map<std::string, std::weak_ptr<Namespace>> map;
    return map;
}

}  // namespace

std::shared_ptr<Namespace> Namespace::connect(DWORD& error)
{
    const auto prefix = current_prefix();
    if (!prefix) {
        error = ERROR_PATH_NOT_FOUND;
        return nullptr;
    }
    std::lock_guard guard(connections_lock());
    // Entries whose Namespace has gone are swept first; a failed connection leaves an empty entry
    // that the next call sweeps.
    std::erase_if(connections(), [](const auto& entry) { return entry.second.expired(); });
    auto& known = connections()[*prefix];
    if (auto ns = known.lock())
        return ns;
    auto ns = open_table(*prefix, error);
    known = ns;
    return ns;
}

Namespace::~Namespace()
{
    // Let go of the read lock; if then nobody else holds one, no live process uses the table:
    // remove it with what dead processes left in it.
    ofd_lock(fd_, F_UNLCK, false);
    // The write lock can only be taken without waiting when no other process holds a read lock.
    // The link count shows whether another departing process has already removed the table.
    if (ofd_lock(fd_, F_WRLCK, false)) {
        struct stat st {};
        if (::fstat(fd_, &st) == 0 && st.st_nlink > 0) {
            for (std::size_t i = 0; i < slot_count; ++i) {
                const Slot& slot = table_->slots[i];
                // Every slot still marked as a mapping has its data segment unlinked along with
                // the table.
                if (slot.kind == ObjectKind::mapping)
                    ::shm_unlink(data_name(prefix_, i, slot.generation).c_str());
            }
            ::shm_unlink(segment_name(prefix_).c_str());
        }
        ofd_lock(fd_, F_UNLCK, false);
    }
    // A thread that still owns one of its mutexes has it on its robust list: keep it mapped then.
    if (owned_mutexes_.load() == 0)
        ::munmap(table_, sizeof(Table));
    ::close(fd_);
}

// ---- the table's lock and its slots ----------------------------------------------------------

namespace {

class TableLock {
public:
    // Taking the table lock for the duration of a scope; released by the destructor.
    explicit TableLock(Table& table) : table_(table)
    {
        // A process that died holding the lock may have left one change half made; every change
        // writes the slot's kind last, so the worst is a slot that the next purge frees.
        if (pthread_mutex_lock(&table_.lock) == EOWNERDEAD)
            pthread_mutex_consistent(&table_.lock);
    }
    ~TableLock() { pthread_mutex_unlock(&table_.lock); }
    TableLock(const TableLock&) = delete;
    TableLock& operator=(const TableLock&) = delete;

private:
    Table& table_;
};

bool holders_empty(const Slot& slot)
{
    for (const Holder& h : slot.holders)
        if (h.pid != 0)
            return false;
    return true;
}

// Unlinks a mapping's data segment and marks the slot free. The slot's mutex state is left alone,
// because allocate_slot checks it before reuse.
void free_slot(Table& table, std::size_t index, const std::string& prefix)
{
    Slot& slot = table.slots[index];
    if (slot.kind == ObjectKind::mapping)
        ::shm_unlink(data_name(prefix, index, slot.generation).c_str());
    slot.kind = ObjectKind::none;
    slot.key_length = 0;
    std::memset(slot.holders, 0, sizeof slot.holders);
}

// Drops the holders that are no longer alive and frees the objects nobody holds any more.
void purge_dead(Table& table, const std::string& prefix)
{
    const pid_t self = ::getpid();
    std::vector<std::pair<Holder, bool>> seen;  // (pid, start) -> alive, one /proc read each
    // This process is known to be alive. Other (pid, start time) pairs are checked once per purge
    // and the result is cached in `seen`.
    auto alive = [&](const Holder& h) {
        if (h.pid == self && h.start_time == own_start_time())
            return true;
        for (const auto& [holder, is_alive] : seen)
            if (holder.pid == h.pid && holder.start_time == h.start_time)
                return is_alive;
        const bool is_alive = process_alive(h.pid, h.start_time);
        seen.emplace_back(h, is_alive);
        return is_alive;
    };
    for (std::size_t i = 0; i < slot_count; ++i) {
        Slot& slot = table.slots[i];
        if (slot.kind == ObjectKind::none)
            continue;
        for (Holder& h : slot.holders)
            if (h.pid != 0 && !alive(h))
                h = Holder{};
        if (holders_empty(slot))
            free_slot(table, i, prefix);
    }
}

Holder* own_holder(Slot& slot)
{
    const pid_t self = ::getpid();
    const auto start = own_start_time();
    for (Holder& h : slot.holders)
        if (h.pid == self && h.start_time == start)
            return &h;
    return nullptr;
}

// A repeated open in one process raises its count. False only when all 32 entries belong to other
// live processes.
bool add_holder(Slot& slot)
{
    if (Holder* h = own_holder(slot)) {
        ++h->count;
        return true;
    }
    for (Holder& h : slot.holders) {
        if (h.pid == 0) {
            h = Holder{::getpid(), 1, own_start_time()};
            return true;
        }
    }
    return false;
}

std::optional<std::size_t> find_slot(const Table& table, std::string_view key)
{
    for (std::size_t i = 0; i < slot_count; ++i) {
        const Slot& slot = table.slots[i];
        // The key is compared byte for byte, so names are case-sensitive.
        if (slot.kind != ObjectKind::none && std::string_view(slot.key, slot.key_length) == key)
            return i;
    }
    return std::nullopt;
}

std::optional<std::size_t> allocate_slot(Table& table)
{
    for (std::size_t i = 0; i < slot_count; ++i) {
        Slot& slot = table.slots[i];
        // A free slot whose mutex is still held by a live thread, for example by an object freed
        // while owned, is skipped.
        if (slot.kind == ObjectKind::none && mutex_state_reusable(slot.mutex))
            return i;
    }
    return std::nullopt;
}

}  // namespace

// Reaches NamedObject's private members for the table code.
struct NamedAccess {
    static Slot& slot(NamedObject& object) { return object.ns_->table().slots[object.slot_]; }

    // For an object whose creation failed under the table's lock: nothing left to release.
    static void forget(NamedObject& object) { object.released_ = true; }

    // Runs at most once per object, since `released_` is set first. It drops one count of this
    // process's hold and frees whatever no live process holds any more.
    static void release(NamedObject& object)
    {
        if (object.released_)
            return;
        object.released_ = true;
        Table& table = object.ns_->table();
        TableLock lock(table);
        Slot& slot = table.slots[object.slot_];
        if (slot.kind == ObjectKind::none || slot.generation != object.generation_)
            return;  // already freed (a purge cannot do that while we live, but be safe)
        // The entry is cleared when this process's count reaches zero.
        if (Holder* h = own_holder(slot); h && --h->count == 0)
            *h = Holder{};
        // Frees this object when nobody else holds it, and whatever dead processes left.
        purge_dead(table, object.ns_->prefix());
    }
};

NamedObject::NamedObject(std::shared_ptr<Namespace> ns, std::size_t slot, std::uint64_t generation)
    : ns_(std::move(ns)), slot_(slot), generation_(generation)
{
}

NamedObject::~NamedObject() { NamedAccess::release(*this); }

MutexState& NamedObject::mutex_state() { return NamedAccess::slot(*this).mutex; }
EventState& NamedObject::event_state() { return NamedAccess::slot(*this).event; }
MappingState& NamedObject::mapping_state() { return NamedAccess::slot(*this).mapping; }

std::string NamedObject::data_segment() const
{
    return data_name(ns_->prefix(), slot_, generation_);
}

// Keeps the Namespace's owned_mutexes_ count, which decides whether its destructor may unmap the
// table.
void NamedObject::note_mutex_owned(bool owned)
{
    if (owned)
        ++ns_->owned_mutexes();
    else
        --ns_->owned_mutexes();
}

std::string object_key(std::string_view name, DWORD& error)
{
    // The limit applies to the whole name, prefix included, before the prefix is split off.
    if (name.size() > max_object_name) {
        error = ERROR_FILENAME_EXCED_RANGE;
        return {};
    }
    std::string key;
    constexpr std::string_view local = "Local\\", global = "Global\\";
    // Example: "X" and "Local\X" both give "Local\X", and "Global\X" gives "Global\X". "Local\"
    // alone gives ERROR_INVALID_NAME, and "Local\a\b" gives ERROR_PATH_NOT_FOUND. An empty key
    // means failure, because a valid key always carries a prefix.
    if (name.starts_with(global)) {
        key = global;
        name.remove_prefix(global.size());
    } else {
        key = local;
        if (name.starts_with(local))
            name.remove_prefix(local.size());
    }
    if (name.empty()) {
        error = ERROR_INVALID_NAME;
        return {};
    }
    if (name.find('\\') != std::string_view::npos) {
        error = ERROR_PATH_NOT_FOUND;  // no such object directory
        return {};
    }
    key += name;
    return key;
}

// Empty when the host root cannot be resolved.
std::string shm_prefix() { return current_prefix().value_or(std::string{}); }

namespace {

struct Lookup {
    std::shared_ptr<Namespace> ns;
    std::string key;
};

// Checks the name and connects to the root's table, setting the last error on either failure.
std::optional<Lookup> prepare(std::string_view name)
{
    DWORD error = ERROR_SUCCESS;
    std::string key = object_key(name, error);
    if (key.empty()) {
        SetLastError(error);
        return std::nullopt;
    }
    auto ns = Namespace::connect(error);
    if (!ns) {
        SetLastError(error);
        return std::nullopt;
    }
    return Lookup{std::move(ns), std::move(key)};
}

}  // namespace

NamedResult create_named(std::string_view name, ObjectKind kind, const InitNamed& init)
{
    auto lookup = prepare(name);
    if (!lookup)
        return {};
    Table& table = lookup->ns->table();
    std::shared_ptr<NamedObject> object;
    {
        TableLock lock(table);
        // Purging first means a name whose holders have all died is freed and then created anew
        // instead of reopened.
        purge_dead(table, lookup->ns->prefix());

        if (const auto found = find_slot(table, lookup->key)) {
            Slot& slot = table.slots[*found];
            // The name belongs to another kind of object, because all kinds share one namespace.
            if (slot.kind != kind) {
                SetLastError(ERROR_INVALID_HANDLE);
                return {};
            }
            if (!add_holder(slot)) {
                SetLastError(ERROR_NOT_ENOUGH_MEMORY);
                return {};
            }
            return {std::make_shared<NamedObject>(lookup->ns, *found, slot.generation), true};
        }

        const auto index = allocate_slot(table);
        if (!index) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return {};
        }
        Slot& slot = table.slots[*index];
        slot.generation = ++table.next_generation;
        // A key is at most max_object_name plus the 6 characters of "Local\", which fits in
        // max_key.
        std::memcpy(slot.key, lookup->key.data(), lookup->key.size());
        slot.key_length = static_cast<std::uint32_t>(lookup->key.size());
        std::memset(slot.holders, 0, sizeof slot.holders);
        // This cannot fail, because the holders were just cleared.
        add_holder(slot);
        slot.event = EventState{};
        slot.mapping = MappingState{};
        object = std::make_shared<NamedObject>(lookup->ns, *index, slot.generation);
        // init runs under the table lock while the slot's kind is still none, so no other process
        // can find a half-made object. On failure the slot is left free, and forget keeps the
        // NamedObject's destructor from releasing it again.
        if (const DWORD error = init(*object); error != ERROR_SUCCESS) {
            std::memset(slot.holders, 0, sizeof slot.holders);
            slot.key_length = 0;
            NamedAccess::forget(*object);
            SetLastError(error);
            return {};
        }
        // Only from here can find_slot, and so any other process, see the object.
        slot.kind = kind;
    }
    return {std::move(object), false};
}

std::shared_ptr<NamedObject> open_named(std::string_view name, ObjectKind kind)
{
    auto lookup = prepare(name);
    if (!lookup)
        return nullptr;
    Table& table = lookup->ns->table();
    TableLock lock(table);
    // Purging first means a name whose holders all died reports ERROR_FILE_NOT_FOUND rather than
    // opening stale state.
    purge_dead(table, lookup->ns->prefix());
    const auto found = find_slot(table, lookup->key);
    if (!found) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    Slot& slot = table.slots[*found];
    if (slot.kind != kind) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (!add_holder(slot)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // The generation is stored in the NamedObject, so release can tell whether the slot still
    // holds this object.
    return std::make_shared<NamedObject>(lookup->ns, *found, slot.generation);
}

}  // namespace winhost::detail
