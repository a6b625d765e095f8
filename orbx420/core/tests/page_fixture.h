// What the page tests share: the English texts and help files of data/, a page context around a
// radio double of the test's choosing, a main window that records what its pages ask, and the
// page's window in memory.
#pragma once

#include "core_fixture.h"
#include "orbx420/page_context.h"
#include "ui/dialog.h"
#include "ui/memory_view.h"
#include "winhost/debug.h"
#include "testing/paths.h"

#include <mutex>
#include <string>
#include <vector>

namespace orbx420_test {

struct RecordingMain : orbx420::MainWindowSite {
    std::vector<int> button_sets, commands;
    void show_button_set(int set) override { button_sets.push_back(set); }
    void enable_apply(bool) override {}
    void post_command(int id) override { commands.push_back(id); }
};

struct NoSleep : orbx420::Sleeper {
    void sleep(std::chrono::milliseconds) override {}
};

struct NoScanRequests : orbx420::ScanRequester {
    void post_scan_command() override {}
};

// The debugger output's lines while it lives (from any thread).
class DebugLines {
public:
    DebugLines()
    {
        previous_ = winhost::set_debug_sink([this](std::string_view text) {
            std::lock_guard lock(mutex_);
            lines_.emplace_back(text);
        });
    }
    ~DebugLines() { winhost::set_debug_sink(std::move(previous_)); }
    DebugLines(const DebugLines&) = delete;
    DebugLines& operator=(const DebugLines&) = delete;
    bool has(std::string_view line) const
    {
        std::lock_guard lock(mutex_);
        for (const std::string& l : lines_)
            if (l == line)
                return true;
        return false;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    winhost::DebugSink previous_;
};

template <typename Radio> class PageTest : public CoreTest {
protected:
    // Makes the page's window in memory, as the sheet does on its first activation.
    ui::MemoryView& open(ui::Dialog& page)
    {
        host.show_modeless(page);
        ui::MemoryView* view = host.view_of(page);
        EXPECT_NE(view, nullptr);
        return *view;
    }

    orbx420::Language english{std::filesystem::path(orbx_testing::data_dir()) / "English.lng"};
    Radio radio;
    orbx420::ProfileStore store{english};
    orbx420::ScanList scans;
    NoSleep sleeper;
    NoScanRequests scan_requests;
    orbx420::ProfileApplier applier{radio, sleeper, scans, scan_requests};
    ui::MemoryDialogHost host;
    orbx420::AppState app;
    RecordingMain main;
    orbx420::PageContext context{english, radio, store, scans, applier, host, app, main};
};

}  // namespace orbx420_test
