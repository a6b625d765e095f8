// Arbitrary bytes as a file whose version record is asked for. The first three bytes put the
// rest that far into the file (up to three read chunks), after zeros, so that a record may sit
// across the reader's chunks. The record found is the first one a scan of the whole file finds
// (at an offset divisible by 4, whole); the version calls hand it out inside their block, and
// every other sub-block is refused.
#include "winhost/version.h"

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path& file()
{
    static const fs::path path = [] {
        char folder[] = "/tmp/orbx-version-fuzz-XXXXXX";
        if (!::mkdtemp(folder))
            __builtin_trap();
        return fs::path(folder) / "image.dll";
    }();
    return path;
}

std::uint32_t le32(const std::uint8_t* p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// The first whole record at an offset divisible by 4, found by reading all of the bytes at once.
std::optional<std::size_t> first_record(const std::vector<std::uint8_t>& bytes)
{
    for (std::size_t at = 0; at + sizeof(winhost::VS_FIXEDFILEINFO) <= bytes.size(); at += 4)
        if (le32(&bytes[at]) == winhost::VS_FFI_SIGNATURE && le32(&bytes[at + 4]) == winhost::VS_FFI_STRUCVERSION)
            return at;
    return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 3)
        return 0;
    const std::size_t lead = (data[0] | data[1] << 8 | (data[2] & 3) << 16) % (3 * 64 * 1024);
    std::vector<std::uint8_t> bytes(lead, 0);
    bytes.insert(bytes.end(), data + 3, data + size);
    {
        std::ofstream out(file(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    const std::optional<std::size_t> at = first_record(bytes);
    const std::optional<winhost::VS_FIXEDFILEINFO> info = winhost::read_file_version(file());
    if (info.has_value() != at.has_value() ||
        (info && std::memcmp(&*info, &bytes[*at], sizeof *info) != 0))
        __builtin_trap();

    winhost::DWORD handle = 1;
    const winhost::DWORD block_size = winhost::GetFileVersionInfoSize(file().c_str(), &handle);
    if (handle != 0 || (block_size == 0) != !at)
        __builtin_trap();
    if (!at)
        return 0;
    // The block, with guard bytes after it that no call may touch.
    constexpr std::size_t guard = 16;
    std::vector<std::uint8_t> block(block_size + guard, 0xbd);
    if (!winhost::GetFileVersionInfo(file().c_str(), 0, block_size, block.data()) ||
        winhost::GetFileVersionInfo(file().c_str(), 0, block_size - 1, block.data()))
        __builtin_trap();
    for (std::size_t i = block_size; i < block.size(); ++i)
        if (block[i] != 0xbd)
            __builtin_trap();
    void* value = nullptr;
    winhost::UINT length = 0;
    if (!winhost::VerQueryValue(block.data(), "\\", &value, &length) || length != sizeof(winhost::VS_FIXEDFILEINFO))
        __builtin_trap();
    const auto* p = static_cast<const std::uint8_t*>(value);
    if (p < block.data() || p + length > block.data() + block_size || std::memcmp(p, &bytes[*at], length) != 0)
        __builtin_trap();
    for (const char* other : {"\\StringFileInfo\\040904b0\\ProductVersion", "\\VarFileInfo\\Translation", ""})
        if (winhost::VerQueryValue(block.data(), other, &value, &length))
            __builtin_trap();
    return 0;
}
