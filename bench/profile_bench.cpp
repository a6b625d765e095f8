// The utility's profile table: a load plus a save of a full table (100 entries, 200 values of 490
// and 130 bytes), as the settings page does after every save or delete, beside the same reads and
// writes made directly on the registry's SQLite file (reads in one transaction, writes in
// another). And the pre-shared key derivation beside a direct OpenSSL PBKDF2 call.
#include "orbx420/profile_keys.h"
#include "orbx420/profile_store.h"
#include "winhost/registry.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace orbx420;

namespace {


// Makes one temporary host folder per process, on the first call only (a function-local static),
// and returns it on every later call. Both table benchmarks call it first, so the store and the
// direct connection share one registry file. It throws if mkdtemp fails or the product key cannot
// be made.
fs::path host_root()
{
    static const fs::path root = [] {
        // mkdtemp rewrites the trailing XXXXXX in place, so the template must be a writable array
        // rather than a pointer to a literal.
        char folder[] = "/tmp/orbx-profile-bench-XXXXXX";
        if (!::mkdtemp(folder))
            throw std::runtime_error("mkdtemp");
        const fs::path r = fs::path(folder) / "host";
        ::setenv("ORBX_HOST", r.c_str(), 1);
        if (ProfileStore::create_product_key() != 0)
            throw std::runtime_error("product key");
        return r;
    }();
    return root;
}

// Fills every slot. Slot 0 is the store's default entry. Each slot n from 1 gets the name "profile
// n", the SSID "network n", the infrastructure flag and a default extension; for n = 3 that is
// "profile 3" and "network 3". count is set to kMaxProfiles.
ProfileTable full_table(const ProfileStore& store)
{
    ProfileTable table;
    table.profiles[0] = store.default_entry();
    for (int n = 1; n < kMaxProfiles; ++n) {
        const std::string name = "profile " + std::to_string(n);
        set_field(table.profiles[static_cast<std::size_t>(n)].profile_name, name);
        set_field(table.profiles[static_cast<std::size_t>(n)].ssid, "network " + std::to_string(n));
        table.profiles[static_cast<std::size_t>(n)].flags = profile_flags::infrastructure;
        table.extensions[static_cast<std::size_t>(n)] = default_extension(name);
    }
    table.count = kMaxProfiles;
    return table;
}

// The save before the loop makes the first timed load see a full table. A short table or a failed
// save marks the benchmark as errored, but the loop keeps going.
void BM_ProfileTableLoadSave(benchmark::State& state)
{
    host_root();
    const Language none;
    ProfileStore store(none);
    if (!store.save_table(full_table(store)))
        throw std::runtime_error("save");
    for (auto _ : state) {
        ProfileTable table = store.load_table();
        if (table.count != kMaxProfiles || !store.save_table(table))
            state.SkipWithError("load or save failed");
        benchmark::DoNotOptimize(table);
    }
}

// Wraps one SQLite connection to the registry file. Three persistent statements (read, upsert,
// delete) all work on values under key row key_. It cannot be copied, because it finalizes its
// statements and closes the connection when destroyed.
class Sql {
public:
    explicit Sql(const fs::path& file)
    {
        if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
            throw std::runtime_error("open");
        // Waits up to 10000 ms on a locked database instead of failing at once with SQLITE_BUSY.
        sqlite3_busy_timeout(db_, 10000);
        exec("PRAGMA journal_mode = WAL");
        exec("PRAGMA synchronous = NORMAL");
        // Value names match without regard to case, because the stored fold column is compared
        // with upper(name).
        get_ = prepare("SELECT data FROM vals WHERE key = ?1 AND fold = upper(?2)");
        // Inserts with type 3. On a clash of (key, fold) it updates only the type and the data, so
        // the stored spelling of the name stays.
        set_ = prepare("INSERT INTO vals(key, name, fold, type, data) VALUES(?1, ?2, upper(?2), 3, ?3) "
                       "ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, data = excluded.data");
        delete_ = prepare("DELETE FROM vals WHERE key = ?1 AND fold = upper(?2)");
        // Walks from key row 1 through SOFTWARE and then ORBX420, looking each child up by its
        // parent id and its folded name. It throws if either key is missing.
        sqlite3_stmt* child = prepare("SELECT id FROM keys WHERE parent = ?1 AND fold = ?2");
        key_ = 1;
        for (const char* name : {"SOFTWARE", "ORBX420"}) {
            sqlite3_bind_int64(child, 1, key_);
            sqlite3_bind_text(child, 2, name, -1, SQLITE_STATIC);
            if (sqlite3_step(child) != SQLITE_ROW)
                throw std::runtime_error("no product key");
            key_ = sqlite3_column_int64(child, 0);
            sqlite3_reset(child);
        }
        sqlite3_finalize(child);
    }
    ~Sql()
    {
        for (sqlite3_stmt* s : {get_, set_, delete_})
            sqlite3_finalize(s);
        sqlite3_close(db_);
    }
    Sql(const Sql&) = delete;
    Sql& operator=(const Sql&) = delete;

