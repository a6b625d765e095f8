/*
 * Startup helpers for the utility, each standing alone: the command-line switches, the program's
 * folder, a small code derived from the OS version, the state of a named service, whether two
 * copies run, the machine epoch from the shared host connection, and opening the radio adapter.
 * open_adapter reads and writes AppState: it refills the adapter names, and it uses adapter_ready
 * from an earlier open to decide whether the radio must be stopped before it is set up again.
 */
#include "orbx420/utility.h"

#include "orbx420/profile_store.h"
#include "winhost/debug.h"
#include "winhost/host.h"
#include "winhost/hostd_client.h"
#include "winhost/process.h"
#include "winhost/program.h"
#include "winhost/registry.h"
#include "winhost/service.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>

namespace orbx420 {

// Only the second character counts. "\Z" sets setup and is then treated as 'H', so it also starts
// hidden; "-H" starts hidden only; "-X" sets neither. A line shorter than two characters keeps the
// defaults.
StartSwitches parse_command_line(std::string_view arguments)
{
    StartSwitches s;
    if (arguments.size() < 2)
        return s;
    char second = arguments[1];
    if (second == 'Z') {
        s.setup = true;
        second = 'H';
    }
    s.hidden = second == 'H';
    return s;
}

std::filesystem::path program_folder()
{
    return winhost::program_path().parent_path();
}

// 9x-family minor versions below 10 give 1 and the rest give 2. NT versions are keyed as
// major*100+minor: 3.51→351→3, 4.0→4, 5.0→5, 5.1→6, 5.2→7. Any other version, any other platform,
// or a failed query gives 0.
int os_code()
{
    winhost::OSVERSIONINFOEX v{};
    v.dwOSVersionInfoSize = winhost::OSVERSIONINFO_SIZE;
    if (!winhost::GetVersionEx(&v))
        return 0;
    if (v.dwPlatformId == 1 && v.dwMajorVersion == 4)  // the 9x family
        return v.dwMinorVersion < 10 ? 1 : 2;
    if (v.dwPlatformId != winhost::VER_PLATFORM_WIN32_NT)
        return 0;
    switch (v.dwMajorVersion * 100 + v.dwMinorVersion) {
    case 351: return 3;
    case 400: return 4;
    case 500: return 5;
    case 501: return 6;
    case 502: return 7;
    default: return 0;
    }
}

// Returns 1 when running, 0 when stopped, -1 when the manager, the service or its status cannot be
// had, and -2 for any other state. The unique_ptrs close the handles on every return, the
// service's before the manager's because they are destroyed in reverse order.
int service_state(std::string_view name)
{
    using namespace winhost;
    struct Closer {
        void operator()(SC_HANDLE h) const { CloseServiceHandle(h); }
    };
    std::unique_ptr<std::remove_pointer_t<SC_HANDLE>, Closer> manager(
        OpenSCManager(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) {
        OutputDebugString("OpenSCManager() error code " + std::to_string(long(GetLastError())) + "\n");
        return -1;
    }
    std::unique_ptr<std::remove_pointer_t<SC_HANDLE>, Closer> service(
        OpenService(manager.get(), name, SERVICE_ALL_ACCESS));
    if (!service) {
        OutputDebugString("OpenService fail\n");
        return -1;
    }
    SERVICE_STATUS status{};
    if (!QueryServiceStatus(service.get(), &status)) {
        OutputDebugString("QueryServiceStatus fail\n");
        return -1;
    }
    if (status.dwCurrentState == SERVICE_RUNNING)
        return 1;
    if (status.dwCurrentState == SERVICE_STOPPED) {
        OutputDebugString("\nService not started. \n");
        return 0;
    }
    return -2;
}

// Names are compared in lower case by substring, and the running copy counts itself. The loop
// returns as soon as the second match is seen.
bool two_copies_running()
{
    int count = 0;
    for (const winhost::ProcessEntry& p : winhost::process_snapshot()) {
        std::string name = p.exe_file;
        for (char& c : name)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        if (name.find("orbx420.exe") != std::string::npos && ++count == 2)
            return true;
    }
    return false;
}

std::uint64_t machine_epoch()
{
    return winhost::hostd::SharedConnection::instance().current_epoch();
}

// At most RT_MAX_ADAPTERS names are taken even if the count is larger, and each description ends
// at its first zero or at RT_ADAPTER_DESC_LEN. With no adapter it returns false before touching
// the radio further. Otherwise it stops a radio already marked ready, selects index 0, and returns
// what RT_Initialize reports.
bool open_adapter(RadioControl& radio, AppState& app)
{
    app.adapter_names.clear();
    RT_ADAPTER_LIST list{};
    radio.RT_GetAdapterList(&list);
    if (list.m_nCount == 0)
        return false;
    const uint32_t count = std::min<uint32_t>(list.m_nCount, RT_MAX_ADAPTERS);
    for (uint32_t i = 0; i < count; ++i) {
        const char* d = list.m_szDescription[i];
        const std::string description(d, ::strnlen(d, RT_ADAPTER_DESC_LEN));
        winhost::OutputDebugString("ADAPTER NAME " + description + "\n");
        app.adapter_names.push_back(description);
    }
    if (app.adapter_ready)
        radio.RT_Stop();
    radio.RT_SetDefaultAdapterIndex(0);
    const bool ready = radio.RT_Initialize();
    if (!ready)
        winhost::OutputDebugString("Not found ORBX420 Adapter");
    return ready;
}

}  // namespace orbx420
