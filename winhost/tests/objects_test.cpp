// Handles, mutexes, events and file mappings, within one process and between processes.
#include "objects_fixture.h"

#include "winhost/clock.h"
#include "winhost/error.h"
#include "winhost/handles.h"
#include "winhost/mapping.h"
#include "winhost/process.h"
#include "winhost/sync.h"

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace winhost;
using namespace objects_test;

namespace {

// Tests store this with SetLastError just before a call, so a later GetLastError check shows that
// the call itself wrote the code it reports, ERROR_SUCCESS included, rather than leaving an older
// value in place.
constexpr DWORD sentinel = 0xDEADBEEF;

// ---- the roles this program plays as a child (chosen by its command line, before main) --------

[[noreturn]] void block_forever()
{
    // pause returns only after a signal handler runs, so the loop keeps the process asleep until
    // the parent ends it with TerminateProcess. The roles that call this therefore never return.
    for (;;)
        ::pause();
}

// Opens the named event with only EVENT_MODIFY_STATE, which is all SetEvent needs, and closes it
// through Handle on return. Answers false if no event of that name exists or setting it fails.
bool signal_named(const std::string& name)
{
    Handle ready(OpenEvent(EVENT_MODIFY_STATE, FALSE, name.c_str()));
    return ready && SetEvent(ready.get());
}

// hold-mutex NAME READY: owns the mutex, signals READY, then waits to be killed.
int hold_mutex(const std::vector<std::string>& args)
{
    // Created unowned and then taken by the wait. The raw handle is never closed, so the mutex
    // stays owned until the process is killed and the parent can see it abandoned. Exit codes 2
    // and 3 tell the parent which step failed.
    HANDLE mutex = CreateMutex(FALSE, args.at(0).c_str());
    if (!mutex || WaitForSingleObject(mutex, INFINITE) != WAIT_OBJECT_0)
        return 2;
    if (!signal_named(args.at(1)))
        return 3;
    block_forever();
}

// hold-objects EVENT MAPPING READY: creates both (fresh), writes into the mapping, signals READY
// and waits to be killed.
int hold_objects(const std::vector<std::string>& args)
{
    // With the sentinel stored first, ERROR_SUCCESS after CreateEvent shows the event is new
    // rather than opened. An existing one would report ERROR_ALREADY_EXISTS and end the role with
    // code 2.
    SetLastError(sentinel);
    HANDLE event = CreateEvent(TRUE, TRUE, args.at(0).c_str());
    if (!event || GetLastError() != ERROR_SUCCESS)
        return 2;
    // 4096 bytes with no file behind them (INVALID_HANDLE_VALUE). Like the event, its handle stays
    // open, so both objects live exactly as long as this process.
    HANDLE mapping =
        CreateFileMapping(INVALID_HANDLE_VALUE, PAGE_READWRITE, 0, 4096, args.at(1).c_str());
    if (!mapping || GetLastError() != ERROR_SUCCESS)
        return 3;
    void* view = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0);
    if (!view)
        return 4;
    // Six bytes copy "stale" with its terminator. A parent that later recreates the name and finds
    // a zero first byte knows it got fresh memory, not this block.
    std::memcpy(view, "stale", 6);
    if (!signal_named(args.at(2)))
        return 5;
    block_forever();
}

// map-exchange MAPPING: expects "from parent" in the mapping and answers "from child".
int map_exchange(const std::vector<std::string>& args)
{
    Handle mapping(OpenFileMapping(FILE_MAP_ALL_ACCESS, FALSE, args.at(0).c_str()));
    if (!mapping)
        return 2;
    // Maps only the first 64 bytes, room enough for either string and its terminator.
    auto* view = static_cast<char*>(MapViewOfFile(mapping.get(), FILE_MAP_WRITE, 0, 0, 64));
    if (!view)
        return 3;
    // Reads the parent's string before overwriting it. The answer is written even when the check
    // fails, and exit code 4 then reports the mismatch.
    const bool seen = std::string(view) == "from parent";
    std::strcpy(view, "from child");
    UnmapViewOfFile(view);
    return seen ? 0 : 4;
}

// wait-event NAME [READY]: signals READY if given, then ends when the event is set.
int wait_event(const std::vector<std::string>& args)
{
    // Opened with SYNCHRONIZE only, the single right a wait needs.
    Handle event(OpenEvent(SYNCHRONIZE, FALSE, args.at(0).c_str()));
    if (!event)
        return 2;
    // READY is signalled after the event is open, so once the parent sees it this process holds
    // the event too. Exit codes 2, 4 and 3 mark a failed open, signal or wait.
    if (args.size() > 1 && !signal_named(args[1]))
        return 4;
    return WaitForSingleObject(event.get(), INFINITE) == WAIT_OBJECT_0 ? 0 : 3;
}

// create-event NAME: ends with the last error of CreateEvent.
int create_event(const std::vector<std::string>& args)
{
    // The parent reads an exit status passed to _exit only in its low 8 bits, hence the mask, and
    // 250 marks a failed create. The parent compares the result with ERROR_ALREADY_EXISTS
    // unmasked, so that code has to fit in eight bits.
    SetLastError(sentinel);
    Handle event(CreateEvent(FALSE, FALSE, args.at(0).c_str()));
    return event ? static_cast<int>(GetLastError() & 0xFF) : 250;
}

