// The chip configuration: its text forms, reading and writing it through the exports (record sizes
// 20, 24 and 32), the Vxk3x check with and without the emulation, and writes that change nothing.
// Writes that change something reset the adapter through the machine: see the host tests.
#include "library_fixture.h"

#include "adapterreset.h"
#include "chipconfig.h"

#include "zelutils/errors.h"

#include <array>
#include <cstring>
#include <stdexcept>

namespace zelapi_test {
namespace {

TEST(ChipConfigText, FormsReadAndWritten)
{
    // Only the texts "1" to "5" are forms, and they map onto three power-save values: "2", "3" and
    // "4" all read as 0. Zero, 6, a leading space and empty text throw runtime_error.
    const struct {
        const char* text;
        std::int32_t power;  // -1: not a form
    } power[] = {{"1", 2}, {"2", 0}, {"3", 0}, {"4", 0}, {"5", 1}, {"0", -1}, {"6", -1}, {" 5", -1}, {"", -1}};
    for (const auto& c : power) {
        if (c.power < 0) {
            EXPECT_THROW(zelapi::powerSaveFromText(c.text), std::runtime_error) << c.text;
        } else {
            EXPECT_EQ(zelapi::powerSaveFromText(c.text), c.power) << c.text;
        }
    }
    // Writing back uses one text per value, so a value that was read from "2" or "4" is written as
    // "3".
    EXPECT_EQ(zelapi::powerSaveText(0), "3");
    EXPECT_EQ(zelapi::powerSaveText(1), "5");
    EXPECT_EQ(zelapi::powerSaveText(2), "1");
    // An unknown value throws zelapi_error, which is a different type from the runtime_error
    // raised by bad text.
    EXPECT_THROW(zelapi::powerSaveText(3), zelutils::zelapi_error);

    const char* densities[] = {"Low", "Medium", "High", "Auto"};
    // Densities map by their position in this list; the 802.11 mode text is just the decimal index
    // 0 to 3.
    for (std::int32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(zelapi::densityFromText(densities[i]), i);
        EXPECT_EQ(zelapi::densityText(i), densities[i]);
        EXPECT_EQ(zelapi::dot11ModeFromText(std::to_string(i)), i);
        EXPECT_EQ(zelapi::dot11ModeText(i), std::to_string(i));
    }
    // Density names must match exactly and with case; prefixes and longer words fail.
    for (const char* bad : {"low", "LOW", "Lo", "Lowest", "Automatic", ""})
        EXPECT_THROW(zelapi::densityFromText(bad), std::runtime_error) << bad;
    for (const char* bad : {"4", "-1", "00", "1 ", "b"})
        EXPECT_THROW(zelapi::dot11ModeFromText(bad), std::runtime_error) << bad;
    EXPECT_THROW(zelapi::dot11ModeText(4), zelutils::zelapi_error);
    EXPECT_THROW(zelapi::densityText(-1), zelutils::zelapi_error);

    EXPECT_EQ(zelapi::integerFromText("gCompressionMode", "-17"), -17);
    // 2147483648 is one past the largest int32, so the text fails instead of wrapping; fractions,
    // letters, empty text and a leading space fail too.
    for (const char* bad : {"", "1.5", "x", "2147483648", " 1"})
        EXPECT_THROW(zelapi::integerFromText("gCompressionMode", bad), std::runtime_error) << bad;
}

TEST(AdapterReset, NeedsAGuidForTheInstanceId)
{
    // A GUID is accepted with or without braces and is returned braced, keeping its case. A short
    // last group, a non-hex digit, missing dashes or trailing text all fail with the same message.
    EXPECT_EQ(zelapi::bracedInstanceId("{6b1d0c2a-51f3-4e7a-9c20-000000000000}"), "{6b1d0c2a-51f3-4e7a-9c20-000000000000}");
    EXPECT_EQ(zelapi::bracedInstanceId("6B1D0C2A-51F3-4E7A-9C20-000000000000"), "{6B1D0C2A-51F3-4E7A-9C20-000000000000}");
    for (const char* bad : {"", "{6B1D0C2A-51F3-4E7A-9C20-00000000000}", "6B1D0C2A51F34E7A9C20000000000000",
                            "{6B1D0C2A-51F3-4E7A-9C20-00000000000G}", "{6B1D0C2A-51F3-4E7A-9C20-000000000000}x"}) {
        try {
            zelapi::resetAdapter(bad);
            ADD_FAILURE() << bad;
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "Invalid Net Configuration Instance Id") << bad;
        }
    }
}

// Each test starts connected to a single adapter under subkey 0000, with the set-up lines cleared
// from the log, so later checks see only their own output.
class ChipConfigTest : public LibraryTest {
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        addAdapter(adapterNumber(0));
        connectFirst();
        log_.clear();
    }
    static void setValue(const char* name, const std::string& text) { setAdapterValue("0000", name, text); }
    static std::optional<std::string> value(const char* name) { return adapterValue("0000", name); }

