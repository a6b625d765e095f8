// izelprot: installs and removes the Zelta Networks protocol driver QVEPROT5 and its kernel
// service, keeping a shared-file count so that several products can use the one driver.
#pragma once

#include "zelutils/resources.h"

#include "winhost/types.h"
#include "winhost/version.h"

#include <string>

namespace izelprot {

// Resource ids of the program.
constexpr winhost::UINT IDR_PROTOCOLDRIVER = 101;
constexpr const char* RT_PROTOCOLDRIVER = "PROTOCOLDRIVER";
constexpr winhost::UINT IDS_DRIVER_FILE = 1000;
constexpr winhost::UINT IDS_SERVICE_NAME = 1001;
constexpr winhost::UINT IDS_SERVICE_DISPLAY_NAME = 1002;

// The program's resources, the driver image among them.
const zelutils::ResourceModule& izelprotResources();

// The version record of the driver image the program carries.
winhost::VS_FIXEDFILEINFO carriedDriverVersion();

// The log facility of the installer's own lines.
constexpr const char* logFacility = "izelp";

// "SOFTWARE\Microsoft\Windows\CurrentVersion\SharedDLLs" under HKEY_LOCAL_MACHINE.
constexpr const char* sharedDllsKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";

// The system folder, a backslash and the driver's file name.
std::string driverPath();
std::string serviceName();

// The operations; every failure is raised (the error family of zelutils).
void install(winhost::DWORD lockTimeoutMs);
void uninstall(winhost::DWORD lockTimeoutMs);

// The whole program: command line, logging, operation, exit code (0, 1 or 2). The process-wide
// logger it installs stays installed.
int programMain(int argc, const char* const* argv);

}  // namespace izelprot
