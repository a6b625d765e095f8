#include "winhost/registry.h"

#include "winhost/debug.h"
#include "winhost/error.h"
#include "winhost/host.h"
#include "winhost/text.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <locale.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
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

// The stored roots. HKEY_USERS holds two hives: HKEY_CURRENT_USER (under kCurrentUserSid) and
// ".DEFAULT"; their ids are fixed so that every database has them in the same place. Negative ids
// never clash with the keys AUTOINCREMENT hands out.
constexpr std::int64_t kLocalMachineId = 1;
constexpr std::int64_t kCurrentUserId = 2;
constexpr std::int64_t kUsersId = -3;
constexpr std::int64_t kDefaultUserId = -4;

// Windows keeps key paths at most 512 levels deep, counted from the hive's root.
constexpr std::size_t kMaxDepth = 512;

bool is_hive_root(std::int64_t id)
{
    return id == kLocalMachineId || id == kCurrentUserId || id == kDefaultUserId || id == kUsersId;
}

// The schema. Each name is kept as first written and, in `fold`, upper-cased as Windows compares
// names (see fold_name); lookups and the order of enumeration go through the (parent, fold)
// index. The key ids never come back after a delete (AUTOINCREMENT), so a handle to a deleted key
// cannot reach a newer key that took its place. A value's rowid orders the values by when they
// were first set.
constexpr int kSchemaVersion = 3;
constexpr const char* kTables = R"(
CREATE TABLE keys(
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    parent INTEGER NOT NULL,
    name TEXT NOT NULL,
    fold TEXT NOT NULL,
    UNIQUE(parent, fold));
CREATE TABLE vals(
    id INTEGER PRIMARY KEY,
    key INTEGER NOT NULL,
    name TEXT NOT NULL,
    fold TEXT NOT NULL,
    type INTEGER NOT NULL,
    data BLOB NOT NULL,
    UNIQUE(key, fold));
)";
constexpr const char* kRoots = R"(
INSERT INTO keys(id, parent, name, fold) VALUES
    (1, 0, 'HKEY_LOCAL_MACHINE', 'HKEY_LOCAL_MACHINE'),
    (-3, 0, 'HKEY_USERS', 'HKEY_USERS'),
    (-4, -3, '.DEFAULT', '.DEFAULT'),
    (2, -3, ?1, ?1);
)";

constexpr const char* kKeyExists = "SELECT 1 FROM keys WHERE id = ?1";
constexpr const char* kKeyName = "SELECT name FROM keys WHERE id = ?1";
constexpr const char* kFindChild = "SELECT id FROM keys WHERE parent = ?1 AND fold = ?2";
constexpr const char* kAddChild = "INSERT INTO keys(parent, name, fold) VALUES(?1, ?2, ?3)";
constexpr const char* kHasChildren = "SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1";
constexpr const char* kDeleteKey = "DELETE FROM keys WHERE id = ?1";
constexpr const char* kDeleteKeyValues = "DELETE FROM vals WHERE key = ?1";
// SQLite runs a recursive query with a queue, not on the stack: linear in the keys it visits.
constexpr const char* kDeleteTreeValues = R"(
WITH RECURSIVE tree(id) AS (SELECT ?1 UNION ALL SELECT k.id FROM keys k JOIN tree ON k.parent = tree.id)
DELETE FROM vals WHERE key IN (SELECT id FROM tree WHERE id <> ?2))";
constexpr const char* kDeleteTreeKeys = R"(
WITH RECURSIVE tree(id) AS (SELECT ?1 UNION ALL SELECT k.id FROM keys k JOIN tree ON k.parent = tree.id)
DELETE FROM keys WHERE id IN (SELECT id FROM tree WHERE id <> ?2))";
constexpr const char* kGetValue = "SELECT type, data FROM vals WHERE key = ?1 AND fold = ?2";
constexpr const char* kSetValue = R"(
INSERT INTO vals(key, name, fold, type, data) VALUES(?1, ?2, ?3, ?4, ?5)
ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, data = excluded.data)";
constexpr const char* kDeleteValue = "DELETE FROM vals WHERE key = ?1 AND fold = ?2";
// The savepoint of one call in a batch, prepared once: a batch of a few hundred calls would
// otherwise spend much of its time parsing these.
constexpr const char* kSavepoint = "SAVEPOINT call";
constexpr const char* kRollbackToSavepoint = "ROLLBACK TO call";
constexpr const char* kReleaseSavepoint = "RELEASE call";
// Windows orders subkeys by their upper-case names (so "Zed" comes before "_x"). Enumerating
// index after index goes on from the name the handle saw last, so a walk of n subkeys is not
// n offsets long.
constexpr const char* kEnumKey =
    "SELECT name, fold FROM keys WHERE parent = ?1 ORDER BY fold LIMIT 1 OFFSET ?2";
