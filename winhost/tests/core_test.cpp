/*
 * Tests the host's core services: creating the host root on first use, the Windows version taken
 * from host.json or from defaults, rejecting a bad host.json, saving and reloading settings,
 * system error texts, hex helpers, the per-thread last error, the debug output and message box
 * sinks, the tick count and the PATH search. HostRootTest gives each test a fresh temporary host
 * root that host_root() only creates when first called. Tests that write host.json force that
 * creation first, so their file replaces the default one and later reads see it. The sink tests
 * install a capturing sink and then hand the returned previous sink back, which restores the
 * earlier behaviour. PathSearchTest saves PATH and the current directory in SetUp and restores
 * both in TearDown, because its cases change the process-wide environment.
 */
#include "winhost/clock.h"
#include "winhost/debug.h"
#include "winhost/error.h"
#include "winhost/hex.h"
#include "winhost/host.h"
#include "winhost/message_box.h"
#include "winhost/program.h"
#include "testing/temp_host_root.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace winhost;

namespace {

class HostRootTest : public ::testing::Test {
protected:
    // Calls host_root() first so the root and its default host.json exist. Without this, the
    // stream could not open a file in a folder that is not there yet, and the text would be lost
    // without any error.
    void write_host_json(const std::string& text)
    {
        host_root();
        std::ofstream(root_ / "host.json", std::ios::trunc) << text;
    }

    orbx_testing::TempHostRoot host_{"orbx-core"};
    // Declared after host_, so it is initialised from the temporary root that host_ has already
    // set up.
    const fs::path root_ = host_.root();
};

TEST_F(HostRootTest, CreatedPrivateWithItsFoldersOnFirstUse)
{
    // The root must not exist yet, which proves that the host_root() call on the next line is what
    // creates it.
    ASSERT_FALSE(fs::exists(root_));
    EXPECT_EQ(host_root(), root_);
    struct stat st {};
    ASSERT_EQ(stat(root_.c_str(), &st), 0);
    // Masking with 0777 keeps only the permission bits, and 0700 means that only the owner has any
    // access.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat((root_ / "run").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    for (const char* sub : {"drive_c/WINDOWS/system32/drivers", "drive_c/WINDOWS/inf",
                            "drive_c/WINDOWS/Temp", "drive_c/Program Files", "host.json"})
        EXPECT_TRUE(fs::exists(root_ / sub)) << sub;
}

TEST_F(HostRootTest, DefaultVersionIsXpServicePack2)
{
    OSVERSIONINFOEX info{};
    info.dwOSVersionInfoSize = sizeof info;
    // No host.json has been written, so these values come from the built-in defaults.
    ASSERT_TRUE(GetVersionEx(&info));
    EXPECT_EQ(info.dwPlatformId, VER_PLATFORM_WIN32_NT);
    EXPECT_EQ(info.dwMajorVersion, 5u);
    EXPECT_EQ(info.dwMinorVersion, 1u);
    EXPECT_EQ(info.dwBuildNumber, 2600u);
    EXPECT_STREQ(info.szCSDVersion, "Service Pack 2");
    EXPECT_EQ(info.wServicePackMajor, 2);
}

TEST_F(HostRootTest, VersionFollowsHostJson)
{
    write_host_json(R"({"windows": {"major": 5, "minor": 0, "build": 2195,
                        "service_pack": "Service Pack 4", "service_pack_major": 4}})");
    OSVERSIONINFOEX info{};
    // Passes the size of the short record, and GetVersionEx fills only its fields. The Ex field is
    // preset with a fill value so the check below can tell whether the call wrote past the short
    // record.
    info.dwOSVersionInfoSize = OSVERSIONINFO_SIZE;
    info.wServicePackMajor = 0xBDBD;  // the short record has no Ex members: left alone
    ASSERT_TRUE(GetVersionEx(&info));
    EXPECT_EQ(info.dwMinorVersion, 0u);
    EXPECT_EQ(info.dwBuildNumber, 2195u);
    EXPECT_STREQ(info.szCSDVersion, "Service Pack 4");
    EXPECT_EQ(info.wServicePackMajor, 0xBDBD);
}

