// Arbitrary bytes as a run of window messages to the utility's main window: those other processes
// may post (the wizard's, the second start's, the tray's Open) with any wParam and lParam, those
// its own threads post, and any other number. The window is made once per process, over a fake
// radio, dialogs in memory and a host root of its own; the world it reads (adapter plugged,
// associated, the wireless service, the wizard, product values, the Networks page's rows)
// changes between messages as the input says.
//
// A record: an opcode byte (the message, from the table below, or a change of the world), a flags
// byte, then wParam and lParam: one byte choosing a value typical of the message, or four raw
// bytes. The flags:
//   bit 0, 1  wParam, lParam raw
//   bit 2     posted by a process outside the suite (refused: it changes nothing)
//   bit 3     a modal dialog that opens meanwhile gets the next record first (its own loop pumps)
//   bit 4     a question box answers Yes
//   bit 5..7  the control the modal dialog is clicked on, or the tray menu's item (0: none)
// Invariants: nothing crashes, every message returns (1 for power events, else 0), a refused
// message leaves the window alone, and afterwards the window is the same window, a tick runs and
// two ticks with the adapter plugged in bind it again with its tray icon.
#include "orbx420/main_window.h"

#include "fake_radio.h"
#include "orbx420/coexistence.h"
#include "orbx420/utility.h"
#include "testing/paths.h"
#include "testing/temp_host_root.h"
#include "ui/memory_view.h"
#include "winhost/debug.h"
#include "winhost/message_box.h"
#include "winhost/registry.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

