// Listing adapters, taking one under management and letting it go, through the exports, with the
// adapter monitor's table shared by name.
#include "library_fixture.h"

#include "zelapi/adaptermon.h"
#include "zelapi/adapterrecord.h"

#include <array>
#include <cstddef>
#include <cstring>

namespace zelapi_test {
namespace {

// The tail of the error for an instance id that no listing has noted.
const std::string notKnownSuffix = "' is not known.";

TEST_F(LibraryTest, ListingDescribesMatchingAdaptersInKeyOrder)
{
    // Adapters 0 and 2 match the expression, adapter 2 in lower case; adapter 1's PCI id does not.
    AdapterKey first = adapterNumber(0);
    AdapterKey other = adapterNumber(1);
    other.componentId = "PCI\\VEN_8086&DEV_1229";
    AdapterKey second = adapterNumber(2);
    second.componentId = "usb\\vid_5e1b&pid_0a47";
    second.busType = "5";
    addAdapter(first);
    addAdapter(other);
    addAdapter(second);

    log_.clear();
    std::vector<tZELAPI_ADAPTER_DESCRIPTION> found;
    // The regular expression doubles the backslash, and the C++ literal doubles it again.
    ASSERT_EQ(list({"usb\\\\vid_5e1b&pid_0a47"}, &found), 0);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_STREQ(found[0].m_lpszNetCfgInstanceId, adapterGuid(0).c_str());
    // Adapter 2's bus type text 5 gives 1, as BusTypeTexts checks; adapter 0's key gives 3.
    EXPECT_EQ(found[0].m_nBusType, 3);
    EXPECT_STREQ(found[1].m_lpszNetCfgInstanceId, adapterGuid(2).c_str());
    EXPECT_EQ(found[1].m_nBusType, 1);
    // Two descriptions of 636 bytes each: 2 × 636 = 1272.
    EXPECT_TRUE(logged("Info: zelListAdapters has allocated 1272 bytes for the adapter list."));
    EXPECT_EQ(linesStartingWith("Debug: Returning a tZELAPI_ADAPTER_DESCRIPTION:").size(), 2u);
    EXPECT_TRUE(logged("Debug:   m_lpszComponentId: usb\\vid_5e1b&pid_0a47"));
    // The adapter that does not match is still considered, so the listing reads every key.
    EXPECT_TRUE(logged("Debug: AdapterIterator is considering Hardware Id PCI\\VEN_8086&DEV_1229."));
    // Noting follows key order: adapter 0 took record 0, so adapter 2 gets record 1.
    EXPECT_TRUE(logged("Info: Process " + ownProcess() + " has noted the arrival of device " +
                       adapterGuid(2) + ", and has entered it in record 1 with usb\\vid_5e1b&pid_0a47 & WZC off."));

    // Both are in the table, present and unmanaged; the other adapter was never noted.
    const auto records = table();
    for (int n : {0, 2}) {
        const auto* record = recordOf(records, adapterGuid(n));
        ASSERT_NE(record, nullptr) << n;
        EXPECT_EQ(record->manager, 0u);
        EXPECT_EQ(record->wirelessService, 0u);
    }
    EXPECT_EQ(recordOf(records, adapterGuid(1)), nullptr);
    // Each probing bind is closed after the listing, leaving no handle open.
    EXPECT_EQ(device_->openHandles(), 0u);  // the probing binds were closed
}

TEST_F(LibraryTest, DescriptionIsByteExactWithTextsCutToTheirFields)
{
    AdapterKey adapter;
    adapter.componentId = std::string(38, 'C');                // fills its field: no terminator
    adapter.driverDate = "12-31-2009x";                        // 11 bytes: fills it
    adapter.driverDesc = std::string(300, 'D');               // cut at 256
    adapter.driverVersion = "1.2";
    adapter.providerName = std::string(256, 'P');
    adapter.busType = "8";
    addAdapter(adapter);

    std::vector<tZELAPI_ADAPTER_DESCRIPTION> found;
    ASSERT_EQ(list({"C+"}, &found), 0);
    ASSERT_EQ(found.size(), 1u);

    // The expected layout is: size at 0, bus type at 4, component id at 8 (38 bytes), driver date
    // at 46 (11), description at 57 (256), version at 313 (27), instance id at 340 (39) and
    // provider at 379 (257). Every other byte is zero.
    std::array<unsigned char, 636> expected{};
    auto put = [&](std::size_t offset, const std::string& text) { std::memcpy(&expected[offset], text.data(), text.size()); };
    const std::uint32_t size = 636;
    // Bus type text 8 gives 2.
    const std::int32_t bus = 2;
    std::memcpy(&expected[0], &size, 4);
    std::memcpy(&expected[4], &bus, 4);
    put(8, std::string(38, 'C'));
    put(46, "12-31-2009x");
    put(57, std::string(256, 'D'));
    put(313, "1.2");
    put(340, adapterGuid(0));
    // A 256-byte provider name ends at 635, leaving its field's last byte zero. The component id,
    // date and description fill their fields with no terminator.
    put(379, std::string(256, 'P'));
    EXPECT_EQ(std::memcmp(&found[0], expected.data(), expected.size()), 0);
}

TEST_F(LibraryTest, BusTypeTexts)
{
    // Only 5, 8 and 15 map to bus types 1, 2 and 3. Other numbers, negative ones included, and an
    // absent value give 0. Text that is not a plain number in range makes the listing fail with 4.
    const struct {
        std::optional<std::string> text;
        int result;
        std::int32_t busType;
    } cases[] = {
        {"5", 0, 1}, {"8", 0, 2}, {"15", 0, 3}, {"0", 0, 0}, {"-1", 0, 0}, {std::nullopt, 0, 0},
        {"USB", 4, 0}, {"15 ", 4, 0}, {"99999999999", 4, 0},
    };
    for (const auto& c : cases) {
        AdapterKey adapter;
        adapter.busType = c.text;
        // Clearing the class tree leaves each case with only its own adapter.
        winhost::RegDeleteTree(winhost::HKEY_LOCAL_MACHINE, netClassPath);
        addAdapter(adapter);
        std::vector<tZELAPI_ADAPTER_DESCRIPTION> found;
        EXPECT_EQ(listAll(&found), c.result) << c.text.value_or("(absent)");
        // The bus type is checked only for listings that succeeded with one adapter.
        if (c.result == 0 && found.size() == 1) {
            EXPECT_EQ(found[0].m_nBusType, c.busType) << c.text.value_or("(absent)");
        }
    }
}

TEST_F(LibraryTest, HardwareIdsMatchTheWholeComponentIdIgnoringCase)
{
    // Keys lacking a component id or an instance id are never described, so every case finds at
    // most adapter 0.
    AdapterKey noComponent = adapterNumber(1);
    noComponent.componentId.reset();
    AdapterKey noInstance = adapterNumber(2);
    noInstance.netCfgInstanceId.reset();
    addAdapter(adapterNumber(0));
    addAdapter(noComponent);
    addAdapter(noInstance);

    const struct {
        const char* expression;
        std::size_t found;
    } cases[] = {
        {"usb\\\\vid_5e1b&pid_0a47", 1},  // an escaped backslash, other case
        {"USB\\\\VID_5E1B&PID_0A47", 1},
        {"USB\\\\VID_5E1B", 0},           // a prefix is not a match
        {"VID_5E1B&PID_0A47", 0},
        {"USB.*", 1},
        {".*", 1},                         // keys without the required values never match
    };
    for (const auto& c : cases) {
        std::vector<tZELAPI_ADAPTER_DESCRIPTION> found;
        // The first expression matches nothing, so each case shows that any one expression of the
        // list is enough.
        EXPECT_EQ(list({"nothing", c.expression}, &found), 0) << c.expression;
        EXPECT_EQ(found.size(), c.found) << c.expression;
    }
    std::vector<tZELAPI_ADAPTER_DESCRIPTION> found;
    // An expression that does not compile fails the listing with 4.
    EXPECT_EQ(list({"("}, &found), 4) << "a malformed expression";
}

TEST_F(LibraryTest, AdaptersThatCannotBeBoundAreSkipped)
{
    addAdapter(adapterNumber(0));
    // The driver refuses the bind with error 2. The adapter is skipped with a warning, and the
    // listing still succeeds.
    writeAdapterKey(adapterNumber(1));  // in the registry, unknown to the driver
    log_.clear();
    std::vector<tZELAPI_ADAPTER_DESCRIPTION> found;
    ASSERT_EQ(listAll(&found), 0);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_STREQ(found[0].m_lpszNetCfgInstanceId, adapterGuid(0).c_str());
    EXPECT_TRUE(logged("Info: Attempting to bind '\\device\\" + adapterGuid(1) + "'."));
    EXPECT_TRUE(logged("Warn: WARNING: DeviceIoControl failed with 0x00000002; skipping this device."));
    EXPECT_EQ(device_->openHandles(), 0u);
}

TEST_F(LibraryTest, NoMatchingAdapterGivesNothing)
{
    addAdapter(adapterNumber(0));
    // Both outputs start with garbage values, to show that a listing with no match resets them to
    // null and 0.
    tZELAPI_ADAPTER_DESCRIPTION* block = reinterpret_cast<tZELAPI_ADAPTER_DESCRIPTION*>(0x99);
    uint32_t count = 77;
    const char* ids[] = {"PCI.*"};
    EXPECT_EQ(zelListAdapters(ids, 1, &block, &count), 0);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(count, 0u);
}

TEST_F(LibraryTest, ConnectTakesManagementAndDisconnectReleasesIt)
{
    addAdapter(adapterNumber(0));
    // The listing notes the adapter first, since connecting needs a noted adapter.
    ASSERT_EQ(listAll(), 0);
    log_.clear();
    ASSERT_EQ(connect(adapterGuid(0)), 0);
    EXPECT_TRUE(logged("Warn: Process " + ownProcess() + " has taken over management of adapter " + adapterGuid(0) + "."));
    EXPECT_EQ(recordOf(table(), adapterGuid(0))->manager, winhost::GetCurrentProcessId());
    EXPECT_EQ(device_->openHandles(), 1u);
    // A connect binds and then activates the adapter's device name as its last two controls.
    const auto controls = device_->controls();
    ASSERT_GE(controls.size(), 2u);
    EXPECT_EQ(controls[controls.size() - 2].code, zelapi::IOCTL_PROTOCOL_BIND);
    EXPECT_EQ(controls.back().code, zelapi::IOCTL_PROTOCOL_ACTIVATE);
    EXPECT_EQ(controls.back().name, "\\device\\" + adapterGuid(0));

    log_.clear();
    // Disconnecting clears the record's manager, closes the handle and leaves the library
    // unconnected.
    EXPECT_EQ(zelDisconnect(), 0);
    EXPECT_TRUE(logged("Info: Process " + ownProcess() + " has released management of it's adapter."));
    EXPECT_EQ(recordOf(table(), adapterGuid(0))->manager, 0u);
    EXPECT_EQ(device_->openHandles(), 0u);
    EXPECT_FALSE(zelapi::library().isConnected());
}

// The adapter this process manages is left out of its listings until it disconnects.
TEST_F(LibraryTest, ListingByTheManagerDoesNotYieldItsAdapter)
{
    addAdapter(adapterNumber(0));
    addAdapter(adapterNumber(1));
    connectFirst();
    std::vector<tZELAPI_ADAPTER_DESCRIPTION> found;
    ASSERT_EQ(listAll(&found), 0);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_STREQ(found[0].m_lpszNetCfgInstanceId, adapterGuid(1).c_str());

    ASSERT_EQ(zelDisconnect(), 0);
    ASSERT_EQ(listAll(&found), 0);
    EXPECT_EQ(found.size(), 2u);
}

TEST_F(LibraryTest, ConnectingTwiceToTheSameAdapterFails)
{
    addAdapter(adapterNumber(0));
    connectFirst();
    log_.clear();
    // Even the manager's own process is refused a second connection, and the error names it.
    EXPECT_EQ(connect(adapterGuid(0)), 4);
    EXPECT_TRUE(loggedError("zelConnectByDescription", "The adapter denoted by '" + adapterGuid(0) +
                                                           "' is already under management by another process (" +
                                                           ownProcess() + ")."));
    // The first connection stands, and the handle opened for the second is closed.
    EXPECT_TRUE(zelapi::library().isConnected());
    EXPECT_EQ(recordOf(table(), adapterGuid(0))->manager, winhost::GetCurrentProcessId());
    EXPECT_EQ(device_->openHandles(), 1u);
}

TEST_F(LibraryTest, ConnectingToAnotherAdapterReleasesOnlyTheFirst)
{
    addAdapter(adapterNumber(0));
    addAdapter(adapterNumber(1));
    ASSERT_EQ(listAll(), 0);  // adapter 0 in record 0, adapter 1 in record 1
    // Adapter 1 is connected first, then adapter 0, whose record 0 comes before it.
    ASSERT_EQ(connect(adapterGuid(1)), 0);
    // The new adapter's record comes before the old one's: releasing the old must not touch it.
    ASSERT_EQ(connect(adapterGuid(0)), 0);
    const auto records = table();
    EXPECT_EQ(recordOf(records, adapterGuid(0))->manager, winhost::GetCurrentProcessId());
    EXPECT_EQ(recordOf(records, adapterGuid(1))->manager, 0u);
    EXPECT_EQ(zelapi::library().binding()->netCfgInstanceId, adapterGuid(0));
    EXPECT_EQ(device_->openHandles(), 1u);
}

TEST_F(LibraryTest, ConnectByDescriptionFailures)
{
    addAdapter(adapterNumber(0));
    addAdapter(adapterNumber(1));
    ASSERT_EQ(list({"none"}), 0);

    log_.clear();
    // A listing that matches nothing notes no adapter, so connecting to adapter 0 fails as unknown
    // and opens no handle.
    EXPECT_EQ(connect(adapterGuid(0)), 4) << "never noted by a listing";
    EXPECT_TRUE(loggedError("zelConnectByDescription", "The NetConfigInstanceId '" + adapterGuid(0) + notKnownSuffix));
    EXPECT_EQ(device_->openHandles(), 0u);

    log_.clear();
    // Adapter 7 has no registry key, so the error is the system's text.
    EXPECT_EQ(connect(adapterGuid(7)), 4) << "no such key";
    EXPECT_TRUE(loggedError("zelConnectByDescription", "The system cannot find the file specified."));

    ASSERT_EQ(listAll(), 0);
    // Adapter 1 was noted by the full listing but is now gone from the driver.
    device_->removeAdapter(adapterGuid(1));
    log_.clear();
    EXPECT_EQ(connect(adapterGuid(1)), 4) << "gone since the listing";
    EXPECT_TRUE(loggedError("zelConnectByDescription", "The adapter denoted by '" + adapterGuid(1) + "' has departed."));

    // The instance id is found ignoring case.
    std::string lower = adapterGuid(0);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // The lowercased instance id still connects.
    EXPECT_EQ(connect(lower), 0);
}

TEST_F(LibraryTest, ConnectByHardwareId)
{
    addAdapter(adapterNumber(0));
    AdapterKey second = adapterNumber(1);
    second.componentId = "USB\\VID_5E1B&PID_0A48";
    addAdapter(second);
    const char* none[] = {"PCI.*"};
    const char* one[] = {"USB\\\\VID_5E1B&PID_0A48"};
    const char* both[] = {"USB.*"};
    tZELAPI_ADAPTER_DESCRIPTION* block = nullptr;
    uint32_t count = 0;

    log_.clear();
    // No match gives 2 and logs an error.
    EXPECT_EQ(zelConnectByHardwareId(none, 1, &block, &count), 2);
    EXPECT_TRUE(loggedError("zelConnectByHardwareId", "No adapter found"));

    log_.clear();
    // Several matches with no outputs give 4 and leave the library unconnected.
    EXPECT_EQ(zelConnectByHardwareId(both, 1, nullptr, nullptr), 4) << "several need both outputs";
    EXPECT_TRUE(loggedError("zelConnectByHardwareId", "zelapi internal error"));
    EXPECT_FALSE(zelapi::library().isConnected());

    log_.clear();
    // Several matches with outputs give 1 and return the list, which the caller frees; the test
    // expects null back from GlobalFree.
    EXPECT_EQ(zelConnectByHardwareId(both, 1, &block, &count), 1);
    ASSERT_EQ(count, 2u);
    ASSERT_NE(block, nullptr);
    EXPECT_STREQ(block[1].m_lpszComponentId, "USB\\VID_5E1B&PID_0A48");
    EXPECT_TRUE(logged("Info: zelConnectByHardwareId has allocated 1272 bytes for the adapter list."));
    EXPECT_EQ(winhost::GlobalFree(block), nullptr);
    EXPECT_FALSE(zelapi::library().isConnected());

    block = reinterpret_cast<tZELAPI_ADAPTER_DESCRIPTION*>(0x99);
    // Exactly one match connects and gives 0, with the outputs set to null and 0.
    EXPECT_EQ(zelConnectByHardwareId(one, 1, &block, &count), 0);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(count, 0u);
    ASSERT_TRUE(zelapi::library().isConnected());
    EXPECT_EQ(zelapi::library().binding()->netCfgInstanceId, adapterGuid(1));
}

TEST_F(LibraryTest, AThirtyFirstAdapterFindsTheTableFull)
{
    // The table holds 30 records, so after adapters 0 to 29 fill it, the thirty-first adapter
    // fails the listing with 4.
    for (int n = 0; n < 31; ++n)
        addAdapter(adapterNumber(n));
    log_.clear();
    EXPECT_EQ(listAll(), 4);
    EXPECT_TRUE(loggedError("zelListAdapters", "The Adapter Monitor's lookup table is full."));
    const auto records = table();
    EXPECT_TRUE(std::all_of(records.begin(), records.end(), [](const auto& r) { return r.free == 0; }));
    EXPECT_EQ(recordOf(records, adapterGuid(30)), nullptr);
}

TEST_F(LibraryTest, ASecondMonitorOpensTheTableAndLeavesItsRecords)
{
    addAdapter(adapterNumber(0));
    connectFirst();
    log_.clear();
    {
        // A second monitor on the same device opens the existing mapping, so it sees the first
        // monitor's records without zeroing them.
        zelapi::AdapterMonitor second(device_);
        EXPECT_TRUE(logged("Info: Obtained a file mapping in swap (4096 bytes, opened)."));
        EXPECT_FALSE(logged("Debug: Zero-initializing the table."));
        EXPECT_EQ(second.records()[0].manager, winhost::GetCurrentProcessId());
        EXPECT_TRUE(second.isManaged(adapterGuid(0)));
        EXPECT_FALSE(second.isManaged(adapterGuid(5)));

        // An arrival noted again by another monitor updates the record in place.
        log_.clear();
        // Noting a known device again updates its record in place instead of taking a new one, so
        // record 1 stays free.
        second.noteArrival(adapterGuid(0), "USB\\OTHER", true);
        EXPECT_TRUE(logged("Debug: Process " + ownProcess() + " has noted the arrival of device " + adapterGuid(0) +
                           ", but it appears another process got in first.  Updating record 0 to USB\\OTHER & a "
                           "WZC setting of on."));
    }
    const auto records = table();
    EXPECT_STREQ(records[0].componentId, "USB\\OTHER");
    EXPECT_EQ(records[0].wirelessService, 1u);
    EXPECT_EQ(records[1].free, 1u);
}

TEST_F(LibraryTest, TheFirstMonitorCreatesThirtyFreeRecords)
{
    // The fixture's library made the table in this fresh host root.
    const auto records = table();
    // 30 records of 92 bytes take 2760 bytes of the 4096-byte mapping.
    ASSERT_EQ(records.size(), 30u);
    for (const auto& record : records)
        EXPECT_EQ(record.free, 1u);

    // Detaching and attaching again makes the table anew: created and zero-initialized, not
    // opened.
    zelapi::detachLibrary(true);
    log_.clear();
    zelapi::attachLibrary(true, reinterpret_cast<const void*>(0x1234), dir_, supplicant());
    EXPECT_TRUE(logged("Debug: One Record will occupy 92 bytes."));
    EXPECT_TRUE(logged("Info: Obtained a file mapping in swap (4096 bytes, created)."));
    EXPECT_TRUE(logged("Debug: Zero-initializing the table."));
    EXPECT_EQ(linesStartingWith("Info: Mapped swap space into a table of 30 records at 0x").size(), 1u);
}

// Platform 1 maps to the Services class path. Platform 2 maps to the class GUID path only with
// major version 5, and otherwise to NetworkCards. Platforms 0 and 3 give none.
TEST(NetworkClassPath, FollowsTheSystemVersion)
{
    const struct {
        winhost::DWORD platform;
        winhost::DWORD major;
        std::optional<std::string> path;
    } cases[] = {
        {1, 4, "System\\CurrentControlSet\\Services\\Class\\Net"},
        {2, 5, "System\\CurrentControlSet\\Control\\Class\\{4D36E972-E325-11CE-BFC1-08002BE10318}"},
        {2, 6, "Software\\Microsoft\\Windows NT\\CurrentVersion\\NetworkCards"},
        {2, 4, "Software\\Microsoft\\Windows NT\\CurrentVersion\\NetworkCards"},
        {0, 5, std::nullopt},
        {3, 5, std::nullopt},
    };
    for (const auto& c : cases) {
        winhost::OSVERSIONINFOEX version{};
        version.dwPlatformId = c.platform;
        version.dwMajorVersion = c.major;
        EXPECT_EQ(zelapi::networkClassPath(version), c.path) << c.platform << "." << c.major;
    }
}

}  // namespace
}  // namespace zelapi_test
