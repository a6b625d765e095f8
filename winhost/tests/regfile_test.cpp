/*
 * Tests exporting registry keys to .reg files and importing them back, in both the UTF-16LE
 * "Version 5.00" format and the code page 1252 REGEDIT4 format. The RegFileTest fixture gives each
 * test its own temporary host root, and its helpers create keys, set raw value bytes, read values
 * back and dump whole subtrees, so a test can compare the registry before and after a round trip.
 * Other tests check exact file bytes against golden text, and the exact line-numbered message for
 * each kind of faulty file. The last tests open the registry's SQLite database directly, to check
 * its integrity after a killed import and to hold a competing write lock, showing that an import
 * lands whole or not at all.
 */
#include "winhost/error.h"
#include "winhost/regfile.h"
#include "winhost/registry.h"
#include "testing/temp_host_root.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace winhost;

namespace {

// The registry calls return LONG while the error constants are DWORD; converting the expected code
// keeps both sides of EXPECT_EQ the same type.
constexpr LONG L(DWORD code) { return static_cast<LONG>(code); }

std::string read_file(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& file, std::string_view bytes)
{
    // Binary mode with truncation writes the bytes exactly as given: no newline translation of
    // "\r\n", embedded NULs kept, and nothing left over from an earlier, longer file. The
    // temporary stream flushes and closes at the end of the statement.
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// ASCII text as UTF-16LE with a byte-order mark, as a Version5 file holds it.
std::string version5_bytes(std::string_view ascii)
{
    // Starts with the little-endian byte-order mark FF FE, then widens each byte into one 16-bit
    // unit with a zero high byte, so "A" becomes FF FE 41 00.
    std::string out("\xff\xfe", 2);
    for (char c : ascii) {
        out.push_back(c);
        out.push_back('\0');
    }
    return out;
}

// A fresh host root for each test, and a folder for the files.
class RegFileTest : public ::testing::Test {
protected:
    // Members initialize in declaration order, so host_ exists before base_ asks it for its base
    // folder; swapping the two lines would call base() on an unconstructed object.
    orbx_testing::TempHostRoot host_{"orbx-regfile"};
    const fs::path base_ = host_.base();

    // Uses EXPECT rather than ASSERT because gtest's ASSERT macros cannot return a value; a failed
    // creation is recorded with the path and the test goes on.
    HKEY create(HKEY root, std::string_view path)
    {
        HKEY key = nullptr;
        EXPECT_EQ(L(ERROR_SUCCESS), RegCreateKeyEx(root, path, KEY_ALL_ACCESS, &key, nullptr))
            << path;
        return key;
    }
    // The size is exactly bytes.size(), so a terminating NUL is stored only when the caller's
    // string spells it out, which lets tests store unterminated text on purpose.
    void set(HKEY key, std::string_view name, DWORD type, std::string_view bytes)
    {
        EXPECT_EQ(L(ERROR_SUCCESS),
                  RegSetValueEx(key, name, type, reinterpret_cast<const BYTE*>(bytes.data()),
                                static_cast<DWORD>(bytes.size())))
            << name;
    }
    // Returns the value's raw bytes, or the sentinel "<no key>" or "<no value>" so a test can tell
    // a missing key from a missing value. The optional type pointer is filled by the query.
    std::string value(HKEY root, std::string_view path, std::string_view name, DWORD* type = nullptr)
    {
        HKEY key = nullptr;
        if (RegOpenKeyEx(root, path, KEY_READ, &key) != L(ERROR_SUCCESS))
            return "<no key>";
        char data[4096];
        DWORD size = sizeof data;
        const LONG rc = RegQueryValueEx(key, name, type, reinterpret_cast<BYTE*>(data), &size);
        RegCloseKey(key);
        // Building the string from the returned size keeps trailing and embedded NULs, so
        // expectations compare terminators too.
        return rc == L(ERROR_SUCCESS) ? std::string(data, size) : "<no value>";
    }
    bool key_exists(HKEY root, std::string_view path)
    {
        HKEY key = nullptr;
        const LONG rc = RegOpenKeyEx(root, path, KEY_READ, &key);
        RegCloseKey(key);
        return rc == L(ERROR_SUCCESS);
    }

    // Every key below root\path with its values (name, type, bytes in hex), in registry order.
    std::string dump(HKEY root, const std::string& path)
    {
        HKEY key = nullptr;
        if (RegOpenKeyEx(root, path, KEY_READ, &key) != L(ERROR_SUCCESS))
            return "<missing " + path + ">";
        std::ostringstream out;
        out << "[" << path << "]\n";
        // The loop stops at the first index the enumeration rejects, which normally is one past
        // the last value.
        for (DWORD i = 0;; ++i) {
            char name[256];
            DWORD length = sizeof name;
            // Each value gets a 70000-byte buffer, large enough for the biggest value these tests
            // store.
            std::vector<BYTE> data(70000);
            DWORD size = static_cast<DWORD>(data.size());
            DWORD type = 0;
            if (RegEnumValue(key, i, name, &length, &type, data.data(), &size) != L(ERROR_SUCCESS))
                break;
            out << "  \"" << std::string(name, length) << "\" type " << type << ":";
            for (DWORD b = 0; b < size; ++b)
                out << ' ' << std::hex << static_cast<int>(data[b]) << std::dec;
            out << '\n';
        }
        // Child names are gathered first and the key is closed before recursing, so only one
        // handle per level stays open during the walk.
        std::vector<std::string> children;
        for (DWORD i = 0;; ++i) {
            char name[256];
            DWORD length = sizeof name;
            if (RegEnumKeyEx(key, i, name, &length) != L(ERROR_SUCCESS))
                break;
            children.emplace_back(name, length);
        }
        RegCloseKey(key);
        for (const std::string& child : children)
            out << dump(root, path + "\\" + child);
        return out.str();
    }
};

// Long and short root names are accepted in any letter case, and a bare root or a root with a
// trailing backslash gives an empty sub key. Near misses such as "HKLMX" or "HKUX", the
// unsupported HKEY_DYN_DATA, a path with no root and the empty string are all refused.
TEST(SplitKeyPath, TakesBothSpellingsOfEveryRoot)
{
    const struct {
        const char* path;
        bool ok;
        HKEY root;
        const char* sub_key;
    } cases[] = {
        {"HKLM\\SOFTWARE\\X", true, HKEY_LOCAL_MACHINE, "SOFTWARE\\X"},
        {"hkey_local_machine\\SOFTWARE", true, HKEY_LOCAL_MACHINE, "SOFTWARE"},
        {"HKCU\\Software", true, HKEY_CURRENT_USER, "Software"},
        {"HKEY_CURRENT_USER", true, HKEY_CURRENT_USER, ""},
        {"hkcu\\", true, HKEY_CURRENT_USER, ""},
        {"HKLMX\\SOFTWARE", false, nullptr, ""},
        {"HKEY_CLASSES_ROOT\\.txt", true, HKEY_CLASSES_ROOT, ".txt"},
        {"hkcr\\.txt", true, HKEY_CLASSES_ROOT, ".txt"},
        {"HKEY_USERS\\.DEFAULT", true, HKEY_USERS, ".DEFAULT"},
        {"HKU", true, HKEY_USERS, ""},
        {"HKEY_CURRENT_CONFIG\\Software", true, HKEY_CURRENT_CONFIG, "Software"},
        {"HKCC\\System", true, HKEY_CURRENT_CONFIG, "System"},
        {"HKUX\\System", false, nullptr, ""},
        {"HKEY_DYN_DATA\\x", false, nullptr, ""},
        {"SOFTWARE\\X", false, nullptr, ""},
        {"", false, nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        HKEY root = nullptr;
        std::string sub_key = "untouched";
        // ASSERT here stops at the first wrong verdict, because the root and sub key checks below
        // mean nothing once the verdict is wrong.
        ASSERT_EQ(split_key_path(c.path, &root, &sub_key), c.ok);
        if (!c.ok)
            continue;
        EXPECT_EQ(root, c.root);
        EXPECT_EQ(sub_key, c.sub_key);
    }
}

// ---- round trips ----

class RoundTrip : public RegFileTest, public ::testing::WithParamInterface<RegFileFormat> {};

TEST_P(RoundTrip, ExportWipeImportGivesTheSameRegistry)
{
    // Byte i is (i * 13 + 1) mod 256, for example i = 0 gives 01, i = 1 gives 0e and i = 20 gives
    // 261 - 256 = 05, so the 490 bytes cycle through many values and wrap onto several hex
    // continuation lines.
    std::string long_binary(490, '\0');
    for (std::size_t i = 0; i < long_binary.size(); ++i)
        long_binary[i] = static_cast<char>(i * 13 + 1);
    // The values below cover the default value, quotes and backslashes in a name and its data,
    // text without a terminator, CRLF and an inner NUL, multi-byte UTF-8 up to a four-byte
    // sequence, a two-byte DWORD, empty binary, the list, expandable and none types, and the
    // unnamed type 0x12345.
    HKEY trip = create(HKEY_CURRENT_USER, "Software\\Trip");
    set(trip, "", REG_SZ, std::string("the default\0", 12));
    set(trip, "text", REG_SZ, std::string("hello\0", 6));
    set(trip, "na\"me\\", REG_SZ, std::string("C:\\path\\\"q\"\0", 12));
    set(trip, "unterminated", REG_SZ, "raw");
    set(trip, "two lines", REG_SZ, std::string("a\r\nb\0", 6));
    set(trip, "inner nul", REG_SZ, std::string("a\0b\0", 4));
    set(trip, "n\xc3\xa4me", REG_SZ, std::string("caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x93\xb6\0", 15));
    set(trip, "dword", REG_DWORD, std::string("\x0a\0\0\0", 4));
    set(trip, "short dword", REG_DWORD, std::string("\x01\x02", 2));
    set(trip, "Profile1", REG_BINARY, long_binary);
    set(trip, "empty", REG_BINARY, "");
    set(trip, "multi", REG_MULTI_SZ, std::string("one\0two \xc3\xa9\0\0", 11));
    set(trip, "expand", REG_EXPAND_SZ, std::string("%SystemRoot%\\x\0", 15));
    set(trip, "none", REG_NONE, std::string("\x01\x02", 2));
    set(trip, "odd type", 0x12345, "xyz");
    RegCloseKey(trip);
    HKEY deeper = create(HKEY_CURRENT_USER, "Software\\Trip\\Sub\\Deeper");
    set(deeper, "deep", REG_SZ, std::string("down\0", 5));
    RegCloseKey(deeper);
    RegCloseKey(create(HKEY_CURRENT_USER, "Software\\Trip\\Empty"));
    // A key name with a ']' and mixed case checks that the key header line is written and read
    // back with that name intact.
    RegCloseKey(create(HKEY_CURRENT_USER, "Software\\Trip\\MiXeD]Case"));
    // A sibling outside the exported key must survive the delete and import unchanged, since the
    // dump below covers all of Software.
    HKEY other = create(HKEY_CURRENT_USER, "Software\\Other");
    set(other, "untouched", REG_SZ, std::string("yes\0", 4));
    RegCloseKey(other);
    const std::string before = dump(HKEY_CURRENT_USER, "Software");

    const fs::path file = base_ / "trip.reg";
    // The key is named in upper case while it was created as "Software\\Trip": lookup ignores
    // case, and the REGEDIT4 header check below shows the file spells the key as stored.
    ASSERT_EQ(L(ERROR_SUCCESS), RegExportKey(HKEY_CURRENT_USER, "SOFTWARE\\TRIP", file, GetParam()));
    const std::string bytes = read_file(file);
    // Only the header is checked byte by byte; the rest of each format is checked through the
    // registry dump after import.
    if (GetParam() == RegFileFormat::Version5)
        ASSERT_TRUE(bytes.starts_with(version5_bytes("Windows Registry Editor Version 5.00\r\n")));
    else
        ASSERT_TRUE(bytes.starts_with("REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Trip]\r\n"));

    // Deleting the whole tree and confirming it is gone means the import must recreate every key
    // rather than find leftovers.
    ASSERT_EQ(L(ERROR_SUCCESS), RegDeleteTree(HKEY_CURRENT_USER, "Software\\Trip"));
    ASSERT_FALSE(key_exists(HKEY_CURRENT_USER, "Software\\Trip"));
    const RegImportResult result = RegImportFile(file);
    ASSERT_EQ(L(ERROR_SUCCESS), result.status) << result.message;
    EXPECT_EQ(result.message, "");
    // The dump taken before export must match exactly after import, covering names, types, bytes
    // and subkey order.
    EXPECT_EQ(dump(HKEY_CURRENT_USER, "Software"), before);
}

// The third argument names each instance Version5 or Regedit4 instead of a bare index, so a
// failure names its format.
INSTANTIATE_TEST_SUITE_P(BothFormats, RoundTrip,
                         ::testing::Values(RegFileFormat::Version5, RegFileFormat::Regedit4),
                         [](const auto& param_info) {
                             return param_info.param == RegFileFormat::Version5 ? "Version5"
                                                                          : "Regedit4";
                         });

// Bytes that are not valid UTF-8 are read as Latin-1: FF and E9 come back as the UTF-8 pairs c3 bf
// and c3 a9, and '!' and the NUL stay as they were. The key is deleted at the end of each pass, so
// each format starts from a fresh key.
TEST_F(RegFileTest, TextThatIsNotUtf8ComesBackAsLatin1InBothFormats)
{
    for (const RegFileFormat format : {RegFileFormat::Regedit4, RegFileFormat::Version5}) {
        HKEY key = create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Bytes");
        set(key, "v", REG_SZ, std::string("\xff\xe9!\0", 4));
        set(key, "m", REG_MULTI_SZ, std::string("\xe9\0\0", 3));
        RegCloseKey(key);
        const fs::path file = base_ / "bytes.reg";
        ASSERT_EQ(L(ERROR_SUCCESS), RegExportKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Bytes", file, format));
        ASSERT_EQ(L(ERROR_SUCCESS), RegDeleteTree(HKEY_LOCAL_MACHINE, "SOFTWARE\\Bytes"));
        ASSERT_EQ(L(ERROR_SUCCESS), RegImportFile(file).status);
        EXPECT_EQ(value(HKEY_LOCAL_MACHINE, "SOFTWARE\\Bytes", "v"), std::string("\xc3\xbf\xc3\xa9!\0", 6));
        EXPECT_EQ(value(HKEY_LOCAL_MACHINE, "SOFTWARE\\Bytes", "m"), std::string("\xc3\xa9\0\0", 4));
    }
}

// Text data in a REGEDIT4 file: code page 1252 bytes where the code page holds it, UTF-16 bytes
// where it does not, and both read back as they were written.
TEST_F(RegFileTest, Regedit4TextDataIsCodePageOrUtf16)
{
    // Each case holds the value name, its type, its data in UTF-8, and the exact line the REGEDIT4
    // file must hold. "cjk" is e4 b8 ad, which code page 1252 lacks, so it goes as UTF-16LE 2d,4e
    // with a 00,00 terminator. In "list" one string fits the code page and one does not, and the
    // whole list then goes as UTF-16. In "ansi list" both strings fit, so é is e9 and € is 80,
    // each followed by a single 00. The "nuls" case keeps both NULs as two zero UTF-16 units.
    const struct {
        const char* name;
        DWORD type;
        std::string data;
        const char* line;
    } cases[] = {
        {"cjk", REG_SZ, std::string("\xe4\xb8\xad\0", 4), "\"cjk\"=hex(1):2d,4e,00,00"},
        {"mixed", REG_SZ, std::string("a\xe4\xb8\xad\0", 5), "\"mixed\"=hex(1):61,00,2d,4e,00,00"},
        {"list", REG_MULTI_SZ, std::string("\xc3\xa9\0\xe4\xb8\xad\0\0", 8),
         "\"list\"=hex(7):e9,00,00,00,2d,4e,00,00,00,00"},
        {"ansi list", REG_MULTI_SZ, std::string("\xc3\xa9\0\xe2\x82\xac\0\0", 8),
         "\"ansi list\"=hex(7):e9,00,80,00,00"},
        {"path", REG_EXPAND_SZ, std::string("%A%\\\xe4\xb8\xad\0", 8),
         "\"path\"=hex(2):25,00,41,00,25,00,5c,00,2d,4e,00,00"},
        // Code page text that would read as UTF-16 goes as UTF-16.
        {"nuls", REG_SZ, std::string("ab\0\0", 4), "\"nuls\"=hex(1):61,00,62,00,00,00,00,00"},
    };
    HKEY key = create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Wide");
    for (const auto& c : cases)
        set(key, c.name, c.type, c.data);
    RegCloseKey(key);
    const fs::path file = base_ / "wide.reg";
    ASSERT_EQ(L(ERROR_SUCCESS), RegExportKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Wide", file,
                                             RegFileFormat::Regedit4));
    const std::string bytes = read_file(file);
    ASSERT_EQ(L(ERROR_SUCCESS), RegDeleteTree(HKEY_LOCAL_MACHINE, "SOFTWARE\\Wide"));
    ASSERT_EQ(L(ERROR_SUCCESS), RegImportFile(file).status);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The expected line must appear whole with its CRLF ending, and the imported value must
        // equal the original UTF-8 bytes.
        EXPECT_NE(bytes.find(std::string(c.line) + "\r\n"), std::string::npos) << bytes;
        EXPECT_EQ(value(HKEY_LOCAL_MACHINE, "SOFTWARE\\Wide", c.name), c.data);
    }

    // A file from another editor: code page bytes in hex(2) and hex(7).
    write_file(file, "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Old]\r\n"
                     "\"p\"=hex(2):43,3a,5c,e9,00\r\n\"m\"=hex(7):61,00,e9,00,00\r\n");
    ASSERT_EQ(L(ERROR_SUCCESS), RegImportFile(file).status);
    EXPECT_EQ(value(HKEY_LOCAL_MACHINE, "SOFTWARE\\Old", "p"), std::string("C:\\\xc3\xa9\0", 6));
    EXPECT_EQ(value(HKEY_LOCAL_MACHINE, "SOFTWARE\\Old", "m"), std::string("a\0\xc3\xa9\0\0", 6));

    // Text the code page lacks with no terminator cannot be told apart: refused, by name.
    key = create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Bare");
    set(key, "bare", REG_SZ, "\xe4\xb8\xad");
    RegCloseKey(key);
    std::string fault;
    EXPECT_EQ(L(ERROR_INVALID_DATA), RegExportKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Bare", file,
                                                  RegFileFormat::Regedit4, &fault));
    EXPECT_NE(fault.find("\"bare\" in HKEY_LOCAL_MACHINE\\SOFTWARE\\Bare"), std::string::npos) << fault;
}

// ---- golden files ----

class GoldenExport : public RegFileTest {
protected:
    void SetUp() override
    {
        // The base SetUp runs first so the fixture's host root is in place before these keys are
        // written.
        RegFileTest::SetUp();
        // The blob holds the bytes 00 through 31 hex, 50 in all, which wrap over three lines in
        // kBlobLines.
        std::string blob(50, '\0');
        for (std::size_t i = 0; i < blob.size(); ++i)
            blob[i] = static_cast<char>(i);
        HKEY key = create(HKEY_CURRENT_USER, "Software\\Golden");
        set(key, "", REG_SZ, std::string("Default\0", 8));
        set(key, "Name", REG_SZ, std::string("say \"hi\" \\ bye\0", 15));
        set(key, "Count", REG_DWORD, std::string("\x0a\0\0\0", 4));
        set(key, "Blob", REG_BINARY, blob);
        set(key, "List", REG_MULTI_SZ, std::string("a\0b\0\0", 5));
        set(key, "Raw", REG_SZ, "no nul");
        RegCloseKey(key);
        key = create(HKEY_CURRENT_USER, "Software\\Golden\\Sub");
        set(key, "Path", REG_EXPAND_SZ, std::string("%TEMP%\0", 7));
        RegCloseKey(key);
    }
};

// The first line holds 22 bytes after "\"Blob\"=hex:" and each continuation line, indented by two
// spaces, holds 25, so 22 + 25 + 3 = 50 bytes; each full line ends in ",\" and stays under 80
// characters. Both formats share these lines because binary data is written the same way in each.
constexpr const char* kBlobLines =
    "\"Blob\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,\\\r\n"
    "  16,17,18,19,1a,1b,1c,1d,1e,1f,20,21,22,23,24,25,26,27,28,29,2a,2b,2c,2d,2e,\\\r\n"
    "  2f,30,31\r\n";

TEST_F(GoldenExport, Version5)
{
    const fs::path file = base_ / "golden.reg";
    // The key is asked for in lower case; the header in the file shows the stored spelling
    // "Software\\Golden".
    ASSERT_EQ(L(ERROR_SUCCESS), RegExportKey(HKEY_CURRENT_USER, "software\\golden", file,
                                             RegFileFormat::Version5));
    // In this format text in hex lines is UTF-16LE: the list has 00,00 after each string and again
    // at the end, "Raw" has no terminator, and "Path" ends in 00,00. Quoted strings escape '"' as
    // \" and '\' as \\, and a blank line closes each key block. The whole expected text is
    // widened, since the file is UTF-16LE with a BOM.
    const std::string expected = std::string("Windows Registry Editor Version 5.00\r\n"
                                             "\r\n"
                                             "[HKEY_CURRENT_USER\\Software\\Golden]\r\n"
                                             "@=\"Default\"\r\n"
                                             "\"Name\"=\"say \\\"hi\\\" \\\\ bye\"\r\n"
                                             "\"Count\"=dword:0000000a\r\n") +
                                 kBlobLines +
                                 "\"List\"=hex(7):61,00,00,00,62,00,00,00,00,00\r\n"
                                 "\"Raw\"=hex(1):6e,00,6f,00,20,00,6e,00,75,00,6c,00\r\n"
                                 "\r\n"
                                 "[HKEY_CURRENT_USER\\Software\\Golden\\Sub]\r\n"
                                 "\"Path\"=hex(2):25,00,54,00,45,00,4d,00,50,00,25,00,00,00\r\n"
                                 "\r\n";
    EXPECT_EQ(read_file(file), version5_bytes(expected));
}

TEST_F(GoldenExport, Regedit4)
{
    const fs::path file = base_ / "golden.reg";
    ASSERT_EQ(L(ERROR_SUCCESS), RegExportKey(HKEY_CURRENT_USER, "Software\\Golden", file,
                                             RegFileFormat::Regedit4));
    // The same layout as Version5 with one byte per character, so the list is 61,00,62,00,00 and
    // "Path" ends in a single 00. The file is compared as plain bytes.
    const std::string expected = std::string("REGEDIT4\r\n"
                                             "\r\n"
                                             "[HKEY_CURRENT_USER\\Software\\Golden]\r\n"
                                             "@=\"Default\"\r\n"
                                             "\"Name\"=\"say \\\"hi\\\" \\\\ bye\"\r\n"
                                             "\"Count\"=dword:0000000a\r\n") +
                                 kBlobLines +
                                 "\"List\"=hex(7):61,00,62,00,00\r\n"
                                 "\"Raw\"=hex(1):6e,6f,20,6e,75,6c\r\n"
                                 "\r\n"
                                 "[HKEY_CURRENT_USER\\Software\\Golden\\Sub]\r\n"
                                 "\"Path\"=hex(2):25,54,45,4d,50,25,00\r\n"
                                 "\r\n";
    EXPECT_EQ(read_file(file), expected);
}

TEST_F(RegFileTest, ExportFailures)
{
    const fs::path file = base_ / "out.reg";
    // A key that does not exist gives ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(L(ERROR_FILE_NOT_FOUND),
              RegExportKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Missing", file, RegFileFormat::Version5));
    HKEY key = create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Odd");
    // A target in a folder that does not exist gives ERROR_CANTWRITE; this runs before the bad
    // value name is set, so the key alone would export.
    EXPECT_EQ(L(ERROR_CANTWRITE), RegExportKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Odd",
                                               base_ / "no" / "such" / "dir.reg",
                                               RegFileFormat::Regedit4));
    set(key, "line\nbreak", REG_SZ, std::string("x\0", 2));
    // A value name holding a newline cannot be written as a line of the file, so export fails with
    // ERROR_INVALID_DATA.
    EXPECT_EQ(L(ERROR_INVALID_DATA),
              RegExportKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Odd", file, RegFileFormat::Regedit4));
    RegCloseKey(key);
    // The made-up handle 0x100 gives ERROR_INVALID_HANDLE.
    EXPECT_EQ(L(ERROR_INVALID_HANDLE),
              RegExportKey(reinterpret_cast<HKEY>(0x100), "", file, RegFileFormat::Regedit4));
}

// ---- import ----

TEST_F(RegFileTest, ImportTakesHandWrittenFilesAndDeletions)
{
    HKEY old = create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Old\\Child");
    set(old, "x", REG_SZ, "x");
    RegCloseKey(old);
    HKEY keep = create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Keep");
    set(keep, "gone", REG_SZ, "x");
    set(keep, "stays", REG_SZ, "x");
    RegCloseKey(keep);

    const fs::path file = base_ / "hand.reg";
    // The file uses bare LF line ends, a comment line, a blank line, deletions of an existing and
    // of a never-existing key, the short root HKLM, deletion of an existing and of a missing
    // value, spaces around a name and its '=', upper-case hex digits, a hex line continued with
    // spaces around its bytes, empty hex and the default value "@". None of these is an error.
    write_file(file,
               "REGEDIT4\n"
               "; a comment\n"
               "\n"
               "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Old]\n"
               "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\NeverWas]\n"
               "[HKLM\\SOFTWARE\\Keep]\n"
               "\"gone\"=-\n"
               "\"never was\"=-\n"
               "  \"spaced\" = dword:A\n"
               "\"escapes\"=\"a\\\\b\\\"c\\nd\"\n"
               "\"wrapped\"=hex:01,02,\\\n"
               "   AB , cd\n"
               "\"empty\"=hex:\n"
               "@=\"def\"\n");
    const RegImportResult result = RegImportFile(file);
    ASSERT_EQ(L(ERROR_SUCCESS), result.status) << result.message;
    EXPECT_FALSE(key_exists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Old"));
    EXPECT_EQ(value(HKEY_LOCAL_MACHINE, "SOFTWARE\\Keep", "gone"), "<no value>");
    EXPECT_EQ(value(HKEY_LOCAL_MACHINE, "SOFTWARE\\Keep", "stays"), "x");
    DWORD type = 0;
    // "dword:A" is 10, stored as the four little-endian bytes 0a 00 00 00.
    EXPECT_EQ(value(HKEY_LOCAL_MACHINE, "SOFTWARE\\Keep", "spaced", &type),
              std::string("\x0a\0\0\0", 4));
    EXPECT_EQ(type, REG_DWORD);
    // \\, \", \n and \r are the escapes (any other is refused, below).
    EXPECT_EQ(value(HKEY_LOCAL_MACHINE, "SOFTWARE\\Keep", "escapes"),
              std::string("a\\b\"c\nd\0", 8));
    // The continuation joins 01,02 with "AB , cd": spaces around the comma are skipped and digits
    // of either case are read, giving 01 02 ab cd as REG_BINARY.
    EXPECT_EQ(value(HKEY_LOCAL_MACHINE, "SOFTWARE\\Keep", "wrapped", &type), "\x01\x02\xab\xcd");
    EXPECT_EQ(type, REG_BINARY);
    // "hex:" with nothing after it stores a zero-length binary value, not a missing one.
    EXPECT_EQ(value(HKEY_LOCAL_MACHINE, "SOFTWARE\\Keep", "empty"), "");
    EXPECT_EQ(value(HKEY_LOCAL_MACHINE, "SOFTWARE\\Keep", ""), std::string("def\0", 4));
}

TEST_F(RegFileTest, Version5TextIsUtf16)
{
    const fs::path file = base_ / "v5.reg";
    // "é" is U+00E9 and the last value a UTF-16 "é" with its terminator.
    std::string bytes = version5_bytes(
        "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\V5]\r\n\"caf");
    // é is inserted as the single UTF-16 unit e9 00, between two widened pieces; substr(2) below
    // drops the second piece's BOM so the file holds only one.
    bytes += std::string("\xe9\x00", 2);
    bytes += version5_bytes("\"=\"x\"\r\n\"multi\"=hex(7):e9,00,00,00,00,00\r\n").substr(2);
    write_file(file, bytes);
    const RegImportResult result = RegImportFile(file);
    ASSERT_EQ(L(ERROR_SUCCESS), result.status) << result.message;
    // The UTF-16 é in the value name is stored in the registry as the UTF-8 pair c3 a9.
    EXPECT_EQ(value(HKEY_CURRENT_USER, "Software\\V5", "caf\xc3\xa9"), std::string("x\0", 2));
    // The hex(7) bytes e9,00,00,00,00,00 are é, a terminator and the list end in UTF-16, stored as
    // c3 a9 00 00.
    EXPECT_EQ(value(HKEY_CURRENT_USER, "Software\\V5", "multi"), std::string("\xc3\xa9\0\0", 4));
}

// A faulty-file case: a label for the trace, the text appended after the good start, and the whole
// message expected back.
struct BadFile {
    const char* what;
    std::string text;  // after a first key that a good file would create
    const char* message;
};

TEST_F(RegFileTest, AFaultyFileNamesItsLineAndChangesNothing)
{
    HKEY key = create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Before");
    set(key, "v", REG_SZ, "old");
    RegCloseKey(key);
    const std::string start =
        "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Before]\r\n\"v\"=\"new\"\r\n"
        "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Before]\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Partial]\r\n";
    const BadFile cases[] = {
        {"bad dword", "\"d\"=dword:xyz\r\n", "line 7: bad dword value"},
        {"dword of nine digits", "\"d\"=dword:000000001\r\n", "line 7: bad dword value"},
        {"missing closing quote", "\"s\"=\"open\r\n", "line 7: missing closing quote"},
        {"an escape no editor agrees on", "\"s\"=\"a\\tb\"\r\n", "line 7: unknown escape \"\\t\" in quoted text (a backslash is written \\\\)"},
        {"a NUL escape", "\"s\"=\"a\\0b\"\r\n", "line 7: unknown escape \"\\0\" in quoted text (a backslash is written \\\\)"},
        {"a lone backslash in a name", "\"C:\\dir\"=\"x\"\r\n", "line 7: unknown escape \"\\d\" in quoted text (a backslash is written \\\\)"},
        {"missing quote in a name", "\"ok\"=\"x\"\r\n\"n\r\n", "line 8: missing closing quote"},
        {"text after a string", "\"s\"=\"x\" y\r\n",
         "line 7: unexpected text after the closing quote"},
        {"unknown root", "[HKEY_DYN_DATA\\x]\r\n",
         "line 7: unknown root key in \"HKEY_DYN_DATA\\x\""},
        {"missing bracket", "[HKEY_LOCAL_MACHINE\\X\r\n", "line 7: missing ']' after the key name"},
        {"text after a key", "[HKEY_LOCAL_MACHINE\\X] y\r\n",
         "line 7: unexpected text after the key name"},
        {"empty key name", "[HKEY_LOCAL_MACHINE\\A\\\\B]\r\n",
         "line 7: empty key name in the path"},
        {"key name too long", "[HKLM\\" + std::string(256, 'k') + "]\r\n",
         "line 7: key name longer than 255 characters"},
        {"value name too long", "\"" + std::string(16384, 'v') + "\"=\"x\"\r\n",
         "line 7: value name longer than 16383 characters"},
        {"root deletion", "[-HKEY_LOCAL_MACHINE]\r\n", "line 7: a root key cannot be deleted"},
        {"value under a deleted key", "[-HKLM\\X]\r\n\"v\"=\"x\"\r\n",
         "line 8: value under a key that is being deleted"},
        {"missing equals", "\"v\" \"x\"\r\n", "line 7: missing '=' after the value name"},
        {"unknown type", "\"q\"=qword:1\r\n", "line 7: unknown value type"},
        {"bad hex type", "\"h\"=hex(z):00\r\n", "line 7: bad value type in hex(...)"},
        {"bad hex byte", "\"h\"=hex:0g\r\n", "line 7: bad hex byte"},
        {"one-digit hex byte", "\"h\"=hex:1,02\r\n", "line 7: bad hex byte"},
        {"three-digit hex byte", "\"h\"=hex:123\r\n", "line 7: bad hex byte"},
        {"missing comma", "\"h\"=hex:01 02\r\n", "line 7: missing comma between hex bytes"},
        {"hex ending in a comma", "\"h\"=hex:01,02,\r\n", "line 7: hex data ends with a comma"},
        {"bad byte on a continuation line", "\"h\"=hex:01,\\\r\n  02,zz\r\n",
         "line 8: bad hex byte"},
        {"truncated hex", "\"h\"=hex:01,02,\\\r\n  03,\\\r\n",
         "line 8: hex data continues past the end of the file"},
        {"stray text", "what is this\r\n", "line 7: unexpected text"},
        {"NUL in the text", std::string("\"v\"=\"a\0b\"\r\n", 11), "line 7: NUL character in the text"},
        {"huge line", "\"v\"=\"" + std::string(2u << 20, 'x') + "\"\r\n", "line 7: line too long"},
    };
    // Each case checks that the good lines before the fault left no trace: "v" keeps "old" despite
    // the new value and the deletion, and "Partial" was not created.
    for (const BadFile& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = base_ / "bad.reg";
        write_file(file, start + c.text);
        const RegImportResult result = RegImportFile(file);
        EXPECT_EQ(L(ERROR_INVALID_DATA), result.status);
        EXPECT_EQ(result.message, c.message);
        EXPECT_EQ(value(HKEY_LOCAL_MACHINE, "SOFTWARE\\Before", "v"), "old");
        EXPECT_FALSE(key_exists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Partial"));
    }
}

TEST_F(RegFileTest, FaultsOfTheWholeFile)
{
    const std::string v5_start = version5_bytes(
        "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Partial]\r\n");
    const struct {
        const char* what;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"no header", "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Partial]\r\n",
         "line 1: not a registry file (the first line must be \"Windows Registry Editor Version "
         "5.00\" or \"REGEDIT4\")"},
        {"empty file", "", "line 1: not a registry file (the first line must be \"Windows "
                           "Registry Editor Version 5.00\" or \"REGEDIT4\")"},
        {"value outside a key", "REGEDIT4\r\n\r\n\"v\"=\"x\"\r\n", "line 3: value outside a key"},
        {"odd UTF-16 byte count", v5_start + version5_bytes("\"v\"=\"x\"\r\n").substr(2) + "\x41",
         "line 5: the file ends in the middle of a UTF-16 character"},
        {"big-endian UTF-16", "\xfe\xff", "line 1: UTF-16 big-endian files are not supported"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = base_ / "bad.reg";
        write_file(file, c.bytes);
        const RegImportResult result = RegImportFile(file);
        EXPECT_EQ(L(ERROR_INVALID_DATA), result.status);
        EXPECT_EQ(result.message, c.message);
        EXPECT_FALSE(key_exists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Partial"));
    }
    // A file that does not exist gives ERROR_FILE_NOT_FOUND rather than ERROR_INVALID_DATA, and
    // its message names the file.
    const RegImportResult missing = RegImportFile(base_ / "missing.reg");
    EXPECT_EQ(L(ERROR_FILE_NOT_FOUND), missing.status);
    EXPECT_NE(missing.message.find("missing.reg"), std::string::npos) << missing.message;
}

// ---- files of other editors ----

TEST_F(RegFileTest, FilesOfOtherEditorsAreRead)
{
    // A Version5 file using \n and \r\n escapes inside quoted text, and hex(1) and hex(2) data of
    // odd length.
    const std::string v5 = version5_bytes(
        "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\r\n"
        "\"lines\"=\"one\\ntwo\\r\\nthree\"\r\n"
        "\"kept\"=\"C:\\\\dir\\\\x \\\"q\\\"\"\r\n"
        "\"odd sz\"=hex(1):41,00,42,00,43\r\n"
        "\"odd expand\"=hex(2):25,00,54,00,25,00,00,00,7a\r\n"
        "\"one byte\"=hex(1):41\r\n");
    const fs::path file = base_ / "other.reg";
    write_file(file, v5);
    const RegImportResult result = RegImportFile(file);
    ASSERT_EQ(L(ERROR_SUCCESS), result.status) << result.message;
    const struct {
        const char* name;
        std::string bytes;
    } values[] = {
        {"lines", std::string("one\ntwo\r\nthree\0", 15)},
        {"kept", std::string("C:\\dir\\x \"q\"\0", 13)},
        // An odd last byte is not a whole UTF-16 unit, but it is kept.
        {"odd sz", "ABC"},
        {"odd expand", std::string("%T%\0z", 5)},
        {"one byte", "A"},
    };
    for (const auto& v : values) {
        SCOPED_TRACE(v.name);
        EXPECT_EQ(value(HKEY_LOCAL_MACHINE, "SOFTWARE\\Other", v.name), v.bytes);
    }
}

// Registry text in UTF-8 and the bytes code page 1252 gives it in a REGEDIT4 file.
TEST_F(RegFileTest, Regedit4FilesAreInCodePage1252BothWays)
{
    HKEY key = create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Caf\xc3\xa9");   // Café
    set(key, "\xe2\x82\xac price", REG_SZ, std::string("\xc2\xbd \xc5\x93\0", 6));  // € price: ½ œ
    RegCloseKey(key);
    const fs::path file = base_ / "ansi.reg";
    // The key is asked for as "CAFÉ", with É as c3 89, and is still found, so case folding also
    // covers characters beyond ASCII. In the file é is e9, € is 80, ½ is bd and œ is 9c.
    ASSERT_EQ(L(ERROR_SUCCESS), RegExportKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\CAF\xc3\x89", file,
                                             RegFileFormat::Regedit4));
    EXPECT_EQ(read_file(file), "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Caf\xe9]\r\n"
                               "\"\x80 price\"=\"\xbd \x9c\"\r\n\r\n");
    // Importing it again finds the same key and value, not a second one.
    ASSERT_EQ(L(ERROR_SUCCESS), RegImportFile(file).status);
    key = nullptr;
    // The fresh host root holds only this key under SOFTWARE, so a count of one subkey shows the
    // import matched the existing key instead of adding a second.
    ASSERT_EQ(L(ERROR_SUCCESS), RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE", KEY_READ, &key));
    DWORD sub_keys = 0, values = 0;
    ASSERT_EQ(L(ERROR_SUCCESS), RegQueryInfoKey(key, &sub_keys, nullptr, &values, nullptr, nullptr));
    EXPECT_EQ(sub_keys, 1u);
    RegCloseKey(key);
    EXPECT_EQ(value(HKEY_LOCAL_MACHINE, "SOFTWARE\\Caf\xc3\xa9", "\xe2\x82\xac price"),
              std::string("\xc2\xbd \xc5\x93\0", 6));
    // A hand-written file in code page 1252 names the same key.
    write_file(file, "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\CAF\xc9]\r\n\"n\"=\"\xe9t\xe9\"\r\n");
    ASSERT_EQ(L(ERROR_SUCCESS), RegImportFile(file).status);
    EXPECT_EQ(value(HKEY_LOCAL_MACHINE, "SOFTWARE\\caf\xc3\xa9", "n"), std::string("\xc3\xa9t\xc3\xa9\0", 6));

    // Text the code page lacks: data goes as hex(1) bytes, a name cannot be written.
    key = create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Caf\xc3\xa9");
    set(key, "v", REG_SZ, std::string("\xd0\xba\0", 3));
    RegCloseKey(key);
    ASSERT_EQ(L(ERROR_SUCCESS), RegExportKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Caf\xc3\xa9", file,
                                             RegFileFormat::Regedit4));
    EXPECT_NE(read_file(file).find("\"v\"=hex(1):3a,04,00,00\r\n"), std::string::npos);
    // One path has a key name outside code page 1252 and the other a value name outside it; names
    // have no hex form, so REGEDIT4 export fails with a fault naming the characters and the code
    // page, while Version5 export of the same key succeeds.
    for (const char* path : {"SOFTWARE\\Caf\xc3\xa9\\\xd0\xba\xd0\xbb\xd1\x8e\xd1\x87", "SOFTWARE\\Names"}) {
        SCOPED_TRACE(path);
        key = create(HKEY_LOCAL_MACHINE, path);
        if (std::string_view(path).ends_with("Names"))
            set(key, "\xd0\xba", REG_SZ, "x");
        RegCloseKey(key);
        std::string fault;
        EXPECT_EQ(L(ERROR_INVALID_DATA), RegExportKey(HKEY_LOCAL_MACHINE, path, file,
                                                      RegFileFormat::Regedit4, &fault));
        EXPECT_NE(fault.find("\xd0\xba"), std::string::npos) << fault;
        EXPECT_NE(fault.find("code page 1252"), std::string::npos) << fault;
        EXPECT_EQ(L(ERROR_SUCCESS), RegExportKey(HKEY_LOCAL_MACHINE, path, file,
                                                 RegFileFormat::Version5));
    }
}

// ---- deep and other roots ----

TEST_F(RegFileTest, TheDeepestKeysAndEveryRootGoOutAndComeBack)
{
    std::string path = "Software\\Deep";
    // Software, Deep and 510 more "L" levels make a key 512 levels below HKEY_CURRENT_USER, which
    // imports successfully; the all-or-nothing test below shows that a 513th level fails.
    for (int i = 2; i < 512; ++i)
        path += "\\L";
    HKEY key = create(HKEY_CURRENT_USER, path);
    set(key, "bottom", REG_SZ, std::string("yes\0", 4));
    RegCloseKey(key);
    const fs::path file = base_ / "deep.reg";
    // The key is exported through HKEY_USERS under kCurrentUserSid and reimported after deleting
    // it through HKEY_CURRENT_USER, which shows both roots reach the same keys.
    ASSERT_EQ(L(ERROR_SUCCESS), RegExportKey(HKEY_USERS, std::string(kCurrentUserSid) + "\\Software\\Deep",
                                             file, RegFileFormat::Version5));
    ASSERT_EQ(L(ERROR_SUCCESS), RegDeleteTree(HKEY_CURRENT_USER, "Software\\Deep"));
    const RegImportResult result = RegImportFile(file);
    ASSERT_EQ(L(ERROR_SUCCESS), result.status) << result.message;
    EXPECT_EQ(value(HKEY_CURRENT_USER, path, "bottom"), std::string("yes\0", 4));

    key = create(HKEY_CLASSES_ROOT, ".orbx");
    set(key, "", REG_SZ, std::string("OrbxFile\0", 9));
    RegCloseKey(key);
    // Asking for ".ORBX" finds ".orbx", and the file spells it as stored.
    ASSERT_EQ(L(ERROR_SUCCESS), RegExportKey(HKEY_CLASSES_ROOT, ".ORBX", file, RegFileFormat::Regedit4));
    EXPECT_EQ(read_file(file), "REGEDIT4\r\n\r\n[HKEY_CLASSES_ROOT\\.orbx]\r\n@=\"OrbxFile\"\r\n\r\n");
    write_file(file, "REGEDIT4\r\n\r\n[HKEY_CURRENT_CONFIG\\Software\\X]\r\n\"v\"=\"cc\"\r\n"
                     "[HKCR\\.orbx]\r\n\"w\"=\"cr\"\r\n[HKU\\.DEFAULT\\Software]\r\n\"d\"=\"u\"\r\n");
    ASSERT_EQ(L(ERROR_SUCCESS), RegImportFile(file).status);
    // The expectations show where these roots land: HKEY_CURRENT_CONFIG under the current hardware
    // profile in HKEY_LOCAL_MACHINE, HKCR under SOFTWARE\\Classes, and HKU under HKEY_USERS.
    EXPECT_EQ(value(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Hardware Profiles\\Current\\Software\\X", "v"),
              std::string("cc\0", 3));
    EXPECT_EQ(value(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\.orbx", "w"), std::string("cr\0", 3));
    EXPECT_EQ(value(HKEY_USERS, ".DEFAULT\\Software", "d"), std::string("u\0", 2));
}

// ---- all or nothing ----

TEST_F(RegFileTest, ARegistryCallFailingPartWayLeavesNothingOfTheFile)
{
    HKEY key = create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Before");
    set(key, "v", REG_SZ, "old");
    RegCloseKey(key);
    std::string too_deep = "HKEY_LOCAL_MACHINE\\SOFTWARE";
    for (int i = 0; i < 512; ++i)  // SOFTWARE and 512 more: level 513
        too_deep += "\\D";
    const fs::path file = base_ / "partial.reg";
    write_file(file, "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\First]\r\n\"v\"=\"1\"\r\n"
                     "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Before]\r\n[" + too_deep + "]\r\n");
    const RegImportResult result = RegImportFile(file);
    EXPECT_EQ(L(ERROR_INVALID_PARAMETER), result.status);
    EXPECT_TRUE(result.message.starts_with("line 6: cannot create the key")) << result.message;
    EXPECT_FALSE(key_exists(HKEY_LOCAL_MACHINE, "SOFTWARE\\First"));
    EXPECT_EQ(value(HKEY_LOCAL_MACHINE, "SOFTWARE\\Before", "v"), "old");
}

// A file of `keys` keys under SOFTWARE\Big, each with a value.
void write_big_file(const fs::path& file, int keys)
{
    // Key Kn gets the value "v" set to n, so the file grows with the key count; 60000 keys give a
    // log large enough to interrupt.
    std::string text = "REGEDIT4\r\n\r\n";
    for (int i = 0; i < keys; ++i)
        text += "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Big\\K" + std::to_string(i) + "]\r\n\"v\"=\"" +
                std::to_string(i) + "\"\r\n";
    write_file(file, text);
}

// How many of the big file's keys the registry holds.
DWORD big_keys()
{
    // An absent SOFTWARE\\Big counts as zero keys; otherwise the count is the subkey count from
    // RegQueryInfoKey.
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Big", KEY_READ, &key) != L(ERROR_SUCCESS))
        return 0;
    DWORD count = 0;
    EXPECT_EQ(L(ERROR_SUCCESS), RegQueryInfoKey(key, &count, nullptr, nullptr, nullptr, nullptr));
    RegCloseKey(key);
    return count;
}

std::string integrity(const fs::path& db_file)
{
    sqlite3* db = nullptr;
    // sqlite3_open_v2 can hand back a handle even when it fails, so the handle is closed on this
    // path too.
    if (sqlite3_open_v2(db_file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return "cannot open";
    }
    sqlite3_stmt* stmt = nullptr;
    std::string result = "no answer";
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW)
        result = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return result;
}

std::uintmax_t file_size_or_zero(const fs::path& file)
{
    std::error_code ec;
    // The error_code overload is used so a log file that does not exist yet counts as size zero
    // instead of throwing.
    const std::uintmax_t size = fs::file_size(file, ec);
    return ec ? 0 : size;
}

TEST_F(RegFileTest, AnImportKilledPartWayLeavesNoneOrAllOfItsKeys)
{
    constexpr int kKeys = 60'000;
    const fs::path file = base_ / "big.reg";
    write_big_file(file, kKeys);
    // Creating a key first makes the database and its log exist, so wal_before is measured on a
    // registry already in use and the growth watched below is the import's own.
    RegCloseKey(create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Other"));  // the database exists
    const fs::path db = host_.root() / "registry.db";
    const fs::path wal = host_.root() / "registry.db-wal";
    const std::uintmax_t wal_before = file_size_or_zero(wal);

    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // _exit ends the child without running exit handlers or gtest's teardown, which belong to the
    // parent; the exit code is 0 only if the import succeeded.
    if (pid == 0)
        ::_exit(RegImportFile(file).status == L(ERROR_SUCCESS) ? 0 : 1);
    // The import is under way once its pages reach the log; then it dies.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    pid_t done = 0;
    // The parent polls every millisecond until the child ends, the log has grown by 1 MiB over its
    // starting size, or 60 seconds pass; only a child still running is then killed.
    while ((done = ::waitpid(pid, &status, WNOHANG)) == 0 &&
           file_size_or_zero(wal) < wal_before + (1u << 20) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (done == 0) {
        ::kill(pid, SIGKILL);
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    }
    const bool killed = WIFSIGNALED(status);
    EXPECT_TRUE(killed) << "the import ended before it could be killed";

    // After a kill the database must still pass SQLite's integrity check, and the key count must
    // be zero or all 60000, never a part.
    EXPECT_EQ(integrity(db), "ok");
    const DWORD keys = big_keys();
    EXPECT_TRUE(keys == 0 || keys == static_cast<DWORD>(kKeys)) << keys << " keys of " << kKeys;
    if (killed) {
        // A killed import never finished, so none of its keys may be visible.
        EXPECT_EQ(keys, 0u);
    }
    // The registry goes on working, and the file imports whole.
    const RegImportResult again = RegImportFile(file);
    ASSERT_EQ(L(ERROR_SUCCESS), again.status) << again.message;
    EXPECT_EQ(big_keys(), static_cast<DWORD>(kKeys));
}

// Another process's write lock, held on a connection of its own until released.
class WriteLock {
public:
    explicit WriteLock(const fs::path& db_file)
    {
        // A connection of its own, separate from the registry's, so its locks compete with the
        // import like another process's would.
        sqlite3_open_v2(db_file.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr);
    }
    ~WriteLock()
    {
        release();
        sqlite3_close(db_);
    }
    WriteLock(const WriteLock&) = delete;
    WriteLock& operator=(const WriteLock&) = delete;
    // BEGIN IMMEDIATE takes SQLite's write lock at once rather than at the first write, and fails
    // while another connection holds it.
    bool try_take() { return sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK; }
    void release()
    {
        // SQLite is out of autocommit mode only while a transaction is open, so the rollback runs
        // only when try_take succeeded and the lock is still held.
        if (!sqlite3_get_autocommit(db_))
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    // Keys of the big file visible to this connection.
    int visible_big_keys()
    {
        sqlite3_stmt* stmt = nullptr;
        int count = -1;
        // Counts rows of the registry's keys table whose name starts with "K", which in this test
        // are the big file's keys; it is -1 when the query cannot run.
        if (sqlite3_prepare_v2(db_, "SELECT count(*) FROM keys WHERE name LIKE 'K%'", -1, &stmt,
                               nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW)
            count = sqlite3_column_int(stmt, 0);
        sqlite3_finalize(stmt);
        return count;
    }

private:
    sqlite3* db_ = nullptr;
};

TEST_F(RegFileTest, ALockNotHadInTimeLeavesNothingOfTheFile)
{
    constexpr int kKeys = 3000;
    const fs::path file = base_ / "big.reg";
    write_big_file(file, kKeys);
    RegCloseKey(create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Other"));
    // A 300 ms timeout makes a blocked import give up quickly; the destructor of restore puts back
    // 30 seconds even when an ASSERT ends the test early.
    RegSetLockTimeout(std::chrono::milliseconds(300));
    struct RestoreTimeout {
        ~RestoreTimeout() { RegSetLockTimeout(std::chrono::seconds(30)); }
    } restore;
    const fs::path db = host_.root() / "registry.db";

    {
        SCOPED_TRACE("the lock is held before the import starts");
        WriteLock lock(db);
        // The lock is held for the whole import, so the import cannot write at all, must return
        // ERROR_BUSY and leave no keys.
        ASSERT_TRUE(lock.try_take());
        const RegImportResult result = RegImportFile(file);
        EXPECT_EQ(L(ERROR_BUSY), result.status) << result.message;
        lock.release();
        EXPECT_EQ(big_keys(), 0u);
    }
    {
        SCOPED_TRACE("the lock is taken as soon as a key of the file can be seen");
        std::atomic<bool> finished{false};
        std::atomic<bool> took{false};
        // The thread polls until its own connection can see a key of the file, takes the write
        // lock at that moment if it can, and then holds it until the import returns or 30 seconds
        // pass.
        std::thread other([&] {
            WriteLock lock(db);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!finished && std::chrono::steady_clock::now() < deadline) {
                if (lock.visible_big_keys() > 0 && lock.try_take()) {
                    took = true;
                    break;
                }
            }
            // Held until the import has given up or finished.
            while (took && !finished && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        const RegImportResult result = RegImportFile(file);
        // Setting finished lets the thread stop holding the lock, and joining it lets its
        // WriteLock roll back and close before the keys are counted.
        finished = true;
        other.join();
        const DWORD keys = big_keys();
        EXPECT_TRUE(keys == 0 || keys == static_cast<DWORD>(kKeys)) << keys << " keys of " << kKeys;
        // Either outcome is allowed, depending on when the lock was had: ERROR_BUSY with no keys,
        // or success with every key.
        if (result.status == L(ERROR_BUSY)) {
            EXPECT_EQ(keys, 0u);
        } else {
            EXPECT_EQ(L(ERROR_SUCCESS), result.status) << result.message;
        }
    }
}

}  // namespace
