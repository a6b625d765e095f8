// orbx-host init (protocol driver and adapter) and scenario load/show, as a user runs them.
#include "testing/paths.h"
#include "testing/temp_host_root.h"
#include "winhost/error.h"
#include "winhost/host.h"
#include "winhost/registry.h"

#include "run_orbx_host.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace winhost;

class RadioCommandTest : public ::testing::Test {
protected:
    // Points ORBX_HOSTD at the built daemon, so commands that start one use this build.
    void SetUp() override
    {
        ::setenv("ORBX_HOSTD", orbx_testing::built("orbx-hostd"), 1);
    }
    // Stops any daemon so none outlives the test's temporary root.
    void TearDown() override { run("stop"); }

    static Outcome run(const std::string& args) { return run_orbx_host(args); }

    // Checks only that the socket file exists.
    bool daemon_runs() const { return fs::exists(root_ / "run/hostd.sock"); }

    orbx_testing::TempHostRoot host_{"orbx-radio-cmd"};
    // Declared after host_, because both are initialised from it.
    const fs::path base_ = host_.base();
    const fs::path root_ = host_.root();
};

TEST_F(RadioCommandTest, InitRegistersTheDriverAndInstallsTheAdapter)
{
    const Outcome init = run("init");
    ASSERT_EQ(init.code, 0) << init.out;
    EXPECT_EQ(init.out, root_.string() + "\n");
    EXPECT_FALSE(daemon_runs());  // init leaves no daemon of its own behind
    EXPECT_TRUE(fs::exists(root_ / "drive_c/WINDOWS/system32/QVEPROT5.SYS"));

    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\QVEPROT5",
                           KEY_READ, &key),
              ERROR_SUCCESS);
    DWORD type = 0, value = 0, size = sizeof value;
    EXPECT_EQ(RegQueryValueEx(key, "Type", &type, reinterpret_cast<BYTE*>(&value), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(value, 1u);  // kernel driver
    RegCloseKey(key);
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE,
                           "SYSTEM\\CurrentControlSet\\Control\\Class\\"
                           "{4D36E972-E325-11CE-BFC1-08002BE10318}\\0000",
                           KEY_READ, &key),
              ERROR_SUCCESS);
    // Zeroed so that EXPECT_STREQ finds a terminator even if the stored data lacks one.
    char component[64] = {};
    size = sizeof component;
    EXPECT_EQ(RegQueryValueEx(key, "ComponentId", &type, reinterpret_cast<BYTE*>(component), &size),
              ERROR_SUCCESS);
    EXPECT_STREQ(component, "usb\\vid_5e1b&pid_0a47");
    RegCloseKey(key);

    // A second init changes nothing and still succeeds.
    EXPECT_EQ(run("init").code, 0);
    const Outcome services = run("services");
    EXPECT_NE(services.out.find("QVEPROT5         running"), std::string::npos) << services.out;
}

// The installations counted for the protocol driver; nothing when no count is kept.
std::optional<DWORD> driver_share_count()
{
    // Gives nullopt both when the SharedDLLs key is missing and when the driver's value is
    // missing, so a count of 0 stays distinct from no count.
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs",
                     KEY_READ, &key) != ERROR_SUCCESS)
        return std::nullopt;
    // size is 4, the size of a DWORD.
    DWORD count = 0, type = 0, size = sizeof count;
    const LONG e = RegQueryValueEx(key, "C:\\WINDOWS\\system32\\QVEPROT5.SYS", &type,
                                   reinterpret_cast<BYTE*>(&count), &size);
    RegCloseKey(key);
    if (e != ERROR_SUCCESS)
        return std::nullopt;
    return count;
}

