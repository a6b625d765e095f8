// The steps, in their order: old installation, folder tool, driver information file, supplicant
// services and driver, first installation.
#include "setupprobe.h"

#include "winhost/clock.h"
#include "winhost/cmdline.h"
#include "winhost/error.h"
#include "winhost/files.h"
#include "winhost/message_box.h"
#include "winhost/profile.h"
#include "winhost/registry.h"
#include "winhost/version.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

namespace setupprobe {

using namespace winhost;

namespace {

constexpr const char* caption = "VENTORA ORBX420 Installer";
constexpr const char* productKey = "SOFTWARE\\ORBX420";
constexpr const char* runKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const char* runValue = "ORBX610SETUP";
constexpr const char* servicesKey = "SYSTEM\\CurrentControlSet\\Services";
constexpr const char* installerFolder =
    "Program Files\\InstallShield Installation Information\\"
    "{9C2E8A41-50D3-4B7F-8E16-C0A4F7B2D936}\\";
constexpr const char* adapterDescription =
    "VENTORA WideSpan(TM) 240 Wireless USB 2.0 Adapter ORBX420";
// The number of oemN.inf names tried: oem0 to oem99.
constexpr int oemFiles = 100;
// The longest service name read; the terminator gets one extra character in the buffer.
constexpr DWORD serviceNameChars = 100;
// sc.exe is not waited for; this fixed delay follows each start.
constexpr DWORD pauseAfterDeleteMs = 1000;

struct MessageString {
    UINT id;
    const char* text;
};
// Texts for showWarning, looked up by string id; runSteps returns the same id after showing one.
constexpr MessageString messages[] = {
    {IDS_OLD_WIRELESS_CARD,
     "Installation Process found an old wireless card already installed on your PC.\nPlease "
     "reboot the PC to complete the installation process.\n"},
    {IDS_OLD_INSTALLATION,
     "Installation Process found an old ORBX420 already installed on your PC.\nPlease remove it "
     "and install this new ORBX420 Installation again."},
};

// Shows the text whose id matches; an id missing from the table shows nothing.
void showWarning(UINT id)
{
    for (const MessageString& m : messages)
        if (m.id == id)
            MessageBox(nullptr, m.text, caption, MB_OK | MB_ICONWARNING);
}

std::string windowsFolder()
{
    char buffer[MAX_PATH] = {};
    const UINT n = GetWindowsDirectory(buffer, sizeof buffer);
    // GetWindowsDirectory returns 0 on failure, and a size at least the buffer's when the path
    // does not fit. Both cases fall back to "C:\WINDOWS".
    return n > 0 && n < sizeof buffer ? std::string(buffer, n) : std::string("C:\\WINDOWS");
}

bool fileExists(const std::string& path)
{
    return GetFileAttributes(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void removeFile(const std::string& path)
{
    // Clearing the attributes first lets a read-only file be deleted. Neither call's failure is
    // checked, so a missing file is not an error.
    SetFileAttributes(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFile(path.c_str());
}

bool oldInstallationFound()
{
    // The first three characters are the drive root, e.g. "C:\WINDOWS" gives "C:\".
    // installerFolder is relative to that root.
    const std::string root = windowsFolder().substr(0, 3);
    // Both files must exist; either one alone does not count as an earlier installation.
    return fileExists(root + installerFolder + "Setup.ilg") &&
           fileExists(root + installerFolder + "setup.inx");
}

void copyFolderTool(const std::string& setup)
{
    const std::string target = windowsFolder() + "\\folderex.exe";
    // Removing the old copy first keeps a read-only target from blocking the copy. A failed copy
    // is not reported.
    removeFile(target);
    CopyFile((setup + "spec\\folderex.exe").c_str(), target.c_str(), FALSE);
}

void removeDriverInformationFile()
{
    const std::string windows = windowsFolder();
    for (int n = 0; n < oemFiles; ++n) {
        char inf[MAX_PATH], pnf[MAX_PATH];
        std::snprintf(inf, sizeof inf, "%s\\inf\\oem%d.inf", windows.c_str(), n);
        std::snprintf(pnf, sizeof pnf, "%s\\inf\\oem%d.pnf", windows.c_str(), n);
        // Files that are missing or that name another adapter are passed over.
        if (!isAdapterInformationFile(inf))
            continue;
        removeFile(inf);
        removeFile(pnf);
        // Only the first matching .inf and its .pnf are removed; later matches stay.
        return;
    }
}

// Services whose names begin with "aegis", in any case.
std::vector<std::string> aegisServices()
{
    std::vector<std::string> names;
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, servicesKey, KEY_ENUMERATE_SUB_KEYS, &key) !=
        ERROR_SUCCESS)
        return names;
    for (DWORD index = 0;; ++index) {
        char name[serviceNameChars + 1] = {};
        // In and out: the capacity on entry, and the name's length without its terminator on
        // return.
        DWORD length = serviceNameChars;
        const LONG e = RegEnumKeyEx(key, index, name, &length);
        if (e == ERROR_NO_MORE_ITEMS)
            break;
        // Any other error skips that index only, and the enumeration goes on.
        if (e != ERROR_SUCCESS)
            continue;
        // Names shorter than five characters give a shorter prefix, so a name such as "Aegi" never
        // matches.
        std::string prefix(name, std::min<DWORD>(length, 5));
        for (char& c : prefix)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (prefix == "aegis")
            names.emplace_back(name, length);
    }
    RegCloseKey(key);
    return names;
}

// Older than 3.4.3.0 (the revision does not count); a file without version information is old.
bool aegisDriverIsOld()
{
    const std::string path = windowsFolder() + "\\system32\\DRIVERS\\AegisP.sys";
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSize(path.c_str(), &handle);
    // A size of 0 covers both a missing file and a file without version information; both count as
    // old.
    if (size == 0)
        return true;
    std::vector<BYTE> block(size);
    if (!GetFileVersionInfo(path.c_str(), handle, size, block.data()))
        return true;
    void* data = nullptr;
    UINT length = 0;
    // "\" is the root block that holds VS_FIXEDFILEINFO; a block too short to hold it counts as
    // old.
    if (!VerQueryValue(block.data(), "\\", &data, &length) || length < sizeof(VS_FIXEDFILEINFO))
        return true;
    VS_FIXEDFILEINFO info;
    std::copy_n(static_cast<const BYTE*>(data), sizeof info, reinterpret_cast<BYTE*>(&info));
    const DWORD majorMinor = info.dwFileVersionMS;
    const DWORD build = info.dwFileVersionLS >> 16;
    constexpr DWORD v3_4 = 3u << 16 | 4u;
    return majorMinor < v3_4 || (majorMinor == v3_4 && build < 3);
}

}  // namespace

bool isAdapterInformationFile(const std::string& infPath)
{
    char description[256] = {};
    // A missing file, section or key leaves description empty, and an empty string never equals
    // the adapter's text.
    GetPrivateProfileString("Strings", "Zelta.DeviceDesc1", "", description, sizeof description,
                            infPath.c_str());
    return ansi_iequals(description, adapterDescription);
}

UINT runSteps(DWORD flags, const std::string& setup)
{
    // Checked first. When an old installation is found, the run stops before any other step,
    // including i.
    if ((flags & OldInstallationCheck) && oldInstallationFound()) {
        showWarning(IDS_OLD_INSTALLATION);
        return IDS_OLD_INSTALLATION;
    }
    if (flags & CopyFolderTool)
        copyFolderTool(setup);
    if (flags & RemoveDriverInf)
        removeDriverInformationFile();
    if (flags & (AegisServicesM | AegisServicesH)) {
        const std::vector<std::string> services = aegisServices();
        const bool found = !services.empty();
        // Without v, or when no service was found, the driver is not read and the supplicant
        // counts as old. For example, "/h /a" on a machine with no services still starts
        // AegisI5.exe.
        const bool old = (flags & AegisDriverVersion) && found ? aegisDriverIsOld() : true;
        // Deleting needs at least one service; with none, the run falls through to the installer
        // check.
        if ((flags & DeleteAegisServices) && old && found) {
            for (const std::string& name : services) {
                // One argument, whatever the name holds.
                startTool(setup + "spec\\sc.exe", " delete " + quote_argument(name));
                // Runs once per service, so n services take about n seconds before the run goes
                // on.
                Sleep(pauseAfterDeleteMs);
            }
            // Registers setup to start again at logon as "install.exe -i" from the setup folder;
            // step i deletes this value later.
            writeMachineText(runKey, runValue, setup + "install.exe -i");
            writeMachineText(productKey, "CheckAegis", "1");
            showWarning(IDS_OLD_WIRELESS_CARD);
            // Returning here skips the installer and step i, even when their switches were given.
            return IDS_OLD_WIRELESS_CARD;
        }
        // Not reached after a delete, so at most one of sc.exe and AegisI5.exe is started in a
        // run.
        if ((flags & RunAegisInstaller) && old)
            startTool(setup + "AegisI5.exe", " -vendor Zelta -silent -force -install ");
    }
    if (flags & FirstInstallation) {
        writeMachineText(productKey, "FirstInstall", "1");
        HKEY key = nullptr;
        if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, runKey, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
            // Removes the restart entry written by the delete step, so a finished first
            // installation is not started again at logon.
            RegDeleteValue(key, runValue);
            RegCloseKey(key);
        }
        // With empty argument text, setup.exe gets its quoted path alone.
        startTool(setup + "setup.exe", "");
    }
    return 0;
}

}  // namespace setupprobe
