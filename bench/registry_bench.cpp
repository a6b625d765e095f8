// The registry's hot path: the utility's profile-table save. It opens SOFTWARE\ORBX420 with full
// access, deletes the old entries, then writes each of 100 profile pairs (490 and 130 bytes of
// REG_BINARY) with its own open, set and close.
//
// BM_ProfileSaveBareSqlite runs the same statements, one transaction per call as the registry
// does, on a bare SQLite connection to a database of the same schema: the difference is what the
// registry layer itself costs. The argument is the number of values deleted first. (The bare
// statements fold names with SQLite's upper(), which is the registry's fold for ASCII names.)
#include "winhost/regfile.h"
#include "winhost/registry.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace winhost;

namespace {

constexpr const char* kProductKey = "SOFTWARE\\ORBX420";
constexpr int kEntries = 100;
constexpr DWORD kMainSize = 490;
constexpr DWORD kExtSize = 130;

fs::path g_registry_root;  // the registry benchmark's host root
fs::path g_bare_file;      // the bare benchmark's database, made by the registry

std::string value_name(const char* stem, int n)
{
    return stem + std::to_string(n);
}

void check(LONG rc, const char* what)
{
    if (rc != static_cast<LONG>(ERROR_SUCCESS) && rc != static_cast<LONG>(ERROR_FILE_NOT_FOUND))
        throw std::runtime_error(std::string(what) + " failed: " + std::to_string(rc));
}

void write_value(const std::string& name, const std::vector<BYTE>& data)
{
    HKEY key = nullptr;
    check(RegOpenKeyEx(HKEY_LOCAL_MACHINE, kProductKey, KEY_ALL_ACCESS, &key), "open");
    check(RegSetValueEx(key, name, REG_BINARY, data.data(), static_cast<DWORD>(data.size())),
          "set");
    check(RegCloseKey(key), "close");
}

void registry_save(int deletes, const std::vector<BYTE>& main, const std::vector<BYTE>& ext)
{
    HKEY key = nullptr;
    check(RegOpenKeyEx(HKEY_LOCAL_MACHINE, kProductKey, KEY_ALL_ACCESS, &key), "open");
    for (int n = 1; n <= deletes; ++n)
        check(RegDeleteValue(key, value_name(n <= 99 ? "Profile" : "ProfileExt", (n - 1) % 99 + 1)),
              "delete");
    check(RegCloseKey(key), "close");
    for (int n = 0; n < kEntries; ++n) {
        write_value(value_name("Profile", n), main);
        write_value(value_name("ProfileExt", n), ext);
    }
}

void BM_ProfileSave(benchmark::State& state)
{
    setenv("ORBX_HOST", g_registry_root.c_str(), 1);
    const std::vector<BYTE> main(kMainSize, 0x51);
    const std::vector<BYTE> ext(kExtSize, 0x54);
    const int deletes = static_cast<int>(state.range(0));
    HKEY key = nullptr;
    check(RegCreateKeyEx(HKEY_LOCAL_MACHINE, kProductKey, KEY_ALL_ACCESS, &key, nullptr), "create");
    RegCloseKey(key);
    registry_save(deletes, main, ext);  // the values a save finds in place
    for (auto _ : state)
        registry_save(deletes, main, ext);
}

// The registry's statements on a bare connection.
class Bare {
public:
    explicit Bare(const fs::path& file)
    {
        if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                            nullptr) != SQLITE_OK)
            throw std::runtime_error("cannot open " + file.string());
        sqlite3_busy_timeout(db_, 10000);
        exec("PRAGMA journal_mode = WAL");
        exec("PRAGMA synchronous = NORMAL");
        begin_ = prepare("BEGIN");
        begin_write_ = prepare("BEGIN IMMEDIATE");
        commit_ = prepare("COMMIT");
        exists_ = prepare("SELECT 1 FROM keys WHERE id = ?1");
        child_ = prepare("SELECT id FROM keys WHERE parent = ?1 AND fold = ?2");
        set_ = prepare(
            "INSERT INTO vals(key, name, fold, type, data) VALUES(?1, ?2, upper(?2), ?3, ?4) "
            "ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, data = excluded.data");
        delete_ = prepare("DELETE FROM vals WHERE key = ?1 AND fold = upper(?2)");
    }
    Bare(const Bare&) = delete;
    Bare& operator=(const Bare&) = delete;
    ~Bare()
    {
        for (sqlite3_stmt* s : {begin_, begin_write_, commit_, exists_, child_, set_, delete_})
            sqlite3_finalize(s);
        sqlite3_close(db_);
    }

    // RegOpenKeyEx: the root exists, then the path is followed.
    std::int64_t open()
    {
        run(begin_);
        key_exists(1);
        std::int64_t id = 1;
        for (const char* name : {"SOFTWARE", "ORBX420"}) {  // already upper case: their fold
            sqlite3_bind_int64(child_, 1, id);
            sqlite3_bind_text(child_, 2, name, -1, SQLITE_STATIC);
            if (sqlite3_step(child_) != SQLITE_ROW)
                throw std::runtime_error("no product key");
            id = sqlite3_column_int64(child_, 0);
            sqlite3_reset(child_);
        }
        run(commit_);
        return id;
    }
    void set(std::int64_t key, const std::string& name, const std::vector<BYTE>& data)
    {
        run(begin_write_);
        key_exists(key);
        sqlite3_bind_int64(set_, 1, key);
        sqlite3_bind_text(set_, 2, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
        sqlite3_bind_int64(set_, 3, REG_BINARY);
        sqlite3_bind_blob(set_, 4, data.data(), static_cast<int>(data.size()), SQLITE_STATIC);
        run(set_);
        run(commit_);
    }
    void remove(std::int64_t key, const std::string& name)
    {
        run(begin_write_);
        key_exists(key);
        sqlite3_bind_int64(delete_, 1, key);
        sqlite3_bind_text(delete_, 2, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
        run(delete_);
        run(commit_);
    }

private:
    void exec(const char* sql)
    {
        if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db_));
    }
    sqlite3_stmt* prepare(const char* sql)
    {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db_));
        return stmt;
    }
    void run(sqlite3_stmt* stmt)
    {
        int rc;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        }
        sqlite3_reset(stmt);
        if (rc != SQLITE_DONE)
            throw std::runtime_error(sqlite3_errmsg(db_));
    }
    void key_exists(std::int64_t id)
    {
        sqlite3_bind_int64(exists_, 1, id);
        const int rc = sqlite3_step(exists_);
        sqlite3_reset(exists_);
        if (rc != SQLITE_ROW)
            throw std::runtime_error("key gone");
    }

    sqlite3* db_ = nullptr;
    sqlite3_stmt* begin_ = nullptr;
    sqlite3_stmt* begin_write_ = nullptr;
    sqlite3_stmt* commit_ = nullptr;
    sqlite3_stmt* exists_ = nullptr;
    sqlite3_stmt* child_ = nullptr;
    sqlite3_stmt* set_ = nullptr;
    sqlite3_stmt* delete_ = nullptr;
};

