/*
 * Tests three ways of reading a file version. A scanner finds a fixed 52-byte version record
 * inside a file. Windows-style calls wrap that record in a version block. `embedded_version` reads
 * the record that ORBX_EMBED_VERSION places in a loaded module. The file tests build records byte
 * by byte, write them under the `TempHost` scratch and drive_c_ directories, and compare results
 * as dotted version strings.
 */
#include "winhost/error.h"
#include "winhost/files.h"
#include "files_fixture.h"
#include "winhost/version.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace winhost;
using winhost_test::TempHost;

// These are defined in the version fixture shared library, so these tests read a record from a
// module other than the test program.
extern "C" const void* orbx_version_fixture_address();
extern "C" int orbx_version_fixture_read(DWORD* ms, DWORD* ls);

// The test program carries a record of its own too.
ORBX_EMBED_VERSION(1, 2, 3, 4);

namespace {

// The signature is made at run time so that this program's own bytes hold no record but the
// embedded one.
volatile DWORD signature_low = 0x04BD;

DWORD signature()
{
    // Because the low half is read through a volatile at run time, the full value exists only in
    // the built records, e.g. 0xFEEF0000 | 0x04BD gives 0xFEEF04BD, the signature checked in
    // RecordFieldsAreReadLittleEndian.
    return 0xFEEF0000 | signature_low;
}

void put32(std::string& out, DWORD v)
{
    // Appends the low byte first, so 0x01020304 becomes bytes 04 03 02 01;
    // RecordFieldsAreReadLittleEndian depends on this order.
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>(v >> (8 * i));
}

// A 52-byte record of version a.b.c.d with the given signature and struct version.
std::string record(WORD a, WORD b, WORD c, WORD d, DWORD sig, DWORD struc = 0x00010000)
{
    std::string out;
    put32(out, sig);
    put32(out, struc);
    // The major number goes in the high 16 bits and the minor in the low, e.g. 3.4 gives
    // 0x00030004; the pair is written twice, once for the file version and once for the product
    // version.
    put32(out, DWORD{a} << 16 | b);
    put32(out, DWORD{c} << 16 | d);
    put32(out, DWORD{a} << 16 | b);
    put32(out, DWORD{c} << 16 | d);
    // Seven fixed words bring the record to 13 words (52 bytes); the tests read 0x40004 back as
    // dwFileOS and 3 as dwFileType.
    for (DWORD v : {0x3Fu, 0u, 0x40004u, 3u, 6u, 0u, 0u})
        put32(out, v);
    return out;
}

std::string filler(std::size_t n)
{
    std::string out(n, '\0');
    // Byte i is (i*7+1) truncated to a char, so the padding starts 1, 8, 15 and varies from byte
    // to byte.
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<char>(i * 7 + 1);
    return out;
}

std::string dotted(const VS_FIXEDFILEINFO& v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", v.dwFileVersionMS >> 16,
                  v.dwFileVersionMS & 0xFFFF, v.dwFileVersionLS >> 16, v.dwFileVersionLS & 0xFFFF);
    return text;
}

class FileVersion : public TempHost {};

TEST_F(FileVersion, ScanFindsTheFirstWholeAlignedRecord)
{
    // The cases show what the scanner accepts: a record only at a 4-byte-aligned offset (4096 is
    // found, 4098 is not), all 52 bytes present, and struct version 0x00010000, with both
    // 0x00020000 and 0 rejected. When several records match, the first one wins.
    const std::string good = record(3, 4, 3, 0, signature());
    const std::string other = record(9, 9, 9, 9, signature());
    const std::size_t chunk = 64 * 1024;
    struct Case {
        const char* name;
        std::string content;
        std::string expected;  // empty: none
    } cases[] = {
        {"aligned", filler(4096) + good + filler(100), "3.4.3.0"},
        {"at the start", good, "3.4.3.0"},
        {"ending the file", filler(8) + good, "3.4.3.0"},
        {"misaligned", filler(4098) + good + filler(100), ""},
        {"truncated", filler(4096) + good.substr(0, 51), ""},
        {"signature only at the end", filler(4096) + good.substr(0, 4), ""},
        {"wrong struct version", filler(64) + record(1, 1, 1, 1, signature(), 0x00020000), ""},
        {"wrong struct version then good",
         record(1, 1, 1, 1, signature(), 0) + filler(12) + good, "3.4.3.0"},
        {"first of two", filler(16) + good + other, "3.4.3.0"},
        {"across a read boundary", filler(chunk - 20) + good + filler(10), "3.4.3.0"},
        {"far in a large file", filler(5 * chunk + 4) + good, "3.4.3.0"},
        {"none", filler(3 * chunk), ""},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = scratch_ / "image.sys";
        write_file(file, c.content);
        const auto found = read_file_version(file);
        EXPECT_EQ(found ? dotted(*found) : "", c.expected);
    }
    // A missing file and a directory both yield no version instead of an error.
    EXPECT_FALSE(read_file_version(scratch_ / "missing.sys"));
    EXPECT_FALSE(read_file_version(scratch_));
}

