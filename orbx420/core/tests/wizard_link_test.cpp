// The utility's side of the wizard hand-off: packing the survey, the shared block, the survey
// answer with its waits and message, starting and ending the wizard, the product values.
#include "core_fixture.h"

#include "orbx420/product_values.h"
#include "orbx420/scan_list.h"
#include "orbx420/wizard_link.h"
#include "testing/wait.h"
#include "winhost/mapping.h"
#include "winhost/process.h"
#include "winhost/registry.h"
#include "winhost/window.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <vector>

namespace {

using namespace orbx420;
using namespace orbx420_test;

// Returns a zeroed record. strncpy copies at most the field size minus one, so the zero from
// memset stays as the terminator even when a name is cut short.
RT_BSS_ENTRY network(const char* ssid, std::uint8_t mode, std::uint8_t signal = 50)
{
    RT_BSS_ENTRY r;
    std::memset(&r, 0, sizeof r);
    r.m_nInfrastructureMode = mode;
    std::strncpy(r.m_szSsid, ssid, sizeof r.m_szSsid - 1);
    r.m_nSignal = signal;
    return r;
}

// Starts at byte first × sizeof(RT_BSS_ENTRY). With first 2, the check begins at the third record
// and runs to the end of the block.
bool all_zero_from(const SurveyBlock& block, std::size_t first)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(block.data());
    for (std::size_t i = first * sizeof(RT_BSS_ENTRY); i < sizeof block; ++i)
        if (bytes[i] != 0)
            return false;
    return true;
}

