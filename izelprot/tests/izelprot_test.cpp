// The protocol driver installer on a fresh machine per test: the shared-file count, the driver
// file, the kernel service, the command line, and a registry that refuses a write part-way.
#include "izelprot.h"

#include "testing/cases.h"
#include "testing/hostd_fixture.h"
#include "testing/log_capture.h"
#include "testing/paths.h"
#include "testing/run_program.h"

#include "winhost/error.h"
#include "winhost/files.h"
#include "winhost/host.h"
#include "winhost/message_box.h"
#include "winhost/registry.h"
#include "winhost/service.h"
#include "winhost/version.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace winhost;
using hostd_test::HostdTest;
namespace fs = std::filesystem;

// Reads the whole file in binary mode; a missing file gives an empty string.
std::string readFile(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The bytes the installer should write, taken from the same resource table. It is empty if the
// resource is absent.
std::string carriedImage()
{
    const auto* resource =
        izelprot::izelprotResources().findResource(izelprot::RT_PROTOCOLDRIVER,
                                                   izelprot::IDR_PROTOCOLDRIVER);
    return resource ? std::string(resource->data.begin(), resource->data.end()) : std::string();
}

// Matches on a substring of any captured line, so the tests need not know the prefixes that
// handlers add.
bool contains(const std::vector<std::string>& lines, const std::string& text)
{
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

// Each test runs against a fresh simulated machine. log_ captures the lines logged during the
// test.
class InstallerTest : public HostdTest {
protected:
    void TearDown() override
    {
        // The write fault is cleared before the base teardown, so that a failed test cannot leave
        // the registry refusing writes.
        RegSetWriteFault({});
        HostdTest::TearDown();
    }

    // The installer's work in this process, as its program runs it.
    static int runInstaller(std::vector<std::string> args)
    {
        // Prepends the program name as argv[0]. The strings live in args for the whole call, so
        // the c_str pointers stay valid.
        args.insert(args.begin(), "izelprot");
        std::vector<const char*> argv;
        for (const std::string& a : args)
            argv.push_back(a.c_str());
        return izelprot::programMain(static_cast<int>(argv.size()), argv.data());
    }

    // The same path the installer computes on the simulated machine; the service's binary path is
    // checked against it.
    static std::string driverPath() { return "C:\\WINDOWS\\system32\\QVEPROT5.SYS"; }
    static fs::path driverFile() { return to_native_path(driverPath()); }

    // The count, or nothing when the value is absent.
    static std::optional<DWORD> shareCount()
    {
        HKEY key = nullptr;
        // A nonzero result means the key is missing, which is treated the same as a missing value.
        if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, izelprot::sharedDllsKey, KEY_READ, &key))
            return std::nullopt;
        DWORD count = 0, type = 0, size = sizeof count;
        const LONG e = RegQueryValueEx(key, driverPath(), &type, reinterpret_cast<BYTE*>(&count),
                                       &size);
        RegCloseKey(key);
        if (e != ERROR_SUCCESS)
            return std::nullopt;
        // The count must be stored as a DWORD; a value of any other type is flagged, but its bytes
        // are still returned.
        EXPECT_EQ(type, REG_DWORD);
        return count;
    }

    static void setShareCount(std::optional<DWORD> count)
    {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, izelprot::sharedDllsKey, KEY_ALL_ACCESS, &key,
                                 nullptr),
                  ERROR_SUCCESS);
        // nullopt deletes the value, which simulates a count that was lost.
        if (count)
            EXPECT_EQ(RegSetValueEx(key, driverPath(), REG_DWORD,
                                    reinterpret_cast<const BYTE*>(&*count), sizeof *count),
                      ERROR_SUCCESS);
        else
            RegDeleteValue(key, driverPath());
        RegCloseKey(key);
    }

    bool serviceExists()
    {
        SC_HANDLE s = OpenService(manager(), "QVEPROT5", SERVICE_QUERY_STATUS);
        if (!s) {
            // Any failure other than a missing service is flagged, so an access problem is not
            // taken for absence.
            EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
            return false;
        }
        CloseServiceHandle(s);
        return true;
    }

    DWORD serviceState()
    {
        SC_HANDLE s = OpenService(manager(), "QVEPROT5", SERVICE_QUERY_STATUS);
        // 0 is not a valid service state, so it stands for a service that cannot be opened.
        if (!s)
            return 0;
        const DWORD state = status_of(s).dwCurrentState;
        CloseServiceHandle(s);
        return state;
    }

    void startService()
    {
        SC_HANDLE s = OpenService(manager(), "QVEPROT5", SERVICE_START);
        ASSERT_NE(s, nullptr) << GetLastError();
        EXPECT_TRUE(StartService(s, 0, nullptr)) << GetLastError();
        CloseServiceHandle(s);
    }

    // A driver file of version a.b.c.d with a marker of its own.
    static std::string writeDriver(WORD a, WORD b, WORD c, WORD d)
    {
        // Builds a 64-byte text header padded with NULs and then the version record. This matches
        // the carried image's layout, which keeps the record 4-byte aligned where the version
        // reader looks for it.
        std::string image = "installed driver " + std::to_string(a) + "." + std::to_string(b) +
                            "." + std::to_string(c) + "." + std::to_string(d);
        image.resize(64, '\0');
        const VS_FIXEDFILEINFO v = make_fixed_file_info(a, b, c, d, VFT_DRV);
        image.append(reinterpret_cast<const char*>(&v), sizeof v);
        std::ofstream(driverFile(), std::ios::binary | std::ios::trunc) << image;
        return image;
    }

    LogCapture log_;
};

