/*
 * Starts a program for CreateProcess through posix_spawn and hands back handles to it.
 * CreateProcess checks the flags and splits the command line with CommandLineToArgv. It then finds
 * the program file, with find_path for a given application name or a path-like first argument and
 * with search_program for a plain name, both trying the names from name_candidates. SpawnSetup
 * holds the spawn attributes and the optional directory change, and spawn_error turns a failed
 * spawn into a Windows error. The child is then adopted, and a process handle and a thread handle
 * are put in the handle table.
 */
#include "winhost/cmdline.h"
#include "winhost/error.h"
#include "winhost/files.h"
#include "winhost/program.h"
#include "winhost/process.h"
#include "process_internal.h"
#include "winhost/thread.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace winhost {

namespace fs = std::filesystem;

namespace {

// stat follows symbolic links, so a link to a regular file counts while a directory does not;
// execute permission is not checked here, and posix_spawn reports it later as EACCES.
bool is_program_file(const fs::path& file)
{
    struct stat st {};
    return !file.empty() && ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The Windows names to try for a program: "X.exe" as given, then "X" (native programs carry no
// extension); a name without an extension gets ".exe" first, as Windows adds it.
std::vector<std::string> name_candidates(std::string_view name, bool add_extension)
{
    std::string text(name);
    // "tool.exe" gives {"tool.exe", "tool"}: the four characters of the extension are cut off for
    // the native name.
    if (detail::has_exe_extension(text))
        return {text, text.substr(0, text.size() - 4)};
    // Only the part after the last separator is checked for a dot, so "my.dir\\tool" still gets
    // ".exe" and yields {"my.dir\\tool.exe", "my.dir\\tool"}.
    const auto last = text.find_last_of("\\/:");
    const auto base = last == std::string::npos ? text : text.substr(last + 1);
    if (add_extension && base.find('.') == std::string::npos)
        return {text + ".exe", text};
    return {text};
}

// The first candidate that is a regular file wins, so an existing "X.exe" is preferred over "X".
std::optional<fs::path> find_path(std::string_view windows_path, bool add_extension)
{
    for (const std::string& candidate : name_candidates(windows_path, add_extension)) {
        const fs::path native = to_native_path(candidate);
        if (is_program_file(native))
            return native;
    }
    return std::nullopt;
}

// A plain program name: this program's own folder, then the folders of PATH.
std::optional<fs::path> search_program(std::string_view name)
{
    // The program's own folder is searched before every PATH folder, so a program beside this one
    // shadows one of the same name on PATH.
    std::vector<fs::path> folders{program_path().parent_path()};
    for (fs::path& folder : program_search_folders())
        folders.push_back(std::move(folder));
    for (const fs::path& folder : folders) {
        if (folder.empty())
            continue;
        // Through the Windows path of the folder, so that the name is found whatever its case.
        const std::string windows_folder = to_windows_path(folder);
        for (const std::string& candidate : name_candidates(name, true)) {
            // If the folder has no Windows form, the native path stays empty, is_program_file
            // rejects it, and the literal folder joined with the candidate is tried instead.
            fs::path native = windows_folder.empty()
                ? fs::path{}
                : to_native_path(windows_folder + "\\" + candidate);
            if (!is_program_file(native))
                native = folder / candidate;
            if (is_program_file(native))
                return native;
        }
    }
    return std::nullopt;
}

// A backslash, slash or drive colon anywhere makes the name a path, so "bin/tool" is never looked
// for on PATH.
bool is_path(std::string_view name) { return name.find_first_of("\\/:") != std::string_view::npos; }

// The block is a run of NUL-terminated texts ended by an empty one: "A=1\0B=2\0\0" gives {"A=1",
// "B=2"}.
std::vector<std::string> environment_from_block(const char* block)
{
    std::vector<std::string> entries;
    for (const char* entry = block; *entry != '\0'; entry += std::strlen(entry) + 1)
        entries.emplace_back(entry);
    return entries;
}

// posix_spawn returns its error number rather than setting errno, and that number is mapped here;
// any code not listed becomes ERROR_NOT_ENOUGH_MEMORY.
DWORD spawn_error(int err)
{
    switch (err) {
    case ENOENT:
    case ENOTDIR:
        return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
        return ERROR_ACCESS_DENIED;
    case ENOEXEC:
    case ELIBBAD:
        return ERROR_BAD_EXE_FORMAT;
    case E2BIG:
        return ERROR_INVALID_PARAMETER;
    default:
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

// Owns what posix_spawn needs.
class SpawnSetup {
public:
    SpawnSetup()
    {
        posix_spawn_file_actions_init(&actions_);
        posix_spawnattr_init(&attributes_);
        // The new program starts with no blocked and no ignored signals, whatever ours are.
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attributes_, &none);
        // Every signal is reset to its default action in the child; the flags below are what make
        // the mask and default settings take effect.
        posix_spawnattr_setsigdefault(&attributes_, &all);
        posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    ~SpawnSetup()
    {
        posix_spawn_file_actions_destroy(&actions_);
        posix_spawnattr_destroy(&attributes_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    void change_directory(const fs::path& folder)
    {
        posix_spawn_file_actions_addchdir_np(&actions_, folder.c_str());
    }

    // arguments is taken by non-const reference because argv needs mutable char pointers into its
    // strings; both argv and envp end with nullptr as posix_spawn expects.
    int spawn(pid_t& pid, const fs::path& program, std::vector<std::string>& arguments,
              const std::vector<std::string>* environment)
    {
        std::vector<char*> argv;
        for (std::string& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        // The environment is copied so that envp can point into mutable strings without changing
        // the caller's vector; with no environment the child gets this process's environ.
        std::vector<std::string> env_copy;
        std::vector<char*> envp;
        if (environment) {
            env_copy = *environment;
            for (std::string& entry : env_copy)
                envp.push_back(entry.data());
            envp.push_back(nullptr);
        }
        return ::posix_spawn(&pid, program.c_str(), &actions_, &attributes_, argv.data(),
                             environment ? envp.data() : environ);
    }

private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attributes_;
};

}  // namespace

BOOL CreateProcess(const char* application_name, const char* command_line, BOOL,
                   DWORD creation_flags, const char* environment, const char* current_directory,
                   const STARTUPINFO* startup_info, PROCESS_INFORMATION* info)
{
    if (!info)
        return fail(ERROR_INVALID_PARAMETER);
    // These are refused before any search or spawn, so nothing is started when an unsupported flag
    // is given.
    if (creation_flags & (DEBUG_PROCESS | DEBUG_ONLY_THIS_PROCESS | CREATE_SUSPENDED))
        return fail(ERROR_NOT_SUPPORTED);
    if (creation_flags & CREATE_UNICODE_ENVIRONMENT)
        return fail(ERROR_INVALID_PARAMETER);
    if (startup_info && (startup_info->dwFlags & STARTF_USESTDHANDLES))
        return fail(ERROR_NOT_SUPPORTED);  // no standard handles to redirect to

    const bool has_application = application_name && *application_name;
    // A null command line falls back to the application name, and with neither one the line is
    // empty.
    std::string_view line = command_line ? command_line : has_application ? application_name : "";
    // Leading blanks are dropped only when the program comes from the command line, since a
    // leading blank would make CommandLineToArgv give an empty program name; min keeps an
    // all-blank line from passing npos.
    if (!has_application)
        line.remove_prefix(
            std::min(line.find_first_not_of(" \t"), line.size()));  // the program comes first
    // CommandLineToArgv always gives at least one element, so arguments.front() below has
    // something to read; an empty or all-blank line yields an empty first argument, which is
    // rejected.
    std::vector<std::string> arguments = CommandLineToArgv(line);

    std::optional<fs::path> program;
    if (has_application) {
        // An explicit application name gets no ".exe" added, but "X.exe" can still resolve to "X".
        program = find_path(application_name, false);
    } else {
        const std::string& first = arguments.front();
        if (first.empty())
            return fail(ERROR_INVALID_PARAMETER);
        program = is_path(first) ? find_path(first, true) : search_program(first);
    }
    if (!program)
        return fail(ERROR_FILE_NOT_FOUND);

    // The setup is built before the directory check so that its destructor frees the spawn objects
    // on every early return.
    SpawnSetup setup;
    if (current_directory && *current_directory) {
        const fs::path folder = to_native_path(current_directory);
        std::error_code ec;
        // A path with no native form or one that is not a directory fails with ERROR_DIRECTORY
        // before anything is spawned.
        if (folder.empty() || !fs::is_directory(folder, ec))
            return fail(ERROR_DIRECTORY);
        setup.change_directory(folder);
    }
    std::optional<std::vector<std::string>> env;
    if (environment)
        env = environment_from_block(environment);

    pid_t pid = 0;
    if (const int err = setup.spawn(pid, *program, arguments, env ? &*env : nullptr); err != 0)
        return fail(spawn_error(err));

    // An empty result returns FALSE without setting an error here.
    auto process = detail::adopt_child(pid);
    if (!process)
        return FALSE;
    auto thread = detail::main_thread_of(process);
    HANDLE process_handle = insert_handle(process, PROCESS_ALL_ACCESS);
    // The thread handle is only tried once the process handle exists; if either insert fails, the
    // child is killed and any process handle is closed, so no unreachable child is left running.
    HANDLE thread_handle =
        process_handle ? insert_handle(std::move(thread), THREAD_ALL_ACCESS) : nullptr;
    if (!thread_handle) {
        // A program nobody can reach must not run on.
        process->terminate(1);
        if (process_handle)
            CloseHandle(process_handle);
        return fail(ERROR_NOT_ENOUGH_MEMORY);
    }
    info->hProcess = process_handle;
    info->hThread = thread_handle;
    info->dwProcessId = static_cast<DWORD>(pid);
    // The main thread's id equals the process id on Linux, so both fields hold pid.
    info->dwThreadId = static_cast<DWORD>(pid);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

}  // namespace winhost
