// orbxctl without a machine: help, bad arguments, the passphrase keys, and what a user who has
// not set a machine up is told.
#include "run_orbxctl.h"
#include "testing/temp_host_root.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using orbxctl_test::count_lines;
using orbxctl_test::Outcome;
using orbxctl_test::run_orbxctl;

// Substring check for command output, so a case can pin one fragment of a longer text.
bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Each test gets its own temporary host root. host_ is declared before root_, so it is built first
// and root_ can copy its path. Several tests check that this path is never created.
class OrbxctlTest : public ::testing::Test {
protected:
    orbx_testing::TempHostRoot host_{"orbxctl"};
    const fs::path root_ = host_.root();
};

TEST_F(OrbxctlTest, EveryCommandAnswersHelpOnStandardOutput)
{
    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    // Each case pairs arguments with a fragment of the help text. "connect SSID --help" shows that
    // help wins even after a positional argument.
    const Case cases[] = {
        {{"--help"}, "Usage: orbxctl COMMAND"},
        {{"help"}, "passphrase  make WEP keys"},
        {{"adapters", "--help"}, "Usage: orbxctl adapters [--json]"},
        {{"scan", "--help"}, "\"cipher_flags\""},
        {{"status", "-h"}, "Usage: orbxctl status [--json]"},
        {{"stats", "--help"}, "Usage: orbxctl stats [--json]"},
        {{"connect", "SSID", "--help"}, "--key-index N"},
        {{"disconnect", "--help"}, "Usage: orbxctl disconnect"},
        {{"passphrase", "psk", "--help"}, "orbxctl passphrase psk PASSPHRASE SSID"},
        {{"oid", "--help"}, "orbxctl oid set OID [HEX]"},
        {{"profile", "--help"}, "orbxctl profile export FILE"},
        {{"connect", "--help"}, "--save NAME"},
    };
    for (const Case& c : cases) {
        const Outcome r = run_orbxctl(c.args);
        EXPECT_EQ(r.code, 0) << c.args[0] << ": " << r.err;
        EXPECT_TRUE(contains(r.out, c.says)) << c.args[0] << ":\n" << r.out;
        // Help goes to stdout with exit 0 and nothing on stderr.
        EXPECT_EQ(r.err, "") << c.args[0];
    }
    EXPECT_FALSE(fs::exists(root_)) << "help touched the host root";
}

