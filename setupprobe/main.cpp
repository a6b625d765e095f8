// SetupProbe: setup's clean-up and preparation steps, chosen by switches.
#include "setupprobe.h"

#include "winhost/files.h"
#include "winhost/version.h"

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

ORBX_EMBED_VERSION(1, 0, 0, 0);

namespace setupprobe {

namespace {

// Pairs one switch letter with its bit in Switch, so parsing is a lookup in switchLetters.
struct SwitchLetter {
    char letter;
    winhost::DWORD flag;
};
// Both m and h select the services step, because runSteps tests either bit.
constexpr SwitchLetter switchLetters[] = {
    {'c', OldInstallationCheck}, {'m', AegisServicesM},   {'h', AegisServicesH},
    {'i', FirstInstallation},    {'v', AegisDriverVersion}, {'f', CopyFolderTool},
    {'o', RemoveDriverInf},      {'a', RunAegisInstaller}, {'d', DeleteAegisServices},
};

// The order listed here is the order runSteps checks the flags in, not the order the switches are
// given.
constexpr const char* usage =
    "Usage: SetupProbe [/c] [/f] [/o] [/m | /h] [/v] [/d] [/a] [/i]\n"
    "Setup's clean-up steps, run in this order whatever the order of the switches:\n"
    "  /c  stop (with a message) when an earlier ORBX420 installation is found\n"
    "  /f  copy spec\\folderex.exe from the setup folder into the Windows folder\n"
    "  /o  remove the adapter's driver information file (oemN.inf and oemN.pnf)\n"
    "  /m  (or /h) look for the Aegis supplicant's services; with\n"
    "  /v  only a supplicant driver AegisP.sys older than 3.4.3.0 counts as old;\n"
    "  /d  delete old supplicant services (spec\\sc.exe), ask for a reboot and stop;\n"
    "  /a  otherwise run AegisI5.exe when the supplicant is old\n"
    "  /i  mark the first installation and run setup.exe\n"
    "The tools are started from the setup folder (this program's folder) without waiting.\n";

}  // namespace

// Skips anything that is not exactly two characters starting with '/' or '-', then lowercases the
// letter and ORs in its bit. For example, {"-H", "/ii", "/a"} gives AegisServicesH |
// RunAegisInstaller, because "/ii" has three characters. A repeated switch sets the same bit
// again, and an unknown letter adds nothing.
winhost::DWORD parseSwitches(std::span<const std::string> parameters)
{
    winhost::DWORD flags = 0;
    for (const std::string& p : parameters) {
        if (p.size() != 2 || (p[0] != '/' && p[0] != '-'))
            continue;
        const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(p[1])));
        for (const SwitchLetter& s : switchLetters)
            if (s.letter == letter)
                flags |= s.flag;
    }
    return flags;
}

std::string setupFolder()
{
    char path[winhost::MAX_PATH] = {};
    const winhost::DWORD n = winhost::GetModuleFileName(nullptr, path, sizeof path);
    // A length equal to the buffer size means the path was cut short. It is then read as empty, no
    // backslash is found, and the folder comes back as an empty string.
    const std::string full(path, n < sizeof path ? n : 0);
    const auto slash = full.rfind('\\');
    // For example, "C:\Setup\SetupProbe.exe" gives "C:\Setup\". The backslash is kept so tool
    // names can be appended directly.
    return slash == std::string::npos ? std::string() : full.substr(0, slash + 1);
}

}  // namespace setupprobe

int main(int argc, char** argv)
{
    // Drops argv[0], the program name, and guards against an argc of 0 so the range stays valid.
    const std::vector<std::string> parameters(argv + (argc > 0 ? 1 : 0), argv + argc);
    // Help is looked for among all parameters before any step runs, so "/i --help" only prints the
    // usage text.
    for (const std::string& p : parameters)
        if (p == "--help" || p == "/?" || p == "-?") {
            std::fputs(setupprobe::usage, stdout);
            return 0;
        }
    // The id that runSteps returns is not used, so the exit code is 0 whether or not a message
    // ended the run.
    setupprobe::runSteps(setupprobe::parseSwitches(parameters), setupprobe::setupFolder());
    return 0;
}
