/*
 * Watches the adapter's connection on a background thread and reports its address and Internet
 * reachability. start launches a thread that calls cycle about once a second until stop clears
 * run_. stop waits up to five seconds for the thread to set stopped_ before joining it. Each cycle
 * shows the adapter address and echoes it through services_.echo, then echoes the Internet host
 * until it first answers. It calls services_.notify when the window is visible and the utility
 * rather than the service manages the adapter. echo_check sends ICMP echoes whose payload begins
 * with the current tick count, and CConnStatus records its "don't show" box in keep_quiet_.
 */
#include "orbx420/conn_monitor.h"

#include "hostinfo/hostinfo.h"
#include "pixels.h"
#include "winhost/clock.h"
#include "winhost/debug.h"
#include "winhost/icmp.h"

#include <arpa/inet.h>

#include <array>
#include <cstring>

namespace orbx420 {

namespace {

constexpr const char* no_address = "_ . _ . _ . _";
constexpr auto cycle_wait = std::chrono::milliseconds(1000);
constexpr auto stop_wait = std::chrono::milliseconds(5000);

// The 32 bytes after the tick count: 0x20 to 0x3F.
std::array<unsigned char, 36> echo_data(std::uint32_t ticks)
{
    // 4 + 32 = 36 bytes; the tick count is copied in host byte order.
    std::array<unsigned char, 36> data{};
    std::memcpy(data.data(), &ticks, sizeof ticks);
    for (int i = 0; i < 32; ++i)
        data[4 + std::size_t(i)] = static_cast<unsigned char>(0x20 + i);
    return data;
}

}  // namespace

bool echo_check(const std::string& host, int count)
{
    in_addr address{};
    // Only dotted IPv4 text is accepted; a host name or IPv6 text returns false before anything is
    // sent.
    if (::inet_pton(AF_INET, host.c_str(), &address) != 1)
        return false;
    const winhost::HANDLE handle = winhost::IcmpCreateFile();
    if (handle == winhost::INVALID_HANDLE_VALUE)
        return false;
    bool answered = false;
    // answered is reset on every attempt, so only the last of the count attempts decides the
    // result. A count of zero or less sends nothing and returns false.
    for (int i = 0; i < count; ++i) {
        const auto data = echo_data(winhost::GetTickCount());
        // Room for one reply structure plus 64 bytes of data, aligned for the structure so it can
        // be read in place; each echo waits up to 1000 ms.
        alignas(winhost::ICMP_ECHO_REPLY) unsigned char reply[sizeof(winhost::ICMP_ECHO_REPLY) + 64];
        const winhost::DWORD replies =
            winhost::IcmpSendEcho(handle, address.s_addr, data.data(), std::uint16_t(data.size()),
                                  nullptr, reply, sizeof reply, 1000);
        // The echoed tick count says the answer is ours; a zero one is no answer.
        answered = false;
        if (replies > 0) {
            const auto* r = reinterpret_cast<const winhost::ICMP_ECHO_REPLY*>(reply);
            std::uint32_t ticks = 0;
            // Data is read only from a successful reply that carries at least the four tick bytes.
            if (r->Status == winhost::IP_SUCCESS && r->DataSize >= sizeof ticks && r->Data) {
                std::memcpy(&ticks, r->Data, sizeof ticks);
                answered = ticks != 0;
            }
        }
    }
    // Closed on every path that opened it, whatever the replies were.
    winhost::IcmpCloseHandle(handle);
    return answered;
}

std::optional<std::string> ip_address_of(const uint8_t (&mac)[6])
{
    char information[HOSTINFO_IP_INFORMATION] = {};
    if (!GetIpInformation(mac, information))
        return std::nullopt;
    // The text is cut at the first NUL, or at HOSTINFO_IP_TEXT characters if no NUL comes earlier.
    return std::string(information, ::strnlen(information, HOSTINFO_IP_TEXT));
}

bool placeholder_address(const std::string& address)
{
    return address.starts_with("169.") || address.starts_with("0.0.");
}

ConnectionMonitor::ConnectionMonitor(const Language& language, const AppState& app, Flags& flags,
                                     Services services)
    : language_(language), app_(app), flags_(flags), services_(std::move(services))
{
}

ConnectionMonitor::~ConnectionMonitor()
{
    // stop may give up after five seconds, so the destructor joins any thread still joinable and
    // blocks until it ends.
    stop();
    if (thread_.joinable())
        thread_.join();
}

void ConnectionMonitor::start()
{
    if (thread_.joinable())
        thread_.join();  // a thread that stopped late (after the 5 s wait) is gone by now
    // run_ and stopped_ are reset before the thread starts, so the loop sees run_ true and stop
    // waits for this run's stopped_.
    run_ = true;
    {
        std::lock_guard lock(mutex_);
        stopped_ = false;
    }
    thread_ = std::thread([this] { run(); });
    running_ = true;
}

void ConnectionMonitor::stop()
{
    // Without a start, or after a completed stop, this returns at once.
    if (!running_)
        return;
    std::unique_lock lock(mutex_);
    // run_ is cleared under the mutex the loop's wait predicate uses, so the thread cannot miss
    // the change between checking and sleeping.
    run_ = false;
    wake_.notify_all();
    // If stopped_ is not set within five seconds the thread is left unjoined, yet running_ is
    // still cleared; the next start or the destructor joins it.
    if (wake_.wait_for(lock, stop_wait, [this] { return stopped_; })) {
        lock.unlock();
        thread_.join();
    }
    running_ = false;
}

void ConnectionMonitor::run()
{
    // The region is read once per run. In Europe no echo is sent and the bare address is shown.
    europe_ = services_.region() == "Europe";
    address_answers_ = internet_reachable_ = false;
    // A fresh run always allows one notice once the Internet answers.
    notify_pending_ = true;
    while (run_) {
        cycle();
        std::unique_lock lock(mutex_);
        // Sleeps up to one second, waking early when stop clears run_.
        wake_.wait_for(lock, cycle_wait, [this] { return !run_; });
    }
    std::lock_guard lock(mutex_);
    // stopped_ is set and signalled under the lock that stop waits on.
    stopped_ = true;
    winhost::OutputDebugString("Close connect thread Success !\n");
    wake_.notify_all();
}

void ConnectionMonitor::show(std::string text)
{
    services_.show_address(std::move(text));
}

void ConnectionMonitor::cycle()
{
    // Read once so every branch of this cycle sees the same value.
    const bool disabled = flags_.notification_disabled;
    // The address, and whether it answers.
    if (!flags_.associated) {
        show(no_address);
        address_answers_ = internet_reachable_ = false;
    } else if (!disabled && !internet_reachable_) {
        const auto address = services_.adapter_address();
        if (!address || placeholder_address(*address)) {
            show(no_address);
        } else if (europe_) {
            show(*address);
        } else {
            address_answers_ = services_.echo(*address);
            show(address_answers_ ? language_.misc("_CONNECTED_02") : *address);
        }
    }

    // The Internet.
    // Asked until it first answers: reachable stays so while the association lasts.
    if (!europe_ && !disabled && address_answers_ && !internet_reachable_ && run_) {
        internet_reachable_ = services_.echo(services_.internet_host);
        if (internet_reachable_) {
            winhost::OutputDebugString("Internet reachable\n");
            show(language_.misc("_CONNECTED_01"));
            // The blink is requested only when the utility, not the service, manages the adapter.
            if (!app_.service_manages)
                services_.blink();
            // Each time the Internet newly becomes reachable, one more notice is allowed.
            notify_pending_ = true;
        }
    }

    // The notice.
    if (!flags_.keep_quiet && notify_pending_ && run_ && internet_reachable_ && !europe_ &&
        app_.main_window_visible && app_.adapter_ready && !app_.service_manages) {
        // One call per pending flag; while keep_quiet is set, no notice is sent at all.
        services_.notify();
        notify_pending_ = false;
    }

    // With notifications disabled, the plain address is shown each cycle and internet_reachable_
    // stays false, so the check resumes once they are enabled.
    if (disabled && run_ && flags_.associated) {
        const auto address = services_.adapter_address();
        show(!address || placeholder_address(*address) ? std::string(no_address) : *address);
        internet_reachable_ = false;
    }
}

// ---- the notice ----

const ui::DialogLayout& conn_status_layout()
{
    using ui::Kind;
    using C = CConnStatus;
    static const ui::DialogLayout layout{
        C::resource, "IDD_CONNSTATUS", 320 * 4 / 6, 140 * 8 / 13, "MS Shell Dlg", 8,
        "Internet Connection", false,
        {{C::picture, Kind::picture, from_pixels(0, 0, 320, 130), ui::style_none, "", "", 162},
         {C::message, Kind::label, from_pixels(80, 40, 200, 20), ui::style_none, "_STATIC_01",
          "You are now connected to Internet."},
         {C::dont_show, Kind::check_box, from_pixels(8, 85, 170, 15), ui::style_none, "_STATIC_02",
          "Don't show this message again."},
         {ui::IDOK, Kind::button, from_pixels(220, 80, 60, 20), ui::default_button, "_OK", "OK"}}};
    return layout;
}

CConnStatus::CConnStatus(const Language& language)
    : ui::Dialog(conn_status_layout()), language_(language)
{
}

bool CConnStatus::on_init()
{
    ui::View& v = view();
    const auto section = layout().section;
    language_.set_dialog_text(v, 0, TextTarget::caption, section, "_TITLE");
    // Every control with a non-empty key gets its text; the picture's key is empty, so it gets
    // none.
    for (const ui::ControlLayout& c : layout().controls)
        if (!c.key.empty())
            language_.set_dialog_text(v, c.id, TextTarget::control, section, c.key);
    for (const ui::ControlId id : {message, dont_show})
        v.set_colors(id, ui::rgb(0xFF, 0xFF, 0xFF), ui::transparent);
    return true;
}

void CConnStatus::on_ok()
{
    // Only OK records the box, and keep_quiet_ is left for the owner to read.
    keep_quiet_ = view().check(dont_show) == ui::Check::checked;
    end(ui::IDOK);
}

}  // namespace orbx420
