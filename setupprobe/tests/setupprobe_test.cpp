// SetupProbe run as setup runs it, on a fresh machine per test, from a setup folder holding a
// copy of the program and stand-in tools that record how they were started.
#include "testing/cases.h"
#include "testing/paths.h"
#include "testing/run_program.h"
#include "testing/temp_host_root.h"
#include "testing/wait.h"

#include "winhost/error.h"
#include "winhost/files.h"
#include "winhost/registry.h"
#include "winhost/version.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace winhost;

// These must match the texts in probe.cpp, because the checks search the program's output and its
// debug file for them.
constexpr const char* caption = "VENTORA ORBX420 Installer";
constexpr const char* oldInstallationText =
    "Installation Process found an old ORBX420 already installed on your PC.";
constexpr const char* rebootText =
    "Installation Process found an old wireless card already installed on your PC.";
constexpr const char* installerInfo =
    "C:\\Program Files\\InstallShield Installation Information\\"
    "{9C2E8A41-50D3-4B7F-8E16-C0A4F7B2D936}\\";
constexpr const char* adapterDescription =
    "VENTORA WideSpan(TM) 240 Wireless USB 2.0 Adapter ORBX420";

// Records its program path and arguments, one per line, in $ORBX_TOOL_RECORDS/<name>.<pid>;
// with ORBX_TOOL_HOLD set, then waits (30 s at most) for $ORBX_TOOL_RECORDS/release.
constexpr const char* standInTool = R"(#!/bin/sh
exec </dev/null >/dev/null 2>&1
out="$ORBX_TOOL_RECORDS/$(basename "$0").$$"
{ printf '%s\n' "$0"; for a in "$@"; do printf '%s\n' "$a"; done; } > "$out.part"
mv "$out.part" "$out"
if [ -n "$ORBX_TOOL_HOLD" ]; then
  i=0
  while [ ! -e "$ORBX_TOOL_RECORDS/release" ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i+1)); done
  touch "$out.ended"
fi
)";

// Reads the whole file as bytes; a missing file gives an empty string.
std::string readFile(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Splits on '\n' and drops any text after the last newline. The recording script never leaves such
// text, because it ends every line with a newline.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        out.push_back(text.substr(start, end - start));
    return out;
}

// One recorded start: the path the script saw as $0, then each argument as it arrived.
struct ToolRun {
    std::string program;
    std::vector<std::string> args;
};

class SetupProbeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Started tools write their records to records_, and the program's debug output goes to
        // debugFile_. ORBX_TOOL_HOLD is cleared so tools exit at once unless a test sets it.
        fs::create_directories(records_);
        ::setenv("ORBX_TOOL_RECORDS", records_.c_str(), 1);
        ::setenv("ORBX_DEBUG_OUTPUT", debugFile_.c_str(), 1);
        ::unsetenv("ORBX_TOOL_HOLD");
        // The default folder name contains a blank, so every test also starts tools from a path
        // that needs quoting.
        makeSetupFolder(host_.base() / "Setup Files");
    }
    void TearDown() override
    {
        // Creating "release" lets any held script stop waiting instead of running until its 30 s
        // limit.
        std::ofstream(records_ / "release");
        ::unsetenv("ORBX_TOOL_RECORDS");
        ::unsetenv("ORBX_DEBUG_OUTPUT");
        ::unsetenv("ORBX_TOOL_HOLD");
    }

    void makeSetupFolder(const fs::path& folder)
    {
        setup_ = folder;
        fs::create_directories(folder / "spec");
        // The program is copied into the folder because setupFolder uses the folder of the running
        // program.
        fs::copy_file(orbx_testing::built("SetupProbe"), folder / "SetupProbe");
        for (const char* tool : {"spec/sc.exe", "spec/folderex.exe", "AegisI5.exe", "setup.exe",
                                 "install.exe"}) {
            // Every tool the program may start is the recording script, spec/folderex.exe
            // included.
            std::ofstream(folder / tool) << standInTool;
            // owner_all includes execute permission, so the scripts can be started directly.
            fs::permissions(folder / tool, fs::perms::owner_all);
        }
    }

    orbx_testing::ProgramOutcome probe(const std::vector<std::string>& switches)
    {
        return orbx_testing::run_program((setup_ / "SetupProbe").string(), switches);
    }

    // The runs of one tool (by file name) recorded so far, sorted by their arguments.
    std::vector<ToolRun> runsOf(const std::string& tool) const
    {
        std::vector<ToolRun> runs;
        // Record files are named "<tool>.<pid>" after the tool's base name, so "sc.exe" matches
        // the records of spec/sc.exe.
        for (const auto& e : fs::directory_iterator(records_)) {
            const std::string name = e.path().filename().string();
            // ".part" files are still being written, and ".ended" files mark held scripts that
            // finished; neither is a start record.
            if (name.rfind(tool + ".", 0) != 0 || name.find(".part") != std::string::npos ||
                name.ends_with(".ended"))
                continue;
            const auto l = lines(readFile(e.path()));
            if (l.empty())
                continue;
            // The first line is the program path; the remaining lines are the arguments.
            runs.push_back({l[0], {l.begin() + 1, l.end()}});
        }
        // Starts need not finish in order, so runs are sorted by arguments to give stable indices.
        // Byte order puts "AEGISIM" before "AegisProt" before "aegisx".
        std::sort(runs.begin(), runs.end(),
                  [](const ToolRun& a, const ToolRun& b) { return a.args < b.args; });
        return runs;
    }

    // Waits until the tool has been started `count` times; the runs then.
    std::vector<ToolRun> waitRuns(const std::string& tool, std::size_t count) const
    {
        // Polls runsOf until the count is reached. On a timeout the EXPECT fails with the message,
        // and the runs found so far are still returned.
        EXPECT_TRUE(orbx_testing::eventually([&] { return runsOf(tool).size() >= count; }))
            << tool << " was not started " << count << " time(s)";
        return runsOf(tool);
    }

    // No more runs of the tool: the program has ended and every start it made is recorded by
    // then, except for the few milliseconds a started tool takes to write; give it that.
    void expectNotStarted(const std::string& tool) const
    {
        // Polls for up to 500 ms, and any record found fails the test.
        EXPECT_FALSE(orbx_testing::eventually([&] { return !runsOf(tool).empty(); },
                                              std::chrono::milliseconds(500)))
            << tool << " was started";
    }

    // Reads a text value under HKEY_LOCAL_MACHINE. It gives nullopt when the key or value is
    // missing, and a type other than REG_SZ fails the test.
    static std::optional<std::string> machineText(const std::string& key, const std::string& name)
    {
        HKEY k = nullptr;
        if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, key, KEY_READ, &k) != ERROR_SUCCESS)
            return std::nullopt;
        char buffer[512] = {};
        // One byte less than the buffer is offered, so the zero-filled last byte always ends the
        // string.
        DWORD size = sizeof buffer - 1, type = 0;
        const LONG e = RegQueryValueEx(k, name, &type, reinterpret_cast<BYTE*>(buffer), &size);
        RegCloseKey(k);
        if (e != ERROR_SUCCESS)
            return std::nullopt;
        EXPECT_EQ(type, REG_SZ);
        return std::string(buffer);
    }

    static void addService(const std::string& name)
    {
        HKEY k = nullptr;
        // An ASSERT inside a void helper returns from the helper only; the calling test goes on.
        ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\" + name,
                                 KEY_ALL_ACCESS, &k, nullptr),
                  ERROR_SUCCESS);
        const DWORD type = 1;
        // The probe only lists subkey names, so the Type value does not affect which services are
        // found.
        RegSetValueEx(k, "Type", REG_DWORD, reinterpret_cast<const BYTE*>(&type), sizeof type);
        RegCloseKey(k);
    }

    static void writeAegisDriver(WORD a, WORD b, WORD c, WORD d)
    {
        // 64 filler bytes, then a VS_FIXEDFILEINFO for version a.b.c.d marked as a driver, written
        // where the probe looks for AegisP.sys.
        std::string image(64, 'A');
        const VS_FIXEDFILEINFO v = make_fixed_file_info(a, b, c, d, VFT_DRV);
        image.append(reinterpret_cast<const char*>(&v), sizeof v);
        std::ofstream(to_native_path("C:\\WINDOWS\\system32\\DRIVERS\\AegisP.sys"),
                      std::ios::binary)
            << image;
    }

    // What setupFolder should return for this folder: its Windows form with a trailing backslash.
    std::string setupWindowsFolder() const { return to_windows_path(setup_) + "\\"; }
    std::string nativeTool(const std::string& relative) const { return (setup_ / relative).string(); }

    // Declared before records_ and debugFile_, because members are initialized in declaration
    // order and both are built from host_.base().
    orbx_testing::TempHostRoot host_{"orbx-setupprobe"};
    const fs::path records_ = host_.base() / "records";
    const fs::path debugFile_ = host_.base() / "debug.txt";
    // Set by makeSetupFolder, and set again when a test builds a folder with another name.
    fs::path setup_;
};

