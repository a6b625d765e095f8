// The connection monitor: a thread that, once a second while the adapter is up, shows the
// adapter's IP address in the status bar, checks that the address and then the Internet answer an
// echo request, and when the Internet becomes reachable makes the status bar blink and shows the
// notice "You are now connected to Internet." (CConnStatus, dialog 161). In the region "Europe"
// nothing is pinged and no notice is shown.
#pragma once

#include "orbx420/language.h"
#include "orbx420/page_context.h"
#include "ui/dialog.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace orbx420 {

inline constexpr const char* kDefaultInternetHost = "198.51.100.80";

// One echo check: `count` requests to a dotted address, each waiting up to a second; the answer
// of the last one. A name that is not a dotted address cannot be resolved here: false.
bool echo_check(const std::string& host, int count = 3);

// The IP address of the adapter with this MAC address, through HostInfo; nothing when there is
// no such adapter.
std::optional<std::string> ip_address_of(const uint8_t (&mac)[6]);

// An address that is not one yet: an automatic private one (169.x) or none (0.0.x).
bool placeholder_address(const std::string& address);

class ConnectionMonitor {
public:
    // What the monitor reads and does; every function is called on the monitor's thread.
    struct Services {
        std::function<std::optional<std::string>()> adapter_address;
        std::function<bool(const std::string& host)> echo;
        std::function<std::string()> region;        // the regional setting "Country"
        std::function<void(std::string text)> show_address;  // the status bar's address field
        std::function<void()> blink;                // the status bar blinks (window thread)
        std::function<void()> notify;  // has the window thread show CConnStatus; must not wait on it
        std::string internet_host = kDefaultInternetHost;
    };
    // Shared with the main window, which writes them on its thread.
    struct Flags {
        std::atomic<bool> associated{false};
        std::atomic<bool> notification_disabled{false};
        std::atomic<bool> keep_quiet{false};  // the notice's "Don't show this message again."
    };

    ConnectionMonitor(const Language& language, const AppState& app, Flags& flags, Services services);
    ~ConnectionMonitor();

    void start();
    // Clears the run flag and waits up to 5000 ms for the thread to stop.
    void stop();
    bool running() const { return running_; }

    // One cycle of the loop (steps 4 to 7), for the thread and for tests.
    void cycle();
    bool internet_reachable() const { return internet_reachable_; }

private:
    void run();
    void show(std::string text);

    const Language& language_;
    const AppState& app_;
    Flags& flags_;
    Services services_;
    bool europe_ = false;
    bool address_answers_ = false;
    bool internet_reachable_ = false;
    bool notify_pending_ = true;

    std::atomic<bool> run_{true};  // the run flag; cleared by stop()
    bool running_ = false;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopped_ = true;
    std::thread thread_;
};

// CConnStatus: dialog 161, laid out in pixels. OK keeps the check box as the keep-quiet answer.
class CConnStatus : public ui::Dialog {
public:
    static constexpr int resource = 161;
    enum Control : ui::ControlId { picture = 1081, message = 2008, dont_show = 1029 };

    explicit CConnStatus(const Language& language);
    bool keep_quiet() const { return keep_quiet_; }

protected:
    bool on_init() override;
    void on_ok() override;

private:
    const Language& language_;
    bool keep_quiet_ = false;
};

const ui::DialogLayout& conn_status_layout();

}  // namespace orbx420
