// Arbitrary bytes as a driver information file in the Windows inf folder, to SetupProbe's check
// for the adapter's own file. For files of ASCII text the answer is checked against a reading
// written apart from the product's, by the initialisation-file rules: the first [Strings]
// section, its first Zelta.DeviceDesc1 key, the value trimmed and without one pair of quotes,
// names compared without regard to case.
#include "setupprobe.h"

#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kAdapter = "VENTORA WideSpan(TM) 240 Wireless USB 2.0 Adapter ORBX420";

const fs::path& file()
{
    static const fs::path path = [] {
        char folder[] = "/tmp/orbx-inf-fuzz-XXXXXX";
        if (!::mkdtemp(folder))
            __builtin_trap();
        return fs::path(folder) / "oem7.inf";
    }();
    return path;
}

bool blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view trim(std::string_view s)
{
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return s;
}

bool iequals(std::string_view a, std::string_view b)
{
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

std::optional<std::string_view> description(std::string_view text)
{
    bool in_strings = false, seen_strings = false;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        line = trim(line.substr(0, line.find('\0')));
        if (line.starts_with('[')) {
            line.remove_prefix(1);
            const std::string_view name = line.substr(0, line.rfind(']'));
            if (seen_strings)
                return std::nullopt;  // only the first [Strings] counts
            in_strings = seen_strings = iequals(name, "Strings");
            continue;
        }
        const std::size_t eq = line.find('=');
        if (!in_strings || line.starts_with(';') || eq == std::string_view::npos ||
            !iequals(trim(line.substr(0, eq)), "Zelta.DeviceDesc1"))
            continue;
        std::string_view value = trim(line.substr(eq + 1));
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        return value;
    }
    return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    {
        std::ofstream out(file(), std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    const bool ours = setupprobe::isAdapterInformationFile(file().string());
    if (std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
        return 0;  // the code page's case rules are the product's to keep
    const std::optional<std::string_view> value = description(text);
    if (ours != (value && iequals(value->substr(0, 255), kAdapter)))
        __builtin_trap();
    return 0;
}