constexpr const char* kEnumKeyAfter =
    "SELECT name, fold FROM keys WHERE parent = ?1 AND fold > ?2 ORDER BY fold LIMIT 1";
constexpr const char* kEnumValue =
    "SELECT name, type, data, id FROM vals WHERE key = ?1 ORDER BY id LIMIT 1 OFFSET ?2";
constexpr const char* kEnumValueAfter =
    "SELECT name, type, data, id FROM vals WHERE key = ?1 AND id > ?2 ORDER BY id LIMIT 1";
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

// ---- names ----

// The C.UTF-8 locale for the case mapping, whatever the process's own locale is.
locale_t case_locale()
{
    static const locale_t locale = [] {
        locale_t l = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
        return l ? l : ::newlocale(LC_CTYPE_MASK, "C.utf8", locale_t{});
    }();
    return locale;
}

}  // namespace

std::string RegFoldName(std::string_view name)
{
    std::string out;
    out.reserve(name.size());
    const locale_t locale = case_locale();
    for (std::size_t i = 0; i < name.size();) {
        const std::size_t start = i;
        const std::optional<char32_t> cp = utf8_at(name, i);
        if (!cp) {
            out.push_back(name[start]);  // not UTF-8: the byte stands for itself
            ++i;
            continue;
        }
        char32_t up = *cp;
        if (up < 0x80) {
            if (up >= 'a' && up <= 'z')
                up -= 'a' - 'A';
        } else if (up < 0x10000 && locale) {
            // Windows upper-cases UTF-16 units one by one, so nothing beyond the BMP folds, and
            // a mapping that would leave the BMP is not taken. Its table maps a letter only where
            // the capital maps back to it: the variant forms (dotless i, long s, final sigma,
            // the micro sign, title-case digraphs, Greek symbol letters) keep their own names.
            const auto mapped =
                static_cast<char32_t>(::towupper_l(static_cast<wint_t>(up), locale));
            const auto back = static_cast<char32_t>(::towlower_l(static_cast<wint_t>(mapped), locale));
            if (mapped < 0x10000 && !(mapped >= 0xd800 && mapped <= 0xdfff) && back == up)
                up = mapped;
        }
        append_utf8(out, up);
    }
    return out;
}

namespace {

// One SQLite connection and its prepared statements.
class Connection {
public:
    // Opens (creating with mode 0600) the database file and makes sure it has the schema.
    static std::unique_ptr<Connection> open(const fs::path& file, int busy_timeout_ms);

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
        // Copied: callers pass names folded into temporaries.
        check(sqlite3_bind_text(stmt_, index, text.empty() ? "" : text.data(),
                                static_cast<int>(text.size()), SQLITE_TRANSIENT));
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

// Version 1 kept names under NOCASE, which folds ASCII only, and HKEY_CURRENT_USER as a root of
// its own. The tables are copied into the version 2 shape; keys whose names only now compare
// equal ("é" and "É" under one parent) become one key with the subkeys of both, and of values
// that now share a name the first one set stays.
constexpr const char* kV1Sequence =
    "SELECT coalesce((SELECT seq FROM sqlite_sequence WHERE name = 'keys'), 0)";
constexpr const char* kV1Tables = R"(
CREATE TABLE keys2(
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    parent INTEGER NOT NULL,
    name TEXT NOT NULL,
    fold TEXT NOT NULL,
    UNIQUE(parent, fold));
CREATE TABLE vals2(
    id INTEGER PRIMARY KEY,
    key INTEGER NOT NULL,
    name TEXT NOT NULL,
    fold TEXT NOT NULL,
    type INTEGER NOT NULL,
    data BLOB NOT NULL,
    UNIQUE(key, fold));
INSERT INTO keys2(id, parent, name, fold) VALUES
    (-3, 0, 'HKEY_USERS', 'HKEY_USERS'), (-4, -3, '.DEFAULT', '.DEFAULT');
)";
constexpr const char* kV1Keys = "SELECT id, parent, name FROM keys ORDER BY id";
constexpr const char* kV1FindKey = "SELECT id FROM keys2 WHERE parent = ?1 AND fold = ?2";
constexpr const char* kV1AddKey =
    "INSERT INTO keys2(id, parent, name, fold) VALUES(?1, ?2, ?3, ?4)";
constexpr const char* kV1Values = "SELECT id, key, name, type, data FROM vals ORDER BY id";
constexpr const char* kV1AddValue =
    "INSERT OR IGNORE INTO vals2(id, key, name, fold, type, data) VALUES(?1, ?2, ?3, ?4, ?5, ?6)";
constexpr const char* kV1Swap = R"(
DROP TABLE keys;
DROP TABLE vals;
ALTER TABLE keys2 RENAME TO keys;
ALTER TABLE vals2 RENAME TO vals;
)";
constexpr const char* kV1KeepSequence =
    "UPDATE sqlite_sequence SET seq = max(seq, ?1) WHERE name = 'keys'";

