#include "winhost/registry.h"

#include "winhost/debug.h"
#include "winhost/error.h"
#include "winhost/host.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace winhost {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxKeyName = 255;
constexpr std::size_t kMaxValueName = 16383;
constexpr REGSAM kDelete = 0x10000;  // the standard DELETE right, part of KEY_ALL_ACCESS

// How long one call waits for another process's write lock before it gives up with ERROR_BUSY.
constexpr int kBusyTimeoutMs = 10'000;
constexpr auto kBusyDeadline = std::chrono::seconds(30);

constexpr std::int64_t kLocalMachineId = 1;
constexpr std::int64_t kCurrentUserId = 2;

// The schema. Names compare with NOCASE, which folds ASCII letters only; the key ids never come
// back after a delete (AUTOINCREMENT), so a handle to a deleted key cannot reach a newer key that
// took its place. A value's rowid orders the values by when they were first set.
constexpr int kSchemaVersion = 1;
constexpr const char* kSchema = R"(
CREATE TABLE IF NOT EXISTS keys(
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    parent INTEGER NOT NULL,
    name TEXT NOT NULL COLLATE NOCASE,
    UNIQUE(parent, name));
CREATE INDEX IF NOT EXISTS keys_order ON keys(parent, upper(name));
CREATE TABLE IF NOT EXISTS vals(
    id INTEGER PRIMARY KEY,
    key INTEGER NOT NULL,
    name TEXT NOT NULL COLLATE NOCASE,
    type INTEGER NOT NULL,
    data BLOB NOT NULL,
    UNIQUE(key, name));
INSERT OR IGNORE INTO keys(id, parent, name) VALUES
    (1, 0, 'HKEY_LOCAL_MACHINE'), (2, 0, 'HKEY_CURRENT_USER');
PRAGMA user_version = 1;
)";

constexpr const char* kKeyExists = "SELECT 1 FROM keys WHERE id = ?1";
constexpr const char* kFindChild = "SELECT id FROM keys WHERE parent = ?1 AND name = ?2";
constexpr const char* kAddChild = "INSERT INTO keys(parent, name) VALUES(?1, ?2)";
constexpr const char* kHasChildren = "SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1";
constexpr const char* kDeleteKey = "DELETE FROM keys WHERE id = ?1";
constexpr const char* kDeleteKeyValues = "DELETE FROM vals WHERE key = ?1";
constexpr const char* kDeleteTreeValues = R"(
WITH RECURSIVE tree(id) AS (SELECT ?1 UNION ALL SELECT k.id FROM keys k JOIN tree ON k.parent = tree.id)
DELETE FROM vals WHERE key IN (SELECT id FROM tree WHERE id <> ?2))";
constexpr const char* kDeleteTreeKeys = R"(
WITH RECURSIVE tree(id) AS (SELECT ?1 UNION ALL SELECT k.id FROM keys k JOIN tree ON k.parent = tree.id)
DELETE FROM keys WHERE id IN (SELECT id FROM tree WHERE id <> ?2))";
constexpr const char* kGetValue = "SELECT type, data FROM vals WHERE key = ?1 AND name = ?2";
constexpr const char* kSetValue = R"(
INSERT INTO vals(key, name, type, data) VALUES(?1, ?2, ?3, ?4)
ON CONFLICT(key, name) DO UPDATE SET type = excluded.type, data = excluded.data)";
constexpr const char* kDeleteValue = "DELETE FROM vals WHERE key = ?1 AND name = ?2";
// Windows orders subkeys by their upper-case names (so "Zed" comes before "_x").
constexpr const char* kEnumKey =
    "SELECT name FROM keys WHERE parent = ?1 ORDER BY upper(name) LIMIT 1 OFFSET ?2";
constexpr const char* kEnumValue =
    "SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY id LIMIT 1 OFFSET ?2";
constexpr const char* kKeyInfo =
    "SELECT count(*), coalesce(max(length(CAST(name AS BLOB))), 0) FROM keys WHERE parent = ?1";
constexpr const char* kValueInfo =
    "SELECT count(*), coalesce(max(length(CAST(name AS BLOB))), 0), "
    "coalesce(max(length(data)), 0) FROM vals WHERE key = ?1";