TEST_F(OrbxctlTest, BadArgumentsAreRefusedWithTheReasonAndTheUsage)
{
    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    // Each case pairs arguments with a fragment of the refusal. The lengths sit one past a limit:
    // 33 characters for a 32-character name, a 64-character PSK for a 63 maximum, 2000000 above
    // 1048576, and 0x1FFFFFFFF needing 33 bits.
    const Case cases[] = {
        {{}, "Usage: orbxctl COMMAND"},
        {{"frobnicate"}, "unknown command \"frobnicate\""},
        {{"scan", "--jsn"}, "orbxctl scan: unknown option \"--jsn\""},
        {{"scan", "extra"}, "unexpected argument \"extra\""},
        {{"scan", "--wait"}, "--wait needs a value"},
        {{"scan", "--wait", "soon"}, "--wait must be a number of seconds"},
        {{"scan", "--wait=61"}, "--wait must be at most 60 seconds"},
        {{"status", "--json=yes"}, "--json takes no value"},
        {{"connect"}, "missing arguments"},
        {{"connect", std::string(33, 'n')}, "a network name has 1 to 32 characters"},
        {{"connect", "Net", "--wep", "12345"}, "must have an even number of hexadecimal digits"},
        {{"connect", "Net", "--wep", "1a2b3c4d"}, "10 or 26 hexadecimal digits"},
        {{"connect", "Net", "--wep", "1a2b3c4d5g"}, "must be hexadecimal digits"},
        {{"connect", "Net", "--wep", "1a2b3c4d5e", "--key-index", "4"}, "--key-index must be a whole number from 0 to 3"},
        {{"connect", "Net", "--wep", "1a2b3c4d5e", "--auth", "wpa"}, "--auth must be auto, open or shared"},
        {{"connect", "Net", "--wep", "1a2b3c4d5e", "--psk", "abcdefgh"}, "exclude each other"},
        {{"connect", "Net", "--psk", "short"}, "8 to 63 characters"},
        {{"connect", "Net", "--wpa"}, "--wpa and --wpa2 go with --psk"},
        {{"connect", "Net", "--key-index", "1"}, "go with --wep"},
        {{"connect", "Net", "--wep-passphrase", "abc", "--bits", "96"}, "--bits must be 64 or 128"},
        {{"connect", "Net", "--bits", "64"}, "--bits goes with --wep-passphrase"},
        {{"connect", "Net", "--wep-passphrase", std::string(33, 'w')}, "a WEP passphrase has 1 to 32 characters"},
        {{"connect", "Net", "--channel", "3"}, "--channel goes with --adhoc"},
        {{"connect", "Net", "--adhoc", "--channel", "15"}, "--channel must be a whole number from 1 to 14"},
        {{"connect", "Net", "--wpa2-psk", "short"}, "8 to 63 characters"},
        {{"connect", "Net", "--wpa-psk", "abcdefgh", "--wpa2-psk", "abcdefgh"}, "exclude each other"},
        {{"connect", "Net", "--wep-passphrase", "abc", "--wpa-psk", "abcdefgh"}, "exclude each other"},
        {{"connect", "Net", "--save", ""}, "a profile name has 1 to 32 characters"},
        {{"connect", "Net", "--wep", "1a2b3c4d5e", "--auth", "open", "--save", "x"}, "--auth does not go with --save"},
        {{"connect", "Net", "--force"}, "--force does not go with connect"},
        {{"connect", "Net", "--save", "Default"}, "the profile name \"Default\" is reserved"},
        {{"profile"}, "which: list, show, add"},
        {{"profile", "rename"}, "unknown profile command \"rename\""},
        {{"profile", "show"}, "missing arguments"},
        {{"profile", "add", "Home"}, "--ssid NAME is needed"},
        {{"profile", "add", "", "--ssid", "Net"}, "a profile name has 1 to 32 characters"},
        {{"profile", "add", "Default", "--ssid", "Net"}, "the profile name \"Default\" is reserved"},
        {{"profile", "add", "New profile", "--ssid", "Net"}, "is reserved"},
        {{"profile", "add", "Home", "--ssid", "Net", "--wait", "3"}, "--wait does not go with profile add"},
        {{"profile", "add", "Home", "--ssid", "Net", "--wpa2-psk", "seven77"}, "8 to 63 characters"},
        {{"passphrase"}, "which keys: wep64, wep128 or psk"},
        {{"passphrase", "wep256", "x"}, "unknown key kind \"wep256\""},
        {{"passphrase", "wep64"}, "missing arguments"},
        {{"passphrase", "wep64", ""}, "the passphrase is empty"},
        {{"passphrase", "psk", "password"}, "missing arguments"},
        {{"passphrase", "psk", "seven77", "IEEE"}, "8 to 63 printable ASCII characters"},
        {{"passphrase", "psk", std::string(64, 'p'), "IEEE"}, "8 to 63 printable ASCII characters"},
        {{"passphrase", "psk", "password", ""}, "a network name has 1 to 32 characters"},
        {{"oid"}, "query or set?"},
        {{"oid", "read", "0x1"}, "unknown action \"read\""},
        {{"oid", "query", "0x1FFFFFFFF"}, "the OID must be a 32-bit number"},
        {{"oid", "query", "0xZZ"}, "the OID must be a 32-bit number"},
        {{"oid", "query", "0x0D010102", "-1"}, "unknown option \"-1\""},
        {{"oid", "query", "0x0D010102", "2000000"}, "LENGTH must be a whole number from 0 to 1048576"},
        {{"oid", "set", "0x0D010102", "0g"}, "HEX must be hexadecimal digits"},
        {{"oid", "set", "0x0D010115", "--data", "00"}, "--data goes with query"},
    };
    for (const Case& c : cases) {
        const Outcome r = run_orbxctl(c.args);
        // Names the case by its first two arguments, or "(none)" when there are none, for the
        // failure messages.
        const std::string name = c.args.empty() ? "(none)" : c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : "");
        // A usage error exits 2, with the reason and the usage text on stderr and nothing on
        // stdout.
        EXPECT_EQ(r.code, 2) << name << ": " << r.err;
        EXPECT_TRUE(contains(r.err, c.says)) << name << ":\n" << r.err;
        EXPECT_TRUE(contains(r.err, "Usage: orbxctl")) << name << ":\n" << r.err;
        EXPECT_EQ(r.out, "") << name;
    }
    // Arguments are checked before the machine is looked for.
    EXPECT_FALSE(fs::exists(root_));
}