namespace {

using namespace orbx420;
using winhost::LPARAM;
using winhost::UINT;
using winhost::WPARAM;

constexpr UINT kPowerBroadcast = 0x0218;
// No process has this id: the sender is outside the suite.
constexpr winhost::DWORD kForeignSender = 0x7FFFFFF0;
constexpr int kMaxRecords = 48;
constexpr int kMaxNesting = 3;

// The bytes of one input, read front to back; zeros once they run out.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    bool empty() const { return at_ >= bytes_.size(); }
    std::uint8_t byte() { return empty() ? 0 : bytes_[at_++]; }
    std::uint32_t word()
    {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= std::uint32_t(byte()) << (8 * i);
        return v;
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

enum class Op { message, raw_message, taskbar_created, pump, world };

struct Entry {
    Op op;
    UINT message;
    std::vector<WPARAM> w;  // the typical values; 0 when empty
    std::vector<LPARAM> l;
};

using C = CQm550cfgDlg;
namespace wm = wizard_message;

// Every message window_message handles, the commands of command(), and the timers of on_timer.
const std::vector<Entry>& table()
{
    static const std::vector<Entry> entries{
        {Op::message, winhost::WM_TIMER, {C::main_timer, CSignalDialog::blink_timer, CZeroConfig::unplug_timer}, {}},
        {Op::message, winhost::WM_COMMAND,
         {C::help, C::apply, C::cancel, C::close, C::connect, C::scan, C::wizard, C::tray_open, C::toggle_notice,
          C::tray_about, C::tray_exit, winhost::MAKEWPARAM(C::tray_open, 1)},
         {}},
        {Op::message, winhost::WM_CLOSE, {}, {}},
        {Op::message, C::tray_message, {1}, {winhost::WM_LBUTTONUP, winhost::WM_RBUTTONUP, 0x0200}},
        {Op::message, kPowerBroadcast, {0, 7, 4, 18}, {}},
        {Op::message, C::show_notice, {}, {}},
        {Op::message, C::about_message, {}, {}},
        {Op::message, C::ask_service, {}, {}},
        {Op::message, C::reapply, {}, {}},
        {Op::message, C::exit_message, {}, {}},
        {Op::message, C::resume_done, {}, {}},
        {Op::message, C::monitor_address, {}, {}},
        {Op::message, C::monitor_blink, {}, {}},
        {Op::message, C::radio_call, {}, {}},
        {Op::message, wm::survey_request, {}, {}},
        {Op::message, wm::show_windows_dialog, {}, {}},
        {Op::message, wm::wizard_done, {}, {0, 1}},
        {Op::message, wm::windows_service, {}, {0, 1}},
        {Op::message, wm::region_changed, {}, {}},
        {Op::message, winhost::WM_NULL, {}, {}},
        {Op::raw_message, 0, {}, {}},
        {Op::taskbar_created, 0, {}, {}},
        {Op::pump, 0, {}, {}},
        {Op::world, 0, {}, {}},
    };
    return entries;
}

struct MemorySheet : SheetSite {
    ui::MemoryDialogHost host;
    void create_page(ui::Dialog& page) override { host.show_modeless(page); }
    void destroy_page(ui::Dialog& page) override { host.close(page); }
    void set_tabs(const std::vector<std::string>&, int) override {}
};

struct MemoryShell : MainWindowShell {
    int shows = 0, quits = 0;
    int menu_choice = 0;  // 1-based, taken modulo the items
    void show(bool) override { ++shows; }
    void relayout(int) override {}
    int track_menu(const std::vector<MenuItem>& items) override
    {
        return menu_choice == 0 || items.empty() ? 0 : items[std::size_t(menu_choice - 1) % items.size()].id;
    }
    void quit() override { ++quits; }
};

struct NoSleep : Sleeper {
    void sleep(std::chrono::milliseconds) override {}
};

// The window and what it works with, made once. The monitor, the survey worker and the lent-adapter
// channel run on their threads throughout, as in the program.
class Fixture {
public:
    Fixture()
    {
        winhost::set_debug_sink([](std::string_view) {});
        winhost::set_message_box_sink([this](const winhost::MessageBoxRequest& box) {
            if ((box.type & winhost::MB_TYPEMASK) != winhost::MB_YESNO)
                return winhost::IDOK;
            return answer_yes_ ? winhost::IDYES : winhost::IDNO;
        });
        // No simulated machine: what would ask it fails at once.
        ::setenv("ORBX_HOSTD", (host_root_.base() / "no-hostd").c_str(), 1);
        winhost::HKEY key = nullptr;
        if (winhost::RegCreateKeyEx(winhost::HKEY_LOCAL_MACHINE, "SOFTWARE\\ORBX420", winhost::KEY_ALL_ACCESS, &key,
                                    nullptr) != 0)
            std::abort();
        winhost::RegCloseKey(key);
        reset_world();
        app_.os_code = 6;
        app_.adapter_ready = open_adapter(radio_, app_);

        window_ = std::make_unique<CQm550cfgDlg>(CQm550cfgDlg::Parts{
            language_, radio_, app_, host_, sheet_, shell_, sleeper_, [this](std::string_view) { return service_; },
            [this] { return epoch_; },
            WizardProcess{[this](const std::filesystem::path&) { return wizard_running_ = true; },
                          [this] { return wizard_running_; },
                          [this] { return std::exchange(wizard_running_, false); }}});
        window_->resume_wait = std::chrono::milliseconds(0);
        window_->networks_page().set_survey_wait(std::chrono::milliseconds(0));
        // The About page scans its program for a version record each time the sheet makes it:
        // this fuzzer is far larger than the utility, and the scan is fuzzed on its own.
        window_->about_page().program_file = host_root_.base() / "orbx420";
        view_ = std::make_unique<ui::MemoryView>(window_->layout());
        window_->status_bar().created(status_view_);
        window_->created(*view_);
        hwnd_ = window_->hwnd();
        if (!hwnd_)
            std::abort();
        taskbar_created_ = winhost::RegisterWindowMessage("TaskbarCreated");
        host_.responder = [this](ui::Dialog& dialog, ui::MemoryView& view) { respond(dialog, view); };
        // The tray icon's list is a static that the window's destructor still uses: made now, it
        // outlives the fixture at exit.
        window_->tick();
        drain();
    }
    ~Fixture()
    {
        window_->monitor().stop();
        window_->networks_page().stop_survey();
        for (SheetPage* page : window_->sheet().pages())
            if (page->exists())
                sheet_.destroy_page(*page);
        window_->status_bar().destroyed();
        window_->destroyed();
        window_.reset();
    }
    Fixture(const Fixture&) = delete;
    Fixture& operator=(const Fixture&) = delete;

    void run(std::span<const std::uint8_t> bytes)
    {
        reset_world();
        Reader in(bytes);
        reader_ = &in;
        for (int i = 0; i < kMaxRecords && !in.empty(); ++i)
            record(in, 0);
        reader_ = nullptr;
        drain();

        // Still the same window, and still able to follow the adapter.
        CQm550cfgDlg& w = *window_;
        if (w.hwnd() != hwnd_ || !winhost::IsWindow(hwnd_))
            __builtin_trap();
        reset_world();
        w.tick();
        w.tick();
        if (!app_.adapter_ready || w.tray().icon() == 0)
            __builtin_trap();
        drain();
    }

private:
    // One record: a message to the window or a change of the world.
    void record(Reader& in, int depth)
    {
        const Entry& e = table()[in.byte() % table().size()];
        const std::uint8_t flags = in.byte();
        const auto pick = [&](bool raw, const auto& values) -> std::uint64_t {
            if (raw)
                return in.word();
            const std::uint8_t i = in.byte();
            return values.empty() ? 0 : std::uint64_t(values[i % values.size()]);
        };
        switch (e.op) {
        case Op::pump: pump(in.byte() % 8); return;
        case Op::world: change_world(in.byte()); return;
        default: break;
        }
        UINT message = e.message;
        if (e.op == Op::raw_message)
            message = in.word();
        else if (e.op == Op::taskbar_created)
            message = taskbar_created_;
        const WPARAM w = WPARAM(pick(flags & 1, e.w));
        const LPARAM l = LPARAM(pick(flags & 2, e.l));
        const bool foreign = flags & 4;
        answer_yes_ = flags & 16;
        shell_.menu_choice = flags >> 5;
        nested_.push_back({flags & 8 ? depth + 1 : 0, flags >> 5});

        const int quits = shell_.quits, shows = shell_.shows;
        const std::size_t modals = host_.modal_runs().size();
        winhost::LRESULT result = 0;
        if (foreign) {
            winhost::MSG msg;
            msg.hwnd = hwnd_;
            msg.message = message;
            msg.wParam = w;
            msg.lParam = l;
            msg.sender = kForeignSender;
            result = winhost::DispatchMessage(&msg);
        } else {
            result = window_->window_message(message, w, l);
        }
        nested_.pop_back();

        const bool power = message == kPowerBroadcast && !foreign;
        if (result != (power ? 1 : 0))
            __builtin_trap();
        if (foreign && (shell_.quits != quits || shell_.shows != shows || host_.modal_runs().size() != modals))
            __builtin_trap();
    }

    // A modal dialog's loop: the next record reaches the main window first, then the person clicks.
    void respond(ui::Dialog& dialog, ui::MemoryView& view)
    {
        if (nested_.empty())
            return;
        const Nested now = nested_.back();
        if (now.depth > 0 && now.depth <= kMaxNesting && reader_ && !reader_->empty())
            record(*reader_, now.depth);
        const auto& controls = dialog.layout().controls;
        if (now.click != 0 && !dialog.ended() && !controls.empty())
            view.user_clicks(controls[std::size_t(now.click - 1) % controls.size()].id);
    }

    // What the window's own threads and its earlier messages posted, taken as the loop would.
    void pump(int count)
    {
        winhost::MSG msg;
        for (int i = 0; i < count && winhost::PeekMessage(&msg, nullptr, 0, 0, winhost::PM_REMOVE); ++i)
            if (msg.message != winhost::WM_QUIT)
                winhost::DispatchMessage(&msg);
    }
    // The rest goes unread, so that the queue does not grow from one input to the next.
    void drain()
    {
        winhost::MSG msg;
        for (int i = 0; i < 256 && winhost::PeekMessage(&msg, nullptr, 0, 0, winhost::PM_REMOVE); ++i) {
        }
    }

    void change_world(std::uint8_t what)
    {
        ui::MemoryView* rows = sheet_.host.view_of(window_->networks_page());
        switch (what % 14) {
        case 0: radio_.unplugged = !radio_.unplugged; break;
        case 1: radio_.associated = !radio_.associated; break;
        case 2: radio_.xp_config = !radio_.xp_config; break;
        case 3: service_ = (service_ + 1) % 3; break;  // stopped, running, unknown
        case 4: ++epoch_; break;                       // the machine restarted
        case 5: wizard_running_ = !wizard_running_; break;
        case 6: write_value("SetupStatus", what & 0x80 ? "2" : "255"); break;
        case 7: write_value("QbNoAsk", what & 0x80 ? "1" : "0"); break;
        case 8: write_value("Country", what & 0x80 ? "Europe" : ""); break;
        case 9: write_value("DisplaySelectUtility", what & 0x80 ? "1" : "0"); break;
        case 10: radio_.signal = (what >> 4) * 7; break;
        case 11:
            if (rows)
                rows->user_selects_row(CWLanAvailableNetworkPage::kList, (what >> 4) % 5 - 1);
            break;
        case 12:
            if (rows)
                rows->user_double_clicks(CWLanAvailableNetworkPage::kList);
            break;
        case 13:  // the Networks page shows what its survey found
            if (rows)
                rows->timer_due(CWLanAvailableNetworkPage::kProgressTimer);
            break;
        }
    }

    void reset_world()
    {
        radio_.unplugged = false;
        radio_.associated = false;
        radio_.xp_config = false;
        radio_.signal = 80;
        radio_.networks = {network("Harbour", 1, 0, 6), network("Quay", 0, 0, 3), network("Locked", 1, 1, 11)};
        service_ = 0;
        wizard_running_ = false;
        write_value("SetupStatus", "255");
        write_value("QbNoAsk", "1");
        write_value("Country", "");
        write_value("DisplaySelectUtility", "0");
    }

    // Written only when it differs: most inputs leave these values alone.
    static void write_value(const char* name, const std::string& value)
    {
        if (read_product_value(name) != value && !write_product_value(name, value))
            std::abort();
    }

    static RT_BSS_ENTRY network(const char* ssid, int infrastructure, int privacy, int channel)
    {
        RT_BSS_ENTRY e{};
        std::strncpy(e.m_szSsid, ssid, sizeof e.m_szSsid - 1);
        e.m_nInfrastructureMode = infrastructure;
        e.m_nPrivacy = privacy;
        e.m_nChannel = channel;
        e.m_nBand = RT_BAND_B;
        e.m_nSignal = 70;
        return e;
    }

    struct Nested {
        int depth;  // the depth a modal dialog's record runs at; 0: none
        int click;
    };

    orbx_testing::TempHostRoot host_root_{"window-message-fuzz"};
    Language language_{orbx_testing::data_dir() / "English.lng"};
    orbx420_test::FakeRadio radio_;
    AppState app_;
    ui::MemoryDialogHost host_;
    MemorySheet sheet_;
    MemoryShell shell_;
    NoSleep sleeper_;
    int service_ = 0;
    std::uint64_t epoch_ = 1;
    bool wizard_running_ = false;
    bool answer_yes_ = false;
    ui::MemoryView status_view_{status_bar_layout()};
    std::unique_ptr<ui::MemoryView> view_;
    std::unique_ptr<CQm550cfgDlg> window_;
    winhost::HWND hwnd_ = nullptr;
    UINT taskbar_created_ = 0;
    Reader* reader_ = nullptr;
    std::vector<Nested> nested_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Fixture fixture;
    fixture.run(std::span(data, size));
    return 0;
}
