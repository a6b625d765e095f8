/*
 * Keeps the profile table in registry values under the product key, entry n as the binary pair
 * Profile<n> and ProfileExt<n>, beside a pair for the current profile. load_table puts a built-in
 * default at index 0 and reads entries from index 1 until a value is missing, a last-entry flag is
 * met, a main value fails to parse, or kMaxProfiles is reached. save_table rewrites entries 0 to
 * count-1 and deletes later ones within one registry transaction. add_or_update edits the table in
 * memory and then saves it whole; make_current writes the current pair before adding it to the
 * table as active.
 */
#include "orbx420/profile_store.h"

#include "winhost/debug.h"
#include "winhost/message_box.h"
#include "winhost/registry.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

namespace orbx420 {

namespace {

using namespace winhost;

int message_box(const std::string& text, const std::string& caption, UINT type)
{
    return MessageBox(nullptr, text.c_str(), caption.c_str(), type);
}

// The product key, closed when the owner goes.
class ProductKey {
public:
    ProductKey() { status_ = RegOpenKeyEx(HKEY_LOCAL_MACHINE, kProductKey, KEY_ALL_ACCESS, &key_); }
    ~ProductKey()
    {
        if (key_)
            RegCloseKey(key_);
    }
    ProductKey(const ProductKey&) = delete;
    ProductKey& operator=(const ProductKey&) = delete;

    bool open() const { return status_ == ERROR_SUCCESS; }
    LONG status() const { return status_; }
    HKEY get() const { return key_; }

private:
    HKEY key_ = nullptr;
    LONG status_ = ERROR_INVALID_HANDLE;
};

void trace_open_failure()
{
    OutputDebugString("Open ORBX420 key value error\n");
}

// The value's bytes when it exists and fits the reader's buffer (which the caller lends, so that
// a table load reuses one).
bool query_into(HKEY key, std::string_view name, std::vector<std::uint8_t>& buffer)
{
    // Refilled to the maximum size before each read because an earlier read into the same buffer
    // shrank it; size gives the registry the room and comes back as the stored length.
    buffer.assign(kMaxValueSize, 0);
    DWORD type = 0;
    DWORD size = static_cast<DWORD>(buffer.size());
    if (RegQueryValueEx(key, name, &type, buffer.data(), &size) != ERROR_SUCCESS)
        return false;  // missing, or longer than the buffer
    // Trims to the bytes stored; the min keeps the vector from growing should the reported size
    // exceed the room given.
    buffer.resize(std::min<std::size_t>(size, buffer.size()));
    return true;
}

std::optional<std::vector<std::uint8_t>> query(std::string_view name)
{
    const ProductKey key;
    if (!key.open()) {
        trace_open_failure();
        return std::nullopt;
    }
    std::vector<std::uint8_t> buffer;
    if (!query_into(key.get(), name, buffer))
        return std::nullopt;
    return buffer;
}

LONG set_in(HKEY key, std::string_view name, const std::vector<std::uint8_t>& bytes)
{
    return RegSetValueEx(key, name, REG_BINARY, bytes.data(), static_cast<DWORD>(bytes.size()));
}

LONG set(std::string_view name, const std::vector<std::uint8_t>& bytes)
{
    const ProductKey key;
    // The open's own error goes back, so write_main can tell a missing key or denied access from
    // other failures.
    if (!key.open())
        return key.status();
    return set_in(key.get(), name, bytes);
}

std::string indexed(const char* stem, int n)
{
    return stem + std::to_string(n);
}

}  // namespace

int find_profile(const ProfileTable& table, std::string_view name)
{
    for (int i = 0; i < table.count; ++i)
        if (field_text(table.profiles[static_cast<std::size_t>(i)].profile_name) == name)
            return i;
    return -1;
}

void mark_active(ProfileTable& table, std::string_view name)
{
    for (int i = 0; i < table.count; ++i) {
        ProfileRecord& p = table.profiles[static_cast<std::size_t>(i)];
        if (field_text(p.profile_name) == name)
            p.flags |= profile_flags::active;
        else
            p.flags &= ~profile_flags::active;
    }
}

// Shifts each later entry and its extension down one slot to close the gap, and returns the new
// count; an unknown name leaves the table as it was and returns the old count. The slot at the old
// last index keeps a copy but lies past count.
int remove_profile(ProfileTable& table, std::string_view name)
{
    const int i = find_profile(table, name);
    if (i < 0)
        return table.count;
    for (int j = i; j + 1 < table.count; ++j) {
        table.profiles[static_cast<std::size_t>(j)] = table.profiles[static_cast<std::size_t>(j + 1)];
        table.extensions[static_cast<std::size_t>(j)] = table.extensions[static_cast<std::size_t>(j + 1)];
    }
    return --table.count;
}

ProfileStore::ProfileStore(const Language& texts)
    : texts_(texts)
{
}

long ProfileStore::create_product_key()
{
    HKEY key = nullptr;
    const LONG e = RegCreateKeyEx(HKEY_LOCAL_MACHINE, kProductKey, KEY_ALL_ACCESS, &key, nullptr);
    if (e == ERROR_SUCCESS)
        RegCloseKey(key);
    return e;
}

std::optional<StoredValue<ProfileRecord>> ProfileStore::read_main(std::string_view value_name) const
{
    const auto bytes = query(value_name);
    if (!bytes)
        return std::nullopt;
    return parse_main_value(*bytes);
}

std::optional<StoredValue<ProfileExtRecord>> ProfileStore::read_ext(std::string_view value_name) const
{
    const auto bytes = query(value_name);
    if (!bytes)
        return std::nullopt;
    return parse_ext_value(*bytes);
}

bool ProfileStore::write_main(std::string_view value_name, bool last_entry, const ProfileRecord& record)
{
    const LONG e = set(value_name, main_value(record, last_entry));
    // Only a missing key or denied access is shown to the user; any other error just makes the
    // result false.
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_ACCESS_DENIED) {
        trace_open_failure();
        winhost::MessageBox(nullptr, "key open error", "", winhost::MB_OK);
    }
    return e == ERROR_SUCCESS;
}

