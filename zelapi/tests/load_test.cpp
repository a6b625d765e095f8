// libzelapi.so in real processes: a program linked to it, a program reaching it through another
// library, and a program that loads it with dlopen, each run in a temporary current directory.
#include "testing/paths.h"
#include "testing/temp_host_root.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

// POSIX declares environ without providing it in a header; run() walks it to copy the test's own
// environment into each child.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// The outcome of one child run, filled in by run() only after waitpid returns, so out and err hold
// everything the child wrote.
struct ProcessRun {
    int status = -1;  // exit status, or -1 when the process did not exit normally
    std::string out;
    std::string err;
};

// A file that cannot be opened yields an empty string, because the failed stream makes the
// iterator range empty.
std::string readFile(const fs::path& path)
{
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Splits on '\n' with getline, so a final line break adds no empty entry: "a\nb\n" gives two
// lines, and empty text gives none.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

bool isHex(std::string_view text)
{
    // Upper-case digits fail, so "0000ABCD" is rejected while "0000abcd" passes.
    return !text.empty() && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// `start`, then at least eight lower-case hexadecimal digits and a full stop.
bool isLoadLine(std::string_view line, std::string_view start)
{
    if (!line.starts_with(start) || !line.ends_with('.'))
        return false;
    // The digits lie between the prefix and the final full stop. With start "at 0x" and line "at
    // 0x7f12ab34.", this leaves "7f12ab34", which is eight hex digits and passes.
    const std::string_view digits = line.substr(start.size(), line.size() - start.size() - 1);
    return digits.size() >= 8 && isHex(digits);
}

// "0x" and the thread id in eight digits, then the severity: "0x0000abcd: Info: ...".
bool hasThreadPrefix(std::string_view line)
{
    // Layout by offset: "0x" at 0 and 1, eight hex digits at 2 to 9, ": " at 10 and 11, then the
    // severity from 12. The size check comes first, so the substr calls below never start past the
    // end.
    if (line.size() < 12 || !line.starts_with("0x") || !isHex(line.substr(2, 8)) || line.substr(10, 2) != ": ")
        return false;
    const std::string_view rest = line.substr(12);
    return rest.starts_with("Debug: ") || rest.starts_with("Info: ") || rest.starts_with("Error: ");
}

std::string versionText()
{
    return std::to_string(ZELAPI_VERSION_MAJOR) + "." + std::to_string(ZELAPI_VERSION_MINOR) + "." +
           std::to_string(ZELAPI_VERSION_PATCH) + ".0";
}

// Each test gets a fresh scratch directory whose cwd subfolder is where every child starts. A
// configuration written there is therefore the one the child finds in its current directory.
class LoadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directory(dir_ / "cwd");
    }

    void writeConfiguration(const std::string& text) const
    {
        // The temporary stream is flushed and closed at the end of this statement, before any run.
        // It truncates, so each call replaces the previous configuration, which the case loop
        // below relies on.
        std::ofstream(dir_ / "cwd" / "zelapilogging.cfg") << text;
    }

    // Runs the program in dir_/cwd with its output in files, and waits for it.
    ProcessRun run(std::vector<std::string> argv, const std::vector<std::string>& extraEnvironment = {}) const
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The chdir happens in the child before exec, so the test process's own working directory
        // never changes.
        posix_spawn_file_actions_addchdir_np(&actions, (dir_ / "cwd").c_str());
        // Output goes to files that are truncated on every run, not to pipes. The child can then
        // write any amount without blocking, and nothing from an earlier run carries over.
        posix_spawn_file_actions_addopen(&actions, 1, (dir_ / "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, (dir_ / "err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

        // The host root always points into the scratch directory. Inherited ORBX_HOST and
        // ORBX_DEBUG_OUTPUT values are dropped, so only extraEnvironment can set the debugger
        // output path.
        std::vector<std::string> environment{"ORBX_HOST=" + (dir_ / "host").string()};
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            if (!entry.starts_with("ORBX_HOST=") && !entry.starts_with("ORBX_DEBUG_OUTPUT="))
                environment.push_back(entry);
        }
        environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
        std::vector<char*> args;
        // argv is taken by value, so data() yields the non-const char* that posix_spawn wants, and
        // the strings outlive the call.
        for (auto& a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& e : environment)
            envp.push_back(e.data());
        envp.push_back(nullptr);

        ProcessRun result;
        pid_t pid = 0;
        // posix_spawn does not search PATH, so args[0] must already be a path.
        const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(spawned, 0) << argv[0];
        // On a failed spawn the result keeps status -1 and empty output.
        if (spawned != 0)
            return result;
        int status = 0;
        EXPECT_EQ(waitpid(pid, &status, 0), pid);
        // Death by a signal maps to -1, which keeps it distinct from a real exit code such as 127.
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.out = readFile(dir_ / "out.txt");
        result.err = readFile(dir_ / "err.txt");
        return result;
    }

    orbx_testing::TempDir scratch_{"zelapi-load"};
    // This must stay declared after scratch_: members are initialised in declaration order, so
    // scratch_ already exists when its path is copied.
    const fs::path dir_ = scratch_.path();
};