// ---- c: an earlier installation ----

struct InstallerFilesCase : orbx_testing::NamedCase {
    // Whether Setup.ilg and setup.inx are created.
    bool ilg, inx;
};

class OldInstallationTest : public SetupProbeTest,
                            public ::testing::WithParamInterface<InstallerFilesCase> {};

// Only "both" counts as an earlier installation.
const InstallerFilesCase installerFiles[] = {
    {{"neither"}, false, false},
    {{"only_ilg"}, true, false},
    {{"only_inx"}, false, true},
    {{"both"}, true, true},
};

TEST_P(OldInstallationTest, BothInstallerFilesStopTheRunWithTheMessage)
{
    const InstallerFilesCase& c = GetParam();
    const fs::path folder = to_native_path(installerInfo);
    fs::create_directories(folder);
    if (c.ilg)
        std::ofstream(folder / "Setup.ilg") << "log";
    if (c.inx)
        std::ofstream(folder / "setup.inx") << "script";
    // "-i" comes before "/C", in mixed case. c still runs first, and when it finds the files, i
    // does not run.
    const auto outcome = probe({"-i", "/C"});
    ASSERT_EQ(outcome.code, 0) << outcome.err;
    const bool found = c.ilg && c.inx;
    // The message text and caption must appear in the output and the debug file exactly when both
    // files exist.
    EXPECT_EQ(outcome.out.find(oldInstallationText) != std::string::npos, found) << outcome.out;
    EXPECT_EQ(outcome.out.find(caption) != std::string::npos, found) << outcome.out;
    EXPECT_EQ(readFile(debugFile_).find(oldInstallationText) != std::string::npos, found);
    // The other steps run only when nothing was found.
    EXPECT_EQ(machineText("SOFTWARE\\ORBX420", "FirstInstall").has_value(), !found);
    // When an installation was found, setup.exe must not start; otherwise it starts exactly once.
    if (found)
        expectNotStarted("setup.exe");
    else
        EXPECT_EQ(waitRuns("setup.exe", 1).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Files, OldInstallationTest, ::testing::ValuesIn(installerFiles),
                         orbx_testing::CaseName{});

// ---- o: the adapter's driver information file ----

std::string inf(int n, const std::string& ext)
{
    // The native path of C:\WINDOWS\inf\oemN.<ext> inside the host root.
    return to_native_path("C:\\WINDOWS\\inf\\oem" + std::to_string(n) + "." + ext);
}

void writeInf(int n, const std::string& description)
{
    // The section and key are written in lower case, while the probe asks for "Strings" and
    // "Zelta.DeviceDesc1".
    std::ofstream(inf(n, "inf")) << "[Version]\nSignature=\"$Windows NT$\"\n\n[strings]\n"
                                 << "zelta.devicedesc1 = \"" << description << "\"\n";
    std::ofstream(inf(n, "pnf")) << "precompiled";
}

TEST_F(SetupProbeTest, OnlyTheFirstMatchingDriverInformationFileIsRemoved)
{
    // oem2 names another adapter, so it must stay.
    writeInf(2, "Another Vendor's Adapter");
    std::string lower = adapterDescription;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    writeInf(5, lower);  // compared without regard to case
    // oem9 also matches, but it comes after oem5, so the step has already stopped.
    writeInf(9, adapterDescription);
    // A read-only oem5.inf shows that its attributes are cleared before deletion.
    ASSERT_TRUE(SetFileAttributes(("C:\\WINDOWS\\inf\\oem5.inf"), FILE_ATTRIBUTE_READONLY));

    ASSERT_EQ(probe({"/o"}).code, 0);
    EXPECT_TRUE(fs::exists(inf(2, "inf")));
    EXPECT_TRUE(fs::exists(inf(2, "pnf")));
    EXPECT_FALSE(fs::exists(inf(5, "inf")));
    EXPECT_FALSE(fs::exists(inf(5, "pnf")));
    EXPECT_TRUE(fs::exists(inf(9, "inf")));
    EXPECT_TRUE(fs::exists(inf(9, "pnf")));
}

// The search runs over oem0.inf to oem99.inf: both ends are found, a file numbered past them is not.
struct OemNumberCase : orbx_testing::NamedCase {
    int number;
    bool removed;
};

class OemNumberTest : public SetupProbeTest,
                      public ::testing::WithParamInterface<OemNumberCase> {};

// 100 is the first number past the oemFiles range, so it is never tried.
const OemNumberCase oemNumbers[] = {
    {{"first"}, 0, true},
    {{"last"}, 99, true},
    {{"one_past_the_last"}, 100, false},
};

TEST_P(OemNumberTest, SearchedFromTheFirstToTheLastNumber)
{
    const OemNumberCase& c = GetParam();
    writeInf(c.number, adapterDescription);
    ASSERT_EQ(probe({"/o"}).code, 0);
    // A removed file no longer exists, so its existence must be the opposite of removed.
    EXPECT_NE(fs::exists(inf(c.number, "inf")), c.removed);
    EXPECT_NE(fs::exists(inf(c.number, "pnf")), c.removed);
}

INSTANTIATE_TEST_SUITE_P(Numbers, OemNumberTest, ::testing::ValuesIn(oemNumbers),
                         orbx_testing::CaseName{});

// ---- m, h, v, a, d: the supplicant ----

struct DriverVersionCase : orbx_testing::NamedCase {
    std::optional<std::array<WORD, 4>> version;  // none: no AegisP.sys
    bool installerStarted;
};

class AegisVersionTest : public SetupProbeTest,
                         public ::testing::WithParamInterface<DriverVersionCase> {};

const DriverVersionCase driverVersions[] = {
    {{"v3_4_3_0"}, std::array<WORD, 4>{3, 4, 3, 0}, false},
    {{"v3_4_2_9"}, std::array<WORD, 4>{3, 4, 2, 9}, true},
    {{"v3_4_3_revision_ignored"}, std::array<WORD, 4>{3, 4, 3, 65535}, false},
    {{"v3_3_9_0"}, std::array<WORD, 4>{3, 3, 9, 0}, true},
    {{"v3_5_0_0"}, std::array<WORD, 4>{3, 5, 0, 0}, false},
    {{"v4_0_0_0"}, std::array<WORD, 4>{4, 0, 0, 0}, false},
    {{"no_driver_file"}, std::nullopt, true},
};

TEST_P(AegisVersionTest, OnlyAnOldDriverBringsTheSupplicantInstaller)
{
    const DriverVersionCase& c = GetParam();
    // At least one service must exist; with none, the version is not read and the installer always
    // starts.
    addService("AegisProt");
    if (c.version)
        writeAegisDriver((*c.version)[0], (*c.version)[1], (*c.version)[2], (*c.version)[3]);
    // Without /d the services stay, so only the driver version decides whether AegisI5.exe starts.
    ASSERT_EQ(probe({"/m", "/v", "/a"}).code, 0);
    if (!c.installerStarted) {
        expectNotStarted("AegisI5.exe");
        return;
    }
    const auto runs = waitRuns("AegisI5.exe", 1);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].program, nativeTool("AegisI5.exe"));
    // The argument text as the started program receives it, one argument per word; the blanks
    // around the text give no empty arguments.
    EXPECT_EQ(runs[0].args,
              (std::vector<std::string>{"-vendor", "Zelta", "-silent", "-force", "-install"}));
}

