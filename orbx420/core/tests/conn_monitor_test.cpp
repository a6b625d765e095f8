/*
 * Drives a ConnectionMonitor through cycle(), start() and stop(), with each outside service
 * replaced by a lambda that records into fixture fields. The tests then check the text shown, the
 * hosts echoed and the counts of blinks and notices. Between cycles the tests change the fixture's
 * flags, its app state and the fake echo's answers to lead the monitor through association, loss,
 * a hidden window and the notice toggle. Most tests call cycle() directly on the test thread; the
 * last starts the real thread and watches its OS task to see that stop() ends it.
 */
#include "orbx420/conn_monitor.h"
#include "testing/paths.h"

#include "page_fixture.h"

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using namespace orbx420;

class MonitorTest : public ::testing::Test {
protected:
    // Every test starts from the state in which the monitor does its full work: adapter ready,
    // main window shown and associated. A test clears one of these to see what it holds back.
    MonitorTest()
    {
        app_.adapter_ready = true;
        app_.main_window_visible = true;
        flags_.associated = true;
    }

    // The region is captured by value, so each monitor keeps the one it was made with. Every other
    // service reads or writes fixture fields, so a test may change address_, internet_ or
    // address_answers_ between cycles and the next cycle sees it. The lambdas capture this, so a
    // monitor must not outlive the fixture.
    ConnectionMonitor make(const std::string& region = "")
    {
        ConnectionMonitor::Services s;
        s.adapter_address = [this] { return address_; };
        s.echo = [this](const std::string& host) {
            pinged_.push_back(host);
            return host == "198.51.100.80" ? internet_ : address_answers_;
        };
        s.region = [region] { return region; };
        s.show_address = [this](std::string text) { shown_ = std::move(text); };
        s.blink = [this] { ++blinks_; };
        s.notify = [this] { ++notices_; };
        return ConnectionMonitor(language_, app_, flags_, std::move(s));
    }

    Language language_{std::filesystem::path(orbx_testing::data_dir()) / "English.lng"};
    AppState app_;
    ConnectionMonitor::Flags flags_;
    std::optional<std::string> address_ = "192.168.1.20";
    bool address_answers_ = true;
    bool internet_ = true;
    std::vector<std::string> pinged_;
    std::string shown_;
    int blinks_ = 0, notices_ = 0;
};

TEST_F(MonitorTest, ReachingTheInternetShowsTheTextBlinksAndNotifiesOnce)
{
    ConnectionMonitor m = make();
    // One cycle with the Internet reachable echoes the adapter's address first and the outside
    // host second, in that order.
    m.cycle();
    EXPECT_EQ(shown_, language_.misc("_CONNECTED_01"));
    EXPECT_EQ(blinks_, 1);
    EXPECT_EQ(notices_, 1);
    EXPECT_EQ(pinged_, (std::vector<std::string>{"192.168.1.20", "198.51.100.80"}));
    // The second cycle finds the association still held and the Internet already reached, so the
    // pings stay at two entries and the notices at one.
    m.cycle();
    EXPECT_EQ(notices_, 1);
    EXPECT_EQ(pinged_.size(), 2u) << "nothing is asked again while the association lasts";
    EXPECT_EQ(shown_, language_.misc("_CONNECTED_01"));
}

TEST_F(MonitorTest, PlaceholderAddressesAreNotPinged)
{
    // Each address gets a fresh monitor, so its first cycle starts with nothing reached; both give
    // the same underscore text and send no echo.
    for (const char* address : {"169.254.10.2", "0.0.0.0"}) {
        SCOPED_TRACE(address);
        address_ = address;
        pinged_.clear();
        ConnectionMonitor m = make();
        m.cycle();
        EXPECT_EQ(shown_, "_ . _ . _ . _");
        EXPECT_TRUE(pinged_.empty());
    }
}

TEST_F(MonitorTest, UnreachableInternetKeepsTheAddressTextAndAsksEveryCycle)
{
    internet_ = false;
    ConnectionMonitor m = make();
    // Three cycles with the outside host silent give three echoes to it, one per cycle: an
    // unreached Internet is asked again each time, with no blink or notice.
    for (int i = 0; i < 3; ++i)
        m.cycle();
    EXPECT_EQ(shown_, language_.misc("_CONNECTED_02"));
    EXPECT_EQ(std::count(pinged_.begin(), pinged_.end(), "198.51.100.80"), 3);
    EXPECT_EQ(notices_, 0);
    EXPECT_EQ(blinks_, 0);

    // Now the adapter's own address fails its echo too, and the next cycle shows the bare address
    // instead of the language text.
    address_answers_ = false;
    m.cycle();
    EXPECT_EQ(shown_, "192.168.1.20") << "an address that does not answer is shown as it is";
}

TEST_F(MonitorTest, EuropeShowsTheAddressAndNeverPingsOrNotifies)
{
    ConnectionMonitor m = make("Europe");
    m.start();  // the region is read when the thread starts
    m.stop();
    // Clearing after stop() keeps anything the thread did while it ran out of the counts for the
    // direct cycle below.
    pinged_.clear();
    shown_.clear();
    m.cycle();
    EXPECT_EQ(shown_, "192.168.1.20");
    EXPECT_TRUE(pinged_.empty());
    EXPECT_EQ(notices_, 0);
}

