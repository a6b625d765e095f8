// Arbitrary bytes as a stored profile value: the reader accepts only values with the right
// header and size, and what it accepts writes back to the same record.
#include "orbx420/profile_value.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

template <typename Parse, typename Build>
void check(const std::vector<std::uint8_t>& bytes, Parse parse, Build build, std::size_t record_size)
{
    const auto value = parse(bytes);
    if (!value)
        return;
    if (bytes.size() > orbx420::kMaxValueSize || bytes.size() < 5 || bytes[4] != orbx420::kValueFormat)
        __builtin_trap();
    const auto again = build(value->record, value->last_entry);
    if (again.size() != orbx420::kValueHeaderSize + record_size || std::memcmp(again.data(), bytes.data(), 5) != 0)
        __builtin_trap();
    const std::size_t common = std::min(bytes.size(), again.size());
    if (common > orbx420::kValueHeaderSize &&
        std::memcmp(again.data() + orbx420::kValueHeaderSize, bytes.data() + orbx420::kValueHeaderSize,
                    common - orbx420::kValueHeaderSize) != 0)
        __builtin_trap();
    for (std::size_t i = common; i < again.size(); ++i)
        if (again[i] != 0)
            __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::vector<std::uint8_t> bytes(data, data + size);
    check(bytes, orbx420::parse_main_value, orbx420::main_value, sizeof(orbx420::ProfileRecord));
    check(bytes, orbx420::parse_ext_value, orbx420::ext_value, sizeof(orbx420::ProfileExtRecord));
    return 0;
}