TEST_F(LoadTest, BadConfigurationFileStopsTheProgramBeforeMain)
{
    struct Case {
        const char* configuration;
        const char* reason;  // empty: the options reader's own text
    };
    // The first four entries expect an exact reason. The last three only need the common prefix,
    // since their text comes from the options reader.
    const Case cases[] = {
        {"Handler0.Type=Syslog\n", "ConfigBadType"},
        {"GateSeverity=loud\n", "ConfigError"},
        {"[Handler1]\nFile=zel.log\n", "ConfigNoType"},
        {"Handler0.Type=Debug\nHandler0.Format=%(nope)\n", "BadFormatString"},  // the load line
        {"Handler7.Type=Debug\n", ""},
        {"GateSeverity\n", ""},
        {"Handler0.Type=Debug\nHandler0.GateFacility=(zelapi\n", ""},
    };
    for (const auto& c : cases) {
        writeConfiguration(c.configuration);
        const ProcessRun result = run({orbx_testing::built("zelapi_probe")});
        // The probe's stdout and stderr files are truncated per run, so each case is judged on its
        // own output.
        EXPECT_EQ(result.status, 127) << c.configuration;
        EXPECT_EQ(result.out, "") << c.configuration;  // main never ran
        // An empty reason switches from the exact match to the prefix check.
        if (*c.reason)
            EXPECT_EQ(result.err, std::string("libzelapi.so: refusing to load: ") + c.reason + "\n");
        else
            EXPECT_TRUE(result.err.starts_with("libzelapi.so: refusing to load: ")) << result.err;
        // Exactly one line in total, so nothing else reaches stderr before the process ends.
        EXPECT_EQ(lines(result.err).size(), 1u) << result.err;
    }
}

TEST_F(LoadTest, AUserCertificateStoreThatCannotBeOpenedStopsTheProgram)
{
    // The "MY" store is a folder of the host root; a file in its place cannot be opened.
    fs::create_directories(dir_ / "host" / "certs");
    // A regular file sits where the store folder is expected.
    std::ofstream(dir_ / "host" / "certs" / "MY") << "not a store";
    const ProcessRun result = run({orbx_testing::built("zelapi_probe")});
    EXPECT_EQ(result.status, 127);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "libzelapi.so: refusing to load: Access is denied.\n");
}

TEST_F(LoadTest, IndirectAndDlopenLoadsRefuseToo)
{
    writeConfiguration("Handler0.Type=Syslog\n");
    // For the indirect probe only the exit status is checked.
    EXPECT_EQ(run({orbx_testing::built("zelapi_indirect_probe")}).status, 127);
    // The dlopen probe takes the library's path as its first argument.
    const ProcessRun loaded = run({orbx_testing::built("zelapi_dlopen_probe"), orbx_testing::built("zelapi")});
    EXPECT_EQ(loaded.status, 127);
    EXPECT_EQ(loaded.err, "libzelapi.so: refusing to load: ConfigBadType\n");
}

