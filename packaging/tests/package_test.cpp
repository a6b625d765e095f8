// The Debian package as a user gets it: built by CPack, unpacked with dpkg-deb -x into a scratch
// folder (the fixture test packaging_build_package does both), then run from there.
#include "testing/cases.h"
#include "testing/paths.h"
#include "testing/run_program.h"
#include "testing/skip.h"
#include "testing/temp_host_root.h"

#include "winhost/version.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;
using orbx_testing::run_program;
using orbx_testing::RunOptions;

namespace {

const fs::path package_dir = orbx_testing::build_path("package-test");
const fs::path root = package_dir / "root";
// ORBX_PROGRAM_DIR is fixed at build time and names the folder under usr that holds the programs
// and libraries; usr/bin holds links into it.
const fs::path programs = root / "usr" / ORBX_PROGRAM_DIR;

fs::path package_file()
{
    std::error_code ec;
    // With the error_code overload a missing or unreadable folder throws nothing and yields no
    // entries, so the result is then empty. With several .deb files the one taken depends on the
    // listing order, which is not specified.
    for (const auto& entry : fs::directory_iterator(package_dir, ec))
        if (entry.path().extension() == ".deb")
            return entry.path();
    return {};
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    // getline drops each newline, and a final newline adds no empty last line.
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The programs run as a user's would: the daemon found beside them, not named by the test's
// environment.
RunOptions installed_run()
{
    RunOptions options;
    // With LD_LIBRARY_PATH removed, libraries resolve only through the programs' run paths, which
    // is what RunPathsAreTheProgramsOwnFolder checks.
    options.unset = {"ORBX_HOSTD", "ORBX_DEBUG_OUTPUT", "LD_LIBRARY_PATH"};
    return options;
}

class PackageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test stops early with its reason when the package or its programs folder is
        // missing, instead of failing later on absent files.
        deb_ = package_file();
        ASSERT_FALSE(deb_.empty()) << "no .deb in " << package_dir
                                   << " (the fixture test packaging_build_package makes it)";
        ASSERT_TRUE(fs::is_directory(programs)) << programs;
    }

    fs::path deb_;
};

TEST_F(PackageTest, TheUnpackedProgramsScanTheBuiltInMachine)
{
    orbx_testing::TempHostRoot host{"orbx-package"};
    const auto init = run_program((root / "usr/bin/orbx-host").string(), {"init"}, installed_run());
    ASSERT_EQ(init.code, 0) << init.out << init.err;
    // init must print exactly the temporary host root followed by a newline.
    EXPECT_EQ(init.out, host.root().string() + "\n");

    const auto scan = run_program((root / "usr/bin/orbxctl").string(), {"scan"}, installed_run());
    EXPECT_EQ(scan.code, 0) << scan.out << scan.err;
    for (const char* ssid : {"CoffeeHouse", "OfficeWPA2", "Library"})
        EXPECT_TRUE(contains(scan.out, ssid)) << ssid << " missing from:\n" << scan.out << scan.err;

    // The machine that answered is the unpacked orbx-hostd, not the one of the build.
    std::ifstream pid_file(host.root() / "run/hostd.pid");
    std::string pid;
    std::getline(pid_file, pid);
    ASSERT_FALSE(pid.empty());
    std::error_code ec;
    // /proc/PID/exe links to the running executable. If reading it fails, ec is set and an empty
    // path comes back, which does not equal the canonical path and fails the check.
    EXPECT_EQ(fs::read_symlink("/proc/" + pid + "/exe", ec), fs::canonical(programs / "orbx-hostd"));

    // Stopping here keeps the daemon from outliving the temporary host root.
    const auto stop = run_program((root / "usr/bin/orbx-host").string(), {"stop"}, installed_run());
    EXPECT_EQ(stop.code, 0) << stop.out << stop.err;
}

// The utility with its Qt libraries and the language file from the package, offscreen.
TEST_F(PackageTest, TheUtilityRendersItsWindowsFromTheUnpackedTree)
{
    orbx_testing::TempHostRoot host{"orbx-package"};
    const fs::path shots = host.base() / "shots";
    const auto render = run_program((root / "usr/bin/orbx420").string(),
                                    {"--render", shots.string()}, installed_run());
    ASSERT_EQ(render.code, 0) << render.out << render.err;
    // Only non-empty PNG files count, and one is enough; render_test checks the exact list.
    int pictures = 0;
    // This overload throws if the render made no shots folder, which ends the test with an error.
    for (const auto& entry : fs::directory_iterator(shots))
        if (entry.path().extension() == ".png" && fs::file_size(entry.path()) > 0)
            ++pictures;
    EXPECT_GE(pictures, 1) << render.out;
}

struct Command : orbx_testing::NamedCase {
    const char* program;
};