TEST_F(InstallerTest, InstallCreatesTheServiceTheFileAndTheCount)
{
    // A first install on a clean machine must leave the count at 1, the exact carried bytes, the
    // service and its access entry.
    ASSERT_EQ(runInstaller({"install"}), 0);
    EXPECT_EQ(shareCount(), 1u);
    EXPECT_EQ(readFile(driverFile()), carriedImage());
    const auto version = read_file_version(driverFile());
    ASSERT_TRUE(version);
    EXPECT_EQ(version->dwFileVersionMS, izelprot::carriedDriverVersion().dwFileVersionMS);

    SC_HANDLE s = OpenService(manager(), "QVEPROT5", SERVICE_QUERY_CONFIG | READ_CONTROL |
                                                         SERVICE_QUERY_STATUS);
    ASSERT_NE(s, nullptr) << GetLastError();
    alignas(8) BYTE buffer[1024];
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIG*>(buffer);
    DWORD needed = 0;
    ASSERT_TRUE(QueryServiceConfig(s, config, sizeof buffer, &needed)) << GetLastError();
    EXPECT_EQ(config->dwServiceType, SERVICE_KERNEL_DRIVER);
    EXPECT_EQ(config->dwStartType, SERVICE_AUTO_START);
    EXPECT_EQ(config->dwErrorControl, SERVICE_ERROR_NORMAL);
    EXPECT_STREQ(config->lpBinaryPathName, driverPath().c_str());
    EXPECT_STREQ(config->lpLoadOrderGroup, "PNP_TDI");
    EXPECT_STREQ(config->lpDisplayName, "Zelta Networks Protocol Driver");
    ServiceSecurity security;
    ASSERT_TRUE(QueryServiceObjectSecurity(s, DACL_SECURITY_INFORMATION, &security));
    EXPECT_TRUE(std::any_of(security.dacl.begin(), security.dacl.end(), [](const auto& e) {
        return e.trustee == "Everyone" && e.access_mask == (SERVICE_START | SERVICE_STOP);
    }));
    // Created, not started: the chipset library starts it when it needs the driver.
    EXPECT_EQ(status_of(s).dwCurrentState, SERVICE_STOPPED);
    CloseServiceHandle(s);

    const auto lines = log_.messages();
    EXPECT_TRUE(contains(lines, "Installing the QVEPROT5 service (Zelta Networks Protocol Driver) "
                                "at " + driverPath() + "."));
    EXPECT_TRUE(contains(lines, "The share count for the file '" + driverPath() + "' is now 1."));
    // The temporary copy is gone.
    for (const auto& e : fs::directory_iterator(to_native_path("C:\\WINDOWS\\Temp")))
        EXPECT_NE(e.path().filename().string().rfind("izel", 0), 0u) << e.path();
}