INSTANTIATE_TEST_SUITE_P(Versions, AegisVersionTest, ::testing::ValuesIn(driverVersions),
                         orbx_testing::CaseName{});

TEST_F(SetupProbeTest, WithoutTheVersionSwitchTheInstallerRunsEvenWithoutServices)
{
    writeAegisDriver(9, 0, 0, 0);  // not asked about
    // Without /v every driver counts as old, and a missing service does not matter when nothing is
    // deleted.
    ASSERT_EQ(probe({"/a", "/m"}).code, 0);
    EXPECT_EQ(waitRuns("AegisI5.exe", 1).size(), 1u);
}

TEST_F(SetupProbeTest, TheHSwitchTakesTheServicesStepToo)
{
    // Dash form in upper case: h alone takes the services step, and with no services the installer
    // starts.
    ASSERT_EQ(probe({"-H", "-A"}).code, 0);
    EXPECT_EQ(waitRuns("AegisI5.exe", 1).size(), 1u);
}

TEST_F(SetupProbeTest, OldDriverServicesAreDeletedARebootIsAskedForAndTheRunEnds)
{
    // "Aegi" is shorter than five letters and "MyAegisService" does not begin with "aegis", so
    // three names qualify.
    for (const char* name : {"AegisProt", "AEGISIM", "aegisx", "Aegi", "MyAegisService"})
        addService(name);
    writeAegisDriver(3, 4, 2, 9);
    // /i is given too, to show that the delete step ends the run before step i.
    const auto outcome = probe({"/i", "/m", "/d", "/v"});
    ASSERT_EQ(outcome.code, 0) << outcome.err;

    // Collected: names whose first five letters are "aegis" in any case.
    const auto runs = waitRuns("sc.exe", 3);
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].args, (std::vector<std::string>{"delete", "AEGISIM"}));
    EXPECT_EQ(runs[1].args, (std::vector<std::string>{"delete", "AegisProt"}));
    EXPECT_EQ(runs[2].args, (std::vector<std::string>{"delete", "aegisx"}));
    // sc.exe is started from the spec subfolder of the setup folder.
    EXPECT_EQ(runs[0].program, nativeTool("spec/sc.exe"));

    EXPECT_NE(outcome.out.find(rebootText), std::string::npos) << outcome.out;
    // The debug output records the box as "MessageBox (warning) <caption>: <text>".
    EXPECT_NE(readFile(debugFile_).find(std::string("MessageBox (warning) ") + caption + ": " +
                                        rebootText),
              std::string::npos)
        << readFile(debugFile_);
    // The restart command names install.exe in the setup folder, in Windows form.
    EXPECT_EQ(machineText("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", "ORBX610SETUP"),
              setupWindowsFolder() + "install.exe -i");
    EXPECT_EQ(machineText("SOFTWARE\\ORBX420", "CheckAegis"), "1");
    // Switch i is not carried out.
    EXPECT_EQ(machineText("SOFTWARE\\ORBX420", "FirstInstall"), std::nullopt);
    // The delete step returned before i, so setup.exe must not start; AegisI5.exe was not asked
    // for with /a.
    expectNotStarted("setup.exe");
    expectNotStarted("AegisI5.exe");
}

