/*
 * Tests for reading and writing INI-style profile files through GetPrivateProfileString,
 * GetPrivateProfileInt, GetPrivateProfileSectionNames and WritePrivateProfileString, using files
 * placed by the TempHost fixture. The Profile fixture writes one CRLF language file on the
 * emulated C: drive before each test, and its helpers read it into buffers padded with poison
 * bytes. Those bytes catch any write past the size passed in, and the helpers also check that the
 * returned count matches the text. Most tests are tables of cases checked in a loop. The later
 * TempHost tests write their own files in the scratch folder and name them by native or Windows
 * paths.
 */
#include "winhost/error.h"
#include "winhost/files.h"
#include "winhost/profile.h"
#include "files_fixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace winhost;
using winhost_test::TempHost;

namespace {

// Fill byte placed past each buffer's usable size; finding anything else at buffer[size] means the
// call wrote beyond what it was allowed.
constexpr char poison = '\xBD';

// A language file as the installer places it: ANSI text, CRLF line ends.
constexpr std::string_view language_file =
    "; ORBX420 language file\r\n"
    "[MISC]\r\n"
    "_TITLE_PROGRAM=ORBX420 Utility\r\n"
    "  _mbps  =   Mbps   \r\n"
    "\t_TABS\t=\tvalue\t\r\n"
    "_QUOTED1=\"  spaced  \"\r\n"
    "_QUOTED2='single'\r\n"
    "_MISMATCH=\"open'\r\n"
    "_ONEQUOTE=\"\r\n"
    "_INNER=say \"hi\"\r\n"
    "_TWOPAIRS=\"\"x\"\"\r\n"
    "_EMPTY=\r\n"
    "_DUP=first\r\n"
    "_dup=second\r\n"
    "_EQ=a=b\r\n"
    "novalue line\r\n"
    ";_COMMENTED=hidden\r\n"
    "   ; _ALSO_COMMENTED=hidden\r\n"
    "_FONTHEIGHT=12\r\n"
    "_NEG=-3\r\n"
    "_PLUS=+7\r\n"
    "_JUNK=12abc\r\n"
    "_HEX=0x10\r\n"
    "_WORD=abc\r\n"
    "_QUOTEDNUM=\"42\"\r\n"
    "_ACCENT=caf\xE9\r\n"
    "\r\n"
    "[IDD_ABOUT_DIALOG]\r\n"
    "_TITLE=About\r\n"
    "[misc]\r\n"
    "_DUP=from the second section\r\n"
    "_ONLYSECOND=x\r\n"
    "[Broken\r\n"
    "_INBROKEN=yes\r\n"
    "[Strings] trailing text\r\n"
    "Zelta.DeviceDesc1 = \"VENTORA WideSpan(TM) 240 Wireless USB 2.0 Adapter ORBX420\"\r\n"
    "[Empty]\r\n";

// Reads the language file from SetUp through the helpers below; every helper reads `file` unless
// told otherwise.
class Profile : public TempHost {
protected:
    void SetUp() override
    {
        TempHost::SetUp();
        // The file is stored under one spelling and read through `file` with a different case and
        // backslashes, so every lookup also depends on path names being matched without case.
        write_file(drive_c_ / "Program Files/English.lng", language_file);
    }
    static constexpr const char* file = "C:\\program files\\ENGLISH.LNG";