TEST_F(InstallerTest, InstallTwiceCountsTwoAndUninstallOnceRemovesNothing)
{
    ASSERT_EQ(runInstaller({"install"}), 0);
    // The service is started so that the second install can be shown to leave a same-version
    // driver running.
    startService();
    ASSERT_EQ(runInstaller({"install"}), 0);
    EXPECT_EQ(shareCount(), 2u);
    EXPECT_TRUE(contains(log_.messages(), "The QVEPROT5 service appears to exist already."));
    EXPECT_EQ(readFile(driverFile()), carriedImage());
    EXPECT_EQ(serviceState(), static_cast<DWORD>(SERVICE_RUNNING));  // same version: not stopped

    ASSERT_EQ(runInstaller({"uninstall"}), 0);
    EXPECT_EQ(shareCount(), 1u);
    // The uninstall's log line has a different wording from the install's "for the file '...'"
    // line.
    EXPECT_TRUE(contains(log_.messages(), "The share count for " + driverPath() + " is now 1."));
    EXPECT_TRUE(fs::exists(driverFile()));
    EXPECT_TRUE(serviceExists());

    ASSERT_EQ(runInstaller({"uninstall"}), 0);
    EXPECT_EQ(shareCount(), std::nullopt);  // 1 -> the value goes
    EXPECT_FALSE(fs::exists(driverFile()));
    // The running driver stays loaded, its service marked for deletion; stopped, it goes.
    SC_HANDLE s = OpenService(manager(), "QVEPROT5", SERVICE_STOP);
    ASSERT_NE(s, nullptr) << GetLastError();
    SERVICE_STATUS status{};
    // Stopping the driver lets the service that was marked for deletion disappear.
    EXPECT_TRUE(ControlService(s, SERVICE_CONTROL_STOP, &status)) << GetLastError();
    CloseServiceHandle(s);
    // Deletion completes asynchronously, so the check polls instead of testing once.
    EXPECT_TRUE(orbx_testing::eventually([&] { return !serviceExists(); }));
}

TEST_F(InstallerTest, UninstallWithoutACountRemovesTheServiceAndTheFile)
{
    ASSERT_EQ(runInstaller({"install"}), 0);
    // With the count value gone, uninstall reads it as 0 and removes both the service and the
    // file.
    setShareCount(std::nullopt);
    ASSERT_EQ(runInstaller({"uninstall"}), 0);
    EXPECT_TRUE(contains(log_.messages(), "The share count for " + driverPath() + " is now 0."));
    EXPECT_EQ(shareCount(), std::nullopt);
    EXPECT_FALSE(fs::exists(driverFile()));
    EXPECT_FALSE(serviceExists());
}

TEST_F(InstallerTest, UninstallOnAMachineThatNeverHadTheDriver)
{
    // Uninstall on a clean machine must still exit with 0, logging that the service does not
    // exist.
    ASSERT_EQ(runInstaller({"uninstall"}), 0);
    EXPECT_TRUE(contains(log_.messages(), "The QVEPROT5 service appears not to exist."));
    EXPECT_FALSE(serviceExists());
}

struct VersionCase : orbx_testing::NamedCase {
    // The installed file's version parts, and whether the install is expected to overwrite it.
    WORD a, b, c, d;
    bool replaced;
};

class InstalledVersionTest : public InstallerTest,
                             public ::testing::WithParamInterface<VersionCase> {};

// The carried driver is 5.1.0.0.
const VersionCase versionCases[] = {
    {{"older_major"}, 4, 9, 9, 9, true},
    {{"older_low_word"}, 5, 0, 65535, 65535, true},
    {{"equal"}, 5, 1, 0, 0, false},
    {{"newer_low_word"}, 5, 1, 0, 1, false},
    {{"newer_major"}, 6, 0, 0, 0, false},
};

