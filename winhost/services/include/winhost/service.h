// The service control manager of the simulated machine, with the Windows calls' shapes and
// results ("A" forms). Service entries live in the registry under
// HKLM\SYSTEM\CurrentControlSet\Services\NAME (Type, Start, ErrorControl, ImagePath, DisplayName,
// Group); their run-time state and processes are kept by orbx-hostd, which the first call starts
// when it is not running (see winhost/hostd_client.h for the errors of an unreachable daemon).
//
// Rights: every open is checked against the service's access-control list (a default list when
// none was set). The caller counts as an administrator unless ORBX_LIMITED_USER=1 is set in its
// environment; then only the entries for Everyone, Interactive and Authenticated Users apply. This
// simulates Windows' rights for the suite; the real boundary is the daemon's same-user socket.
//
// A service process is a real process started from ImagePath (a Windows path, or a native path
// read as drive Z:, plus arguments split by the Windows rules; "svchost.exe" runs orbx-hostd's own
// stand-in services). It talks to the manager with StartServiceCtrlDispatcher and SetServiceStatus.
// A process that ends without reporting SERVICE_STOPPED is reported stopped with dwWin32ExitCode
// ERROR_PROCESS_ABORTED and its exit status (128 + signal when killed) in
// dwServiceSpecificExitCode. Kernel-driver services start and stop without a process.
#pragma once

#include "winhost/handles.h"
#include "winhost/types.h"

#include <string>
#include <string_view>
#include <vector>

