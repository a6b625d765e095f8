/*
 * Two modal dialogs choose whether the Windows XP wireless zero configuration service or this
 * utility manages the adapter. The first offers a radio choice. On OK it turns zero configuration
 * on or off through RadioControl and may write the product value "DisplaySelectUtility". The
 * second marks the service as the manager when it opens and closes itself as cancelled when the
 * timer finds the adapter unplugged. Its Yes/No answer goes to AppState and to the "QbNoAsk"
 * product value. Each layout is a function-local static built on first use.
 */
#include "orbx420/coexistence.h"

#include "orbx420/utility.h"
#include "pixels.h"

namespace orbx420 {

namespace {

constexpr ui::Color white = ui::rgb(0xFF, 0xFF, 0xFF);

constexpr const char* zero_config_text =
    // The message breaks its line after the first sentence's comma.
    "To fully control your ORBX420 adapter using the VENTORA CLEAR BEACON,\r\n"
    "you need to deselect the Windows XP Wireless Network Configuration Utility.\r\n\r\n"
    "To choose the VENTORA CLEAR BEACON , click Yes to proceed.";

}  // namespace

const ui::DialogLayout& select_utility_layout()
{
    using ui::Kind;
    using C = CSelectUtilityZero;
    // Built once and shared by every instance; each control's key names the language entry that
    // on_init looks up for it.
    static const ui::DialogLayout layout{
        C::resource, "IDD_SELECTZERO", 505 * 4 / 6, 335 * 8 / 13, "MS Shell Dlg", 8,
        "Select a Wireless Utility", false,
        {{C::picture, Kind::picture, from_pixels(0, 0, 505, 280), ui::style_none, "", "", 173},
         {C::message, Kind::label, from_pixels(35, 70, 350, 50), ui::multiline, "_STATIC_01",
          "Both the VENTORA product and Microsoft Windows XP include software you can use to manage "
          "your wireless connections. You must choose one or the other."},
         {C::utility, Kind::radio, from_pixels(35, 130, 440, 20), ui::group_start, "_STATIC_02",
          "VENTORA Configuration Assistant (Recommended)"},
         {C::windows, Kind::radio, from_pixels(35, 153, 270, 50), ui::style_none, "_STATIC_03",
          "Windows XP Wireless Zero Configuration"},
         {C::dont_ask, Kind::check_box, from_pixels(35, 235, 250, 35), ui::style_none, "_STATIC_04",
          "Don't show this message again"},
         {ui::IDOK, Kind::button, from_pixels(325, 295, 75, 22), ui::default_button, "MISC:_OK", "OK"}}};
    return layout;
}

CSelectUtilityZero::CSelectUtilityZero(const Language& language, RadioControl& radio)
    : ui::Dialog(select_utility_layout()), language_(language), radio_(radio)
{
}

bool CSelectUtilityZero::on_init()
{
    ui::View& v = view();
    const auto section = layout().section;
    language_.set_dialog_text(v, 0, TextTarget::caption, section, "_TITLE");
    // Each of these four controls takes its text from the dialog's language section under its
    // layout key, with white text on a transparent background. find(id) must find every id, since
    // its result is dereferenced.
    for (const ui::ControlId id : {message, utility, windows, dont_ask}) {
        language_.set_dialog_text(v, id, TextTarget::control, section, layout().find(id)->key);
        v.set_colors(id, white, ui::transparent);
    }
    // OK's text comes from the shared misc section, not from the dialog's own section.
    language_.set_dialog_text(v, ui::IDOK, TextTarget::control, kMiscSection, "_OK");
    // The utility radio starts selected within the group that runs from utility to windows.
    v.check_radio(utility, windows, utility);
    return true;
}

void CSelectUtilityZero::on_ok()
{
    // Zero configuration is enabled only when the Windows radio is checked; the utility choice
    // disables it.
    radio_.RT_EnableZeroConfig(view().check(windows) == ui::Check::checked);
    // Only a checked box writes the value; an unchecked box leaves any stored value as it was.
    if (view().check(dont_ask) == ui::Check::checked)
        write_product_value("DisplaySelectUtility", "0");
    end(ui::IDOK);
}

const ui::DialogLayout& zero_config_layout()
{
    using ui::Kind;
    using C = CZeroConfig;
    static const ui::DialogLayout layout{
        C::resource, "", 290, 90, "MS Shell Dlg", 8, "Disable Windows XP Configuration Manager", false,
        {{C::message, Kind::label, {10, 8, 270, 52}, ui::multiline, "", zero_config_text},
         {C::dont_ask, Kind::check_box, {10, 70, 140, 10}, ui::style_none, "", "Don't show this message again"},
         {C::yes, Kind::button, {172, 68, 50, 14}, ui::default_button, "", "Yes"},
         {C::no, Kind::button, {230, 68, 50, 14}, ui::style_none, "", "No"}}};
    return layout;
}

CZeroConfig::CZeroConfig(RadioControl& radio, AppState& app, std::function<void()> quit)
    : ui::Dialog(zero_config_layout()), radio_(radio), app_(app), quit_(std::move(quit))
{
}

bool CZeroConfig::on_init()
{
    // Until an answer comes, the service counts as the manager of the adapter.
    app_.service_manages = true;
    return true;
}

void CZeroConfig::on_timer()
{
    // Polled on each timer tick: an unplugged adapter ends the dialog as cancelled, then calls the
    // quit callback if one was given.
    if (radio_.RT_IsUnplug()) {
        end(ui::IDCANCEL);
        if (quit_)
            quit_();
    }
}

void CZeroConfig::on_command(ui::ControlId id, int)
{
    // Other commands, the check box included, are ignored here.
    if (id == yes || id == no)
        answer(id == yes);
}

void CZeroConfig::answer(bool utility)
{
    // Yes (the utility) turns zero configuration off, while No leaves it alone. service_manages
    // ends up false for Yes and true for No.
    if (utility)
        radio_.RT_EnableZeroConfig(false);
    app_.service_manages = !utility;
    // The value is written on both answers: "1" when the box is checked, "0" otherwise, so an
    // unchecked box clears an earlier "1".
    write_product_value("QbNoAsk", view().check(dont_ask) == ui::Check::checked ? "1" : "0");
    // The result tells the caller which button was pressed: IDYES for Yes, IDNO for No.
    end(utility ? ui::IDYES : ui::IDNO);
}

}  // namespace orbx420