// Runs during static initialization, before main and before gtest sees the command line. A child
// started with the role switch runs its role and leaves through _exit, which skips gtest, atexit
// handlers and static destructors. The test run itself has no role, falls through and keeps 0 as a
// dummy value.
const int role_dispatch = [] {
    std::vector<std::string> args;
    const std::string role = own_role(args);
    int (*run)(const std::vector<std::string>&) = nullptr;
    if (role == "hold-mutex")
        run = hold_mutex;
    else if (role == "hold-objects")
        run = hold_objects;
    else if (role == "map-exchange")
        run = map_exchange;
    else if (role == "wait-event")
        run = wait_event;
    else if (role == "create-event")
        run = create_event;
    // An unknown role name leaves run null, so such a process goes on to run the tests like the
    // parent.
    if (run)
        ::_exit(run(args));
    return 0;
}();

// ---- helpers ----------------------------------------------------------------------------------

enum class Kind { mutex, event, mapping };

// Creates each kind for the table-driven tests: a mutex not initially owned, an unset manual-reset
// event, or a 4096-byte mapping with no file. The final nullptr is reached only for a value
// outside the enum.
HANDLE create_kind(Kind kind, const char* name)
{
    switch (kind) {
    case Kind::mutex:
        return CreateMutex(FALSE, name);
    case Kind::event:
        return CreateEvent(TRUE, FALSE, name);
    case Kind::mapping:
        return CreateFileMapping(INVALID_HANDLE_VALUE, PAGE_READWRITE, 0, 4096, name);
    }
    return nullptr;
}

// Opens with every right of the kind, so failures in the tests come from the name, not from access
// checks.
HANDLE open_kind(Kind kind, const char* name)
{
    switch (kind) {
    case Kind::mutex:
        return OpenMutex(MUTEX_ALL_ACCESS, FALSE, name);
    case Kind::event:
        return OpenEvent(EVENT_ALL_ACCESS, FALSE, name);
    case Kind::mapping:
        return OpenFileMapping(FILE_MAP_ALL_ACCESS, FALSE, name);
    }
    return nullptr;
}

// Whether the process sleeps in a futex call (a wait on an event) right now.
bool sleeps_in_futex(DWORD pid)
{
    // The first field of /proc/PID/syscall is the number of the system call the process's main
    // thread is blocked in. For a running thread the file starts with a word instead, so the
    // extraction fails and the answer is false, as it is when the file cannot be opened.
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    return in >> number && number == SYS_futex;
}

