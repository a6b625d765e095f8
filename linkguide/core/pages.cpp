/*
 * Drives the pages of a wireless setup wizard. Each page is a `WizardPage` dialog that reads its
 * texts from the context's text table under its layout's section. All pages share one state object
 * held by the context: a page reads its earlier choices from it, writes the user's new ones back,
 * records the next page with `select_page`, and ends with IDOK to go on or IDCANCEL to stop the
 * run. The network list fills the shared scan table from a survey callback. Later pages route on
 * the chosen record and the hidden-network counts. Some steps also persist product values such as
 * the country and setup status.
 */
#include "linkguide/pages.h"

#include "linkguide/handoff.h"
#include "linkguide/wizard_store.h"
#include "orbx420/product_values.h"
#include "orbx420/profile_keys.h"
#include "orbx420/wizard_link.h"
#include "winhost/message_box.h"

#include <algorithm>
#include <cctype>

namespace linkguide {

using orbx420::read_product_value;
using orbx420::write_product_value;
using ui::Check;
using ui::ControlId;

namespace {

// Step labels that are not the current step are drawn in this grey, while the current step and
// ordinary texts are black.
constexpr ui::Color kBlack = ui::rgb(0, 0, 0);
constexpr ui::Color kWhite = ui::rgb(255, 255, 255);
constexpr ui::Color kGrey = ui::rgb(220, 220, 220);
// The list order is the meaning of `state_.country_index`: index 0 and 1 map to these first two
// names, and every other selection maps to the third.
constexpr const char* kCountries[] = {"Asia", "Australia", "Europe"};
constexpr int kWepPassphraseLimit = 32;
// A WPA passphrase needs at least 8 characters before Next is enabled, and the edit fields cap it
// at 63.
constexpr int kWpaMin = 8, kWpaLimit = 63;
constexpr int kSsidLimit = 32;
constexpr int kProfileNameLimit = 32;
// `shorten` keeps this many characters before it appends "...".
constexpr std::size_t kShownChars = 12;

// Builds the caption key from a page's first text key by replacing its last three characters with
// "000". For example, "10010" becomes "10000" and "1A010" becomes "1A000". A key shorter than
// three characters comes back unchanged.
std::string caption_key(std::string_view first_key)
{
    std::string key(first_key);
    if (key.size() >= 3)
        key.replace(key.size() - 3, 3, "000");
    return key;
}

// Each byte goes through unsigned char so that bytes above 127 never reach `toupper` as negative
// values. `next()` uses the result to match a profile name against "DEFAULT" regardless of case.
std::string upper(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return out;
}

// Only the space character counts as blank, so a tab counts as content. An empty text returns
// false.
bool has_non_space(std::string_view text)
{
    return std::any_of(text.begin(), text.end(), [](char c) { return c != ' '; });
}

}  // namespace

// Texts of up to 12 characters pass unchanged. A longer text keeps its first 12 characters plus
// "...", so a 20-character name shows as 15 characters. The length is counted in bytes.
std::string shorten(std::string_view text)
{
    if (text.size() <= kShownChars)
        return std::string(text);
    return std::string(text.substr(0, kShownChars)) + "...";
}

// ---- the frame ----

WizardPage::WizardPage(const ui::DialogLayout& layout, WizardContext& context)
    : ui::Dialog(layout), ctx_(context), state_(context.state)
{
}

// The window caption comes from the first entry's key, after `caption_key`, and falls back to
// `kDefaultCaption`. Each control's text is looked up in the same section; a missing fallback
// becomes an empty string. An empty span leaves the caption and every control untouched.
void WizardPage::set_texts(std::span<const Text> texts)
{
    const std::string_view section = layout().section;
    if (!texts.empty())
        view().set_caption(ctx_.text(section, caption_key(texts.front().key), kDefaultCaption));
    for (const Text& t : texts)
        view().set_text(t.id, ctx_.text(section, t.key, t.fallback ? t.fallback : ""));
}

// Gives the listed controls black text, with a background chosen by whether the layout holds
// `kBackgroundPicture`.
void WizardPage::on_white(std::span<const ControlId> ids)
{
    // On a page, the white is the page's picture's, which shows through the texts: a white box
    // would cut the picture's artwork where a text lies over it.
    const ui::Color background = layout().find(kBackgroundPicture) ? ui::transparent : kWhite;
    for (ControlId id : ids)
        view().set_colors(id, kBlack, background);
}

// The labels are numbered 1 to 4 against `current`: only the label at index `current - 1` is
// black. For example, `current` 2 paints `labels[1]` black and shows picture 141. The step picture
// changes only for steps 1 to 3, so step 4 keeps whatever picture the layout already shows.
void WizardPage::show_step(const std::array<ControlId, 4>& labels, int current)
{
    for (int i = 0; i < 4; ++i)
        view().set_colors(labels[static_cast<std::size_t>(i)], i + 1 == current ? kBlack : kGrey, ui::transparent);
    static constexpr int pictures[] = {138, 141, 142};
    if (current >= 1 && current <= 3)
        view().set_image(kStepPicture, pictures[current - 1]);
}

// Moving the default button along with the enabled state keeps Enter from pressing a disabled
// Next; the fallback button takes the default instead.
void WizardPage::enable_next(ControlId next, bool on, ControlId otherwise_default)
{
    view().enable(next, on);
    set_default(on ? next : otherwise_default);
}

// The chosen page number goes into shared state before the dialog ends, so whatever runs the
// wizard after IDOK reads it from there.
void WizardPage::select_and_close(int page_number)
{
    state_.select_page(page_number);
    end(ui::IDOK);
}

// ---- page 0: country ----

CCountryPage::CCountryPage(WizardContext& c) : WizardPage(layout_of(resource), c) {}

bool CCountryPage::on_init()
{
    // Both the control number and the text key matter: `set_texts` takes the caption key from the
    // first entry.
    static const Text texts[] = {{1180, "10010"}, {1181, "10020"}, {1182, "10030"}, {1184, "10040"},
                                 {1185, "10050"}, {1186, "10060"}, {1178, "10070", "Agree"},
                                 {1179, "10080", "Cancel"}};
    set_texts(texts);
    static const ControlId white[] = {1180, 1181, 1182, 1184, 1185, 1186};
    on_white(white);
    // The combo is rebuilt in `kCountries` order, so the restored index lines up with the names.
    view().clear_items(1183);
    for (const char* country : kCountries)
        view().add_item(1183, country);
    view().select(1183, state_.country_index);
    set_default(1178);
    return true;
}

void CCountryPage::on_command(ControlId id, int notification)
{
    // A selection of -1, or any index above 1, is stored as 2. This keeps `country_index` inside
    // `kCountries` before it is used to index the array just below.
    if (id == 1183 && notification == ui::CBN_SELCHANGE) {
        const int chosen = view().selection(1183);
        state_.country_index = chosen == 0 || chosen == 1 ? chosen : 2;
        // The country is persisted on every change, not only when the page closes.
        write_product_value(orbx420::kCountryValue, kCountries[state_.country_index]);
        view().set_focus(1178);
        ctx_.pause(200);
        return;
    }
    if (id == 1178 && notification == ui::BN_CLICKED) {
        // An OS version from 0 to 5 skips the utility choice and goes straight to the help page;
        // any other value, including a negative one, goes to the utility choice.
        const int os = ctx_.machine.os_version();
        select_and_close(os >= 0 && os <= 5 ? page::help : page::select_utility);
        return;
    }
    if (id == 1179 && notification == ui::BN_CLICKED) {
        // Cancelling here records that the run did not end on the utility-choice page.
        state_.ended_on_utility_choice = false;
        end(ui::IDCANCEL);
    }
}

// ---- page 16: managing program ----

CSelectUtilityPage::CSelectUtilityPage(WizardContext& c) : WizardPage(layout_of(resource), c) {}

bool CSelectUtilityPage::on_init()
{
    // The wireless service is started before any product value is read.
    ctx_.machine.start_wireless_service();
    // A country the list cannot show (the United States, whose first run skips the country
    // page) is kept: the list's country would open channels the region must not use.
    const std::string stored = read_product_value(orbx420::kCountryValue);
    // The stored country is overwritten only when it is empty or already one of the three list
    // names. The clamp keeps the index valid even if the state holds a value outside 0 to 2.
    if (stored.empty() || std::find(std::begin(kCountries), std::end(kCountries), stored) != std::end(kCountries))
        write_product_value(orbx420::kCountryValue, kCountries[std::clamp(state_.country_index, 0, 2)]);
    const std::string display = read_product_value(orbx420::kDisplaySelectUtilityValue);
    // Only the exact strings "1" and "0" change `show_utility_choice`; any other stored value
    // leaves the earlier setting.
    if (display == "1")
        state_.show_utility_choice = 1;
    else if (display == "0")
        state_.show_utility_choice = 0;
    static const Text texts[] = {{1002, "12010"}, {1003, "12020"}, {1004, "12030"},
                                 {1001, "12060", "&Next >"}, {1006, "12070", "Finish"}};
    set_texts(texts);
    // Splits the loaded text at its first " (": the part before stays on the radio button, and the
    // part from "(" on goes to `kRadioNote`. For example, "Abc (def)" gives "Abc" and "(def)".
    // Without the bracket, `substr(0, npos)` keeps the whole text and the note is emptied.
    const std::string windows = view().text(1004);
    const auto bracket = windows.find(" (");
    view().set_text(1004, windows.substr(0, bracket));
    view().set_text(kRadioNote, bracket == std::string::npos ? "" : windows.substr(bracket + 1));
    // Persists the setup status for this page before the radio state is applied.
    write_product_value(orbx420::kSetupStatusValue, "2");
    ctx_.pause(200);
    follow_choice();
    static const ControlId white[] = {1002, 1003, 1004, kRadioNote};
    on_white(white);
    view().set_focus(1001);
    return true;
}

// Exactly one of Next (1001) and Finish (1006) is visible and default at a time: Next with 1003
// checked when `utility_chosen` is 1, and Finish with 1004 checked otherwise.
void CSelectUtilityPage::follow_choice()
{
    const bool utility = state_.utility_chosen == 1;
    view().check_radio(1003, 1004, utility ? 1003 : 1004);
    view().show(1001, utility);
    view().show(1006, !utility);
    set_default(utility ? 1001 : 1006);
}

void CSelectUtilityPage::on_command(ControlId id, int notification)
{
    if (notification != ui::BN_CLICKED)
        return;
    switch (id) {
    case 1003:
        state_.utility_chosen = 1;
        follow_choice();
        return;
    case 1004:
        state_.utility_chosen = 0;
        follow_choice();
        return;
    // Next leads to the help page and sends `windows_service` with 0. Finish marks setup done,
    // sends `windows_service` with 1, and ends the run through `on_cancel`.
    case 1001:
        state_.select_page(page::help);
        ctx_.utility.send(orbx420::wizard_message::windows_service, 0);
        end(ui::IDOK);
        return;
    case 1006:
        write_product_value(orbx420::kSetupStatusValue, orbx420::kSetupDone);
        ctx_.pause(200);
        ctx_.utility.send(orbx420::wizard_message::windows_service, 1);
        on_cancel();
        return;
    default:
        return;
    }
}

// Every way this page ends with IDCANCEL, including Finish, records that the run ended on the
// utility choice.
void CSelectUtilityPage::on_cancel()
{
    state_.ended_on_utility_choice = true;
    end(ui::IDCANCEL);
}

// ---- page 17: help ----

CHelpPage::CHelpPage(WizardContext& c) : WizardPage(layout_of(resource), c) {}

bool CHelpPage::on_init()
{
    static const Text texts[] = {{1006, "13010"},
                                 {1007, "13040", "Yes (Recommended)"},
                                 {1008, "13050", "No, I want to configure it myself."},
                                 {1009, "13060", "< &Back"},
                                 {1010, "13070", "Finish"}};
    set_texts(texts);
    // Setup status for this page is written on each open.
    write_product_value(orbx420::kSetupStatusValue, "3");
    ctx_.pause(200);
    // Any `help_wanted` value other than 1 shows "No" checked.
    view().check_radio(1007, 1008, state_.help_wanted == 1 ? 1007 : 1008);
    view().show(1009, true);
    view().show(1010, true);
    static const ControlId white[] = {1006, 1007, 1008};
    on_white(white);
    view().set_focus(1010);
    set_default(1010);
    return true;
}

void CHelpPage::on_command(ControlId id, int notification)
{
    if (notification != ui::BN_CLICKED)
        return;
    // The radios only record the answer; Finish is the only button that acts on it.
    if (id == 1007)
        state_.help_wanted = 1;
    else if (id == 1008)
        state_.help_wanted = 0;
    else if (id == 1009)
        select_and_close(page::select_utility);
    else if (id == 1010) {
        // Setup is marked done before the branch, so both ways of finishing record it. A "Yes"
        // goes on to `route_networks`; a "No" ends the run.
        write_product_value(orbx420::kSetupStatusValue, orbx420::kSetupDone);
        if (state_.help_wanted == 1)
            select_and_close(page::route_networks);
        else
            end(ui::IDCANCEL);
    }
}

// ---- page 4: the network list ----

namespace {
// Step labels of this page, in the order `show_step` numbers them 1 to 4.
const std::array<ControlId, 4> kSteps4{1019, 1020, 1021, 1022};
}

CNetworkListPage::CNetworkListPage(WizardContext& c) : WizardPage(layout_of(resource), c) {}

bool CNetworkListPage::on_init()
{
    static const Text texts[] = {{1012, "14010"}, {1024, "14020"}, {1019, "14050"}, {1020, "14060"},
                                 {1021, "14070"}, {1022, "14080"}, {1013, "14090"}, {1014, "140A0"},
                                 {1023, "140B0"}};
    set_texts(texts);
    // Back (1013) and Next (1014) stay disabled until the survey callback reports its results.
    view().enable(1013, false);
    view().enable(1014, false);
    set_default(1023);
    // Turns on selection tracking, so list changes count from here until `next()` turns it off.
    state_.selection_tracking = true;
    state_.select_page(page::networks);
    // Earlier scan results are dropped each time the page opens. `pictures_` is cleared too,
    // because it runs parallel to the list rows.
    state_.scan = ScanTable{};
    view().clear_items(list);
    pictures_.clear();
    // The survey window's callback brings the result count to `survey_ready`. If the survey cannot
    // be opened, the list stays empty and only 1023 can act.
    if (ctx_.survey.open()) {
        ctx_.survey_window.open(view().caption(), [this](std::intptr_t n) { survey_ready(n); });
        ctx_.utility.send(orbx420::wizard_message::survey_request, 0);
    }
    static const ControlId white[] = {1012, 1024};
    on_white(white);
    show_step(kSteps4, 1);
    return true;
}

// Returns early if the page's window no longer exists, because the callback can run after the page
// has closed.
void CNetworkListPage::survey_ready(std::intptr_t count)
{
    if (!exists())
        return;
    // Rebuilds the list from the survey bytes. Row i shows record i as name, a tab, then signal,
    // and `pictures_[i]` holds its band picture.
    state_.scan = read_survey_block(ctx_.survey.bytes(), count);
    view().clear_items(list);
    pictures_.clear();
    for (int i = 0; i < state_.scan.count; ++i) {
        const RT_BSS_ENTRY& r = state_.scan.records[static_cast<std::size_t>(i)];
        view().add_item(list, list_text(r) + "\t" + signal_text(r));
        pictures_.push_back(band_picture(r));
    }
    // With no networks, Back becomes the only way onward besides 1023, and 1023 takes the default.
    view().enable(1013, state_.scan.count == 0);
    if (state_.scan.count == 0) {
        view().enable(1014, false);
        set_default(1023);
        return;
    }
    // With at least one network, the first row is preselected so that Next can act at once.
    state_.selected_index = 0;
    view().select(list, 0);
    view().enable(1014, true);
    set_default(1014);
    view().set_focus(list);
}

void CNetworkListPage::first_paint()
{
    // Runs only on a run started from the utility, and clears the flag so it happens once.
    if (!state_.called_from_utility)
        return;
    state_.called_from_utility = false;
    animate(true);
    if (state_.scan.count != 0)
        return;
    // The message is cut to 259 characters before it is shown.
    std::string message = ctx_.text("IDD_DLGMES", "00401");
    if (message.size() > 259)
        message.resize(259);
    winhost::MessageBox(nullptr, message.c_str(), view().caption().c_str(), winhost::MB_ICONERROR);
}

void CNetworkListPage::on_command(ControlId id, int notification)
{
    // A double click takes the selection and then advances, the same as pressing Next.
    if (id == list && (notification == ui::CBN_SELCHANGE || notification == ui::LBN_DBLCLK)) {
        const int chosen = view().selection(list);
        // Ignores the event while tracking is off, or when the index is -1 or past the scan count.
        if (!state_.selection_tracking || chosen < 0 || chosen >= state_.scan.count)
            return;
        state_.selected_index = chosen;
        view().enable(1014, true);
        set_default(1014);
        if (notification == ui::LBN_DBLCLK)
            next();
        return;
    }
    if (notification != ui::BN_CLICKED)
        return;
    // Next acts only while it is enabled, so a click that reaches it while disabled does nothing.
    if (id == 1014 && view().is_enabled(1014)) {
        next();
    } else if (id == 1013) {  // < Back: the run ends
        animate(false);
        end(ui::IDCANCEL);
    } else if (id == 1023) {
        end(ui::IDCANCEL);
    }
}

// Routes on the chosen record. A hidden network goes to the hidden page with an empty SSID. A
// record with privacy 0 is open and goes to saving a profile. Otherwise a record with no
// WPA-family security bits is WEP and gets the WEP notice, and the rest get the WPA notice. A
// notice selects the following page in its own `on_destroy`.
void CNetworkListPage::next()
{
    if (state_.selected_index < 0 || state_.selected_index >= state_.scan.count)
        return;
    const RT_BSS_ENTRY& r = state_.chosen();
    if (is_hidden(r)) {
        state_.chosen_ssid.clear();
        state_.select_page(page::hidden);
    } else if (r.m_nPrivacy == 0) {
        state_.clear_security();
        state_.chosen_ssid = ssid_of(r);
        state_.select_page(page::save_profile);
    } else if ((r.m_nSecurity & kSecurityWpaFamily) == 0) {
        state_.apply_wep_defaults();
        state_.chosen_ssid = ssid_of(r);
        CSecurityNotice notice(ctx_, false);
        ctx_.host.run_modal(notice);
    } else {
        // The WPA2 test comes second, so a record carrying both cipher masks ends up as WPA2. A
        // record with neither mask keeps the earlier flags.
        if (r.m_dwCipherFlags & kCipherWpaMask) {
            state_.wpa_psk = 1;
            state_.wpa2_psk = 0;
        }
        if (r.m_dwCipherFlags & kCipherWpa2Mask) {
            state_.wpa_psk = 0;
            state_.wpa2_psk = 1;
        }
        // Clears the WEP and open modes so that the save page's Back routes to the WPA passphrase.
        state_.wep_passphrase_mode = state_.wep_hex_mode = state_.no_security = 0;
        state_.hide_wpa_passphrase = 1;
        state_.chosen_ssid = ssid_of(r);
        CSecurityNotice notice(ctx_, true);
        ctx_.host.run_modal(notice);
    }
    // Every branch marks setup done and stops selection tracking before the page closes.
    write_product_value(orbx420::kSetupStatusValue, orbx420::kSetupDone);
    ctx_.pause(200);
    state_.selection_tracking = false;
    end(ui::IDOK);
}

// The survey window goes first because its callback reads the survey's bytes.
void CNetworkListPage::on_destroy()
{
    ctx_.survey_window.close();
    ctx_.survey.close();
}

// ---- the notices ----

CSecurityNotice::CSecurityNotice(WizardContext& c, bool wpa)
    : WizardPage(layout_of(wpa ? 136 : 137), c), wpa_(wpa)
{
}

bool CSecurityNotice::on_init()
{
    // Records the notice as the current page while it is open; `on_destroy` replaces this with the
    // next page.
    state_.select_page(wpa_ ? page::wpa_notice : page::wep_notice);
    if (wpa_) {
        // The two layouts put the OK button on different control numbers (1076 for WPA, 1075 for
        // WEP). Whichever one is made default here is what `on_command` matches.
        const Text texts[] = {{1077, state_.wpa_psk_chosen() ? "1A010" : "1A011"},
                              {1078, "1A020"}, {1079, "1A030"}, {1076, "1A040", "OK"}};
        set_texts(texts);
        static const ControlId white[] = {1077, 1078, 1079};
        on_white(white);
        set_default(1076);
    } else {
        // In this layout, 1076 is a text, not the OK button.
        static const Text texts[] = {{1074, "15010"}, {1076, "15020"}, {1077, "15030"},
                                     {1075, "15040", "OK"}};
        set_texts(texts);
        static const ControlId white[] = {1074, 1076, 1077};
        on_white(white);
        set_default(1075);
    }
    view().set_image(kNoticePicture, 140);
    return true;
}

void CSecurityNotice::on_command(ControlId id, int notification)
{
    // Its OK button has a number of its own, not IDOK.
    if (notification == ui::BN_CLICKED && id == default_button())
        end(ui::IDOK);
}

void CSecurityNotice::on_destroy()
{
    // However the notice closes, the security page comes next.
    state_.select_page(wpa_ ? page::wpa_passphrase : page::wep_option);
}

// ---- page 6: WEP input option ----

namespace {
// Step labels of the WEP option page.
const std::array<ControlId, 4> kSteps6{1040, 1029, 1030, 1031};
}

CWepOptionPage::CWepOptionPage(WizardContext& c) : WizardPage(layout_of(resource), c) {}

bool CWepOptionPage::on_init()
{
    static const Text texts[] = {{1034, "16010"}, {1023, "16020"}, {1040, "16050"}, {1029, "16060"},
                                 {1030, "16070"}, {1031, "16080"},
                                 {1035, "16090", "Passphrase (most common)"},
                                 {1036, "160A0", "HEX Key"}, {1032, "160B0"}, {1033, "160C0"},
                                 {1037, "160D0"}};
    set_texts(texts);
    state_.select_page(page::wep_option);
    // Only the exact pair passphrase = 1 and hex = 0 shows the passphrase radio. Every other pair
    // shows "HEX Key" checked without changing the state.
    const bool passphrase = state_.wep_passphrase_mode == 1 && state_.wep_hex_mode == 0;
    view().check_radio(1035, 1036, passphrase ? 1035 : 1036);
    static const ControlId white[] = {1034, 1023, 1035, 1036};
    on_white(white);
    show_step(kSteps6, 2);
    set_default(1033);
    return true;
}

void CWepOptionPage::on_command(ControlId id, int notification)
{
    if (notification != ui::BN_CLICKED)
        return;
    if (id == 1035) {
        state_.wep_passphrase_mode = 1;
        state_.wep_hex_mode = 0;
    } else if (id == 1036) {
        state_.wep_passphrase_mode = 0;
        state_.wep_hex_mode = 1;
    } else if (id == 1033) {
        // When the flags match neither pair, for example both 0, Next leaves the page open.
        if (state_.wep_passphrase_mode == 1 && state_.wep_hex_mode == 0)
            select_and_close(page::wep_passphrase);
        else if (state_.wep_passphrase_mode == 0 && state_.wep_hex_mode == 1)
            select_and_close(page::wep_hex);
    } else if (id == 1032) {
        // Back returns to the network list unless the chosen network is hidden and the hidden
        // networks are not all WEP. For example, with counts open 0, wep 2, wpa 0, wpa2 0, the
        // hidden page would offer only the WEP row, so it is skipped. Adding one open hidden
        // network leads back to the hidden page instead.
        const HiddenCounts& h = state_.scan.hidden;
        const bool wep_only = h.open == 0 && h.wep > 0 && h.wpa == 0 && h.wpa2 == 0;
        select_and_close(!is_hidden(state_.chosen()) || wep_only ? page::route_networks : page::hidden);
    } else if (id == 1037) {
        end(ui::IDCANCEL);
    }
}

// ---- page 7: WEP passphrase ----

namespace {
// Step labels of the WEP passphrase page.
const std::array<ControlId, 4> kSteps7{1047, 1048, 1049, 1050};
}

CWepPassphrasePage::CWepPassphrasePage(WizardContext& c) : WizardPage(layout_of(resource), c) {}

// Picks the edit field that is shown: the masked one while the passphrase is hidden, the plain one
// otherwise.
ControlId CWepPassphrasePage::visible_field() const
{
    return state_.hide_wep_passphrase ? masked : plain;
}

bool CWepPassphrasePage::on_init()
{
    static const Text texts[] = {{1038, "17010"}, {1039, "17020"}, {1047, "17040"}, {1048, "17050"},
                                 {1049, "17060"}, {1050, "17070"}, {1051, "17080"}, {1040, "17090"},
                                 {1041, "170A0"}, {1042, "170B0"}};
    set_texts(texts);
    state_.select_page(page::wep_passphrase);
    // Both fields always carry the same text, and only one is shown, so switching between them
    // loses nothing.
    view().set_masked(masked, true);
    for (ControlId f : {masked, plain}) {
        view().set_limit(f, kWepPassphraseLimit);
        view().set_text(f, state_.wep_passphrase);
    }
    view().show(masked, state_.hide_wep_passphrase != 0);
    view().show(plain, state_.hide_wep_passphrase == 0);
    view().set_check(hide, state_.hide_wep_passphrase ? Check::checked : Check::unchecked);
    const bool some = !state_.wep_passphrase.empty();
    // Next needs a non-empty passphrase; when it is off, the default falls back to Back (1040).
    enable_next(1041, some, 1040);
    view().set_focus(some ? 1041 : 1040);
    view().clear_items(size);
    view().add_item(size, "64 bits");
    view().add_item(size, "128 bits");
    view().select(size, state_.wep_passphrase_size);
    static const ControlId white[] = {1038, 1039, 1051};
    on_white(white);
    show_step(kSteps7, 2);
    return true;
}

void CWepPassphrasePage::on_command(ControlId id, int notification)
{
    if ((id == masked || id == plain) && notification == ui::EN_CHANGE) {
        state_.wep_passphrase = view().text(id);
        enable_next(1041, !state_.wep_passphrase.empty(), 1042);
        return;
    }
    // A selection other than 0 or 1, such as -1, is ignored. A real size change discards the
    // passphrase, because the keys derive from both the text and the size.
    if (id == size && notification == ui::CBN_SELCHANGE) {
        const int chosen = view().selection(size);
        if (chosen != 0 && chosen != 1)
            return;
        state_.wep_passphrase_size = chosen;
        state_.wep_passphrase.clear();
        view().set_text(masked, "");
        view().set_text(plain, "");
        enable_next(1041, false, 1042);
        return;
    }
    if (notification != ui::BN_CLICKED)
        return;
    if (id == hide) {
        // Reads the text from the field shown before the flag flips, then copies it into the field
        // that is about to be shown.
        state_.wep_passphrase = view().text(visible_field());
        state_.hide_wep_passphrase = view().check(hide) == Check::checked ? 1 : 0;
        view().set_text(visible_field(), state_.wep_passphrase);
        view().show(masked, state_.hide_wep_passphrase != 0);
        view().show(plain, state_.hide_wep_passphrase == 0);
    } else if (id == 1041 && view().is_enabled(1041)) {
        // The passphrase is cut to 32 characters. All four key texts are then derived from it at
        // the chosen size, every key size is set the same, and key 1 becomes current. An empty
        // text leaves the keys as they were.
        state_.wep_passphrase = view().text(visible_field()).substr(0, kWepPassphraseLimit);
        if (!state_.wep_passphrase.empty()) {
            const bool big = state_.wep_passphrase_size == 1;
            state_.key_texts = orbx420::wep_passphrase_key_texts(
                state_.wep_passphrase, big ? orbx420::WepBits::bits128 : orbx420::WepBits::bits64);
            state_.key_sizes.fill(big ? 1 : 0);
            state_.key_index = 0;
            state_.current_key_text = state_.key_texts[0];
        }
        select_and_close(page::save_profile);
    } else if (id == 1040) {
        select_and_close(page::wep_option);
    } else if (id == 1042) {
        end(ui::IDCANCEL);
    }
}

// ---- page 9: WEP hex keys ----

namespace {
const std::array<ControlId, 4> kSteps9{1063, 1064, 1065, 1066};
// The required hex digit count: 26 for size 1 (128 bits) and 10 otherwise (64 bits), that is 104
// and 40 key bits in WEP.
int hex_length(int size) { return size == 1 ? 26 : 10; }
}  // namespace

CWepHexPage::CWepHexPage(WizardContext& c) : WizardPage(layout_of(resource), c) {}

ControlId CWepHexPage::visible_field() const { return state_.hide_hex_key ? masked : plain; }

// Applies the current size to both edit limits and to the size list. Next is enabled only once the
// current key has enough digits; for example, a 128-bit key with 20 digits keeps it off. On open
// the fallback default is Back (1067); afterwards it is Cancel (1069).
void CWepHexPage::follow_size(bool on_open)
{
    const int need = hex_length(state_.hex_key_size);
    for (ControlId f : {masked, plain})
        view().set_limit(f, need);
    view().select(size, state_.hex_key_size);
    const bool full = static_cast<int>(state_.current_key_text.size()) >= need;
    enable_next(1068, full, on_open ? 1067 : 1069);
}

bool CWepHexPage::on_init()
{
    static const Text texts[] = {{1054, "19010"}, {1058, "19020"}, {1063, "19080"}, {1064, "19090"},
                                 {1065, "190A0"}, {1066, "190B0"}, {1071, "190C0"}, {1067, "190D0"},
                                 {1068, "190E0"}, {1069, "190F0"}};
    set_texts(texts);
    state_.select_page(page::wep_hex);
    // Four fixed key slots; `key_index` selects which one the edit fields show.
    view().clear_items(key);
    for (const char* k : {"Key 1", "Key 2", "Key 3", "Key 4"})
        view().add_item(key, k);
    view().select(key, state_.key_index);
    view().clear_items(size);
    view().add_item(size, "64 bits");
    view().add_item(size, "128 bits");
    view().set_masked(masked, true);
    for (ControlId f : {masked, plain})
        view().set_text(f, state_.current_key_text);
    view().show(masked, state_.hide_hex_key != 0);
    view().show(plain, state_.hide_hex_key == 0);
    view().set_check(hide, state_.hide_hex_key ? Check::checked : Check::unchecked);
    follow_size(true);
    view().set_focus(default_button());
    static const ControlId white[] = {1054, 1058, 1071};
    on_white(white);
    show_step(kSteps9, 2);
    return true;
}

void CWepHexPage::on_command(ControlId id, int notification)
{
    // Clamped so that the key arrays are never indexed outside 0 to 3, whatever `key_index` holds.
    const auto k = static_cast<std::size_t>(std::clamp(state_.key_index, 0, 3));
    if ((id == masked || id == plain) && notification == ui::EN_CHANGE) {
        // Each edit is stored into the current slot together with the size in force, so switching
        // slots later restores both.
        state_.current_key_text = view().text(id);
        state_.key_texts[k] = state_.current_key_text;
        state_.key_sizes[k] = state_.hex_key_size;
        follow_size(false);
        return;
    }
    // Loads the chosen slot's text and size into the fields. `follow_size` then updates the limits
    // and Next for that slot.
    if (id == key && notification == ui::CBN_SELCHANGE) {
        const int chosen = view().selection(key);
        if (chosen < 0 || chosen > 3)
            return;
        state_.key_index = chosen;
        const auto c = static_cast<std::size_t>(chosen);
        state_.current_key_text = state_.key_texts[c];
        state_.hex_key_size = state_.key_sizes[c];
        view().set_text(masked, state_.current_key_text);
        view().set_text(plain, state_.current_key_text);
        follow_size(false);
        return;
    }
    // A size change empties only the current slot, because its digits no longer fit the new
    // length.
    if (id == size && notification == ui::CBN_SELCHANGE) {
        const int chosen = view().selection(size);
        if (chosen != 0 && chosen != 1)
            return;
        state_.hex_key_size = chosen;
        state_.key_texts[k].clear();
        state_.current_key_text.clear();
        view().set_text(masked, "");
        view().set_text(plain, "");
        follow_size(false);
        return;
    }
    if (notification != ui::BN_CLICKED)
        return;
    if (id == hide) {
        // Same handover as the passphrase page: read from the old visible field, then write into
        // the new one.
        state_.current_key_text = view().text(visible_field());
        state_.hide_hex_key = view().check(hide) == Check::checked ? 1 : 0;
        view().set_text(visible_field(), state_.current_key_text);
        view().show(masked, state_.hide_hex_key != 0);
        view().show(plain, state_.hide_hex_key == 0);
    } else if (id == 1068 && view().is_enabled(1068)) {
        select_and_close(page::save_profile);
    } else if (id == 1067) {
        select_and_close(page::wep_option);
    } else if (id == 1069) {
        end(ui::IDCANCEL);
    }
}

// ---- page 11: WPA passphrase ----

namespace {
// Step labels of the WPA passphrase page.
const std::array<ControlId, 4> kSteps11{1084, 1083, 1082, 1081};
}

CWpaPassphrasePage::CWpaPassphrasePage(WizardContext& c) : WizardPage(layout_of(resource), c) {}

ControlId CWpaPassphrasePage::visible_field() const
{
    return state_.hide_wpa_passphrase ? masked : plain;
}

bool CWpaPassphrasePage::on_init()
{
    // The first two texts change with the kind of WPA that was chosen.
    const bool wpa = state_.wpa_psk_chosen();
    const Text texts[] = {{1088, wpa ? "1B010" : "1B011"}, {1089, wpa ? "1B030" : "1B031"},
                          {1084, "1B060"}, {1083, "1B070"}, {1082, "1B080"}, {1081, "1B090"},
                          {1086, "1B0A0"}, {1078, "1B0B0"}, {1079, "1B0C0"}, {1080, "1B0D0"}};
    set_texts(texts);
    state_.select_page(page::wpa_passphrase);
    view().set_masked(masked, true);
    for (ControlId f : {masked, plain}) {
        view().set_limit(f, kWpaLimit);
        view().set_text(f, state_.wpa_passphrase);
    }
    view().show(masked, state_.hide_wpa_passphrase != 0);
    view().show(plain, state_.hide_wpa_passphrase == 0);
    view().set_check(hide, state_.hide_wpa_passphrase ? Check::checked : Check::unchecked);
    // Next needs at least 8 characters; the limit caps input at 63, so valid lengths run from 8 to
    // 63.
    const bool enough = static_cast<int>(state_.wpa_passphrase.size()) >= kWpaMin;
    enable_next(1079, enough, 1078);
    view().set_focus(default_button());
    static const ControlId white[] = {1088, 1089, 1086};
    on_white(white);
    show_step(kSteps11, 2);
    return true;
}

void CWpaPassphrasePage::on_command(ControlId id, int notification)
{
    if ((id == masked || id == plain) && notification == ui::EN_CHANGE) {
        state_.wpa_passphrase = view().text(id);
        enable_next(1079, static_cast<int>(state_.wpa_passphrase.size()) >= kWpaMin, 1078);
        return;
    }
    if (notification != ui::BN_CLICKED)
        return;
    if (id == hide) {
        state_.wpa_passphrase = view().text(visible_field());
        state_.hide_wpa_passphrase = view().check(hide) == Check::checked ? 1 : 0;
        view().set_text(visible_field(), state_.wpa_passphrase);
        view().show(masked, state_.hide_wpa_passphrase != 0);
        view().show(plain, state_.hide_wpa_passphrase == 0);
    } else if (id == 1079 && view().is_enabled(1079)) {
        select_and_close(page::save_profile);
    } else if (id == 1078) {
        // A visible network goes back to the list. A hidden one goes back to the list only when
        // every hidden network is of a single WPA kind. For example, wpa 1 and wpa2 1 lead back to
        // the hidden page.
        if (!is_hidden(state_.chosen())) {
            select_and_close(page::route_networks);
            return;
        }
        const HiddenCounts& h = state_.scan.hidden;
        const bool one_wpa_kind = h.open == 0 && h.wep == 0 &&
                                  ((h.wpa > 0 && h.wpa2 == 0) || (h.wpa == 0 && h.wpa2 > 0));
        select_and_close(one_wpa_kind ? page::route_networks : page::hidden);
    } else if (id == 1080) {
        end(ui::IDCANCEL);
    }
}

// ---- page 13: hidden network ----

namespace {
// Step labels of the hidden network page.
const std::array<ControlId, 4> kSteps13{1118, 1119, 1120, 1121};
}

CHiddenNetworkPage::CHiddenNetworkPage(WizardContext& c) : WizardPage(layout_of(resource), c) {}

// Lists the security rows to show, in the order WEP, WPA, WPA2, None. With no secured hidden
// networks, only None is shown, even when the open count is 0. For example, counts wep 0, wpa 2,
// wpa2 0, open 1 give {wpa, none}.
std::vector<ControlId> CHiddenNetworkPage::arrangement(const HiddenCounts& h)
{
    if (h.wep == 0 && h.wpa == 0 && h.wpa2 == 0)
        return {none};
    std::vector<ControlId> rows;
    if (h.wep)
        rows.push_back(wep);
    if (h.wpa)
        rows.push_back(wpa);
    if (h.wpa2)
        rows.push_back(wpa2);
    if (h.open)
        rows.push_back(none);
    return rows;
}

bool CHiddenNetworkPage::on_init()
{
    static const Text texts[] = {{1112, "1D010"}, {1113, "1D020"}, {1125, "1D030"}, {1118, "1D060"},
                                 {1119, "1D070"}, {1120, "1D080"}, {1121, "1D090"}, {1122, "1D0A0"},
                                 {1123, "1D0B0"}, {1124, "1D0C0"}};
    set_texts(texts);
    state_.select_page(page::hidden);
    view().set_text(ssid, state_.chosen_ssid);
    view().set_limit(ssid, kSsidLimit);
    view().set_text(none, "No Security");
    view().set_text(wep, "WEP");
    view().set_text(wpa, "WPA-PSK");
    view().set_text(wpa2, "WPA2-PSK");
    // All four rows start unchecked and hidden; only those that `arrangement` returns are shown
    // again.
    for (ControlId r : {none, wep, wpa, wpa2}) {
        view().set_check(r, Check::unchecked);
        view().show(r, false);
    }
    for (ControlId r : arrangement(state_.scan.hidden))
        view().show(r, true);
    // Next stays off until both an SSID and a security row are given.
    enable_next(1123, false, 1122);
    view().set_focus(1122);
    static const ControlId white[] = {1112, 1113, 1125, none, wep, wpa, wpa2};
    on_white(white);
    show_step(kSteps13, 1);
    return true;
}

// Returns the first checked row in the order none, wep, wpa, wpa2, or 0 when none of them is
// checked.
ControlId CHiddenNetworkPage::chosen_radio()
{
    for (ControlId r : {none, wep, wpa, wpa2})
        if (view().check(r) == Check::checked)
            return r;
    return 0;
}

void CHiddenNetworkPage::on_command(ControlId id, int notification)
{
    if (id == ssid && notification == ui::EN_CHANGE) {
        state_.chosen_ssid = view().text(ssid);
        // Next needs both a non-empty SSID and a checked row.
        enable_next(1123, !state_.chosen_ssid.empty() && chosen_radio() != 0, 1122);
        return;
    }
    if (notification != ui::BN_CLICKED)
        return;
    if (id == none || id == wep || id == wpa || id == wpa2) {
        view().check_radio(none, wpa2, id);
        // A row has just been clicked, so only the SSID decides Next here.
        enable_next(1123, !state_.chosen_ssid.empty(), 1124);
        return;
    }
    if (id == 1123 && view().is_enabled(1123)) {
        // A reference, so the cipher flags below are written into the chosen scan record itself.
        RT_BSS_ENTRY& r = state_.chosen();
        switch (chosen_radio()) {
        case none:
            state_.clear_security();
            state_.no_security = 1;
            r.m_dwCipherFlags = 0;
            state_.hidden_choice = HiddenChoice::none;
            select_and_close(page::save_profile);
            return;
        case wep:
            state_.apply_wep_defaults();
            r.m_dwCipherFlags = 0;
            state_.hidden_choice = HiddenChoice::wep;
            select_and_close(page::wep_option);
            return;
        case wpa:
        case wpa2: {
            const bool two = chosen_radio() == wpa2;
            state_.wpa_psk = two ? 0 : 1;
            state_.wpa2_psk = two ? 1 : 0;
            state_.wep_passphrase_mode = state_.wep_hex_mode = state_.no_security = 0;
            state_.hide_wpa_passphrase = 1;
            // Stores the flag value for the chosen WPA kind in the record, along with the matching
            // PSK flags.
            r.m_dwCipherFlags = two ? 0x40 : 0x04;
            state_.hidden_choice = two ? HiddenChoice::wpa2_psk : HiddenChoice::wpa_psk;
            select_and_close(page::wpa_passphrase);
            return;
        }
        default:
            return;
        }
    }
    // Back returns to the network list; 1124 ends the run.
    if (id == 1122)
        select_and_close(page::route_networks);
    else if (id == 1124)
        end(ui::IDCANCEL);
}

// ---- page 14: save to a profile ----

namespace {
// Step labels of the save-profile page.
const std::array<ControlId, 4> kSteps14{1152, 1153, 1154, 1155};
}

CSaveProfilePage::CSaveProfilePage(WizardContext& c, const WizardStore& store)
    : WizardPage(layout_of(resource), c), store_(store)
{
}

bool CSaveProfilePage::on_init()
{
    const Text texts[] = {{1146, "1E010"}, {1156, "1E020"}, {1152, "1E060"},
                          {1153, state_.open_network() ? "1E071" : "1E070"},
                          {1154, "1E080"}, {1155, "1E090"}, {yes, "1E0A0"}, {no, "1E0B0"},
                          {1137, "1E0C0"}, {1138, "1E0D0"}, {1139, "1E0E0"}};
    set_texts(texts);
    state_.select_page(page::save_profile);
    // The name is reset to the placeholder on each open; `next()` treats the placeholder as no
    // typed name.
    state_.profile_name = kNamePlaceholder;
    view().set_text(name, kNamePlaceholder);
    view().set_limit(name, kProfileNameLimit);
    // Any `save_profile` value other than 1 shows "No" checked.
    view().check_radio(yes, no, state_.save_profile == 1 ? yes : no);
    enable_next(1138, true, 1139);
    if (state_.save_profile != 1)
        view().set_focus(1138);
    static const ControlId white[] = {1146, 1156, yes, no};
    on_white(white);
    show_step(kSteps14, 3);
    return true;
}

// When saving, it clears the placeholder so the user can type a name, and Next waits for one. When
// not saving, the placeholder is put back.
void CSaveProfilePage::name_focused()
{
    if (state_.save_profile == 1) {
        state_.profile_name.clear();
        view().set_text(name, "");
        enable_next(1138, false, 1139);
    } else {
        state_.profile_name = kNamePlaceholder;
        view().set_text(name, kNamePlaceholder);
    }
}

// Hides this page, runs the inner dialog modally, and then ends this page with IDOK only if the
// inner dialog returned IDOK. The inner dialog has already chosen the next page through
// `select_and_close`. Returns that dialog's result.
int CSaveProfilePage::run_inner(ui::Dialog& dialog)
{
    view().show(ui::window_id, false);
    const int result = ctx_.host.run_modal(dialog);
    end(result == ui::IDOK ? ui::IDOK : ui::IDCANCEL);
    return result;
}

void CSaveProfilePage::on_command(ControlId id, int notification)
{
    if (id == name && notification == ui::EN_CHANGE) {
        // Typing counts only while saving; otherwise the field is forced back to the placeholder.
        // Next needs at least one non-space character, so "   " keeps it off.
        if (state_.save_profile == 1) {
            state_.profile_name = view().text(name);
            enable_next(1138, has_non_space(state_.profile_name), 1139);
        } else {
            state_.profile_name = kNamePlaceholder;
            view().set_text(name, kNamePlaceholder);
        }
        return;
    }
    if (notification != ui::BN_CLICKED)
        return;
    if (id == yes) {
        state_.save_profile = 1;
        // The placeholder name leaves Next on, and `next()` turns it into "Profile".
        state_.profile_name = kNamePlaceholder;
        view().set_text(name, kNamePlaceholder);
        enable_next(1138, true, 1139);
    } else if (id == no) {
        view().set_text(name, kNamePlaceholder);
        state_.save_profile = 0;
        state_.profile_name = "No Profile";
        enable_next(1138, true, 1139);
    } else if (id == 1138 && view().is_enabled(1138)) {
        next();
    } else if (id == 1137) {
        // Back follows the security path that led here: WEP passphrase, then WEP hex, then WPA,
        // then the hidden page for an open network chosen there, and otherwise the network list.
        if (state_.wep_passphrase_mode == 1 && state_.wep_hex_mode == 0)
            select_and_close(page::wep_passphrase);
        else if (state_.wep_hex_mode == 1 && state_.wep_passphrase_mode == 0)
            select_and_close(page::wep_hex);
        else if (state_.wpa_psk == 1 || state_.wpa2_psk == 1)
            select_and_close(page::wpa_passphrase);
        else if (state_.no_security == 1)
            select_and_close(page::hidden);
        else
            select_and_close(page::route_networks);
    } else if (id == 1139) {
        end(ui::IDCANCEL);
    }
}

void CSaveProfilePage::next()
{
    // A typed name that uppercases to "DEFAULT", for example "Default", opens the reserved-name
    // dialog. Otherwise the stored profile table is loaded. If the name is absent the page goes on
    // to review; if it is present, the name-in-use dialog decides.
    if (state_.save_profile == 1 && state_.profile_name != kNamePlaceholder) {
        if (upper(state_.profile_name) == "DEFAULT") {
            CReservedNameDialog reserved(ctx_);
            run_inner(reserved);
            return;
        }
        state_.table = store_.load();
        if (orbx420::find_profile(state_.table, state_.profile_name) < 0) {
            select_and_close(page::review);
            return;
        }
        CNameInUseDialog in_use(ctx_);
        run_inner(in_use);
        return;
    }
    // No typed name, or not saving, gets a fixed name and goes straight to review with the table
    // loaded.
    state_.profile_name = state_.save_profile == 1 ? "Profile" : "No Profile";
    view().set_text(name, state_.profile_name);
    state_.table = store_.load();
    select_and_close(page::review);
}

// ---- dialogs 169 and 170 ----

namespace {
// Step label arrays for the two inner dialogs, in their own control numbers.
const std::array<ControlId, 4> kStepsOf{1239, 1241, 1240, 1242};
const std::array<ControlId, 4> kStepsFe{1256, 1258, 1257, 1259};
}  // namespace

CNameInUseDialog::CNameInUseDialog(WizardContext& c) : WizardPage(layout_of(resource), c) {}

bool CNameInUseDialog::on_init()
{
    // Open means privacy 0 on the chosen record; it picks the variant of one step label.
    const bool open = state_.chosen().m_nPrivacy == 0;
    const Text texts[] = {{1243, "10010"}, {1244, "10020"}, {1239, "10030"},
                          {1241, open ? "10041" : "10040"}, {1240, "10050"}, {1242, "10060"},
                          {1245, "10070"}, {1252, "10080"}, {1235, "10090"}, {1236, "100A0"},
                          {1237, "100B0"}};
    set_texts(texts);
    // The first radio starts checked with Next enabled; the second radio disables Next.
    view().check_radio(1245, 1252, 1245);
    enable_next(1236, true, 1237);
    static const ControlId white[] = {1243, 1244, 1245, 1252};
    on_white(white);
    show_step(kStepsOf, 3);
    return true;
}

void CNameInUseDialog::on_command(ControlId id, int notification)
{
    if (notification != ui::BN_CLICKED)
        return;
    if (id == 1245)
        enable_next(1236, true, 1237);
    else if (id == 1252)
        enable_next(1236, false, 1237);
    else if (id == 1236 && view().is_enabled(1236))
        select_and_close(page::review);
    else if (id == 1235)
        select_and_close(page::save_profile);
    else if (id == 1237)
        end(ui::IDCANCEL);
}

CReservedNameDialog::CReservedNameDialog(WizardContext& c) : WizardPage(layout_of(resource), c) {}

bool CReservedNameDialog::on_init()
{
    const bool open = state_.chosen().m_nPrivacy == 0;
    const Text texts[] = {{1250, "10010"}, {1251, "10020"}, {1256, "10030"},
                          {1258, open ? "10041" : "10040"}, {1257, "10050"}, {1259, "10060"},
                          {1253, "10070"}, {1254, "10080"}, {1255, "10090"}};
    set_texts(texts);
    // 1254 stays disabled, so the dialog offers only a return to the save page (1253) or
    // cancelling the run (1255).
    view().enable(1254, false);
    set_default(1253);
    view().set_focus(1253);
    static const ControlId white[] = {1250, 1251};
    on_white(white);
    show_step(kStepsFe, 3);
    return true;
}

void CReservedNameDialog::on_command(ControlId id, int notification)
{
    if (notification != ui::BN_CLICKED)
        return;
    if (id == 1253)
        select_and_close(page::save_profile);
    else if (id == 1255)
        end(ui::IDCANCEL);
}

// ---- page 15: review ----

namespace {
// Step labels of the review page.
const std::array<ControlId, 4> kSteps15{1133, 1134, 1135, 1136};
}

CReviewPage::CReviewPage(WizardContext& c, const WizardStore& store)
    : WizardPage(layout_of(resource), c), store_(store)
{
}

bool CReviewPage::on_init()
{
    const Text texts[] = {{1125, "1F010"}, {1140, "1F020"}, {1141, "1F030"}, {1142, "1F040"},
                          {1128, "1F050"}, {1130, "1F060"}, {1133, "1F080"},
                          {1134, state_.open_network() ? "1F091" : "1F090"},
                          {1135, state_.save_profile == 1 ? "1F0A0" : "1F0A1"},
                          {1136, "1F0B0"}, {1158, "1F0C0"}, {1159, "1F0D0"}, {1160, "1F0E0"}};
    set_texts(texts);
    state_.select_page(page::review);
    // The full texts are kept in the tip members, while the labels show them shortened to 12
    // characters plus "...".
    profile_tip_ = state_.profile_name;
    ssid_tip_ = state_.chosen_ssid;
    view().set_text(profile, shorten(profile_tip_));
    view().set_text(ssid, shorten(ssid_tip_));
    // Describes the security chosen, built from the whole shared state.
    view().set_text(security, security_text(state_));
    view().set_image(1143, 143);
    static const ControlId white[] = {1125, 1140, 1141, 1142, 1128, 1130, 1145, profile, ssid};
    on_white(white);
    show_step(kSteps15, 4);
    set_default(1159);
    return true;
}

void CReviewPage::on_command(ControlId id, int notification)
{
    if (notification != ui::BN_CLICKED)
        return;
    if (id == 1159) {
        // Finish hands the state, store and sleeper to `finish`, then ends with IDOK. No next page
        // is selected here.
        finish(state_, store_, ctx_.sleeper);
        end(ui::IDOK);
    } else if (id == 1158) {
        // Back returns to the save page; 1160 ends the run.
        select_and_close(page::save_profile);
    } else if (id == 1160) {
        end(ui::IDCANCEL);
    }
}

// ---- popups ----

CPicturePopup::CPicturePopup(int resource, int image) : ui::Dialog(layout_of(resource)), image_(image) {}

// Shows the given image, with text chosen by the image number: image 175 gets the longer wait
// text, and every other image gets "Please Wait ...".
bool CPicturePopup::on_init()
{
    view().set_image(picture, image_);
    // The artwork has no words of its own: they go under the pictures, on its lower colour.
    view().set_text(words, image_ == 175 ? "Please wait... This could take up to 15 seconds."
                                         : "Please Wait ...");
    view().set_colors(words, ui::rgb(255, 255, 255), ui::rgb(0x48, 0x1B, 0x93));
    return true;
}

}  // namespace linkguide