    // The record as the export filled it, from a buffer whose tail past `size` is poisoned.
    static std::array<std::int32_t, 9> get(std::uint32_t size, int* result)
    {
        std::array<std::int32_t, 9> record;
        // Every slot starts as poison and slot 0 then carries the size, so any slot the export
        // leaves alone still reads as poison.
        record.fill(0x5A5A5A5A);
        record[0] = static_cast<std::int32_t>(size);
        *result = zelGetVxk3xConfig(reinterpret_cast<tZELAPI_VXK3X_CONFIG*>(record.data()));
        return record;
    }
};

TEST_F(ChipConfigTest, ARecordGetsTheMembersItsSizeCarries)
{
    setValue("gChannelBondingMode", "0");
    setValue("gCompressionMode", "2");
    setValue("gConcatenationMode", "0");
    setValue("gPowerUsage", "1");
    setValue("gDot11Mode", "3");
    setValue("gNwDensity", "High");
    setValue("gEnhancedRatesEnabled", "0");
    // A 20-byte record holds the size and four members, 24 adds the mode, and 32 adds density and
    // enhanced rates. A 36-byte record reads like 32 and leaves the ninth slot alone. Power text
    // "1" reads as 2 and "High" reads as density 2.
    const std::int32_t poison = 0x5A5A5A5A;
    const struct {
        std::uint32_t size;
        std::array<std::int32_t, 9> expected;
    } cases[] = {
        {20, {20, 0, 2, 0, 2, poison, poison, poison, poison}},
        {24, {24, 0, 2, 0, 2, 3, poison, poison, poison}},
        {32, {32, 0, 2, 0, 2, 3, 2, 0, poison}},
        {36, {36, 0, 2, 0, 2, 3, 2, 0, poison}},
    };
    for (const auto& c : cases) {
        int result = -1;
        EXPECT_EQ(get(c.size, &result), c.expected) << c.size;
        EXPECT_EQ(result, 0) << c.size;
    }
}

TEST_F(ChipConfigTest, AbsentValuesReadAsTheirDefaults)
{
    int result = -1;
    // With no stored values, every member takes its default: 1, 0, 1, 1, 0, 0, 1 after the size.
    EXPECT_EQ(get(32, &result), (std::array<std::int32_t, 9>{32, 1, 0, 1, 1, 0, 0, 1, 0x5A5A5A5A}));
    EXPECT_EQ(result, 0);
    // The Vxk record has no default for its mode.
    tZELAPI_VXK_CONFIG vxk{8, 7};
    // With no stored mode, the call fails with 4 and the file-not-found text, and leaves the
    // caller's 7 in place.
    EXPECT_EQ(zelGetVxkConfig(&vxk), 4);
    EXPECT_TRUE(loggedError("zelGetVxkConfig", "The system cannot find the file specified."));
    EXPECT_EQ(vxk.m_n80211Mode, 7);
    setValue("gDot11Mode", "2");
    EXPECT_EQ(zelGetVxkConfig(&vxk), 0);
    EXPECT_EQ(vxk.m_n80211Mode, 2);
}

TEST_F(ChipConfigTest, TextsThatAreNoFormAreConversionErrors)
{
    const struct {
        const char* name;
        const char* text;
        std::uint32_t size;  // the smallest record that reads the value
    } cases[] = {
        {"gNwDensity", "low", 32},
        {"gPowerUsage", "6", 20},
        {"gDot11Mode", "4", 24},
        {"gChannelBondingMode", "on", 20},
        {"gEnhancedRatesEnabled", "1.0", 32},
    };
    // Each bad text must fail the smallest record that covers its member. A smaller record, which
    // ends before that member, still succeeds, so a value is read only when the size reaches it.
    for (const auto& c : cases) {
        setValue(c.name, c.text);
        int result = -1;
        log_.clear();
        get(c.size, &result);
        EXPECT_EQ(result, 4) << c.name;
        EXPECT_TRUE(loggedError("zelGetVxk3xConfig", std::string("The text '") + c.text + "' of " + c.name +
                                                          " is not one of its forms."))
            << c.name;
        if (c.size > 20) {
            get(c.size == 32 ? 24 : 20, &result);
            EXPECT_EQ(result, 0) << c.name << " is not read by a smaller record";
        }
        // The bad value is deleted again, so the next case reads only its own bad text.
        winhost::HKEY key = nullptr;
        ASSERT_EQ(winhost::RegOpenKeyEx(winhost::HKEY_LOCAL_MACHINE, std::string(netClassPath) + "\\0000",
                                        winhost::KEY_ALL_ACCESS, &key), 0);
        winhost::RegDeleteValue(key, c.name);
        winhost::RegCloseKey(key);
    }
}

