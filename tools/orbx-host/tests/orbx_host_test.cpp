// orbx-host run as a user runs it: arguments in, text and exit code out.
#include "winhost/registry.h"
#include "testing/paths.h"
#include "testing/temp_host_root.h"

#include "run_orbx_host.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <thread>
#include <vector>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace fs = std::filesystem;
using namespace winhost;

namespace {

// Returns only the permission bits (the low 07777: special bits plus rwx) of the path itself,
// since lstat does not follow a symbolic link; a failed lstat gives 0, so a missing path reads as
// mode 0 instead of failing the test.
unsigned mode_of(const fs::path& path)
{
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Reads the whole file as raw bytes; a missing or unreadable file yields an empty string, the same
// as an existing empty file.
std::string content_of(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Starts `orbx-host init` with its output to a file.
pid_t start_init(const fs::path& output)
{
    // The child below sets up its descriptors and execs; only the parent reaches the return, with
    // the child's pid or -1 when fork failed, which the caller's ASSERT_GT catches.
    const pid_t child = ::fork();
    if (child == 0) {
        // Stdin comes from /dev/null so init cannot wait on input, and stdout and stderr share one
        // file so the test reads the whole conversation in order; mode 0600 keeps the output
        // private.
        const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int null = ::open("/dev/null", O_RDONLY);
        // Distinct exit codes tell the parent what went wrong: 126 when a descriptor could not be
        // opened, 127 when execl returned. _exit is used so the forked copy of the test process
        // runs no atexit handlers and flushes no shared buffers.
        if (out < 0 || null < 0)
            ::_exit(126);
        ::dup2(null, 0);
        ::dup2(out, 1);
        ::dup2(out, 2);
        ::execl(orbx_testing::built("orbx-host"), orbx_testing::built("orbx-host"), "init", nullptr);
        ::_exit(127);
    }
    return child;
}

// The exit code of a child, or -1 when it has not ended by the deadline (it is killed then).
int exit_code_by(pid_t child, std::chrono::steady_clock::time_point deadline)
{
    // Polls with WNOHANG every 20 ms: a result of 0 means still running, the child's pid means it
    // ended, and a negative result means waitpid itself failed. A child ended by a signal gives
    // -1, because WIFEXITED is false.
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (done < 0)
            return -1;
        // Past the deadline the child is killed and then reaped with a blocking waitpid, so no
        // zombie is left behind; callers share one absolute deadline, so the total wait stays
        // bounded however many children there are.
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Each test gets its own temporary host root. root_ must stay declared after host_, because
// members are initialised in declaration order and root_ reads host_.root().
class OrbxHostTest : public ::testing::Test {
protected:

    // Runs orbx-host with the given argument string and gives back its exit code and captured
    // output.
    static Outcome run(const std::string& args) { return run_orbx_host(args); }

    orbx_testing::TempHostRoot host_{"orbx-tool"};
    const fs::path root_ = host_.root();
};

TEST_F(OrbxHostTest, InitCreatesTheRootAndInfoDescribesIt)
{
    // On a new root, init prints only the root path and a newline, and leaves a registry.db
    // behind.
    const Outcome init = run("init");
    EXPECT_EQ(init.code, 0) << init.out;
    EXPECT_EQ(init.out, root_.string() + "\n");
    EXPECT_TRUE(fs::exists(root_ / "registry.db"));
    const Outcome info = run("info");
    EXPECT_EQ(info.code, 0) << info.out;
    EXPECT_NE(info.out.find("5.1 build 2600, Service Pack 2"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("WINDOWS/system32/drivers/"), std::string::npos) << info.out;
}

// init plays the setup package: a fresh installation has its first run ahead; a machine set up
// already keeps its state; uninstall takes the marks away (not the profiles), so that the next
// installation has the same first run.
TEST_F(OrbxHostTest, InitWritesAFreshInstallationsValuesOnceAndUninstallTakesThemAway)
{
    // Each call runs a fresh query, so every check sees the registry as it is at that moment.
    const auto product = [&] { return run("reg query 'HKLM\\SOFTWARE\\ORBX420'").out; };
    // True only when all four values appear; each expected line is the value name, four spaces,
    // the type, four spaces and the data.
    const auto fresh = [&](const std::string& values) {
        for (const char* line : {"FirstTime    REG_SZ    1\n", "SetupStatus    REG_SZ    0\n",
                                 "DisplaySelectUtility    REG_SZ    1\n", "FirstInstall    REG_SZ    1\n"})
            if (values.find(line) == std::string::npos)
                return false;
        return true;
    };
    ASSERT_EQ(run("init").code, 0);
    EXPECT_TRUE(fresh(product())) << product();

    // Change two marks and add a profile. The second init must keep SetupStatus at 255 and not
    // reset it to 0, which shows that the fresh values are written only when they are missing.
    ASSERT_EQ(run("reg add 'HKLM\\SOFTWARE\\ORBX420' /v SetupStatus /d 255 /f").code, 0);
    ASSERT_EQ(run("reg add 'HKLM\\SOFTWARE\\ORBX420' /v FirstTime /d 2 /f").code, 0);
    ASSERT_EQ(run("reg add 'HKLM\\SOFTWARE\\ORBX420' /v Profile1 /t REG_BINARY /d 0102 /f").code, 0);
    ASSERT_EQ(run("init").code, 0);
    EXPECT_NE(product().find("SetupStatus    REG_SZ    255\n"), std::string::npos) << product();

    // Uninstall removes the marks but keeps Profile1. The init that follows writes the fresh
    // values again.
    const Outcome uninstall = run("uninstall");
    ASSERT_EQ(uninstall.code, 0) << uninstall.out;
    EXPECT_EQ(product().find("SetupStatus"), std::string::npos) << product();
    EXPECT_NE(product().find("Profile1    REG_BINARY    0102"), std::string::npos) << product();
    ASSERT_EQ(run("init").code, 0);
    EXPECT_TRUE(fresh(product())) << product();
}

TEST_F(OrbxHostTest, AddStoresEachTypeAsRegExeDoes)
{
    // args follows the key path in a reg add command; data is the raw bytes expected in the store,
    // including terminators.
    struct Case {
        const char* args;
        DWORD type;
        std::string data;
    };
    // Worked bytes: "hello" is stored as 6 bytes with its NUL. /v without /d stores a lone NUL.
    // /ve names the default value "". A DWORD of 10 is stored little-endian as 0a 00 00 00. The
    // type name is taken in any case. A QWORD of 0x100000002 is stored as 02 00 00 00 01 00 00 00.
    // A MULTI_SZ ends with a double NUL, and /s sets the separator.
    const Case cases[] = {
        {"/v Text /d 'hello'", REG_SZ, std::string("hello\0", 6)},
        {"/v Empty", REG_SZ, std::string("\0", 1)},
        {"/ve /d 'default'", REG_SZ, std::string("default\0", 8)},
        {"/v Path /t REG_EXPAND_SZ /d '%SystemRoot%'", REG_EXPAND_SZ,
         std::string("%SystemRoot%\0", 13)},
        {"/v Number /t reg_dword /d 10", REG_DWORD, std::string("\x0a\0\0\0", 4)},
        {"/v Hex /t REG_DWORD /d 0xFFFFFFFF", REG_DWORD, std::string("\xff\xff\xff\xff", 4)},
        {"/v Blob /t REG_BINARY /d 50524f46", REG_BINARY, "PROF"},
        {"/v List /t REG_MULTI_SZ /d 'a\\0bc'", REG_MULTI_SZ, std::string("a\0bc\0\0", 6)},
        {"/v List2 /t REG_MULTI_SZ /s , /d 'x,y'", REG_MULTI_SZ, std::string("x\0y\0\0", 5)},
        {"/v Big /t REG_QWORD /d 0x100000002", REG_QWORD, std::string("\2\0\0\0\1\0\0\0", 8)},
        {"/v Most /t reg_qword /d 18446744073709551615", REG_QWORD, std::string(8, '\xff')},
    };
    // /f on every add, so no case waits on an overwrite question.
    for (const Case& c : cases) {
        const Outcome r = run(std::string("reg add 'HKLM\\SOFTWARE\\ORBX420' ") + c.args + " /f");
        ASSERT_EQ(r.code, 0) << c.args << ": " << r.out;
    }
    // Reads back through the registry library, not through orbx-host's query, so the raw type and
    // bytes are compared instead of their printed form.
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\ORBX420", KEY_READ, &key), 0);
    // Must stay in the same order as cases, because index i pairs each name with its case; "" is
    // the name of the default value written by /ve.
    const char* names[] = {"Text", "Empty", "", "Path", "Number", "Hex", "Blob", "List", "List2",
                           "Big", "Most"};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        DWORD type = 0;
        // 64 bytes is enough, since the longest expected data is 13 bytes.
        BYTE data[64];
        DWORD size = sizeof data;
        ASSERT_EQ(RegQueryValueEx(key, names[i], &type, data, &size), 0) << names[i];
        EXPECT_EQ(type, cases[i].type) << names[i];
        EXPECT_EQ(std::string(reinterpret_cast<char*>(data), size), cases[i].data) << names[i];
    }
    RegCloseKey(key);
}

TEST_F(OrbxHostTest, BadCommandLinesAreRefusedWithAReason)
{
    struct Case {
        const char* args;
        int code;
        const char* says;
    };
    // Exit code 2 marks a malformed command line and 1 a failure while running. 4294967296 is one
    // past the largest DWORD and 18446744073709551616 one past the largest QWORD. 'a\0\0b' and
    // '\0b' would each need an empty string inside the list.
    const Case cases[] = {
        {"", 2, "Usage: orbx-host COMMAND"},
        {"frobnicate", 2, "unknown command \"frobnicate\""},
        {"reg", 2, "orbx-host reg query KEY"},
        {"reg query 'HKXX\\SOFTWARE'", 2, "must start with HKLM, HKCU, HKCR, HKU or HKCC"},
        {"reg add 'HKLM\\S' /v N /t REG_DWORD /d 12x /f", 2, "REG_DWORD data must be a number"},
        {"reg add 'HKLM\\S' /v N /t REG_DWORD /d 4294967296 /f", 2, "REG_DWORD data"},
        {"reg add 'HKLM\\S' /v N /t REG_BINARY /d abc /f", 2, "even number of digits"},
        {"reg add 'HKLM\\S' /v N /t REG_MULTI_SZ /d 'a\\0\\0b' /f", 2, "cannot hold an empty string"},
        {"reg add 'HKLM\\S' /v N /t REG_MULTI_SZ /d '\\0b' /f", 2, "cannot hold an empty string"},
        {"reg add 'HKLM\\S' /v N /t REG_BINARY /d zz /f", 2, "is not hexadecimal data"},
        {"reg add 'HKLM\\S' /v N /t REG_LINK /d 1 /f", 2, "unknown type \"REG_LINK\""},
        {"reg add 'HKLM\\S' /v N /t REG_QWORD /d 18446744073709551616 /f", 2, "REG_QWORD data"},
        {"reg add 'HKLM\\S' /v N /t REG_QWORD /d 0x1g /f", 2, "REG_QWORD data must be a number"},
        {"reg add 'HKLM\\S' /v", 2, "/v needs a value"},
        {"reg delete 'HKLM\\S' /v a /va", 2, "exclude each other"},
        {"reg query 'HKLM\\Missing'", 1,
         "ERROR: The system was unable to find the specified registry key or value."},
        {"reg import /nonexistent.reg", 1, "/nonexistent.reg"},
        {"reg delete 'HKLM'", 2, "a root key cannot be deleted"},
    };
    // Only a substring of the message is checked, so the wording around it may change.
    for (const Case& c : cases) {
        const Outcome r = run(c.args);
        EXPECT_EQ(r.code, c.code) << c.args << ": " << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << ": " << r.out;
    }
}

TEST_F(OrbxHostTest, WithoutATerminalOverwritingAndDeletingNeedTheForceFlag)
{
    // Without /f the first add succeeds because the value does not exist yet. The overwrite and
    // the key delete that follow are both refused with code 1, and the query shows FirstTime still
    // at 1.
    ASSERT_EQ(run("reg add 'HKLM\\SOFTWARE\\ORBX420' /v FirstTime /d 1").code, 0);
    const Outcome overwrite = run("reg add 'HKLM\\SOFTWARE\\ORBX420' /v FirstTime /d 2");
    EXPECT_EQ(overwrite.code, 1);
    EXPECT_NE(overwrite.out.find("add /f"), std::string::npos) << overwrite.out;
    const Outcome del = run("reg delete 'HKLM\\SOFTWARE\\ORBX420'");
    EXPECT_EQ(del.code, 1);
    const Outcome query = run("reg query 'HKLM\\SOFTWARE\\ORBX420' /v FirstTime");
    EXPECT_NE(query.out.find("FirstTime    REG_SZ    1\n"), std::string::npos) << query.out;

    // With /f, deleting the value and then the key succeed, and a query of either then fails with
    // code 1.
    EXPECT_EQ(run("reg delete 'HKLM\\SOFTWARE\\ORBX420' /v FirstTime /f").code, 0);
    EXPECT_EQ(run("reg query 'HKLM\\SOFTWARE\\ORBX420' /v FirstTime").code, 1);
    EXPECT_EQ(run("reg delete 'HKLM\\SOFTWARE\\ORBX420' /f").code, 0);
    EXPECT_EQ(run("reg query 'HKLM\\SOFTWARE\\ORBX420'").code, 1);
}

TEST_F(OrbxHostTest, QueryShowsValuesAndWithSlashSTheWholeTree)
{
    ASSERT_EQ(run("reg add 'HKCU\\Software\\A\\B' /v Deep /t REG_DWORD /d 7 /f").code, 0);
    ASSERT_EQ(run("reg add 'HKCU\\Software\\A' /v Top /d x /f").code, 0);
    // Without /s the layout is: a blank line, the full key name, its values indented four spaces,
    // a blank line, then the subkeys by name only. A DWORD is printed in hex without padding, so 7
    // shows as 0x7.
    const Outcome flat = run("reg query 'HKEY_CURRENT_USER\\Software\\A'");
    EXPECT_EQ(flat.out,
              "\nHKEY_CURRENT_USER\\Software\\A\n    Top    REG_SZ    x\n\n"
              "HKEY_CURRENT_USER\\Software\\A\\B\n\n");
    const Outcome tree = run("reg query 'HKCU\\Software\\A' /s");
    EXPECT_EQ(tree.out,
              "\nHKEY_CURRENT_USER\\Software\\A\n    Top    REG_SZ    x\n\n"
              "HKEY_CURRENT_USER\\Software\\A\\B\n    Deep    REG_DWORD    0x7\n\n");
}

TEST_F(OrbxHostTest, ExportThenImportRestoresTheKeyInBothFormats)
{
    // Runs once with the default format and once with /regedit4. Both iterations write the same
    // file, so /y is needed each time; without /y the export must fail with code 1.
    for (const char* format : {"", "/regedit4"}) {
        ASSERT_EQ(run("reg add 'HKLM\\SOFTWARE\\ORBX420' /v Profile1 /t REG_BINARY /d 0102 /f").code, 0);
        const fs::path file = host_.base() / "profiles.reg";
        ASSERT_EQ(run("reg export 'HKLM\\SOFTWARE\\ORBX420' " + file.string() + " /y " + format).code, 0);
        EXPECT_EQ(run("reg export 'HKLM\\SOFTWARE\\ORBX420' " + file.string()).code, 1)
            << "an existing file is not overwritten without /y";
        // The whole key is deleted before import, so the value can only come back from the file.
        ASSERT_EQ(run("reg delete 'HKLM\\SOFTWARE\\ORBX420' /f").code, 0);
        const Outcome imported = run("reg import " + file.string());
        ASSERT_EQ(imported.code, 0) << imported.out;
        const Outcome query = run("reg query 'HKLM\\SOFTWARE\\ORBX420' /v Profile1");
        EXPECT_NE(query.out.find("Profile1    REG_BINARY    0102"), std::string::npos)
            << format << query.out;
    }
}

TEST_F(OrbxHostTest, ImportOfABrokenFileNamesTheLineAndChangesNothing)
{
    const fs::path file = host_.base() / "broken.reg";
    std::ofstream(file) << "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\New]\n\"a\"=\"1\"\n\"b\"=dword:xyz\n";
    const Outcome r = run("reg import " + file.string());
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("line 5"), std::string::npos) << r.out;
    EXPECT_EQ(run("reg query 'HKLM\\SOFTWARE\\New'").code, 1);
}

// Writes straight through the registry library, bypassing orbx-host's parser, so data the tool
// itself would refuse can be planted. A failing ASSERT here returns only from this helper, not
// from the calling test.
void set_value(HKEY root, const std::string& path, const std::string& name, DWORD type,
               const std::string& data)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(root, path, KEY_ALL_ACCESS, &key, nullptr), 0) << path;
    EXPECT_EQ(RegSetValueEx(key, name, type, reinterpret_cast<const BYTE*>(data.data()),
                            static_cast<DWORD>(data.size())),
              0)
        << name;
    RegCloseKey(key);
}

TEST_F(OrbxHostTest, QueryShowsEachTypeAsRegExeDoesAndEscapesControlCharacters)
{
    // shown is the exact value line expected from a query. Control characters appear as \x with
    // two uppercase hex digits, list separators as \0, and the final terminators are dropped.
    const struct {
        const char* name;
        DWORD type;
        std::string data;
        const char* shown;
    } cases[] = {
        {"Q", REG_QWORD, std::string("\x02\0\0\0\x01\0\0\0", 8), "    Q    REG_QWORD    0x100000002\n"},
        {"M", REG_MULTI_SZ, std::string("one\0two\0three\0\0", 15),
         "    M    REG_MULTI_SZ    one\\0two\\0three\n"},
        {"Path", REG_SZ, std::string("C:\\Windows\0", 11), "    Path    REG_SZ    C:\\Windows\n"},
        {"Esc", REG_SZ, std::string("\x1b[2J\x1b]0;x\x07\0", 11),
         "    Esc    REG_SZ    \\x1B[2J\\x1B]0;x\\x07\n"},
        {"bell\x07", REG_EXPAND_SZ, std::string("a\rb\0", 4),
         "    bell\\x07    REG_EXPAND_SZ    a\\x0Db\n"},
        {"ML", REG_MULTI_SZ, std::string("l\n1\0\x1b\0\0", 7), "    ML    REG_MULTI_SZ    l\\x0A1\\0\\x1B\n"},
        // Written by another program: an empty string inside the list shows, and what follows it.
        {"ME", REG_MULTI_SZ, std::string("a\0\0b\0\0", 6), "    ME    REG_MULTI_SZ    a\\0\\0b\n"},
        {"M0", REG_MULTI_SZ, std::string("\0\0", 2), "    M0    REG_MULTI_SZ    \n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        set_value(HKEY_LOCAL_MACHINE, "SOFTWARE\\Show", c.name, c.type, c.data);
        const Outcome one = run(std::string("reg query 'HKLM\\SOFTWARE\\Show' /v '") + c.name + "'");
        EXPECT_EQ(one.code, 0) << one.out;
        EXPECT_EQ(one.out, std::string("\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Show\n") + c.shown + "\n");
    }
    // This subkey's own name holds an escape character, so both the /s walk and the plain listing
    // must escape key names as well as values.
    set_value(HKEY_LOCAL_MACHINE, "SOFTWARE\\Show\\Sub\x1b[1m", "", REG_SZ, std::string("\0", 1));
    const Outcome all = run("reg query 'HKLM\\SOFTWARE\\Show' /s");
    EXPECT_EQ(all.code, 0) << all.out;
    for (const auto& c : cases)
        EXPECT_NE(all.out.find(c.shown), std::string::npos) << c.name;
    EXPECT_NE(all.out.find("HKEY_LOCAL_MACHINE\\SOFTWARE\\Show\\Sub\\x1B[1m\n"), std::string::npos) << all.out;
    // No raw escape byte may appear anywhere in the output.
    EXPECT_EQ(all.out.find('\x1b'), std::string::npos) << all.out;
    const Outcome flat = run("reg query 'HKLM\\SOFTWARE\\Show'");
    EXPECT_NE(flat.out.find("HKEY_LOCAL_MACHINE\\SOFTWARE\\Show\\Sub\\x1B[1m\n"), std::string::npos) << flat.out;
}

TEST_F(OrbxHostTest, QueryAndExportWalkTheDeepestKeys)
{
    // Starts with 2 levels and adds 510 more (i runs from 2 to 511), for 512 levels below HKCU.
    std::string path = "Software\\Deep";
    for (int i = 2; i < 512; ++i)
        path += "\\L";
    set_value(HKEY_CURRENT_USER, path, "bottom", REG_DWORD, std::string("\x2a\0\0\0", 4));
    const Outcome tree = run("reg query 'HKCU\\Software\\Deep' /s");
    ASSERT_EQ(tree.code, 0) << tree.out.substr(0, 200);
    EXPECT_NE(tree.out.find("HKEY_CURRENT_USER\\" + path + "\n    bottom    REG_DWORD    0x2a\n"),
              std::string::npos);
    const fs::path file = host_.base() / "deep.reg";
    const Outcome exported = run("reg export 'HKCU\\Software\\Deep' " + file.string() + " /y");
    ASSERT_EQ(exported.code, 0) << exported.out;
    // The test expects an add one level deeper to fail with code 1, so both the query and the
    // export above walked the deepest tree the store accepts.
    EXPECT_EQ(run("reg add 'HKCU\\" + path + "\\Deeper' /f").code, 1);
}

TEST_F(OrbxHostTest, EveryRootIsTakenByItsLongAndShortName)
{
    // stored is where the key actually lands. HKCR goes under HKLM\SOFTWARE\Classes and HKCC under
    // a path in HKLM, while the HKEY_USERS subkey with this name lands under HKEY_CURRENT_USER.
    const struct {
        const char* add;
        HKEY root;
        const char* stored;
    } cases[] = {
        {"HKCR\\.orbx", HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\.orbx"},
        {"HKEY_CLASSES_ROOT\\.orbx2", HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\.orbx2"},
        {"HKU\\.DEFAULT\\Software\\X", HKEY_USERS, ".DEFAULT\\Software\\X"},
        {"HKEY_USERS\\S-1-5-21-1000000000-1000000000-1000000000-1000\\Software\\Y", HKEY_CURRENT_USER,
         "Software\\Y"},
        {"HKCC\\Software\\Z", HKEY_LOCAL_MACHINE,
         "SYSTEM\\CurrentControlSet\\Hardware Profiles\\Current\\Software\\Z"},
        {"HKEY_CURRENT_CONFIG\\Software\\W", HKEY_CURRENT_CONFIG, "Software\\W"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.add);
        const Outcome added = run(std::string("reg add '") + c.add + "' /v v /d x /f");
        ASSERT_EQ(added.code, 0) << added.out;
        HKEY key = nullptr;
        EXPECT_EQ(RegOpenKeyEx(c.root, c.stored, KEY_READ, &key), 0);
        RegCloseKey(key);
        const Outcome query = run(std::string("reg query '") + c.add + "' /v v");
        EXPECT_EQ(query.code, 0) << query.out;
    }
    // Listing HKU shows both of its subkeys, the .DEFAULT added above and the named user subkey.
    const Outcome users = run("reg query HKU");
    EXPECT_EQ(users.out, "\nHKEY_USERS\n\nHKEY_USERS\\.DEFAULT\n"
                         "HKEY_USERS\\S-1-5-21-1000000000-1000000000-1000000000-1000\n\n");
}

TEST_F(OrbxHostTest, APartOfTheRootThatOthersCouldWriteIsRefusedWithTheFix)
{
    // A loose root that init did not make is refused as it is, never tightened.
    fs::create_directory(root_);
    // A root that already exists with mode 0775 is refused with code 1 and the exact chmod hint.
    // Its mode stays 0775 and no registry.db is created.
    ASSERT_EQ(::chmod(root_.c_str(), 0775), 0);
    const Outcome refused = run("init");
    EXPECT_EQ(refused.code, 1);
    EXPECT_EQ(refused.out, "orbx-host init: host root " + root_.string() +
                               " is writable by group or others; run: chmod go-w " +
                               root_.string() + "\n");
    EXPECT_EQ(mode_of(root_), 0775u);
    EXPECT_FALSE(fs::exists(root_ / "registry.db"));

    ASSERT_EQ(::chmod(root_.c_str(), 0700), 0);
    ASSERT_EQ(run("init").code, 0);
    // init does not make certs, otherwise this mkdir would fail, so the test creates it.
    ASSERT_EQ(::mkdir((root_ / "certs").c_str(), 0700), 0);
    struct Case {
        const char* part;
        unsigned loose;
        unsigned tight;
    };
    // Each case opens one group or other write bit on one part. Both info and start must refuse
    // with a single line, and must leave the mode loose, before it is tightened again so that the
    // next case is the only loose part.
    const Case cases[] = {{"run", 0770, 0700}, {"certs", 0757, 0700}, {"registry.db", 0620, 0600}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.part);
        const fs::path path = root_ / c.part;
        ASSERT_EQ(::chmod(path.c_str(), c.loose), 0);
        for (const char* command : {"info", "start"}) {
            const Outcome r = run(command);
            EXPECT_EQ(r.code, 1) << command;
            EXPECT_TRUE(contains(r.out, path.string() + " is writable by group or others; run: chmod go-w " +
                                            path.string() + "\n")) << command << ": " << r.out;
            EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << command << ": " << r.out;
        }
        EXPECT_EQ(mode_of(path), c.loose);
        ASSERT_EQ(::chmod(path.c_str(), c.tight), 0);
    }
    const Outcome info = run("info");
    EXPECT_EQ(info.code, 0) << info.out;
}

TEST_F(OrbxHostTest, APartOfTheRootOfAnotherUserIsRefusedWithTheFix)
{
    // Only root can chown a path to another user, so the test is skipped otherwise; 65534 is used
    // as the other uid.
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give a folder to another user";
    ASSERT_EQ(run("init").code, 0);
    ASSERT_EQ(::mkdir((root_ / "certs").c_str(), 0700), 0);
    constexpr uid_t nobody = 65534;
    for (const char* part : {"", "run", "certs", "registry.db"}) {
        SCOPED_TRACE(part);
        // The empty name stands for the root itself. Ownership goes back to 0 after each case, so
        // exactly one part is foreign at a time.
        const fs::path path = *part ? root_ / part : root_;
        ASSERT_EQ(::chown(path.c_str(), nobody, nobody), 0);
        const Outcome r = run("info");
        EXPECT_EQ(r.code, 1);
        EXPECT_TRUE(contains(r.out, path.string() + " belongs to uid 65534, not to you (uid 0); "
                                    "run: sudo chown 0 " + path.string() + "\n")) << r.out;
        ASSERT_EQ(::chown(path.c_str(), 0, 0), 0);
    }
    EXPECT_EQ(run("info").code, 0);
}

TEST_F(OrbxHostTest, ALinkPlantedInTheRootIsNeverFollowed)
{
    struct Case {
        const char* name;
        const char* link;     // in the root
        bool folder;          // the target outside the root is a folder
        const char* command;  // what reaches the link
    };
    const Case cases[] = {
        {"registry", "registry.db", false, "init"},
        {"pid", "run/hostd.pid", false, "start"},
        {"log", "run/hostd.log", false, "start"},
        {"run", "run", true, "info"},
        {"certs", "certs", true, "cert list"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a separate root inside base. ORBX_HOST points at it for a single run and
        // is then set back to root_, so later runs use the fixture's root.
        const fs::path root = host_.base() / c.name;
        const fs::path target = host_.base() / (std::string("outside-") + c.name);
        const fs::path link = root / c.link;
        ASSERT_EQ(::mkdir(root.c_str(), 0700), 0);
        // Links inside run/ need the run folder to exist first.
        if (std::string_view(c.link).substr(0, 4) == "run/") {
            ASSERT_EQ(::mkdir((root / "run").c_str(), 0700), 0);
        }
        if (c.folder) {
            ASSERT_EQ(::mkdir(target.c_str(), 0750), 0);
        } else {
            // O_EXCL creates a new empty file; the check passes only when close returns 0.
            ASSERT_EQ(::close(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0640)), 0);
        }
        // Set explicitly, because the umask may have cleared bits at creation; the distinct modes
        // 0750 and 0640 show whether anything changed the target through the link.
        ASSERT_EQ(::chmod(target.c_str(), c.folder ? 0750 : 0640), 0);
        fs::create_symlink(target, link);

        ::setenv("ORBX_HOST", root.c_str(), 1);
        const Outcome r = run(c.command);
        ::setenv("ORBX_HOST", root_.c_str(), 1);
        EXPECT_NE(r.code, 0) << r.out;
        EXPECT_TRUE(contains(r.out, link.string() + " is a symbolic link, which the host root never "
                                    "follows; run: rm " + link.string() + "\n")) << r.out;
        EXPECT_TRUE(fs::is_symlink(link));
        // The target outside the root must keep its mode and stay empty, proving nothing was
        // written or changed through the link.
        EXPECT_EQ(mode_of(target), c.folder ? 0750u : 0640u);
        if (c.folder)
            EXPECT_TRUE(fs::is_empty(target));
        else
            EXPECT_EQ(content_of(target), "");
        // Stops any daemon that a start case may have left running before the next case.
        run("stop");
    }
}

TEST_F(OrbxHostTest, TenInitsAtOnceOnANewRootAllSucceed)
{
    // Ten inits are started at once on a root that does not exist yet; each child writes its
    // output to its own file.
    constexpr int count = 10;
    std::vector<pid_t> children;
    for (int i = 0; i < count; ++i) {
        children.push_back(start_init(host_.base() / ("init-" + std::to_string(i) + ".out")));
        ASSERT_GT(children.back(), 0);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        const int code = exit_code_by(children[static_cast<std::size_t>(i)], deadline);
        const std::string out = content_of(host_.base() / ("init-" + std::to_string(i) + ".out"));
        EXPECT_EQ(code, 0) << out;
        EXPECT_EQ(out, root_.string() + "\n");
    }
    // Sound afterwards: settings, registry, driver and adapter in place; no half-written file.
    EXPECT_EQ(mode_of(root_), 0700u);
    // With allow_exceptions false, malformed JSON yields a discarded value instead of throwing, so
    // the is_object check fails in that case.
    const nlohmann::json settings = nlohmann::json::parse(content_of(root_ / "host.json"), nullptr, false);
    EXPECT_TRUE(settings.is_object() && settings.contains("windows")) << content_of(root_ / "host.json");
    // No file in the root may have ".new." in its name after the inits finish.
    for (const auto& entry : fs::directory_iterator(root_))
        EXPECT_FALSE(contains(entry.path().filename().string(), ".new.")) << entry.path();
    const Outcome service = run("reg query 'HKLM\\SYSTEM\\CurrentControlSet\\Services\\QVEPROT5' /v ImagePath");
    EXPECT_EQ(service.code, 0) << service.out;
    const Outcome info = run("info");
    EXPECT_EQ(info.code, 0) << info.out;
    EXPECT_TRUE(contains(info.out, "system32/QVEPROT5.SYS")) << info.out;
    const Outcome status = run("status");
    // The inits must leave no daemon running behind them.
    EXPECT_TRUE(contains(status.out, "not running")) << "init leaves the machine as it found it: "
                                                     << status.out;
}

}  // namespace
