/*
 * Reads a file's fixed version record by scanning its raw bytes for a 4-byte-aligned signature
 * followed by the struct version, and serves it through Windows-style calls.
 * GetFileVersionInfoSize and GetFileVersionInfo each open and scan the file again through
 * read_for_call, which also sets the last error. GetFileVersionInfo wraps the record in a block
 * with a 40-byte header of lengths and the UTF-16 key. VerQueryValue takes such a block back,
 * checks its header, key and signature, and points into it. read_file_version and embedded_version
 * return the record directly and leave the last error alone.
 */
#include "winhost/version.h"

#include "winhost/error.h"
#include "winhost/files.h"
#include "files_internal.h"
#include "winhost/unique_fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

namespace winhost {

namespace fs = std::filesystem;

namespace {

// The signature is kept scrambled so that this code, linked into a binary, never holds the byte
// pattern a scan of that binary looks for: only the embedded record may match.
constexpr DWORD signature_scramble = 0xA5C35A3C;
const volatile DWORD scrambled_signature = VS_FFI_SIGNATURE ^ signature_scramble;

// Undoes the scramble at run time; the volatile read stops the compiler from folding the two
// constants back into the plain signature.
DWORD signature()
{
    return scrambled_signature ^ signature_scramble;
}

DWORD le32(const unsigned char* p)
{
    // Builds a little-endian DWORD whatever the host byte order; the top byte is widened first so
    // shifting it by 24 cannot overflow an int.
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<DWORD>(p[3]) << 24;
}

void put16(unsigned char* p, WORD v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

VS_FIXEDFILEINFO decode(const unsigned char* p)
{
    // The record is 13 little-endian DWORDs (52 bytes), decoded one by one and then copied in once
    // the static_assert confirms the sizes agree.
    std::array<DWORD, 13> fields{};
    for (std::size_t i = 0; i < fields.size(); ++i)
        fields[i] = le32(p + 4 * i);
    VS_FIXEDFILEINFO info;
    static_assert(sizeof info == sizeof fields);
    std::memcpy(&info, fields.data(), sizeof info);
    return info;
}

std::optional<VS_FIXEDFILEINFO> scan(int fd)
{
    constexpr std::size_t record = sizeof(VS_FIXEDFILEINFO);
    constexpr std::size_t chunk = 64 * 1024;
    const DWORD wanted = signature();
    // The extra record-sized tail holds the bytes carried over from the previous read, so a record
    // split across two reads is still found.
    std::vector<unsigned char> buffer(chunk + record);
    std::size_t have = 0;  // bytes in the buffer; buffer[0] sits at a file offset divisible by 4
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data() + have, chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        have += static_cast<std::size_t>(n);
        std::size_t at = 0;
        // Only aligned offsets where a whole record fits are tried: with 100 bytes held it tests 0
        // to 48, stops at 52 and carries the last 48 bytes forward.
        for (; at + record <= have; at += 4) {
            const unsigned char* p = buffer.data() + at;
            // The struct version in the next DWORD must match too; the first such record in the
            // file wins.
            if (le32(p) == wanted && le32(p + 4) == VS_FFI_STRUCVERSION)
                return decode(p);
        }
        if (n == 0)
            return std::nullopt;  // what is left is too short to hold a record
        // at is a multiple of 4, so the carried bytes keep buffer[0] on an aligned file offset.
        std::memmove(buffer.data(), buffer.data() + at, have - at);
        have -= at;
    }
}

// The version block as the resource lays it out.
constexpr std::size_t block_header = 40;
constexpr std::size_t block_size = block_header + sizeof(VS_FIXEDFILEINFO);
constexpr std::u16string_view block_key = u"VS_VERSION_INFO";

// An open failure maps errno into the last error; a failed read or a file without a record sets
// ERROR_RESOURCE_TYPE_NOT_FOUND.
std::optional<VS_FIXEDFILEINFO> read_for_call(const char* file)
{
    const auto native = files_detail::resolve_argument(file);
    if (!native)
        return std::nullopt;
    UniqueFd fd(::open(native->c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        SetLastError(files_detail::error_from_errno(errno, *native));
        return std::nullopt;
    }
    auto info = scan(fd.get());
    if (!info)
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return info;
}

}  // namespace

// Both an unopenable file and a file without a record give nullopt, with no error reported.
std::optional<VS_FIXEDFILEINFO> read_file_version(const fs::path& file)
{
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return std::nullopt;
    return scan(fd.get());
}

std::optional<VS_FIXEDFILEINFO> embedded_version(const void* address_in_module)
{
    const HMODULE module = module_of(address_in_module);
    if (!module)
        return std::nullopt;
    const auto file = module_path(module);
    if (!file)
        return std::nullopt;
    return read_file_version(*file);
}

DWORD GetFileVersionInfoSize(const char* file, DWORD* handle)
{
    if (handle)
        *handle = 0;
    // The size is always block_size, 40 + 52 = 92 bytes, for any file that holds a record.
    return read_for_call(file) ? static_cast<DWORD>(block_size) : 0;
}

BOOL GetFileVersionInfo(const char* file, DWORD /*handle*/, DWORD size, void* data)
{
    if (!data) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The file is checked before the buffer size, so a file without a record reports that even to
    // a too-small buffer.
    const auto info = read_for_call(file);
    if (!info)
        return FALSE;
    if (size < block_size) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    // Layout: bytes 0-1 total length 92, 2-3 value length 52, 4-5 type, 6-35 the 15 key
    // characters, 36-39 zero from the initialiser (terminator and padding), record from 40;
    // exactly 92 bytes are copied even when size is larger.
    std::array<unsigned char, block_size> block{};
    put16(&block[0], static_cast<WORD>(block_size));
    put16(&block[2], static_cast<WORD>(sizeof(VS_FIXEDFILEINFO)));
    put16(&block[4], 0);  // binary value
    for (std::size_t i = 0; i < block_key.size(); ++i)
        put16(&block[6 + 2 * i], block_key[i]);
    std::memcpy(&block[block_header], &*info, sizeof *info);
    std::memcpy(data, block.data(), block.size());
    return TRUE;
}

BOOL VerQueryValue(const void* block, const char* sub_block, void** buffer, UINT* length)
{
    if (!block || !sub_block || !buffer || !length || std::strcmp(sub_block, "\\") != 0) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return FALSE;
    }
    const auto* bytes = static_cast<const unsigned char*>(block);
    auto word = [bytes](std::size_t at) -> std::size_t { return bytes[at] | bytes[at + 1] << 8; };
    // The declared length may exceed block_size but the value length must be exactly the record's;
    // the key loop also checks its zero terminator at offset 36.
    const bool header_ok = word(0) >= block_size && word(2) == sizeof(VS_FIXEDFILEINFO);
    bool key_ok = header_ok;
    for (std::size_t i = 0; key_ok && i <= block_key.size(); ++i) {
        const char16_t wanted = i < block_key.size() ? block_key[i] : u'\0';
        key_ok = word(6 + 2 * i) == static_cast<std::size_t>(wanted);
    }
    // On success the returned pointer lies inside the caller's block, so it stays valid only as
    // long as that block does.
    if (!key_ok || le32(bytes + block_header) != signature()) {
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    *buffer = const_cast<unsigned char*>(bytes + block_header);
    *length = sizeof(VS_FIXEDFILEINFO);
    return TRUE;
}

}  // namespace winhost
