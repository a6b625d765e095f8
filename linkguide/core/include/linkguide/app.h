// The wizard's run: start-up decisions from the registry, the page sequencer with its transition
// popup and wait pictures, the messages to the utility at the end, and the close watcher.
#pragma once

#include "linkguide/pages.h"
#include "linkguide/wizard_store.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace linkguide {

enum class RunEnd { normal, cancelled, utility_choice };

// Reads the captions and the utility title from the language file (defaults without one).
void read_titles(WizardState& state, const orbx420::Language& language);

class CLinkGuideApp {
public:
    CLinkGuideApp(WizardContext& context, const WizardStore& store);

    // Start-up steps after the single-instance check: defaults, the first-run wait for the
    // adapter, UtilityCall, SetupStatus and Country.
    void start();
    // The sequencer; then the message that tells the utility how the run ended.
    RunEnd run();

    // Told of every page before it runs, and of the page 4 window once made (its first paint).
    std::function<void(WizardPage&)> on_page;

private:
    int show(int page_number);
    void transition();
    void tell_utility(RunEnd end);

    WizardContext& ctx_;
    WizardState& state_;
    const WizardStore& store_;
};

// Polls "CloseLG" (2 s, read, 0.5 s) while it is "0" or missing; on a request writes "0", waits
// 0.5 s and, when a window of one of the captions exists, calls `close` (the program posts the
// quit message and ends at once). Stops with its owner.
class CloseWatcher {
public:
    using Closer = std::function<void()>;
    using WindowFinder = std::function<bool()>;
    CloseWatcher(WindowFinder window_exists, Closer close,
                 std::chrono::milliseconds first = std::chrono::milliseconds(2000),
                 std::chrono::milliseconds second = std::chrono::milliseconds(500));
    ~CloseWatcher();
    CloseWatcher(const CloseWatcher&) = delete;
    CloseWatcher& operator=(const CloseWatcher&) = delete;

    bool finished() const { return finished_; }

private:
    bool pause(std::chrono::milliseconds d);
    void loop();

    WindowFinder window_exists_;
    Closer close_;
    std::chrono::milliseconds first_, second_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::atomic<bool> finished_{false};
    std::thread thread_;
};

}  // namespace linkguide