TEST_F(OrbxctlTest, PassphraseKeysMatchPublishedAndIndependentVectors)
{
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    const Case cases[] = {
        // IEEE 802.11i pre-shared key test vectors.
        {{"passphrase", "psk", "password", "IEEE"},
         "f42c6fc52df0ebef9ebb4b90b38a5f902e83fe1b135a70e23aed762e9710a12e\n"},
        {{"passphrase", "psk", "ThisIsAPassword", "ThisIsASSID"},
         "0dc0d6eb90555ed6419756b9a15ec3e3209b63df707dd508d14581f8982721af\n"},
        {{"passphrase", "psk", std::string(32, 'a'), std::string(32, 'Z')},
         "becb93866bb8c3832cb777c2f559807c8c59afcb6eae734885001300a981cc62\n"},
        // The WEP methods as computed by a separate implementation of the two algorithms.
        {{"passphrase", "wep64", "hello"}, "CC811B17B9\n5F3E48F16B\n316051D31E\n13AB1792E6\n"},
        {{"passphrase", "wep64", "abcdEFGH1234!"}, "63688BF95B\nF329EB7F4C\n2ACD64B4FC\nF7420E92D1\n"},
        {{"passphrase", "wep64", std::string(99, 'x')}, "256D8A7995\n94B77D5E82\nB2844DDC73\n6DB318D7C3\n"},
        {{"passphrase", "wep128", "hello"}, "87881CEE4055D33E76487B2CF9\n"},
        {{"passphrase", "wep128", "orbx420"}, "5B55B21F293ABD79E87B485F54\n"},
        {{"passphrase", "wep128", std::string(99, 'x')}, "C15F8BA694C69556FE4BADE4CD\n"},
        // A passphrase that begins with a dash, after "--".
        {{"passphrase", "wep128", "--", "-x-"}, "0CDEDB386F167D586246F0E08A\n"},
    };
    // The output must match exactly: wep64 prints four keys, wep128 and psk print one, each on its
    // own line.
    for (const Case& c : cases) {
        const Outcome r = run_orbxctl(c.args);
        EXPECT_EQ(r.code, 0) << c.args[1] << " " << c.args[2] << ": " << r.err;
        EXPECT_EQ(r.out, c.out) << c.args[1] << " " << c.args[2];
    }
    // Characters four apart fold into the same seed byte.
    EXPECT_EQ(run_orbxctl({"passphrase", "wep64", "abcde"}).out,
              run_orbxctl({"passphrase", "wep64", "ebcda"}).out);
    // The host root must not exist after any of the key commands.
    EXPECT_FALSE(fs::exists(root_)) << "keys need no machine";
}

TEST_F(OrbxctlTest, APassphraseOfADashIsReadFromStandardInput)
{
    orbxctl_test::RunOptions options;
    // "-" reads the passphrase from standard input, and the trailing newline is not part of it, so
    // the output matches the vector given on the command line.
    options.input = "password\n";
    const Outcome psk = run_orbxctl({"passphrase", "psk", "-", "IEEE"}, options);
    EXPECT_EQ(psk.code, 0) << psk.err;
    EXPECT_EQ(psk.out, "f42c6fc52df0ebef9ebb4b90b38a5f902e83fe1b135a70e23aed762e9710a12e\n");
    options.input = "hello";  // the last line needs no newline
    EXPECT_EQ(run_orbxctl({"passphrase", "wep128", "-"}, options).out, "87881CEE4055D33E76487B2CF9\n");
    options.input.clear();
    // Empty input is a usage error, exit 2, not a key of an empty passphrase.
    const Outcome none = run_orbxctl({"passphrase", "wep64", "-"}, options);
    EXPECT_EQ(none.code, 2);
    EXPECT_TRUE(contains(none.err, "no passphrase on standard input")) << none.err;
}

TEST_F(OrbxctlTest, WithoutAMachineOneLineSaysToInitAndNothingIsStarted)
{
    // Commands that each need a set-up machine; "passphrase" and help are not among them.
    const std::vector<std::vector<std::string>> commands = {
        {"adapters"}, {"scan"}, {"status", "--json"}, {"stats"}, {"connect", "CoffeeHouse"},
        {"disconnect"}, {"oid", "query", "0x0D010102"},
    };
    // Each command must exit 1 with exactly one stderr line telling the user to run init, and
    // print nothing on stdout.
    const auto check = [&](const std::string& situation, const orbxctl_test::RunOptions& options) {
        for (const auto& args : commands) {
            const Outcome r = run_orbxctl(args, options);
            EXPECT_EQ(r.code, 1) << situation << ", " << args[0] << ": " << r.err;
            EXPECT_EQ(count_lines(r.err), 1) << situation << ", " << args[0] << ":\n" << r.err;
            EXPECT_TRUE(contains(r.err, "run 'orbx-host init' first"))
                << situation << ", " << args[0] << ": " << r.err;
            EXPECT_EQ(r.out, "") << situation << ", " << args[0];
        }
    };

    // With no root at all, the commands must not create one.
    check("no host root", {});
    EXPECT_FALSE(fs::exists(root_)) << "the host root was made";

    // A root that holds only what a program's first use makes, without init.
    fs::create_directories(root_ / "run");
    std::ofstream(root_ / "host.json") << "{}";
    check("a root never set up", {});
    EXPECT_FALSE(fs::exists(root_ / "registry.db"));
    EXPECT_FALSE(fs::exists(root_ / "run/hostd.sock")) << "orbx-hostd was started";

    // With ORBX_HOST, HOME and XDG_DATA_HOME all unset, no root can be found, and the same
    // one-line message is expected.
    orbxctl_test::RunOptions no_home;
    no_home.unset = {"ORBX_HOST", "HOME", "XDG_DATA_HOME"};
    check("neither ORBX_HOST nor HOME", no_home);
}

}  // namespace

