/*
 * Renders every page and dialog of the wizard to PNG files in a given folder, with no live utility
 * or adapter behind them. render_pages builds a WizardContext from do-nothing utility, machine and
 * sleeper objects plus a survey that serves six fixed networks. It then edits WizardState between
 * pages, so each page shows filled-in values. Each page goes through render(), which makes its Qt
 * window through QtWizardHost, lets the dialog initialise, runs an optional fill step, prepares
 * and paints the window, then tears it down. The order of pages matters because state edits such
 * as WEP defaults, cleared security and the profile name carry forward to later pages.
 */
#include "render_pages.h"

#include "linkguide/app.h"
#include "orbx420/wizard_link.h"
#include "qt_wizard_host.h"

#include "ui/artwork.h"
#include "ui/qt_window.h"
#include "ui/render.h"
#include "winhost/simulation.h"

#include <QApplication>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

namespace linkguide {

namespace fs = std::filesystem;

namespace {

// The sample networks of the rendered list, as a utility would send them.
std::vector<RT_BSS_ENTRY> sample_networks()
{
    // One row of raw record fields. Each row is copied into an RT_BSS_ENTRY below, so the list
    // page sees the same layout it would read from a real survey block.
    struct Sample {
        const char* ssid;
        std::uint8_t signal, privacy;
        std::uint32_t security, cipher, band;
    };
    // The fourth row has an empty name, so the list holds one nameless network. The last row's
    // cipher value 0x44 is the bitwise union of the 0x04 and 0x40 used by other rows.
    const Sample samples[] = {{"HomeNet", 92, 1, 2, 0x40, 2},     {"Cafe Corner", 64, 0, 0, 0, 1},
                              {"Office-5F", 78, 1, 2, 0x04, 2},   {"", 40, 1, 2, 0x40, 2},
                              {"Library Guest", 35, 1, 0, 0, 3}, {"Neighbour", 18, 1, 2, 0x44, 0}};
    std::vector<RT_BSS_ENTRY> out;
    for (const Sample& s : samples) {
        RT_BSS_ENTRY r;
        // Zeroing the whole record first leaves every unset field at zero. It also means strncpy,
        // which copies at most size-1 bytes, always leaves a zero terminator in the last byte of
        // m_szSsid, even for an over-long name.
        std::memset(&r, 0, sizeof r);
        r.m_nInfrastructureMode = 1;
        std::strncpy(r.m_szSsid, s.ssid, sizeof r.m_szSsid - 1);
        r.m_nSignal = s.signal;
        // Every sample shares channel 6 and infrastructure mode 1; only name, signal, privacy,
        // security, cipher and band vary between rows.
        r.m_nChannel = 6;
        r.m_nPrivacy = s.privacy;
        r.m_nSecurity = s.security;
        r.m_dwCipherFlags = s.cipher;
        r.m_nBand = s.band;
        out.push_back(r);
    }
    return out;
}

class SampleSurvey : public SurveySource, public SurveyWindow {
public:
    // The block is zero-filled to kSurveyBlockSize, and the records are copied to its start. The
    // six records must fit in that size, because memcpy does not check it. The record count is
    // kept separately in count, since readers take the bytes and the count as two arguments.
    SampleSurvey() : block_(orbx420::kSurveyBlockSize, 0)
    {
        const auto records = sample_networks();
        count = static_cast<std::intptr_t>(records.size());
        std::memcpy(block_.data(), records.data(), records.size() * sizeof(RT_BSS_ENTRY));
    }
    // The source always opens and never closes anything, so bytes() is readable at any time.
    bool open() override { return true; }
    std::span<const std::uint8_t> bytes() const override { return block_; }
    void close() override {}
    // The window's open ignores its callback. The list page therefore learns of a ready survey
    // only through the explicit survey_ready call in render_pages.
    void open(const std::string&, std::function<void(std::intptr_t)>) override {}
    std::intptr_t count = 0;

private:
    std::vector<std::uint8_t> block_;
};

// Sends and posts are dropped, and window_exists always answers true, so code that checks for the
// utility's window finds one.
class NoUtility : public UtilityLink {
public:
    void send(winhost::UINT, std::intptr_t) override {}
    void post(winhost::UINT, std::intptr_t) override {}
    bool window_exists() override { return true; }
    void start() override {}
};

class NoMachine : public Machine {
public:
    bool adapter_working() override { return true; }
    // Reports version 7 for every render, which fixes which version-dependent page routing the
    // pages see.
    int os_version() override { return 7; }
    void start_wireless_service() override {}
};

class NoSleep : public orbx420::Sleeper {
public:
    // Returns at once, so the wizard's timed pauses cost nothing while rendering.
    void sleep(std::chrono::milliseconds) override {}
};

template <typename Fill>
bool render(QtWizardHost& host, ui::Dialog& dialog, const fs::path& file, Fill&& fill)
{
    // The order is fixed. The dialog is attached before created() so it can build on the window's
    // model. fill runs after created() so the dialog's controls exist. prepare follows fill so the
    // window's first paint sees any filled rows. The dialog is destroyed before detaching it from
    // the window.
    std::unique_ptr<ui::QtDialogWindow> window = host.make_window(dialog);
    window->attach(&dialog);
    dialog.created(window->model());
    fill();
    host.prepare(dialog, *window);
    const std::string error = ui::render_png(*window, file);
    dialog.destroyed();
    window->attach(nullptr);
    // render_png returns an empty string on success; any other text is the error to report.
    if (!error.empty()) {
        std::fprintf(stderr, "LinkGuide: %s\n", error.c_str());
        return false;
    }
    // Each written file's path goes to standard output, one per line.
    std::printf("%s\n", file.c_str());
    return true;
}

bool render(QtWizardHost& host, ui::Dialog& dialog, const fs::path& file)
{
    // Renders with an empty fill step, for pages that need nothing after created().
    return render(host, dialog, file, [] {});
}

}  // namespace

int render_pages(const char* program, const char* folder)
{
    // The folder is checked by prepare_render before anything else, so a bad folder returns 1 with
    // no QApplication created.
    const fs::path out = folder;
    if (const std::string error = ui::prepare_render(out); !error.empty()) {
        std::fprintf(stderr, "LinkGuide: %s\n", error.c_str());
        return 1;
    }
    const winhost::ScratchHostRoot scratch;  // the pages' registry writes touch nothing of the user's
    // QApplication keeps references to argc and argv, so both live for the whole function; argv
    // ends with a null pointer.
    int argc = 1;
    char* argv[] = {const_cast<char*>(program), nullptr};
    QApplication app(argc, argv);
    const ui::Artwork artwork("LinkGuide");
    const orbx420::Language language = orbx420::Language::for_program();

    WizardState state;
    read_titles(state, language);
    NoSleep sleeper;
    NoUtility utility;
    NoMachine machine;
    SampleSurvey survey;
    WizardStore store;
    QtWizardHost host(artwork);
    // The sample survey serves as both the survey source and the survey window.
    WizardContext ctx{state, language, sleeper, utility, machine, survey, survey, host};
    // The scan is filled before any page is built, so selected index 0 names a real record and
    // chosen_ssid takes its name.
    state.scan = read_survey_block(survey.bytes(), survey.count);
    state.selected_index = 0;
    state.chosen_ssid = ssid_of(state.chosen());
    state.wpa2_psk = 1;
    state.hide_wpa_passphrase = 1;

    // Each result is folded in with &=, so one failed page does not stop the rest, and the
    // function returns 1 if any failed.
    bool ok = true;
    { CCountryPage p(ctx); ok &= render(host, p, out / "00-country.png"); }
    { CSelectUtilityPage p(ctx); ok &= render(host, p, out / "16-select-utility.png"); }
    { CHelpPage p(ctx); ok &= render(host, p, out / "17-help.png"); }
    {
        CNetworkListPage p(ctx);
        // The fill step hands the page the survey count, so its rows are present before the first
        // paint.
        ok &= render(host, p, out / "04-networks.png", [&] { p.survey_ready(survey.count); });
        // The scan is read again from the block after the list page, so later pages see the full
        // sample list.
        state.scan = read_survey_block(survey.bytes(), survey.count);
    }
    { CSecurityNotice p(ctx, false); ok &= render(host, p, out / "05-wep-notice.png"); }
    { CSecurityNotice p(ctx, true); ok &= render(host, p, out / "10-wpa-notice.png"); }
    state.apply_wep_defaults();
    { CWepOptionPage p(ctx); ok &= render(host, p, out / "06-wep-option.png"); }
    state.wep_passphrase = "my secret";
    { CWepPassphrasePage p(ctx); ok &= render(host, p, out / "07-wep-passphrase.png"); }
    // Sets the shown key text and key slot 0 to the same ten hex digits.
    state.current_key_text = state.key_texts[0] = "0A1B2C3D4E";
    { CWepHexPage p(ctx); ok &= render(host, p, out / "09-wep-hex.png"); }
    // WEP choices are cleared before the WPA page, then WPA2-PSK and hidden passphrase are set
    // again.
    state.clear_security();
    state.wpa2_psk = 1;
    state.hide_wpa_passphrase = 1;
    state.wpa_passphrase = "correct horse";
    { CWpaPassphrasePage p(ctx); ok &= render(host, p, out / "11-wpa-passphrase.png"); }
    {
        // Selects the last record that is_hidden accepts; with none, the selection stays. The name
        // is cleared for the hidden page, and the earlier choice is restored afterwards so later
        // pages show the chosen network again.
        const int chosen = state.selected_index;
        for (int i = 0; i < state.scan.count; ++i)
            if (is_hidden(state.scan.records[static_cast<std::size_t>(i)]))
                state.selected_index = i;
        state.chosen_ssid.clear();
        CHiddenNetworkPage p(ctx);
        ok &= render(host, p, out / "13-hidden.png");
        state.selected_index = chosen;
        state.chosen_ssid = ssid_of(state.chosen());
    }
    { CSaveProfilePage p(ctx, store); ok &= render(host, p, out / "14-save-profile.png"); }
    { CNameInUseDialog p(ctx); ok &= render(host, p, out / "169-name-in-use.png"); }
    { CReservedNameDialog p(ctx); ok &= render(host, p, out / "170-reserved-name.png"); }
    // Set just before the review page, which is the only later page that shows it.
    state.profile_name = "Home network upstairs";
    { CReviewPage p(ctx, store); ok &= render(host, p, out / "15-review.png"); }
    { CPicturePopup p(149, 174); ok &= render(host, p, out / "149-please-wait.png"); }
    { CPicturePopup p(181, 175); ok &= render(host, p, out / "181-wait-15-seconds.png"); }
    return ok ? 0 : 1;
}

}  // namespace linkguide