    // Asks for one value with `size` as the buffer limit, checks that nothing past the limit
    // changed and that the result equals strlen of the text, and returns the text.
    static std::string get(const char* section, const char* key, const char* def = "<def>",
                           DWORD size = 1024, const char* from = file)
    {
        std::vector<char> buffer(size + 4, poison);
        const DWORD n = GetPrivateProfileString(section, key, def, buffer.data(), size, from);
        EXPECT_EQ(buffer[size], poison) << "written past the buffer";
        EXPECT_EQ(std::strlen(buffer.data()), n);
        return std::string(buffer.data(), n);
    }
    // A double-NUL list, returned with its result.
    static std::pair<std::string, DWORD> list(const char* section, DWORD size)
    {
        // Four spare poison bytes beyond `size` make an overrun visible instead of corrupting the
        // heap.
        std::vector<char> buffer(size + 4, poison);
        const DWORD n = GetPrivateProfileString(section, nullptr, "<def>", buffer.data(), size, file);
        EXPECT_EQ(buffer[size], poison) << "written past the buffer";
        // Up to and including the first double NUL.
        const std::string_view all(buffer.data(), size);
        // Cuts the list after its first double NUL, or keeps all `size` bytes if there is none;
        // with size 8 the section list "MISC\0I\0\0" ends at 6, giving 8 bytes.
        const std::size_t end = all.find(std::string_view("\0\0", 2));
        return {std::string(all.substr(0, end == std::string_view::npos ? size : end + 2)), n};
    }
};

// Quotes are stripped only when one matching pair encloses the whole value: `""x""` loses just its
// outer pair, while `"open'`, a lone `"` and `say "hi"` are kept unchanged.
TEST_F(Profile, Values)
{
    struct Case {
        const char* section;
        const char* key;
        std::string expected;
    } cases[] = {
        {"MISC", "_TITLE_PROGRAM", "ORBX420 Utility"},
        {"misc", "_MBPS", "Mbps"},                   // names without case, blanks trimmed
        {"  MISC ", " _mbps\t", "Mbps"},             // the names asked for are trimmed too
        {"MISC", "_TABS", "value"},
        {"MISC", "_QUOTED1", "  spaced  "},          // one pair of quotes removed, inside kept
        {"MISC", "_QUOTED2", "single"},
        {"MISC", "_MISMATCH", "\"open'"},
        {"MISC", "_ONEQUOTE", "\""},
        {"MISC", "_INNER", "say \"hi\""},
        {"MISC", "_TWOPAIRS", "\"x\""},
        {"MISC", "_EMPTY", ""},                      // present and empty: not the default
        {"MISC", "_DUP", "first"},                   // first match wins
        {"MISC", "_ONLYSECOND", "<def>"},            // only the first [MISC] is read
        {"MISC", "_EQ", "a=b"},
        {"MISC", "novalue line", "<def>"},
        {"MISC", ";_COMMENTED", "<def>"},
        {"MISC", "_COMMENTED", "<def>"},
        {"MISC", "; _ALSO_COMMENTED", "<def>"},
        {"MISC", "_ACCENT", "caf\xE9"},
        {"MISC", "_TITLE", "<def>"},                 // belongs to another section
        {"IDD_ABOUT_DIALOG", "_TITLE", "About"},
        {"Broken", "_INBROKEN", "yes"},              // header without its ']'
        {"strings", "zelta.devicedesc1", "VENTORA WideSpan(TM) 240 Wireless USB 2.0 Adapter ORBX420"},
        {"Empty", "anything", "<def>"},
        {"Nowhere", "_TITLE", "<def>"},
    };
    // The failure message names the section and key, so a broken case can be found in the table.
    for (const Case& c : cases)
        EXPECT_EQ(get(c.section, c.key), c.expected) << "[" << c.section << "] " << c.key;
}

TEST_F(Profile, Defaults)
{
    // A missing key returns the default with trailing blanks removed and leading blanks kept; a
    // null default gives an empty string.
    EXPECT_EQ(get("MISC", "_MISSING", "dflt   "), "dflt");  // trailing blanks go
    EXPECT_EQ(get("MISC", "_MISSING", "  dflt"), "  dflt");
    EXPECT_EQ(get("MISC", "_MISSING", nullptr), "");
    SetLastError(0);
    // A missing file in an existing folder returns the default and sets ERROR_FILE_NOT_FOUND; the
    // unknown drive below only has its default checked.
    EXPECT_EQ(get("MISC", "_TITLE_PROGRAM", "none", 1024, "C:\\Program Files\\French.lng"), "none");
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(get("MISC", "_TITLE_PROGRAM", "none", 1024, "Q:\\x.lng"), "none");
}

// The text is cut so that it plus its NUL fit in size: 16 holds all 15 characters, 15 drops one,
// and 1 leaves only the NUL.
TEST_F(Profile, Truncation)
{
    struct Case {
        const char* key;
        const char* def;
        DWORD size;
        std::string expected;
    } cases[] = {
        {"_TITLE_PROGRAM", "", 16, "ORBX420 Utility"},  // just fits
        {"_TITLE_PROGRAM", "", 15, "ORBX420 Utilit"},
        {"_TITLE_PROGRAM", "", 8, "ORBX420"},
        {"_TITLE_PROGRAM", "", 1, ""},
        {"_MISSING", "abcdef", 4, "abc"},  // the default is cut the same way
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        EXPECT_EQ(get("MISC", c.key, c.def, c.size), c.expected);
    }
    char untouched = poison;
    // With size 0 nothing may be written, not even a NUL, and the result is 0.
    EXPECT_EQ(GetPrivateProfileString("MISC", "_TITLE_PROGRAM", "", &untouched, 0, file), 0u);
    EXPECT_EQ(untouched, poison);
}

// Section names come in file order, including both MISC and misc, Broken without its ']' and
// Strings without its trailing text. A list that fits returns its length minus the final NUL. A
// cut list returns size minus 2: with size 8, the result is 6.
TEST_F(Profile, Lists)
{
    using namespace std::string_literals;
    const std::string sections = "MISC\0IDD_ABOUT_DIALOG\0misc\0Broken\0Strings\0Empty\0\0"s;
    struct Case {
        const char* section;
        DWORD size;
        std::string expected;
        DWORD result;
    } cases[] = {
        {nullptr, 1024, sections, static_cast<DWORD>(sections.size() - 1)},
        {nullptr, static_cast<DWORD>(sections.size()), sections, static_cast<DWORD>(sections.size() - 1)},
        {nullptr, 8, "MISC\0I\0\0"s, 6},                    // the last name is cut
        {nullptr, 6, "MISC\0\0"s, 4},                       // cut to nothing
        {nullptr, 2, "\0\0"s, 0},
        {"Misc", 1024,
         "_TITLE_PROGRAM\0_mbps\0_TABS\0_QUOTED1\0_QUOTED2\0_MISMATCH\0_ONEQUOTE\0_INNER\0"
         "_TWOPAIRS\0_EMPTY\0_DUP\0_dup\0_EQ\0_FONTHEIGHT\0_NEG\0_PLUS\0_JUNK\0_HEX\0_WORD\0"
         "_QUOTEDNUM\0_ACCENT\0\0"s, 0},
        {"IDD_ABOUT_DIALOG", 1024, "_TITLE\0\0"s, 7},
        {"IDD_ABOUT_DIALOG", 5, "_TI\0\0"s, 3},
        {"Empty", 1024, "\0\0"s, 0},
        {"Nowhere", 1024, "\0\0"s, 0},
    };
    // The long key list is filled in here from its expected text, by the same length-minus-one
    // rule as the full section list.
    cases[5].result = static_cast<DWORD>(cases[5].expected.size() - 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.section ? c.section : "(sections)") + " size " + std::to_string(c.size));
        const auto [text, result] = list(c.section, c.size);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(text, c.expected);
    }
    char buffer[64];
    // The list is 49 bytes, which fits in 64, so GetPrivateProfileSectionNames must give the same
    // text and count as the null-section query.
    EXPECT_EQ(GetPrivateProfileSectionNames(buffer, sizeof buffer, file), sections.size() - 1);
    EXPECT_EQ(std::string(buffer, sections.size()), sections);
}