bool ProfileStore::write_ext(std::string_view value_name, bool last_entry, const ProfileExtRecord& record)
{
    // A failed extension write is silent: the main value's write has already told the user.
    return set(value_name, ext_value(record, last_entry)) == ERROR_SUCCESS;
}

// load_table puts this at index 0: the language's default name, its any-available text as SSID,
// infrastructure mode and channel 11, every other field zero.
ProfileRecord ProfileStore::default_entry() const
{
    ProfileRecord record = empty_profile();
    set_field(record.profile_name, texts_.misc("_DEFAULT", kNameSize));
    set_field(record.ssid, texts_.misc("_ANY_AVAILABLE", kNameSize));
    record.flags = profile_flags::infrastructure;
    record.channel = 11;
    return record;
}

// damaged holds the index of the first unparseable main value, so with damaged = 4 the text names
// profile 4 (Profile4).
std::string damaged_entry_text(const ProfileTable& table)
{
    const std::string n = std::to_string(table.damaged);
    return "The stored profile " + n + " (Profile" + n +
           ") is damaged: it and the profiles after it are not shown, and are kept as they are.";
}

ProfileTable ProfileStore::load_table() const
{
    ProfileTable table;
    // Index 0 is built here and never read from storage; stored entries begin at index 1, so count
    // is at least 1.
    table.profiles[0] = default_entry();
    table.extensions[0] = default_extension(field_text(table.profiles[0].profile_name));
    table.count = 1;
    const std::string new_profile = texts_.misc("_NEWPROFILE", kNameSize);
    // All reads in one transaction: one consistent table even while another program saves,
    // and one key handle for all of them.
    ProfileTable loaded = table;
    const LONG e = RegRunInTransaction([&]() -> LONG {
        // Each run of the body starts from the default-only table, so entries from an earlier run
        // cannot stay in loaded.
        loaded = table;
        const ProductKey key;
        if (!key.open()) {
            trace_open_failure();
            // A missing product key is no error: the table has only the default entry and is not
            // marked unread.
            return ERROR_SUCCESS;
        }
        std::vector<std::uint8_t> buffer;
        for (int n = 1; n < kMaxProfiles; ++n) {
            // A missing value ends the table without damage; e.g. Profile1 to Profile3 present and
            // Profile4 absent gives count 4.
            if (!query_into(key.get(), indexed("Profile", n), buffer))
                break;
            const auto main = parse_main_value(buffer);
            if (!main) {
                // The load stops at the first unparseable main value: count stays n, so entries 1
                // to n-1 are kept, and save_table leaves this value and all after it untouched.
                loaded.damaged = n;
                break;
            }
            ProfileRecord& record = loaded.profiles[static_cast<std::size_t>(n)];
            record = main->record;
            // Without a language text the stored name stays, so that the entry keeps a name.
            if (!new_profile.empty() && field_text(record.profile_name) == kStoredNewProfileName)
                set_field(record.profile_name, new_profile);
            std::optional<StoredValue<ProfileExtRecord>> ext;
            // A missing or unparseable extension gets the defaults for this entry's name and is
            // not counted as damage.
            if (query_into(key.get(), indexed("ProfileExt", n), buffer))
                ext = parse_ext_value(buffer);
            loaded.extensions[static_cast<std::size_t>(n)] =
                ext ? ext->record : default_extension(field_text(record.profile_name));
            loaded.count = n + 1;
            // The extension's last-entry flag decides when the extension was read; the main
            // value's only when it was not.
            if (ext ? ext->last_entry : main->last_entry)
                break;
        }
        return ERROR_SUCCESS;
    });
    if (e == ERROR_SUCCESS)
        return loaded;
    OutputDebugString("the profiles could not be read: error " + std::to_string(e) + "\n");
    // unread makes save_table and add_or_update refuse, so a failed read cannot replace the stored
    // table with the default entry alone.
    table.unread = true;
    return table;
}