void bare_save(Bare& bare, int deletes, const std::vector<BYTE>& main, const std::vector<BYTE>& ext)
{
    const std::int64_t key = bare.open();
    for (int n = 1; n <= deletes; ++n)
        bare.remove(key, value_name(n <= 99 ? "Profile" : "ProfileExt", (n - 1) % 99 + 1));
    for (int n = 0; n < kEntries; ++n) {
        bare.set(bare.open(), value_name("Profile", n), main);
        bare.set(bare.open(), value_name("ProfileExt", n), ext);
    }
}

void BM_ProfileSaveBareSqlite(benchmark::State& state)
{
    const std::vector<BYTE> main(kMainSize, 0x51);
    const std::vector<BYTE> ext(kExtSize, 0x54);
    const int deletes = static_cast<int>(state.range(0));
    Bare bare(g_bare_file);
    bare_save(bare, deletes, main, ext);
    for (auto _ : state)
        bare_save(bare, deletes, main, ext);
}

// Export of a chain of keys, each the only subkey of the one above, as deep as the registry allows
// (512 levels below HKCU, "Software\\Chain" and 510 more), and of a wide tree of the same number of
// keys in two levels (16 keys of 31 subkeys each), and of 5,000 subkeys of one key; every key
// holds one value. The walks cost the same per key however the keys are arranged.
fs::path g_export_root;  // the export benchmarks' host root
constexpr int kChainLevels = 510;
constexpr int kWideKeys = 16;
constexpr int kWideSubkeys = 31;
constexpr int kFlatSubkeys = 5000;