// The cases differ only in the low word or the major part, which shows that the whole 64-bit
// version is compared.
TEST_P(InstalledVersionTest, OnlyAnOlderDriverIsReplacedAndOnlyThenIsItsServiceStopped)
{
    const VersionCase& c = GetParam();
    // 5u << 16 | 1u is 0x00050001, the high word of 5.1. The cases depend on this exact carried
    // version.
    ASSERT_EQ(izelprot::carriedDriverVersion().dwFileVersionMS, 5u << 16 | 1u);
    ASSERT_EQ(izelprot::carriedDriverVersion().dwFileVersionLS, 0u);
    ASSERT_EQ(runInstaller({"install"}), 0);
    // The driver is overwritten after the first install, so the service already exists and only
    // the file's version differs.
    const std::string installed = writeDriver(c.a, c.b, c.c, c.d);
    startService();
    ASSERT_EQ(serviceState(), static_cast<DWORD>(SERVICE_RUNNING));

    ASSERT_EQ(runInstaller({"install"}), 0);
    EXPECT_EQ(readFile(driverFile()), c.replaced ? carriedImage() : installed);
    EXPECT_EQ(serviceState(), static_cast<DWORD>(c.replaced ? SERVICE_STOPPED : SERVICE_RUNNING));
    // Every case ends at a count of 2: the count rises whether or not the file was replaced.
    EXPECT_EQ(shareCount(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Versions, InstalledVersionTest, ::testing::ValuesIn(versionCases),
                         orbx_testing::CaseName{});

TEST_F(InstallerTest, AReadOnlyOlderDriverIsReplaced)
{
    fs::create_directories(driverFile().parent_path());
    writeDriver(1, 0, 0, 0);
    // The read-only bit makes the installer clear the attribute before it deletes the file.
    ASSERT_TRUE(SetFileAttributes(driverPath().c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_EQ(runInstaller({"install"}), 0);
    EXPECT_EQ(readFile(driverFile()), carriedImage());
}

TEST_F(InstallerTest, AnInstalledFileWithoutVersionFailsTheInstall)
{
    // A file with no version record fails the run with exit code 1 before the count or service is
    // touched, and the file is left as it was.
    std::ofstream(driverFile(), std::ios::binary) << "no version record here";
    EXPECT_EQ(runInstaller({"install"}), 1);
    EXPECT_TRUE(contains(log_.messages(), "Fatal error in izelprot: "));
    EXPECT_EQ(readFile(driverFile()), "no version record here");
    EXPECT_EQ(shareCount(), std::nullopt);
}

TEST_F(InstallerTest, AMissingDriverFolderFailsClearlyAndChangesNothing)
{
    // The machine is up, with the processes it starts, and this thread has its root first: a
    // process or thread that takes up the root later makes its folder tree again.
    ASSERT_FALSE(host_root().empty());
    SC_HANDLE wzc = OpenService(manager(), "WZCSVC", SERVICE_QUERY_STATUS);
    ASSERT_NE(wzc, nullptr) << GetLastError();
    EXPECT_TRUE(wait_state(wzc, SERVICE_RUNNING));
    CloseServiceHandle(wzc);
    // The folder is removed only after the machine's own processes are up, as the comment above
    // explains.
    fs::remove_all(driverFile().parent_path());
    testing::internal::CaptureStderr();
    const int code = runInstaller({"install"});
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 1);
    // The system's error text reaches standard error through the "izelprot: " prefix in
    // programMain.
    EXPECT_NE(err.find("izelprot: The system cannot find the path specified."), std::string::npos)
        << err;
    EXPECT_EQ(shareCount(), std::nullopt);
    EXPECT_FALSE(serviceExists());
}

// The registry refuses the count's write: the run fails with exit code 1 and the count and the
// service stay as they were, so that the next run puts things right.
TEST_F(InstallerTest, ARefusedCountWriteLeavesCountAndServiceConsistent)
{
    ASSERT_EQ(runInstaller({"install"}), 0);
    // Only writes to the driver's value name are refused; every other registry write succeeds.
    RegSetWriteFault([](std::string_view name) -> LONG {
        return name == driverPath() ? ERROR_ACCESS_DENIED : ERROR_SUCCESS;
    });

    testing::internal::CaptureStderr();
    EXPECT_EQ(runInstaller({"install"}), 1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("izelprot: Access is denied."),
              std::string::npos);
    // The refused write leaves the count at 1, so a later install or uninstall starts from a
    // consistent state.
    EXPECT_EQ(shareCount(), 1u);
    EXPECT_TRUE(serviceExists());

    // Uninstall refused at the count (1 would delete the value): nothing is removed.
    EXPECT_EQ(runInstaller({"uninstall"}), 1);
    EXPECT_EQ(shareCount(), 1u);
    EXPECT_TRUE(serviceExists());
    EXPECT_TRUE(fs::exists(driverFile()));
    EXPECT_TRUE(contains(log_.messages(), "Fatal error in izelprot: Access is denied.."));

    RegSetWriteFault({});
    // Once the fault is cleared, a single uninstall takes the count from 1 to absent and removes
    // everything.
    ASSERT_EQ(runInstaller({"uninstall"}), 0);
    EXPECT_EQ(shareCount(), std::nullopt);
    EXPECT_FALSE(serviceExists());
    EXPECT_FALSE(fs::exists(driverFile()));
}

// Another installer holds the service database: this one waits its lock timeout, then fails
// before it counts itself in.
TEST_F(InstallerTest, AServiceDatabaseHeldElsewhereFailsTheInstallAfterTheLockTimeout)
{
    // The lock is held by this process while the installer runs as a separate process. A timeout
    // of 300 ms keeps the wait short.
    SC_LOCK lock = LockServiceDatabase(manager());
    ASSERT_NE(lock, nullptr) << GetLastError();
    const auto outcome =
        orbx_testing::run_program(orbx_testing::built("izelprot"), {"install", "--lock-timeout", "300"});
    // The lock is released before the assertions, so that a failed check cannot leave the database
    // locked for the install below.
    UnlockServiceDatabase(lock);
    EXPECT_EQ(outcome.code, 1) << outcome.out << outcome.err;
    EXPECT_NE(outcome.err.find("Timeout while obtaining a lock on the Service Database"),
              std::string::npos)
        << outcome.err;
    EXPECT_FALSE(serviceExists());
    EXPECT_EQ(shareCount(), std::nullopt);

    ASSERT_EQ(runInstaller({"install"}), 0) << "the next run completes the installation";
    EXPECT_TRUE(serviceExists());
    EXPECT_EQ(shareCount(), 1u);
}

// The entry for Everyone lets a user who is not an administrator start and stop the driver.
TEST_F(InstallerTest, AUserWhoIsNotAnAdministratorMayStartAndStopTheDriver)
{
    ASSERT_EQ(runInstaller({"install"}), 0);
    ::setenv("ORBX_LIMITED_USER", "1", 1);
    // The limited-user variable is set before connecting, so this manager handle has a
    // non-administrator's rights.
    SC_HANDLE limited = OpenSCManager(nullptr, nullptr, SC_MANAGER_CONNECT);
    ASSERT_NE(limited, nullptr) << GetLastError();
    SC_HANDLE s = OpenService(limited, "QVEPROT5", SERVICE_START | SERVICE_STOP);
    EXPECT_NE(s, nullptr) << GetLastError();
    if (s) {
        EXPECT_TRUE(StartService(s, 0, nullptr)) << GetLastError();
        SERVICE_STATUS status{};
        EXPECT_TRUE(ControlService(s, SERVICE_CONTROL_STOP, &status)) << GetLastError();
        CloseServiceHandle(s);
    }
    // The Everyone entry grants only start and stop, so opening the service for DELETE is refused.
    EXPECT_EQ(OpenService(limited, "QVEPROT5", DELETE), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    CloseServiceHandle(limited);
    ::unsetenv("ORBX_LIMITED_USER");
}

// ---- the program's command line ----

struct CommandLineCase : orbx_testing::NamedCase {
    std::vector<std::string> args;
    int code;
    // A substring that must appear in standard output or standard error.
    const char* output;  // in standard output or error
};

class CommandLineTest : public InstallerTest,
                        public ::testing::WithParamInterface<CommandLineCase> {};

// The exit codes are 2 for option errors, 1 for a missing operation (a runtime error) and 0 for
// help.
const CommandLineCase commandLineCases[] = {
    {{"no_operation"}, {}, 1, "No operation was given"},
    {{"unknown_operation"}, {"frobnicate"}, 2, "frobnicate is unknown"},
    {{"unknown_operation_option"}, {"--operation=remove"}, 2, "remove is unknown"},
    {{"unknown_option"}, {"--force", "install"}, 2, "unrecognised option '--force'"},
    {{"two_operations"}, {"install", "uninstall"}, 2, "izelprot: "},
    {{"bad_verbosity"}, {"--verbosity=loud", "install"}, 2, "loud is unknown"},
    {{"bad_lock_timeout"}, {"--lock-timeout=soon", "install"}, 2, "lock-timeout"},
    {{"empty_log_file"}, {"--log-file", "", "install"}, 2, "Failed to read path"},
    {{"log_file_without_value"}, {"--log-file=", "install"}, 2, "log-file"},
    {{"help"}, {"--help"}, 0, "izelprot -- Install the Zelta Networks Protocol Driver"},
    {{"help_with_operation"}, {"--help", "install"}, 0, "Print a usage message & exit."},
};

TEST_P(CommandLineTest, ExitCodeAndNothingTouched)
{
    const CommandLineCase& c = GetParam();
    // Runs the built program as its own process, so that its exit code and both output streams can
    // be inspected.
    const auto outcome = orbx_testing::run_program(orbx_testing::built("izelprot"), c.args);
    EXPECT_EQ(outcome.code, c.code) << outcome.out << outcome.err;
    EXPECT_NE((outcome.out + outcome.err).find(c.output), std::string::npos)
        << outcome.out << outcome.err;
    EXPECT_FALSE(fs::exists(driverFile()));
    EXPECT_EQ(shareCount(), std::nullopt);
    EXPECT_FALSE(serviceExists());
}

INSTANTIATE_TEST_SUITE_P(Program, CommandLineTest, ::testing::ValuesIn(commandLineCases),
                         orbx_testing::CaseName{});

TEST_F(InstallerTest, HelpIsAnInformationBoxNamedIzelprot)
{
    std::vector<MessageBoxRequest> shown;
    std::vector<std::string> texts;
    // The sink takes the place of the real box, records each request and answers IDOK. The
    // previous sink is restored right after the run.
    const auto previous = set_message_box_sink([&](const MessageBoxRequest& box) {
        shown.push_back(box);
        texts.emplace_back(box.text);
        return IDOK;
    });
    EXPECT_EQ(runInstaller({"--help"}), 0);
    set_message_box_sink(previous);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].caption, "izelprot");
    // Only the icon bits are compared, so other flags in the type do not matter.
    EXPECT_EQ(shown[0].type & MB_ICONMASK, MB_ICONINFORMATION);
    EXPECT_EQ(texts[0].rfind("izelprot -- Install the Zelta Networks Protocol Driver\n\n", 0), 0u);
    for (const char* option : {"--help", "--lock-timeout", "--log-file", "--verbosity",
                               "--operation"})
        EXPECT_NE(texts[0].find(option), std::string::npos) << option;
}

TEST_F(InstallerTest, TheProgramInstallsWithTheOperationOptionAndWritesItsLogFile)
{
    const fs::path logFile = base_ / "izelprot.log";
    const auto outcome = orbx_testing::run_program(
        orbx_testing::built("izelprot"), {"--operation", "install", "--log-file", logFile.string(),
                           "--verbosity", "info"});
    ASSERT_EQ(outcome.code, 0) << outcome.err;
    // Standard output carries the warnings and above, message only.
    EXPECT_EQ(outcome.out, "The share count for the file '" + driverPath() + "' is now 1.\n");
    EXPECT_EQ(shareCount(), 1u);
    const std::string text = readFile(logFile);
    EXPECT_NE(text.find("[Info    ]: Installing the Zelta Networks Protocol Driver...done."),
              std::string::npos)
        << text;
    // At info verbosity, the file handler drops the Debug lines that the service creation logs.
    EXPECT_EQ(text.find("The service has been created."), std::string::npos)
        << "debug lines stay out at info verbosity";
    // The file format begins each line with a "0x"-prefixed number, so the text starts with "0x".
    EXPECT_EQ(text.rfind("0x", 0), 0u) << text;
}

}  // namespace