void migrate_from_v1(Connection& c)
{
    std::int64_t sequence = 0;
    {
        Query q(c, kV1Sequence);
        if (q.step())
            sequence = q.integer(0);
    }
    c.exec(kV1Tables);
    std::unordered_map<std::int64_t, std::int64_t> merged;  // old id -> the key it became
    {
        Query keys(c, kV1Keys);
        while (keys.step()) {
            const std::int64_t id = keys.integer(0);
            std::int64_t parent = keys.integer(1);
            std::string name(keys.text(2));
            if (id == kCurrentUserId) {
                parent = kUsersId;
                name = kCurrentUserSid;
            }
            if (const auto it = merged.find(parent); it != merged.end())
                parent = it->second;
            const std::string fold = RegFoldName(name);
            Query find(c, kV1FindKey);
            find.bind(1, parent).bind(2, fold);
            if (find.step()) {
                merged.emplace(id, find.integer(0));
                continue;
            }
            Query(c, kV1AddKey).bind(1, id).bind(2, parent).bind(3, name).bind(4, fold).run();
        }
    }
    {
        Query vals(c, kV1Values);
        while (vals.step()) {
            std::int64_t key = vals.integer(1);
            if (const auto it = merged.find(key); it != merged.end())
                key = it->second;
            const std::string_view name = vals.text(2);
            Query(c, kV1AddValue)
                .bind(1, vals.integer(0))
                .bind(2, key)
                .bind(3, name)
                .bind(4, RegFoldName(name))
                .bind(5, vals.integer(3))
                .bind_blob(6, vals.blob(4))
                .run();
        }
    }
    c.exec(kV1Swap);
    Query(c, kV1KeepSequence).bind(1, sequence).run();
}

// Version 2 folded a few variant letters that Windows keeps apart (see RegFoldName). The fold of
// every name is made again; it only tells more names apart, so no two rows come to collide.
void refold_from_v2(Connection& c)
{
    const struct {
        const char* select;
        const char* update;
    } tables[] = {{"SELECT id, name, fold FROM keys", "UPDATE keys SET fold = ?1 WHERE id = ?2"},
                  {"SELECT id, name, fold FROM vals", "UPDATE vals SET fold = ?1 WHERE id = ?2"}};
    for (const auto& table : tables) {
        std::vector<std::pair<std::int64_t, std::string>> changed;
        {
            Query rows(c, table.select);
            while (rows.step()) {
                std::string fold = RegFoldName(rows.text(1));
                if (fold != rows.text(2))
                    changed.emplace_back(rows.integer(0), std::move(fold));
            }
        }
        for (const auto& [id, fold] : changed)
            Query(c, table.update).bind(1, std::string_view(fold)).bind(2, id).run();
    }
}

