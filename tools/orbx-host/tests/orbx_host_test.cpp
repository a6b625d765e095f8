// orbx-host run as a user runs it: arguments in, text and exit code out.
#include "winhost/registry.h"
#include "testing/temp_host_root.h"

#include "run_orbx_host.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;
using namespace winhost;

namespace {

class OrbxHostTest : public ::testing::Test {
protected:

    static Outcome run(const std::string& args) { return run_orbx_host(args); }

    winhost_testing::TempHostRoot host_{"orbx-tool"};
    const fs::path root_ = host_.root();
};

TEST_F(OrbxHostTest, InitCreatesTheRootAndInfoDescribesIt)
{
    const Outcome init = run("init");
    EXPECT_EQ(init.code, 0) << init.out;
    EXPECT_EQ(init.out, root_.string() + "\n");
    EXPECT_TRUE(fs::exists(root_ / "registry.db"));
    const Outcome info = run("info");
    EXPECT_EQ(info.code, 0) << info.out;
    EXPECT_NE(info.out.find("5.1 build 2600, Service Pack 2"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("WINDOWS/system32/drivers/"), std::string::npos) << info.out;
}

TEST_F(OrbxHostTest, AddStoresEachTypeAsRegExeDoes)
{
    struct Case {
        const char* args;
        DWORD type;
        std::string data;
    };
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
    };
    for (const Case& c : cases) {
        const Outcome r = run(std::string("reg add 'HKLM\\SOFTWARE\\ORBX420' ") + c.args + " /f");
        ASSERT_EQ(r.code, 0) << c.args << ": " << r.out;
    }
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\ORBX420", KEY_READ, &key), 0);
    const char* names[] = {"Text", "Empty", "", "Path", "Number", "Hex", "Blob", "List", "List2"};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        DWORD type = 0;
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
    const Case cases[] = {
        {"", 2, "Usage: orbx-host COMMAND"},
        {"frobnicate", 2, "unknown command \"frobnicate\""},
        {"reg", 2, "orbx-host reg query KEY"},
        {"reg query 'HKXX\\SOFTWARE'", 2, "must start with HKLM or HKCU"},
        {"reg add 'HKLM\\S' /v N /t REG_DWORD /d 12x /f", 2, "REG_DWORD data must be a number"},
        {"reg add 'HKLM\\S' /v N /t REG_DWORD /d 4294967296 /f", 2, "REG_DWORD data"},
        {"reg add 'HKLM\\S' /v N /t REG_BINARY /d abc /f", 2, "even number of digits"},
        {"reg add 'HKLM\\S' /v N /t REG_BINARY /d zz /f", 2, "is not hexadecimal data"},
        {"reg add 'HKLM\\S' /v N /t REG_QWORD /d 1 /f", 2, "unknown type \"REG_QWORD\""},
        {"reg add 'HKLM\\S' /v", 2, "/v needs a value"},
        {"reg delete 'HKLM\\S' /v a /va", 2, "exclude each other"},
        {"reg query 'HKLM\\Missing'", 1,
         "ERROR: The system was unable to find the specified registry key or value."},
        {"reg import /nonexistent.reg", 1, "/nonexistent.reg"},
        {"reg delete 'HKLM'", 2, "a root key cannot be deleted"},
    };
    for (const Case& c : cases) {
        const Outcome r = run(c.args);
        EXPECT_EQ(r.code, c.code) << c.args << ": " << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << ": " << r.out;
    }
}

TEST_F(OrbxHostTest, WithoutATerminalOverwritingAndDeletingNeedTheForceFlag)
{
    ASSERT_EQ(run("reg add 'HKLM\\SOFTWARE\\ORBX420' /v FirstTime /d 1").code, 0);
    const Outcome overwrite = run("reg add 'HKLM\\SOFTWARE\\ORBX420' /v FirstTime /d 2");
    EXPECT_EQ(overwrite.code, 1);
    EXPECT_NE(overwrite.out.find("add /f"), std::string::npos) << overwrite.out;
    const Outcome del = run("reg delete 'HKLM\\SOFTWARE\\ORBX420'");
    EXPECT_EQ(del.code, 1);
    const Outcome query = run("reg query 'HKLM\\SOFTWARE\\ORBX420' /v FirstTime");
    EXPECT_NE(query.out.find("FirstTime    REG_SZ    1\n"), std::string::npos) << query.out;

    EXPECT_EQ(run("reg delete 'HKLM\\SOFTWARE\\ORBX420' /v FirstTime /f").code, 0);
    EXPECT_EQ(run("reg query 'HKLM\\SOFTWARE\\ORBX420' /v FirstTime").code, 1);
    EXPECT_EQ(run("reg delete 'HKLM\\SOFTWARE\\ORBX420' /f").code, 0);
    EXPECT_EQ(run("reg query 'HKLM\\SOFTWARE\\ORBX420'").code, 1);
}

TEST_F(OrbxHostTest, QueryShowsValuesAndWithSlashSTheWholeTree)
{
    ASSERT_EQ(run("reg add 'HKCU\\Software\\A\\B' /v Deep /t REG_DWORD /d 7 /f").code, 0);
    ASSERT_EQ(run("reg add 'HKCU\\Software\\A' /v Top /d x /f").code, 0);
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
    for (const char* format : {"", "/regedit4"}) {
        ASSERT_EQ(run("reg add 'HKLM\\SOFTWARE\\ORBX420' /v Profile1 /t REG_BINARY /d 0102 /f").code, 0);
        const fs::path file = host_.base() / "profiles.reg";
        ASSERT_EQ(run("reg export 'HKLM\\SOFTWARE\\ORBX420' " + file.string() + " /y " + format).code, 0);
        EXPECT_EQ(run("reg export 'HKLM\\SOFTWARE\\ORBX420' " + file.string()).code, 1)
            << "an existing file is not overwritten without /y";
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

}  // namespace