// Numbers are read from the value's leading digits after quotes are stripped: "12abc" gives 12,
// "0x10" stops at 'x' for 0, and a word gives 0 rather than the default. Only a missing or empty
// value yields the default, and -3 comes back as its UINT bit pattern.
TEST_F(Profile, Integers)
{
    struct Case {
        const char* key;
        int def;
        UINT expected;
    } cases[] = {
        {"_FONTHEIGHT", 6, 12},
        {"_FONTWIDTH", 4, 4},  // missing: the default
        {"_EMPTY", 9, 9},      // empty: the default
        {"_NEG", 0, static_cast<UINT>(-3)},
        {"_PLUS", 0, 7},
        {"_JUNK", 0, 12},
        {"_HEX", 5, 0},
        {"_WORD", 5, 0},
        {"_QUOTEDNUM", 0, 42},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetPrivateProfileInt("MISC", c.key, c.def, file), c.expected) << c.key;
    EXPECT_EQ(GetPrivateProfileInt("MISC", "_FONTHEIGHT", 6, "C:\\missing.lng"), 6u);
}

TEST_F(TempHost, ProfileFileForms)
{
    // UTF-8 with a byte-order mark and LF line ends: text handed out in the ANSI code page.
    write_file(scratch_ / "utf8.ini", "\xEF\xBB\xBF[Sec]\nKey=caf\xC3\xA9 \xE4\xB8\xAD\n[Caf\xC3\xA9]\nk=1\n");
    // A host path is accepted as the file name as well as a Windows path.
    const std::string utf8 = scratch_.string() + "/utf8.ini";  // a native absolute path
    char buffer[64];
    // "café 中" comes back as 6 bytes: é maps to one ANSI byte and the character with no ANSI form
    // becomes '?'.
    EXPECT_EQ(GetPrivateProfileString("sec", "key", "", buffer, sizeof buffer, utf8.c_str()), 6u);
    EXPECT_STREQ(buffer, "caf\xE9 ?");
    // The section name given in ANSI must match the UTF-8 header "Café" without case.
    EXPECT_EQ(GetPrivateProfileInt("CAF\xC9", "k", 0, utf8.c_str()), 1u);

    // A bare name is looked for in the Windows folder; a null name means win.ini there.
    write_file(drive_c_ / "WINDOWS/orbx.ini", "[S]\nk=windows folder\n");
    write_file(drive_c_ / "WINDOWS/win.ini", "[windows]\nload=\n[S]\nk=win.ini\n");
    // 14 is the length of "windows folder", showing the bare name was found in C:\WINDOWS despite
    // the different case.
    EXPECT_EQ(GetPrivateProfileString("S", "k", "", buffer, sizeof buffer, "ORBX.INI"), 14u);
    EXPECT_STREQ(buffer, "windows folder");
    // A null file name reads win.ini, whose [S] k value "win.ini" is 7 characters.
    EXPECT_EQ(GetPrivateProfileString("S", "k", "", buffer, sizeof buffer, nullptr), 7u);

    // Bytes after a NUL on a line do not count; a last line without its break does.
    write_file(scratch_ / "nul.ini", std::string("[S]\na=1\0b=2\nc=3", 15));
    const std::string nul = win(scratch_ / "nul.ini");
    EXPECT_EQ(GetPrivateProfileString("S", "a", "", buffer, sizeof buffer, nul.c_str()), 1u);
    // b=2 sits after the NUL on a's line, so it is ignored and the 1-character default "-" is
    // returned.
    EXPECT_EQ(GetPrivateProfileString("S", "b", "-", buffer, sizeof buffer, nul.c_str()), 1u);
    EXPECT_STREQ(buffer, "-");
    EXPECT_EQ(GetPrivateProfileInt("S", "c", 0, nul.c_str()), 3u);

    // A folder is no file.
    EXPECT_EQ(GetPrivateProfileString("S", "k", "d", buffer, sizeof buffer, "C:\\WINDOWS\\"), 1u);
}