bool service_entry_exists()
{
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\QVEPROT5", KEY_READ,
                     &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

TEST_F(RadioCommandTest, InitUninstallAndRepairRunTheDriversInstaller)
{
    const fs::path driver = root_ / "drive_c/WINDOWS/system32/QVEPROT5.SYS";
    // A repeated init leaves the count at 1 instead of raising it to 2.
    ASSERT_EQ(run("init").code, 0);
    EXPECT_EQ(driver_share_count(), 1u) << "izelprot install counts the installation";
    ASSERT_EQ(run("init").code, 0);
    EXPECT_EQ(driver_share_count(), 1u) << "a second init keeps what exists";

    // Uninstall reports a count of 0, deletes the file and removes the value itself.
    const Outcome removed = run("uninstall");
    EXPECT_EQ(removed.code, 0) << removed.out;
    EXPECT_NE(removed.out.find("The share count for C:\\WINDOWS\\system32\\QVEPROT5.SYS is now 0."),
              std::string::npos)
        << removed.out;
    EXPECT_FALSE(fs::exists(driver));
    EXPECT_EQ(driver_share_count(), std::nullopt);
    // The loaded driver's service was marked for deletion; it is gone after a restart.
    ASSERT_EQ(run("stop").code, 0);
    ASSERT_EQ(run("start").code, 0);
    EXPECT_FALSE(service_entry_exists());

    // Repair installs the driver again with a count of 1, and the driver is running afterwards.
    const Outcome repaired = run("repair");
    EXPECT_EQ(repaired.code, 0) << repaired.out;
    EXPECT_NE(repaired.out.find("The share count for the file 'C:\\WINDOWS\\system32\\QVEPROT5.SYS' "
                                "is now 1."),
              std::string::npos)
        << repaired.out;
    EXPECT_TRUE(fs::exists(driver));
    EXPECT_EQ(driver_share_count(), 1u);
    const Outcome services = run("services");
    EXPECT_NE(services.out.find("QVEPROT5         running"), std::string::npos) << services.out;

    // A repair of a counted driver puts a removed file back and keeps the count.
    fs::remove(driver);
    // With a count already kept, repair restores the missing file but does not raise the count.
    const Outcome again = run("repair");
    EXPECT_EQ(again.code, 0) << again.out;
    EXPECT_TRUE(fs::exists(driver));
    EXPECT_EQ(driver_share_count(), 1u);
}

TEST_F(RadioCommandTest, InitWithoutSetupsToolsSaysSo)
{
    // A copy of orbx-host alone in a folder, and a PATH without the build's programs.
    const fs::path lonely = base_ / "lonely";
    // The copy has no build programs next to it, and PATH is narrowed to system folders, so
    // setup's tools cannot be found.
    fs::create_directories(lonely);
    fs::copy_file(orbx_testing::built("orbx-host"), lonely / "orbx-host");
    const std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", "/usr/bin:/bin", 1);
    // PATH is restored right after this one run, so later runs and TearDown find the build's
    // programs again.
    const Outcome init = run_program_at((lonely / "orbx-host").string(), "init");
    ::setenv("PATH", saved_path.c_str(), 1);
    EXPECT_EQ(init.code, 1) << init.out;
    // Setup's first tool is the one missing first.
    EXPECT_NE(init.out.find("the setup tool SetupProbe is neither beside orbx-host nor on the PATH"),
              std::string::npos)
        << init.out;
    // A failed init leaves no driver file and no daemon behind.
    EXPECT_FALSE(fs::exists(root_ / "drive_c/WINDOWS/system32/QVEPROT5.SYS"));
    EXPECT_FALSE(daemon_runs());
}

TEST_F(RadioCommandTest, ScenarioLoadRefusesABadFileAndKeepsAGoodOne)
{
    const fs::path bad = base_ / "bad.json";
    // The passphrase "short" has 5 characters, below the 8 to 63 rule. The refusal names the file
    // and the field, the scenario setting stays "", and a missing file is refused with code 1 as
    // well.
    std::ofstream(bad) << R"({"networks": [{"ssid": "A", "bssid": "02:00:00:00:00:01",
        "rssi": -50, "security": "wpa2-psk", "passphrase": "short"}]})";
    const Outcome refused = run("scenario load " + bad.string());
    EXPECT_EQ(refused.code, 1);
    EXPECT_NE(refused.out.find(bad.string() + ": networks[0].passphrase: must be 8 to 63 characters"),
              std::string::npos)
        << refused.out;
    EXPECT_EQ(host_settings().scenario, "");
    EXPECT_EQ(run("scenario load " + (base_ / "missing.json").string()).code, 1);

    const fs::path good = base_ / "good.json";
    std::ofstream(good) << R"({"networks": [{"ssid": "Attic", "bssid": "02:00:00:00:00:01",
        "rssi": -61, "hidden": true}]})";
    // Loading the good file stores its path in the settings. After a stop, show still reports it,
    // with hidden networks marked and the signal strength in dBm.
    const Outcome loaded = run("scenario load " + good.string());
    ASSERT_EQ(loaded.code, 0) << loaded.out;
    EXPECT_EQ(host_settings().scenario, good.string());
    // The machine keeps it across a restart.
    ASSERT_EQ(run("stop").code, 0);
    const Outcome show = run("scenario show");
    EXPECT_EQ(show.code, 0) << show.out;
    EXPECT_NE(show.out.find("Scenario: " + good.string()), std::string::npos) << show.out;
    EXPECT_NE(show.out.find("Attic (hidden)"), std::string::npos) << show.out;
    EXPECT_NE(show.out.find("-61 dBm"), std::string::npos) << show.out;
    EXPECT_NE(show.out.find("link: idle"), std::string::npos) << show.out;

    // --builtin clears the setting to "", and show then lists the built-in networks; an unknown
    // subcommand is refused with code 2.
    ASSERT_EQ(run("scenario load --builtin").code, 0);
    EXPECT_EQ(host_settings().scenario, "");
    EXPECT_NE(run("scenario show").out.find("CoffeeHouse"), std::string::npos);
    EXPECT_EQ(run("scenario frobnicate").code, 2);
}

TEST_F(RadioCommandTest, ScenarioShowEscapesControlCharactersInNames)
{
    const fs::path file = base_ / "escape.json";
    // The JSON escapes put raw escape, bell and newline characters into the ssid. Show must print
    // them as \x with uppercase hex and contain no raw escape or bell byte.
    std::ofstream(file) << R"({"networks": [{"ssid": "\u001b[2J\u001b]0;x\u0007Cafe\nNext",
        "bssid": "02:00:00:00:00:01", "rssi": -50}]})";
    ASSERT_EQ(run("scenario load " + file.string()).code, 0);
    const Outcome show = run("scenario show");
    EXPECT_EQ(show.code, 0) << show.out;
    EXPECT_NE(show.out.find("\\x1B[2J\\x1B]0;x\\x07Cafe\\x0ANext"), std::string::npos) << show.out;
    EXPECT_EQ(show.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(show.out.find('\a'), std::string::npos);
}

}  // namespace
