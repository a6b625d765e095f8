// Starting the setup package's tools, and the registry writes of the steps.
#include "setupprobe.h"

#include "winhost/cmdline.h"
#include "winhost/handles.h"
#include "winhost/process.h"
#include "winhost/registry.h"

#include <cstring>

namespace setupprobe {

using namespace winhost;

namespace {

// The desktop the tools start on. The simulated machine has the interactive one only.
constexpr const char* threadDesktop = "WinSta0\\Default";

}  // namespace

bool startTool(const std::string& toolPath, std::string_view argumentText)
{
    // The path is quoted: a setup folder with blanks in its name still gives the tool its own
    // arguments, and no character of it is ever read by a shell.
    std::string commandLine = "\"" + toolPath + "\"";
    commandLine += argumentText;
    char desktop[101] = {};
    std::strncpy(desktop, threadDesktop, sizeof desktop - 1);
    STARTUPINFO startup{};
    startup.cb = sizeof startup;
    startup.lpDesktop = desktop;
    PROCESS_INFORMATION process{};
    if (!CreateProcess(toolPath.c_str(), commandLine.c_str(), TRUE, CREATE_NEW_CONSOLE, nullptr,
                       nullptr, &startup, &process))
        return false;
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return true;
}

void writeMachineText(std::string_view keyPath, std::string_view name, std::string_view text)
{
    const std::string data(text);
    const auto write = [&](HKEY key) {
        return RegSetValueEx(key, name, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                             static_cast<DWORD>(data.size() + 1));
    };
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, keyPath, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
        const LONG e = write(key);
        RegCloseKey(key);
        if (e == ERROR_SUCCESS)
            return;
    }
    if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, keyPath, KEY_SET_VALUE, &key, nullptr) !=
        ERROR_SUCCESS)
        return;  // failures are skipped without a message
    write(key);
    RegCloseKey(key);
}

}  // namespace setupprobe