namespace winhost {

struct SC_HANDLE__;
using SC_HANDLE = SC_HANDLE__*;
struct SC_LOCK__;
using SC_LOCK = SC_LOCK__*;
struct SERVICE_STATUS_HANDLE__;
using SERVICE_STATUS_HANDLE = SERVICE_STATUS_HANDLE__*;

// Types, start types, error control.
constexpr DWORD SERVICE_KERNEL_DRIVER = 0x1;
constexpr DWORD SERVICE_FILE_SYSTEM_DRIVER = 0x2;
constexpr DWORD SERVICE_WIN32_OWN_PROCESS = 0x10;
constexpr DWORD SERVICE_WIN32_SHARE_PROCESS = 0x20;
constexpr DWORD SERVICE_BOOT_START = 0;
constexpr DWORD SERVICE_SYSTEM_START = 1;
constexpr DWORD SERVICE_AUTO_START = 2;
constexpr DWORD SERVICE_DEMAND_START = 3;
constexpr DWORD SERVICE_DISABLED = 4;
constexpr DWORD SERVICE_ERROR_IGNORE = 0;
constexpr DWORD SERVICE_ERROR_NORMAL = 1;
constexpr DWORD SERVICE_NO_CHANGE = 0xFFFFFFFF;

// States.
constexpr DWORD SERVICE_STOPPED = 1;
constexpr DWORD SERVICE_START_PENDING = 2;
constexpr DWORD SERVICE_STOP_PENDING = 3;
constexpr DWORD SERVICE_RUNNING = 4;
constexpr DWORD SERVICE_CONTINUE_PENDING = 5;
constexpr DWORD SERVICE_PAUSE_PENDING = 6;
constexpr DWORD SERVICE_PAUSED = 7;

// Controls and the controls a service accepts.
constexpr DWORD SERVICE_CONTROL_STOP = 1;
constexpr DWORD SERVICE_CONTROL_PAUSE = 2;
constexpr DWORD SERVICE_CONTROL_CONTINUE = 3;
constexpr DWORD SERVICE_CONTROL_INTERROGATE = 4;
constexpr DWORD SERVICE_CONTROL_SHUTDOWN = 5;
constexpr DWORD SERVICE_ACCEPT_STOP = 0x1;
constexpr DWORD SERVICE_ACCEPT_PAUSE_CONTINUE = 0x2;
constexpr DWORD SERVICE_ACCEPT_SHUTDOWN = 0x4;

// Access rights (DELETE and READ_CONTROL are in handles.h).
constexpr DWORD WRITE_DAC = 0x40000;
constexpr DWORD WRITE_OWNER = 0x80000;
constexpr DWORD MAXIMUM_ALLOWED = 0x02000000;
constexpr DWORD GENERIC_ALL = 0x10000000;
constexpr DWORD GENERIC_EXECUTE = 0x20000000;
constexpr DWORD GENERIC_WRITE = 0x40000000;
constexpr DWORD GENERIC_READ = 0x80000000;
constexpr DWORD SC_MANAGER_CONNECT = 0x1;
constexpr DWORD SC_MANAGER_CREATE_SERVICE = 0x2;
constexpr DWORD SC_MANAGER_ENUMERATE_SERVICE = 0x4;
constexpr DWORD SC_MANAGER_LOCK = 0x8;
constexpr DWORD SC_MANAGER_QUERY_LOCK_STATUS = 0x10;
constexpr DWORD SC_MANAGER_MODIFY_BOOT_CONFIG = 0x20;
constexpr DWORD SC_MANAGER_ALL_ACCESS = 0xF003F;
constexpr DWORD SERVICE_QUERY_CONFIG = 0x1;
constexpr DWORD SERVICE_CHANGE_CONFIG = 0x2;
constexpr DWORD SERVICE_QUERY_STATUS = 0x4;
constexpr DWORD SERVICE_ENUMERATE_DEPENDENTS = 0x8;
constexpr DWORD SERVICE_START = 0x10;
constexpr DWORD SERVICE_STOP = 0x20;
constexpr DWORD SERVICE_PAUSE_CONTINUE = 0x40;
constexpr DWORD SERVICE_INTERROGATE = 0x80;
constexpr DWORD SERVICE_USER_DEFINED_CONTROL = 0x100;
constexpr DWORD SERVICE_ALL_ACCESS = 0xF01FF;

constexpr DWORD ERROR_SERVICE_SPECIFIC_ERROR = 1066;
constexpr DWORD ERROR_FAILED_SERVICE_CONTROLLER_CONNECT = 1063;
constexpr DWORD ERROR_INVALID_LEVEL = 124;

struct SERVICE_STATUS {
    DWORD dwServiceType;
    DWORD dwCurrentState;
    DWORD dwControlsAccepted;
    DWORD dwWin32ExitCode;
    DWORD dwServiceSpecificExitCode;
    DWORD dwCheckPoint;
    DWORD dwWaitHint;
};
static_assert(sizeof(SERVICE_STATUS) == 28);

struct SERVICE_STATUS_PROCESS {
    DWORD dwServiceType;
    DWORD dwCurrentState;
    DWORD dwControlsAccepted;
    DWORD dwWin32ExitCode;
    DWORD dwServiceSpecificExitCode;
    DWORD dwCheckPoint;
    DWORD dwWaitHint;
    DWORD dwProcessId;
    DWORD dwServiceFlags;
};
static_assert(sizeof(SERVICE_STATUS_PROCESS) == 36);

enum SC_STATUS_TYPE { SC_STATUS_PROCESS_INFO = 0 };

// The strings follow the record in the caller's buffer, as on Windows.
struct QUERY_SERVICE_CONFIG {
    DWORD dwServiceType;
    DWORD dwStartType;
    DWORD dwErrorControl;
    char* lpBinaryPathName;
    char* lpLoadOrderGroup;
    DWORD dwTagId;
    char* lpDependencies;
    char* lpServiceStartName;
    char* lpDisplayName;
};

struct QUERY_SERVICE_LOCK_STATUS {
    DWORD fIsLocked;
    char* lpLockOwner;
    DWORD dwLockDuration;  // seconds
};

SC_HANDLE OpenSCManager(const char* machine_name, const char* database_name, DWORD access);
SC_HANDLE OpenService(SC_HANDLE manager, std::string_view service_name, DWORD access);
// Creates the registry entry; dependencies, account and password are not supported and must be
// empty (ERROR_INVALID_PARAMETER otherwise). tag_id, when given, receives 0.
SC_HANDLE CreateService(SC_HANDLE manager, std::string_view service_name,
                        std::string_view display_name, DWORD access, DWORD service_type,
                        DWORD start_type, DWORD error_control, std::string_view binary_path,
                        std::string_view load_order_group, DWORD* tag_id,
                        const char* dependencies, const char* service_start_name,
                        const char* password);
// Marks the service for deletion; its entry goes when the last handle is closed and it is
// stopped. A second call answers ERROR_SERVICE_MARKED_FOR_DELETE.
BOOL DeleteService(SC_HANDLE service);
BOOL CloseServiceHandle(SC_HANDLE handle);

BOOL QueryServiceStatusEx(SC_HANDLE service, SC_STATUS_TYPE level, BYTE* buffer, DWORD size,
                          DWORD* bytes_needed);
BOOL QueryServiceStatus(SC_HANDLE service, SERVICE_STATUS* status);
// Returns once the service's process has connected its control dispatcher (or, for a driver,
// once it runs). ERROR_PROCESS_ABORTED when the process ends before that,
// ERROR_SERVICE_REQUEST_TIMEOUT when it does not connect within 30 s.
BOOL StartService(SC_HANDLE service, DWORD argc, const char** argv);
// Delivers the control and answers with the status the service's handler left.
BOOL ControlService(SC_HANDLE service, DWORD control, SERVICE_STATUS* status);
BOOL QueryServiceConfig(SC_HANDLE service, QUERY_SERVICE_CONFIG* config, DWORD size,
                        DWORD* bytes_needed);

// The database lock: one holder at a time; it goes with the holder's process. While it is held,
// StartService by anybody else answers ERROR_SERVICE_DATABASE_LOCKED (as on Windows XP).
SC_LOCK LockServiceDatabase(SC_HANDLE manager);
BOOL UnlockServiceDatabase(SC_LOCK lock);
BOOL QueryServiceLockStatus(SC_HANDLE manager, QUERY_SERVICE_LOCK_STATUS* status, DWORD size,
                            DWORD* bytes_needed);

// Security of a service: its discretionary access list, a list of allow entries. Trustees are
// the well-known names "Everyone", "Administrators", "SYSTEM", "Interactive",
// "Authenticated Users" and "Power Users" (case-insensitive).
using SECURITY_INFORMATION = DWORD;
constexpr SECURITY_INFORMATION DACL_SECURITY_INFORMATION = 0x4;

struct ServiceAccessEntry {
    std::string trustee;
    DWORD access_mask = 0;
};
struct ServiceSecurity {
    std::vector<ServiceAccessEntry> dacl;
};
// READ_CONTROL needed; only DACL_SECURITY_INFORMATION is supported (ERROR_INVALID_PARAMETER).
BOOL QueryServiceObjectSecurity(SC_HANDLE service, SECURITY_INFORMATION information,
                                ServiceSecurity* security);
// WRITE_DAC needed; an unknown trustee gives ERROR_INVALID_PARAMETER (1337 on Windows).
BOOL SetServiceObjectSecurity(SC_HANDLE service, SECURITY_INFORMATION information,
                              const ServiceSecurity& security);

// Every installed service with its status (SC_MANAGER_ENUMERATE_SERVICE needed), by name.
struct ServiceListEntry {
    std::string name;
    std::string display_name;
    SERVICE_STATUS_PROCESS status{};
};
BOOL EnumServices(SC_HANDLE manager, std::vector<ServiceListEntry>* services);

// ---- inside a service process ----

using LPSERVICE_MAIN_FUNCTION = void (*)(DWORD argc, char** argv);
using LPHANDLER_FUNCTION_EX = DWORD (*)(DWORD control, DWORD event_type, void* event_data,
                                        void* context);

struct SERVICE_TABLE_ENTRY {
    const char* lpServiceName;
    LPSERVICE_MAIN_FUNCTION lpServiceProc;
};

// Runs the service's main function on a thread of its own and delivers controls to the handler
// registered there until the service reports SERVICE_STOPPED (TRUE) or the manager goes away
// (FALSE, ERROR_PIPE_NOT_CONNECTED). FALSE with ERROR_FAILED_SERVICE_CONTROLLER_CONNECT when this
// process was not started by the manager. The table's first entry is the service.
BOOL StartServiceCtrlDispatcher(const SERVICE_TABLE_ENTRY* table);
SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerEx(const char* service_name,
                                                   LPHANDLER_FUNCTION_EX handler, void* context);
BOOL SetServiceStatus(SERVICE_STATUS_HANDLE handle, const SERVICE_STATUS* status);

}  // namespace winhost
