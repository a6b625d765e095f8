/*
 * Tests the Windows-style file layer: mapping between Windows names and native paths, the standard
 * folders, module file names, file attributes, temporary file names, copying, moving and deleting,
 * wildcard matching and directory searches. Each test builds on TempHost, which provides a fresh
 * host root whose drive_c folder is C:. It also provides a scratch folder outside the root, which
 * is reached through Z: using its full native path. The attribute tests run twice, once with the
 * extended-attribute store and once with the side-table store, chosen through an environment
 * variable. Buffer tests fill their buffers with a marker byte first, so they can see exactly
 * where a call stopped writing.
 */
#include "winhost/error.h"
#include "winhost/files.h"
#include "winhost/host.h"
#include "files_fixture.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace winhost;
using winhost_test::TempHost;

namespace {

// Byte written over a buffer before a call, so a later check can tell which bytes the call left
// untouched.
constexpr char poison = '\xBD';

// Builds the expected Windows spelling of a name made from a native path.
std::string backslashed(std::string text)
{
    std::replace(text.begin(), text.end(), '/', '\\');
    return text;
}

// "<folder>\<prefix>XXXX.tmp" with four upper-case hex digits.
bool temp_name_shape(std::string_view name, std::string_view folder_and_prefix)
{
    // Eight characters follow the prefix: four digits and ".tmp". For example,
    // "C:\WINDOWS\Temp\ize" must be followed by something like "1A2B.tmp".
    if (name.size() != folder_and_prefix.size() + 8 || !name.starts_with(folder_and_prefix) ||
        !name.ends_with(".tmp"))
        return false;
    const std::string_view digits = name.substr(folder_and_prefix.size(), 4);
    // Only upper-case hex is accepted, so "1a2b" fails.
    return std::all_of(digits.begin(), digits.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

// ---- Path mapping -------------------------------------------------------------------------------

class PathMapping : public TempHost {
protected:
    // Sets up mixed-case nested folders, a folder with a UTF-8 name and a Tools folder in scratch,
    // for the lookups below to match.
    void SetUp() override
    {
        TempHost::SetUp();
        fs::create_directories(drive_c_ / "Program Files" / "Orbx Suite" / "Lang");
        fs::create_directories(drive_c_ / "caf\xC3\xA9");  // "café"
        fs::create_directories(scratch_ / "Tools");
    }
};

// Existing components are matched regardless of case and come back in their stored case. A missing
// tail keeps the case it was typed in. ".." stops at the drive root, and doubled separators
// collapse.
TEST_F(PathMapping, WindowsToNative)
{
    // The scratch folder's Windows name with its last component in another case.
    std::string scratch_z = "Z:" + scratch_.parent_path().string() + "/SCRATCH";
    // The last component is written as "SCRATCH", so the lookup has to fold its case to find the
    // real folder.
    std::replace(scratch_z.begin(), scratch_z.end(), '/', '\\');
    struct Case {
        std::string windows;
        fs::path native;
    } cases[] = {
        {"C:\\windows\\SYSTEM32\\Drivers", drive_c_ / "WINDOWS/system32/drivers"},
        {"c:/program files/ORBX suite/lang/English.LNG",
         drive_c_ / "Program Files/Orbx Suite/Lang/English.LNG"},  // missing tail keeps its case
        {"C:\\Missing\\Sub\\File.txt", drive_c_ / "Missing/Sub/File.txt"},
        {"C:\\WINDOWS\\..\\..\\..\\Program Files", drive_c_ / "Program Files"},
        {"C:\\WINDOWS\\.\\Temp\\", drive_c_ / "WINDOWS/Temp"},
        {"C:\\\\WINDOWS\\\\inf", drive_c_ / "WINDOWS/inf"},
        {"C:\\", drive_c_},
        {"C:\\CAF\xC9", drive_c_ / "caf\xC3\xA9"},  // ANSI É finds é
        {scratch_z + "\\tools\\x", scratch_ / "Tools/x"},
        {scratch_.string() + "/tools", scratch_ / "Tools"},  // native absolute, read as on Z:
        {"Z:\\", "/"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(to_native_path(c.windows), c.native) << c.windows;
}

TEST_F(PathMapping, RelativePathsFollowTheCurrentDirectory)
{
    // Relative names resolve against the process's current directory, which is now C:\WINDOWS.
    fs::current_path(drive_c_ / "WINDOWS");
    struct Case {
        std::string windows;
        fs::path native;
    } cases[] = {
        {"system32\\..\\Temp", drive_c_ / "WINDOWS/Temp"},
        {"..\\..\\..", drive_c_},
        {"\\program files", drive_c_ / "Program Files"},  // root of the current drive
        {"C:inf", drive_c_ / "WINDOWS/inf"},             // the drive's current folder
        {"Z:tmp", "/tmp"},                                // another drive: its root
    };
    for (const Case& c : cases)
        EXPECT_EQ(to_native_path(c.windows), c.native) << c.windows;

    fs::current_path(scratch_);
    // The current directory is now on Z:, and the bare name still gets its stored case "Tools".
    EXPECT_EQ(to_native_path("tools"), scratch_ / "Tools");
}

TEST_F(PathMapping, PathsThatNameNothingHereAreEmpty)
{
    // Each of these gives an empty path: an empty name, an unmapped drive, UNC and device names,
    // and names containing |, *, " or a control character.
    for (const char* p : {"", "D:\\x", "\\\\server\\share\\x", "\\\\.\\QVEPROT5", "//server/x",
                          "C:\\a|b", "C:\\a*.txt", "C:\\a\"b", "C:\\a\x01"})
        EXPECT_TRUE(to_native_path(p).empty()) << p;
}

// When both spellings exist, the exact one wins over a match that only differs in case.
TEST_F(PathMapping, ExactNameWinsOverOtherCase)
{
    fs::create_directory(drive_c_ / "foo");
    fs::create_directory(drive_c_ / "FOO");
    EXPECT_EQ(to_native_path("C:\\foo"), drive_c_ / "foo");
    EXPECT_EQ(to_native_path("C:\\FOO"), drive_c_ / "FOO");
}

// Only paths under drive_c become C:, and every other path becomes Z: plus its full native path.
// ".." is resolved by the path's text, so drive_c/.. names the host root through Z:. UTF-8
// characters are turned into code-page bytes.
TEST_F(PathMapping, NativeToWindows)
{
    struct Case {
        fs::path native;
        std::string windows;
    } cases[] = {
        {drive_c_ / "WINDOWS/system32", "C:\\WINDOWS\\system32"},
        {drive_c_, "C:\\"},
        {drive_c_ / "WINDOWS/../Program Files/", "C:\\Program Files"},
        {drive_c_ / "..", backslashed("Z:" + base_.string() + "/host")},
        {"/", "Z:\\"},
        {"/usr/lib", "Z:\\usr\\lib"},
        {"/tmp/caf\xC3\xA9/\xE2\x82\xAC", "Z:\\tmp\\caf\xE9\\\x80"},  // é and € in the code page
    };
    for (const Case& c : cases)
        EXPECT_EQ(to_windows_path(c.native), c.windows) << c.native;
}

TEST_F(PathMapping, NativeNamesWindowsCannotHoldGiveNoPath)
{
    for (const char* p : {"/tmp/\xE4\xB8\xAD", "/tmp/a\\b", "/tmp/a:b", "/tmp/a?b", "/tmp/\xFF",
                          "/tmp/a\nb"})
        EXPECT_EQ(to_windows_path(p), "") << p;
    EXPECT_EQ(to_windows_path(""), "");
}

TEST_F(PathMapping, RoundTrip)
{
    // These are existing paths, including a case-preserved one and a UTF-8 one, and each must map
    // back to itself.
    for (const fs::path& p : {drive_c_ / "Program Files/Orbx Suite/Lang", scratch_ / "Tools",
                              drive_c_ / "caf\xC3\xA9"})
        EXPECT_EQ(to_native_path(to_windows_path(p)), p);
}

// ---- Standard folders ---------------------------------------------------------------------------

TEST_F(TempHost, StandardFoldersWithTheBufferRules)
{
    // Wraps each call in one signature. GetTempPath takes the size first, so its lambda swaps the
    // arguments. The temp path ends in a backslash, but the others do not.
    struct Case {
        const char* name;
        DWORD (*call)(char*, DWORD);
        std::string expected;
    } cases[] = {
        {"windows", [](char* b, DWORD n) -> DWORD { return GetWindowsDirectory(b, n); }, "C:\\WINDOWS"},
        {"system", [](char* b, DWORD n) -> DWORD { return GetSystemDirectory(b, n); },
         "C:\\WINDOWS\\system32"},
        {"temp", [](char* b, DWORD n) { return GetTempPath(n, b); }, "C:\\WINDOWS\\Temp\\"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto length = static_cast<DWORD>(c.expected.size());
        char buffer[300];
        std::memset(buffer, poison, sizeof buffer);
        // With room to spare, the call returns the length without the terminator, and the byte
        // after the terminator is still the marker.
        EXPECT_EQ(c.call(buffer, 261), length);
        EXPECT_EQ(std::string(buffer), c.expected);
        EXPECT_EQ(buffer[length + 1], poison);

        std::memset(buffer, poison, sizeof buffer);
        // A buffer of exactly the text's length has no room for the terminator. The call then
        // returns the size it needs (length + 1) and writes nothing. A null buffer of size 0
        // reports the same needed size.
        EXPECT_EQ(c.call(buffer, length), length + 1);  // no room for the terminator
        EXPECT_EQ(buffer[0], poison);
        EXPECT_EQ(c.call(buffer, length + 1), length);
        EXPECT_EQ(c.call(nullptr, 0), length + 1);
    }
    // The folders exist on the machine.
    EXPECT_TRUE(fs::is_directory(to_native_path("C:\\WINDOWS\\Temp\\")));
    EXPECT_TRUE(fs::is_directory(to_native_path("C:\\WINDOWS\\system32")));
}

TEST_F(TempHost, CurrentDirectory)
{
    // The lowercase name maps to the stored folder and changes the native current directory.
    ASSERT_TRUE(SetCurrentDirectory("c:\\windows\\TEMP"));
    EXPECT_EQ(fs::current_path(), drive_c_ / "WINDOWS/Temp");
    char buffer[261];
    // "C:\WINDOWS\Temp" is 15 characters. A 5-byte buffer is too small, so the call returns 16,
    // which includes the terminator.
    EXPECT_EQ(GetCurrentDirectory(sizeof buffer, buffer), 15u);
    EXPECT_STREQ(buffer, "C:\\WINDOWS\\Temp");
    EXPECT_EQ(GetCurrentDirectory(5, buffer), 16u);

    write_file(drive_c_ / "file.txt", "x");
    // A file gives ERROR_DIRECTORY, and a missing name gives ERROR_FILE_NOT_FOUND.
    EXPECT_FALSE(SetCurrentDirectory("C:\\file.txt"));
    EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
    EXPECT_FALSE(SetCurrentDirectory("C:\\nothing"));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    // A folder the Windows side cannot name: a clear failure, not a wrong path.
    const fs::path odd = scratch_ / "\xE4\xB8\xAD";
    // A folder whose name the code page cannot hold becomes the native current directory, which
    // has no Windows name.
    fs::create_directory(odd);
    fs::current_path(odd);
    SetLastError(0);
    EXPECT_EQ(GetCurrentDirectory(sizeof buffer, buffer), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
}

// ---- Modules ------------------------------------------------------------------------------------

TEST_F(TempHost, ModuleFileNameOfTheProgram)
{
    // The expected name is the Windows spelling of the running test program's native path.
    const std::string expected = win(fs::read_symlink("/proc/self/exe"));
    ASSERT_FALSE(expected.empty());
    char buffer[MAX_PATH];
    EXPECT_EQ(GetModuleFileName(nullptr, buffer, MAX_PATH), expected.size());
    EXPECT_EQ(std::string(buffer), expected);

    // A handle from an address inside the program names the same file.
    const HMODULE self = module_of(reinterpret_cast<const void*>(&GetModuleFileName));
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(GetModuleFileName(self, buffer, MAX_PATH), expected.size());
    EXPECT_EQ(std::string(buffer), expected);

    // The program folder, as the programs take it: up to and including the last backslash.
    const std::string folder = expected.substr(0, expected.rfind('\\') + 1);
    EXPECT_EQ(to_native_path(folder), fs::read_symlink("/proc/self/exe").parent_path());
}

TEST_F(TempHost, ModuleFileNameTruncates)
{
    const std::string expected = win(fs::read_symlink("/proc/self/exe"));
    char buffer[16];
    std::memset(buffer, poison, sizeof buffer);
    SetLastError(0);
    // With a size of 8, the call copies 7 characters and a terminator, returns 8 and sets
    // ERROR_INSUFFICIENT_BUFFER. Byte 8 still holding the marker shows nothing was written past
    // the given size.
    EXPECT_EQ(GetModuleFileName(nullptr, buffer, 8), 8u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(std::string(buffer), expected.substr(0, 7));
    EXPECT_EQ(buffer[8], poison);

    std::memset(buffer, poison, sizeof buffer);
    SetLastError(0);
    // A size of 0 returns 0 and writes nothing.
    EXPECT_EQ(GetModuleFileName(nullptr, buffer, 0), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(buffer[0], poison);
}

TEST_F(TempHost, ModuleFileNameOfASharedLibrary)
{
    // This address lies in the shared library that provides dladdr. module_of must return that
    // library's base address, which differs from the test program's module.
    const void* in_libc = reinterpret_cast<const void*>(&::dladdr);
    Dl_info info{};
    ASSERT_NE(dladdr(in_libc, &info), 0);
    const HMODULE module = module_of(in_libc);
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module, info.dli_fbase);
    EXPECT_NE(module, module_of(reinterpret_cast<const void*>(&GetModuleFileName)));

    char buffer[MAX_PATH];
    const DWORD length = GetModuleFileName(module, buffer, MAX_PATH);
    ASSERT_GT(length, 0u);
    EXPECT_EQ(to_native_path(buffer), fs::absolute(info.dli_fname).lexically_normal());
    EXPECT_EQ(std::string(buffer, 3), "Z:\\");
}

TEST_F(TempHost, UnknownModule)
{
    int on_stack = 0;
    // A stack address belongs to no module. A handle that no loaded module has gives 0 with
    // ERROR_MOD_NOT_FOUND.
    EXPECT_EQ(module_of(&on_stack), nullptr);
    char buffer[MAX_PATH];
    EXPECT_EQ(GetModuleFileName(reinterpret_cast<HMODULE>(0x10), buffer, MAX_PATH), 0u);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

// ---- Attributes ---------------------------------------------------------------------------------

// Runs each attribute test with the extended attribute and with the side table.
class Attributes : public TempHost, public ::testing::WithParamInterface<bool> {
protected:
    // TempHost::SetUp clears the store variable first, so only the true parameter selects the side
    // table.
    void SetUp() override
    {
        TempHost::SetUp();
        if (GetParam())
            setenv("ORBX_ATTRIBUTE_STORE", "table", 1);
    }
    bool table() const { return GetParam(); }
    bool has_xattr(const fs::path& p) const
    {
        // A size query with a null buffer returns a length of 0 or more only when the attribute
        // exists.
        return ::getxattr(p.c_str(), "user.orbx.attributes", nullptr, 0) >= 0;
    }
};

// Names the two runs after their store.
INSTANTIATE_TEST_SUITE_P(Store, Attributes, ::testing::Values(false, true),
                         [](const auto& p) { return p.param ? "SideTable" : "Xattr"; });

TEST_P(Attributes, SetThenGetOnAFile)
{
    const fs::path file = drive_c_ / "WINDOWS/folderex.exe";
    write_file(file, "MZ");
    // A newly written file reads as ARCHIVE, and the lookup ignores case.
    EXPECT_EQ(GetFileAttributes("C:\\WINDOWS\\FOLDEREX.EXE"), FILE_ATTRIBUTE_ARCHIVE);  // as written

    struct Case {
        DWORD set;
        DWORD expected;
    } cases[] = {
        {FILE_ATTRIBUTE_NORMAL, FILE_ATTRIBUTE_NORMAL},
        {FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_READONLY},
        {FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM},
        {FILE_ATTRIBUTE_ARCHIVE, FILE_ATTRIBUTE_ARCHIVE},
        {0x27, 0x27},
        {0x27, 0x27},  // again, on a file that is read-only already
        {FILE_ATTRIBUTE_SYSTEM | 0x100 | 0x2000, FILE_ATTRIBUTE_SYSTEM},  // others ignored
        {0, FILE_ATTRIBUTE_NORMAL},
    };
    // Read-only is mirrored in the owner's write permission, which the loop checks after each set.
    // The same combined value is set twice, so setting it on an already read-only file must work.
    // Unknown bits are dropped, and 0 reads back as NORMAL.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.set);
        ASSERT_TRUE(SetFileAttributes("c:\\windows\\folderex.exe", c.set));
        EXPECT_EQ(GetFileAttributes("C:\\WINDOWS\\folderex.exe"), c.expected);
        const bool writable = (fs::status(file).permissions() & fs::perms::owner_write) != fs::perms::none;
        EXPECT_EQ(writable, !(c.expected & FILE_ATTRIBUTE_READONLY));
    }
    // Where the file system takes user extended attributes, the side table stays unused.
    const fs::path probe = scratch_ / "probe";
    write_file(probe, "");
    // Checks whether this file system accepts user extended attributes. The extended attribute is
    // used only when it is supported and the table was not chosen. The side table file next to
    // drive_c exists otherwise.
    const bool xattrs = ::setxattr(probe.c_str(), "user.probe", "1", 1, 0) == 0;
    EXPECT_EQ(has_xattr(file), xattrs && !table());
    EXPECT_EQ(fs::exists(drive_c_.parent_path() / "attributes.json"), table() || !xattrs);
}

TEST_P(Attributes, Folders)
{
    // A folder reports DIRECTORY together with any bits that are set on it.
    EXPECT_EQ(GetFileAttributes("C:\\WINDOWS"), FILE_ATTRIBUTE_DIRECTORY);
    ASSERT_TRUE(SetFileAttributes("C:\\WINDOWS\\inf", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(GetFileAttributes("C:\\WINDOWS\\inf"),
              FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY);
    // Read-only is only a mark on a folder: files can still be made in it.
    write_file(drive_c_ / "WINDOWS/inf/oem0.inf", "x");
    EXPECT_TRUE(fs::exists(drive_c_ / "WINDOWS/inf/oem0.inf"));
}

TEST_P(Attributes, AttributesFollowMovesAndCopiesAndGoWithDeletes)
{
    // Attributes travel with moves and copies. After a delete and a new write under the same name,
    // only ARCHIVE is seen, so no stored entry carries over to the new file.
    write_file(drive_c_ / "a.sys", "driver");
    ASSERT_TRUE(SetFileAttributes("C:\\a.sys", FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_HIDDEN));
    ASSERT_TRUE(MoveFileEx("C:\\a.sys", "C:\\b.sys", 0));
    EXPECT_EQ(GetFileAttributes("C:\\b.sys"), FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_HIDDEN);
    ASSERT_TRUE(CopyFile("C:\\b.sys", "C:\\c.sys", TRUE));
    EXPECT_EQ(GetFileAttributes("C:\\c.sys"), FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_HIDDEN);

    ASSERT_TRUE(DeleteFile("C:\\b.sys"));
    write_file(drive_c_ / "b.sys", "new");
    EXPECT_EQ(GetFileAttributes("C:\\b.sys"), FILE_ATTRIBUTE_ARCHIVE);  // nothing left behind
}

TEST_P(Attributes, Errors)
{
    fs::create_directories(drive_c_ / "dir");
    struct Case {
        const char* path;
        DWORD error;
    } cases[] = {
        {"C:\\dir\\missing.txt", ERROR_FILE_NOT_FOUND},
        {"C:\\nodir\\missing.txt", ERROR_PATH_NOT_FOUND},
        {"D:\\x.txt", ERROR_PATH_NOT_FOUND},
        {"C:\\dir\\a<b", ERROR_INVALID_NAME},
    };
    for (const Case& c : cases) {
        SetLastError(0);
        EXPECT_EQ(GetFileAttributes(c.path), INVALID_FILE_ATTRIBUTES) << c.path;
        EXPECT_EQ(GetLastError(), c.error) << c.path;
        SetLastError(0);
        EXPECT_FALSE(SetFileAttributes(c.path, FILE_ATTRIBUTE_NORMAL)) << c.path;
        EXPECT_EQ(GetLastError(), c.error) << c.path;
    }
}

TEST_F(TempHost, ForeignExtendedAttributeValueIsIgnored)
{
    const fs::path file = drive_c_ / "x.dat";
    write_file(file, "x");
    // Puts a value in the host's attribute slot that the host did not write. The read ignores it,
    // and the test is skipped where the file system has no user extended attributes.
    if (::setxattr(file.c_str(), "user.orbx.attributes", "garbage!", 8, 0) != 0)
        GTEST_SKIP() << "no user extended attributes on this file system";
    EXPECT_EQ(GetFileAttributes("C:\\x.dat"), FILE_ATTRIBUTE_ARCHIVE);
}

TEST_F(TempHost, DamagedSideTableReadsAsEmpty)
{
    setenv("ORBX_ATTRIBUTE_STORE", "table", 1);
    write_file(drive_c_ / "x.dat", "x");
    // An unparsable side table reads as empty, and the next set still succeeds and is read back.
    write_file(drive_c_.parent_path() / "attributes.json", "{\"broken");
    EXPECT_EQ(GetFileAttributes("C:\\x.dat"), FILE_ATTRIBUTE_ARCHIVE);
    ASSERT_TRUE(SetFileAttributes("C:\\x.dat", FILE_ATTRIBUTE_HIDDEN));
    EXPECT_EQ(GetFileAttributes("C:\\x.dat"), FILE_ATTRIBUTE_HIDDEN);
}

// ---- Temporary file names -----------------------------------------------------------------------

unsigned after(unsigned n)
{
    // Gives the next temp-name number, wrapping from 0xFFFF to 1, so 0 never comes up.
    return n == 0xFFFF ? 1 : n + 1;
}

TEST_F(TempHost, TempFileNameCreatesAnEmptyFile)
{
    char name[MAX_PATH];
    // Passing 0 lets the call pick a number and create the file. The prefix is cut to three
    // characters, so "izelp" becomes "ize", and the number appears as four upper-case hex digits.
    const UINT number = GetTempFileName("C:\\WINDOWS\\Temp", "izelp", 0, name);
    ASSERT_NE(number, 0u);
    char expected[MAX_PATH];
    std::snprintf(expected, sizeof expected, "C:\\WINDOWS\\Temp\\ize%04X.tmp", number);
    EXPECT_STREQ(name, expected);
    EXPECT_TRUE(temp_name_shape(name, "C:\\WINDOWS\\Temp\\ize")) << name;
    const fs::path file = to_native_path(name);
    ASSERT_TRUE(fs::is_regular_file(file));
    EXPECT_EQ(fs::file_size(file), 0u);

    // A folder given with its trailing backslash, and a short prefix.
    ASSERT_NE(GetTempFileName("C:\\WINDOWS\\Temp\\", "a", 0, name), 0u);
    EXPECT_TRUE(temp_name_shape(name, "C:\\WINDOWS\\Temp\\a")) << name;
    ASSERT_NE(GetTempFileName("C:\\WINDOWS\\Temp", nullptr, 0, name), 0u);
    EXPECT_TRUE(temp_name_shape(name, "C:\\WINDOWS\\Temp\\")) << name;
}

TEST_F(TempHost, TempFileNameSkipsTakenNames)
{
    char name[MAX_PATH];
    // Assumes numbers are handed out one after another. If first is 0x10, then 0x11 and 0x12 (one
    // of them in another case) are taken, so the call must skip both and return 0x13.
    const UINT first = GetTempFileName("C:\\WINDOWS\\Temp", "zel", 0, name);
    ASSERT_NE(first, 0u);
    // The next two numbers are taken, one of them in another case.
    char taken[32];
    std::snprintf(taken, sizeof taken, "zel%04X.tmp", after(first));
    write_file(drive_c_ / "WINDOWS/Temp" / taken, "in use");
    std::snprintf(taken, sizeof taken, "ZEL%04x.TMP", after(after(first)));
    write_file(drive_c_ / "WINDOWS/Temp" / taken, "in use");

    const UINT second = GetTempFileName("C:\\WINDOWS\\Temp", "zel", 0, name);
    EXPECT_EQ(second, after(after(after(first))));
    EXPECT_EQ(fs::file_size(to_native_path(name)), 0u);
}

TEST_F(TempHost, TempFileNameWithAGivenNumberMakesNoFile)
{
    char name[MAX_PATH];
    // A given number is returned as passed, but only its low 16 bits reach the name: 0x12345 gives
    // "2345". No file is created.
    EXPECT_EQ(GetTempFileName("C:\\WINDOWS\\Temp", "abcdef", 0x12345, name), 0x12345u);
    EXPECT_STREQ(name, "C:\\WINDOWS\\Temp\\abc2345.tmp");
    EXPECT_FALSE(fs::exists(to_native_path(name)));
}

TEST_F(TempHost, TempFileNameErrors)
{
    char name[MAX_PATH];
    // A missing folder gives ERROR_DIRECTORY. The folder in the second call is 253 characters, and
    // adding "\", the prefix and 8 characters makes 263, which is over MAX_PATH (260), so it gives
    // ERROR_BUFFER_OVERFLOW.
    EXPECT_EQ(GetTempFileName("C:\\nowhere", "x", 0, name), 0u);
    EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
    const std::string long_path = "C:\\" + std::string(250, 'a');
    EXPECT_EQ(GetTempFileName(long_path.c_str(), "x", 0, name), 0u);
    EXPECT_EQ(GetLastError(), ERROR_BUFFER_OVERFLOW);
}

// ---- Files and folders --------------------------------------------------------------------------

TEST_F(TempHost, CreateAndRemoveDirectory)
{
    EXPECT_TRUE(CreateDirectory("C:\\Program Files\\Orbx"));
    EXPECT_TRUE(fs::is_directory(drive_c_ / "Program Files/Orbx"));
    struct Case {
        BOOL (*call)(const char*);
        const char* path;
        DWORD error;
    } cases[] = {
        {[](const char* p) { return CreateDirectory(p); }, "C:\\PROGRAM FILES\\orbx", ERROR_ALREADY_EXISTS},
        {[](const char* p) { return CreateDirectory(p); }, "C:\\none\\sub", ERROR_PATH_NOT_FOUND},
        {RemoveDirectory, "C:\\Program Files", ERROR_DIR_NOT_EMPTY},
        {RemoveDirectory, "C:\\WINDOWS\\nothing", ERROR_FILE_NOT_FOUND},
        {RemoveDirectory, "C:\\none\\sub", ERROR_PATH_NOT_FOUND},
        {RemoveDirectory, "C:\\file.txt", ERROR_DIRECTORY},
    };
    // The file is written before the loop so that the ERROR_DIRECTORY case finds it.
    write_file(drive_c_ / "file.txt", "x");
    for (const Case& c : cases) {
        SetLastError(0);
        EXPECT_FALSE(c.call(c.path)) << c.path;
        EXPECT_EQ(GetLastError(), c.error) << c.path;
    }
    // A read-only folder cannot be removed, even though files can still be made in it. Clearing
    // the mark allows removal under any case.
    ASSERT_TRUE(SetFileAttributes("C:\\Program Files\\Orbx", FILE_ATTRIBUTE_READONLY));
    EXPECT_FALSE(RemoveDirectory("C:\\Program Files\\Orbx"));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    ASSERT_TRUE(SetFileAttributes("C:\\Program Files\\Orbx", FILE_ATTRIBUTE_NORMAL));
    EXPECT_TRUE(RemoveDirectory("c:\\program files\\ORBX"));
    EXPECT_FALSE(fs::exists(drive_c_ / "Program Files/Orbx"));
}

TEST_F(TempHost, DeleteFileHonoursReadOnly)
{
    write_file(drive_c_ / "WINDOWS/system32/QVEPROT5.SYS", "image");
    // A read-only file is refused with ACCESS_DENIED and stays on disk until the mark is cleared.
    ASSERT_TRUE(SetFileAttributes("C:\\WINDOWS\\system32\\qveprot5.sys", FILE_ATTRIBUTE_READONLY));
    SetLastError(0);
    EXPECT_FALSE(DeleteFile("C:\\WINDOWS\\system32\\qveprot5.sys"));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(fs::exists(drive_c_ / "WINDOWS/system32/QVEPROT5.SYS"));

    ASSERT_TRUE(SetFileAttributes("C:\\WINDOWS\\system32\\qveprot5.sys", FILE_ATTRIBUTE_NORMAL));
    EXPECT_TRUE(DeleteFile("C:\\WINDOWS\\system32\\qveprot5.sys"));
    EXPECT_FALSE(fs::exists(drive_c_ / "WINDOWS/system32/QVEPROT5.SYS"));

    struct Case {
        const char* path;
        DWORD error;
    } cases[] = {
        {"C:\\WINDOWS\\system32\\qveprot5.sys", ERROR_FILE_NOT_FOUND},
        {"C:\\none\\x.sys", ERROR_PATH_NOT_FOUND},
        {"C:\\WINDOWS", ERROR_ACCESS_DENIED},
    };
    // After the deletion, the same name gives FILE_NOT_FOUND, a missing folder gives
    // PATH_NOT_FOUND, and a folder gives ACCESS_DENIED.
    for (const Case& c : cases) {
        SetLastError(0);
        EXPECT_FALSE(DeleteFile(c.path)) << c.path;
        EXPECT_EQ(GetLastError(), c.error) << c.path;
    }
}

// Collects the names in a folder without order. directory_iterator never yields "." or "..".
std::set<std::string> names_in(const fs::path& dir)
{
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.insert(e.path().filename().string());
    return names;
}

TEST_F(TempHost, CopyFile)
{
    const fs::path source = scratch_ / "setup/folderex.exe";
    fs::create_directories(source.parent_path());
    write_file(source, "new tool");
    // The source lies in scratch and is reached through Z:. It is backdated by 48 hours, so a
    // matching write time afterwards shows the time was copied rather than set by the copy.
    fs::last_write_time(source, fs::file_time_type::clock::now() - std::chrono::hours(48));
    ASSERT_TRUE(SetFileAttributes(win(source).c_str(), FILE_ATTRIBUTE_HIDDEN));
    const fs::path target = drive_c_ / "WINDOWS/folderex.exe";

    ASSERT_TRUE(CopyFile(win(source).c_str(), "C:\\WINDOWS\\folderex.exe", FALSE));
    EXPECT_EQ(read_file(target), "new tool");
    EXPECT_EQ(GetFileAttributes("C:\\WINDOWS\\folderex.exe"), FILE_ATTRIBUTE_HIDDEN);
    EXPECT_EQ(fs::last_write_time(target), fs::last_write_time(source));

    write_file(source, "newer tool");
    SetLastError(0);
    // With fail-if-exists, an existing target is refused even when named in another case, and it
    // is left unchanged. Without the flag, the copy replaces it.
    EXPECT_FALSE(CopyFile(win(source).c_str(), "C:\\windows\\FOLDEREX.exe", TRUE));
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
    EXPECT_EQ(read_file(target), "new tool");

    EXPECT_TRUE(CopyFile(win(source).c_str(), "C:\\windows\\FOLDEREX.exe", FALSE));  // replaced
    EXPECT_EQ(read_file(target), "newer tool");

    // Makes the target read-only. The cases then cover a read-only target, the source copied onto
    // itself, a missing source file or folder, a folder as source or target, and a missing target
    // folder.
    ASSERT_TRUE(SetFileAttributes("C:\\WINDOWS\\folderex.exe", FILE_ATTRIBUTE_READONLY));
    struct Case {
        std::string from;
        std::string to;
        DWORD error;
    } cases[] = {
        {win(source), "C:\\WINDOWS\\folderex.exe", ERROR_ACCESS_DENIED},  // read-only target
        {win(source), win(source), ERROR_SHARING_VIOLATION},
        {"C:\\missing.exe", "C:\\x.exe", ERROR_FILE_NOT_FOUND},
        {"C:\\none\\missing.exe", "C:\\x.exe", ERROR_PATH_NOT_FOUND},
        {"C:\\WINDOWS", "C:\\x.exe", ERROR_ACCESS_DENIED},
        {win(source), "C:\\WINDOWS\\system32", ERROR_ACCESS_DENIED},
        {win(source), "C:\\none\\x.exe", ERROR_PATH_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SetLastError(0);
        EXPECT_FALSE(CopyFile(c.from.c_str(), c.to.c_str(), FALSE)) << c.from << " -> " << c.to;
        EXPECT_EQ(GetLastError(), c.error) << c.from << " -> " << c.to;
    }
    // None of the failures touched the target, and the folder listing shows only the default
    // entries plus the copied file.
    EXPECT_EQ(read_file(target), "newer tool");
    // No half-made copies are left behind.
    EXPECT_EQ(names_in(drive_c_ / "WINDOWS"),
              (std::set<std::string>{"Temp", "folderex.exe", "inf", "system32"}));
}

TEST_F(TempHost, MoveFileEx)
{
    write_file(drive_c_ / "a.txt", "a");
    write_file(drive_c_ / "b.txt", "b");
    SetLastError(0);
    // Without REPLACE_EXISTING, a target that exists under another case gives ALREADY_EXISTS. With
    // the flag, it is replaced and the source goes away.
    EXPECT_FALSE(MoveFileEx("C:\\a.txt", "C:\\B.TXT", 0));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(read_file(drive_c_ / "b.txt"), "b");

    ASSERT_TRUE(MoveFileEx("C:\\a.txt", "C:\\B.TXT", MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(read_file(drive_c_ / "b.txt"), "a");
    EXPECT_FALSE(fs::exists(drive_c_ / "a.txt"));

    // Only the case changes: the new spelling is kept.
    ASSERT_TRUE(MoveFileEx("C:\\b.txt", "C:\\Readme.TXT", 0));
    // When the target is the source itself in another case, it does not count as existing.
    ASSERT_TRUE(MoveFileEx("C:\\readme.txt", "C:\\README.txt", 0));
    EXPECT_TRUE(names_in(drive_c_).count("README.txt"));
    EXPECT_FALSE(names_in(drive_c_).count("Readme.TXT"));

    // Folders move too, but never replace.
    fs::create_directories(drive_c_ / "old/sub");
    // A folder moves with everything inside it.
    ASSERT_TRUE(MoveFileEx("C:\\old", "C:\\new", 0));
    EXPECT_TRUE(fs::is_directory(drive_c_ / "new/sub"));

    write_file(drive_c_ / "ro.txt", "ro");
    ASSERT_TRUE(SetFileAttributes("C:\\ro.txt", FILE_ATTRIBUTE_READONLY));
    struct Case {
        const char* from;
        const char* to;
        DWORD flags;
        DWORD error;
    } cases[] = {
        {"C:\\README.txt", "C:\\ro.txt", MOVEFILE_REPLACE_EXISTING, ERROR_ACCESS_DENIED},
        {"C:\\README.txt", "C:\\new", MOVEFILE_REPLACE_EXISTING, ERROR_ACCESS_DENIED},
        {"C:\\README.txt", "C:\\x.txt", MOVEFILE_DELAY_UNTIL_REBOOT, ERROR_NOT_SUPPORTED},
        {"C:\\missing.txt", "C:\\x.txt", 0, ERROR_FILE_NOT_FOUND},
        {"C:\\README.txt", "C:\\none\\x.txt", 0, ERROR_PATH_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SetLastError(0);
        EXPECT_FALSE(MoveFileEx(c.from, c.to, c.flags)) << c.from << " -> " << c.to;
        EXPECT_EQ(GetLastError(), c.error) << c.from << " -> " << c.to;
    }
    // The read-only target survived every attempt.
    EXPECT_EQ(read_file(drive_c_ / "ro.txt"), "ro");
}

// ---- Directory search ---------------------------------------------------------------------------

TEST(Wildcards, Match)
{
    // Matching ignores case, including the code-page letters in the "caf" case. '*' also matches
    // nothing, '?' matches exactly one character, and "*.*" and "noext.*" match names without a
    // dot.
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    } cases[] = {
        {"*.lng", "English.lng", true},   {"*.lng", "OTHER.LNG", true},
        {"*.lng", "x.lngx", false},       {"*.lng", "lng", false},
        {"a?c", "abc", true},             {"a?c", "ac", false},
        {"a?c", "abbc", false},           {"*", "", true},
        {"*", "anything.at.all", true},   {"*.*", "noext", true},
        {"*.*", "a.b.c", true},           {"noext.*", "noext", true},
        {"*a*b", "xaybzb", true},         {"*a*b", "xaybz", false},
        {"**?", "x", true},               {"?", "", false},
        {"E*.LNG", "english.lng", true},  {"caf\xC9", "caf\xE9", true},  // É and é
        {"readme.txt", "README.TXT", true}, {"readme.txt", "readme.txt.bak", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(wildcard_match(c.pattern, c.name), c.match) << c.pattern << " vs " << c.name;
}

class FindFiles : public TempHost {
protected:
    // Makes a folder with files of mixed case, a subfolder and one UTF-8 name that the code page
    // cannot hold.
    void SetUp() override
    {
        TempHost::SetUp();
        dir_ = drive_c_ / "Program Files/Orbx";
        fs::create_directories(dir_ / "sub");
        // 1234 bytes, so the search's reported size can be checked.
        write_file(dir_ / "English.lng", std::string(1234, 'x'));
        write_file(dir_ / "other.LNG", "");
        write_file(dir_ / "README.txt", "");
        write_file(dir_ / "noext", "");
        write_file(dir_ / "\xE4\xB8\xAD.lng", "");  // a name the Windows side cannot hold
    }

    // Every name the search gives, in order.
    static std::vector<std::string> find_all(const std::string& pattern)
    {
        std::vector<std::string> names;
        WIN32_FIND_DATA data;
        // Returns an empty list when the first call fails. Otherwise it reads entries until
        // FindNextFile fails, which must end with ERROR_NO_MORE_FILES, and the close must succeed.
        const HFIND h = FindFirstFile(pattern.c_str(), &data);
        if (h == INVALID_FIND_HANDLE)
            return names;
        do
            names.emplace_back(data.cFileName);
        while (FindNextFile(h, &data));
        EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
        EXPECT_TRUE(FindClose(h));
        return names;
    }

    // The names the file system lists, in its order, that the pattern matches.
    std::vector<std::string> listed(const std::string& pattern) const
    {
        std::vector<std::string> names;
        // Reads the folder in its native order so the search's order can be compared with it. It
        // keeps "." and "..", and drops the entry starting with the first byte of the name the
        // code page cannot hold, because the search skips that name.
        DIR* d = ::opendir(dir_.c_str());
        while (const dirent* e = ::readdir(d))
            if (wildcard_match(pattern, e->d_name) && std::strncmp(e->d_name, "\xE4", 1) != 0)
                names.emplace_back(e->d_name);
        ::closedir(d);
        return names;
    }

    fs::path dir_;
};

TEST_F(FindFiles, PatternsInFileSystemOrder)
{
    struct Case {
        const char* pattern;
        std::set<std::string> names;
    } cases[] = {
        {"*.lng", {"English.lng", "other.LNG"}},
        {"*.*", {".", "..", "English.lng", "other.LNG", "README.txt", "noext", "sub"}},
        {"*", {".", "..", "English.lng", "other.LNG", "README.txt", "noext", "sub"}},
        {"??????.TXT", {"README.txt"}},
        {"noext.*", {"noext"}},
        {"e*", {"English.lng"}},
        {"SUB", {"sub"}},
    };
    // Each pattern must find exactly the expected names in the native listing order. "." and ".."
    // appear in a subfolder, and "SUB" finds the folder "sub".
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        const auto found = find_all("C:\\program files\\orbx\\" + std::string(c.pattern));
        EXPECT_EQ(std::set<std::string>(found.begin(), found.end()), c.names);
        EXPECT_EQ(found, listed(c.pattern));
    }
}

TEST_F(FindFiles, EntryDetails)
{
    WIN32_FIND_DATA data;
    // Marker bytes in every field make any field the call left unset show up.
    std::memset(&data, poison, sizeof data);
    HFIND h = FindFirstFile("C:\\Program Files\\Orbx\\english.*", &data);
    ASSERT_NE(h, INVALID_FIND_HANDLE);
    EXPECT_STREQ(data.cFileName, "English.lng");
    EXPECT_EQ(data.nFileSizeLow, 1234u);
    EXPECT_EQ(data.nFileSizeHigh, 0u);
    EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_ARCHIVE);
    EXPECT_STREQ(data.cAlternateFileName, "");
    // The write time as a FILETIME: 100-ns ticks since 1601.
    const auto ticks = (ULONGLONG{data.ftLastWriteTime.dwHighDateTime} << 32) | data.ftLastWriteTime.dwLowDateTime;
    struct stat st {};
    ASSERT_EQ(::stat((dir_ / "English.lng").c_str(), &st), 0);
    // Dividing by 10,000,000 gives seconds since 1601, and subtracting the seconds from 1601 to
    // 1970 gives Unix time, compared to the whole second.
    EXPECT_EQ(ticks / 10000000 - 11644473600ull, static_cast<ULONGLONG>(st.st_mtime));
    // Only one name matches, so there is no next entry.
    EXPECT_FALSE(FindNextFile(h, &data));
    EXPECT_TRUE(FindClose(h));

    h = FindFirstFile("C:\\Program Files\\Orbx\\sub", &data);
    ASSERT_NE(h, INVALID_FIND_HANDLE);
    EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_TRUE(FindClose(h));
}

TEST_F(FindFiles, DriveRootHasNoDotEntries)
{
    // A drive root lists only the folders in it, without "." or "..".
    const auto found = find_all("C:\\*");
    EXPECT_EQ(std::set<std::string>(found.begin(), found.end()),
              (std::set<std::string>{"Program Files", "WINDOWS"}));
}

TEST_F(FindFiles, RelativePatternAndFailures)
{
    fs::current_path(dir_);
    // A pattern without a folder is searched in the current directory.
    EXPECT_EQ(find_all("*.txt"), std::vector<std::string>{"README.txt"});

    struct Case {
        const char* pattern;
        DWORD error;
    } cases[] = {
        {"C:\\Program Files\\Orbx\\*.dll", ERROR_FILE_NOT_FOUND},
        {"C:\\Program Files\\Orbx\\", ERROR_FILE_NOT_FOUND},
        {"C:\\Program Files\\None\\*", ERROR_PATH_NOT_FOUND},
        {"C:\\Program Files\\Orbx\\a|b", ERROR_INVALID_NAME},
    };
    for (const Case& c : cases) {
        WIN32_FIND_DATA data;
        SetLastError(0);
        EXPECT_EQ(FindFirstFile(c.pattern, &data), INVALID_FIND_HANDLE) << c.pattern;
        EXPECT_EQ(GetLastError(), c.error) << c.pattern;
    }
}

TEST_F(FindFiles, HandlesAreCheckedAndClosedOnce)
{
    WIN32_FIND_DATA data;
    const HFIND h = FindFirstFile("C:\\Program Files\\Orbx\\*", &data);
    ASSERT_NE(h, INVALID_FIND_HANDLE);
    EXPECT_TRUE(FindClose(h));
    SetLastError(0);
    // A closed handle is rejected by both FindClose and FindNextFile with ERROR_INVALID_HANDLE,
    // and INVALID_FIND_HANDLE is rejected as well.
    EXPECT_FALSE(FindClose(h));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    SetLastError(0);
    EXPECT_FALSE(FindNextFile(h, &data));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(FindNextFile(INVALID_FIND_HANDLE, &data));
}

}  // namespace
