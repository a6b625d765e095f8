// SetupProbe: the clean-up and preparation steps setup asks for with switches, run in a fixed
// order whatever the order of the switches.
#pragma once

#include "winhost/types.h"

#include <span>
#include <string>
#include <string_view>

namespace setupprobe {

enum Switch : winhost::DWORD {
    OldInstallationCheck = 0x001,  // c
    AegisServicesM = 0x002,        // m
    AegisServicesH = 0x004,        // h
    FirstInstallation = 0x008,     // i
    AegisDriverVersion = 0x010,    // v
    CopyFolderTool = 0x020,        // f
    RemoveDriverInf = 0x040,       // o
    RunAegisInstaller = 0x080,     // a
    DeleteAegisServices = 0x100,   // d
};

// The flags of the switch parameters ("/x" or "-x", one letter, any case); other parameters are
// ignored. The parameters come without the program name.
winhost::DWORD parseSwitches(std::span<const std::string> parameters);

// The setup folder: the program's own folder as a Windows path, ending in a backslash.
std::string setupFolder();

// Runs the steps of the flags. Returns the string id of the message box that ended the run, or
// 0 when all steps ran.
winhost::UINT runSteps(winhost::DWORD flags, const std::string& setupFolder);

// Whether the driver information file (a Windows path) is the adapter's: its [Strings] name the
// adapter as Zelta.DeviceDesc1, in any case.
bool isAdapterInformationFile(const std::string& infPath);

// Starts setupFolder + tool with the argument text, without waiting and without a shell; false
// when it cannot be started.
bool startTool(const std::string& toolPath, std::string_view argumentText);

// Sets a text value under HKEY_LOCAL_MACHINE, creating the key when it is missing.
void writeMachineText(std::string_view keyPath, std::string_view name, std::string_view text);

constexpr winhost::UINT IDS_OLD_WIRELESS_CARD = 102;
constexpr winhost::UINT IDS_OLD_INSTALLATION = 103;

}  // namespace setupprobe
