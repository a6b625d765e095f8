// The profile store: the table of up to 100 profiles (entry 0 the default entry) and the current
// profile, kept as REG_BINARY values under HKLM\SOFTWARE\ORBX420 in the layout the wizard shares.
#pragma once

#include "orbx420/language.h"
#include "orbx420/profile_record.h"
#include "orbx420/profile_value.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orbx420 {

inline constexpr const char* kProductKey = "SOFTWARE\\ORBX420";
inline constexpr const char* kCurrentProfileValue = "ORBX420Profile";
inline constexpr const char* kCurrentProfileExtValue = "ORBX420ProfileExt";
inline constexpr int kMaxProfiles = 100;
// The name a profile made for applied but unsaved settings is stored under, whatever the
// language calls it.
inline constexpr std::string_view kStoredNewProfileName = "New profile";

// The two parallel arrays and the entries in use, the default entry included.
struct ProfileTable {
    std::vector<ProfileRecord> profiles = std::vector<ProfileRecord>(kMaxProfiles, empty_profile());
    std::vector<ProfileExtRecord> extensions =
        std::vector<ProfileExtRecord>(kMaxProfiles, default_extension(""));
    int count = 0;
    // The entry whose stored value is not a profile, where loading stopped: it and the entries
    // after it were not read, so a save leaves them as they are. 0 when none is.
    int damaged = 0;
    // The stored entries could not be read at all (the registry stayed locked or failed): the
    // table holds the default entry only, and no save may replace the stored ones with it.
    bool unread = false;
};

// "The stored profile 3 (Profile3) is damaged: ..." for a table with a damaged entry.
std::string damaged_entry_text(const ProfileTable& table);
// What the user is told of an unread table.
inline constexpr const char* kUnreadTableText =
    "The stored profiles could not be read: the registry is busy or damaged. They are kept as they are, and "
    "nothing is saved over them until they can be read.";

struct ProfilePair {
    ProfileRecord profile;
    ProfileExtRecord extension;
};

// Find: exact, case-sensitive; -1 when absent.
int find_profile(const ProfileTable& table, std::string_view name);
// Sets the active flag on the entry of that name and clears it on every other one.
void mark_active(ProfileTable& table, std::string_view name);
// Removes the entry of that name, moving the later ones down; the new count.
int remove_profile(ProfileTable& table, std::string_view name);

class ProfileStore {
public:
    // texts: the MISC texts of the default entry and of the messages. The boxes of Add or update
    // and of a failed write are winhost message boxes.
    explicit ProfileStore(const Language& texts);

    // Creates the product key when it is missing (the installer's job on a real machine; the
    // command-line tool does it before its first write). Windows error code.
    static long create_product_key();

    // One value, "Profile%d" or the current profile's; nothing when missing or invalid.
    std::optional<StoredValue<ProfileRecord>> read_main(std::string_view value_name) const;
    std::optional<StoredValue<ProfileExtRecord>> read_ext(std::string_view value_name) const;
    // False when the key could not be opened or the value not written.
    bool write_main(std::string_view value_name, bool last_entry, const ProfileRecord& record);
    bool write_ext(std::string_view value_name, bool last_entry, const ProfileExtRecord& record);

    // Entry 0 from the language texts, then entries 1 onward until a gap, an invalid value (the
    // table's damaged entry) or the last-entry flag. A registry that cannot be read gives an
    // unread table.
    ProfileTable load_table() const;
    // Replaces the stored entries, all or nothing; of a damaged table only those it read, and it
    // may not grow over the damaged entry; an unread table is never saved. False when it did not
    // take effect.
    bool save_table(const ProfileTable& table);
    // The settings page's store operation; false when nothing was stored (table full, the
    // overwrite question answered No, or the save failed).
    bool add_or_update(ProfileTable& table, const ProfilePair& pair, bool applying);

    std::optional<ProfilePair> read_current() const;
    // The main and extension values in one transaction.
    bool write_current(const ProfilePair& pair);
    // The current profile written and its entry added or updated as the active one, in one
    // transaction: the table never marks another profile than the current one.
    bool make_current(ProfileTable& table, const ProfilePair& pair);

    ProfileRecord default_entry() const;

private:
    const Language& texts_;
};

}  // namespace orbx420
