/*
 * Holds the region table and the layouts and logic of two dialogs. AdvancedSetting copies a
 * ProfileExtRecord's values into its controls in on_init, keeps the mode boxes and the rate list
 * consistent while the user clicks, and writes the controls back into record_ in on_ok. Rates are
 * stored as twice the Mbps figure, so "54" becomes 108 and "5.5" becomes 11. StartAdhoc looks up
 * the country's channel range and, on OK, saves the chosen channel, with 0 standing for the
 * automatic choice.
 */
#include "orbx420/advanced_dialog.h"

#include "orbx420/profile_store.h"
#include "orbx420/utility.h"
#include "page_support.h"
#include "winhost/registry.h"

#include <algorithm>
#include <array>

namespace orbx420 {

using namespace ui;
using pages::misc_text;
using pages::ui_text;

// ---- regions ----

namespace {

// One entry in kRegions: a country name as region_channels compares it, and its channel range.
struct Region {
    std::string_view name;
    RegionChannels channels;
};

// One row per region the wizard offers; a name not here gets the default.
constexpr std::array kRegions{
    Region{"Asia", {1, 13, true}},          Region{"Australia", {1, 13, true}},
    Region{"Europe", {1, 13, true}},        Region{"Japan", {1, 13, true}},
    Region{"South America", {1, 13, true}}, Region{"Africa", {1, 11, true}},
    Region{"Canada", {1, 11, true}},        Region{"United States", {1, 11, true}},
    Region{"France", {10, 13, true}},       Region{"Mexico", {11, 11, false}},
};

// A registry text is not trusted to be short.

}  // namespace

// Lists every channel from first through last inclusive: a range from 10 to 13 gives four
// channels, and a range from 11 to 11 gives one.
std::vector<int> RegionChannels::channels() const
{
    std::vector<int> out;
    for (int c = first; c <= last; ++c)
        out.push_back(c);
    return out;
}

// Needs an exact, case-sensitive match with a name in kRegions; any other text gets a
// value-initialized RegionChannels.
RegionChannels region_channels(std::string_view country)
{
    for (const Region& r : kRegions)
        if (r.name == country)
            return r.channels;
    return {};
}

// The country text kept among the product's values.
std::string regional_setting()
{
    return read_product_value(kCountryValue);
}

// ---- layouts ----

const DialogLayout& advanced_setting_layout()
{
    using namespace advanced_ids;
    // Built once on the first call, like the other layouts here; the rate controls are created
    // hidden and disabled.
    static const DialogLayout layout{
        AdvancedSetting::resource, AdvancedSetting::section, 352, 230, "MS Sans Serif", 8,
        "Advanced Settings", false,
        {{advanced_group, Kind::group_box, {7, 5, 338, 66}, style_none, "_STATIC_01", "Advanced"},
         {preamble_label, Kind::label, {16, 18, 96, 12}, center_vertically, "_STATIC_02", "2.4GHz Preamble:"},
         {preamble, Kind::drop_down, {116, 18, 90, 60}},
         {density_label, Kind::label, {16, 34, 96, 12}, center_vertically, "_STATIC_03", "Wireless Interference:"},
         {density, Kind::drop_down, {116, 34, 90, 60}},
         {power_label, Kind::label, {16, 50, 96, 12}, center_vertically, "_STATIC_04", "Transmit Power:"},
         {power, Kind::drop_down, {116, 50, 90, 60}},
         {rate_label, Kind::label, {216, 18, 50, 12}, hidden | disabled | center_vertically, "", "Transmit Rate:"},
         {rate, Kind::drop_down, {268, 18, 70, 90}, hidden | disabled},
         {mode_group, Kind::group_box, {7, 75, 338, 44}, style_none, "_STATIC_05", "Wireless Mode"},
         {mode_mimo240, Kind::check_box, {16, 88, 150, 10}, style_none, "_MODE_01", "240Mbps MIMO (2.4GHz)"},
         {mode_mimo126, Kind::check_box, {16, 103, 150, 10}, style_none, "_MODE_02", "126Mbps MIMO (2.4GHz)"},
         {mode_11g, Kind::check_box, {180, 88, 150, 10}, style_none, "_MODE_03", "54Mbps 802.11&g (2.4GHz)"},
         {mode_11b, Kind::check_box, {180, 103, 150, 10}, style_none, "_MODE_04", "11Mbps 802.11b (2.4GHz)"},
         {frag_label, Kind::label, {16, 126, 110, 10}, style_none, "_STATIC_06", "Fragmentation Threshold:"},
         {frag_value, Kind::label, {130, 126, 30, 10}},
         {frag_low, Kind::label, {16, 143, 22, 10}, align_right, "", "256"},
         {frag_slider, Kind::slider, {42, 140, 260, 16}},
         {frag_high, Kind::label, {306, 143, 30, 10}, style_none, "", "2346"},
         {rts_label, Kind::label, {16, 163, 110, 10}, style_none, "_STATIC_07", "RTS/CTS Threshold:"},
         {rts_value, Kind::label, {130, 163, 30, 10}},
         {rts_low, Kind::label, {16, 180, 22, 10}, align_right, "", "256"},
         {rts_slider, Kind::slider, {42, 177, 260, 16}},
         {rts_high, Kind::label, {306, 180, 30, 10}, style_none, "", "2346"},
         {use_default, Kind::button, {7, 208, 64, 15}, style_none, "_DEFAULT", "Use &Default"},
         {IDOK, Kind::button, {226, 208, 56, 15}, default_button, "_OK", "OK"},
         {IDCANCEL, Kind::button, {289, 208, 56, 15}, style_none, "_CANCEL", "Cancel"}}};
    return layout;
}

const DialogLayout& start_adhoc_layout()
{
    using namespace adhoc_ids;
    static const DialogLayout layout{
        StartAdhoc::resource, StartAdhoc::section, 180, 85, "MS Sans Serif", 8, "Ad Hoc Setting", false,
        {{start_label, Kind::label, {10, 12, 52, 12}, center_vertically, "_STATIC_01", "Start AdHoc:"},
         {start_mode, Kind::drop_down, {66, 12, 104, 50}},
         {channel_label, Kind::label, {10, 32, 52, 12}, center_vertically, "_STATIC_02", "Channel:"},
         {channel, Kind::drop_down, {66, 32, 104, 90}},
         {IDOK, Kind::button, {30, 60, 56, 15}, default_button, "MISC:_OK", "OK"},
         {IDCANCEL, Kind::button, {94, 60, 56, 15}, style_none, "MISC:_CANCEL", "Cancel"}}};
    return layout;
}

// ---- Advanced Settings ----

namespace {

using namespace advanced_ids;

// The four mode check boxes, in the order the defaults and ad hoc mode treat them alike.
constexpr std::array<ControlId, 4> kModeBoxes{mode_mimo240, mode_mimo126, mode_11g, mode_11b};

bool checked(View& v, ControlId id)
{
    return v.check(id) == Check::checked;
}

void set_checked(View& v, ControlId id, bool on)
{
    v.set_check(id, on ? Check::checked : Check::unchecked);
}

// A stored threshold as the slider shows it: below the range is the largest value.
int slider_value(std::uint32_t stored)
{
    if (stored < std::uint32_t(kThresholdLow) || stored > std::uint32_t(kThresholdHigh))
        return kThresholdHigh;
    return int(stored);
}

// The number a rate item starts with; 0 when it starts with none.
int leading_number(std::string_view text)
{
    int n = 0;
    for (char c : text) {
        if (c < '0' || c > '9' || n > 100000)
            break;
        n = n * 10 + (c - '0');
    }
    return n;
}

// A stored index at or beyond the item count selects the first item; for example, 5 in a
// three-item list selects item 0.
void select_index(View& v, ControlId id, std::uint32_t index)
{
    const int count = int(v.items(id).size());
    v.select(id, index < std::uint32_t(count) ? int(index) : 0);
}

}  // namespace

AdvancedSetting::AdvancedSetting(const Language& language, const ProfileExtRecord& record, bool adhoc)
    : Dialog(advanced_setting_layout()), language_(language), record_(record), adhoc_(adhoc)
{
}

std::string AdvancedSetting::rate_text(std::string_view number) const
{
    return std::string(number) + misc_text(language_, "_MBPS", kFragmentSize);
}

// Item 0 is always "_RATE_01". 802.11g adds keys 2 to 9 and 802.11b adds keys 10 to 13, built as
// "_RATE_02" to "_RATE_13", so with both checked the list holds 13 items. Key 11 is shown through
// "_5_5", and every number gets the "_MBPS" suffix.
void AdvancedSetting::build_rates()
{
    View& v = view();
    v.clear_items(rate);
    v.add_item(rate, ui_text(language_, section, "_RATE_01", kNameSize));
    auto add = [&](int first, int last) {
        for (int i = first; i <= last; ++i) {
            const std::string key = (i < 10 ? "_RATE_0" : "_RATE_") + std::to_string(i);
            // 5.5 Mbps is written with this section's own fragment.
            const std::string number = i == 11 ? ui_text(language_, section, "_5_5", kFragmentSize)
                                               : ui_text(language_, section, key, kNameSize);
            v.add_item(rate, rate_text(number));
        }
    };
    if (checked(v, mode_11g))
        add(2, 9);
    if (checked(v, mode_11b))
        add(10, 13);
}

// Finds the item the stored rate stands for: 11 is the 5.5 item, and any other value is halved, so
// 108 looks up "54" followed by the suffix. A value of 0, or one the current list lacks, selects
// item 0.
void AdvancedSetting::select_rate(std::uint32_t value)
{
    View& v = view();
    int index = 0;
    if (value == 11)
        index = v.find_item(rate, rate_text(ui_text(language_, section, "_5_5", kFragmentSize)));
    else if (value != 0)
        index = v.find_item(rate, rate_text(std::to_string(value / 2)));
    v.select(rate, index < 0 ? 0 : index);
}

// The modes are checked before build_rates runs, because the rate list depends on them; the stored
// rate is selected only after the list is built.
bool AdvancedSetting::on_init()
{
    View& v = view();
    pages::set_layout_texts(language_, v, layout(), "_TITLE");
    auto fill = [&](ControlId id, const char* stem, int count) {
        for (int i = 1; i <= count; ++i)
            v.add_item(id, ui_text(language_, section, stem + std::to_string(i), kNameSize));
    };
    fill(preamble, "_PREAMBLE_0", 3);
    fill(density, "_DENSITY_0", 3);
    fill(power, "_POWER_0", 2);
    select_index(v, preamble, record_.preamble);
    select_index(v, density, record_.density);
    select_index(v, power, record_.tx_power);
    set_checked(v, mode_mimo240, record_.mode_mimo240 != 0);
    set_checked(v, mode_mimo126, record_.mode_mimo126 != 0);
    set_checked(v, mode_11g, record_.mode_11g != 0);
    set_checked(v, mode_11b, record_.mode_11b != 0);
    build_rates();
    select_rate(record_.tx_rate);
    for (ControlId slider : {frag_slider, rts_slider})
        v.set_range(slider, kThresholdLow, kThresholdHigh);
    v.set_position(frag_slider, slider_value(record_.frag_threshold));
    v.set_position(rts_slider, slider_value(record_.rts_threshold));
    for (ControlId label : {frag_value, rts_value})
        v.set_colors(label, rgb(0, 0, 255), button_face);
    show_slider_value(frag_slider, frag_value);
    show_slider_value(rts_slider, rts_value);
    // In ad hoc mode the power and wireless-mode choices are shown but cannot be changed.
    if (adhoc_) {
        v.enable(power, false);
        for (ControlId box : kModeBoxes)
            v.enable(box, false);
    }
    return true;
}

void AdvancedSetting::show_slider_value(ControlId slider, ControlId label)
{
    view().set_text(label, std::to_string(view().position(slider)));
}

// Slider moves come here with the slider's id and refresh its number label; a mode box acts only
// on a click notification.
void AdvancedSetting::on_command(ControlId id, int notification)
{
    switch (id) {
    case frag_slider:
        show_slider_value(frag_slider, frag_value);
        return;
    case rts_slider:
        show_slider_value(rts_slider, rts_value);
        return;
    case use_default:
        use_defaults();
        return;
    case mode_mimo240:
    case mode_mimo126:
    case mode_11g:
    case mode_11b:
        if (notification == BN_CLICKED)
            mode_clicked(id);
        return;
    default:
        return;
    }
}

// Checking 240 checks every other mode, and checking 126 checks 11g and 11b. Unchecking 126
// unchecks 240, and unchecking 11g or 11b unchecks both MIMO modes. If that would leave neither
// 11g nor 11b checked, the box is checked again after the error and the rate list is left as it
// was.
void AdvancedSetting::mode_clicked(ControlId id)
{
    View& v = view();
    const bool on = checked(v, id);
    if (id == mode_mimo240 && on) {
        for (ControlId box : {mode_mimo126, mode_11g, mode_11b})
            set_checked(v, box, true);
    } else if (id == mode_mimo126) {
        if (on) {
            set_checked(v, mode_11g, true);
            set_checked(v, mode_11b, true);
        } else {
            set_checked(v, mode_mimo240, false);
        }
    } else if ((id == mode_11g || id == mode_11b) && !on) {
        set_checked(v, mode_mimo240, false);
        set_checked(v, mode_mimo126, false);
        if (!checked(v, mode_11g) && !checked(v, mode_11b)) {
            pages::show_error(language_, misc_text(language_, "_ERR_RADIONOTSELECTED"), "_TITLE_WIRELESS");
            set_checked(v, id, true);
            return;
        }
    }
    // The rates follow the modes; the rate shown stays when the new list still has it.
    const std::string shown = v.text(rate);
    build_rates();
    const int again = v.find_item(rate, shown);
    v.select(rate, again < 0 ? 0 : again);
}

// Preamble item 2, the first density and power items, all modes, the first rate, and both
// thresholds at kThresholdHigh.
void AdvancedSetting::use_defaults()
{
    View& v = view();
    v.select(preamble, 2);
    v.select(density, 0);
    v.select(power, 0);
    for (ControlId box : kModeBoxes)
        set_checked(v, box, true);
    build_rates();
    v.select(rate, 0);
    v.set_position(frag_slider, kThresholdHigh);
    v.set_position(rts_slider, kThresholdHigh);
    show_slider_value(frag_slider, frag_value);
    show_slider_value(rts_slider, rts_value);
}

// With no selection, selection() is taken as 0. A rate at index 0 or none stores 0; the 5.5 item,
// recognized by its text before the first 'M', stores 11; any other item stores twice its number.
void AdvancedSetting::on_ok()
{
    View& v = view();
    auto selection = [&](ControlId id) { return std::uint32_t(std::max(v.selection(id), 0)); };
    record_.preamble = selection(preamble);
    record_.density = selection(density);
    record_.tx_power = selection(power);
    const int r = v.selection(rate);
    const std::string text = v.text(rate);
    if (r <= 0)
        record_.tx_rate = 0;
    else if (text.substr(0, text.find('M')) == ui_text(language_, section, "_5_5", kFragmentSize))
        record_.tx_rate = 11;
    else
        record_.tx_rate = std::uint32_t(2 * leading_number(text));
    record_.mode_mimo240 = checked(v, mode_mimo240) ? 1 : 0;
    record_.mode_mimo126 = checked(v, mode_mimo126) ? 1 : 0;
    record_.mode_11g = checked(v, mode_11g) ? 1 : 0;
    record_.mode_11b = checked(v, mode_11b) ? 1 : 0;
    record_.frag_threshold = std::uint32_t(v.position(frag_slider));
    record_.rts_threshold = std::uint32_t(v.position(rts_slider));
    end(IDOK);
}

// ---- Ad Hoc Setting ----

StartAdhoc::StartAdhoc(const Language& language, int adhoc_mode, int channel, std::string country)
    : Dialog(start_adhoc_layout()), language_(language), adhoc_mode_(adhoc_mode), channel_(channel),
      country_(std::move(country))
{
}

// Only one start mode is offered. When the region allows it, the automatic item comes first, and a
// stored channel not in the list, such as 0, selects item 0.
bool StartAdhoc::on_init()
{
    using namespace adhoc_ids;
    View& v = view();
    pages::set_layout_texts(language_, v, layout(), "_TITLE");
    v.add_item(start_mode, ui_text(language_, section, "_MODE_03", kNameSize));
    v.select(start_mode, 0);
    const RegionChannels region = region_channels(country_);
    if (region.automatic)
        v.add_item(adhoc_ids::channel, ui_text(language_, section, "_CHANNEL_AUTO", kNameSize));
    for (int c : region.channels())
        v.add_item(adhoc_ids::channel, std::to_string(c));
    const int found = v.find_item(adhoc_ids::channel, std::to_string(channel_));
    v.select(adhoc_ids::channel, found < 0 ? 0 : found);
    return true;
}

// The automatic item saves channel 0; any other item saves the number its text begins with.
void StartAdhoc::on_ok()
{
    using namespace adhoc_ids;
    View& v = view();
    adhoc_mode_ = std::max(v.selection(start_mode), 0);
    const std::string text = v.text(adhoc_ids::channel);
    channel_ = text == ui_text(language_, section, "_CHANNEL_AUTO", kNameSize) ? 0 : leading_number(text);
    end(IDOK);
}

}  // namespace orbx420
