// The About page through the in-memory view: versions and dates of the program and driver
// files, the regional domain, the MAC address and the IP address with its refresh rule.
#include "orbx420/about_page.h"

#include "orbx420/advanced_dialog.h"
#include "pages_fixture.h"
#include "testing/cases.h"
#include "testing/paths.h"
#include "winhost/version.h"

#include <ctime>
#include <fstream>

namespace {

using namespace orbx420;
using namespace orbx420::about_ids;
using namespace orbx420_test;

// A file carrying the version record a.b.c.d after some bytes, modified at noon local time of
// the given day.
void write_versioned(const std::filesystem::path& file, std::optional<winhost::VS_FIXEDFILEINFO> info,
                     int year, int month, int day)
{
    {
        // Layout: 64 filler bytes, the raw version record if there is one, then 16 more bytes, so
        // the record does not sit at the file's start.
        std::ofstream out(file, std::ios::binary);
        out << std::string(64, 'x');
        if (info)
            out.write(reinterpret_cast<const char*>(&*info), sizeof *info);
        out << std::string(16, 'y');
    }
    // The stream has been closed by the block above before the time is set, so its last write
    // cannot change the modification time afterwards; tm_isdst = -1 lets mktime decide daylight
    // saving for that date.
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = 12;
    local.tm_isdst = -1;
    const auto when = std::chrono::system_clock::from_time_t(std::mktime(&local));
    std::filesystem::last_write_time(file, std::chrono::file_clock::from_sys(when));
}

class AboutTest : public PageTest {
protected:
    void SetUp() override
    {
        PageTest::SetUp();
        // Program and driver files live in the host's scratch folder. The lookup stub records
        // every MAC it is asked about and returns answer_, where nullopt plays a lookup with no
        // result.
        page_.help_folder = orbx_testing::data_dir();
        page_.program_file = host_.base() / "orbx420";
        page_.driver_file = host_.base() / kDriverFileName;
        page_.ip_lookup = [this](const std::array<std::uint8_t, 6>& mac) {
            asked_.push_back(mac);
            return answer_;
        };
    }

