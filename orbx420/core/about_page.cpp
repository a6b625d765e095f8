/*
 * Runs the About page: it shows the adapter list, the region setting, the version and date of the
 * program file and of the driver file, the help text, and the adapter's MAC and IP address.
 * on_init fills the fixed fields once. Each time the page becomes active, refresh() reads the
 * region, the MAC address from the radio, and the IP address through the optional ip_lookup hook.
 * Version numbers and dates come from the files themselves, through version_text and date_text.
 */
#include "orbx420/about_page.h"

#include "hostinfo/hostinfo.h"
#include "orbx420/advanced_dialog.h"
#include "orbx420/help.h"
#include "page_support.h"
#include "winhost/program.h"
#include "winhost/version.h"

#include <chrono>
#include <cstring>
#include <ctime>
#include <system_error>

// The utility's own version, which the About page reads back from the program file.
ORBX_EMBED_VERSION(1, 0, 0, 0);

namespace orbx420 {

using namespace ui;
using namespace about_ids;

namespace {

// Addresses a host gives itself without a DHCP answer, or none, show as no address.
bool is_placeholder_address(std::string_view address)
{
    // Compares only the first four characters; a text shorter than that, such as an empty one,
    // matches neither prefix.
    const std::string_view head = address.substr(0, 4);
    return head == "169." || head == "0.0.";
}

}  // namespace

const DialogLayout& about_page_layout()
{
    // Built once on the first call and returned by reference on every later call.
    static const DialogLayout layout{
        CAboutPage::resource, CAboutPage::section, 407, 254, "MS Sans Serif", 8, "About", true,
        {{banner, Kind::picture, {2, 2, 152, 19}, style_none, "", "", 138},
         {adapter_label, Kind::label, {153, 8, 62, 12}, align_right | center_vertically, "_STATIC_01", "Selected Adapter:"},
         {adapter, Kind::drop_down, {219, 8, 186, 76}},
         {device_group, Kind::group_box, {3, 25, 401, 88}, style_none, "_STATIC_02", "Device"},
         {region_label, Kind::label, {14, 37, 80, 12}, center_vertically, "_STATIC_03", "Regional Domain:"},
         {region, Kind::edit, {100, 37, 150, 12}, read_only},
         {driver_version_label, Kind::label, {14, 52, 80, 12}, center_vertically, "_STATIC_04", "Driver Version:"},
         {driver_version, Kind::edit, {100, 52, 150, 12}, read_only},
         {firmware_label, Kind::label, {262, 52, 64, 12}, hidden | center_vertically, "_STATIC_05", "Firmware Version:"},
         {firmware, Kind::edit, {330, 52, 64, 12}, read_only | hidden},
         {driver_date_label, Kind::label, {14, 67, 80, 12}, center_vertically, "_STATIC_06", "Driver Date:"},
         {driver_date, Kind::edit, {100, 67, 150, 12}, read_only},
         {mac_label, Kind::label, {14, 82, 80, 12}, center_vertically, "_STATIC_07", "MAC Address:"},
         {mac, Kind::edit, {100, 82, 150, 12}, read_only},
         {ip_label, Kind::label, {14, 97, 80, 12}, center_vertically, "_STATIC_08", "IP Address:"},
         {ip, Kind::edit, {100, 97, 150, 12}, read_only},
         {utility_group, Kind::group_box, {3, 117, 401, 48}, style_none, "_STATIC_09",
          "VENTORA ORBX420 CLEAR BEACON"},
         {version_label, Kind::label, {14, 129, 80, 12}, center_vertically, "_STATIC_10", "Version:"},
         {version, Kind::edit, {100, 129, 150, 12}, read_only},
         {date_label, Kind::label, {14, 144, 80, 12}, center_vertically, "_STATIC_11", "Date:"},
         {date, Kind::edit, {100, 144, 150, 12}, read_only},
         {help_group, Kind::group_box, {3, 169, 401, 80}, style_none, "MISC:_HELP_01", "Help"},
         {help_text, Kind::rich_edit, {6, 179, 395, 65}, read_only}}};
    return layout;
}

std::string version_text(std::uint32_t ms, std::uint32_t ls)
{
    return std::to_string(ms >> 16) + "." + std::to_string(ms & 0xFFFF) + "." +
           std::to_string(ls >> 16) + "." + std::to_string(ls & 0xFFFF);
}

// Month 3 looks up "_MONTH_03" and month 11 looks up "_MONTH_11". The result reads "<month text>.
// <day>, <year>", and a month outside 1 to 12 gives an empty text.
std::string date_text(const Language& language, int year, int month, int day)
{
    if (month < 1 || month > 12)
        return {};
    const std::string key = (month < 10 ? "_MONTH_0" : "_MONTH_") + std::to_string(month);
    return pages::ui_text(language, CAboutPage::section, key, kMonthSize) + ". " + std::to_string(day) +
           ", " + std::to_string(year);
}

// Returns nothing when GetIpInformation fails; otherwise the text stops at the first zero byte or
// at HOSTINFO_IP_TEXT characters, whichever comes first.
std::optional<std::string> host_ip_address(const std::array<std::uint8_t, 6>& address)
{
    char information[HOSTINFO_IP_INFORMATION] = {};
    if (!GetIpInformation(address.data(), information))
        return std::nullopt;
    return std::string(information, strnlen(information, HOSTINFO_IP_TEXT));
}

// The driver file and the help files are looked for in the folder that holds the running program.
CAboutPage::CAboutPage(PageContext& context)
    : SheetPage(about_page_layout()),
      program_file(winhost::program_path()),
      driver_file(winhost::program_path().parent_path() / kDriverFileName),
      help_folder(winhost::program_path().parent_path()),
      context_(context)
{
}

// Both boxes are cleared first, so a file without version data or without a readable date leaves
// them blank and not showing an older file's values. The date is the file's last write time in
// local time, with tm_year and tm_mon moved to a full year and a 1-based month.
void CAboutPage::show_file(const std::filesystem::path& file, ControlId version_box, ControlId date_box)
{
    View& v = view();
    v.set_text(version_box, "");
    v.set_text(date_box, "");
    const auto info = winhost::read_file_version(file);
    if (!info)
        return;
    v.set_text(version_box, version_text(info->dwFileVersionMS, info->dwFileVersionLS));
    std::error_code ec;
    const auto written = std::filesystem::last_write_time(file, ec);
    if (ec)
        return;
    const std::time_t t =
        std::chrono::system_clock::to_time_t(std::chrono::file_clock::to_sys(written));
    std::tm local{};
    if (!localtime_r(&t, &local))
        return;
    v.set_text(date_box, date_text(context_.language, local.tm_year + 1900, local.tm_mon + 1, local.tm_mday));
}

bool CAboutPage::on_init()
{
    View& v = view();
    pages::set_layout_texts(context_.language, v, layout(), "_TITLE");
    pages::fill_adapters(v, adapter, context_.app.adapter_names);
    show_file(program_file, version, date);
    show_file(driver_file, driver_version, driver_date);
    help_ = load_help(help_folder, help_file_name(HelpPage::about));
    orbx420::show_help(v, help_text, help_);
    v.set_text(region, regional_setting());
    v.set_text(firmware, kFirmwareVersion);
    v.set_text(ip, "0.0.0.0");
    return true;
}

// Does nothing before the page's window exists. The IP and MAC boxes are blanked first, so when
// ip_lookup is not set or finds nothing, the IP box stays empty.
void CAboutPage::refresh()
{
    if (!exists())
        return;
    View& v = view();
    v.set_text(ip, "");
    v.set_text(mac, "");
    v.set_text(region, regional_setting());
    // Room beyond the longest address text the call writes: it is not trusted to stop early.
    char text[64] = {};
    context_.radio.RT_GetMacAddressString(text);
    v.set_text(mac, std::string(text, strnlen(text, sizeof text - 1)));
    // Only the first six bytes are copied into the address passed to ip_lookup.
    std::uint8_t raw[7] = {};  // six bytes and a zero byte
    context_.radio.RT_GetMacAddress(raw);
    std::array<std::uint8_t, 6> address{};
    std::memcpy(address.data(), raw, address.size());
    if (!ip_lookup)
        return;
    if (const auto answer = ip_lookup(address))
        v.set_text(ip, is_placeholder_address(*answer) ? "0.0.0.0" : *answer);
}

// Zero when the layout has no help group.
int CAboutPage::help_height() const
{
    const ControlLayout* group = layout().find(help_group);
    return group ? group->place.height : 0;
}

void CAboutPage::show_help(bool shown)
{
    if (exists())
        pages::show_help_pane(view(), help_group, help_text, shown);
}

// Re-reads the region and addresses on every activation, because they can change while the page is
// hidden.
void CAboutPage::on_set_active()
{
    context_.main.show_button_set(kCloseOnly);
    refresh();
}

}  // namespace orbx420