TEST_F(LoadTest, ConfiguredFileGetsTheLoadAndUnloadLines)
{
    const fs::path log = dir_ / "zel.log";
    // The format "%(s)|%(m)" prints severity, a bar and the message, so every line starts with
    // "Info|" or "Error|".
    writeConfiguration("GateSeverity=info\n[Handler0]\nType=File\nFile=" + log.string() + "\nFormat=%(s)|%(m)\n");
    const ProcessRun result = run({orbx_testing::built("zelapi_probe")});
    ASSERT_EQ(result.status, 0) << result.err;
    // The query on 0x0D010102 is answered with 5 because no adapter is connected, and
    // disconnecting still returns 0.
    EXPECT_EQ(result.out, "main ran\nzelGetVersion 0 " + versionText() + "\nzelIssueQueryOid 5\nzelDisconnect 0\n");
    const auto logged = lines(readFile(log));
    // Six lines here against eight in the default debugger output tested below, whose first line
    // is at Debug severity.
    ASSERT_EQ(logged.size(), 6u) << readFile(log);
    // The adapter monitor's table is set up before the load line.
    EXPECT_TRUE(logged[0].starts_with("Info|Obtained a file mapping in swap (")) << logged[0];
    EXPECT_TRUE(logged[1].starts_with("Info|Mapped swap space into a table of 30 records at 0x")) << logged[1];
    // Passes only when the address after "0x" has at least eight lower-case hex digits and ends
    // the line with a full stop.
    EXPECT_TRUE(isLoadLine(logged[2], "Info|ZELAPI.DLL is loading statically at 0x")) << logged[2];
    EXPECT_TRUE(logged[3].starts_with("Info|Read an zelapi file version of 0x")) << logged[3];
    EXPECT_EQ(logged[4], "Error|zelIssueQueryOid: zelapi is not connected to an adapter at this time.");
    EXPECT_EQ(logged[5], "Info|ZELAPI.DLL unloading due to process termination.");
}

TEST_F(LoadTest, ThroughAnotherLibraryCountsAsStatic)
{
    const fs::path log = dir_ / "zel.log";
    // The C++ escape leaves a single backslash before the dot in the file, so the facility gate
    // gets "zelapi\.lib". An unbalanced "(zelapi" in the same key is one of the refused
    // configurations above.
    writeConfiguration("Handler0.Type=File\nHandler0.File=" + log.string() + "\nHandler0.Format=%(m)\n"
                       "Handler0.GateFacility=zelapi\\.lib\n");
    const ProcessRun result = run({orbx_testing::built("zelapi_indirect_probe")});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "middleGetVersion 0 " + versionText() + "\n");
    const auto logged = lines(readFile(log));
    // Only the first and last lines are pinned; the lines between them are not checked.
    ASSERT_FALSE(logged.empty());
    EXPECT_TRUE(logged.front().starts_with("ZELAPI.DLL is loading statically at 0x")) << logged.front();
    EXPECT_EQ(logged.back(), "ZELAPI.DLL unloading due to process termination.");
}

TEST_F(LoadTest, DlopenAndDlcloseAreDynamic)
{
    const fs::path log = dir_ / "zel.log";
    writeConfiguration("Handler0.Type=File\nHandler0.File=" + log.string() + "\nHandler0.Format=%(m)\n"
                       "Handler0.GateFacility=zelapi\\.lib\n");
    const ProcessRun result = run({orbx_testing::built("zelapi_dlopen_probe"), orbx_testing::built("zelapi")});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "zelGetVersion 0 " + versionText() + "\ndlclose 0\n");
    const auto logged = lines(readFile(log));
    // Three lines: the load, one line not checked here, and the unload caused by dlclose.
    ASSERT_EQ(logged.size(), 3u) << readFile(log);
    EXPECT_TRUE(logged[0].starts_with("ZELAPI.DLL is loading dynamically at 0x")) << logged[0];
    EXPECT_EQ(logged[2], "ZELAPI.DLL unloading due to FreeLibrary being called.");
}

