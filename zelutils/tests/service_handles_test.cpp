#include "zelutils/service_handles.h"

#include <gtest/gtest.h>

namespace {

TEST(ServiceOwners, NullValuesAreNotHandles)
{
    zelutils::ServiceHandle manager;
    zelutils::ServiceLock lock;
    EXPECT_FALSE(manager.valid());
    EXPECT_FALSE(lock.valid());
    manager.reset();  // nothing to release, and no service manager is asked
    EXPECT_EQ(manager.get(), nullptr);
}

}  // namespace