// Each case pre-fills the block with 0xBD so any byte pack_survey leaves uncleared shows up.
// "mixed" drops the mode-0 record and keeps a and c. "result counts fewer" keeps only a of two
// records. "result above the records" keeps the one record that exists.
TEST(PackSurvey, KeepsInfrastructureRecordsInOrderAndZeroesTheRest)
{
    struct Case {
        const char* name;
        std::vector<RT_BSS_ENTRY> records;
        int result;
        std::vector<std::string> kept;
    };
    const std::vector<Case> cases = {
        {"only ad hoc", {network("a", 0), network("b", 0)}, 2, {}},
        {"mixed", {network("a", 1), network("adhoc", 0), network("c", 2)}, 3, {"a", "c"}},
        {"result below one", {network("a", 1)}, -1, {}},
        {"result zero", {network("a", 1)}, 0, {}},
        {"result counts fewer", {network("a", 1), network("b", 1)}, 1, {"a"}},
        {"result above the records", {network("a", 1)}, 100, {"a"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SurveyBlock block;
        std::memset(block.data(), 0xBD, sizeof block);
        const int count = pack_survey(c.records, c.result, block);
        ASSERT_EQ(count, static_cast<int>(c.kept.size()));
        for (std::size_t i = 0; i < c.kept.size(); ++i)
            EXPECT_EQ(std::string(block[i].m_szSsid), c.kept[i]);
        // Also covers the cases that keep nothing: every byte must then be zero from index 0.
        EXPECT_TRUE(all_zero_from(block, c.kept.size()));
    }
}

// A radio whose survey reads answer the scripted results, each filling `records`.
class ScriptedSurvey : public RadioControl {
public:
    // results scripts one return per read, and reads indexes it. at() throws if the code reads
    // more often than scripted.
    std::vector<int> results;
    std::vector<RT_BSS_ENTRY> records;
    int reads = 0;

    // On a positive result, all scripted records are copied whatever the result says. In the 500
    // case this is RT_MAX_BSS records, which fits the survey array.
    int32_t RT_SiteSurveyEx(RT_BSS_ENTRY* out) override
    {
        const int result = results.at(static_cast<std::size_t>(reads++));
        if (result > 0)
            std::memcpy(out, records.data(), records.size() * sizeof(RT_BSS_ENTRY));
        return result;
    }
};

// Records each requested wait in milliseconds instead of sleeping, so the retry schedule can be
// compared exactly.
class NotingSleeper : public Sleeper {
public:
    std::vector<long> waits;
    void sleep(std::chrono::milliseconds d) override { waits.push_back(static_cast<long>(d.count())); }
};

class WizardLinkTest : public CoreTest {
protected:
    // Destroys this process's windows so a wizard window from one test is not found by caption in
    // the next.
    void TearDown() override
    {
        for (winhost::HWND w : winhost::own_top_level_windows())
            winhost::DestroyWindow(w);
    }

    // A window of this process standing in for the wizard, recording what it gets.
    winhost::HWND wizard_window(const char* caption)
    {
        // The window procedure appends every message it gets, with its parameters, to received_.
        return winhost::CreateTopLevelWindow(
            caption, [this](winhost::HWND, winhost::UINT m, winhost::WPARAM wp, winhost::LPARAM lp) {
                received_.push_back({m, wp, lp});
                return winhost::LRESULT(0);
            });
    }

    // Each check dispatches whatever is queued for this thread, so posted messages reach the
    // window procedure. It then looks for the message in received_, and the result is what
    // orbx_testing::eventually returns for that check.
    bool receive(winhost::UINT message)
    {
        return orbx_testing::eventually([&] {
            winhost::MSG msg;
            while (winhost::PeekMessage(&msg, nullptr, 0, 0, winhost::PM_REMOVE))
                winhost::DispatchMessage(&msg);
            for (const auto& r : received_)
                if (r.message == message)
                    return true;
            return false;
        });
    }

    struct Received {
        winhost::UINT message;
        winhost::WPARAM wParam;
        winhost::LPARAM lParam;
    };
    std::vector<Received> received_;
};

// Four failed reads come before a result of 7. net2 and net5 have mode 0, so five records are kept
// and posted.
TEST_F(WizardLinkTest, SurveyAnswerRetriesUntilTheFifthReadAndPostsTheInfrastructureCount)
{
    ScriptedSurvey radio;
    radio.results = {-1, -1, -1, -1, 7};
    for (int i = 0; i < 7; ++i)
        radio.records.push_back(network(("net" + std::to_string(i)).c_str(), i == 2 || i == 5 ? 0 : 1));
    NotingSleeper sleeper;
    SharedSurveyBlock block;
    ASSERT_TRUE(block.create(nullptr));
    ScanList scans;
    ASSERT_NE(wizard_window("Wizard caption"), nullptr);

    std::vector<RT_BSS_ENTRY> survey(RT_MAX_BSS);
    const SurveyAnswer answer =
        answer_survey(radio, sleeper, std::span<RT_BSS_ENTRY, RT_MAX_BSS>(survey.data(), RT_MAX_BSS),
                      &scans, &block, "Wizard caption");

    EXPECT_EQ(radio.reads, 5);
    // Waits are one 6000 before the first read, then 500 after each of the four failures, with
    // none after the fifth read.
    EXPECT_EQ(sleeper.waits, (std::vector<long>{6000, 500, 500, 500, 500}));
    EXPECT_EQ(answer.result, 7);
    EXPECT_EQ(answer.count, 5);
    EXPECT_EQ(scans.snapshot()->count(), 7);  // the networks page sees the whole survey
    ASSERT_TRUE(receive(wizard_message::survey_ready));
    // wParam carries the kept count, not the raw result of 7.
    EXPECT_EQ(received_.back().wParam, 5u);
    EXPECT_EQ(received_.back().lParam, 0);

    // What another process opening the block by name reads.
    winhost::HANDLE other = winhost::OpenFileMapping(winhost::FILE_MAP_READ, winhost::FALSE,
                                                     kSurveyBlockName);
    // Opens the block by name through a separate handle, as the wizard would.
    ASSERT_NE(other, nullptr);
    const auto* view = static_cast<const RT_BSS_ENTRY*>(
        winhost::MapViewOfFile(other, winhost::FILE_MAP_READ, 0, 0, kSurveyBlockSize));
    ASSERT_NE(view, nullptr);
    const std::vector<std::string> expected = {"net0", "net1", "net3", "net4", "net6"};
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(std::string(view[i].m_szSsid), expected[i]);
    // The mapped bytes are copied into a local block so all_zero_from can check that everything
    // after the fifth record is zero.
    SurveyBlock copy;
    std::memcpy(copy.data(), view, kSurveyBlockSize);
    EXPECT_TRUE(all_zero_from(copy, expected.size()));
    winhost::UnmapViewOfFile(view);
    winhost::CloseHandle(other);
}

// All five reads return -1. pack_survey therefore zeroes the block and keeps 0, and scans is not
// published because the result is negative. survey_ready is still posted, with 0.
TEST_F(WizardLinkTest, SurveyThatNeverSucceedsPostsZeroAndLeavesZeros)
{
    ScriptedSurvey radio;
    radio.results = {-1, -1, -1, -1, -1};
    NotingSleeper sleeper;
    SharedSurveyBlock block;
    ASSERT_TRUE(block.create(nullptr));
    ASSERT_NE(wizard_window("Wizard caption"), nullptr);
    // The survey is filled with "stale" records, three of which are published first, so an
    // unwanted publish would change the count.
    std::vector<RT_BSS_ENTRY> survey(RT_MAX_BSS, network("stale", 1));
    ScanList scans;
    scans.publish(std::span<const RT_BSS_ENTRY>(survey.data(), 3));

    const SurveyAnswer answer =
        answer_survey(radio, sleeper, std::span<RT_BSS_ENTRY, RT_MAX_BSS>(survey.data(), RT_MAX_BSS),
                      &scans, &block, "Wizard caption");
    EXPECT_EQ(radio.reads, 5);
    EXPECT_EQ(answer.count, 0);
    EXPECT_EQ(scans.snapshot()->count(), 3);  // a failed survey keeps the last list
    ASSERT_TRUE(receive(wizard_message::survey_ready));
    EXPECT_EQ(received_.back().wParam, 0u);
}

// No window has this caption, so nothing is posted. The first read succeeds, so only the initial
// 6000 wait happens.
TEST_F(WizardLinkTest, SurveyAnswerWithoutBlockOrWindowStillAnswers)
{
    ScriptedSurvey radio;
    radio.results = {2};
    radio.records = {network("a", 1), network("b", 1)};
    NotingSleeper sleeper;
    std::vector<RT_BSS_ENTRY> survey(RT_MAX_BSS);
    const SurveyAnswer answer =
        answer_survey(radio, sleeper, std::span<RT_BSS_ENTRY, RT_MAX_BSS>(survey.data(), RT_MAX_BSS),
                      nullptr, nullptr, "No such wizard");
    EXPECT_EQ(answer.count, 2);
    EXPECT_FALSE(answer.posted);
    EXPECT_EQ(sleeper.waits, (std::vector<long>{6000}));
}

// The reported 500 is capped at RT_MAX_BSS, which the expectations of 100 take as the array size.
// The result, the kept count and the published list all use the capped figure.
TEST_F(WizardLinkTest, SurveyResultAboveTheArrayIsNotTrusted)
{
    ScriptedSurvey radio;
    radio.results = {500};
    radio.records = std::vector<RT_BSS_ENTRY>(RT_MAX_BSS, network("n", 1));
    NotingSleeper sleeper;
    ScanList scans;
    std::vector<RT_BSS_ENTRY> survey(RT_MAX_BSS);
    const SurveyAnswer answer =
        answer_survey(radio, sleeper, std::span<RT_BSS_ENTRY, RT_MAX_BSS>(survey.data(), RT_MAX_BSS),
                      &scans, nullptr, "No such wizard");
    EXPECT_EQ(answer.result, 100);
    EXPECT_EQ(answer.count, 100);
    EXPECT_EQ(scans.snapshot()->count(), 100);
}

// On one object, a second create shows the Retry/Cancel notice and still returns true. A second
// object opens the existing mapping without a notice and sees the bytes written through the first.
TEST_F(WizardLinkTest, BlockCreatedTwiceByOneOwnerSaysSoAndAnExistingBlockIsOpened)
{
    SharedSurveyBlock first;
    ASSERT_TRUE(first.create(nullptr));
    EXPECT_TRUE(messages_.shown.empty());
    EXPECT_TRUE(first.create(nullptr));
    ASSERT_EQ(messages_.shown.size(), 1u);
    EXPECT_EQ(messages_.shown[0].text, "Share Memory Created");
    EXPECT_EQ(messages_.shown[0].caption, "Error");
    // 0x5 is the value the code passes for Retry and Cancel, checked under MB_TYPEMASK.
    EXPECT_EQ(messages_.shown[0].type & winhost::MB_TYPEMASK, 0x5u);  // Retry and Cancel

    SurveyBlock block;
    const RT_BSS_ENTRY records[] = {network("shared", 1)};
    ASSERT_EQ(pack_survey(records, 1, block), 1);
    first.write(block);
    SharedSurveyBlock second;  // the name exists: opened, same bytes
    ASSERT_TRUE(second.create(nullptr));
    EXPECT_EQ(messages_.shown.size(), 1u);
    winhost::HANDLE other = winhost::OpenFileMapping(winhost::FILE_MAP_READ, winhost::FALSE,
                                                     kSurveyBlockName);
    ASSERT_NE(other, nullptr);
    const auto* view = static_cast<const RT_BSS_ENTRY*>(
        winhost::MapViewOfFile(other, winhost::FILE_MAP_READ, 0, 0, 0));
    ASSERT_NE(view, nullptr);
    EXPECT_STREQ(view[0].m_szSsid, "shared");
    winhost::UnmapViewOfFile(view);
    winhost::CloseHandle(other);
}

// With the folder empty, start_wizard fails and end_wizard finds nothing. A copy of sleep under
// the name LinkGuide is then spawned, and the test waits until the snapshot lists it as
// "LinkGuide.exe". end_wizard must terminate it, and waitpid must show it ended by a signal.
TEST_F(WizardLinkTest, StartAndEndTheWizardProcess)
{
    const std::filesystem::path folder = host_.base() / "programs";
    std::filesystem::create_directories(folder);
    EXPECT_FALSE(start_wizard(folder));  // missing: the caller goes on
    EXPECT_FALSE(end_wizard());

    // A long-running program under the wizard's name.
    std::filesystem::copy_file("/bin/sleep", folder / "LinkGuide");
    const std::string program = (folder / "LinkGuide").string();
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("30"), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
    ASSERT_TRUE(orbx_testing::eventually([&] {
        for (const auto& p : winhost::process_snapshot())
            if (static_cast<pid_t>(p.process_id) == pid && p.exe_file == "LinkGuide.exe")
                return true;
        return false;
    }));
    EXPECT_TRUE(end_wizard());
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A signal ending, rather than a normal exit, shows the process was terminated instead of
    // finishing its 30 seconds.
    EXPECT_TRUE(WIFSIGNALED(status));
}

// A missing value reads as empty. "255" is stored as REG_SZ of 3 bytes, with no terminator.
// Reading "setupstatus" in lower case still finds the value.
TEST_F(WizardLinkTest, ProductValuesAreTextWithoutTerminatorAndMissingReadsEmpty)
{
    EXPECT_EQ(read_product_value(kSetupStatusValue), "");
    ASSERT_TRUE(write_product_value(kSetupStatusValue, "255"));
    EXPECT_EQ(read_product_value(kSetupStatusValue), "255");
    EXPECT_EQ(read_product_value("setupstatus"), "255");

    winhost::HKEY key = nullptr;
    ASSERT_EQ(winhost::RegOpenKeyEx(winhost::HKEY_LOCAL_MACHINE, "SOFTWARE\\ORBX420",
                                    winhost::KEY_ALL_ACCESS, &key), 0);
    winhost::BYTE raw[16] = {};
    winhost::DWORD type = 0, size = sizeof raw;
    ASSERT_EQ(winhost::RegQueryValueEx(key, kSetupStatusValue, &type, raw, &size), 0);
    EXPECT_EQ(type, winhost::REG_SZ);
    EXPECT_EQ(size, 3u);

    struct Case {
        const char* name;
        std::string stored;
        std::string read;
    };
    // A stored trailing zero is dropped, 256 bytes read back whole, 257 bytes read as empty, and
    // an empty value reads as empty.
    const std::vector<Case> cases = {
        {"with terminator", std::string("1\0", 2), "1"},
        {"256 bytes", std::string(256, 'x'), std::string(256, 'x')},
        {"257 bytes", std::string(257, 'x'), ""},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(winhost::RegSetValueEx(key, kUtilityCallValue, winhost::REG_SZ,
                                         reinterpret_cast<const winhost::BYTE*>(c.stored.data()),
                                         static_cast<winhost::DWORD>(c.stored.size())), 0);
        EXPECT_EQ(read_product_value(kUtilityCallValue), c.read);
    }
    winhost::RegCloseKey(key);

    // Without the product key nothing is created.
    ASSERT_EQ(winhost::RegDeleteTree(winhost::HKEY_LOCAL_MACHINE, "SOFTWARE\\ORBX420"), 0);
    winhost::RegDeleteKey(winhost::HKEY_LOCAL_MACHINE, "SOFTWARE\\ORBX420");
    EXPECT_FALSE(write_product_value(kLinkedSsidValue, "Net"));
    EXPECT_EQ(read_product_value(kLinkedSsidValue), "");
}

}  // namespace
