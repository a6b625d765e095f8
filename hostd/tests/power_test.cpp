/*
 * Tests that suspend and resume reach every listener. Two kinds of listener are checked:
 * PowerNotification handles, each of which queues query-suspend, suspend and resume events, and
 * top-level windows that get WM_POWERBROADCAST through a PowerBroadcastReceiver. suspend_machine
 * and resume_machine report through their argument how many programs were told. Each refuses a
 * second call in a row with ERROR_INVALID_FUNCTION.
 */
#include "testing/hostd_fixture.h"

#include "winhost/power.h"
#include "winhost/window.h"
#include "winhost/window_power.h"

namespace hostd_test {
namespace {

using PowerTest = HostdTest;

// Collects every event already queued, without waiting. A zero timeout makes wait return something
// other than ERROR_SUCCESS at the first empty moment, so an empty queue gives an empty vector.
std::vector<DWORD> drain(PowerNotification& n)
{
    std::vector<DWORD> events;
    DWORD event = 0;
    while (n.wait(0, &event) == ERROR_SUCCESS)
        events.push_back(event);
    return events;
}

TEST_F(PowerTest, SuspendAndResumeReachEveryListener)
{
    PowerNotification first, second;
    ASSERT_EQ(first.register_for_events(), ERROR_SUCCESS);
    ASSERT_EQ(second.register_for_events(), ERROR_SUCCESS);

    DWORD told = 0;
    // told counts the registrations reached: here the two handles.
    ASSERT_EQ(suspend_machine(&told), ERROR_SUCCESS);
    EXPECT_EQ(told, 2u);
    DWORD event = 99;
    // first is read once by hand and then drained, so only the suspend should remain in its queue;
    // second, untouched, still holds both events in order.
    ASSERT_EQ(first.wait(5000, &event), ERROR_SUCCESS);
    EXPECT_EQ(event, PBT_APMQUERYSUSPEND);
    EXPECT_EQ(drain(first), std::vector<DWORD>{PBT_APMSUSPEND});
    EXPECT_EQ(drain(second), (std::vector<DWORD>{PBT_APMQUERYSUSPEND, PBT_APMSUSPEND}));
    // A second suspend while already suspended is refused.
    EXPECT_EQ(suspend_machine(&told), ERROR_INVALID_FUNCTION);

    // Registered while the machine is suspended, this handle still hears the resume, which is why
    // told becomes 3.
    PowerNotification late;
    ASSERT_EQ(late.register_for_events(), ERROR_SUCCESS);
    ASSERT_EQ(resume_machine(&told), ERROR_SUCCESS);
    EXPECT_EQ(told, 3u);
    for (PowerNotification* n : {&first, &second, &late}) {
        ASSERT_EQ(n->wait(5000, &event), ERROR_SUCCESS);
        EXPECT_EQ(event, PBT_APMRESUMESUSPEND);
    }
    EXPECT_EQ(resume_machine(&told), ERROR_INVALID_FUNCTION);
    // One resume left nothing else queued.
    EXPECT_EQ(first.wait(0, &event), WAIT_TIMEOUT);
}

}  // namespace
}  // namespace hostd_test

namespace hostd_test {
namespace {

TEST_F(PowerTest, BroadcastsReachEveryTopLevelWindow)
{
    std::vector<std::pair<int, DWORD>> told;
    auto window = [&](int which) {
        return CreateTopLevelWindow("Power", [&told, which](HWND, UINT m, WPARAM wp, LPARAM) -> LRESULT {
            if (m == WM_POWERBROADCAST)
                told.emplace_back(which, DWORD(wp));
            return TRUE;
        });
    };
    const HWND first = window(1), second = window(2);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    PowerBroadcastReceiver receiver;
    ASSERT_EQ(receiver.start(), ERROR_SUCCESS);

    DWORD programs = 0;
    ASSERT_EQ(suspend_machine(&programs), ERROR_SUCCESS);
    EXPECT_EQ(programs, 1u);  // the process registers once for all its windows
    const std::vector<std::pair<int, DWORD>> suspended{
        {1, PBT_APMQUERYSUSPEND}, {2, PBT_APMQUERYSUSPEND}, {1, PBT_APMSUSPEND}, {2, PBT_APMSUSPEND}};
    // The receiver's thread sends; this thread, which owns the windows, answers.
    auto pump_until = [&](std::size_t count) {
        // eventually retries until the lambda returns true. Each try dispatches this thread's
        // queued messages so the window procedures run and append to told.
        return orbx_testing::eventually([&] {
            MSG msg;
            while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE))
                DispatchMessage(&msg);
            return told.size() >= count;
        });
    };
    ASSERT_TRUE(pump_until(4));
    // Delivery goes event by event across windows: both windows get the query before either gets
    // the suspend.
    EXPECT_EQ(told, suspended);
    ASSERT_EQ(resume_machine(&programs), ERROR_SUCCESS);
    ASSERT_TRUE(pump_until(6));
    EXPECT_EQ(told[4], std::make_pair(1, PBT_APMRESUMESUSPEND));
    EXPECT_EQ(told[5], std::make_pair(2, PBT_APMRESUMESUSPEND));
    DestroyWindow(first);
    DestroyWindow(second);
}

}  // namespace
}  // namespace hostd_test
