// The stored form of a profile record: a 6-byte header (four-letter signature, format number 4,
// last-entry flag) and the record. Pure: bytes in, record out, so that any bytes can be fed to it.
#pragma once

#include "orbx420/profile_record.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace orbx420 {

inline constexpr std::size_t kValueHeaderSize = 6;
inline constexpr std::uint8_t kValueFormat = 4;
// Values longer than this are not read at all (the reader's buffer).
inline constexpr std::size_t kMaxValueSize = 3000;
inline constexpr std::size_t kMainValueSize = kValueHeaderSize + sizeof(ProfileRecord);    // 490
inline constexpr std::size_t kExtValueSize = kValueHeaderSize + sizeof(ProfileExtRecord);  // 130
// The wizard's main values stop after the pre-shared key.
inline constexpr std::size_t kWizardMainValueSize = 486;

template <typename Record>
struct StoredValue {
    Record record;
    bool last_entry;
};

// A value whose signature ("Qorv" / "Tesk") and format number are right, up to kMaxValueSize
// bytes; record bytes the value does not hold read as zero. Anything else: nothing.
std::optional<StoredValue<ProfileRecord>> parse_main_value(std::span<const std::uint8_t> bytes);
std::optional<StoredValue<ProfileExtRecord>> parse_ext_value(std::span<const std::uint8_t> bytes);

// The 490- and 130-byte values the utility writes.
std::vector<std::uint8_t> main_value(const ProfileRecord& record, bool last_entry);
std::vector<std::uint8_t> ext_value(const ProfileExtRecord& record, bool last_entry);

}  // namespace orbx420
