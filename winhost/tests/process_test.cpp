// Processes (snapshot, open, exit codes, terminate, create) and threads.
#include "objects_fixture.h"

#include "winhost/clock.h"
#include "winhost/cmdline.h"
#include "winhost/error.h"
#include "winhost/files.h"
#include "proc_stat.h"
#include "winhost/process.h"
#include "winhost/shell.h"
#include "winhost/sync.h"
#include "winhost/thread.h"

#include "testing/wait.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Declared so that spawn_untracked can hand this process's own environment, unchanged, to
// posix_spawn.
extern char** environ;

using namespace winhost;
using namespace objects_test;

namespace {

// Stored with SetLastError before each call that should fail, so a later GetLastError check proves
// that the call itself set the error and did not just leave an older one in place.
constexpr DWORD sentinel = 0xDEADBEEF;

// ---- the roles this program plays as a child --------------------------------------------------

// echo-args FILE ARGS...: writes its arguments (after FILE), its folder and the variable
// ORBX_TEST_VALUE to FILE, one per line-feed-free record separated by NUL bytes.
int echo_args(const std::vector<std::string>& args)
{
    // Opened in binary mode so the NUL separators, and any tab or line feed inside an argument,
    // come back byte for byte. The records are written in the order folder, variable, then args[1]
    // onward, which is the order read_records and arguments_of rely on.
    std::ofstream out(args.at(0), std::ios::binary);
    // An absent variable is written as "(unset)" so the reader can tell it from a variable set to
    // an empty value.
    const char* value = std::getenv("ORBX_TEST_VALUE");
    out << std::filesystem::current_path().native() << '\0' << (value ? value : "(unset)") << '\0';
    for (std::size_t i = 1; i < args.size(); ++i)
        out << args[i] << '\0';
    // The code is 0 only if every write reached the file, and 2 otherwise; echo's EXPECT_EQ(code,
    // 0u) turns a failed write into a test failure.
    return out.flush() ? 0 : 2;
}

// exit CODE
int exit_with(const std::vector<std::string>& args) { return std::stoi(args.at(0)); }

// wait-then-exit EVENT CODE: ends with CODE once EVENT is set.
int wait_then_exit(const std::vector<std::string>& args)
{
    // Opens by name the event the parent created, for example "ChildGo". The role returns 200 if
    // the event cannot be opened or the wait fails, a code the tests never expect, so such a
    // failure shows up as a wrong code.
    HANDLE event = OpenEvent(SYNCHRONIZE, FALSE, args.at(0).c_str());
    if (!event || WaitForSingleObject(event, INFINITE) != WAIT_OBJECT_0)
        return 200;
    return std::stoi(args.at(1));
}

// terminate-self CODE: ends itself through TerminateProcess.
int terminate_self(const std::vector<std::string>& args)
{
    // The code goes through static_cast<UINT>, so "17" asks for exit code 17; the return below
    // only matters if TerminateProcess comes back.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(std::stoi(args.at(0))));
    return 99;  // not reached
}

// block: waits to be killed.
int block(const std::vector<std::string>&)
{
    // pause() sleeps until a signal arrives; the loop sends the role back to sleep after any
    // signal that does not end the process, so only a kill or a terminate ends it.
    for (;;)
        ::pause();
}

// Runs during static initialisation, before any test starts. own_role is given args to fill, and
// the name it returns picks one of the five roles. An ordinary test run matches no role, leaves
// run null and goes on to the tests; the int itself only exists to make the lambda run.
const int role_dispatch = [] {
    std::vector<std::string> args;
    const std::string role = own_role(args);
    int (*run)(const std::vector<std::string>&) = nullptr;
    if (role == "echo-args")
        run = echo_args;
    else if (role == "exit")
        run = exit_with;
    else if (role == "wait-then-exit")
        run = wait_then_exit;
    else if (role == "block")
        run = block;
    else if (role == "terminate-self")
        run = terminate_self;
    // _exit ends the child at once with the role's code, so no test and no static destructor runs
    // in the child.
    if (run)
        ::_exit(run(args));
    return 0;
}();

// ---- helpers ----------------------------------------------------------------------------------

std::vector<std::string> read_records(const fs::path& file)
{
    // A file that was never written gives an empty text and so no records, which is how echo
    // reports a child that did not answer.
    std::ifstream in(file, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<std::string> records;
    std::size_t start = 0;
    // Splits the text at each NUL and keeps empty records. Example: "a\0\0b\0" gives "a" (start
    // 2), "" (start 3), then "b" (start 5 = size, stop).
    while (start < text.size()) {
        const auto end = text.find('\0', start);
        records.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return records;
}

// A pid that no process has right now.
pid_t unused_pid()
{
    // kill with signal 0 sends nothing and only checks the pid. ESRCH means no process has it,
    // while EPERM (a process exists but is not ours) is skipped. The search counts down from
    // 4000000 and returns 0 if every pid down to 1001 is taken, so callers assert a non-zero
    // result.
    for (pid_t pid = 4000000; pid > 1000; --pid)
        if (::kill(pid, 0) != 0 && errno == ESRCH)
            return pid;
    return 0;
}

// Starts this program in a role with plain posix_spawn, as a process that winhost did not start.
pid_t spawn_untracked(const std::vector<std::string>& role_and_args)
{
    // Example: {"exit", "5"} gives [program path, role_switch + "exit", "5"], the same shape of
    // command line that role_dispatch reads.
    std::vector<std::string> argv{own_program().native(),
                                  std::string(role_switch) + role_and_args[0]};
    argv.insert(argv.end(), role_and_args.begin() + 1, role_and_args.end());
    // raw points into the strings of argv, so argv must stay unchanged until posix_spawn returns;
    // posix_spawn needs the closing null pointer.
    std::vector<char*> raw;
    for (auto& a : argv)
        raw.push_back(a.data());
    raw.push_back(nullptr);
    pid_t pid = 0;
    // 0 stands for failure because a spawned child never has pid 0. The child is not reaped here,
    // so the caller owns the waitpid.
    return ::posix_spawn(&pid, argv[0].c_str(), nullptr, nullptr, raw.data(), environ) == 0 ? pid
                                                                                            : 0;
}

// Builds on HostRootTest, from which come base_ (a scratch folder) and host_ (whose root the
// snapshot test uses).
class ProcessTest : public HostRootTest {
protected:
    // Runs echo-args with `tail` appended to its command line and answers what it received:
    // [current folder, ORBX_TEST_VALUE, arguments...]. Empty if it did not run.
    std::vector<std::string> echo(const std::string& tail, const char* application = nullptr,
                                  const char* environment = nullptr,
                                  const char* directory = nullptr)
    {
        // The old output is removed first so a file left by an earlier call cannot pass as this
        // child's answer.
        const fs::path out = base_ / "echo.out";
        fs::remove(out);
        // The program path is quoted so that blanks in it keep it as one word; the tail follows
        // the output path after one blank.
        const std::string line = "\"" + own_program().native() + "\" --orbx-child=echo-args " +
            out.native() + (tail.empty() ? "" : " " + tail);
        // On failure the helper returns an empty list, which callers see as a child that received
        // nothing.
        PROCESS_INFORMATION info{};
        if (!CreateProcess(application, line.c_str(), FALSE, 0, environment, directory, nullptr,
                           &info))
            return {};
        // Starts as STILL_ACTIVE, so a child that does not end within child_timeout_ms fails the
        // check below instead of passing with 0.
        DWORD code = STILL_ACTIVE;
        if (WaitForSingleObject(info.hProcess, child_timeout_ms) == WAIT_OBJECT_0)
            GetExitCodeProcess(info.hProcess, &code);
        // Both handles are closed whether or not the wait succeeded; the records are read anyway.
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
        EXPECT_EQ(code, 0u);
        return read_records(out);
    }
};

// Drops the folder and variable records. An answer with fewer than two records comes back
// unchanged, so an empty answer stays empty.
std::vector<std::string> arguments_of(const std::vector<std::string>& echoed)
{
    return echoed.size() < 2 ? echoed : std::vector<std::string>(echoed.begin() + 2, echoed.end());
}

// ---- the current process ----------------------------------------------------------------------

TEST_F(ProcessTest, CurrentProcessIsStillActive)
{
    EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(::getpid()));
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(GetCurrentProcess(), &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    // The pseudo-handle of a running process is not signalled, so a zero-timeout wait must give
    // WAIT_TIMEOUT.
    EXPECT_EQ(WaitForSingleObject(GetCurrentProcess(), 0), WAIT_TIMEOUT);
    EXPECT_EQ(GetProcessId(GetCurrentProcess()), GetCurrentProcessId());

    // A real handle opened by the same id must report the same STILL_ACTIVE code as the
    // pseudo-handle.
    Handle self(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, GetCurrentProcessId()));
    ASSERT_TRUE(self);
    EXPECT_TRUE(GetExitCodeProcess(self.get(), &code));
    EXPECT_EQ(code, STILL_ACTIVE);
}

TEST_F(ProcessTest, OpenProcessRefusesMissingProcesses)
{
    const pid_t missing = unused_pid();
    ASSERT_NE(missing, 0);
    // The three ids are 0, a pid that no process has, and 0xFFFFFFF0, which is above any Linux
    // pid. Each must give a null handle with ERROR_INVALID_PARAMETER.
    for (DWORD pid : {DWORD{0}, static_cast<DWORD>(missing), DWORD{0xFFFFFFF0}}) {
        SCOPED_TRACE(pid);
        // Reset inside the loop so that each id's error is checked on its own.
        SetLastError(sentinel);
        EXPECT_EQ(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, pid), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
}

TEST(ProcStat, ParsesTheStatLineWhateverTheName)
{
    // Fields 3 to 52 of a stat line: state S, parent 1, 3 threads (field 20), start time 987654
    // (field 22), exit status 256 (field 52).
    std::string tail = " S";
    // Builds fields 4 to 52 (49 values) after the state " S": parent 1 at field 4, threads 3 at
    // field 20, start time 987654 at field 22, exit status 256 at field 52, and 0 everywhere else.
    for (int field = 4; field <= 52; ++field) {
        const char* value = field == 4 ? "1"
            : field == 20              ? "3"
            : field == 22              ? "987654"
            : field == 52              ? "256"
                                       : "0";
        tail += std::string(" ") + value;
    }
    struct Case {
        std::string line;
        bool valid;
        std::string comm;
    };
    // The name runs from the first "(" to the last ")", so "(a b) (c))" gives "a b) (c)" and "()"
    // gives an empty name. Each line marked false must give no value: lines cut short, a pid that
    // is not a positive number, a name without parentheses, a state of two letters, a parent that
    // is not a number, or an empty line.
    const Case cases[] = {
        {"42 (orbx420)" + tail, true, "orbx420"},
        {"42 (a b) (c))" + tail, true, "a b) (c)"},  // the name may hold ") ("
        {"42 ()" + tail, true, ""},
        {"42 (x)", false, ""},
        {"42 (x) S 1", false, ""},
        {"x (y)" + tail, false, ""},
        {"-3 (y)" + tail, false, ""},
        {"42 y" + tail, false, ""},
        {"42 (x) SS 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 3 0 987654", false, ""},
        {"42 (x) S z 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 3 0 987654", false, ""},
        {"", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const auto stat = detail::parse_proc_stat(c.line);
        // ASSERT ends the test on a mismatch, so the dereferences below only run for lines that
        // parsed.
        ASSERT_EQ(stat.has_value(), c.valid);
        if (!stat)
            continue;
        EXPECT_EQ(stat->pid, 42);
        EXPECT_EQ(stat->comm, c.comm);
        EXPECT_EQ(stat->state, 'S');
        EXPECT_EQ(stat->parent, 1);
        EXPECT_EQ(stat->threads, 3);
        EXPECT_EQ(stat->start_time, 987654u);
        EXPECT_EQ(stat->exit_status, 256);
    }
}

TEST(ProcStat, ProcessIsKnownByItsIdAndStartTime)
{
    const pid_t self = ::getpid();
    // A process is known by its pid together with its start time. Our own pid with a start time
    // one tick later must read as a different, dead process, which is what makes a reused pid not
    // count as the same process.
    EXPECT_TRUE(detail::process_alive(self, detail::own_start_time()));
    EXPECT_FALSE(detail::process_alive(self, detail::own_start_time() + 1))
        << "another process that got the same id";
    EXPECT_FALSE(detail::process_alive(unused_pid(), detail::own_start_time()));
}

// ---- the machine's processes -------------------------------------------------------------------

// A machine lists the processes of its own host root only: a program on another root (another
// user's session, a test beside this one) is not there to be counted or ended.
TEST_F(ProcessTest, TheSnapshotHoldsTheProcessesOfThisHostRootOnly)
{
    // Each child is /bin/sleep started with only the listed variables. It must be listed only when
    // its ORBX_HOST names this host root, whether absolutely, relatively to its start folder, or
    // through "..". Another root, only a HOME elsewhere, or an empty environment must keep it out.
    const fs::path root = host_.root();
    const fs::path other = base_ / "other-host";
    struct Case {
        const char* what;
        std::vector<std::string> environment;
        const char* folder;
        bool listed;
    } cases[] = {
        {"the same root", {"ORBX_HOST=" + root.native()}, "/", true},
        {"the same root, relative to its folder", {"ORBX_HOST=" + root.filename().native()},
         nullptr, true},
        {"the same root through a dot-dot", {"ORBX_HOST=" + (root / ".." / root.filename()).native()}, "/", true},
        {"another root", {"ORBX_HOST=" + other.native()}, "/", false},
        {"the default root of another home", {"HOME=" + other.native()}, "/", false},
        {"no root at all", {}, "/", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // envp points into c.environment's strings and ends with a null pointer; the "no root at
        // all" case holds only that null.
        std::vector<char*> envp;
        for (const std::string& e : c.environment)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        char* argv[] = {const_cast<char*>("/bin/sleep"), const_cast<char*>("30"), nullptr};
        // The child starts in its folder: the host root's parent when it names the root relatively.
        const std::string folder = c.folder ? c.folder : root.parent_path().native();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // This glibc extension changes the child's folder before the exec, which the relative-root
        // case needs.
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv, envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        // Once /bin/sleep sleeps, its exec is over and its environment the one given (during the
        // exec, /proc shows none yet).
        EXPECT_TRUE(orbx_testing::eventually([&] {
            // "(sleep)" in the stat line means the exec has replaced the program. The state letter
            // after the last ") " is used, found with rfind because a name may itself hold ") ",
            // and S means it sleeps.
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            const std::string line((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
            const std::size_t close = line.rfind(") ");
            return line.find("(sleep)") != std::string::npos && close != std::string::npos &&
                   line.compare(close + 2, 1, "S") == 0;
        }));
        // The snapshot is taken only once the child has settled, and it is searched by pid alone.
        const auto processes = process_snapshot();
        const bool listed = std::any_of(processes.begin(), processes.end(),
                                        [&](const ProcessEntry& p) { return p.process_id == DWORD(pid); });
        // The child is killed and reaped before the next case, so no sleeping child or zombie
        // carries over into the next snapshot.
        EXPECT_EQ(listed, c.listed);
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    // The snapshot's own process is on its machine, whatever it started with.
    const auto processes = process_snapshot();
    // Checked after the loop: the test process is in its own snapshot, whatever environment it was
    // started with.
    EXPECT_TRUE(std::any_of(processes.begin(), processes.end(),
                            [](const ProcessEntry& p) { return p.process_id == GetCurrentProcessId(); }));
}

// ---- a child's life ---------------------------------------------------------------------------

TEST_F(ProcessTest, ChildIsInTheSnapshotActiveThenEndsWithItsCode)
{
    // Created before the child, so its OpenEvent by the name "ChildGo" finds it; until it is set,
    // the child stays alive for the checks below.
    Handle go(CreateEvent(TRUE, FALSE, "ChildGo"));
    Child child("wait-then-exit", {"ChildGo", "42"});
    ASSERT_TRUE(child.started());

    // The snapshot reports the program under its Windows name, the file name with ".exe" appended.
    const std::string own_name = own_program().filename().native() + ".exe";
    // Listed once its start is over: a process in the middle of its exec shows no environment
    // that names a machine yet.
    std::vector<ProcessEntry> processes;
    std::vector<ProcessEntry>::const_iterator found;
    // found points into processes, which is not reassigned after the last successful poll, so it
    // stays valid below.
    ASSERT_TRUE(orbx_testing::eventually([&] {
        processes = process_snapshot();
        found = std::find_if(processes.begin(), processes.end(),
                             [&](const ProcessEntry& p) { return p.process_id == child.pid(); });
        return found != processes.end();
    }));
    EXPECT_EQ(found->exe_file, own_name);
    EXPECT_EQ(found->parent_process_id, GetCurrentProcessId());

    // The Toolhelp walk sees it too.
    Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    ASSERT_NE(snapshot.get(), INVALID_HANDLE_VALUE);
    // dwSize is still 0 here, so the first Process32First must refuse with ERROR_BAD_LENGTH; the
    // walk only works once dwSize holds the struct's size.
    PROCESSENTRY32 entry{};
    SetLastError(sentinel);
    EXPECT_FALSE(Process32First(snapshot.get(), &entry));
    EXPECT_EQ(GetLastError(), ERROR_BAD_LENGTH);
    entry.dwSize = sizeof entry;
    bool seen = false;
    // The walk runs to its end even after the child is seen, so the failing last call must leave
    // ERROR_NO_MORE_FILES.
    for (BOOL more = Process32First(snapshot.get(), &entry); more;
         more = Process32Next(snapshot.get(), &entry))
        seen = seen || (entry.th32ProcessID == child.pid() && entry.szExeFile == own_name);
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    EXPECT_TRUE(seen);

    // A second handle, opened by pid apart from the one the Child holds, to show that the exit
    // code reaches every handle.
    Handle opened(OpenProcess(PROCESS_QUERY_INFORMATION | SYNCHRONIZE, FALSE, child.pid()));
    ASSERT_TRUE(opened);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(child.process(), &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    // The child's thread handle reports STILL_ACTIVE while the child runs, and the child's code,
    // 42, once it ends.
    EXPECT_TRUE(GetExitCodeThread(child.thread(), &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(child.process(), 0), WAIT_TIMEOUT);

    // Setting the event lets the child's wait succeed, so it returns the 42 it was given.
    ASSERT_TRUE(SetEvent(go.get()));
    EXPECT_EQ(child.exit_code(), 42u);
    EXPECT_EQ(WaitForSingleObject(opened.get(), child_timeout_ms), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeProcess(opened.get(), &code));
    EXPECT_EQ(code, 42u) << "another handle to our child knows its code too";
    EXPECT_EQ(WaitForSingleObject(child.thread(), 0), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeThread(child.thread(), &code));
    EXPECT_EQ(code, 42u);

    // Reaped: no zombie of ours is left under its pid.
    const auto stat = detail::read_proc_stat(static_cast<pid_t>(child.pid()));
    EXPECT_FALSE(stat && stat->state == 'Z' && stat->parent == ::getpid());
}

TEST_F(ProcessTest, TerminateKillsWithTheGivenCode)
{
    Child child("block", {});
    ASSERT_TRUE(child.started());

    // A handle with query rights alone may neither terminate nor wait; both must fail with
    // ERROR_ACCESS_DENIED, the wait with WAIT_FAILED.
    Handle query_only(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, child.pid()));
    ASSERT_TRUE(query_only);
    SetLastError(sentinel);
    EXPECT_FALSE(TerminateProcess(query_only.get(), 1));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    SetLastError(sentinel);
    EXPECT_EQ(WaitForSingleObject(query_only.get(), 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // The other way round, a terminate-only handle cannot read the exit code.
    Handle terminate_only(OpenProcess(PROCESS_TERMINATE, FALSE, child.pid()));
    DWORD code = 0;
    SetLastError(sentinel);
    EXPECT_FALSE(GetExitCodeProcess(terminate_only.get(), &code));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

    // The blocking child can only end by being killed, so its code must be the 7 given here.
    ASSERT_TRUE(TerminateProcess(terminate_only.get(), 7));
    EXPECT_EQ(child.exit_code(), 7u);
    SetLastError(sentinel);
    // A second terminate after the end fails and leaves the first code, 7, in place.
    EXPECT_FALSE(TerminateProcess(child.process(), 8));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << "it has ended already";
    EXPECT_EQ(child.exit_code(), 7u);
}

TEST_F(ProcessTest, ProcessTerminatingItselfEndsWithItsCode)
{
    // The role returns 99 if TerminateProcess comes back, so reading 17 shows that the call ended
    // the process with the given code.
    Child child("terminate-self", {"17"});
    EXPECT_EQ(child.exit_code(), 17u);
}

TEST_F(ProcessTest, ChildKilledBySignalReportsTheSignal)
{
    Child child("block", {});
    ASSERT_TRUE(child.started());
    ASSERT_EQ(::kill(static_cast<pid_t>(child.pid()), SIGTERM), 0);
    // A child ended by a signal reports EXIT_CODE_SIGNAL_BASE plus the signal number.
    EXPECT_EQ(child.exit_code(), EXIT_CODE_SIGNAL_BASE + SIGTERM);
}

TEST_F(ProcessTest, ProcessWeDidNotStartGivesAStableExitCode)
{
    // Started with plain posix_spawn, so winhost has no record of its own for this child and must
    // get its code from the process itself.
    const pid_t pid = spawn_untracked({"exit", "5"});
    ASSERT_NE(pid, 0);
    bool reaped = false;
    // The destructor reaps the child unless reaped was set, which covers an ASSERT that leaves the
    // test early.
    struct Reap {  // whatever fails below, the child is not left behind
        pid_t pid;
        bool& done;
        ~Reap()
        {
            if (!done)
                ::waitpid(pid, nullptr, 0);
        }
    } reap{pid, reaped};
    // Both handles are opened before the child is reaped; early is read before the waitpid and
    // late only after it.
    Handle early(
        OpenProcess(PROCESS_QUERY_INFORMATION | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
    Handle late(
        OpenProcess(PROCESS_QUERY_INFORMATION | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
    ASSERT_TRUE(early && late);
    EXPECT_EQ(WaitForSingleObject(early.get(), child_timeout_ms), WAIT_OBJECT_0);

    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(early.get(), &code));
    // Until waitpid, the ended child is a zombie that still holds its status, so 5 can be read
    // from it. After the reap, early must repeat 5, so its first reading is kept. late never read
    // one, so it gets EXIT_CODE_UNKNOWN, yet it still counts as signalled.
    EXPECT_EQ(code, 5u) << "read from the zombie";
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);  // gone for good now
    reaped = true;
    EXPECT_TRUE(GetExitCodeProcess(early.get(), &code));
    EXPECT_EQ(code, 5u) << "the same answer as before";
    EXPECT_TRUE(GetExitCodeProcess(late.get(), &code));
    EXPECT_EQ(code, EXIT_CODE_UNKNOWN) << "nothing is left to read it from";
    EXPECT_EQ(WaitForSingleObject(late.get(), 0), WAIT_OBJECT_0);
}

// ---- CreateProcess ----------------------------------------------------------------------------

TEST_F(ProcessTest, ArgumentsReachTheChildExactly)
{
    struct Case {
        std::string tail;
        std::vector<std::string> expected;
    };
    // Tails follow Windows word splitting. Blanks and tabs split words, quotes group them, and ""
    // is an empty word. 2n backslashes before a quote give n backslashes and the quote opens or
    // closes, while \" gives a literal quote. Inside quotes, "" gives one quote. Example: a\\"b c"
    // d\e gives "a\b c" and "d\e". Shell signs are plain words because no shell runs.
    const std::vector<Case> cases = {
        {"", {}},
        {"a b\tc", {"a", "b", "c"}},
        {"\"a b\" \"\" c", {"a b", "", "c"}},
        {"a\\\\\"b c\" d\\e", {"a\\b c", "d\\e"}},
        {"\\\"quoted\\\" \"in \"\"double\"\" quotes\"", {"\"quoted\"", "in \"double\" quotes"}},
        {"\"$(touch boom)\" `id` ; | > out * ~ %PATH% 'x'",
         {"$(touch boom)", "`id`", ";", "|", ">", "out", "*", "~", "%PATH%", "'x'"}},
        {" \\Z", {"\\Z"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tail);
        EXPECT_EQ(arguments_of(echo(c.tail)), c.expected);
    }
    // No shell ran: $(touch boom) made no file, and "> out" made no file called out.
    EXPECT_FALSE(fs::exists(base_ / "boom"));
    EXPECT_FALSE(fs::exists(fs::current_path() / "boom"));
    EXPECT_FALSE(fs::exists(fs::current_path() / "out"));

    // Words that are awkward to quote go through make_command_line and must come back identical.
    // The substr drops "ignored" and its blank (8 characters), because echo puts its own program
    // first.
    const std::vector<std::string> awkward = {"tab\there", "\\\\server\\", "\"",
                                              "",          "trailing\\",   "new\nline"};
    std::vector<std::string> argv = {"ignored"};
    argv.insert(argv.end(), awkward.begin(), awkward.end());
    const auto built = make_command_line(argv);
    ASSERT_TRUE(built);
    EXPECT_EQ(arguments_of(echo(built->substr(std::string("ignored ").size()))), awkward);
}

TEST_F(ProcessTest, ProgramIsFoundLikeWindowsFindsIt)
{
    const std::string own_name = own_program().filename().native();
    const std::string windows_path = to_windows_path(own_program());
    ASSERT_FALSE(windows_path.empty());
    const fs::path out = base_ / "found.out";

    struct Case {
        const char* what;
        std::string application;
        std::string first_argument;
    };
    // The program must be found by its plain name, with ".exe", in upper case, by a quoted Windows
    // path with or without ".exe", and after leading blanks and a tab. With an application name,
    // the first word "anything" is not used to find the program.
    const Case cases[] = {
        {"plain name, own folder", "", own_name},
        {"plain name with .exe", "", own_name + ".exe"},
        {"plain name in other case", "",
         [&] {
             std::string upper = own_name;
             std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
             return upper;
         }()},
        {"Windows path", "", "\"" + windows_path + "\""},
        {"Windows path with .exe", "", "\"" + windows_path + ".exe\""},
        {"blanks before the program", "", " \t" + own_name},
        {"application name", windows_path, "anything"},
        {"application name with .exe", windows_path + ".exe", "anything"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(out);
        const std::string line =
            c.first_argument + " --orbx-child=echo-args " + out.native() + " ok";
        PROCESS_INFORMATION info{};
        // The last error is streamed on failure so that a refused start shows its reason.
        ASSERT_TRUE(CreateProcess(c.application.empty() ? nullptr : c.application.c_str(),
                                  line.c_str(), FALSE, 0, nullptr, nullptr, nullptr, &info))
            << GetLastError();
        EXPECT_EQ(WaitForSingleObject(info.hProcess, child_timeout_ms), WAIT_OBJECT_0);
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
        // Only "ok" may remain: the role switch and the output path are taken by the child before
        // the echoed arguments.
        EXPECT_EQ(arguments_of(read_records(out)), std::vector<std::string>{"ok"});
    }
}

TEST_F(ProcessTest, ShellOpenStartsTheProgramWithoutAShell)
{
    const fs::path out = base_ / "shell.out";
    // \Z and a command substitution that a shell would run; both must arrive as plain words.
    const std::string parameters = "--orbx-child=echo-args " + out.native() + " \\Z \"$(touch boom)\"";
    // The utility opens its companion by its Windows name, "X.exe", which is found as "X".
    const std::string file = own_program().native() + ".exe";
    // A result above 32 means the program was started.
    const auto started = reinterpret_cast<std::intptr_t>(
        ShellExecute(nullptr, "open", file.c_str(), parameters.c_str(), nullptr, 10));
    EXPECT_GT(started, 32);
    // ShellExecute does not wait for the child, so the test polls until the folder and variable
    // records are there.
    EXPECT_TRUE(orbx_testing::eventually([&] { return read_records(out).size() >= 2; }));
    EXPECT_EQ(arguments_of(read_records(out)), (std::vector<std::string>{"\\Z", "$(touch boom)"}));
    EXPECT_FALSE(fs::exists(fs::current_path() / "boom"));

    // A file that does not exist gives SE_ERR_FNF, and a "print" verb on an existing program gives
    // SE_ERR_NOASSOC.
    const auto missing = reinterpret_cast<std::intptr_t>(
        ShellExecute(nullptr, nullptr, (base_ / "LinkGuide.exe").c_str(), nullptr, nullptr, 10));
    EXPECT_EQ(missing, SE_ERR_FNF);
    EXPECT_EQ(reinterpret_cast<std::intptr_t>(ShellExecute(nullptr, "print", file.c_str(), "", nullptr, 1)),
              SE_ERR_NOASSOC);
}

TEST_F(ProcessTest, ProgramFromPathIsFound)
{
    // `true` lives in a folder of PATH on every Linux system.
    PROCESS_INFORMATION info{};
    // "true.exe" names no folder, so it must be looked up in PATH with ".exe" dropped; true ends
    // with 0.
    ASSERT_TRUE(CreateProcess(nullptr, "true.exe", FALSE, 0, nullptr, nullptr, nullptr, &info));
    DWORD code = STILL_ACTIVE;
    EXPECT_EQ(WaitForSingleObject(info.hProcess, child_timeout_ms), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
    EXPECT_EQ(code, 0u);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
}

TEST_F(ProcessTest, EnvironmentAndFolderReachTheChild)
{
    // A folder whose name holds a blank, passed in Windows form; it must arrive as the native
    // path.
    const fs::path folder = base_ / "work dir";
    fs::create_directories(folder);
    const std::string windows_folder = to_windows_path(folder);
    // The block holds NAME=VALUE entries, each ended by a NUL, with one more NUL closing the
    // block. Appending '\0' keeps the NULs inside the std::string, so c_str passes the whole
    // block.
    const std::string block = std::string("ORBX_TEST_VALUE=from the block") + '\0' +
        "ORBX_HOST=" + (base_ / "host").native() + '\0' + '\0';
    const auto echoed = echo("x", nullptr, block.c_str(), windows_folder.c_str());
    ASSERT_GE(echoed.size(), 3u);
    EXPECT_EQ(echoed[0], folder.native());
    EXPECT_EQ(echoed[1], "from the block");

    // With no block and no folder, the child gets this process's folder and environment, where
    // ORBX_TEST_VALUE is expected to be unset.
    const auto inherited = echo("x");
    ASSERT_GE(inherited.size(), 2u);
    EXPECT_EQ(inherited[0], fs::current_path().native());
    EXPECT_EQ(inherited[1], "(unset)");
}

TEST_F(ProcessTest, CreateProcessFailuresAreReported)
{
    const fs::path not_executable = base_ / "data.bin";
    // Written with mode 0644, so it has no execute bit.
    std::ofstream(not_executable) << "not a program";
    ::chmod(not_executable.c_str(), 0644);
    const fs::path garbage = base_ / "garbage";
    // Starts like an ELF file but is not one, and carries the execute bit.
    std::ofstream(garbage) << "\x7f"
                              "ELF but not really";
    ::chmod(garbage.c_str(), 0755);
    // A valid command line for this program, so the last two cases can fail only because of their
    // flags or folder.
    const std::string self = "\"" + to_windows_path(own_program()) + "\" --orbx-child=exit 0";

    struct Case {
        const char* what;
        const char* application;
        std::string line;
        DWORD flags;
        const char* directory;
        DWORD error;
    };
    const std::string missing_dir = to_windows_path(base_ / "missing");
    // Each case pairs a bad start with the error it must set: an unknown program or path, an empty
    // line, a file without execute rights, a file that is no program, a suspended start, and a
    // folder that does not exist.
    const Case cases[] = {
        {"no such program", nullptr, "orbx-no-such-program-here arg", 0, nullptr,
         ERROR_FILE_NOT_FOUND},
        {"no such path", nullptr, "C:\\nowhere\\prog.exe", 0, nullptr, ERROR_FILE_NOT_FOUND},
        {"empty command line", nullptr, "", 0, nullptr, ERROR_INVALID_PARAMETER},
        {"not executable", nullptr, "\"" + to_windows_path(not_executable) + "\"", 0, nullptr,
         ERROR_ACCESS_DENIED},
        {"not a program", nullptr, "\"" + to_windows_path(garbage) + "\"", 0, nullptr,
         ERROR_BAD_EXE_FORMAT},
        {"suspended", nullptr, self, CREATE_SUSPENDED, nullptr, ERROR_NOT_SUPPORTED},
        {"missing folder", nullptr, self, 0, missing_dir.c_str(), ERROR_DIRECTORY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PROCESS_INFORMATION info{};
        SetLastError(sentinel);
        EXPECT_FALSE(CreateProcess(c.application, c.line.c_str(), FALSE, c.flags, nullptr,
                                   c.directory, nullptr, &info));
        EXPECT_EQ(GetLastError(), c.error);
        // A failed start leaves info zeroed, so no process handle is handed out.
        EXPECT_EQ(info.hProcess, nullptr);
    }
}

// ---- threads ----------------------------------------------------------------------------------

TEST_F(ProcessTest, ThreadHandleIsSignalledWithItsExitCode)
{
    // Unnamed event that the thread waits on; the thread returns 42 once the wait succeeds and 1
    // if it fails.
    Handle go(CreateEvent(TRUE, FALSE, nullptr));
    DWORD id = 0;
    // create_thread runs the lambda on a new thread, uses its return value as the thread's exit
    // code, and writes the thread's id into id.
    Handle thread(create_thread(
        [event = go.get()] {
            return WaitForSingleObject(event, INFINITE) == WAIT_OBJECT_0 ? 42u : 1u;
        },
        &id));
    ASSERT_TRUE(thread);
    EXPECT_NE(id, 0u);
    EXPECT_NE(id, GetCurrentThreadId());

    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread.get(), &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(thread.get(), 0), WAIT_TIMEOUT);
    // Releases the thread, which then ends with 42.
    SetEvent(go.get());
    EXPECT_EQ(WaitForSingleObject(thread.get(), INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeThread(thread.get(), &code));
    EXPECT_EQ(code, 42u);

    SetLastError(sentinel);
    // An event handle is not a thread, so GetExitCodeThread must refuse it with
    // ERROR_INVALID_HANDLE.
    EXPECT_FALSE(GetExitCodeThread(go.get(), &code));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

}  // namespace
