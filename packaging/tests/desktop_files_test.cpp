// What the build makes for the desktop and the shell: desktop entries, manual pages and bash
// completion, checked as the tools of a desktop and a shell read them.
#include "testing/cases.h"
#include "testing/paths.h"
#include "testing/run_program.h"
#include "testing/skip.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using orbx_testing::run_program;

namespace {

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Reads the file byte for byte. A file that cannot be opened gives an empty string, which the
// entry test asserts against.
std::string content_of(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Splits on any whitespace, so one-per-line output from bash or --commands comes out as single
// words, and blank lines add nothing.
std::vector<std::string> words_of(const std::string& text)
{
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

// The value of KEY in the [Desktop Entry] group.
std::string entry_value(const std::string& text, const std::string& key)
{
    // Scans the lines in order and returns the text after the first one that begins with KEY=; it
    // returns an empty string if there is none. For example, "Exec=orbx420 -H" gives "orbx420 -H".
    // The '=' in the prefix keeps Exec from matching a longer key that starts the same way.
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(key + "="))
            return line.substr(key.size() + 1);
    return {};
}

struct DesktopCase : orbx_testing::NamedCase {
    const char* file;
    const char* program;    // the program Exec starts
    const char* arguments;  // what follows it on the command line
};

class DesktopEntry : public ::testing::TestWithParam<DesktopCase> {};

TEST_P(DesktopEntry, IsValidAndStartsAnInstalledProgram)
{
    const fs::path file = fs::path(orbx_testing::source_path("packaging/desktop")) / GetParam().file;
    const std::string text = content_of(file);
    ASSERT_FALSE(text.empty()) << file;
    // Exec must be exactly the program name plus its arguments, with no folder in front, so the
    // entry holds no path of the build tree.
    EXPECT_EQ(entry_value(text, "Exec"),
              std::string(GetParam().program) + GetParam().arguments);
    EXPECT_EQ(entry_value(text, "Icon"), "orbx420");  // the name the package installs in hicolor
    // The validator path is fixed when the build is configured, and it is empty when the tool was
    // not found. The test is then skipped, but only after the content checks above have run.
    if (std::string(ORBX_DESKTOP_FILE_VALIDATE).empty())
        ORBX_SKIP_WITHOUT_TOOL("desktop-file-validate is not installed (scripts/bootstrap.sh installs it)");
    const auto check = run_program(ORBX_DESKTOP_FILE_VALIDATE, {file.string()});
    EXPECT_EQ(check.code, 0) << check.out << check.err;
    // Passing takes an exit code of 0 and no output at all, so a hint that still exits 0 fails.
    EXPECT_EQ(check.out + check.err, "") << "hints and warnings count too";
}

// The autostart entry starts the utility hidden: the utility takes a command line whose second
// character is 'H' as its hidden switch.
INSTANTIATE_TEST_SUITE_P(
    Packaging, DesktopEntry,
    ::testing::Values(DesktopCase{{"utility"}, "orbx420.desktop", "orbx420", ""},
                      DesktopCase{{"wizard"}, "LinkGuide.desktop", "LinkGuide", ""},
                      DesktopCase{{"autostart_hidden"}, "orbx420-tray.desktop", "orbx420", " -H"}),
    orbx_testing::CaseName{});

TEST(DesktopEntryAutostart, ItsCommandLineIsTheUtilitysHiddenSwitch)
{
    const std::string exec =
        entry_value(content_of(fs::path(orbx_testing::source_path("packaging/desktop")) / "orbx420-tray.desktop"), "Exec");
    // Keeps everything after the first space: "orbx420 -H" gives "-H", whose second character is
    // 'H'. With no space, find returns npos and npos + 1 wraps to 0, so the whole of Exec is
    // checked and "orbx420" fails on 'r'.
    const std::string command_line = exec.substr(exec.find(' ') + 1);
    ASSERT_GE(command_line.size(), 2u);
    EXPECT_EQ(command_line[1], 'H');
}

// --- bash completion ---------------------------------------------------------------------------

struct Tool {
    const char* name;
    const char* program;
};
// The name picks the completion script to source, and the program is the binary asked for its
// --commands list.
const Tool tools[] = {{"orbxctl", orbx_testing::built("orbxctl")}, {"orbx-host", orbx_testing::built("orbx-host")}};

// What bash offers for the words typed so far (the last one being completed).
std::set<std::string> offered(const std::string& tool, const std::vector<std::string>& typed)
{
    // Builds a bash script that sources the tool's completion file and sets COMP_WORDS and
    // COMP_CWORD as bash does while completing. It then calls the registered function and prints
    // COMPREPLY one word per line.
    std::string script = "source '" + (fs::path(orbx_testing::build_path("packaging/completions")) / tool).string() + "'\n";
    script += "COMP_WORDS=(" + tool;
    for (const std::string& word : typed)
        script += " '" + word + "'";
    // COMP_CWORD counts from the tool at index 0. For example, typed {"scan", "--"} gives
    // COMP_WORDS=(orbxctl 'scan' '--') and COMP_CWORD=2, which points at "--".
    script += ")\nCOMP_CWORD=" + std::to_string(typed.size()) + "\n";
    // Exit code 3 marks a script that registered no completion for the tool, which fails the code
    // check below.
    script += "complete -p " + tool + " >/dev/null || exit 3\n";
    // sed keeps only the word after -F in the output of complete -p, which is the function bash
    // would call. Running that function fills COMPREPLY as a Tab press would.
    script += "$(complete -p " + tool + " | sed -n 's/.*-F \\([^ ]*\\) .*/\\1/p')\n";
    script += "printf '%s\\n' \"${COMPREPLY[@]}\"\n";
    const auto run = run_program("/bin/bash", {"--norc", "--noprofile", "-c", script});
    EXPECT_EQ(run.code, 0) << run.err;
    const auto words = words_of(run.out);
    // Returned as a set, so the order and duplicates in COMPREPLY do not affect the comparisons.
    return {words.begin(), words.end()};
}

std::vector<std::string> commands_of(const char* program)
{
    // --commands must exit 0 and print the command names separated by whitespace; its output is
    // the table the completion and the manual pages are checked against.
    const auto run = run_program(program, {"--commands"});
    EXPECT_EQ(run.code, 0) << run.err;
    return words_of(run.out);
}

TEST(Completion, OffersEveryCommandOfTheTable)
{
    for (const Tool& tool : tools) {
        SCOPED_TRACE(tool.name);
        const auto commands = commands_of(tool.program);
        // Requiring at least eight commands keeps an empty or cut-short table from passing the
        // comparisons below.
        EXPECT_GE(commands.size(), 8u);
        const auto first = offered(tool.name, {""});
        for (const std::string& command : commands)
            EXPECT_TRUE(first.count(command)) << command;
        // The loop catches commands that are missing, and the size catches extra words. With an
        // empty word bash must offer every command, plus --help and nothing more.
        EXPECT_EQ(first.size(), commands.size() + 1) << "the commands and --help";
    }
}

struct CompletionCase : orbx_testing::NamedCase {
    const char* tool;
    std::vector<std::string> typed;
    std::set<std::string> expected;  // exactly what is offered
};

class CompletionOf : public ::testing::TestWithParam<CompletionCase> {};

TEST_P(CompletionOf, OffersTheWordsOfTheCommandsHelp)
{
    // Set equality, so one missing word and one extra word each fail. The unknown command case
    // expects nothing at all.
    EXPECT_EQ(offered(GetParam().tool, GetParam().typed), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Packaging, CompletionOf,
    ::testing::Values(
        CompletionCase{{"command_prefix"}, "orbxctl", {"s"}, {"scan", "status", "stats"}},
        CompletionCase{{"option_of_command"}, "orbxctl", {"scan", "--"}, {"--wait", "--json", "--help"}},
        CompletionCase{{"actions_of_command"},
                       "orbxctl",
                       {"profile", ""},
                       {"list", "show", "add", "delete", "apply", "current", "export", "import",
                        "--help"}},
        CompletionCase{{"option_after_action"}, "orbxctl", {"profile", "show", "--show"}, {"--show-secrets"}},
        CompletionCase{{"host_action"}, "orbx-host", {"scenario", "l"}, {"load"}},
        CompletionCase{{"host_command"}, "orbx-host", {"un"}, {"uninstall", "unplug"}},
        CompletionCase{{"unknown_command"}, "orbxctl", {"nonsense", "--"}, {}}),
    orbx_testing::CaseName{});

// --- manual pages ------------------------------------------------------------------------------

struct PageCase : orbx_testing::NamedCase {
    const char* page;
    const char* program;  // with a command table, each command has a section; else empty
};

class ManualPage : public ::testing::TestWithParam<PageCase> {};

TEST_P(ManualPage, IsMadeFromTheProgramsHelp)
{
    // ORBX_HAVE_MAN is fixed at build time; without help2man no pages were made, so the test is
    // skipped instead of failing.
    if (!ORBX_HAVE_MAN)
        ORBX_SKIP_WITHOUT_TOOL("help2man is not installed, so the build made no pages (scripts/bootstrap.sh "
                        "installs it)");
    const fs::path file = fs::path(orbx_testing::build_path("packaging/man")) / (std::string(GetParam().page) + ".1.gz");
    // gzip -dc writes the decompressed roff text to standard output, so it can be searched without
    // a file being written.
    const auto page = run_program("/bin/gzip", {"-dc", file.string()});
    ASSERT_EQ(page.code, 0) << file << page.err;
    // In roff the NAME line reads "name \- summary", where \- is an escaped hyphen, so the page's
    // own name must open that line.
    EXPECT_TRUE(contains(page.out, ".SH NAME\n" + std::string(GetParam().page) + " \\-")) << page.out;
    EXPECT_TRUE(contains(page.out, ".SH SYNOPSIS")) << page.out;
    EXPECT_TRUE(contains(page.out, "ORBX_HOST")) << page.out;
    // The text of the build folder must not appear anywhere in the page, so the installed page
    // shows no local path.
    EXPECT_FALSE(contains(page.out, orbx_testing::build_dir())) << "the build's folder shows in the page";
    // Pages whose program field is empty stop here. For orbxctl and orbx-host, each command from
    // --commands must have its own ".SS name" subsection.
    if (std::string(GetParam().program).empty())
        return;
    for (const std::string& command : commands_of(GetParam().program)) {
        SCOPED_TRACE(command);
        EXPECT_TRUE(contains(page.out, ".SS " + command + "\n")) << page.out;
    }
}

INSTANTIATE_TEST_SUITE_P(Packaging, ManualPage,
                         ::testing::Values(PageCase{{"orbxctl"}, "orbxctl", orbx_testing::built("orbxctl")},
                                           PageCase{{"orbx_host"}, "orbx-host", orbx_testing::built("orbx-host")},
                                           PageCase{{"orbx420"}, "orbx420", ""},
                                           PageCase{{"izelprot"}, "izelprot", ""},
                                           PageCase{{"SetupProbe"}, "SetupProbe", ""}),
                         orbx_testing::CaseName{});

}  // namespace
