// The wizard's own profile store operations (load, find, add or replace, mark active, save,
// write current), on the utility's registry values. Its default entry has fixed texts, a stored
// "New profile" keeps its name, and its main values stop after the pre-shared key (486 bytes).
#pragma once

#include "orbx420/profile_store.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace linkguide {

inline constexpr const char* kDefaultProfileName = "Default";
inline constexpr const char* kAnyNetworkSsid = "Any (First available network)";
// Where the extension value keeps the WEP passphrase size (0 64-bit, 1 128-bit), inside the
// record's reserved bytes.
inline constexpr std::size_t kWepPassphraseSizeOffset = 116;

void set_wep_passphrase_size(orbx420::ProfileExtRecord& record, std::uint32_t size);
std::uint32_t wep_passphrase_size(const orbx420::ProfileExtRecord& record);

// The 486-byte main value (header and the record without its 4 reserved bytes) and the 130-byte
// extension value.
std::vector<std::uint8_t> wizard_main_value(const orbx420::ProfileRecord& record, bool last_entry);
std::vector<std::uint8_t> wizard_ext_value(const orbx420::ProfileExtRecord& record, bool last_entry);

orbx420::ProfileRecord wizard_default_entry();

class WizardStore {
public:
    // Entry 0 with its fixed texts, then the stored entries from 1; only entry 0 when the key
    // cannot be opened.
    orbx420::ProfileTable load() const;
    // Replaces the stored table; false when the key could not be opened.
    bool save(const orbx420::ProfileTable& table) const;
    // Replaces the entry of the record's name (entry 0 keeps its "any network" SSID) or appends
    // one while fewer than 100 exist; then marks that name active and saves.
    void add_or_replace(orbx420::ProfileTable& table, const orbx420::ProfileRecord& record,
                        const orbx420::ProfileExtRecord& extension) const;
    // "ORBX420Profile" and "ORBX420ProfileExt" with the last-entry flag.
    bool write_current(const orbx420::ProfileRecord& record,
                       const orbx420::ProfileExtRecord& extension) const;

private:
    bool write(std::string_view name, const std::vector<std::uint8_t>& bytes) const;
};

}  // namespace linkguide