bool has_table(Connection& c, const char* name)
{
    return Query(c, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1")
        .bind(1, std::string_view(name))
        .step();
}

// Brings the file to the current schema, in one transaction: a process killed part-way leaves
// the file as it was.
void upgrade(Connection& c)
{
    c.exec("BEGIN IMMEDIATE");
    try {
        const int version = pragma_integer(c, "PRAGMA user_version");
        if (version < kSchemaVersion) {
            if (version == 2) {
                refold_from_v2(c);
            } else if (has_table(c, "keys")) {
                migrate_from_v1(c);
            } else {
                c.exec(kTables);
                Query(c, kRoots).bind(1, kCurrentUserSid).run();
            }
            c.exec(("PRAGMA user_version = " + std::to_string(kSchemaVersion)).c_str());
        }
        c.exec("COMMIT");
    } catch (const SqlError&) {
        c.rollback_if_open();
        throw;
    }
}

std::unique_ptr<Connection> Connection::open(const fs::path& file, int busy_timeout_ms)
{
    if (!case_locale())
        throw SqlError{SQLITE_CANTOPEN};  // names could not be compared as they were stored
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
    sqlite3_busy_timeout(db, busy_timeout_ms);
    connection->exec("PRAGMA journal_mode = WAL");
    connection->exec("PRAGMA synchronous = NORMAL");
    if (pragma_integer(*connection, "PRAGMA user_version") < kSchemaVersion)
        upgrade(*connection);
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
    q.bind(1, parent).bind(2, RegFoldName(name));
    if (!q.step())
        return std::nullopt;
    return q.integer(0);
}

std::int64_t add_child(Connection& c, std::int64_t parent, std::string_view name)
{
    Query(c, kAddChild).bind(1, parent).bind(2, name).bind(3, RegFoldName(name)).run();
    return sqlite3_last_insert_rowid(c.db());
}

// A key and how deep it sits below its hive's root.
struct Place {
    std::int64_t id;
    std::size_t depth;
};

Place step_down(std::int64_t child, const Place& parent)
{
    return {child, is_hive_root(child) ? 0 : parent.depth + 1};
}

// Follows the names from a key; nullopt when one is missing.
std::optional<Place> find_path(Connection& c, Place from, std::span<const std::string_view> names)
{
    for (std::string_view name : names) {
        const std::optional<std::int64_t> child = find_child(c, from.id, name);
        if (!child)
            return std::nullopt;
        from = step_down(*child, from);
    }
    return from;
}

// Follows the names from a key, creating those that are missing.
Place make_path(Connection& c, Place from, std::span<const std::string_view> names)
{
    for (std::string_view name : names) {
        const std::optional<std::int64_t> child = find_child(c, from.id, name);
        from = step_down(child ? *child : add_child(c, from.id, name), from);
    }
    return from;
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

// ---- the predefined keys that are views of others ----

// HKEY_CLASSES_ROOT merges HKLM\SOFTWARE\Classes and HKCU\Software\Classes; HKEY_CURRENT_CONFIG
// is HKLM\SYSTEM\CurrentControlSet\Hardware Profiles\Current. Their keys are made on first use.
enum class View { none, classes, config };

constexpr std::string_view kClassesPath[] = {"SOFTWARE", "Classes"};
constexpr std::string_view kUserClassesPath[] = {"Software", "Classes"};
constexpr std::string_view kConfigPath[] = {"SYSTEM", "CurrentControlSet", "Hardware Profiles",
                                            "Current"};

Place machine_classes(Connection& c)
{
    return make_path(c, {kLocalMachineId, 0}, kClassesPath);
}

// Where a path below HKEY_CLASSES_ROOT starts: the user's classes when the user has the whole
// path, else the machine's (where new keys go). The root itself is the machine's classes.
Place classes_start(Connection& c, std::span<const std::string_view> names)
{
    if (!names.empty()) {
        if (const std::optional<Place> user = find_path(c, {kCurrentUserId, 0}, kUserClassesPath))
            if (find_path(c, *user, names))
                return *user;
    }
    return machine_classes(c);
}

// ---- the process's registry: its connection and its handles ----

// Where the last enumeration of a handle stopped, so the next index goes on from there.
struct Cursor {
    std::int64_t key = 0;
    std::uint32_t root = 0;
    DWORD next_key_index = 0;
    std::string last_key_fold;
    DWORD next_value_index = 0;
    std::int64_t last_value_id = 0;
};

struct OpenKey {
    std::int64_t id;
    REGSAM access;
    std::uint32_t root;  // which host root the key lives in
    std::size_t depth;   // below its hive's root
    View view = View::none;
    Cursor* cursor = nullptr;  // the handle's, while a call runs
};

// What a call does to the database. A single write changes at most one row with one statement,
// which SQLite makes atomic by itself.
enum class Mode { read, write, single_write };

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
    // access check and the check that the key still exists. A view (HKEY_CLASSES_ROOT,
    // HKEY_CURRENT_CONFIG) is resolved here; body(c, key, names) gets where a path starts.
    template <typename Body>
    LONG with_key(HKEY key, REGSAM needed, Mode mode, Body&& body)
    {
        fs::path root;
        if (!current_root(root))
            return ERROR_REGISTRY_IO_FAILED;
        auto guard = lock();
        std::optional<OpenKey> open = find_handle(key, intern(root));
        if (!open)
            return ERROR_INVALID_HANDLE;
        if ((open->access & needed) != needed)
            return ERROR_ACCESS_DENIED;
        open->cursor = &cursors_[reinterpret_cast<std::uintptr_t>(key)];
        return transact(root, mode, [&](Connection& c) -> LONG {
            OpenKey resolved = *open;
            // Inside a batch a key found once stays found until a write of several statements
            // (one that may delete keys) runs.
            if (batch_ && mode == Mode::write)
                batch_found_key_ = 0;
            const bool known = batch_ && resolved.view == View::none && resolved.id == batch_found_key_;
            if (!known && !resolve(c, resolved))
                return ERROR_KEY_DELETED;
            if (batch_ && mode != Mode::write && resolved.view == View::none)
                batch_found_key_ = resolved.id;
            return body(c, resolved);
        });
    }

    // Like with_key; body finds the key to open (or returns an error), and the handle is made
    // once the transaction committed.
    template <typename Body>
    LONG open_key(HKEY key, REGSAM access, Mode mode, HKEY* result, Body&& body)
    {
        Place place{0, 0};
        fs::path root;
        if (!current_root(root))
            return ERROR_REGISTRY_IO_FAILED;
        auto guard = lock();
        const std::uint32_t root_id = intern(root);
        const std::optional<OpenKey> open = find_handle(key, root_id);
        if (!open)
            return ERROR_INVALID_HANDLE;
        const LONG status = transact(root, mode, [&](Connection& c) -> LONG {
            OpenKey resolved = *open;
            if (!resolve(c, resolved))
                return ERROR_KEY_DELETED;
            const LONG found = body(c, resolved, place);
            // No key of this registry is deeper; a file written by another program that holds
            // one is corrupt there, and walks over it stop at the limit.
            return found == ERROR_SUCCESS && place.depth > kMaxDepth ? ERROR_BADDB : found;
        });
        if (status == ERROR_SUCCESS)
            *result = add_handle(OpenKey{place.id, access, root_id, place.depth});
        return status;
    }

    LONG close(HKEY key)
    {
        if (is_predefined(key))
            return ERROR_SUCCESS;
        auto guard = lock();
        cursors_.erase(reinterpret_cast<std::uintptr_t>(key));
        return handles_.erase(reinterpret_cast<std::uintptr_t>(key)) ? ERROR_SUCCESS
                                                                      : ERROR_INVALID_HANDLE;
    }

    // Runs body with every registry call it makes on this thread in one write transaction.
    LONG batch(const std::function<LONG()>& body)
    {
        fs::path root;
        if (!current_root(root))
            return ERROR_REGISTRY_IO_FAILED;
        auto guard = lock();
        if (batch_)
            return body();  // part of the batch already running
        bool started = false;
        return transact(root, Mode::write, [&](Connection&) -> LONG {
            if (started)
                return ERROR_BUSY;  // never run the body twice
            started = true;
            batch_ = true;
            batch_owner_ = std::this_thread::get_id();
            batch_root_ = root;
            batch_error_ = ERROR_SUCCESS;
            batch_found_key_ = 0;
            struct Reset {
                Registry& registry;
                ~Reset()
                {
                    registry.batch_ = false;
                    registry.batch_owner_ = std::thread::id();
                }
            } reset{*this};
            const LONG status = body();
            return batch_error_ != ERROR_SUCCESS ? batch_error_ : status;
        });
    }

    void set_lock_timeout(std::chrono::milliseconds timeout)
    {
        auto guard = lock();
        lock_timeout_ = timeout;
        if (connection_ && connection_pid_ == ::getpid())
            sqlite3_busy_timeout(connection_->db(), busy_timeout_ms());
    }

private:
    Registry()
    {
        // No SQLite state crosses a fork: a connection copied into a child would share the
        // parent's lock bookkeeping without holding its locks.
        ::pthread_atfork([] { instance().before_fork(); }, [] { instance().after_fork(false); },
                         [] { instance().after_fork(true); });
    }

    void before_fork()
    {
        if (batch_owner_.load() == std::this_thread::get_id()) {
            forked_in_batch_ = true;  // the batch holds the lock and keeps its connection
            return;
        }
        mutex_.lock();
        if (connection_ && connection_pid_ != ::getpid())
            abandoned_.push_back(connection_->release());
        connection_.reset();
    }

    void after_fork(bool child)
    {
        if (!forked_in_batch_) {
            mutex_.unlock();
            return;
        }
        forked_in_batch_ = false;
        if (!child)
            return;
        // The child is out of its parent's batch: its calls open a connection of their own.
        batch_ = false;
        batch_owner_ = std::thread::id();
        mutex_.unlock();
    }

    // The process's lock around one call; a call made by the body of a batch runs under the
    // batch's lock already.
    std::unique_lock<std::mutex> lock()
    {
        std::unique_lock<std::mutex> guard(mutex_, std::defer_lock);
        if (batch_owner_.load() != std::this_thread::get_id())
            guard.lock();
        return guard;
    }

    static bool is_predefined(HKEY key)
    {
        return key == HKEY_LOCAL_MACHINE || key == HKEY_CURRENT_USER || key == HKEY_USERS ||
               key == HKEY_CLASSES_ROOT || key == HKEY_CURRENT_CONFIG;
    }

    // The view's key, made when missing; false when the key behind the handle is gone.
    static bool resolve(Connection& c, OpenKey& key)
    {
        switch (key.view) {
        case View::none:
            return key_exists(c, key.id);
        case View::classes: {
            const Place place = machine_classes(c);
            key.id = place.id;
            key.depth = place.depth;
            return true;
        }
        case View::config: {
            const Place place = make_path(c, {kLocalMachineId, 0}, kConfigPath);
            key.id = place.id;
            key.depth = place.depth;
            return true;
        }
        }
        return false;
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
        constexpr REGSAM all = KEY_ALL_ACCESS | kDelete;
        if (key == HKEY_LOCAL_MACHINE)
            return OpenKey{kLocalMachineId, all, root_id, 0};
        if (key == HKEY_CURRENT_USER)
            return OpenKey{kCurrentUserId, all, root_id, 0};
        if (key == HKEY_USERS)
            return OpenKey{kUsersId, all, root_id, 0};
        if (key == HKEY_CLASSES_ROOT)
            return OpenKey{0, all, root_id, 0, View::classes};
        if (key == HKEY_CURRENT_CONFIG)
            return OpenKey{0, all, root_id, 0, View::config};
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

    int busy_timeout_ms() const
    {
        const auto ms = lock_timeout_.count();
        return static_cast<int>(std::clamp<std::int64_t>(ms / 3, 1, kBusyTimeoutMs));
    }

    Connection& connection(const fs::path& root)
    {
        const pid_t pid = ::getpid();
        if (connection_ && connection_pid_ != pid)
            abandoned_.push_back(connection_->release());  // a fork the handlers did not see
        if (connection_ && connection_root_.native() != root.native())
            connection_.reset();
        if (!connection_) {
            connection_ = Connection::open(root / "registry.db", busy_timeout_ms());
            connection_root_ = root;
            connection_pid_ = pid;
        }
        return *connection_;
    }

    // One call inside a batch: a write of several statements gets a savepoint, so that a call that
    // fails leaves nothing of itself and the rest of the batch stands (a read or a single write
    // has nothing to undo). An SQLite failure spoils the whole batch.
    template <typename Body>
    LONG in_batch(const fs::path& root, Mode mode, Body& body)
    {
        if (root.native() != batch_root_.native() || !connection_)
            return ERROR_INVALID_PARAMETER;  // a batch belongs to one host root
        Connection& c = *connection_;
        const bool guarded = mode == Mode::write;
        int code = SQLITE_OK;
        try {
            if (guarded)
                Query(c, kSavepoint).run();
            const LONG status = body(c);
            if (guarded) {
                if (status != ERROR_SUCCESS)
                    Query(c, kRollbackToSavepoint).run();
                Query(c, kReleaseSavepoint).run();
            }
            return status;
        } catch (const SqlError& e) {
            code = e.code;
        } catch (const std::bad_alloc&) {
            code = SQLITE_NOMEM;
        }
        if (guarded) {
            sqlite3_exec(c.db(), "ROLLBACK TO call", nullptr, nullptr, nullptr);
            sqlite3_exec(c.db(), "RELEASE call", nullptr, nullptr, nullptr);
        }
        batch_error_ = windows_error(code);
        return batch_error_;
    }

    // One transaction around body; a busy database is waited for and the whole transaction run
    // again, so contention never reaches the caller as an error.
    template <typename Body>
    LONG transact(const fs::path& root, Mode mode, Body&& body)
    {
        if (batch_)
            return in_batch(root, mode, body);
        const auto deadline = std::chrono::steady_clock::now() + lock_timeout_;
        for (int attempt = 0;; ++attempt) {
            int code = SQLITE_OK;
            try {
                Connection& c = connection(root);
                c.exec(mode == Mode::read ? "BEGIN" : "BEGIN IMMEDIATE");
                const LONG status = body(c);
                c.exec(status == ERROR_SUCCESS || mode == Mode::read ? "COMMIT" : "ROLLBACK");
                return status;
            } catch (const SqlError& e) {
                code = e.code;
            } catch (const std::bad_alloc&) {
                code = SQLITE_NOMEM;
            } catch (...) {
                if (connection_)
                    connection_->rollback_if_open();
                throw;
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
    std::unordered_map<std::uintptr_t, Cursor> cursors_;
    std::uintptr_t next_handle_ = 0xfc;
    std::chrono::milliseconds lock_timeout_ = kBusyDeadline;
    bool batch_ = false;
    std::atomic<std::thread::id> batch_owner_;  // the thread running a batch, which holds mutex_
    bool forked_in_batch_ = false;
    fs::path batch_root_;
    LONG batch_error_ = ERROR_SUCCESS;
    std::int64_t batch_found_key_ = 0;  // a key the batch has seen exist (0: none)
};

// Where a path below the key starts: HKEY_CLASSES_ROOT picks the user's or the machine's
// classes by the path.
Place start_of(Connection& c, const OpenKey& key, std::span<const std::string_view> names)
{
    if (key.view == View::classes)
        return classes_start(c, names);
    return {key.id, key.depth};
}

struct WriteFaultSlot {
    std::mutex lock;
    RegWriteFault fault;
};

WriteFaultSlot& write_fault_slot()
{
    static WriteFaultSlot& slot = *new WriteFaultSlot;
    return slot;
}

LONG injected_write_fault(std::string_view value_name)
{
    WriteFaultSlot& slot = write_fault_slot();
    RegWriteFault fault;
    {
        std::lock_guard guard(slot.lock);
        fault = slot.fault;
    }
    return fault ? fault(value_name) : ERROR_SUCCESS;
}

// Keys that are the roots of hives, and HKEY_USERS that holds them, cannot be deleted.
bool is_protected(std::int64_t id)
{
    return is_hive_root(id);
}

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
        [&](Connection& c, const OpenKey& parent, Place& place) -> LONG {
            outcome = REG_OPENED_EXISTING_KEY;
            place = start_of(c, parent, names);
            std::size_t i = 0;
            for (; i < names.size(); ++i) {
                const std::optional<std::int64_t> child = find_child(c, place.id, names[i]);
                if (!child)
                    break;
                place = step_down(*child, place);
            }
            if (i == names.size())
                return ERROR_SUCCESS;
            if (!(parent.access & KEY_CREATE_SUB_KEY))
                return ERROR_ACCESS_DENIED;
            if (place.id == kUsersId)
                return ERROR_ACCESS_DENIED;  // HKEY_USERS holds hives only
            if (place.depth + (names.size() - i) > kMaxDepth)
                return ERROR_INVALID_PARAMETER;
            for (; i < names.size(); ++i)
                place = step_down(add_child(c, place.id, names[i]), place);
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
        [&](Connection& c, const OpenKey& parent, Place& place) -> LONG {
            const std::optional<Place> found = find_path(c, start_of(c, parent, names), names);
            if (!found)
                return ERROR_FILE_NOT_FOUND;
            place = *found;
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
            q.bind(1, open.id).bind(2, RegFoldName(value_name));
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
    if (const LONG refused = injected_write_fault(value_name))
        return refused;
    if (!data && size)
        return ERROR_NOACCESS;
    if (size > static_cast<DWORD>(INT_MAX))
        return ERROR_OUTOFMEMORY;
    return Registry::instance().with_key(
        key, KEY_SET_VALUE, Mode::single_write, [&](Connection& c, const OpenKey& open) -> LONG {
            Query(c, kSetValue)
                .bind(1, open.id)
                .bind(2, value_name)
                .bind(3, RegFoldName(value_name))
                .bind(4, static_cast<std::int64_t>(type))
                .bind_blob(5, std::span<const BYTE>(data, size))
                .run();
            return ERROR_SUCCESS;
        });
}

LONG RegDeleteValue(HKEY key, std::string_view value_name)
{
    if (!valid_name(value_name, kMaxValueName))
        return ERROR_INVALID_PARAMETER;
    if (const LONG refused = injected_write_fault(value_name))
        return refused;
    return Registry::instance().with_key(
        key, KEY_SET_VALUE, Mode::single_write, [&](Connection& c, const OpenKey& open) -> LONG {
            Query(c, kDeleteValue).bind(1, open.id).bind(2, RegFoldName(value_name)).run();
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
            const std::optional<Place> target = find_path(c, start_of(c, open, names), names);
            if (!target)
                return ERROR_FILE_NOT_FOUND;
            if (is_protected(target->id) || (open.view != View::none && names.empty()))
                return ERROR_ACCESS_DENIED;
            if (has_children(c, target->id))
                return ERROR_ACCESS_DENIED;
            Query(c, kDeleteKeyValues).bind(1, target->id).run();
            Query(c, kDeleteKey).bind(1, target->id).run();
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
            const std::optional<Place> target = find_path(c, start_of(c, open, names), names);
            if (!target)
                return ERROR_FILE_NOT_FOUND;
            if (target->id == kUsersId || (is_protected(target->id) && !names.empty()))
                return ERROR_ACCESS_DENIED;
            delete_tree(c, target->id, names.empty());
            return ERROR_SUCCESS;
        });
}

LONG RegEnumKeyEx(HKEY key, DWORD index, char* name, DWORD* name_length)
{
    if (!name || !name_length)
        return ERROR_INVALID_PARAMETER;
    return Registry::instance().with_key(
        key, KEY_ENUMERATE_SUB_KEYS, Mode::read, [&](Connection& c, const OpenKey& open) -> LONG {
            Cursor& cursor = *open.cursor;
            const bool follows = index > 0 && cursor.key == open.id && cursor.root == open.root &&
                                 cursor.next_key_index == index;
            Query q(c, follows ? kEnumKeyAfter : kEnumKey);
            q.bind(1, open.id);
            if (follows)
                q.bind(2, std::string_view(cursor.last_key_fold));
            else
                q.bind(2, static_cast<std::int64_t>(index));
            if (!q.step())
                return ERROR_NO_MORE_ITEMS;
            if (!copy_name(q.text(0), name, name_length))
                return ERROR_MORE_DATA;
            if (cursor.key != open.id || cursor.root != open.root)
                cursor = Cursor{open.id, open.root};
            cursor.next_key_index = index + 1;
            cursor.last_key_fold.assign(q.text(1));
            return ERROR_SUCCESS;
        });
}

LONG RegEnumValue(HKEY key, DWORD index, char* name, DWORD* name_length, DWORD* type, BYTE* data,
                  DWORD* size)
{
    if (!name || !name_length || (data && !size))
        return ERROR_INVALID_PARAMETER;
    return Registry::instance().with_key(
        key, KEY_QUERY_VALUE, Mode::read, [&](Connection& c, const OpenKey& open) -> LONG {
            Cursor& cursor = *open.cursor;
            const bool follows = index > 0 && cursor.key == open.id && cursor.root == open.root &&
                                 cursor.next_value_index == index;
            Query q(c, follows ? kEnumValueAfter : kEnumValue);
            q.bind(1, open.id).bind(2, follows ? cursor.last_value_id
                                                : static_cast<std::int64_t>(index));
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
            if (cursor.key != open.id || cursor.root != open.root)
                cursor = Cursor{open.id, open.root};
            cursor.next_value_index = index + 1;
            cursor.last_value_id = q.integer(3);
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

LONG RegQueryKeyName(HKEY key, std::string* name)
{
    if (!name)
        return ERROR_INVALID_PARAMETER;
    return Registry::instance().with_key(
        key, 0, Mode::read, [&](Connection& c, const OpenKey& open) -> LONG {
            Query q(c, kKeyName);
            q.bind(1, open.id);
            if (!q.step())
                return ERROR_KEY_DELETED;
            name->assign(q.text(0));
            return ERROR_SUCCESS;
        });
}

LONG RegRunInTransaction(const std::function<LONG()>& body)
{
    return Registry::instance().batch(body);
}

RegWriteFault RegSetWriteFault(RegWriteFault fault)
{
    WriteFaultSlot& slot = write_fault_slot();
    std::lock_guard guard(slot.lock);
    return std::exchange(slot.fault, std::move(fault));
}

void RegSetLockTimeout(std::chrono::milliseconds timeout)
{
    Registry::instance().set_lock_timeout(timeout);
}

}  // namespace winhost
