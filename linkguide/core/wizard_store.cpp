/*
 * Loads and saves the wizard's profile table as binary values under the product's registry key,
 * with one main value and one extension value per entry. Each value starts with a four-byte
 * signature, a format byte and a last-entry byte, followed by the record's bytes. Slot 0 is
 * rebuilt from defaults on every load. Later slots are read until one fails to parse or carries
 * the last-entry flag. Each load, save and write opens the key afresh through ProductKey, which
 * closes it on scope exit.
 */
#include "linkguide/wizard_store.h"

#include "orbx420/profile_value.h"
#include "winhost/registry.h"

#include <cstddef>
#include <cstring>
#include <string>

namespace linkguide {

using orbx420::ProfileExtRecord;
using orbx420::ProfileRecord;
using orbx420::ProfileTable;

namespace {

constexpr char kMainSignature[4] = {'Q', 'o', 'r', 'v'};
constexpr char kExtSignature[4] = {'T', 'e', 's', 'k'};
constexpr std::size_t kReadBuffer = orbx420::kMaxValueSize;

class ProductKey {
public:
    // The key is opened with full access. On failure the handle is null, and load, save and write
    // each check it before use.
    ProductKey()
    {
        if (winhost::RegOpenKeyEx(winhost::HKEY_LOCAL_MACHINE, orbx420::kProductKey,
                                  winhost::KEY_ALL_ACCESS, &key_) != 0)
            key_ = nullptr;
    }
    ~ProductKey()
    {
        if (key_)
            winhost::RegCloseKey(key_);
    }
    // Copying is deleted so that exactly one object closes the handle.
    ProductKey(const ProductKey&) = delete;
    ProductKey& operator=(const ProductKey&) = delete;
    winhost::HKEY get() const { return key_; }

private:
    winhost::HKEY key_ = nullptr;
};

std::vector<std::uint8_t> header(const char (&signature)[4], bool last_entry, std::size_t size)
{
    // Bytes past the header stay zero. A size of 16 gives the signature in bytes 0-3, the format
    // at 4, the flag at 5 and zeros in 6-15.
    std::vector<std::uint8_t> bytes(size, 0);
    std::memcpy(bytes.data(), signature, 4);
    bytes[4] = orbx420::kValueFormat;
    bytes[5] = last_entry ? 1 : 0;
    return bytes;
}

std::vector<std::uint8_t> read_raw(winhost::HKEY key, const std::string& name)
{
    std::vector<std::uint8_t> bytes(kReadBuffer);
    winhost::DWORD type = 0;
    winhost::DWORD size = static_cast<winhost::DWORD>(bytes.size());
    // A failed query, or a reported size larger than the buffer, yields an empty vector rather
    // than a partial value.
    if (winhost::RegQueryValueEx(key, name, &type, bytes.data(), &size) != 0 || size > bytes.size())
        return {};
    bytes.resize(size);
    return bytes;
}

}  // namespace

// The passphrase size occupies four bytes inside the record's reserved area. These checks keep
// those bytes after the start of reserved and ending no later than wep_passphrase_length.
static_assert(kWepPassphraseSizeOffset + sizeof(std::uint32_t) <=
              offsetof(ProfileExtRecord, wep_passphrase_length));
static_assert(kWepPassphraseSizeOffset >= offsetof(ProfileExtRecord, reserved));

void set_wep_passphrase_size(ProfileExtRecord& record, std::uint32_t size)
{
    // memcpy writes at a plain byte offset, so the field needs no alignment within the record.
    std::memcpy(reinterpret_cast<std::uint8_t*>(&record) + kWepPassphraseSizeOffset, &size, sizeof size);
}

std::uint32_t wep_passphrase_size(const ProfileExtRecord& record)
{
    std::uint32_t size = 0;
    std::memcpy(&size, reinterpret_cast<const std::uint8_t*>(&record) + kWepPassphraseSizeOffset, sizeof size);
    return size;
}

std::vector<std::uint8_t> wizard_main_value(const ProfileRecord& record, bool last_entry)
{
    std::vector<std::uint8_t> bytes = header(kMainSignature, last_entry, orbx420::kWizardMainValueSize);
    // Only kWizardMainValueSize minus the header size of record bytes follow the header, so every
    // main value has the same fixed size.
    std::memcpy(bytes.data() + orbx420::kValueHeaderSize, &record,
                orbx420::kWizardMainValueSize - orbx420::kValueHeaderSize);
    return bytes;
}

std::vector<std::uint8_t> wizard_ext_value(const ProfileExtRecord& record, bool last_entry)
{
    std::vector<std::uint8_t> bytes = header(kExtSignature, last_entry, orbx420::kExtValueSize);
    std::memcpy(bytes.data() + orbx420::kValueHeaderSize, &record, sizeof record);
    return bytes;
}

ProfileRecord wizard_default_entry()
{
    ProfileRecord entry = orbx420::empty_profile();
    orbx420::set_field(entry.profile_name, kDefaultProfileName);
    orbx420::set_field(entry.ssid, kAnyNetworkSsid);
    entry.flags = orbx420::profile_flags::infrastructure;
    entry.channel = 11;
    return entry;
}

ProfileTable WizardStore::load() const
{
    ProfileTable table;
    // Slot 0 is always the built-in default, so a stored Profile0 is never read back here.
    table.profiles[0] = wizard_default_entry();
    table.extensions[0] = orbx420::default_extension(kDefaultProfileName);
    table.count = 1;
    ProductKey key;
    if (!key.get())
        return table;
    // Reading stops at the first main value that is missing or fails to parse. A missing extension
    // falls back to a default named after the profile.
    for (int n = 1; n < orbx420::kMaxProfiles; ++n) {
        const auto main = orbx420::parse_main_value(read_raw(key.get(), "Profile" + std::to_string(n)));
        if (!main)
            break;
        const auto ext = orbx420::parse_ext_value(read_raw(key.get(), "ProfileExt" + std::to_string(n)));
        const auto i = static_cast<std::size_t>(n);
        table.profiles[i] = main->record;
        table.extensions[i] = ext ? ext->record
                                  : orbx420::default_extension(orbx420::field_text(main->record.profile_name));
        table.count = n + 1;
        // The last-entry flag comes from the extension when it parsed, otherwise from the main
        // value.
        if (ext ? ext->last_entry : main->last_entry)
            break;
    }
    return table;
}

bool WizardStore::write(std::string_view name, const std::vector<std::uint8_t>& bytes) const
{
    ProductKey key;
    if (!key.get())
        return false;
    return winhost::RegSetValueEx(key.get(), name, winhost::REG_BINARY, bytes.data(),
                                  static_cast<winhost::DWORD>(bytes.size())) == 0;
}

bool WizardStore::save(const ProfileTable& table) const
{
    {
        // This key lives only in this inner scope, so it is closed before the writes below, each
        // of which opens the key again.
        ProductKey key;
        if (!key.get())
            return false;
        // Old values from 1 upward are deleted first, so a shorter table leaves nothing stale
        // behind. Slot 0 is simply overwritten.
        for (int n = 1; n < orbx420::kMaxProfiles; ++n) {
            winhost::RegDeleteValue(key.get(), "Profile" + std::to_string(n));
            winhost::RegDeleteValue(key.get(), "ProfileExt" + std::to_string(n));
        }
    }
    // Because &= keeps going after a failure, every entry is attempted, and any single failed
    // write makes the result false.
    bool ok = true;
    for (int n = 0; n < table.count && n < orbx420::kMaxProfiles; ++n) {
        const auto i = static_cast<std::size_t>(n);
        // Only the final entry carries the last flag: with a count of 3, entry 2 gets it.
        const bool last = n == table.count - 1;
        ok &= write("Profile" + std::to_string(n), wizard_main_value(table.profiles[i], last));
        ok &= write("ProfileExt" + std::to_string(n), wizard_ext_value(table.extensions[i], last));
    }
    return ok;
}

void WizardStore::add_or_replace(ProfileTable& table, const ProfileRecord& record,
                                 const ProfileExtRecord& extension) const
{
    const std::string name = orbx420::field_text(record.profile_name);
    const int at = orbx420::find_profile(table, name);
    // A profile with the same name is replaced in place. Slot 0 keeps its any-network SSID
    // whatever the record held.
    if (at >= 0) {
        const auto i = static_cast<std::size_t>(at);
        table.profiles[i] = record;
        table.extensions[i] = extension;
        if (at == 0)
            orbx420::set_field(table.profiles[0].ssid, kAnyNetworkSsid);
    } else if (table.count < orbx420::kMaxProfiles) {
        // A new name is appended only while there is room. With a full table the record is
        // dropped, but the name is still marked active and the table is saved.
        const auto i = static_cast<std::size_t>(table.count);
        table.profiles[i] = record;
        table.extensions[i] = extension;
        ++table.count;
    }
    orbx420::mark_active(table, name);
    // The whole table is rewritten on every change, and save's result is not passed on.
    save(table);
}

bool WizardStore::write_current(const ProfileRecord& record, const ProfileExtRecord& extension) const
{
    // Both values are written even if the first write fails, and the result is true only when both
    // succeed.
    const bool main = write(orbx420::kCurrentProfileValue, wizard_main_value(record, true));
    const bool ext = write(orbx420::kCurrentProfileExtValue, wizard_ext_value(extension, true));
    return main && ext;
}

}  // namespace linkguide
