/*
 * Connects the wizard to the host: WinhostUtility finds the utility's window by caption and
 * messages it or launches the program, HostMachine asks hostinfo about the adapter and operating
 * system and starts a Windows service, MappedSurvey maps the named survey block, and MessageWindow
 * opens a window that turns "survey ready" into a callback. None of them keeps the utility's
 * window handle; each message looks the window up again. MappedSurvey and MessageWindow must be
 * opened before use and release their handles in close(), which the destructors also call.
 */
#include "windows_links.h"

#include "hostinfo/hostinfo.h"
#include "orbx420/wizard_link.h"
#include "winhost/clock.h"
#include "winhost/mapping.h"
#include "winhost/service.h"
#include "winhost/shell.h"

namespace linkguide {

namespace {

constexpr const char* kAdapterHardwareId = "USB\\VID_5E1B&PID_0A47";
constexpr const char* kUtilityProgram = "ORBX420.exe";
constexpr const char* kSetupStart = " \\Z";
constexpr int kShowDefault = 10;
constexpr int kServiceWaitSeconds = 30;

}  // namespace

// Looks the window up by the caption in state_.utility_title on every call, so a utility that was
// started or restarted after this object was made is still found.
winhost::HWND WinhostUtility::find() const
{
    return winhost::FindWindow(nullptr, state_.utility_title.c_str());
}

// SendMessage waits until the utility's window has handled the message; when no window has the
// caption, the message is dropped without any error.
void WinhostUtility::send(winhost::UINT message, std::intptr_t lparam)
{
    if (winhost::HWND w = find())
        winhost::SendMessage(w, message, 0, lparam);
}

// PostMessage queues the message and returns at once; as with send, nothing happens when no window
// is found.
void WinhostUtility::post(winhost::UINT message, std::intptr_t lparam)
{
    if (winhost::HWND w = find())
        winhost::PostMessage(w, message, 0, lparam);
}

bool WinhostUtility::window_exists() { return find() != nullptr; }

// Launches the program in folder_ and returns without waiting, so callers poll window_exists() to
// learn when its window appears.
void WinhostUtility::start()
{
    const std::string program = (folder_ / kUtilityProgram).string();
    winhost::ShellExecute(nullptr, "open", program.c_str(), kSetupStart, nullptr, kShowDefault);
}

bool HostMachine::adapter_working() { return IsAdapterWorking(kAdapterHardwareId) != 0; }

int HostMachine::os_version() { return GetOSVersion(); }

// Starts the service only when it is not already running, then checks its state once a second for
// at most kServiceWaitSeconds checks. The loop stops early when the service reports running or
// when the state can no longer be read. Failing to open the manager or the service returns
// quietly, and each handle opened is closed.
void HostMachine::start_wireless_service()
{
    winhost::SC_HANDLE manager = winhost::OpenSCManager(nullptr, nullptr, winhost::SC_MANAGER_CONNECT);
    if (!manager)
        return;
    winhost::SC_HANDLE service = winhost::OpenService(
        manager, "WZCSVC", winhost::SERVICE_START | winhost::SERVICE_QUERY_STATUS);
    if (service) {
        winhost::SERVICE_STATUS status{};
        if (winhost::QueryServiceStatus(service, &status) && status.dwCurrentState != winhost::SERVICE_RUNNING) {
            winhost::StartService(service, 0, nullptr);
            for (int i = 0; i < kServiceWaitSeconds; ++i) {
                if (!winhost::QueryServiceStatus(service, &status) ||
                    status.dwCurrentState == winhost::SERVICE_RUNNING)
                    break;
                winhost::Sleep(1000);
            }
        }
        winhost::CloseServiceHandle(service);
    }
    winhost::CloseServiceHandle(manager);
}

// Closes any earlier mapping first, so calling open twice does not leave the first handles open.
// The named mapping is backed by the paging file, so this process and the utility see the same
// block. A false return leaves bytes() empty.
bool MappedSurvey::open()
{
    close();
    mapping_ = winhost::CreateFileMapping(winhost::INVALID_HANDLE_VALUE, winhost::PAGE_READWRITE, 0,
                                          static_cast<winhost::DWORD>(orbx420::kSurveyBlockSize),
                                          orbx420::kSurveyBlockName);
    if (!mapping_)
        return false;
    view_ = static_cast<const std::uint8_t*>(
        winhost::MapViewOfFile(mapping_, winhost::FILE_MAP_ALL_ACCESS, 0, 0, orbx420::kSurveyBlockSize));
    return view_ != nullptr;
}

// Empty until open() succeeds, and empty again after close(); otherwise it spans kSurveyBlockSize
// bytes.
std::span<const std::uint8_t> MappedSurvey::bytes() const
{
    if (!view_)
        return {};
    return {view_, orbx420::kSurveyBlockSize};
}

// May be called any number of times: each handle is released only while it is set and is then
// reset to null.
void MappedSurvey::close()
{
    if (view_)
        winhost::UnmapViewOfFile(view_);
    view_ = nullptr;
    if (mapping_)
        winhost::CloseHandle(mapping_);
    mapping_ = nullptr;
}

// Stores the callback before creating the window, so a survey-ready message handled while the
// window is being created still reaches it. The record count arrives in wparam.
void MessageWindow::open(const std::string& caption, std::function<void(std::intptr_t)> ready)
{
    close();
    ready_ = std::move(ready);
    window_ = winhost::CreateTopLevelWindow(
        caption.c_str(), [this](winhost::HWND, winhost::UINT message, winhost::WPARAM wparam, winhost::LPARAM) {
            if (message == orbx420::wizard_message::survey_ready && ready_)
                ready_(static_cast<std::intptr_t>(wparam));
            return winhost::LRESULT(0);
        });
}

// Clearing ready_ means a later deliver() call does nothing once the window is closed.
void MessageWindow::close()
{
    if (window_)
        winhost::DestroyWindow(window_);
    window_ = nullptr;
    ready_ = nullptr;
}

}  // namespace linkguide