TEST_F(TempHost, ProfileReaderSurvivesAnyBytes)
{
    // The fixed seed makes each failing round repeatable.
    std::mt19937 random(20240611);
    const std::string alphabet = std::string("[]=;\"' \t\r\nabcAB\xE9\xFF", 18) + std::string(1, '\0');
    for (int round = 0; round < 40; ++round) {
        std::string bytes(static_cast<std::size_t>(random() % 4096), '\0');
        // About half the bytes come from INI syntax characters and half are arbitrary, so headers,
        // keys and quotes appear mixed with noise.
        for (char& b : bytes)
            b = random() % 2 ? alphabet[random() % alphabet.size()] : static_cast<char>(random());
        // Every third round gets a UTF-8 byte-order mark, which also exercises the UTF-8 decoding
        // path.
        if (round % 3 == 0)
            bytes.insert(0, "\xEF\xBB\xBF");
        write_file(scratch_ / "noise.ini", bytes);
        const std::string file = win(scratch_ / "noise.ini");
        for (DWORD size : {0u, 1u, 2u, 3u, 17u, 4096u}) {
            std::vector<char> buffer(size + 1, poison);
            for (const char* section : {static_cast<const char*>(nullptr), "a", "AB", "\xE9"}) {
                for (const char* key : {static_cast<const char*>(nullptr), "a", "b"}) {
                    const DWORD n = GetPrivateProfileString(section, key, "d", buffer.data(), size,
                                                            file.c_str());
                    EXPECT_EQ(buffer[size], poison);
                    // With room for at least a NUL, the result stays below size; with size 0,
                    // nothing is written and 0 is returned.
                    if (size > 0)
                        EXPECT_LT(n, size);
                    else
                        EXPECT_EQ(n, 0u);
                }
            }
        }
    }
}

// ---- Writing ------------------------------------------------------------------------------------

