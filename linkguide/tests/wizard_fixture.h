// What the wizard's tests share: a fresh host root with the product key, the English texts, and
// doubles of the utility, the machine and the survey block that record what the pages do.
#pragma once

#include "linkguide/app.h"
#include "linkguide/pages.h"
#include "linkguide/wizard_store.h"
#include "orbx420/product_values.h"
#include "orbx420/wizard_link.h"
#include "testing/paths.h"
#include "testing/temp_host_root.h"
#include "ui/dialog.h"
#include "ui/memory_view.h"
#include "winhost/message_box.h"
#include "winhost/registry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace linkguide_test {

using namespace linkguide;

inline RT_BSS_ENTRY record(const char* ssid, std::uint8_t signal, std::uint8_t privacy = 0,
                           std::uint32_t security = 0, std::uint32_t cipher = 0)
{
    RT_BSS_ENTRY r;
    std::memset(&r, 0, sizeof r);
    r.m_nInfrastructureMode = 1;
    std::strncpy(r.m_szSsid, ssid, sizeof r.m_szSsid - 1);
    r.m_nSignal = signal;
    r.m_nChannel = 6;
    r.m_nPrivacy = privacy;
    r.m_nSecurity = security;
    r.m_dwCipherFlags = cipher;
    r.m_Bssid[0] = 0x02;
    r.m_Bssid[5] = signal;
    return r;
}
inline RT_BSS_ENTRY open_net(const char* ssid, std::uint8_t signal) { return record(ssid, signal); }
inline RT_BSS_ENTRY wep_net(const char* ssid, std::uint8_t signal) { return record(ssid, signal, 1); }
inline RT_BSS_ENTRY wpa_net(const char* ssid, std::uint8_t signal) { return record(ssid, signal, 1, 2, 0x04); }
inline RT_BSS_ENTRY wpa2_net(const char* ssid, std::uint8_t signal) { return record(ssid, signal, 1, 2, 0x40); }

struct Message {
    winhost::UINT message;
    std::intptr_t lparam;
    bool sent;
    friend bool operator==(const Message&, const Message&) = default;
};

class NotingSleeper : public orbx420::Sleeper {
public:
    std::vector<long> waits;
    void sleep(std::chrono::milliseconds d) override { waits.push_back(static_cast<long>(d.count())); }
};

// The survey block the utility would fill, and the window that hears "survey ready".
class FakeSurvey : public SurveySource, public SurveyWindow {
public:
    std::vector<std::uint8_t> block;
    std::function<void(std::intptr_t)> ready;
    std::string window_caption;

    void fill(const std::vector<RT_BSS_ENTRY>& records)
    {
        block.assign(orbx420::kSurveyBlockSize, 0);
        if (!records.empty())
            std::memcpy(block.data(), records.data(), records.size() * sizeof(RT_BSS_ENTRY));
    }
    bool open() override { return true; }
    std::span<const std::uint8_t> bytes() const override { return block; }
    void close() override {}
    void open(const std::string& caption, std::function<void(std::intptr_t)> on_ready) override
    {
        window_caption = caption;
        ready = std::move(on_ready);
    }
};

// The utility: answers the survey request with `survey_count`, records every message.
class FakeUtility : public UtilityLink {
public:
    explicit FakeUtility(FakeSurvey& survey) : survey_(survey) {}
    std::vector<Message> messages;
    std::intptr_t survey_count = 0;
    bool running = false;
    int starts = 0;
    int window_polls = 0;

    void send(winhost::UINT message, std::intptr_t lparam) override
    {
        messages.push_back({message, lparam, true});
        if (message == orbx420::wizard_message::survey_request && survey_.ready)
            survey_.ready(survey_count);
    }
    void post(winhost::UINT message, std::intptr_t lparam) override
    {
        messages.push_back({message, lparam, false});
    }
    bool window_exists() override
    {
        ++window_polls;
        return running && window_polls > 2;  // the window comes a little after the start
    }
    void start() override
    {
        ++starts;
        running = true;
    }

private:
    FakeSurvey& survey_;
};

class FakeMachine : public Machine {
public:
    int os = 7;  // XP
    int adapter_polls_until_working = 0;
    int adapter_polls = 0;
    int service_starts = 0;
    bool adapter_working() override { return ++adapter_polls > adapter_polls_until_working; }
    int os_version() override { return os; }
    void start_wireless_service() override { ++service_starts; }
};

// Plays the user: for each dialog resource, the actions to take on its next runs, in order. A
// dialog without an action left is closed as a window is (Cancel).
class Script {
public:
    using Action = std::function<void(ui::Dialog&, ui::MemoryView&)>;
    void on(int resource, Action action) { actions_[resource].push_back(std::move(action)); }
    void play(ui::Dialog& dialog, ui::MemoryView& view)
    {
        auto& queue = actions_[dialog.layout().resource];
        if (queue.empty())
            return;
        Action action = std::move(queue.front());
        queue.pop_front();
        action(dialog, view);
    }
    bool all_played() const
    {
        for (const auto& [resource, queue] : actions_)
            if (!queue.empty())
                return false;
        return true;
    }

private:
    std::map<int, std::deque<Action>> actions_;
};

class WizardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        winhost::HKEY key = nullptr;
        ASSERT_EQ(winhost::RegCreateKeyEx(winhost::HKEY_LOCAL_MACHINE, "SOFTWARE\\ORBX420",
                                          winhost::KEY_ALL_ACCESS, &key, nullptr), 0);
        winhost::RegCloseKey(key);
        host_.responder = [this](ui::Dialog& d, ui::MemoryView& v) { script_.play(d, v); };
        previous_boxes_ = winhost::set_message_box_sink([this](const winhost::MessageBoxRequest& b) {
            boxes_.push_back(std::string(b.text));
            return winhost::IDOK;
        });
    }
    void TearDown() override { winhost::set_message_box_sink(std::move(previous_boxes_)); }

    std::string value(const char* name) { return orbx420::read_product_value(name); }
    void set(const char* name, const char* text) { orbx420::write_product_value(name, text); }

    // A survey the utility will answer with.
    void survey(const std::vector<RT_BSS_ENTRY>& records)
    {
        survey_.fill(records);
        utility_.survey_count = static_cast<std::intptr_t>(records.size());
    }

    orbx_testing::TempHostRoot root_{"linkguide"};
    orbx420::Language language_{std::filesystem::path(orbx_testing::data_dir()) / "English.lng"};
    WizardState state_;
    NotingSleeper sleeper_;
    FakeSurvey survey_;
    FakeUtility utility_{survey_};
    FakeMachine machine_;
    ui::MemoryDialogHost host_;
    WizardContext ctx_{state_, language_, sleeper_, utility_, machine_, survey_, survey_, host_};
    WizardStore store_;
    Script script_;
    std::vector<std::string> boxes_;
    winhost::MessageBoxSink previous_boxes_;
};

// Clicks, types and chooses on a dialog's view.
inline void click(ui::MemoryView& v, ui::ControlId id) { v.user_clicks(id); }
inline void type(ui::MemoryView& v, ui::ControlId id, const std::string& text) { v.user_types(id, text); }

}  // namespace linkguide_test