TEST_F(MonitorTest, KeepQuietStopsTheNoticeButNotTheBlink)
{
    flags_.keep_quiet = true;
    ConnectionMonitor m = make();
    m.cycle();
    // Dropping and restoring the association makes the third cycle a second reconnection, which is
    // why two blinks are expected.
    flags_.associated = false;  // the association is lost and comes back
    m.cycle();
    flags_.associated = true;
    m.cycle();
    EXPECT_EQ(blinks_, 2);
    EXPECT_EQ(notices_, 0);
}

TEST_F(MonitorTest, HiddenWindowDefersTheNoticeUntilTheNextReconnection)
{
    // The first cycle reaches the Internet with the window hidden and gives no notice; with the
    // window shown again, the next cycle gives the one held back, though internet_ never changed.
    app_.main_window_visible = false;
    ConnectionMonitor m = make();
    m.cycle();
    EXPECT_EQ(notices_, 0);
    app_.main_window_visible = true;
    m.cycle();
    EXPECT_EQ(notices_, 1) << "still pending while the Internet stays reachable";
}

// The tray menu's notice toggle (notification_disabled): while off the address is shown without
// any echo request; switched on again, the address and the Internet are asked anew, and reaching
// the Internet blinks and notifies again.
TEST_F(MonitorTest, TheInternetIsAskedAgainAfterTheNoticeIsTurnedOffAndOn)
{
    ConnectionMonitor m = make();
    m.cycle();
    ASSERT_EQ(shown_, language_.misc("_CONNECTED_01"));
    ASSERT_EQ(notices_, 1);

    // While notification_disabled is set, the monitor shows the bare address and
    // internet_reachable() reads false, and the earlier blink and notice counts stay as they were.
    flags_.notification_disabled = true;
    pinged_.clear();
    for (int i = 0; i < 2; ++i)
        m.cycle();
    EXPECT_EQ(shown_, "192.168.1.20");
    EXPECT_TRUE(pinged_.empty()) << "no echo request while the notice is off";
    EXPECT_FALSE(m.internet_reachable());
    EXPECT_EQ(blinks_, 1);
    EXPECT_EQ(notices_, 1);

    // Clearing the flag makes the next cycle start afresh: both hosts are echoed again in the same
    // order, and blinks and notices each rise to two.
    flags_.notification_disabled = false;
    m.cycle();
    EXPECT_EQ(pinged_, (std::vector<std::string>{"192.168.1.20", "198.51.100.80"}));
    EXPECT_TRUE(m.internet_reachable());
    EXPECT_EQ(shown_, language_.misc("_CONNECTED_01"));
    EXPECT_EQ(blinks_, 2);
    EXPECT_EQ(notices_, 2);
    m.cycle();
    EXPECT_EQ(pinged_.size(), 2u) << "reachable again: not asked again";
}

// An id of this process's threads has an entry under /proc/self/task only while that OS thread
// exists.
bool task_alive(pid_t tid)
{
    return std::filesystem::exists("/proc/self/task/" + std::to_string(tid));
}

// Watches the thread itself rather than the flag start() and stop() set: the monitor's OS thread
// has left its loop by the time stop() returns, is gone from the process and calls nothing more.
TEST_F(MonitorTest, StopEndsTheThreadPromptly)
{
    orbx420_test::DebugLines debug;
    std::mutex mutex;
    std::condition_variable called;
    pid_t monitor_tid = 0;
    int calls = 0;
    ConnectionMonitor::Services s;
    // This service runs on the monitor's thread. Under the mutex it records that thread's kernel
    // id and counts its calls, then wakes the waiting test thread.
    s.adapter_address = [&]() -> std::optional<std::string> {
        {
            std::lock_guard lock(mutex);
            monitor_tid = static_cast<pid_t>(::syscall(SYS_gettid));
            ++calls;
        }
        called.notify_all();
        return "192.168.1.20";
    };
    s.echo = [](const std::string&) { return false; };
    s.region = [] { return std::string(); };
    s.show_address = [](std::string) {};
    s.blink = [] {};
    s.notify = [] {};
    ConnectionMonitor m(language_, app_, flags_, std::move(s));

    m.start();
    std::unique_lock lock(mutex);
    // Waits up to ten seconds for the first cycle; the predicate keeps an early or spurious wakeup
    // from passing.
    ASSERT_TRUE(called.wait_for(lock, std::chrono::seconds(10), [&] { return calls > 0; }))
        << "the monitor's thread never ran a cycle";
    const pid_t tid = monitor_tid;
    lock.unlock();
    // The recorded id differs from the test thread's, so the cycle ran on the monitor's own
    // thread.
    ASSERT_NE(tid, static_cast<pid_t>(::syscall(SYS_gettid)));
    ASSERT_TRUE(task_alive(tid));

    m.stop();
    EXPECT_TRUE(debug.has("Close connect thread Success !\n"))
        << "stop() returned before the thread left its loop";
    lock.lock();
    // The count taken at stop is compared at the end; any later rise means the thread kept cycling
    // after stop() returned.
    const int calls_at_stop = calls;
    lock.unlock();
    // A joined thread leaves /proc a moment after the join wakes; the deadline allows for that only.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    // Polls every 5 ms until the task entry is gone or two seconds have passed.
    while (task_alive(tid) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(task_alive(tid)) << "the monitor's thread outlived stop()";
    lock.lock();
    EXPECT_EQ(calls, calls_at_stop) << "the thread went on cycling after stop()";
}

}  // namespace