// An SQLite failure on its way to the transaction that maps it to a Windows code.
struct SqlError {
    int code;
};

bool is_busy(int code)
{
    const int primary = code & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

LONG windows_error(int code)
{
    switch (code & 0xff) {
    case SQLITE_NOMEM:
    case SQLITE_TOOBIG:
        return ERROR_OUTOFMEMORY;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return ERROR_BUSY;
    }
    return ERROR_REGISTRY_IO_FAILED;
}

bool valid_name(std::string_view name, std::size_t limit)
{
    return name.size() <= limit && name.find('\0') == std::string_view::npos;
}

// One SQLite connection and its prepared statements.
class Connection {
public:
    // Opens (creating with mode 0600) the database file and makes sure it has the schema.
    static std::unique_ptr<Connection> open(const fs::path& file);

    explicit Connection(sqlite3* db) : db_(db) {}
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection()
    {
        if (!db_)
            return;
        for (auto& entry : statements_)
            sqlite3_finalize(entry.second);
        sqlite3_close_v2(db_);
    }

    // Hands the connection over without touching it: a forked child must neither use nor close
    // what its parent opened. The caller keeps the pointer reachable.
    sqlite3* release()
    {
        statements_.clear();
        return std::exchange(db_, nullptr);
    }

    sqlite3* db() const { return db_; }

    // Statements are cached by the address of their text, which is always one of the constants
    // above.
    sqlite3_stmt* statement(const char* sql)
    {
        auto [it, added] = statements_.try_emplace(sql, nullptr);
        if (!added)
            return it->second;
        sqlite3_stmt* stmt = nullptr;
        const int rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
        if (rc != SQLITE_OK) {
            statements_.erase(it);
            throw SqlError{rc};
        }
        it->second = stmt;
        return stmt;
    }

    void exec(const char* sql)
    {
        if (const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); rc != SQLITE_OK)
            throw SqlError{rc};
    }

    void rollback_if_open()
    {
        if (db_ && !sqlite3_get_autocommit(db_))
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }

private:
    sqlite3* db_;
    std::unordered_map<const char*, sqlite3_stmt*> statements_;
};

// One use of a cached statement: bind, step, read; reset when it goes out of scope.
class Query {
public:
    Query(Connection& connection, const char* sql) : stmt_(connection.statement(sql)) {}
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;
    ~Query()
    {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }

    Query& bind(int index, std::int64_t value)
    {
        check(sqlite3_bind_int64(stmt_, index, value));
        return *this;
    }
    Query& bind(int index, std::string_view text)
    {
        check(sqlite3_bind_text(stmt_, index, text.empty() ? "" : text.data(),
                                static_cast<int>(text.size()), SQLITE_STATIC));
        return *this;
    }
    Query& bind_blob(int index, std::span<const BYTE> data)
    {
        // A null pointer would bind NULL, not an empty blob.
        static constexpr BYTE none = 0;
        check(sqlite3_bind_blob(stmt_, index, data.empty() ? &none : data.data(),
                                static_cast<int>(data.size()), SQLITE_STATIC));
        return *this;
    }

    // True while there is a row to read.
    bool step()
    {
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        throw SqlError{rc};
    }
    void run()
    {
        while (step()) {
        }
    }

    std::int64_t integer(int column) { return sqlite3_column_int64(stmt_, column); }
    std::string_view text(int column)
    {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
        const int n = sqlite3_column_bytes(stmt_, column);
        return p ? std::string_view(p, static_cast<std::size_t>(n)) : std::string_view();
    }
    std::span<const BYTE> blob(int column)
    {
        const auto* p = static_cast<const BYTE*>(sqlite3_column_blob(stmt_, column));
        const int n = sqlite3_column_bytes(stmt_, column);
        return p ? std::span<const BYTE>(p, static_cast<std::size_t>(n)) : std::span<const BYTE>();
    }

private:
    static void check(int rc)
    {
        if (rc != SQLITE_OK)
            throw SqlError{rc};
    }

    sqlite3_stmt* stmt_;
};