    void exec(const char* sql)
    {
        if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db_));
    }
    // Returns the byte count copied into out. With no row it returns 0 and leaves out unchanged.
    std::size_t get(const std::string& name, std::vector<std::uint8_t>& out)
    {
        bind(get_, name);
        std::size_t n = 0;
        if (sqlite3_step(get_) == SQLITE_ROW) {
            n = static_cast<std::size_t>(sqlite3_column_bytes(get_, 0));
            const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(get_, 0));
            out.assign(p, p + n);
        }
        sqlite3_reset(get_);
        return n;
    }
    void set(const std::string& name, const std::vector<std::uint8_t>& data)
    {
        bind(set_, name);
        // SQLITE_STATIC is enough here because step runs before this call returns, while data is
        // still alive.
        sqlite3_bind_blob(set_, 3, data.data(), static_cast<int>(data.size()), SQLITE_STATIC);
        step(set_);
    }
    void remove(const std::string& name)
    {
        bind(delete_, name);
        step(delete_);
    }

private:
    sqlite3_stmt* prepare(const char* sql)
    {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db_));
        return stmt;
    }
    void bind(sqlite3_stmt* stmt, const std::string& name)
    {
        sqlite3_bind_int64(stmt, 1, key_);
        sqlite3_bind_text(stmt, 2, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
    }
    // Resets before checking the result, so the statement can be reused even after a throw. Any
    // result other than SQLITE_DONE throws, a returned row included.
    void step(sqlite3_stmt* stmt)
    {
        const int rc = sqlite3_step(stmt);
        sqlite3_reset(stmt);
        if (rc != SQLITE_DONE)
            throw std::runtime_error(sqlite3_errmsg(db_));
    }

    sqlite3* db_ = nullptr;
    sqlite3_stmt* get_ = nullptr;
    sqlite3_stmt* set_ = nullptr;
    sqlite3_stmt* delete_ = nullptr;
    // Row id of the SOFTWARE\ORBX420 key, found in the constructor.
    std::int64_t key_ = 0;
};

void BM_ProfileTableDirectSqlite(benchmark::State& state)
{
    // The store lives only inside the inner scope, so it has gone before the direct connection
    // opens.
    const fs::path root = host_root();
    {
        const Language none;
        ProfileStore store(none);
        if (!store.save_table(full_table(store)))
            throw std::runtime_error("save");
    }
    Sql sql(root / "registry.db");
    std::vector<std::uint8_t> buffer;
    std::vector<std::vector<std::uint8_t>> mains(kMaxProfiles), exts(kMaxProfiles);
    for (auto _ : state) {
        sql.exec("BEGIN");
        for (int n = 1; n < kMaxProfiles; ++n) {
            sql.get("Profile" + std::to_string(n), mains[static_cast<std::size_t>(n)]);
            sql.get("ProfileExt" + std::to_string(n), exts[static_cast<std::size_t>(n)]);
        }
        sql.exec("COMMIT");
        // Slot 0 is never read, so it takes entry 1's bytes and is written with data of the same
        // size.
        mains[0] = mains[1];
        exts[0] = exts[1];
        // IMMEDIATE takes the write lock when the transaction starts, not at its first write.
        sql.exec("BEGIN IMMEDIATE");
        // As the store: the entries beyond the table go (none for a full one), the rest are
        // written again.
        const int table_count = kMaxProfiles;
        // With table_count equal to kMaxProfiles, this loop runs zero times.
        for (int n = table_count; n < kMaxProfiles; ++n) {
            sql.remove("Profile" + std::to_string(n));
            sql.remove("ProfileExt" + std::to_string(n));
        }
        for (int n = 0; n < kMaxProfiles; ++n) {
            sql.set("Profile" + std::to_string(n), mains[static_cast<std::size_t>(n)]);
            sql.set("ProfileExt" + std::to_string(n), exts[static_cast<std::size_t>(n)]);
        }
        sql.exec("COMMIT");
    }
}

void BM_PskDerivation(benchmark::State& state)
{
    for (auto _ : state) {
        auto psk = derive_psk("clear beacon office", "OfficeWPA2");
        benchmark::DoNotOptimize(psk);
    }
}

void BM_PskDirectOpenSsl(benchmark::State& state)
{
    const std::string passphrase = "clear beacon office", ssid = "OfficeWPA2";
    for (auto _ : state) {
        unsigned char psk[32];
        // Uses the WPA passphrase-to-PSK parameters: HMAC-SHA1, the SSID as the salt, 4096
        // iterations and a 32-byte key.
        PKCS5_PBKDF2_HMAC_SHA1(passphrase.data(), static_cast<int>(passphrase.size()),
                               reinterpret_cast<const unsigned char*>(ssid.data()), static_cast<int>(ssid.size()),
                               4096, 32, psk);
        benchmark::DoNotOptimize(psk);
    }
}

}  // namespace

BENCHMARK(BM_ProfileTableLoadSave)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProfileTableDirectSqlite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PskDerivation)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PskDirectOpenSsl)->Unit(benchmark::kMicrosecond);
// BENCHMARK_MAIN supplies main, so this file needs no main of its own.
BENCHMARK_MAIN();
