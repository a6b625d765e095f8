// What the core's tests share: a fresh host root with the product key, a language file of the
// test's own, and message boxes that record what they were asked and answer as told.
#pragma once

#include "orbx420/language.h"
#include "orbx420/message_host.h"
#include "testing/temp_host_root.h"
#include "winhost/registry.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace orbx420_test {

struct ShownMessage {
    std::string text, caption;
    orbx420::MessageIcon icon;
    orbx420::MessageButtons buttons;
};

class RecordingMessages : public orbx420::MessageHost {
public:
    orbx420::MessageAnswer answer = orbx420::MessageAnswer::yes;
    std::vector<ShownMessage> shown;

    orbx420::MessageAnswer show(std::string_view text, std::string_view caption,
                                orbx420::MessageIcon icon, orbx420::MessageButtons buttons) override
    {
        shown.push_back({std::string(text), std::string(caption), icon, buttons});
        return buttons == orbx420::MessageButtons::ok ? orbx420::MessageAnswer::ok : answer;
    }
};

inline void write_file(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// The MISC texts of the profile store, in a language of the test's choosing.
inline std::string misc_section(const std::string& tag)
{
    return "[MISC]\r\n_DEFAULT=" + tag + " default\r\n_ANY_AVAILABLE=" + tag +
           " any network\r\n_NEWPROFILE=" + tag + " new profile\r\n_TITLE_PROFILE=" + tag +
           " profiles\r\n_ERR_PROFILEFULL=" + tag + " table full\r\n_ERR_PROFILEEXISTS=" + tag +
           " overwrite?\r\n";
}

class CoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        winhost::HKEY key = nullptr;
        ASSERT_EQ(winhost::RegCreateKeyEx(winhost::HKEY_LOCAL_MACHINE, "SOFTWARE\\ORBX420",
                                          winhost::KEY_ALL_ACCESS, &key, nullptr),
                  0);
        winhost::RegCloseKey(key);
    }

    // A language file of its own folder, with the store's MISC texts under `tag`.
    orbx420::Language language(const std::string& tag, const std::string& extra = "")
    {
        const auto folder = host_.base() / ("lang-" + tag);
        std::filesystem::create_directories(folder);
        write_file(folder / (tag + ".lng"), misc_section(tag) + extra);
        return orbx420::Language(folder / (tag + ".lng"));
    }

    orbx_testing::TempHostRoot host_{"orbx420-core"};
    RecordingMessages messages_;
};

}  // namespace orbx420_test
