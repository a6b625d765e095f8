#include "testing/hostd_fixture.h"

#include "winhost/power.h"

namespace hostd_test {
namespace {

using PowerTest = HostdTest;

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
    ASSERT_EQ(suspend_machine(&told), ERROR_SUCCESS);
    EXPECT_EQ(told, 2u);
    DWORD event = 99;
    ASSERT_EQ(first.wait(5000, &event), ERROR_SUCCESS);
    EXPECT_EQ(event, PBT_APMQUERYSUSPEND);
    EXPECT_EQ(drain(first), std::vector<DWORD>{PBT_APMSUSPEND});
    EXPECT_EQ(drain(second), (std::vector<DWORD>{PBT_APMQUERYSUSPEND, PBT_APMSUSPEND}));
    EXPECT_EQ(suspend_machine(&told), ERROR_INVALID_FUNCTION);

    PowerNotification late;
    ASSERT_EQ(late.register_for_events(), ERROR_SUCCESS);
    ASSERT_EQ(resume_machine(&told), ERROR_SUCCESS);
    EXPECT_EQ(told, 3u);
    for (PowerNotification* n : {&first, &second, &late}) {
        ASSERT_EQ(n->wait(5000, &event), ERROR_SUCCESS);
        EXPECT_EQ(event, PBT_APMRESUMESUSPEND);
    }
    EXPECT_EQ(resume_machine(&told), ERROR_INVALID_FUNCTION);
    EXPECT_EQ(first.wait(0, &event), WAIT_TIMEOUT);
}

}  // namespace
}  // namespace hostd_test
