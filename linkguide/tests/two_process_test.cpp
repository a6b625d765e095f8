// The hand-off between two processes with real window messages: this process stands in for the
// utility (its window, its caption, answer_survey on 33068); the probe runs the wizard's network
// list page on the real survey block and messages.
#include "orbx420/language.h"
#include "orbx420/scan_list.h"
#include "orbx420/wizard_link.h"
#include "testing/paths.h"
#include "testing/run_program.h"
#include "testing/temp_host_root.h"
#include "testing/wait.h"
#include "winhost/window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

RT_BSS_ENTRY network(const char* ssid, std::uint8_t mode, std::uint8_t signal, std::uint8_t privacy,
                     std::uint32_t security, std::uint32_t cipher)
{
    RT_BSS_ENTRY r;
    std::memset(&r, 0, sizeof r);
    r.m_nInfrastructureMode = mode;
    std::strncpy(r.m_szSsid, ssid, sizeof r.m_szSsid - 1);
    r.m_nSignal = signal;
    r.m_nPrivacy = privacy;
    r.m_nSecurity = security;
    r.m_dwCipherFlags = cipher;
    return r;
}

// A survey that is ready on the third read.
class SlowSurvey : public orbx420::RadioControl {
public:
    int reads = 0;
    int32_t RT_SiteSurveyEx(RT_BSS_ENTRY* out) override
    {
        if (++reads < 3)
            return -1;
        const RT_BSS_ENTRY records[] = {network("Cafe", 1, 40, 0, 0, 0), network("Party", 0, 99, 0, 0, 0),
                                        network("Home", 1, 85, 1, 2, 0x40)};
        std::memcpy(out, records, sizeof records);
        return 3;
    }
};

class NoSleep : public orbx420::Sleeper {
public:
    std::vector<long> waits;
    void sleep(std::chrono::milliseconds d) override { waits.push_back(static_cast<long>(d.count())); }
};

TEST(TwoProcesses, SurveyThroughTheBlockAndTheMessages)
{
    orbx_testing::TempHostRoot root("linkguide-two");
    const std::filesystem::path lng = std::filesystem::path(orbx_testing::data_dir()) / "English.lng";
    const orbx420::Language language(lng);

    std::mutex mutex;
    std::vector<std::pair<winhost::UINT, winhost::LPARAM>> heard;
    std::atomic<bool> ready{false}, stop{false};
    orbx420::SurveyAnswer answer;
    NoSleep sleeper;
    std::thread utility([&] {
        SlowSurvey radio;
        orbx420::SharedSurveyBlock block;
        std::vector<RT_BSS_ENTRY> survey(RT_MAX_BSS);
        orbx420::ScanList scans;
        const std::string wizard_caption = language.misc("_TITLE_WIZARD");
        const std::string caption = language.misc("_TITLE_PROGRAM");
        winhost::HWND window = winhost::CreateTopLevelWindow(
            caption.c_str(), [&](winhost::HWND, winhost::UINT m, winhost::WPARAM, winhost::LPARAM lp) {
                if (m >= winhost::WM_APP) {
                    std::lock_guard lock(mutex);
                    heard.push_back({m, lp});
                }
                if (m == orbx420::wizard_message::survey_request)
                    answer = orbx420::answer_survey(
                        radio, sleeper, std::span<RT_BSS_ENTRY, RT_MAX_BSS>(survey.data(), RT_MAX_BSS),
                        &scans, &block, wizard_caption);
                return winhost::LRESULT(0);
            });
        block.create(window);
        ready = true;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!stop && std::chrono::steady_clock::now() < deadline) {
            winhost::MSG msg;
            while (winhost::PeekMessage(&msg, nullptr, 0, 0, winhost::PM_REMOVE))
                winhost::DispatchMessage(&msg);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        winhost::DestroyWindow(window);
    });
    ASSERT_TRUE(orbx_testing::eventually([&] { return ready.load(); }));

    const orbx_testing::ProgramOutcome run =
        orbx_testing::run_program(orbx_testing::built("wizard_probe"), {lng.string()}, {.timeout = std::chrono::seconds(30)});
    // The wizard's last message arrives after its run.
    const bool done_heard = orbx_testing::eventually([&] {
        std::lock_guard lock(mutex);
        return !heard.empty() && heard.back().first == orbx420::wizard_message::wizard_done;
    });
    stop = true;
    utility.join();

    EXPECT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("item [ Home\t 85]\nitem [ Cafe\t 40]\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("Party"), std::string::npos);  // ad hoc networks stay out
    EXPECT_NE(run.out.find("page 11\n"), std::string::npos) << run.out;  // WPA2: the passphrase
    EXPECT_EQ(answer.count, 2);
    EXPECT_TRUE(answer.posted);
    EXPECT_EQ(sleeper.waits, (std::vector<long>{6000, 500, 500}));
    ASSERT_TRUE(done_heard);
    std::lock_guard lock(mutex);
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0].first, orbx420::wizard_message::survey_request);
    EXPECT_EQ(heard[1], (std::pair<winhost::UINT, winhost::LPARAM>{orbx420::wizard_message::wizard_done, 1}));
}

}  // namespace