// Creates the file with mode 0600 before SQLite sees it, so the umask cannot widen it; SQLite
// gives its -wal and -shm files the mode of the database file.
// An existing file must be the user's own and writable by no one else, and not a link, as the host
// root checks it; the reason goes to the debugger output, the caller gets the Windows code.
void create_private_file(const fs::path& file)
{
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        if (errno != EEXIST)
            throw SqlError{SQLITE_CANTOPEN};
        try {
            const UniqueFd dir(::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            open_private_file(dir.get(), file.filename().c_str(), O_RDONLY, file);
        } catch (const HostRootError& e) {
            OutputDebugString(std::string("registry: ") + e.what() + "\n");
            throw SqlError{SQLITE_CANTOPEN};
        }
        return;
    }
    ::fchmod(fd, 0600);  // the umask may have narrowed it further
    ::close(fd);
}

int pragma_integer(Connection& c, const char* sql)
{
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(c.db(), sql, -1, &stmt, nullptr);
    if (rc != SQLITE_OK)
        throw SqlError{rc};
    rc = sqlite3_step(stmt);
    const int value = rc == SQLITE_ROW ? sqlite3_column_int(stmt, 0) : 0;
    sqlite3_finalize(stmt);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        throw SqlError{rc};
    return value;
}

std::unique_ptr<Connection> Connection::open(const fs::path& file)
{
    create_private_file(file);
    sqlite3* db = nullptr;
    // A link planted for the file is refused, not followed.
    const int rc = sqlite3_open_v2(file.c_str(), &db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW,
                                   nullptr);
    auto connection = std::make_unique<Connection>(db);  // owns db even when the open failed
    if (rc != SQLITE_OK)
        throw SqlError{rc};
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    connection->exec("PRAGMA journal_mode = WAL");
    connection->exec("PRAGMA synchronous = NORMAL");
    if (pragma_integer(*connection, "PRAGMA user_version") < kSchemaVersion) {
        connection->exec("BEGIN IMMEDIATE");
        try {
            connection->exec(kSchema);
            connection->exec("COMMIT");
        } catch (const SqlError&) {
            connection->rollback_if_open();
            throw;
        }
    }
    return connection;
}

// ---- key paths ----

// Splits "A\\B\\C" into its names. A trailing backslash is allowed, a leading one or an empty name
// in the middle is not.
LONG split_path(std::string_view path, std::vector<std::string_view>& names)
{
    if (!path.empty() && path.front() == '\\')
        return ERROR_BAD_PATHNAME;
    while (!path.empty()) {
        const std::size_t cut = path.find('\\');
        const std::string_view name = path.substr(0, cut);
        if (name.empty())
            return ERROR_BAD_PATHNAME;
        if (!valid_name(name, kMaxKeyName))
            return ERROR_INVALID_PARAMETER;
        names.push_back(name);
        if (cut == std::string_view::npos)
            break;
        path.remove_prefix(cut + 1);
    }
    return ERROR_SUCCESS;
}

bool key_exists(Connection& c, std::int64_t id)
{
    return Query(c, kKeyExists).bind(1, id).step();
}

std::optional<std::int64_t> find_child(Connection& c, std::int64_t parent, std::string_view name)
{
    Query q(c, kFindChild);
    q.bind(1, parent).bind(2, name);
    if (!q.step())
        return std::nullopt;
    return q.integer(0);
}

// Follows the names from a key; nullopt when one is missing.
std::optional<std::int64_t> find_path(Connection& c, std::int64_t from,
                                      std::span<const std::string_view> names)
{
    std::optional<std::int64_t> id = from;
    for (std::string_view name : names) {
        id = find_child(c, *id, name);
        if (!id)
            break;
    }
    return id;
}

bool has_children(Connection& c, std::int64_t id)
{
    return Query(c, kHasChildren).bind(1, id).step();
}

// Deletes the values and keys below id, and id itself unless keep_self.
void delete_tree(Connection& c, std::int64_t id, bool keep_self)
{
    const std::int64_t spare = keep_self ? id : 0;
    Query(c, kDeleteTreeValues).bind(1, id).bind(2, spare).run();
    Query(c, kDeleteTreeKeys).bind(1, id).bind(2, spare).run();
    if (keep_self)
        Query(c, kDeleteKeyValues).bind(1, id).run();
}

