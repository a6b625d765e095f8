// File version information: the VS_FIXEDFILEINFO record a file carries, found by scanning for its
// signature as in a real image, and the Windows calls that hand it out.
#pragma once

#include "winhost/types.h"

#include <cstddef>
#include <filesystem>
#include <optional>

namespace winhost {

struct VS_FIXEDFILEINFO {
    DWORD dwSignature;  // VS_FFI_SIGNATURE
    DWORD dwStrucVersion;
    DWORD dwFileVersionMS;  // a << 16 | b of version a.b.c.d
    DWORD dwFileVersionLS;  // c << 16 | d
    DWORD dwProductVersionMS;
    DWORD dwProductVersionLS;
    DWORD dwFileFlagsMask;
    DWORD dwFileFlags;
    DWORD dwFileOS;
    DWORD dwFileType;
    DWORD dwFileSubtype;
    DWORD dwFileDateMS;
    DWORD dwFileDateLS;
};
static_assert(sizeof(VS_FIXEDFILEINFO) == 52);
static_assert(offsetof(VS_FIXEDFILEINFO, dwStrucVersion) == 4);
static_assert(offsetof(VS_FIXEDFILEINFO, dwFileVersionMS) == 8);
static_assert(offsetof(VS_FIXEDFILEINFO, dwFileVersionLS) == 12);
static_assert(offsetof(VS_FIXEDFILEINFO, dwProductVersionMS) == 16);
static_assert(offsetof(VS_FIXEDFILEINFO, dwProductVersionLS) == 20);
static_assert(offsetof(VS_FIXEDFILEINFO, dwFileFlagsMask) == 24);
static_assert(offsetof(VS_FIXEDFILEINFO, dwFileOS) == 32);
static_assert(offsetof(VS_FIXEDFILEINFO, dwFileType) == 36);
static_assert(offsetof(VS_FIXEDFILEINFO, dwFileDateLS) == 48);

constexpr DWORD VS_FFI_SIGNATURE = 0xFEEF04BD;
constexpr DWORD VS_FFI_STRUCVERSION = 0x00010000;
constexpr DWORD VS_FFI_FILEFLAGSMASK = 0x3F;
constexpr DWORD VOS_NT_WINDOWS32 = 0x00040004;
constexpr DWORD VFT_APP = 1;
constexpr DWORD VFT_DLL = 2;
constexpr DWORD VFT_DRV = 3;

// The record of version a.b.c.d (file and product version alike) for a file of the given type.
constexpr VS_FIXEDFILEINFO make_fixed_file_info(WORD a, WORD b, WORD c, WORD d,
                                                DWORD file_type = VFT_DLL)
{
    const DWORD ms = static_cast<DWORD>(a) << 16 | b;
    const DWORD ls = static_cast<DWORD>(c) << 16 | d;
    return {VS_FFI_SIGNATURE, VS_FFI_STRUCVERSION, ms, ls, ms, ls, VS_FFI_FILEFLAGSMASK, 0,
            VOS_NT_WINDOWS32, file_type, 0, 0, 0};
}

// The first record in the file: at an offset that is a multiple of 4, with the signature and
// struct version 1.0, and whole (52 bytes before the end of the file). The file is streamed, so
// its size does not matter. nullopt when the file has none or cannot be read.
std::optional<VS_FIXEDFILEINFO> read_file_version(const std::filesystem::path& file);

// The record of the module whose image holds `address_in_module` (see ORBX_EMBED_VERSION).
std::optional<VS_FIXEDFILEINFO> embedded_version(const void* address_in_module);

// Places the version record a.b.c.d in the program or shared library whose .cpp uses it (once per
// binary, in a source file that is linked in: an object of a static library nobody references is
// left out by the linker, and its record with it).
#define ORBX_EMBED_VERSION(a, b, c, d)                                                       \
    [[gnu::used, gnu::section(".orbx_version"), gnu::aligned(4)]] ORBX_VERSION_RETAIN_       \
    static const ::winhost::VS_FIXEDFILEINFO orbx_embedded_version_record =               \
        ::winhost::make_fixed_file_info((a), (b), (c), (d))

#if defined(__has_attribute) && __has_attribute(retain)
#define ORBX_VERSION_RETAIN_ __attribute__((retain))
#else
#define ORBX_VERSION_RETAIN_
#endif

// ---- The Windows calls ------------------------------------------------------------------------
// `file` is a Windows path (or a native absolute one). The version block handed out is laid out
// as the resource is: a VS_VERSIONINFO header ("VS_VERSION_INFO" in UTF-16) and the record at
// offset 40; it has no string tables, so only the root block "\\" can be queried.

// The size of the block, 0 on failure (ERROR_FILE_NOT_FOUND / ERROR_PATH_NOT_FOUND, or
// ERROR_RESOURCE_TYPE_NOT_FOUND for a file without version information). *handle is set to 0.
DWORD GetFileVersionInfoSize(const char* file, DWORD* handle);

// Copies the block into `data`; a buffer smaller than the block fails with
// ERROR_INSUFFICIENT_BUFFER.
BOOL GetFileVersionInfo(const char* file, DWORD handle, DWORD size, void* data);

// sub_block "\\": *buffer points at the VS_FIXEDFILEINFO inside `block`, *length = 52. Any other
// sub-block, or a block that is not a version block, gives FALSE.
BOOL VerQueryValue(const void* block, const char* sub_block, void** buffer, UINT* length);

}  // namespace winhost