void make_key(HKEY parent, const std::string& name, HKEY* key)
{
    check(RegCreateKeyEx(parent, name, KEY_ALL_ACCESS, key, nullptr), "create");
    const BYTE data[] = {1, 2, 3, 4};
    check(RegSetValueEx(*key, "v", REG_DWORD, data, sizeof data), "set");
}

void make_export_keys()
{
    setenv("ORBX_HOST", g_export_root.c_str(), 1);
    HKEY key = nullptr;
    make_key(HKEY_CURRENT_USER, "Software\\Chain", &key);
    for (int level = 0; level < kChainLevels; ++level) {
        HKEY child = nullptr;
        make_key(key, "Level", &child);
        RegCloseKey(key);
        key = child;
    }
    RegCloseKey(key);
    HKEY wide = nullptr;
    make_key(HKEY_CURRENT_USER, "Software\\Wide", &wide);
    for (int i = 0; i < kWideKeys; ++i) {
        HKEY branch = nullptr;
        make_key(wide, "Branch" + std::to_string(i), &branch);
        for (int j = 0; j < kWideSubkeys; ++j) {
            HKEY leaf = nullptr;
            make_key(branch, "Leaf" + std::to_string(j), &leaf);
            RegCloseKey(leaf);
        }
        RegCloseKey(branch);
    }
    RegCloseKey(wide);
    HKEY flat = nullptr;
    make_key(HKEY_CURRENT_USER, "Software\\Flat", &flat);
    for (int i = 0; i < kFlatSubkeys; ++i) {
        HKEY leaf = nullptr;
        make_key(flat, "Leaf" + std::to_string(i), &leaf);
        RegCloseKey(leaf);
    }
    RegCloseKey(flat);
}

// Exports one of the trees made above, of `keys` keys, to a file of its own.
void BM_Export(benchmark::State& state, const char* key, long keys)
{
    setenv("ORBX_HOST", g_export_root.c_str(), 1);
    const fs::path file = g_export_root / "export.reg";
    for (auto _ : state)
        check(RegExportKey(HKEY_CURRENT_USER, key, file, RegFileFormat::Version5), "export");
    state.counters["keys"] = static_cast<double>(keys);
}

BENCHMARK_CAPTURE(BM_Export, Chain, "Software\\Chain", kChainLevels + 1)
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Export, WideTree, "Software\\Wide", 1 + kWideKeys * (1 + kWideSubkeys))
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Export, Flat, "Software\\Flat", 1 + kFlatSubkeys)
    ->Unit(benchmark::kMillisecond)->UseRealTime();

// 99 deletes is the benchmark's reference figure; 198 is every numbered value but entry 0's.
BENCHMARK(BM_ProfileSave)->Arg(99)->Arg(198)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ProfileSaveBareSqlite)->Arg(99)->Arg(198)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    char pattern[] = "/tmp/orbx-bench-XXXXXX";
    if (!mkdtemp(pattern)) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path base = pattern;
    int status = 0;
    try {
        // The bare database is made by the registry, so its schema is the registry's.
        setenv("ORBX_HOST", (base / "bare").c_str(), 1);
        HKEY key = nullptr;
        check(RegCreateKeyEx(HKEY_LOCAL_MACHINE, kProductKey, KEY_ALL_ACCESS, &key, nullptr),
              "create");
        RegCloseKey(key);
        g_bare_file = base / "bare" / "registry.db";
        g_registry_root = base / "registry";
        g_export_root = base / "export";
        make_export_keys();

        benchmark::Initialize(&argc, argv);
        if (benchmark::ReportUnrecognizedArguments(argc, argv))
            status = 1;
        else
            benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "registry_bench: %s\n", e.what());
        status = 1;
    }
    fs::remove_all(base);
    return status;
}
