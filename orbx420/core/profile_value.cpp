/*
 * Encodes profile records as registry value bytes and decodes them: a four-byte signature, a
 * format byte and a last-entry byte, then the record's raw bytes. Main and extension records share
 * the code and differ only in signature.
 */
#include "orbx420/profile_value.h"

#include <algorithm>
#include <cstring>

namespace orbx420 {

namespace {

constexpr char kMainSignature[4] = {'Q', 'o', 'r', 'v'};
constexpr char kExtSignature[4] = {'T', 'e', 's', 'k'};

template <typename Record>
std::optional<StoredValue<Record>> parse(std::span<const std::uint8_t> bytes,
                                         const char (&signature)[4])
{
    if (bytes.size() > kMaxValueSize || bytes.size() < 5)
        return std::nullopt;
    // A wrong signature or format byte rejects the value, so a main value is never read as an
    // extension or the reverse.
    if (std::memcmp(bytes.data(), signature, 4) != 0 || bytes[4] != kValueFormat)
        return std::nullopt;
    StoredValue<Record> value;
    std::memset(&value.record, 0, sizeof value.record);
    value.last_entry = bytes.size() > 5 && bytes[5] == 1;
    if (bytes.size() > kValueHeaderSize) {
        // A shorter stored record fills only its leading fields and a longer one is cut; e.g. 10
        // stored bytes for a 40-byte Record leave the last 30 zero.
        const std::size_t n = std::min(bytes.size() - kValueHeaderSize, sizeof(Record));
        std::memcpy(&value.record, bytes.data() + kValueHeaderSize, n);
    }
    return value;
}

template <typename Record>
std::vector<std::uint8_t> build(const Record& record, bool last_entry, const char (&signature)[4])
{
    std::vector<std::uint8_t> bytes(kValueHeaderSize + sizeof(Record));
    std::memcpy(bytes.data(), signature, 4);
    bytes[4] = kValueFormat;
    bytes[5] = last_entry ? 1 : 0;
    std::memcpy(bytes.data() + kValueHeaderSize, &record, sizeof(Record));
    return bytes;
}

}  // namespace

std::optional<StoredValue<ProfileRecord>> parse_main_value(std::span<const std::uint8_t> bytes)
{
    return parse<ProfileRecord>(bytes, kMainSignature);
}

std::optional<StoredValue<ProfileExtRecord>> parse_ext_value(std::span<const std::uint8_t> bytes)
{
    return parse<ProfileExtRecord>(bytes, kExtSignature);
}

std::vector<std::uint8_t> main_value(const ProfileRecord& record, bool last_entry)
{
    return build(record, last_entry, kMainSignature);
}

std::vector<std::uint8_t> ext_value(const ProfileExtRecord& record, bool last_entry)
{
    return build(record, last_entry, kExtSignature);
}

}  // namespace orbx420