// Combining the fixture with the parameter makes SetUp check the package again before each
// command.
class InstalledCommand : public PackageTest, public ::testing::WithParamInterface<Command> {};

TEST_P(InstalledCommand, AnswersHelpThroughItsLink)
{
    const fs::path link = root / "usr/bin" / GetParam().program;
    ASSERT_TRUE(fs::is_symlink(link)) << link;
    // The link is relative, ../ followed by the programs folder and the name, so it still resolves
    // wherever the tree was unpacked.
    EXPECT_EQ(fs::read_symlink(link), fs::path("..") / ORBX_PROGRAM_DIR / GetParam().program);
    const auto help = run_program(link.string(), {"--help"}, installed_run());
    EXPECT_EQ(help.code, 0) << help.out << help.err;
    // Either capitalisation of "usage" is accepted, but standard error must stay empty.
    EXPECT_TRUE(contains(help.out, "Usage") || contains(help.out, "usage")) << help.out;
    EXPECT_EQ(help.err, "");
}

INSTANTIATE_TEST_SUITE_P(Package, InstalledCommand,
                         ::testing::Values(Command{{"orbxctl"}, "orbxctl"},
                                           Command{{"orbx_host"}, "orbx-host"},
                                           Command{{"orbx420"}, "orbx420"},
                                           Command{{"izelprot"}, "izelprot"},
                                           Command{{"SetupProbe"}, "SetupProbe"}),
                         orbx_testing::CaseName{});

TEST_F(PackageTest, HoldsWhatTheProgramsAndTheDesktopLookFor)
{
    const char* programs_files[] = {"libradioctl.so", "libzelapi.so", "libAegisE5.so",
                                    "libHostInfo.so", "orbx-hostd", "English.lng", "Settings.rtf",
                                    "Networks.rtf", "Statistics.rtf", "About.rtf", "qvlix30U.sys"};
    for (const char* file : programs_files) {
        SCOPED_TRACE(file);
        // is_regular_file follows links, so each name must end at a regular file in the programs
        // folder.
        EXPECT_TRUE(fs::is_regular_file(programs / file));
    }
    // The About page shows the driver's version from its file.
    const auto driver = winhost::read_file_version(programs / "qvlix30U.sys");
    ASSERT_TRUE(driver.has_value());
    // The version data read from the driver file must exist and mark the file type as a driver.
    EXPECT_EQ(driver->dwFileType, winhost::VFT_DRV);
    const char* files[] = {
        "usr/share/applications/orbx420.desktop", "etc/xdg/autostart/orbx420-tray.desktop",
        "usr/share/icons/hicolor/scalable/apps/orbx420.svg",
        "usr/share/icons/hicolor/48x48/apps/orbx420.png",
        "usr/share/man/man1/orbxctl.1.gz", "usr/share/man/man1/orbx-host.1.gz",
        "usr/share/man/man1/orbx420.1.gz", "usr/share/man/man1/izelprot.1.gz",
        "usr/share/man/man1/SetupProbe.1.gz", "usr/share/bash-completion/completions/orbxctl",
        "usr/share/bash-completion/completions/orbx-host", "usr/share/doc/orbx420/copyright",
        "usr/share/doc/orbx420/changelog.Debian.gz",
        "usr/share/doc/orbx420/scenarios/default-scenario.json",
    };
    for (const char* file : files) {
        SCOPED_TRACE(file);
        EXPECT_TRUE(fs::is_regular_file(root / file));
    }
    // ORBX_HAVE_LINKGUIDE is fixed at build time; the wizard's files are required only when it was
    // built.
    if (ORBX_HAVE_LINKGUIDE) {
        const char* wizard[] = {"usr/share/applications/LinkGuide.desktop",
                                "usr/share/man/man1/LinkGuide.1.gz", "usr/bin/LinkGuide"};
        for (const char* file : wizard) {
            SCOPED_TRACE(file);
            EXPECT_TRUE(fs::is_regular_file(root / file));
        }
    }
    const auto conffiles = run_program("/usr/bin/dpkg-deb", {"-I", deb_.string(), "conffiles"});
    // The field must list the autostart entry and nothing more, so an added or missing conffile
    // changes the output and fails.
    EXPECT_EQ(conffiles.out, "/etc/xdg/autostart/orbx420-tray.desktop\n") << conffiles.err;
}