bool ProfileStore::save_table(const ProfileTable& table)
{
    // Refuses a table that was not read, has a count out of range, or reaches past the damage;
    // with damaged = 4, count may be at most 4.
    if (table.unread || table.count < 1 || table.count > kMaxProfiles ||
        (table.damaged && table.count > table.damaged))
        return false;
    // The entries from the damaged one on were never read: they stay as they are, and the last
    // entry written carries no last-entry flag, so that the next load meets the damage again.
    const int unread = table.damaged ? table.damaged : kMaxProfiles;
    const std::string new_profile = texts_.misc("_NEWPROFILE", kNameSize);
    // One transaction, with one key handle: a crash or a failed write part-way leaves the table
    // that was there.
    const LONG e = RegRunInTransaction([&]() -> LONG {
        const ProductKey key;
        if (!key.open())
            return key.status();
        // The entries below count are all written again just after; only those beyond it go.
        // Within the transaction this is the same as deleting them all first.
        for (int n = std::max(table.count, 1); n < unread; ++n) {
            for (const char* stem : {"Profile", "ProfileExt"}) {
                const LONG d = RegDeleteValue(key.get(), indexed(stem, n));
                if (d != ERROR_SUCCESS && d != ERROR_FILE_NOT_FOUND)
                    return d;
            }
        }
        for (int n = 0; n < table.count; ++n) {
            const bool last = n == table.count - 1 && !table.damaged;
            ProfileRecord record = table.profiles[static_cast<std::size_t>(n)];
            // The language's new-profile name is stored as the fixed kStoredNewProfileName, the
            // reverse of the mapping in load_table.
            if (!new_profile.empty() && field_text(record.profile_name) == new_profile)
                set_field(record.profile_name, kStoredNewProfileName);
            if (const LONG w = set_in(key.get(), indexed("Profile", n), main_value(record, last)))
                return w;
            if (const LONG w = set_in(key.get(), indexed("ProfileExt", n),
                                      ext_value(table.extensions[static_cast<std::size_t>(n)], last)))
                return w;
        }
        return ERROR_SUCCESS;
    });
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_ACCESS_DENIED) {
        trace_open_failure();
        winhost::MessageBox(nullptr, "key open error", "", winhost::MB_OK);
    }
    return e == ERROR_SUCCESS;
}

// With applying set, an existing entry is overwritten without asking and the named entry becomes
// the only active one; otherwise a new name is appended and an existing one replaced only on a
// yes. The table changes in memory before save_table, so a failed save still leaves the change in
// the caller's table.
bool ProfileStore::add_or_update(ProfileTable& table, const ProfilePair& pair, bool applying)
{
    const std::string name = field_text(pair.profile.profile_name);
    OutputDebugString("try to add profile " + name + "\n");
    if (table.unread)
        return false;
    const int i = find_profile(table, name);
    if (i < 0) {
        if (table.count >= kMaxProfiles) {
            message_box(texts_.misc("_ERR_PROFILEFULL"), texts_.misc("_TITLE_PROFILE", kNameSize),
                        winhost::MB_OK | winhost::MB_ICONERROR);
            return false;
        }
        table.profiles[static_cast<std::size_t>(table.count)] = pair.profile;
        table.extensions[static_cast<std::size_t>(table.count)] = pair.extension;
        ++table.count;
    } else {
        if (!applying &&
            message_box(texts_.misc("_ERR_PROFILEEXISTS"), texts_.misc("_TITLE_PROFILE", kNameSize),
                        winhost::MB_YESNO | winhost::MB_ICONQUESTION) != winhost::IDYES)
            return false;
        ProfileRecord& record = table.profiles[static_cast<std::size_t>(i)];
        record = pair.profile;
        table.extensions[static_cast<std::size_t>(i)] = pair.extension;
        // The default entry stands for any available network, whatever was stored into it.
        if (i == 0)
            set_field(record.ssid, texts_.misc("_ANY_AVAILABLE", kNameSize));
    }
    if (applying)
        mark_active(table, name);
    return save_table(table);
}

std::optional<ProfilePair> ProfileStore::read_current() const
{
    const auto main = read_main(kCurrentProfileValue);
    const auto ext = read_ext(kCurrentProfileExtValue);
    if (!main || !ext)
        return std::nullopt;
    return ProfilePair{main->record, ext->record};
}

bool ProfileStore::write_current(const ProfilePair& pair)
{
    // Both values or neither: a main value of one profile beside the extension of another would
    // be applied as a third.
    return RegRunInTransaction([&]() -> LONG {
               // write_ext runs only once write_main has succeeded, and either failing makes the
               // transaction's result ERROR_CANTWRITE.
               return write_main(kCurrentProfileValue, true, pair.profile) &&
                              write_ext(kCurrentProfileExtValue, true, pair.extension)
                          ? ERROR_SUCCESS
                          : ERROR_CANTWRITE;
           }) == ERROR_SUCCESS;
}

bool ProfileStore::make_current(ProfileTable& table, const ProfilePair& pair)
{
    // write_current runs first and add_or_update only after it succeeded, with applying set so no
    // yes/no box appears and the entry is marked active.
    return RegRunInTransaction([&]() -> LONG {
               return write_current(pair) && add_or_update(table, pair, true) ? ERROR_SUCCESS : ERROR_CANTWRITE;
           }) == ERROR_SUCCESS;
}

}  // namespace orbx420