// Copies name and its terminator into a caller's buffer of *length characters.
bool copy_name(std::string_view name, char* buffer, DWORD* length)
{
    if (name.size() + 1 > *length)
        return false;
    std::memcpy(buffer, name.data(), name.size());
    buffer[name.size()] = '\0';
    *length = static_cast<DWORD>(name.size());
    return true;
}

DWORD clamp_dword(std::int64_t value)
{
    return value < 0 ? 0 : value > UINT32_MAX ? UINT32_MAX : static_cast<DWORD>(value);
}

// ---- the process's registry: its connection and its handles ----

struct OpenKey {
    std::int64_t id;
    REGSAM access;
    std::uint32_t root;  // which host root the key lives in
};

enum class Mode { read, write };

class Registry {
public:
    static Registry& instance()
    {
        static Registry registry;
        return registry;
    }

    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;
    ~Registry()
    {
        if (connection_ && connection_pid_ != ::getpid())
            abandoned_.push_back(connection_->release());
    }

    // Runs body(connection, key) in one transaction on the key behind the handle, after the
    // access check and the check that the key still exists.
    template <typename Body>
    LONG with_key(HKEY key, REGSAM needed, Mode mode, Body&& body)
    {
        fs::path root;
        if (!current_root(root))
            return ERROR_REGISTRY_IO_FAILED;
        std::lock_guard guard(mutex_);
        const std::optional<OpenKey> open = find_handle(key, intern(root));
        if (!open)
            return ERROR_INVALID_HANDLE;
        if ((open->access & needed) != needed)
            return ERROR_ACCESS_DENIED;
        return transact(root, mode, [&](Connection& c) -> LONG {
            if (!key_exists(c, open->id))
                return ERROR_KEY_DELETED;
            return body(c, *open);
        });
    }

    // Like with_key; body finds the id of the key to open (or returns an error), and the handle
    // is made once the transaction committed.
    template <typename Body>
    LONG open_key(HKEY key, REGSAM access, Mode mode, HKEY* result, Body&& body)
    {
        std::int64_t id = 0;
        fs::path root;
        if (!current_root(root))
            return ERROR_REGISTRY_IO_FAILED;
        std::lock_guard guard(mutex_);
        const std::uint32_t root_id = intern(root);
        const std::optional<OpenKey> open = find_handle(key, root_id);
        if (!open)
            return ERROR_INVALID_HANDLE;
        const LONG status = transact(root, mode, [&](Connection& c) -> LONG {
            if (!key_exists(c, open->id))
                return ERROR_KEY_DELETED;
            return body(c, *open, id);
        });
        if (status == ERROR_SUCCESS)
            *result = add_handle(OpenKey{id, access, root_id});
        return status;
    }

    LONG close(HKEY key)
    {
        if (is_predefined(key))
            return ERROR_SUCCESS;
        std::lock_guard guard(mutex_);
        return handles_.erase(reinterpret_cast<std::uintptr_t>(key)) ? ERROR_SUCCESS
                                                                      : ERROR_INVALID_HANDLE;
    }

private:
    Registry()
    {
        // No SQLite state crosses a fork: a connection copied into a child would share the
        // parent's lock bookkeeping without holding its locks.
        ::pthread_atfork([] { instance().before_fork(); }, [] { instance().mutex_.unlock(); },
                         [] { instance().mutex_.unlock(); });
    }

    void before_fork()
    {
        mutex_.lock();
        if (connection_ && connection_pid_ != ::getpid())
            abandoned_.push_back(connection_->release());
        connection_.reset();
    }

    static bool is_predefined(HKEY key)
    {
        return key == HKEY_LOCAL_MACHINE || key == HKEY_CURRENT_USER;
    }