// Waits until the process sleeps in a futex call; false if it does not within the usual bound.
bool wait_until_sleeping(DWORD pid)
{
    // Polls every millisecond for up to child_timeout_ms (20 s). The tests call this only after
    // the child has reported ready, so a futex sleep then stands for the wait on the event.
    const auto give_up =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(child_timeout_ms);
    while (!sleeps_in_futex(pid)) {
        if (std::chrono::steady_clock::now() > give_up)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Labels for SCOPED_TRACE. "?" is returned only for a value outside the enum.
const char* kind_name(Kind kind)
{
    switch (kind) {
    case Kind::mutex:
        return "mutex";
    case Kind::event:
        return "event";
    case Kind::mapping:
        return "mapping";
    }
    return "?";
}

using ObjectsTest = HostRootTest;

// ---- handles ----------------------------------------------------------------------------------

TEST_F(ObjectsTest, HandlesAreSmallTableValuesAndCloseOnce)
{
    // Both are unnamed, so only the handle table changes. The fixture recorded the open count in
    // SetUp, hence the +2 below.
    HANDLE a = CreateEvent(FALSE, FALSE, nullptr);
    HANDLE b = CreateMutex(FALSE, nullptr);
    ASSERT_TRUE(a && b);
    for (HANDLE h : {a, b}) {
        // Handles must be multiples of 4 below 4 * 0x10000 = 0x40000, which allows at most 0x10000
        // distinct values.
        const auto value = reinterpret_cast<std::uintptr_t>(h);
        EXPECT_EQ(value % 4, 0u);
        EXPECT_LT(value, 4u * 0x10000) << "a handle is an index, not a pointer";
    }
    EXPECT_NE(a, b);
    EXPECT_EQ(open_handle_count(), handles_before_ + 2);

    EXPECT_TRUE(CloseHandle(a));
    EXPECT_TRUE(CloseHandle(b));
    SetLastError(sentinel);
    // A second close of the same value is refused with ERROR_INVALID_HANDLE because its slot was
    // already freed.
    EXPECT_FALSE(CloseHandle(b));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // GetCurrentProcess answers a pseudo handle. Closing it is accepted, and TearDown's count
    // check shows it changes nothing.
    EXPECT_TRUE(CloseHandle(GetCurrentProcess())) << "the pseudo handle closes as a no-op";
}

TEST_F(ObjectsTest, UnknownHandlesFailEveryCall)
{
    // Null, a value that is not a multiple of 4, and 0x40000, the first value past the bound
    // checked above. Each of the three calls must fail and itself set ERROR_INVALID_HANDLE, which
    // the sentinel proves.
    for (HANDLE bogus :
         {HANDLE{}, reinterpret_cast<HANDLE>(3), reinterpret_cast<HANDLE>(0x40000)}) {
        SetLastError(sentinel);
        EXPECT_FALSE(CloseHandle(bogus));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        SetLastError(sentinel);
        EXPECT_EQ(WaitForSingleObject(bogus, 0), WAIT_FAILED);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        SetLastError(sentinel);
        EXPECT_FALSE(SetEvent(bogus));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }
}

// The kind is checked before the rights: a mutex handle given to SetEvent, or an event handle
// given to ReleaseMutex, is an invalid handle, not an access problem.
TEST_F(ObjectsTest, CallsCheckTheKindAndTheRightsOfAHandle)
{
    Handle event(CreateEvent(TRUE, FALSE, "Rights"));
    Handle mutex(CreateMutex(FALSE, nullptr));
    ASSERT_TRUE(event && mutex);

    SetLastError(sentinel);
    EXPECT_FALSE(SetEvent(mutex.get()));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    SetLastError(sentinel);
    EXPECT_FALSE(ReleaseMutex(event.get()));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

    // Two more handles on the same named event, each with one right: SYNCHRONIZE permits only
    // waiting, and EVENT_MODIFY_STATE permits only setting.
    Handle wait_only(OpenEvent(SYNCHRONIZE, FALSE, "Rights"));
    Handle modify_only(OpenEvent(EVENT_MODIFY_STATE, FALSE, "Rights"));
    ASSERT_TRUE(wait_only && modify_only);
    SetLastError(sentinel);
    EXPECT_FALSE(SetEvent(wait_only.get()));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    SetLastError(sentinel);
    EXPECT_EQ(WaitForSingleObject(modify_only.get(), 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // Set through one handle and seen through the other, because both name one object. Being
    // manual-reset, the event stays set for the check.
    EXPECT_TRUE(SetEvent(modify_only.get()));
    EXPECT_EQ(WaitForSingleObject(wait_only.get(), 0), WAIT_OBJECT_0);
}

// Both events are manual-reset, so they stay set between waits. With only the second set the
// answer is WAIT_OBJECT_0 + 1; once both are set, the lower index, 0, wins.
TEST_F(ObjectsTest, WaitForMultipleObjectsAnswersTheFirstSignalledOne)
{
    Handle first(CreateEvent(TRUE, FALSE, nullptr));
    Handle second(CreateEvent(TRUE, FALSE, nullptr));
    const HANDLE both[] = {first.get(), second.get()};
    EXPECT_EQ(WaitForMultipleObjects(both, FALSE, 0), WAIT_TIMEOUT);
    // A 20 ms wait with nothing set must time out rather than return early.
    EXPECT_EQ(WaitForMultipleObjects(both, FALSE, 20), WAIT_TIMEOUT);
    SetEvent(second.get());
    EXPECT_EQ(WaitForMultipleObjects(both, FALSE, INFINITE), WAIT_OBJECT_0 + 1);
    SetEvent(first.get());
    EXPECT_EQ(WaitForMultipleObjects(both, FALSE, INFINITE), WAIT_OBJECT_0);

    SetLastError(sentinel);
    // Waiting for all objects is refused with ERROR_NOT_SUPPORTED, and an empty list fails too.
    EXPECT_EQ(WaitForMultipleObjects(both, TRUE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    EXPECT_EQ(WaitForMultipleObjects({}, FALSE, 0), WAIT_FAILED);
}

// ---- mutexes ----------------------------------------------------------------------------------

TEST_F(ObjectsTest, MutexIsRecursiveAndOnlyItsOwnerReleasesIt)
{
    // Each case runs once unnamed and once named, so both ways of creating a mutex must behave
    // alike.
    for (const char* name : {static_cast<const char*>(nullptr), "Recursive"}) {
        SCOPED_TRACE(name ? name : "unnamed");
        Handle mutex(CreateMutex(TRUE, name));
        ASSERT_TRUE(mutex);
        EXPECT_EQ(WaitForSingleObject(mutex.get(), 0), WAIT_OBJECT_0);  // owned twice now

        DWORD other_wait = 0, other_release_error = 0;
        // The error is read inside the thread right after its failing release, before any later
        // call can overwrite it.
        std::thread([&] {
            other_wait = WaitForSingleObject(mutex.get(), 0);
            ReleaseMutex(mutex.get());
            other_release_error = GetLastError();
        }).join();
        EXPECT_EQ(other_wait, WAIT_TIMEOUT);
        EXPECT_EQ(other_release_error, ERROR_NOT_OWNER);

        // Two releases match the two acquisitions, the initial ownership plus the wait. A third
        // finds the mutex free and fails with ERROR_NOT_OWNER.
        EXPECT_TRUE(ReleaseMutex(mutex.get()));
        EXPECT_TRUE(ReleaseMutex(mutex.get()));
        SetLastError(sentinel);
        EXPECT_FALSE(ReleaseMutex(mutex.get()));
        EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);

        // The mutex is now free, so the other thread gets it at once. It releases the mutex before
        // ending so that its end does not abandon it.
        std::thread([&] {
            other_wait = WaitForSingleObject(mutex.get(), 0);
            ReleaseMutex(mutex.get());
        }).join();
        EXPECT_EQ(other_wait, WAIT_OBJECT_0);
    }
}

TEST_F(ObjectsTest, MutexLeftByAnEndedThreadIsAbandoned)
{
    for (const char* name : {static_cast<const char*>(nullptr), "Abandoned"}) {
        SCOPED_TRACE(name ? name : "unnamed");
        Handle mutex(CreateMutex(FALSE, name));
        ASSERT_TRUE(mutex);
        // The thread takes the mutex and ends without releasing it.
        std::thread([&] { WaitForSingleObject(mutex.get(), INFINITE); }).join();

        // The next wait gets WAIT_ABANDONED and, with it, ownership counted once. One release
        // frees it, a second fails, and after that it acts as a plain free mutex.
        EXPECT_EQ(WaitForSingleObject(mutex.get(), 0), WAIT_ABANDONED);
        EXPECT_TRUE(ReleaseMutex(mutex.get()));  // ours now, once
        SetLastError(sentinel);
        EXPECT_FALSE(ReleaseMutex(mutex.get()));
        EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
        EXPECT_EQ(WaitForSingleObject(mutex.get(), 0), WAIT_OBJECT_0);
        EXPECT_TRUE(ReleaseMutex(mutex.get()));
    }
}

TEST_F(ObjectsTest, WaitOnAnOwnedMutexTimesOutAfterItsTime)
{
    // The main thread owns this mutex from creation, so the other thread's 50 ms wait cannot
    // succeed.
    Handle mutex(CreateMutex(TRUE, "Timed"));
    ASSERT_TRUE(mutex);
    DWORD result = 0;
    std::chrono::milliseconds waited{};
    std::thread([&] {
        const auto start = std::chrono::steady_clock::now();
        result = WaitForSingleObject(mutex.get(), 50);
        waited = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
    }).join();
    EXPECT_EQ(result, WAIT_TIMEOUT);
    // 49 rather than 50 leaves one millisecond of slack for rounding in the measured time.
    EXPECT_GE(waited.count(), 49);
    EXPECT_TRUE(ReleaseMutex(mutex.get()));
}

TEST_F(ObjectsTest, InitialOwnerIsIgnoredWhenTheMutexExists)
{
    // Created unowned. The thread then asks for the same name with initial ownership.
    Handle first(CreateMutex(FALSE, "Shared"));
    ASSERT_TRUE(first);
    DWORD error = 0, wait = 0;
    std::thread([&] {
        Handle second(CreateMutex(TRUE, "Shared"));
        // Read immediately, before the wait below can change the thread's last error.
        error = GetLastError();
        wait = WaitForSingleObject(first.get(), 0);
        // Whatever the thread acquired is released, so it does not end holding the mutex and
        // abandon it.
        if (wait == WAIT_OBJECT_0)
            ReleaseMutex(first.get());
    }).join();
    EXPECT_EQ(error, ERROR_ALREADY_EXISTS);
    EXPECT_EQ(wait, WAIT_OBJECT_0) << "the second creator must not have become the owner";
}

// ---- events -----------------------------------------------------------------------------------

TEST_F(ObjectsTest, ManualResetEventStaysSignalledAndReleasesEveryWaiter)
{
    for (const char* name : {static_cast<const char*>(nullptr), "Manual"}) {
        SCOPED_TRACE(name ? name : "unnamed");
        Handle event(CreateEvent(TRUE, FALSE, name));
        ASSERT_TRUE(event);
        EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_TIMEOUT);

        std::atomic<int> released{0};
        std::vector<std::thread> waiters;
        // Three waiters. Even if SetEvent runs before some of them start waiting, a manual-reset
        // event stays set, so every wait still succeeds and all three are counted.
        for (int i = 0; i < 3; ++i)
            waiters.emplace_back([&] {
                if (WaitForSingleObject(event.get(), INFINITE) == WAIT_OBJECT_0)
                    ++released;
            });
        EXPECT_TRUE(SetEvent(event.get()));
        for (auto& t : waiters)
            t.join();
        EXPECT_EQ(released, 3);
        // Repeated zero-timeout waits keep succeeding; only ResetEvent clears the state.
        EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_OBJECT_0);
        EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_OBJECT_0);
        EXPECT_TRUE(ResetEvent(event.get()));
        EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_TIMEOUT);
    }
}

TEST_F(ObjectsTest, AutoResetEventReleasesOneWaiterPerSet)
{
    for (const char* name : {static_cast<const char*>(nullptr), "Auto"}) {
        SCOPED_TRACE(name ? name : "unnamed");
        Handle event(CreateEvent(FALSE, FALSE, name));
        // one_done is auto-reset, so each waiter's SetEvent wakes the main thread's wait once.
        Handle one_done(CreateEvent(FALSE, FALSE, nullptr));
        ASSERT_TRUE(event && one_done);

        std::atomic<int> released{0};
        std::vector<std::thread> waiters;
        for (int i = 0; i < 2; ++i)
            waiters.emplace_back([&] {
                if (WaitForSingleObject(event.get(), INFINITE) == WAIT_OBJECT_0)
                    ++released;
                SetEvent(one_done.get());
            });
        // One set lets exactly one waiter through, whether it was already waiting or arrives
        // later. The other stays blocked until the second set below.
        EXPECT_TRUE(SetEvent(event.get()));
        ASSERT_EQ(WaitForSingleObject(one_done.get(), child_timeout_ms), WAIT_OBJECT_0);
        EXPECT_EQ(released, 1);
        // The zero-timeout wait would itself take a signal still pending, so its timing out shows
        // none was left.
        EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_TIMEOUT) << "it must have reset itself";
        EXPECT_TRUE(SetEvent(event.get()));
        for (auto& t : waiters)
            t.join();
        EXPECT_EQ(released, 2);
        EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_TIMEOUT);

        // Created set: the first wait takes the signal and resets the event, so the second wait
        // times out.
        Handle initially_set(CreateEvent(FALSE, TRUE, nullptr));
        EXPECT_EQ(WaitForSingleObject(initially_set.get(), 0), WAIT_OBJECT_0);
        EXPECT_EQ(WaitForSingleObject(initially_set.get(), 0), WAIT_TIMEOUT);
    }
}