// Each program and library finds the others through its own folder, wherever it was unpacked:
// one that needs a library of the folder has the run path $ORIGIN, and none keeps a run path of
// the build.
TEST_F(PackageTest, RunPathsAreTheProgramsOwnFolder)
{
    // Counts the ELF files that need a library which exists in the programs folder.
    int needing = 0;
    for (const auto& entry : fs::directory_iterator(programs)) {
        const std::string name = entry.path().filename().string();
        std::ifstream file(entry.path(), std::ios::binary);
        char magic[4] = {};
        // An ELF file starts with the bytes 0x7f 'E' 'L' 'F'. The literal is split so that \x7f
        // ends before the E, which is itself a hex digit. Files shorter than four bytes fail the
        // read and are skipped.
        if (!file.read(magic, sizeof magic) || std::string_view(magic, 4) != "\x7f" "ELF")
            continue;  // the language, help and driver files
        SCOPED_TRACE(name);
        const auto dynamic = run_program("/usr/bin/readelf", {"-d", entry.path().string()});
        ASSERT_EQ(dynamic.code, 0) << dynamic.err;
        bool needs_own = false;
        bool origin = false;
        // Group 1 is the bracketed library name on a NEEDED line. For example, "(NEEDED) Shared
        // library: [libzelapi.so]" gives libzelapi.so, which counts as the folder's own only if a
        // file of that name sits in the programs folder.
        const std::regex needed(R"(\(NEEDED\).*\[(.+)\])");
        for (const std::string& line : lines_of(dynamic.out)) {
            std::smatch m;
            if (std::regex_search(line, m, needed) && fs::exists(programs / m[1].str()))
                needs_own = true;
            // A run path passes only if it contains "[$ORIGIN]". A mixed value such as
            // [$ORIGIN:/build/lib] has ':' after $ORIGIN, not ']', so it fails. origin keeps the
            // result of the last such line.
            if (contains(line, "(RUNPATH)") || contains(line, "(RPATH)")) {
                EXPECT_TRUE(contains(line, "[$ORIGIN]")) << line;
                origin = contains(line, "[$ORIGIN]");
            }
        }
        if (needs_own) {
            EXPECT_TRUE(origin) << "needs a library of its folder without the run path $ORIGIN";
            ++needing;
        }
    }
    // Requiring at least two keeps a build with no such links, or none seen, from passing.
    EXPECT_GE(needing, 2) << "libradioctl.so needs libzelapi.so, which needs libAegisE5.so";
}

TEST_F(PackageTest, DependsOnDebianPackagesOfWhatIsLinked)
{
    const auto depends = run_program("/usr/bin/dpkg-deb", {"-f", deb_.string(), "Depends"});
    ASSERT_EQ(depends.code, 0) << depends.err;
    std::set<std::string> names;
    // Matches one package name that starts with a lowercase letter or digit, optionally followed
    // by a version constraint such as "(>= 2.34)". Group 1 is the name.
    const std::regex item(R"(\s*([a-z0-9][a-z0-9+.-]+)(\s*\([<>=]+\s*[^)]+\))?\s*)");
    std::string text = depends.out;
    // With the newlines removed, a value spread over several lines splits only on commas and bars.
    text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
    std::istringstream in(text);
    // Commas separate requirements and bars separate alternatives. Each alternative's name is
    // recorded, so "a | b" adds both a and b.
    for (std::string alternatives; std::getline(in, alternatives, ',');) {
        std::istringstream choice(alternatives);
        for (std::string one; std::getline(choice, one, '|');) {
            std::smatch m;
            ASSERT_TRUE(std::regex_match(one, m, item)) << "not a Debian dependency: \"" << one << '"';
            names.insert(m[1]);
        }
    }
    const char* expected[] = {"libc6", "libstdc++6", "libsqlite3-0", "libssl3", "libqt6widgets6",
                              "libqt6svg6", "qt6-qpa-plugins"};
    for (const char* name : expected) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(names.count(name)) << depends.out;
    }
    // Only the start of these names is required; any package name that begins with the prefix
    // counts.
    const char* boost[] = {"libboost-regex", "libboost-program-options"};
    for (const char* prefix : boost) {
        SCOPED_TRACE(prefix);
        EXPECT_TRUE(std::any_of(names.begin(), names.end(),
                                [&](const std::string& n) { return n.starts_with(prefix); }))
            << depends.out;
    }
}

TEST_F(PackageTest, LintianFindsNoError)
{
    // An empty path, fixed at build time, means lintian was not found, so the test is skipped.
    if (std::string(ORBX_LINTIAN).empty())
        ORBX_SKIP_WITHOUT_TOOL("lintian is not installed (scripts/bootstrap.sh installs it)");
    RunOptions options;
    options.timeout = std::chrono::minutes(5);
    const auto lintian = run_program(ORBX_LINTIAN, {"--no-tag-display-limit", deb_.string()}, options);
    // Only lines that begin with "E: " fail. The exit code need only differ from -1, so lintian
    // findings other than errors do not fail the test.
    for (const std::string& line : lines_of(lintian.out + lintian.err))
        EXPECT_FALSE(line.starts_with("E: ")) << line;
    EXPECT_NE(lintian.code, -1) << "lintian did not finish";
}

}  // namespace