// A machine as init leaves it, as far as orbxctl looks before it loads the adapter library.
class OrbxctlFaultyMachineTest : public OrbxctlTest {
protected:
    // Builds the files orbxctl looks at before it loads the adapter library: the driver file, an
    // empty registry.db, host.json holding "{}", and a root only its owner may use.
    void SetUp() override
    {
        fs::create_directories(root_ / "drive_c/WINDOWS/system32");
        fs::permissions(root_, fs::perms::owner_all);
        std::ofstream(root_ / "drive_c/WINDOWS/system32/QVEPROT5.SYS") << "driver";
        std::ofstream(root_ / "registry.db");  // empty: SQLite makes a new one
        std::ofstream(root_ / "host.json") << "{}";
    }
};

TEST_F(OrbxctlFaultyMachineTest, ABrokenFileOfTheMachineIsNamedWithWhatIsWrong)
{
    struct Case {
        const char* name;
        const char* file;
        std::string content;
        std::string says;
    };
    // The column is 13 because the text "{\"windows\": " is 12 characters long, so the error lies
    // just past its end.
    const Case cases[] = {
        {"host.json not JSON", "host.json", "{\"windows\": ",
         (root_ / "host.json").string() + " is not valid: parse error at line 1, column 13"},
        {"host.json with a wrong type", "host.json", "{\"windows\": {\"major\": \"five\"}}",
         (root_ / "host.json").string() + " is not valid: windows.major: type must be number"},
        {"host.json not an object", "host.json", "[]",
         (root_ / "host.json").string() + " is not valid: the file must hold one JSON object"},
        {"registry.db not a database", "registry.db", std::string(4096, 'x'),
         "the registry of the simulated machine (" + (root_ / "registry.db").string() +
             ") cannot be read: the file is damaged or not a registry; restore it from a copy, "
             "or remove it and run 'orbx-host init' first"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Resets host.json and empties registry.db before each case, so only the case's own file
        // is broken.
        std::ofstream(root_ / "host.json") << "{}";
        fs::resize_file(root_ / "registry.db", 0);
        std::ofstream(root_ / c.file, std::ios::trunc) << c.content;
        const Outcome r = run_orbxctl({"status"});
        EXPECT_EQ(r.code, 1) << r.err;
        EXPECT_EQ(count_lines(r.err), 1) << r.err;
        EXPECT_TRUE(contains(r.err, "orbxctl status: " + c.says)) << r.err;
        // No daemon may have been started for a broken machine.
        EXPECT_FALSE(fs::exists(root_ / "run/hostd.sock")) << "orbx-hostd was started";
    }
}

TEST_F(OrbxctlFaultyMachineTest, ARootTheUserMayNotReadIsNamedAsSuch)
{
    // Root reads any folder: there the machine belongs to root and the command runs as nobody,
    // who may not enter the test's private scratch folder.
    orbxctl_test::RunOptions options;
    // As root, the command runs as uid 65534, and the test first requires the base folder to be
    // closed to group and others so that user cannot enter. Otherwise all permissions are taken
    // from root_.
    if (::geteuid() == 0) {
        options.user = 65534;
        ASSERT_EQ(fs::status(host_.base()).permissions() & (fs::perms::group_all | fs::perms::others_all),
                  fs::perms::none);
    } else {
        fs::permissions(root_, fs::perms::none);
    }
    const Outcome r = run_orbxctl({"status"}, options);
    // Permissions are restored right after the run, before any checks, so the temporary root can
    // still be removed.
    fs::permissions(root_, fs::perms::owner_all);
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_EQ(r.err, "orbxctl status: you may not read the host root " + root_.string() +
                         " (permission denied); set ORBX_HOST to a root of your own\n");
}