TEST_F(SetupProbeTest, ANewDriverKeepsTheServices)
{
    addService("AegisProt");
    writeAegisDriver(3, 4, 3, 0);
    const auto outcome = probe({"/m", "/d", "/v", "/a"});
    ASSERT_EQ(outcome.code, 0);
    EXPECT_EQ(outcome.out.find(rebootText), std::string::npos);
    EXPECT_EQ(machineText("SOFTWARE\\ORBX420", "CheckAegis"), std::nullopt);
    // Not old, so nothing is deleted even with /d.
    expectNotStarted("sc.exe");
}

// ---- i and f ----

TEST_F(SetupProbeTest, FirstInstallationMarksItClearsTheRunValueAndStartsSetup)
{
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run",
                             KEY_ALL_ACCESS, &k, nullptr),
              ERROR_SUCCESS);
    // A restart entry as the delete step leaves it, naming another folder, to show that step i
    // removes it whatever it holds.
    const std::string pending = "Z:\\x\\install.exe -i";
    RegSetValueEx(k, "ORBX610SETUP", REG_SZ, reinterpret_cast<const BYTE*>(pending.c_str()),
                  static_cast<DWORD>(pending.size() + 1));
    RegCloseKey(k);

    ASSERT_EQ(probe({"/i"}).code, 0);
    EXPECT_EQ(machineText("SOFTWARE\\ORBX420", "FirstInstall"), "1");
    EXPECT_EQ(machineText("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", "ORBX610SETUP"),
              std::nullopt);
    const auto runs = waitRuns("setup.exe", 1);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].program, nativeTool("setup.exe"));
    // Empty argument text gives setup.exe no arguments at all.
    EXPECT_TRUE(runs[0].args.empty());
}