    static bool current_root(fs::path& root)
    {
        try {
            root = host_root();
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }

    std::uint32_t intern(const fs::path& root)
    {
        if (root.native() == last_root_.native())  // plain text compare: this runs on every call
            return last_root_id_;
        auto [it, added] = root_ids_.try_emplace(root, static_cast<std::uint32_t>(root_ids_.size()));
        last_root_ = root;
        last_root_id_ = it->second;
        return it->second;
    }

    std::optional<OpenKey> find_handle(HKEY key, std::uint32_t root_id) const
    {
        if (key == HKEY_LOCAL_MACHINE)
            return OpenKey{kLocalMachineId, KEY_ALL_ACCESS | kDelete, root_id};
        if (key == HKEY_CURRENT_USER)
            return OpenKey{kCurrentUserId, KEY_ALL_ACCESS | kDelete, root_id};
        auto it = handles_.find(reinterpret_cast<std::uintptr_t>(key));
        if (it == handles_.end() || it->second.root != root_id)
            return std::nullopt;
        return it->second;
    }

    HKEY add_handle(const OpenKey& key)
    {
        // Handle values are small multiples of four, well away from the predefined keys, and
        // not reused soon, so a stale handle is seldom mistaken for a new one.
        constexpr std::uintptr_t first = 0x100;
        constexpr std::uintptr_t last = 0x7ffffffc;
        do {
            next_handle_ = next_handle_ >= last ? first : next_handle_ + 4;
        } while (handles_.count(next_handle_));
        handles_.emplace(next_handle_, key);
        return reinterpret_cast<HKEY>(next_handle_);
    }

    Connection& connection(const fs::path& root)
    {
        const pid_t pid = ::getpid();
        if (connection_ && connection_pid_ != pid)
            abandoned_.push_back(connection_->release());  // a fork the handlers did not see
        if (connection_ && connection_root_.native() != root.native())
            connection_.reset();
        if (!connection_) {
            connection_ = Connection::open(root / "registry.db");
            connection_root_ = root;
            connection_pid_ = pid;
        }
        return *connection_;
    }

    // One transaction around body; a busy database is waited for and the whole transaction run
    // again, so contention never reaches the caller as an error.
    template <typename Body>
    LONG transact(const fs::path& root, Mode mode, Body&& body)
    {
        const auto deadline = std::chrono::steady_clock::now() + kBusyDeadline;
        for (int attempt = 0;; ++attempt) {
            int code = SQLITE_OK;
            try {
                Connection& c = connection(root);
                c.exec(mode == Mode::write ? "BEGIN IMMEDIATE" : "BEGIN");
                const LONG status = body(c);
                c.exec(status == ERROR_SUCCESS || mode == Mode::read ? "COMMIT" : "ROLLBACK");
                return status;
            } catch (const SqlError& e) {
                code = e.code;
            } catch (const std::bad_alloc&) {
                code = SQLITE_NOMEM;
            }
            if (connection_)
                connection_->rollback_if_open();
            if (!is_busy(code) || std::chrono::steady_clock::now() >= deadline)
                return windows_error(code);
            std::this_thread::sleep_for(std::chrono::milliseconds(1 + attempt % 8));
        }
    }

    std::mutex mutex_;
    std::unique_ptr<Connection> connection_;
    fs::path connection_root_;
    pid_t connection_pid_ = 0;
    std::vector<sqlite3*> abandoned_;  // parents' connections, kept reachable and untouched
    std::map<fs::path, std::uint32_t> root_ids_;
    fs::path last_root_;
    std::uint32_t last_root_id_ = 0;
    std::unordered_map<std::uintptr_t, OpenKey> handles_;
    std::uintptr_t next_handle_ = 0xfc;
};

}  // namespace

LONG RegCreateKeyEx(HKEY key, std::string_view sub_key, REGSAM access, HKEY* result,
                    DWORD* disposition)
{
    if (!result)
        return ERROR_INVALID_PARAMETER;
    std::vector<std::string_view> names;
    if (const LONG status = split_path(sub_key, names); status != ERROR_SUCCESS)
        return status;
    DWORD outcome = REG_OPENED_EXISTING_KEY;
    const LONG status = Registry::instance().open_key(
        key, access, Mode::write, result,
        [&](Connection& c, const OpenKey& parent, std::int64_t& id) -> LONG {
            outcome = REG_OPENED_EXISTING_KEY;
            id = parent.id;
            std::size_t i = 0;
            for (; i < names.size(); ++i) {
                const std::optional<std::int64_t> child = find_child(c, id, names[i]);
                if (!child)
                    break;
                id = *child;
            }
            if (i == names.size())
                return ERROR_SUCCESS;
            if (!(parent.access & KEY_CREATE_SUB_KEY))
                return ERROR_ACCESS_DENIED;
            for (; i < names.size(); ++i) {
                Query(c, kAddChild).bind(1, id).bind(2, names[i]).run();
                id = sqlite3_last_insert_rowid(c.db());
            }
            outcome = REG_CREATED_NEW_KEY;
            return ERROR_SUCCESS;
        });
    if (status == ERROR_SUCCESS && disposition)
        *disposition = outcome;
    return status;
}

