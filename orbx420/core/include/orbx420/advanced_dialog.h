// The two modal dialogs of the Settings page: Advanced Settings (dialog 153), which edits the
// radio options of a profile's extension record, and Ad Hoc Setting (dialog 152), which picks the
// start mode and the channel of an ad hoc network among those the installation's region allows.
// Both work on copies; only OK hands the values back.
#pragma once

#include "orbx420/product_values.h"

#include "orbx420/language.h"
#include "orbx420/profile_record.h"
#include "ui/dialog.h"

#include <string>
#include <string_view>
#include <vector>

namespace orbx420 {

// ---- regions ----


// The channels a region offers, ascending, and whether the automatic item comes first.
struct RegionChannels {
    int first = 1, last = 13;
    bool automatic = true;
    std::vector<int> channels() const;
};
// By the "Country" text; anything unknown (or empty) offers 1 to 13 with the automatic item.
RegionChannels region_channels(std::string_view country);

// The regional setting: the product key's text value "Country", empty when missing or not text.
// The connection monitor and the main window read it through this too.
std::string regional_setting();

// ---- Advanced Settings ----

namespace advanced_ids {
enum : ui::ControlId {
    preamble_label = 2000, density_label = 2001, advanced_group = 2002, mode_group = 2003,
    rts_label = 2004, power_label = 2005, frag_label = 2006, rate_label = 2007,
    frag_low = 2010, frag_high = 2011, rts_low = 2012, rts_high = 2013,
    use_default = 1038, mode_11g = 1057, mode_11b = 1058, mode_mimo126 = 1059, mode_mimo240 = 1060,
    power = 1066, preamble = 1067, rate = 1068, density = 1069, rts_slider = 1071,
    rts_value = 1072, frag_slider = 1073, frag_value = 1074,
};
}  // namespace advanced_ids

inline constexpr int kThresholdLow = 256;
inline constexpr int kThresholdHigh = 2346;
inline constexpr int kThresholdTick = 209;

class AdvancedSetting : public ui::Dialog {
public:
    static constexpr int resource = 153;
    static constexpr const char* section = "IDD_ADVANCED_SETTING";

    // Edits a copy of `record`; `adhoc` locks the transmit power and the wireless modes.
    AdvancedSetting(const Language& language, const ProfileExtRecord& record, bool adhoc);

    // The record as OK left it (as given until then).
    const ProfileExtRecord& record() const { return record_; }

protected:
    bool on_init() override;
    void on_command(ui::ControlId id, int notification) override;
    void on_ok() override;

private:
    std::string rate_text(std::string_view number) const;
    void build_rates();
    void select_rate(std::uint32_t rate);
    void mode_clicked(ui::ControlId id);
    void use_defaults();
    void show_slider_value(ui::ControlId slider, ui::ControlId label);

    const Language& language_;
    ProfileExtRecord record_;
    bool adhoc_;
};

// ---- Ad Hoc Setting ----

namespace adhoc_ids {
enum : ui::ControlId { start_label = 1081, start_mode = 1064, channel_label = 2009, channel = 1065 };
}  // namespace adhoc_ids

class StartAdhoc : public ui::Dialog {
public:
    static constexpr int resource = 152;
    static constexpr const char* section = "IDD_START_ADHOC";

    // `country`: the regional setting the channel list follows.
    StartAdhoc(const Language& language, int adhoc_mode, int channel, std::string country);

    int adhoc_mode() const { return adhoc_mode_; }
    int channel() const { return channel_; }  // 0: automatic

protected:
    bool on_init() override;
    void on_ok() override;

private:
    const Language& language_;
    int adhoc_mode_;
    int channel_;
    std::string country_;
};

const ui::DialogLayout& advanced_setting_layout();
const ui::DialogLayout& start_adhoc_layout();

}  // namespace orbx420