    CAboutPage page_{context_};
    std::optional<std::string> answer_ = "192.168.20.7";
    std::vector<std::array<std::uint8_t, 6>> asked_;
};

TEST_F(AboutTest, DatesAreTheMonthTextADayAndTheYear)
{
    // version_text splits each 32-bit word into its high and low 16 bits: 0x00020001 gives 2.1 and
    // 0x00040003 gives 4.3. Month 13 has no month text, so the whole date is empty.
    EXPECT_EQ(date_text(english_, 2006, 1, 5), "Jan. 5, 2006");
    EXPECT_EQ(date_text(english_, 2026, 12, 31), "Dec. 31, 2026");
    EXPECT_EQ(date_text(english_, 2026, 13, 1), "");
    EXPECT_EQ(version_text(0x00020001, 0x00040003), "2.1.4.3");
    EXPECT_EQ(version_text(0xFFFF0000, 0x0000FFFF), "65535.0.0.65535");
}

TEST_F(AboutTest, ShowsTheFilesVersionsAndDates)
{
    write_versioned(page_.program_file, winhost::make_fixed_file_info(1, 2, 3, 4, winhost::VFT_APP), 2006, 1, 5);
    write_versioned(page_.driver_file, winhost::make_fixed_file_info(5, 1, 2600, 0, winhost::VFT_DRV), 2005, 11, 21);
    ui::MemoryView& v = show(page_);
    EXPECT_EQ(v.text(version), "1.2.3.4");
    EXPECT_EQ(v.text(date), "Jan. 5, 2006");
    EXPECT_EQ(v.text(driver_version), "5.1.2600.0");
    EXPECT_EQ(v.text(driver_date), "Nov. 21, 2005");
    // The firmware field keeps its default text but stays hidden, and the IP is not shown before
    // activation.
    EXPECT_EQ(v.text(firmware), "1.0.0.0");
    EXPECT_FALSE(v.is_visible(firmware));
    EXPECT_FALSE(v.is_visible(firmware_label));
    EXPECT_EQ(v.text(ip), "0.0.0.0");
    EXPECT_EQ(v.text(utility_group), "VENTORA ORBX420 CLEAR BEACON");
    ASSERT_TRUE(page_.help());
    EXPECT_TRUE(messages_.shown.empty());
}

TEST_F(AboutTest, AFileWithoutVersionLeavesBothFieldsEmpty)
{
    // Only the driver file is written, and without a version record; the program file does not
    // exist at all, yet all four fields just stay empty.
    write_versioned(page_.driver_file, std::nullopt, 2005, 11, 21);
    ui::MemoryView& v = show(page_);
    for (ui::ControlId id : {driver_version, driver_date, version, date})
        EXPECT_EQ(v.text(id), "") << id;
}

TEST_F(AboutTest, ActivationShowsCloseOnlyAndTheAddresses)
{
    ui::MemoryView& v = show(page_);
    EXPECT_EQ(v.text(region), "");
    winhost::HKEY key = nullptr;
    ASSERT_EQ(winhost::RegOpenKeyEx(winhost::HKEY_LOCAL_MACHINE, kProductKey, winhost::KEY_ALL_ACCESS, &key), 0);
    // Seven bytes: the six letters of the name plus its terminator.
    ASSERT_EQ(winhost::RegSetValueEx(key, kCountryValue, winhost::REG_SZ,
                                     reinterpret_cast<const winhost::BYTE*>("Europe"), 7),
              0);
    winhost::RegCloseKey(key);
    page_.on_set_active();
    // Activation asks for the close-only button set exactly once and reads the region, MAC and IP
    // again.
    EXPECT_EQ(main_.button_sets, std::vector<int>{kCloseOnly});
    EXPECT_EQ(v.text(region), "Europe");
    EXPECT_EQ(v.text(mac), "00:0E:2E:12:34:56");
    EXPECT_EQ(v.text(ip), "192.168.20.7");
    ASSERT_EQ(asked_.size(), 1u);
    // The lookup gets the adapter's MAC bytes in display order.
    EXPECT_EQ(asked_[0], (std::array<std::uint8_t, 6>{0x00, 0x0E, 0x2E, 0x12, 0x34, 0x56}));
}

// answer is what the lookup returns; shown is the text the ip field must then hold.
struct IpCase : orbx_testing::NamedCase {
    std::optional<std::string> answer;
    const char* shown;
};

class IpTest : public AboutTest, public ::testing::WithParamInterface<IpCase> {};

TEST_P(IpTest, TheAddressShownAfterARefresh)
{
    ui::MemoryView& v = show(page_);
    // A first refresh to a known address proves that the second refresh replaces the shown value
    // rather than keeping the old one.
    answer_ = "10.0.0.9";
    page_.refresh();
    ASSERT_EQ(v.text(ip), "10.0.0.9");
    answer_ = GetParam().answer;
    page_.refresh();
    EXPECT_EQ(v.text(ip), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(Table, IpTest,
                         ::testing::Values(IpCase{{"Dhcp"}, "192.168.1.23", "192.168.1.23"},
                                           IpCase{{"AutomaticPrivate"}, "169.254.7.9", "0.0.0.0"},
                                           IpCase{{"None"}, "0.0.0.0", "0.0.0.0"},
                                           IpCase{{"ZeroPrefix"}, "0.0.12.1", "0.0.0.0"},
                                           IpCase{{"OneSixtyNine"}, "16.9.1.1", "16.9.1.1"},
                                           IpCase{{"Unplugged"}, std::nullopt, ""}),
                         orbx_testing::CaseName{});

TEST_F(AboutTest, HelpPaneAndItsHeight)
{
    ui::MemoryView& v = show(page_);
    EXPECT_EQ(page_.help_height(), 80);
    page_.show_help(false);
    EXPECT_FALSE(v.is_visible(help_group));
    EXPECT_FALSE(v.is_visible(help_text));
    page_.show_help(true);
    EXPECT_TRUE(v.is_visible(help_group));
}

TEST_F(AboutTest, RefreshBeforeTheWindowExistsDoesNothing)
{
    // Before show the page has no window, so refresh must not reach the lookup.
    page_.refresh();
    EXPECT_TRUE(asked_.empty());
}

}  // namespace