LONG RegOpenKeyEx(HKEY key, std::string_view sub_key, REGSAM access, HKEY* result)
{
    if (!result)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    std::vector<std::string_view> names;
    if (const LONG status = split_path(sub_key, names); status != ERROR_SUCCESS)
        return status;
    return Registry::instance().open_key(
        key, access, Mode::read, result,
        [&](Connection& c, const OpenKey& parent, std::int64_t& id) -> LONG {
            const std::optional<std::int64_t> found = find_path(c, parent.id, names);
            if (!found)
                return ERROR_FILE_NOT_FOUND;
            id = *found;
            return ERROR_SUCCESS;
        });
}

LONG RegCloseKey(HKEY key)
{
    return Registry::instance().close(key);
}

LONG RegQueryValueEx(HKEY key, std::string_view value_name, DWORD* type, BYTE* data, DWORD* size)
{
    if (data && !size)
        return ERROR_INVALID_PARAMETER;
    if (!valid_name(value_name, kMaxValueName))
        return ERROR_INVALID_PARAMETER;
    return Registry::instance().with_key(
        key, KEY_QUERY_VALUE, Mode::read, [&](Connection& c, const OpenKey& open) -> LONG {
            Query q(c, kGetValue);
            q.bind(1, open.id).bind(2, value_name);
            if (!q.step())
                return ERROR_FILE_NOT_FOUND;
            const std::span<const BYTE> bytes = q.blob(1);
            const auto needed = static_cast<DWORD>(bytes.size());
            if (type)
                *type = static_cast<DWORD>(q.integer(0));
            if (data && *size < needed) {
                *size = needed;
                return ERROR_MORE_DATA;
            }
            if (data && !bytes.empty())
                std::memcpy(data, bytes.data(), bytes.size());
            if (size)
                *size = needed;
            return ERROR_SUCCESS;
        });
}

LONG RegSetValueEx(HKEY key, std::string_view value_name, DWORD type, const BYTE* data, DWORD size)
{
    if (!valid_name(value_name, kMaxValueName))
        return ERROR_INVALID_PARAMETER;
    if (!data && size)
        return ERROR_NOACCESS;
    if (size > static_cast<DWORD>(INT_MAX))
        return ERROR_OUTOFMEMORY;
    return Registry::instance().with_key(
        key, KEY_SET_VALUE, Mode::write, [&](Connection& c, const OpenKey& open) -> LONG {
            Query(c, kSetValue)
                .bind(1, open.id)
                .bind(2, value_name)
                .bind(3, static_cast<std::int64_t>(type))
                .bind_blob(4, std::span<const BYTE>(data, size))
                .run();
            return ERROR_SUCCESS;
        });
}

LONG RegDeleteValue(HKEY key, std::string_view value_name)
{
    if (!valid_name(value_name, kMaxValueName))
        return ERROR_INVALID_PARAMETER;
    return Registry::instance().with_key(
        key, KEY_SET_VALUE, Mode::write, [&](Connection& c, const OpenKey& open) -> LONG {
            Query(c, kDeleteValue).bind(1, open.id).bind(2, value_name).run();
            return sqlite3_changes(c.db()) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
        });
}

LONG RegDeleteKey(HKEY key, std::string_view sub_key)
{
    std::vector<std::string_view> names;
    if (const LONG status = split_path(sub_key, names); status != ERROR_SUCCESS)
        return status;
    // Deleting the handle's own key takes the DELETE right on it; a subkey is reached by name.
    const REGSAM needed = names.empty() ? kDelete : 0;
    return Registry::instance().with_key(
        key, needed, Mode::write, [&](Connection& c, const OpenKey& open) -> LONG {
            const std::optional<std::int64_t> target = find_path(c, open.id, names);
            if (!target)
                return ERROR_FILE_NOT_FOUND;
            if (*target == kLocalMachineId || *target == kCurrentUserId)
                return ERROR_ACCESS_DENIED;
            if (has_children(c, *target))
                return ERROR_ACCESS_DENIED;
            Query(c, kDeleteKeyValues).bind(1, *target).run();
            Query(c, kDeleteKey).bind(1, *target).run();
            return ERROR_SUCCESS;
        });
}

