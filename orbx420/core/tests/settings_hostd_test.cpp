// The Settings page on the simulated machine, through the adapter library as the utility links
// it: a scanned WPA2 network handed in as Connect does, a passphrase typed, Apply. The wrong
// passphrase is refused; the right one associates and the profile is in the registry.
#include "orbx420/settings_page.h"

#include "core_fixture.h"
#include "testing/paths.h"
#include "testing/radio_fixture.h"
#include "ui/memory_view.h"
#include "zelapi/library.h"

#include <algorithm>
#include <cstring>

namespace {

using namespace orbx420;
using namespace orbx420::settings_ids;

// Drives the Settings page against a simulated adapter, calling the adapter functions linked into
// the test binary. SetUp attaches the library, starts the radio and creates the product key.
// scan() runs one survey and publishes its records into the scan list the page reads. The test
// hands a scanned network to start_new_profile, types a passphrase, applies it and waits for the
// simulated link state. The fixture members are built in declaration order, so each one is
// declared after the members it is given, with page_ built last.
RadioExports linked_exports()
{
    RadioExports x;
// Each exported function named by the list goes into the member of the same name, so ExportedRadio
// calls the global adapter functions directly.
#define ORBX420_LINKED(ret, name, params, args) x.name = &::name;
    ORBX420_RADIO_EXPORTS(ORBX420_LINKED)
#undef ORBX420_LINKED
    return x;
}

struct QuietMain : MainWindowSite {
    void show_button_set(int) override {}
    void enable_apply(bool) override {}
    void post_command(int) override {}
};
struct NoWait : Sleeper {
    void sleep(std::chrono::milliseconds) override {}
};
struct NoScan : ScanRequester {
    void post_scan_command() override {}
};

class SettingsOnTheMachine : public hostd_test::RadioTest {
protected:
    void SetUp() override
    {
        RadioTest::SetUp();
        // If the base SetUp failed fatally, nothing is attached and attached_ stays false, so
        // TearDown skips RT_Stop and detachLibrary.
        if (HasFatalFailure())
            return;
        zelapi::attachLibrary(true, reinterpret_cast<const void*>(0x1234), host_.base());
        // This is set before the assertions below, so TearDown still detaches the library when
        // RT_Initialize or key creation fails.
        attached_ = true;
        ASSERT_TRUE(RT_Initialize());
        ASSERT_EQ(ProfileStore::create_product_key(), 0);
    }
    void TearDown() override
    {
        // The page is closed first, while the radio it may still call is running.
        host_dialogs_.close(page_);
        if (attached_) {
            RT_Stop();
            zelapi::detachLibrary(true);
        }
        RadioTest::TearDown();
    }

    // A survey read into the shared scan list, as the Networks page's scan thread does.
    void scan()
    {
        winhost::hostd::AdapterState before;
        // The scan counter is read before the survey starts, so the wait below is only satisfied
        // by a scan that finishes after this one begins.
        ASSERT_EQ(watcher_.current(&before), winhost::ERROR_SUCCESS);
        ASSERT_EQ(RT_SiteSurveyBegin(), 1);
        wait_for([&](const winhost::hostd::AdapterState& s) { return s.scans_done > before.scans_done; });
        // The buffer holds the largest possible survey. RT_SiteSurveyEx returns the record count,
        // and the vector is trimmed to it before publishing.
        std::vector<RT_BSS_ENTRY> records(RT_MAX_BSS);
        const int n = RT_SiteSurveyEx(records.data());
        ASSERT_GT(n, 0);
        records.resize(std::size_t(n));
        scans_.publish(records);
    }

    // Finds a record by exact SSID. On a miss it records a non-fatal failure and returns a zeroed
    // entry, so the test still runs to its end.
    RT_BSS_ENTRY scanned(const char* ssid) const
    {
        const auto list = scans_.snapshot();
        const auto it = std::find_if(list->records.begin(), list->records.end(),
                                     [&](const RT_BSS_ENTRY& e) { return std::strcmp(e.m_szSsid, ssid) == 0; });
        EXPECT_NE(it, list->records.end()) << ssid;
        return it == list->records.end() ? RT_BSS_ENTRY{} : *it;
    }

    bool attached_ = false;
    orbx420_test::RecordingMessages messages_;
    Language english_{std::filesystem::path(orbx_testing::data_dir()) / "English.lng"};
    ExportedRadio radio_{linked_exports()};
    NoWait wait_;
    NoScan no_scan_;
    ScanList scans_;
    ProfileApplier applier_{radio_, wait_, scans_, no_scan_, false};
    ProfileStore store_{english_};
    ui::MemoryDialogHost host_dialogs_;
    AppState app_;
    QuietMain main_;
    PageContext context_{english_, radio_, store_, scans_, applier_, host_dialogs_, app_, main_};
    CSettingPage page_{context_};
};

TEST_F(SettingsOnTheMachine, ConnectTypeThePassphraseApply)
{
    scan();
    page_.help_folder = orbx_testing::data_dir();
    // Page pauses become no-ops, so Apply does not stall the test.
    page_.sleep = [](std::chrono::milliseconds) {};
    host_dialogs_.show_modeless(page_);
    ui::MemoryView& v = *host_dialogs_.view_of(page_);
    page_.on_set_active();
    const RT_BSS_ENTRY wpa2 = scanned("Wpa2");

    page_.start_new_profile(wpa2, "New profile");
    ASSERT_EQ(v.check(security_wpa), ui::Check::checked);
    EXPECT_EQ(v.selection(wpa_kind), 1);
    v.user_types(wpa_passphrase, "not the key at all");
    page_.apply_current();
    auto state = wait_for([](const winhost::hostd::AdapterState& s) { return s.link == "refused"; });
    EXPECT_EQ(state.link, "refused");

    // Starting again from the same scanned entry resets the page after the refused attempt.
    page_.start_new_profile(wpa2, "New profile");
    v.user_types(wpa_passphrase, "wpa2 passphrase");
    page_.apply_current();
    state = wait_for([](const winhost::hostd::AdapterState& s) { return s.link == "associated"; });
    EXPECT_EQ(state.ssid, "Wpa2");

    const ProfileTable table = store_.load_table();
    const int i = find_profile(table, "New profile");
    // Index 0 is the Default entry, so a saved profile must sit above it.
    ASSERT_GT(i, 0);
    EXPECT_EQ(field_text(table.profiles[std::size_t(i)].ssid), "Wpa2");
    EXPECT_EQ(security_of(table.profiles[std::size_t(i)]), Security::wpa2_psk);
    EXPECT_TRUE(table.profiles[std::size_t(i)].flags & profile_flags::active);
    EXPECT_TRUE(messages_.shown.empty());
}

}  // namespace