TEST_F(HostRootTest, VersionRecordSizeIsChecked)
{
    OSVERSIONINFOEX info{};
    // A size that matches neither record is refused with ERROR_INVALID_PARAMETER.
    info.dwOSVersionInfoSize = 100;
    SetLastError(0);
    EXPECT_FALSE(GetVersionEx(&info));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(HostRootTest, BadHostJsonIsAClearError)
{
    struct Case {
        const char* text;
        const char* expected;
    };
    // The cases are unparsable JSON, a field of the wrong type and an unknown mode value. The
    // expected text only needs to appear somewhere in the error message.
    const Case cases[] = {
        {"{not json", "host.json is not valid"},
        {R"({"windows": {"major": "five"}})", "host.json is not valid"},
        {R"({"network_mode": "radio"})", "network_mode"},
    };
    // Each pass overwrites host.json, and the loop relies on every read seeing the latest file.
    for (const Case& c : cases) {
        write_host_json(c.text);
        try {
            host_settings();
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
        }
        OSVERSIONINFOEX info{};
        info.dwOSVersionInfoSize = sizeof info;
        // The version query also fails on a bad host.json rather than falling back to the
        // defaults.
        EXPECT_FALSE(GetVersionEx(&info)) << c.text;
    }
}

TEST_F(HostRootTest, SettingsRoundTrip)
{
    // Only three fields are changed. service_pack is left at its default, and the round trip must
    // keep it as "Service Pack 2".
    HostSettings s;
    s.computer_name = "LAB-7";
    s.scenario = "/tmp/radio.json";
    s.version.build = 2195;
    save_host_settings(s);
    const HostSettings back = host_settings();
    EXPECT_EQ(back.computer_name, "LAB-7");
    EXPECT_EQ(back.scenario, "/tmp/radio.json");
    EXPECT_EQ(back.version.build, 2195u);
    EXPECT_EQ(back.version.service_pack, "Service Pack 2");
}

TEST(ErrorText, KnownCodesEndInLineBreakUnknownHaveNone)
{
    struct Case {
        DWORD code;
        const char* text;
    };
    const Case cases[] = {
        {ERROR_SUCCESS, "The operation completed successfully.\r\n"},
        {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified.\r\n"},
        {ERROR_ARENA_TRASHED, "The storage control blocks were destroyed.\r\n"},
        {ERROR_MORE_DATA, "More data is available.\r\n"},
        {ERROR_NO_MORE_ITEMS, "No more data is available.\r\n"},
        {ERROR_INVALID_SERVICE_CONTROL, "The requested control is not valid for this service.\r\n"},
        {ERROR_NOT_FOUND, "Element not found.\r\n"},
    };
    // Every known text ends with a carriage return and line feed, as the expected strings show.
    for (const Case& c : cases)
        EXPECT_EQ(system_message(c.code).value_or("<none>"), c.text) << c.code;
    // Unknown codes give no value at all, rather than an empty string.
    for (DWORD unknown : {9u, 0x1234u, 0xFFFFFFFFu})
        EXPECT_FALSE(system_message(unknown).has_value()) << unknown;
}

TEST(Hex, DigitsBothWays)
{
    // Besides real digits, the cases include the characters just outside each accepted range ('/',
    // ':', '@', '`', 'g') and NUL. Each of these must give -1, and both letter cases are accepted.
    for (const auto& [c, value] : {std::pair{'0', 0}, {'9', 9}, {'a', 10}, {'F', 15}, {'g', -1},
                                   {'/', -1}, {':', -1}, {'@', -1}, {'`', -1}, {'\0', -1}}) {
        SCOPED_TRACE(c);
        EXPECT_EQ(winhost::hex_digit(c), value);
    }
    const std::uint8_t key[] = {0x0A, 0xFF};
    // Upper case is the default, and passing false gives lower case. An empty span gives an empty
    // string.
    EXPECT_EQ(winhost::hex_text(key), "0AFF");
    EXPECT_EQ(winhost::hex_text(key, false), "0aff");
    EXPECT_EQ(winhost::hex_text({}), "");
}

TEST(LastError, IsPerThread)
{
    SetLastError(ERROR_ACCESS_DENIED);
    DWORD seen_by_other = 1;
    // The new thread starts with ERROR_SUCCESS, even though the main thread set a different value.
    // join() finishes the thread before its result is read.
    std::thread([&] { seen_by_other = GetLastError(); }).join();
    EXPECT_EQ(seen_by_other, ERROR_SUCCESS);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST(DebugOutput, GoesToTheInstalledSinkThenBack)
{
    std::vector<std::string> lines;
    // set_debug_sink returns the sink it replaced, and passing that one back restores it, so the
    // second line is not captured.
    auto previous = set_debug_sink([&](std::string_view text) { lines.emplace_back(text); });
    OutputDebugString("receive power resume\n");
    set_debug_sink(std::move(previous));
    OutputDebugString("not captured\n");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "receive power resume\n");
}

TEST(MessageBoxes, GoToTheInstalledSinkElseToTheTerminalAndTheDebuggerOutput)
{
    std::vector<std::string> debug;
    auto previous_debug = set_debug_sink([&](std::string_view text) { debug.emplace_back(text); });
    std::vector<std::string> boxes;
    // Whatever the sink returns becomes MessageBox's return value.
    auto previous = set_message_box_sink([&](const MessageBoxRequest& box) {
        boxes.push_back(std::string(box.caption) + "|" + std::string(box.text) + "|" +
                        std::to_string(box.type));
        return 7;
    });
    EXPECT_EQ(MessageBox(nullptr, "Disk full.", "Setup", MB_ICONWARNING), 7);
    // A null caption arrives as "Error" and null text as an empty string. The type is passed on as
    // a plain number.
    EXPECT_EQ(MessageBox(nullptr, nullptr, nullptr, MB_OK), 7);
    set_message_box_sink(std::move(previous));
    EXPECT_EQ(boxes, (std::vector<std::string>{"Setup|Disk full.|48", "Error||0"}));
    EXPECT_TRUE(debug.empty()) << "an installed sink takes the box whole";

    // With no box sink installed, the box goes to standard output as the caption, a blank line and
    // the text, and MessageBox returns IDOK. One line also goes to the debug sink, naming the icon
    // kind.
    testing::internal::CaptureStdout();
    EXPECT_EQ(MessageBox(nullptr, "Line one.\nLine two.", "Installer", MB_ICONINFORMATION), IDOK);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Installer\n\nLine one.\nLine two.\n");
    set_debug_sink(std::move(previous_debug));
    ASSERT_EQ(debug.size(), 1u);
    EXPECT_EQ(debug[0], "MessageBox (information) Installer: Line one.\nLine two.\n");
}

TEST(Clock, TickCountMovesWithSleep)
{
    const ULONGLONG before = GetTickCount64();
    Sleep(20);
    // The tick count is in milliseconds, so a 20 ms sleep must move it by at least 20.
    EXPECT_GE(GetTickCount64() - before, 20u);
}

}  // namespace

// ---- looking for a program on PATH ----

class PathSearchTest : public ::testing::Test {
protected:
    // Moves into a scratch folder and puts an executable script with the same name in the current
    // folder, in the relative folder bin and in an absolute folder.
    void SetUp() override
    {
        if (const char* path = std::getenv("PATH"))
            saved_path_ = path;
        saved_cwd_ = fs::current_path();
        fs::current_path(dir_.path());
        // The same program in the current folder, in a folder under it, and in an absolute one.
        for (const fs::path& folder : {fs::path("."), fs::path("bin"), dir_.path() / "abs"}) {
            fs::create_directories(folder);
            std::ofstream(folder / program) << "#!/bin/sh\n";
            // owner_all includes the execute bit, so each copy is a runnable file.
            fs::permissions(folder / program, fs::perms::owner_all);
        }
    }
    void TearDown() override
    {
        fs::current_path(saved_cwd_);
        ::setenv("PATH", saved_path_.c_str(), 1);
    }

    static constexpr const char* program = "orbx-path-probe";
    orbx_testing::TempDir dir_{"orbx-path"};
    std::string saved_path_;
    fs::path saved_cwd_;
};

// program_search_folders keeps only absolute PATH entries, in their order, and drops empty, "."
// and relative ones.
TEST_F(PathSearchTest, RelativeEntriesAreNeverSearched)
{
    const std::string abs = (dir_.path() / "abs").string();
    const struct Case {
        const char* name;
        std::string path;
        std::vector<fs::path> folders;
    } cases[] = {
        {"empty entries", ":", {}},
        {"leading empty entry", ":/usr/bin", {"/usr/bin"}},
        {"trailing empty entry", "/usr/bin:", {"/usr/bin"}},
        {"dot", ".:/usr/bin", {"/usr/bin"}},
        {"relative folder", "bin:/usr/bin:./bin:../x", {"/usr/bin"}},
        {"absolute ones in order", "/b:/a", {"/b", "/a"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::setenv("PATH", c.path.c_str(), 1);
        EXPECT_EQ(program_search_folders(), c.folders);
    }

    // The program lies in the current folder and in bin/ under it: not found through them.
    ::setenv("PATH", ":.:bin:./bin", 1);
    // The program exists in two folders, but PATH reaches them only through empty, "." and
    // relative entries, so nothing is found.
    EXPECT_EQ(find_on_path(program), fs::path());
    ::setenv("PATH", (".:" + abs).c_str(), 1);
    EXPECT_EQ(find_on_path(program), fs::path(abs) / program);
    EXPECT_EQ(find_on_path("no-such-orbx-program"), fs::path());
    // A name that contains a folder part is not looked up at all.
    EXPECT_EQ(find_on_path("abs/orbx-path-probe"), fs::path()) << "a plain name only";
}