LONG RegDeleteTree(HKEY key, std::string_view sub_key)
{
    std::vector<std::string_view> names;
    if (const LONG status = split_path(sub_key, names); status != ERROR_SUCCESS)
        return status;
    // With no subkey named, the key itself stays and loses its values and subkeys.
    const REGSAM needed = names.empty() ? KEY_SET_VALUE : 0;
    return Registry::instance().with_key(
        key, needed, Mode::write, [&](Connection& c, const OpenKey& open) -> LONG {
            const std::optional<std::int64_t> target = find_path(c, open.id, names);
            if (!target)
                return ERROR_FILE_NOT_FOUND;
            delete_tree(c, *target, names.empty());
            return ERROR_SUCCESS;
        });
}

LONG RegEnumKeyEx(HKEY key, DWORD index, char* name, DWORD* name_length)
{
    if (!name || !name_length)
        return ERROR_INVALID_PARAMETER;
    return Registry::instance().with_key(
        key, KEY_ENUMERATE_SUB_KEYS, Mode::read, [&](Connection& c, const OpenKey& open) -> LONG {
            Query q(c, kEnumKey);
            q.bind(1, open.id).bind(2, static_cast<std::int64_t>(index));
            if (!q.step())
                return ERROR_NO_MORE_ITEMS;
            return copy_name(q.text(0), name, name_length) ? ERROR_SUCCESS : ERROR_MORE_DATA;
        });
}

LONG RegEnumValue(HKEY key, DWORD index, char* name, DWORD* name_length, DWORD* type, BYTE* data,
                  DWORD* size)
{
    if (!name || !name_length || (data && !size))
        return ERROR_INVALID_PARAMETER;
    return Registry::instance().with_key(
        key, KEY_QUERY_VALUE, Mode::read, [&](Connection& c, const OpenKey& open) -> LONG {
            Query q(c, kEnumValue);
            q.bind(1, open.id).bind(2, static_cast<std::int64_t>(index));
            if (!q.step())
                return ERROR_NO_MORE_ITEMS;
            const std::string_view value_name = q.text(0);
            const std::span<const BYTE> bytes = q.blob(2);
            const auto needed = static_cast<DWORD>(bytes.size());
            if (value_name.size() + 1 > *name_length)
                return ERROR_MORE_DATA;
            if (type)
                *type = static_cast<DWORD>(q.integer(1));
            if (data && *size < needed) {
                *size = needed;
                return ERROR_MORE_DATA;
            }
            copy_name(value_name, name, name_length);
            if (data && !bytes.empty())
                std::memcpy(data, bytes.data(), bytes.size());
            if (size)
                *size = needed;
            return ERROR_SUCCESS;
        });
}

LONG RegQueryInfoKey(HKEY key, DWORD* sub_keys, DWORD* max_sub_key_length, DWORD* values,
                     DWORD* max_value_name_length, DWORD* max_value_length)
{
    return Registry::instance().with_key(
        key, KEY_QUERY_VALUE, Mode::read, [&](Connection& c, const OpenKey& open) -> LONG {
            Query keys(c, kKeyInfo);
            keys.bind(1, open.id).step();
            Query vals(c, kValueInfo);
            vals.bind(1, open.id).step();
            if (sub_keys)
                *sub_keys = clamp_dword(keys.integer(0));
            if (max_sub_key_length)
                *max_sub_key_length = clamp_dword(keys.integer(1));
            if (values)
                *values = clamp_dword(vals.integer(0));
            if (max_value_name_length)
                *max_value_name_length = clamp_dword(vals.integer(1));
            if (max_value_length)
                *max_value_length = clamp_dword(vals.integer(2));
            return ERROR_SUCCESS;
        });
}

}  // namespace winhost