TEST_F(LoadTest, DlopenedLibraryLeftOpenUnloadsCleanlyAtExit)
{
    const fs::path log = dir_ / "zel.log";
    writeConfiguration("Handler0.Type=File\nHandler0.File=" + log.string() + "\nHandler0.Format=%(m)\n"
                       "Handler0.GateFacility=zelapi\\.lib\n");
    // With "keep" the library stays open, so it is unloaded only while the process exits.
    const ProcessRun result = run({orbx_testing::built("zelapi_dlopen_probe"), orbx_testing::built("zelapi"), "keep"});
    ASSERT_EQ(result.status, 0) << result.err;
    // An empty stderr shows that nothing complained during the exit-time unload.
    EXPECT_EQ(result.err, "");
    const auto logged = lines(readFile(log));
    ASSERT_EQ(logged.size(), 3u) << readFile(log);
    // Only the prefix is checked, leaving the reported cause open.
    EXPECT_TRUE(logged[2].starts_with("ZELAPI.DLL unloading due to ")) << logged[2];
}

TEST_F(LoadTest, WithoutAFileTheDebuggerOutputGetsTheDefault)
{
    const fs::path debug = dir_ / "debug.txt";
    // No configuration file is written, so the debugger output named here gets the default
    // handler's lines.
    const ProcessRun result = run({orbx_testing::built("zelapi_probe")}, {"ORBX_DEBUG_OUTPUT=" + debug.string()});
    ASSERT_EQ(result.status, 0) << result.err;
    const auto logged = lines(readFile(debug));
    // Four lines of the adapter monitor's set-up, then the load, the version, the error, the unload.
    ASSERT_EQ(logged.size(), 8u) << readFile(debug);
    for (const auto& line : logged)
        EXPECT_TRUE(hasThreadPrefix(line)) << line;
    EXPECT_NE(logged[0].find(": Debug: One Record will occupy 92 bytes."), std::string::npos);
    EXPECT_NE(logged[4].find(": Info: ZELAPI.DLL is loading statically at 0x"), std::string::npos);
    EXPECT_NE(logged[6].find(": Error: zelIssueQueryOid: zelapi is not connected"), std::string::npos);
    EXPECT_NE(logged[7].find(": Info: ZELAPI.DLL unloading due to process termination."), std::string::npos);
}

TEST(SharedLibrary, ExportsTheFifteenFunctionsAndNoOtherCode)
{
    // nm -D --defined-only lists the dynamic symbols the library defines, one "address type name"
    // line each.
    FILE* pipe = popen((std::string("nm -D --defined-only ") + orbx_testing::built("zelapi")).c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> functions;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        char type = 0;
        char name[400] = {};
        // "%*s" skips the address, and the name is bounded to 399 characters plus the terminator.
        // Only 'T' (global code) and 'W' (weak) are kept, so data symbols and local code are
        // ignored.
        if (std::sscanf(line, "%*s %c %399s", &type, name) == 2 && (type == 'T' || type == 'W'))
            functions.insert(name);
    }
    // pclose returns nm's exit status, so a missing or failing nm fails here instead of leaving an
    // empty set.
    ASSERT_EQ(pclose(pipe), 0);
    const std::set<std::string> expected{
        "zelListAdapters", "zelConnectByHardwareId", "zelConnectByDescription", "zelDisconnect",
        "zelIssueQueryOid", "zelIssueSetOid", "zelSet8021xCredentials", "zelSet8021xCredentials2",
        "zelGetAdapterStatus", "zelGetVersion", "zelGetVxk3xConfig", "zelSetVxk3xConfig",
        "zelGetVxkConfig", "zelSetVxkConfig", "toggleBoraxConfigEmulation"};
    // Set equality fails on an extra exported function as well as on a missing one.
    EXPECT_EQ(functions, expected);
}

}  // namespace
