/*
 * Tests the ownership rules of KernelHandle and RegistryKey against winhost's handle functions.
 * open_handle_count shows when a handle is closed, and a later call on a closed handle shows that
 * it is gone. Ownership moves with std::move, reset closes the old handle, detach gives the handle
 * up, and the values 0, -1 and -2 are held without being closed.
 */
#include "zelutils/handles.h"

#include "winhost/error.h"
#include "winhost/sync.h"
#include "testing/temp_host_root.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>

using namespace zelutils;

namespace {

winhost::HANDLE newEvent() { return winhost::CreateEvent(winhost::TRUE, winhost::FALSE, nullptr); }

TEST(KernelHandle, ClosesWhatItOwnsOnce)
{
    const std::size_t before = winhost::open_handle_count();
    {
        KernelHandle event(newEvent());
        ASSERT_TRUE(event.valid());
        EXPECT_EQ(winhost::open_handle_count(), before + 1);
        // The move leaves the source empty and neither closes nor duplicates the handle.
        KernelHandle moved(std::move(event));
        EXPECT_FALSE(event.valid());
        EXPECT_EQ(winhost::open_handle_count(), before + 1);
        moved.reset(newEvent());  // the first event is closed here
        EXPECT_EQ(winhost::open_handle_count(), before + 1);
        // Assigning back into the emptied source keeps a single owner, so leaving the scope closes
        // exactly one handle.
        event = std::move(moved);
    }
    EXPECT_EQ(winhost::open_handle_count(), before);
}

TEST(KernelHandle, DetachGivesTheHandleUp)
{
    winhost::HANDLE raw = nullptr;
    {
        KernelHandle event(newEvent());
        raw = event.detach();
        EXPECT_FALSE(event.valid());
    }
    // SetEvent succeeding shows the handle outlived its former owner, so the test closes it
    // itself.
    EXPECT_EQ(winhost::SetEvent(raw), winhost::TRUE);  // still open
    EXPECT_EQ(winhost::CloseHandle(raw), winhost::TRUE);
}

TEST(KernelHandle, PseudoValuesAreNotClosed)
{
    for (auto value : {std::intptr_t{0}, std::intptr_t{-1}, std::intptr_t{-2}}) {
        winhost::SetLastError(winhost::ERROR_SUCCESS);
        {
            KernelHandle pseudo(reinterpret_cast<winhost::HANDLE>(value));
            EXPECT_FALSE(pseudo.valid());
        }
        // CloseHandle on these would have failed and set the last error.
        EXPECT_EQ(winhost::GetLastError(), winhost::ERROR_SUCCESS) << value;
    }
}

TEST(KernelHandle, FailingCloseIsIgnored)
{
    winhost::HANDLE raw = newEvent();
    KernelHandle owner(raw);
    ASSERT_EQ(winhost::CloseHandle(raw), winhost::TRUE);  // closed behind the owner's back
    // The owner's close fails on the already closed handle, and reset swallows the failure.
    EXPECT_NO_THROW(owner.reset());
}

TEST(RegistryKey, ClosesTheKey)
{
    const orbx_testing::TempHostRoot host("zelutils-handles");
    winhost::HKEY raw = nullptr;
    {
        winhost::HKEY created = nullptr;
        ASSERT_EQ(winhost::RegCreateKeyEx(winhost::HKEY_CURRENT_USER, "Software\\Test", winhost::KEY_ALL_ACCESS,
                                          &created, nullptr), 0);
        RegistryKey key(created);
        // get() lends the key without giving up ownership.
        raw = key.get();
        const winhost::BYTE data[] = {1};
        EXPECT_EQ(winhost::RegSetValueEx(raw, "v", winhost::REG_BINARY, data, 1), 0);
    }
    const winhost::BYTE data[] = {2};
    // Once the owner is gone, the same key is rejected as an invalid handle, which shows the
    // destructor closed it.
    EXPECT_EQ(winhost::RegSetValueEx(raw, "v", winhost::REG_BINARY, data, 1),
              static_cast<winhost::LONG>(winhost::ERROR_INVALID_HANDLE));
    { RegistryKey none; }  // a null key is not closed
}

}  // namespace
