// CAboutPage: the last page of the configuration window, dialog 140. It shows the regional
// domain, the driver's version and date, the adapter's MAC and IP addresses, and the utility's
// own version and date. The addresses are refreshed on activation and by the main window's timer.
#pragma once

#include "orbx420/my_sheet.h"
#include "orbx420/page_context.h"
#include "orbx420/rtf.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace orbx420 {

namespace about_ids {
enum : ui::ControlId {
    help_text = 1002, driver_version = 1008, driver_date = 1010, version = 1014, firmware = 1015,
    date = 1016, region = 1018, mac = 1019, ip = 1020, banner = 1023, adapter_label = 1038,
    help_group = 1056, device_group = 1068, utility_group = 1069, region_label = 1070,
    driver_version_label = 1071, firmware_label = 1072, driver_date_label = 1073, mac_label = 1074,
    ip_label = 1075, adapter = 1076, version_label = 1077, date_label = 1078,
};
}  // namespace about_ids

const ui::DialogLayout& about_page_layout();

inline constexpr const char* kDriverFileName = "qvlix30U.sys";
inline constexpr const char* kFirmwareVersion = "1.0.0.0";  // string resource 11000

// "a.b.c.d" of a fixed file version: the high and low words of the most significant double
// word, then of the least significant one.
std::string version_text(std::uint32_t ms, std::uint32_t ls);
// "%s. %d, %d": the month text (1..12) of the About section, the day, the year.
std::string date_text(const Language& language, int year, int month, int day);

// The IP address of the adapter with that hardware address, as GetIpInformation answers it;
// nothing when the adapter is not found.
using IpLookup = std::function<std::optional<std::string>(const std::array<std::uint8_t, 6>& mac)>;
// The lookup of the host information library.
std::optional<std::string> host_ip_address(const std::array<std::uint8_t, 6>& mac);

class CAboutPage : public SheetPage {
public:
    static constexpr int resource = 140;
    static constexpr const char* section = "IDD_ABOUT_DIALOG";

    explicit CAboutPage(PageContext& context);

    // Regional domain, MAC and IP again; on activation and each second while the page shows.
    void refresh();
    // The height of the help pane the main window folds away, in the page's dialog units.
    int help_height() const;
    void show_help(bool shown) override;
    void on_set_active() override;

    const std::optional<RtfDocument>& help() const { return help_; }

    // Set before the window is made: the program file, the driver file, and where "About.rtf" is.
    std::filesystem::path program_file;
    std::filesystem::path driver_file;
    std::filesystem::path help_folder;
    IpLookup ip_lookup = host_ip_address;

protected:
    bool on_init() override;

private:
    void show_file(const std::filesystem::path& file, ui::ControlId version_box, ui::ControlId date_box);

    PageContext& context_;
    std::optional<RtfDocument> help_;
};

}  // namespace orbx420