TEST_F(ChipConfigTest, WritingTheCurrentConfigurationWritesNothing)
{
    // "2" reads as power save 0, which would be written back as "3".
    setValue("gPowerUsage", "2");
    setValue("gNwDensity", "Medium");
    const zelapi::ManagementBinding* before = zelapi::library().binding().get();
    // The record matches the stored or default value member by member: bonding 1, compression 0,
    // concatenation 1, power 0 from "2", mode 0, density 1 from "Medium", rates 1.
    tZELAPI_VXK3X_CONFIG same{32, 1, 0, 1, 0, 0, 1, 1};
    EXPECT_EQ(zelSetVxk3xConfig(&same), 0);
    // A 20-byte record compares only its four members.
    tZELAPI_VXK3X_CONFIG shorter{20, 1, 0, 1, 0, 3, 3, 0};
    EXPECT_EQ(zelSetVxk3xConfig(&shorter), 0);
    // The Vxk write also compares before writing, so the stored mode is set to 0 to match.
    tZELAPI_VXK_CONFIG vxk{8, 0};
    setValue("gDot11Mode", "0");
    EXPECT_EQ(zelSetVxkConfig(&vxk), 0);

    // Nothing was rewritten: "2" stays instead of becoming "3", and values that were only
    // defaulted are still absent.
    EXPECT_EQ(value("gPowerUsage"), "2");
    EXPECT_EQ(value("gChannelBondingMode"), std::nullopt);
    EXPECT_EQ(value("gEnhancedRatesEnabled"), std::nullopt);
    EXPECT_EQ(zelapi::library().binding().get(), before) << "no reset, no reconnect";
    EXPECT_TRUE(linesStartingWith("Info: Note:").empty());
}

TEST_F(ChipConfigTest, Vxk3xNeedsSuchAnAdapterOrTheEmulation)
{
    // A chip of another kind: its hardware id does not name the third generation.
    ASSERT_EQ(zelDisconnect(), 0);
    // Adapter 1 has a hardware id outside the third generation, adapter 2 a different bus type,
    // and adapter 3 only a PCI component id with no hardware id or bus type.
    AdapterKey other = adapterNumber(1);
    other.hardwareId = {"QVE0001"};
    addAdapter(other);
    AdapterKey otherBus = adapterNumber(2);
    otherBus.busType = "5";
    addAdapter(otherBus);
    AdapterKey pci = adapterNumber(3);
    pci.componentId = "pci\\ven_6a1f&dev_0002&subsys_00011234";
    pci.hardwareId.clear();
    pci.busType.reset();
    addAdapter(pci);
    // The adapters are listed again after they are added, before each one is connected.
    ASSERT_EQ(listAll(), 0);

    const struct {
        int adapter;
        int result;
    } cases[] = {{0, 0}, {1, 13}, {2, 13}, {3, 0}};
    for (const auto& c : cases) {
        ASSERT_EQ(connect(adapterGuid(c.adapter)), 0);
        int result = -1;
        log_.clear();
        get(32, &result);
        EXPECT_EQ(result, c.result) << c.adapter;
        tZELAPI_VXK3X_CONFIG config{32, 1, 0, 1, 1, 0, 0, 1};
        EXPECT_EQ(zelSetVxk3xConfig(&config), c.result) << c.adapter;
        if (c.result == 13) {
            EXPECT_TRUE(loggedError("zelGetVxk3xConfig",
                                    "The requested operation can only be performed on an VXK3x adapter"));
        }
        tZELAPI_VXK_CONFIG vxk{8, 0};
        // Each adapter gets a stored mode, so the Vxk get has a value to read and can succeed.
        setAdapterValue(AdapterKey(adapterNumber(c.adapter)).subkey, "gDot11Mode", "0");
        EXPECT_EQ(zelGetVxkConfig(&vxk), 0) << "the Vxk form works on every adapter";
    }

    // With the emulation on, the other adapter counts as one; its three values are written.
    ASSERT_EQ(connect(adapterGuid(1)), 0);
    // Turning emulation on writes 1 for bonding, compression and concatenation on the connected
    // adapter, which is why compression now reads 1 instead of its default 0.
    EXPECT_EQ(toggleBoraxConfigEmulation(1), 0);
    int result = -1;
    EXPECT_EQ(get(32, &result), (std::array<std::int32_t, 9>{32, 1, 1, 1, 1, 0, 0, 1, 0x5A5A5A5A}));
    EXPECT_EQ(result, 0);
    for (const char* name : {"gChannelBondingMode", "gCompressionMode", "gConcatenationMode"})
        EXPECT_EQ(adapterValue("0001", name), "1") << name;

    // Off removes them, also when they are gone already.
    EXPECT_EQ(toggleBoraxConfigEmulation(0), 0);
    // A second off succeeds without logging an error, even though the values are already gone.
    EXPECT_EQ(toggleBoraxConfigEmulation(0), 0);
    for (const char* name : {"gChannelBondingMode", "gCompressionMode", "gConcatenationMode"})
        EXPECT_EQ(adapterValue("0001", name), std::nullopt) << name;
    EXPECT_TRUE(linesStartingWith("Error: ").empty());
    get(32, &result);
    // Once emulation is off, adapter 1 is refused with 13 again.
    EXPECT_EQ(result, 13);
}

}  // namespace
}  // namespace zelapi_test