TEST_F(TempHost, WriteProfileEdits)
{
    // Blank and comment lines in base show where new keys go and what is removed along with a
    // section.
    const std::string base =
        "; settings\r\n[One]\r\nA=1\r\n; note\r\nb = 2\r\n\r\n[Two]\r\nC=3\r\n";
    struct Case {
        const char* name;
        std::string initial;
        const char* section;
        const char* key;
        const char* value;
        std::string expected;
    } cases[] = {
        {"new file", "", "S", "k", "v", "[S]\r\nk=v\r\n"},
        {"replace keeps the key's spelling", base, "one", "B", "20",
         "; settings\r\n[One]\r\nA=1\r\n; note\r\nb=20\r\n\r\n[Two]\r\nC=3\r\n"},
        {"new key after the section's last line", base, "One", "D", "4",
         "; settings\r\n[One]\r\nA=1\r\n; note\r\nb = 2\r\nD=4\r\n\r\n[Two]\r\nC=3\r\n"},
        {"new key in the last section", base, "Two", "E", "5",
         "; settings\r\n[One]\r\nA=1\r\n; note\r\nb = 2\r\n\r\n[Two]\r\nC=3\r\nE=5\r\n"},
        {"new section at the end", base, "Three", "F", "6", base + "[Three]\r\nF=6\r\n"},
        {"delete a key", base, "ONE", "a", nullptr,
         "; settings\r\n[One]\r\n; note\r\nb = 2\r\n\r\n[Two]\r\nC=3\r\n"},
        {"delete a section", base, "one", nullptr, nullptr, "; settings\r\n[Two]\r\nC=3\r\n"},
        {"delete what is not there", base, "One", "Z", nullptr, base},
        {"LF file stays LF", "[S]\nk=1\n", "S", "j", "2", "[S]\nk=1\nj=2\n"},
        {"last line without a break", "[S]\nk=1", "S", "j", "2", "[S]\nk=1\nj=2\n"},
        {"UTF-8 file gets UTF-8", "\xEF\xBB\xBF[S]\nk=1\n", "S", "k", "caf\xE9",
         "\xEF\xBB\xBF[S]\nk=caf\xC3\xA9\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path native = scratch_ / "edit.ini";
        // Each case starts from a fresh file; an empty initial text leaves no file at all.
        fs::remove(native);
        if (!c.initial.empty())
            write_file(native, c.initial);
        ASSERT_TRUE(WritePrivateProfileString(c.section, c.key, c.value, win(native).c_str()));
        EXPECT_EQ(read_file(native), c.expected);
    }
}

TEST_F(TempHost, WriteProfileReadsBack)
{
    const std::string file = win(scratch_ / "round.ini");
    ASSERT_TRUE(WritePrivateProfileString("Setup", "FirstInstall", "1", file.c_str()));
    ASSERT_TRUE(WritePrivateProfileString("SETUP", "Path", "  C:\\x  ", file.c_str()));
    char buffer[64];
    EXPECT_EQ(GetPrivateProfileInt("setup", "firstinstall", 0, file.c_str()), 1u);
    GetPrivateProfileString("Setup", "path", "", buffer, sizeof buffer, file.c_str());
    // The section and key are matched without case on reading back.
    EXPECT_STREQ(buffer, "C:\\x");  // blanks around a value never survive
    // Deleting in a file that does not exist makes no file.
    EXPECT_TRUE(WritePrivateProfileString("S", "k", nullptr, win(scratch_ / "none.ini").c_str()));
    EXPECT_FALSE(fs::exists(scratch_ / "none.ini"));
}

// Each refused call must fail with ERROR_INVALID_PARAMETER and leave the file unchanged. The
// refusals cover a null section, line breaks in a value or section, '=' in a key, a key starting
// with '[' or ';', and a blank key.
TEST_F(TempHost, WriteProfileRefusals)
{
    const fs::path native = scratch_ / "w.ini";
    write_file(native, "[S]\r\nk=1\r\n");
    const std::string file = win(native);
    struct Case {
        const char* section;
        const char* key;
        const char* value;
    } cases[] = {
        {nullptr, "k", "v"},
        {"S", "k", "line\r\n[Injected]\r\nx=y"},
        {"S\r\n[T]", "k", "v"},
        {"S", "a=b", "v"},
        {"S", "[T]", "v"},
        {"S", ";k", "v"},
        {"S", "  ", "v"},
    };
    for (const Case& c : cases) {
        SetLastError(0);
        EXPECT_FALSE(WritePrivateProfileString(c.section, c.key, c.value, file.c_str()))
            << (c.key ? c.key : "(null)");
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    EXPECT_EQ(read_file(native), "[S]\r\nk=1\r\n");

    // A read-only file fails with ERROR_ACCESS_DENIED, and its contents are checked to be
    // unchanged.
    ASSERT_TRUE(SetFileAttributes(file.c_str(), FILE_ATTRIBUTE_READONLY));
    SetLastError(0);
    EXPECT_FALSE(WritePrivateProfileString("S", "k", "2", file.c_str()));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(read_file(native), "[S]\r\nk=1\r\n");

    SetLastError(0);
    // A file in a folder that does not exist fails with ERROR_PATH_NOT_FOUND.
    EXPECT_FALSE(WritePrivateProfileString("S", "k", "2", "C:\\none\\w.ini"));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

}  // namespace