TEST_F(SetupProbeTest, TheFolderToolReplacesTheOneInTheWindowsFolder)
{
    const fs::path target = to_native_path("C:\\WINDOWS\\folderex.exe");
    std::ofstream(target) << "an older tool";
    // The old copy is read-only, so the step must clear that before it can replace the file.
    ASSERT_TRUE(SetFileAttributes("C:\\WINDOWS\\folderex.exe", FILE_ATTRIBUTE_READONLY));
    ASSERT_EQ(probe({"/f"}).code, 0);
    // The copy's source, spec/folderex.exe, holds the recording script, so the target must now
    // hold exactly that text.
    EXPECT_EQ(readFile(target), standInTool);
}

// ---- the tools are started, not waited for, and never through a shell ----

TEST_F(SetupProbeTest, ToolsAreStartedWithoutWaitingForThem)
{
    ::setenv("ORBX_TOOL_HOLD", "1", 1);
    const auto outcome = probe({"/i"});
    ASSERT_EQ(outcome.code, 0);
    const auto runs = waitRuns("setup.exe", 1);
    ASSERT_EQ(runs.size(), 1u);
    // SetupProbe has ended while setup.exe still runs.
    bool ended = false;
    // No ".ended" file yet while the probe has already returned shows it did not wait for
    // setup.exe, which is still held.
    for (const auto& e : fs::directory_iterator(records_))
        ended = ended || e.path().filename().string().ends_with(".ended");
    EXPECT_FALSE(ended);
    // Releases the hold; the script then writes its ".ended" file.
    std::ofstream(records_ / "release");
    EXPECT_TRUE(orbx_testing::eventually([&] {
        for (const auto& e : fs::directory_iterator(records_))
            if (e.path().filename().string().ends_with(".ended"))
                return true;
        return false;
    }));
}

TEST_F(SetupProbeTest, ASetupFolderWithShellCharactersIsNeverReadByAShell)
{
    // Every character here means something to a shell; Windows allows them all in a name.
    const std::string name = "Setup $(touch pwned1) `touch pwned2`; touch pwned3 & 'x' ~ #";
    // Replaces the default folder, so the program runs from this name and starts its tools from
    // it.
    makeSetupFolder(host_.base() / name);
    addService("Aegis Service");  // a name with a blank stays one argument
    const fs::path cwd = fs::current_path();
    // Running from host_.base() means any shell that ran the touch commands would create the files
    // there. The previous directory is restored before any assertion can return early.
    fs::current_path(host_.base());
    // Without /v the services count as old, so sc.exe runs and the restart command is written with
    // this folder name; i is then skipped.
    const auto outcome = probe({"/m", "/d", "/i"});
    fs::current_path(cwd);
    ASSERT_EQ(outcome.code, 0) << outcome.err;

    const auto runs = waitRuns("sc.exe", 1);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].program, nativeTool("spec/sc.exe"));
    // The service name with a blank arrives as a single argument after "delete".
    EXPECT_EQ(runs[0].args, (std::vector<std::string>{"delete", "Aegis Service"}));
    // The folder name is stored unchanged in the restart command.
    EXPECT_EQ(machineText("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", "ORBX610SETUP"),
              setupWindowsFolder() + "install.exe -i");
    // Both the working directory and the setup folder are checked for the files.
    for (const char* file : {"pwned1", "pwned2", "pwned3"}) {
        EXPECT_FALSE(fs::exists(host_.base() / file)) << file;
        EXPECT_FALSE(fs::exists(setup_ / file)) << file;
    }
}

TEST_F(SetupProbeTest, HelpAndUnknownParameters)
{
    // --help prints the usage text and exits with 0 before any step runs.
    const auto help = probe({"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("Usage: SetupProbe"), std::string::npos);
    // Other parameters and switches are ignored; nothing is done.
    const auto ignored = probe({"/x", "install", "/ii", "i"});
    EXPECT_EQ(ignored.code, 0);
    EXPECT_EQ(machineText("SOFTWARE\\ORBX420", "FirstInstall"), std::nullopt);
    expectNotStarted("setup.exe");
}

}  // namespace