TEST_F(ObjectsTest, EventWaitTimesOutAfterItsTime)
{
    // Manual-reset and never set, so the 40 ms wait can only time out, and the elapsed time must
    // cover the whole 40 ms.
    Handle event(CreateEvent(TRUE, FALSE, "Quiet"));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForSingleObject(event.get(), 40), WAIT_TIMEOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(40));
}

// ---- names and lifetimes ----------------------------------------------------------------------

TEST_F(ObjectsTest, CreatingAnExistingObjectOpensItAndSaysSo)
{
    // Each kind's handles close at the end of its iteration, so "Twice" is free again before the
    // next kind uses it. Kinds share one namespace, so a leftover of another kind would make the
    // create fail.
    for (Kind kind : {Kind::mutex, Kind::event, Kind::mapping}) {
        SCOPED_TRACE(kind_name(kind));
        SetLastError(sentinel);
        Handle first(create_kind(kind, "Twice"));
        ASSERT_TRUE(first);
        EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
        SetLastError(sentinel);
        // The second create opens the same object and reports ERROR_ALREADY_EXISTS, yet answers a
        // handle value of its own.
        Handle second(create_kind(kind, "Twice"));
        ASSERT_TRUE(second);
        EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
        EXPECT_NE(first.get(), second.get());

        SetLastError(sentinel);
        // Unnamed objects never collide, so this create reports ERROR_SUCCESS even while a named
        // one of the same kind is alive.
        Handle unnamed(create_kind(kind, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    }
}

TEST_F(ObjectsTest, NamesFollowTheWindowsNamespaces)
{
    // first is created, then second; same tells whether the two names must reach one object.
    struct Case {
        const char* first;
        const char* second;
        bool same;
    };
    const Case cases[] = {
        {"Local\\QBVentoraLG3x", "QBVentoraLG3x", true},
        {"QBVentoraLG3x", "Local\\QBVentoraLG3x", true},
        {"Global\\QBVentoraLG3x", "QBVentoraLG3x", false},
        {"Global\\QBVentoraLG3x", "Global\\QBVentoraLG3x", true},
        {"qbventoralg3x", "QBVentoraLG3x", false},  // names are case-sensitive
        {"ZEL_ADAPTER_MONITOR_MUTEX-###A3D58E17-2C64-4b09-B7E1-5F0926C4D8A3###",
         "ZEL_ADAPTER_MONITOR_MUTEX-###A3D58E17-2C64-4b09-B7E1-5F0926C4D8A3###", true},
        {"a{b}#c/d", "a{b}#c/d ", false},
        {"../../etc/passwd", "../../etc/passwd", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " | " + c.second);
        Handle first(CreateEvent(TRUE, FALSE, c.first));
        ASSERT_TRUE(first);
        SetLastError(sentinel);
        Handle second(CreateEvent(TRUE, FALSE, c.second));
        ASSERT_TRUE(second);
        // The events are manual-reset, so a set through second shows through first only when both
        // are one object. Both handles close at the end of each case, so no case sees another
        // case's event.
        EXPECT_EQ(GetLastError(), c.same ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
        SetEvent(second.get());
        EXPECT_EQ(WaitForSingleObject(first.get(), 0), c.same ? WAIT_OBJECT_0 : WAIT_TIMEOUT);
    }
}

TEST_F(ObjectsTest, InvalidNamesAreRefused)
{
    struct Case {
        std::string name;
        DWORD error;
    };
    const Case cases[] = {
        {"Local\\a\\b", ERROR_PATH_NOT_FOUND},
        {"NoSuchDirectory\\x", ERROR_PATH_NOT_FOUND},
        {"Local\\", ERROR_INVALID_NAME},
        {std::string(261, 'n'), ERROR_FILENAME_EXCED_RANGE},
    };
    for (const Case& c : cases) {
        for (Kind kind : {Kind::mutex, Kind::event, Kind::mapping}) {
            SCOPED_TRACE(c.name.substr(0, 20) + " " + kind_name(kind));
            SetLastError(sentinel);
            // Every kind refuses the same way. Nothing is created, so no handle needs closing.
            EXPECT_EQ(create_kind(kind, c.name.c_str()), nullptr);
            EXPECT_EQ(GetLastError(), c.error);
        }
    }
    Handle longest(CreateEvent(TRUE, FALSE, std::string(260, 'n').c_str()));
    EXPECT_TRUE(longest);
}

// Covers the six ordered pairs of different kinds. held closes at the end of each pair, so every
// pair starts with the name free.
TEST_F(ObjectsTest, KindsShareOneNamespace)
{
    const Kind kinds[] = {Kind::mutex, Kind::event, Kind::mapping};
    for (Kind existing : kinds) {
        for (Kind other : kinds) {
            if (other == existing)
                continue;
            SCOPED_TRACE(std::string(kind_name(existing)) + " then " + kind_name(other));
            Handle held(create_kind(existing, "Taken"));
            ASSERT_TRUE(held);
            SetLastError(sentinel);
            // Creating or opening another kind under a taken name fails with ERROR_INVALID_HANDLE,
            // not ERROR_ALREADY_EXISTS or ERROR_FILE_NOT_FOUND.
            EXPECT_EQ(create_kind(other, "Taken"), nullptr);
            EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
            SetLastError(sentinel);
            EXPECT_EQ(open_kind(other, "Taken"), nullptr);
            EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        }
    }
}

TEST_F(ObjectsTest, ObjectIsGoneWithItsLastHandle)
{
    for (Kind kind : {Kind::mutex, Kind::event, Kind::mapping}) {
        SCOPED_TRACE(kind_name(kind));
        SetLastError(sentinel);
        // Before any create, the name is unknown.
        EXPECT_EQ(open_kind(kind, "Fleeting"), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

        Handle first(create_kind(kind, "Fleeting"));
        Handle opened(open_kind(kind, "Fleeting"));
        ASSERT_TRUE(first && opened);
        first.reset();
        Handle again(open_kind(kind, "Fleeting"));  // still held through `opened`
        EXPECT_TRUE(again);
        // The object and its name go only when the last of the three handles closes.
        opened.reset();
        again.reset();

        SetLastError(sentinel);
        EXPECT_EQ(open_kind(kind, "Fleeting"), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
        SetLastError(sentinel);
        // A create under the old name now makes a new object and says so with ERROR_SUCCESS.
        Handle fresh(create_kind(kind, "Fleeting"));
        EXPECT_TRUE(fresh);
        EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    }
}

TEST_F(ObjectsTest, RecreatedEventStartsFromItsNewState)
{
    // Manual-reset and created set, so the zero-timeout wait leaves it set.
    Handle event(CreateEvent(TRUE, TRUE, "Reborn"));
    ASSERT_EQ(WaitForSingleObject(event.get(), 0), WAIT_OBJECT_0);
    // The argument is evaluated before reset closes the old handle, so this create opens the
    // existing object.
    event.reset(CreateEvent(TRUE, FALSE, "Reborn"));  // the old one still exists here
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    // Closing the only handle ends the object, so the next create starts it anew and unset, as
    // asked.
    event.reset();
    event.reset(CreateEvent(TRUE, FALSE, "Reborn"));
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_TIMEOUT);
}

TEST_F(ObjectsTest, FullNamespaceRefusesCleanlyAndRecovers)
{
    // Up to 1000 distinct named events are created and kept open through Handle until a create
    // fails. The failure must be ERROR_NOT_ENOUGH_MEMORY and come after at least 100 successes; if
    // all 1000 fit, error stays ERROR_SUCCESS and the check fails.
    std::vector<Handle> events;
    DWORD error = ERROR_SUCCESS;
    for (int i = 0; i < 1000; ++i) {
        HANDLE h = CreateEvent(TRUE, FALSE, ("Many" + std::to_string(i)).c_str());
        if (!h) {
            error = GetLastError();
            break;
        }
        events.emplace_back(h);
    }
    EXPECT_EQ(error, ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_GE(events.size(), 100u);
    // Closing one event frees its place, so a new name must fit again. The rest close when the
    // vector goes, before TearDown counts handles.
    events.pop_back();
    Handle room(CreateEvent(TRUE, FALSE, "OneMore"));
    EXPECT_TRUE(room);
}

// ---- mappings ---------------------------------------------------------------------------------

TEST_F(ObjectsTest, MappingStartsZeroedAndViewsShareIt)
{
    for (const char* name : {static_cast<const char*>(nullptr), "Block"}) {
        SCOPED_TRACE(name ? name : "unnamed");
        // 32000 bytes, not a whole number of pages. The writer's view of size 0 covers the whole
        // mapping, while the reader asks for all 32000 bytes explicitly.
        Handle mapping(CreateFileMapping(INVALID_HANDLE_VALUE, PAGE_READWRITE, 0, 32000, name));
        ASSERT_TRUE(mapping);
        auto* writer =
            static_cast<unsigned char*>(MapViewOfFile(mapping.get(), FILE_MAP_ALL_ACCESS, 0, 0, 0));
        auto* reader = static_cast<const unsigned char*>(
            MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 32000));
        ASSERT_TRUE(writer && reader);
        // Two views of one mapping sit at different addresses yet share its memory. Bytes 0 and
        // 31999, the first and the last, written through one view appear through the other.
        EXPECT_NE(static_cast<const void*>(writer), static_cast<const void*>(reader));
        for (std::size_t i = 0; i < 32000; ++i)
            ASSERT_EQ(reader[i], 0) << i;
        writer[0] = 0x5A;
        writer[31999] = 0xA5;
        EXPECT_EQ(reader[0], 0x5A);
        EXPECT_EQ(reader[31999], 0xA5);

        // FILE_MAP_COPY gives a private copy-on-write view, so its write to byte 0 does not reach
        // the shared memory.
        auto* copy =
            static_cast<unsigned char*>(MapViewOfFile(mapping.get(), FILE_MAP_COPY, 0, 0, 0));
        ASSERT_TRUE(copy);
        copy[0] = 1;
        EXPECT_EQ(reader[0], 0x5A) << "a copy-on-write view keeps its changes to itself";

        EXPECT_TRUE(UnmapViewOfFile(copy));
        EXPECT_TRUE(UnmapViewOfFile(writer + 100));  // any address inside the view
        EXPECT_TRUE(UnmapViewOfFile(reader));
        SetLastError(sentinel);
        // A view already unmapped is no longer known, so its address is refused with
        // ERROR_INVALID_ADDRESS.
        EXPECT_FALSE(UnmapViewOfFile(reader));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_ADDRESS);
    }
}

TEST_F(ObjectsTest, MappingRefusesBadRequests)
{
    // 0x20000 bytes, two halves of 0x10000. read_handle opens the same mapping with read access
    // only, and the event stands in as a handle of the wrong kind.
    Handle mapping(CreateFileMapping(INVALID_HANDLE_VALUE, PAGE_READWRITE, 0, 0x20000, "Checked"));
    Handle read_only(CreateFileMapping(INVALID_HANDLE_VALUE, PAGE_READONLY, 0, 4096, nullptr));
    Handle read_handle(OpenFileMapping(FILE_MAP_READ, FALSE, "Checked"));
    ASSERT_TRUE(mapping && read_only && read_handle);
    Handle event(CreateEvent(TRUE, FALSE, nullptr));

    struct Case {
        const char* what;
        HANDLE handle;
        DWORD access;
        DWORD offset;
        std::size_t bytes;
        DWORD error;
    };
    // The offset 4096 is refused for alignment while 0x10000 is accepted below. 0x10000 + 0x10001
    // overruns 0x20000 by one byte, and offset 0x20000 with size 0 leaves nothing to map.
    const Case cases[] = {
        {"unaligned offset", mapping.get(), FILE_MAP_READ, 4096, 4096, ERROR_MAPPED_ALIGNMENT},
        {"past the end", mapping.get(), FILE_MAP_READ, 0x10000, 0x10001, ERROR_ACCESS_DENIED},
        {"offset at the end", mapping.get(), FILE_MAP_READ, 0x20000, 0, ERROR_ACCESS_DENIED},
        {"write a read-only mapping", read_only.get(), FILE_MAP_WRITE, 0, 0, ERROR_ACCESS_DENIED},
        {"write through a read handle", read_handle.get(), FILE_MAP_WRITE, 0, 0,
         ERROR_ACCESS_DENIED},
        {"not a mapping", event.get(), FILE_MAP_READ, 0, 0, ERROR_INVALID_HANDLE},
        {"no access", mapping.get(), 0, 0, 0, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetLastError(sentinel);
        // No case makes a view, so nothing needs unmapping.
        EXPECT_EQ(MapViewOfFile(c.handle, c.access, 0, c.offset, c.bytes), nullptr);
        EXPECT_EQ(GetLastError(), c.error);
    }
    // Size 0 from offset 0x10000 maps the remaining 0x10000 bytes.
    void* second_half = MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0x10000, 0);
    EXPECT_NE(second_half, nullptr);
    EXPECT_TRUE(UnmapViewOfFile(second_half));

    SetLastError(sentinel);
    // Without a file, size 0 gives no size to use and is refused. So are protection 0x40 and an
    // unknown file handle.
    EXPECT_EQ(CreateFileMapping(INVALID_HANDLE_VALUE, PAGE_READWRITE, 0, 0, "Empty"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    SetLastError(sentinel);
    EXPECT_EQ(
        CreateFileMapping(INVALID_HANDLE_VALUE, 0x40 /* PAGE_EXECUTE_READWRITE */, 0, 16, nullptr),
        nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    SetLastError(sentinel);
    EXPECT_EQ(CreateFileMapping(reinterpret_cast<HANDLE>(0x7000), PAGE_READWRITE, 0, 16, nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(ObjectsTest, ExistingMappingKeepsItsSize)
{
    // The second create asks for 0x20000 bytes under the same name but opens the 4096-byte mapping
    // unchanged. An 8192-byte view therefore overruns it and is refused like any view past the
    // end.
    Handle small(CreateFileMapping(INVALID_HANDLE_VALUE, PAGE_READWRITE, 0, 4096, "Sized"));
    ASSERT_TRUE(small);
    SetLastError(sentinel);
    Handle bigger(CreateFileMapping(INVALID_HANDLE_VALUE, PAGE_READWRITE, 0, 0x20000, "Sized"));
    ASSERT_TRUE(bigger);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    SetLastError(sentinel);
    EXPECT_EQ(MapViewOfFile(bigger.get(), FILE_MAP_READ, 0, 0, 8192), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST_F(ObjectsTest, ViewKeepsTheMappingAliveAndSharedMemoryGoesWithTheLast)
{
    // Empty before, since the fixture gives a fresh host root. The named event adds no
    // shared-memory entry of its own beyond the namespace's.
    EXPECT_TRUE(shm_leftovers().empty());
    Handle mapping(CreateFileMapping(INVALID_HANDLE_VALUE, PAGE_READWRITE, 0, 4096, "Viewed"));
    Handle event(CreateEvent(TRUE, FALSE, "Alongside"));
    ASSERT_TRUE(mapping && event);
    EXPECT_EQ(shm_leftovers().size(), 2u) << "the namespace and the mapping's memory";

    auto* view = static_cast<char*>(MapViewOfFile(mapping.get(), FILE_MAP_WRITE, 0, 0, 0));
    ASSERT_TRUE(view);
    std::strcpy(view, "kept");
    // Closing the only handle leaves the mapping alive through the view, so its name can still be
    // opened.
    mapping.reset();
    Handle reopened(OpenFileMapping(FILE_MAP_READ, FALSE, "Viewed"));
    ASSERT_TRUE(reopened) << "the view still holds the mapping";
    auto* second = static_cast<const char*>(MapViewOfFile(reopened.get(), FILE_MAP_READ, 0, 0, 0));
    ASSERT_TRUE(second);
    EXPECT_STREQ(second, "kept");
    EXPECT_TRUE(UnmapViewOfFile(second));
    reopened.reset();
    // With the last view and handle gone, the mapping goes: opening fails and its shared-memory
    // entry is removed.
    EXPECT_TRUE(UnmapViewOfFile(view));

    SetLastError(sentinel);
    EXPECT_EQ(OpenFileMapping(FILE_MAP_READ, FALSE, "Viewed"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(shm_leftovers().size(), 1u) << "only the namespace, for the event";
    // Closing the last named object removes the namespace's entry too, which TearDown would
    // otherwise report.
    event.reset();
    EXPECT_TRUE(shm_leftovers().empty());
}

// ---- between processes ------------------------------------------------------------------------

TEST_F(ObjectsTest, MutexOfAKilledHolderIsAbandonedToTheNextWaiter)
{
    // ready is auto-reset and named so the child can open and set it. The child uses
    // Local\HeldMutex, which is the same object as HeldMutex here.
    Handle ready(CreateEvent(FALSE, FALSE, "HolderReady"));
    ASSERT_TRUE(ready);
    Child holder("hold-mutex", {"Local\\HeldMutex", "HolderReady"});
    ASSERT_TRUE(holder.started());
    ASSERT_EQ(WaitForSingleObject(ready.get(), child_timeout_ms), WAIT_OBJECT_0);

    SetLastError(sentinel);
    // Asking for initial ownership of the child's mutex only opens it: the zero wait times out and
    // the release fails.
    Handle mutex(CreateMutex(TRUE, "HeldMutex"));
    ASSERT_TRUE(mutex);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(WaitForSingleObject(mutex.get(), 0), WAIT_TIMEOUT);
    EXPECT_FALSE(ReleaseMutex(mutex.get()));

    // Killing the holder while it owns the mutex makes the parent's wait succeed with
    // WAIT_ABANDONED and ownership, which is released once. The Child destructor then finds the
    // process ended and only waits and closes.
    ASSERT_TRUE(TerminateProcess(holder.process(), 9));
    EXPECT_EQ(WaitForSingleObject(mutex.get(), child_timeout_ms), WAIT_ABANDONED);
    EXPECT_TRUE(ReleaseMutex(mutex.get()));
    EXPECT_EQ(WaitForSingleObject(mutex.get(), 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(mutex.get()));
}

TEST_F(ObjectsTest, ObjectsOfAKilledSoleHolderDisappear)
{
    Handle ready(CreateEvent(FALSE, FALSE, "ObjectsReady"));
    ASSERT_TRUE(ready);
    {
        Child holder("hold-objects", {"OwnedEvent", "OwnedBlock", "ObjectsReady"});
        ASSERT_TRUE(holder.started());
        ASSERT_EQ(WaitForSingleObject(ready.get(), child_timeout_ms), WAIT_OBJECT_0);
        // The check handle closes before the kill, so the child is the sole holder of both
        // objects.
        Handle seen(OpenEvent(SYNCHRONIZE, FALSE, "OwnedEvent"));
        EXPECT_TRUE(seen) << "the child's event exists while it lives";
        seen.reset();
        // Leaving the block runs the Child destructor, which waits for the killed process, so the
        // objects are judged only after it has ended.
        ASSERT_TRUE(TerminateProcess(holder.process(), 1));
    }

    SetLastError(sentinel);
    EXPECT_EQ(OpenEvent(SYNCHRONIZE, FALSE, "OwnedEvent"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    SetLastError(sentinel);
    // Recreating the mapping name must report ERROR_SUCCESS and show zeroed memory, not the
    // "stale" bytes the child wrote.
    Handle block(CreateFileMapping(INVALID_HANDLE_VALUE, PAGE_READWRITE, 0, 4096, "OwnedBlock"));
    ASSERT_TRUE(block);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << "a fresh mapping, not the dead one's";
    auto* view = static_cast<const char*>(MapViewOfFile(block.get(), FILE_MAP_READ, 0, 0, 0));
    ASSERT_TRUE(view);
    EXPECT_EQ(view[0], '\0');
    EXPECT_TRUE(UnmapViewOfFile(view));
}

TEST_F(ObjectsTest, MappingContentsCrossProcesses)
{
    // The child opens Local\Exchange, which is this mapping, and the parent's string is in place
    // before the child starts.
    Handle mapping(CreateFileMapping(INVALID_HANDLE_VALUE, PAGE_READWRITE, 0, 4096, "Exchange"));
    auto* view = static_cast<char*>(MapViewOfFile(mapping.get(), FILE_MAP_ALL_ACCESS, 0, 0, 0));
    ASSERT_TRUE(view);
    std::strcpy(view, "from parent");
    {
        Child child("map-exchange", {"Local\\Exchange"});
        // exit_code waits up to child_timeout_ms, and 0 means the child found the parent's string.
        // Leaving the block closes the child's handles.
        EXPECT_EQ(child.exit_code(), 0u);
    }
    // What the child wrote shows here because both processes map one memory.
    EXPECT_STREQ(view, "from child");
    EXPECT_TRUE(UnmapViewOfFile(view));
}

TEST_F(ObjectsTest, EventsAndExistenceCrossProcesses)
{
    Handle go(CreateEvent(TRUE, FALSE, "Go"));
    ASSERT_TRUE(go);
    // The wait-event child opens Go and waits on it, while the create-event child creates under
    // the same name, which already exists.
    Child waiter("wait-event", {"Go"});
    Child creator("create-event", {"Go"});
    // The creator's exit code is CreateEvent's last error, so an existing event shows up here as
    // ERROR_ALREADY_EXISTS.
    EXPECT_EQ(creator.exit_code(), ERROR_ALREADY_EXISTS);
    // Go is manual-reset and unset, so the waiter is still running. Setting Go releases the waiter
    // whether or not it has reached its wait yet.
    EXPECT_EQ(WaitForSingleObject(waiter.process(), 0), WAIT_TIMEOUT);
    EXPECT_TRUE(SetEvent(go.get()));
    EXPECT_EQ(waiter.exit_code(), 0u);
}

TEST_F(ObjectsTest, WaiterKilledInItsWaitDoesNotWedgeTheEvent)
{
    // A waiter that dies asleep leaves no trace an event depends on: the next waiter still wakes.
    Handle event(CreateEvent(FALSE, FALSE, "Wedge"));
    Handle ready(CreateEvent(FALSE, FALSE, "WedgeReady"));
    // ready is auto-reset and each wait takes its signal, so every wait sees the signal of its own
    // child. The second round runs on whatever state the first round's killed waiter left behind.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        {
            Child doomed("wait-event", {"Wedge", "WedgeReady"});
            ASSERT_EQ(WaitForSingleObject(ready.get(), child_timeout_ms), WAIT_OBJECT_0);
            // The doomed child is confirmed asleep in futex before the kill, so it dies inside its
            // wait, not before it.
            ASSERT_TRUE(wait_until_sleeping(doomed.pid()));
            ASSERT_TRUE(TerminateProcess(doomed.process(), 1));
        }
        Child live("wait-event", {"Wedge", "WedgeReady"});
        ASSERT_EQ(WaitForSingleObject(ready.get(), child_timeout_ms), WAIT_OBJECT_0);
        ASSERT_TRUE(wait_until_sleeping(live.pid()));
        // The live waiter is confirmed asleep too, so the set finds a waiter instead of just
        // leaving the event set.
        EXPECT_TRUE(SetEvent(event.get()));
        EXPECT_EQ(live.exit_code(), 0u);
        EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_TIMEOUT)
            << "the live waiter took the signal";
    }
}

}  // namespace
