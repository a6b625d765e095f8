// What the core's tests share: a fresh host root with the product key, a language file of the
// test's own, and message boxes that record what they were asked and answer as told.
#pragma once

#include "orbx420/language.h"
#include "testing/temp_host_root.h"
#include "winhost/message_box.h"
#include "winhost/registry.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace orbx420_test {

struct ShownMessage {
    std::string text, caption;
    winhost::UINT type;
};

// Plays the user of the message boxes while it lives: records each box and answers a question
// with `answer`, any other box with OK.
class RecordingMessages {
public:
    RecordingMessages()
    {
        previous_ = winhost::set_message_box_sink([this](const winhost::MessageBoxRequest& box) {
            shown.push_back({std::string(box.text), std::string(box.caption), box.type});
            return (box.type & winhost::MB_TYPEMASK) == winhost::MB_YESNO ? answer : winhost::IDOK;
        });
    }
    ~RecordingMessages() { winhost::set_message_box_sink(std::move(previous_)); }
    RecordingMessages(const RecordingMessages&) = delete;
    RecordingMessages& operator=(const RecordingMessages&) = delete;

    int answer = winhost::IDYES;
    std::vector<ShownMessage> shown;

private:
    winhost::MessageBoxSink previous_;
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

// A value of the product key as the registry holds it: the raw bytes of a REG_BINARY value
// (empty when missing or of another type).
inline std::vector<std::uint8_t> raw_product_value(const std::string& name)
{
    winhost::HKEY key = nullptr;
    if (winhost::RegOpenKeyEx(winhost::HKEY_LOCAL_MACHINE, "SOFTWARE\\ORBX420", winhost::KEY_READ,
                              &key) != 0)
        return {};
    std::vector<std::uint8_t> data(4000);
    winhost::DWORD type = 0, size = static_cast<winhost::DWORD>(data.size());
    const long rc = winhost::RegQueryValueEx(key, name, &type, data.data(), &size);
    winhost::RegCloseKey(key);
    if (rc != 0 || type != winhost::REG_BINARY)
        return {};
    data.resize(size);
    return data;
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