TEST_F(FileVersion, RecordFieldsAreReadLittleEndian)
{
    write_file(scratch_ / "image.sys", filler(40) + record(0x0102, 0x0304, 0x0506, 0x0708, signature()));
    const auto v = read_file_version(scratch_ / "image.sys");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(v->dwStrucVersion, 0x00010000u);
    EXPECT_EQ(v->dwFileVersionMS, 0x01020304u);
    EXPECT_EQ(v->dwFileVersionLS, 0x05060708u);
    EXPECT_EQ(v->dwFileOS, 0x40004u);
    EXPECT_EQ(v->dwFileType, 3u);
}

TEST_F(FileVersion, WindowsCallsHandOutTheRootBlock)
{
    // The file is written with one letter case and queried with another, through a C: path that
    // maps onto drive_c_.
    write_file(drive_c_ / "WINDOWS/system32/drivers/AegisP.sys",
               filler(1024) + record(3, 4, 2, 9, signature()));
    const char* path = "C:\\WINDOWS\\system32\\DRIVERS\\aegisp.sys";
    DWORD handle = 77;
    const DWORD size = GetFileVersionInfoSize(path, &handle);
    // The expected 92 bytes are the 52-byte record placed at offset 40 of the block, which the
    // VerQueryValue check on the root block confirms.
    ASSERT_EQ(size, 92u);
    EXPECT_EQ(handle, 0u);

    // The 8 extra 0xBD guard bytes expose any write past size; a buffer one byte short must fail
    // without touching block[0].
    std::vector<unsigned char> block(size + 8, 0xBD);
    SetLastError(0);
    EXPECT_FALSE(GetFileVersionInfo(path, 0, size - 1, block.data()));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(block[0], 0xBD);

    ASSERT_TRUE(GetFileVersionInfo(path, handle, size, block.data()));
    EXPECT_EQ(block[size], 0xBD);  // nothing past the block
    void* value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValue(block.data(), "\\", &value, &length));
    EXPECT_EQ(length, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(value, block.data() + 40);
    VS_FIXEDFILEINFO info;
    std::memcpy(&info, value, sizeof info);
    EXPECT_EQ(dotted(info), "3.4.2.9");

    // Only the root query is answered, and a zeroed buffer is not accepted as a block.
    EXPECT_FALSE(VerQueryValue(block.data(), "\\StringFileInfo\\040904b0\\FileVersion", &value, &length));
    std::vector<unsigned char> not_a_block(size, 0);
    EXPECT_FALSE(VerQueryValue(not_a_block.data(), "\\", &value, &length));
}

TEST_F(FileVersion, WindowsCallFailures)
{
    write_file(drive_c_ / "plain.dll", filler(500));
    struct Case {
        const char* path;
        DWORD error;
    } cases[] = {
        {"C:\\plain.dll", ERROR_RESOURCE_TYPE_NOT_FOUND},
        {"C:\\missing.dll", ERROR_FILE_NOT_FOUND},
        {"C:\\none\\missing.dll", ERROR_PATH_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SetLastError(0);
        EXPECT_EQ(GetFileVersionInfoSize(c.path, nullptr), 0u) << c.path;
        EXPECT_EQ(GetLastError(), c.error) << c.path;
        unsigned char block[100];
        SetLastError(0);
        EXPECT_FALSE(GetFileVersionInfo(c.path, 0, sizeof block, block)) << c.path;
        EXPECT_EQ(GetLastError(), c.error) << c.path;
    }
}

TEST(EmbeddedVersion, ALibraryReadsItsOwnRecord)
{
    DWORD ms = 0;
    DWORD ls = 0;
    ASSERT_EQ(orbx_version_fixture_read(&ms, &ls), 1);
    EXPECT_EQ(ms, 0x00030004u);
    EXPECT_EQ(ls, 0x00030000u);

    const auto v = embedded_version(orbx_version_fixture_address());
    ASSERT_TRUE(v);
    EXPECT_EQ(dotted(*v), "3.4.3.0");
}

TEST(EmbeddedVersion, TheProgramReadsItsOwnRecord)
{
    const auto v = embedded_version(reinterpret_cast<const void*>(&dotted));
    ASSERT_TRUE(v);
    EXPECT_EQ(dotted(*v), "1.2.3.4");
    EXPECT_EQ(v->dwFileType, VFT_DLL);
}

TEST_F(FileVersion, ALibraryByItsModuleFileName)
{
    // The way the chipset library reads its version: its module path, then the Windows calls.
    char path[MAX_PATH];
    // module_of turns an address inside the library into the module whose file name is then passed
    // to the Windows calls.
    ASSERT_GT(GetModuleFileName(module_of(orbx_version_fixture_address()), path, MAX_PATH), 0u);
    EXPECT_NE(std::string(path).find("winhost_version_fixture"), std::string::npos) << path;
    const DWORD size = GetFileVersionInfoSize(path, nullptr);
    ASSERT_GT(size, 0u);
    std::vector<unsigned char> block(size);
    ASSERT_TRUE(GetFileVersionInfo(path, 0, size, block.data()));
    void* value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValue(block.data(), "\\", &value, &length));
    VS_FIXEDFILEINFO info;
    std::memcpy(&info, value, sizeof info);
    EXPECT_EQ(dotted(info), "3.4.3.0");
}

}  // namespace
