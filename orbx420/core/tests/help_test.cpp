#include "core_fixture.h"
#include "testing/paths.h"

#include "orbx420/help.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <future>

namespace {

using namespace orbx420;
using namespace orbx420_test;

TEST(HelpTest, AMissingFileShowsTheMessageWithTheBareName)
{
    orbx_testing::TempDir dir("orbx420-help");
    RecordingMessages messages;
    EXPECT_FALSE(load_help(dir.path(), "Settings.rtf"));
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0].text, "Open Settings.rtf file failed !");
    EXPECT_EQ(messages.shown[0].type, winhost::MB_OK);
    // Each time the page is made.
    EXPECT_FALSE(load_help(dir.path(), "Settings.rtf"));
    EXPECT_EQ(messages.shown.size(), 2u);
}

// What is not a regular file is not read: a FIFO in the help file's place would hold the program
// at the open, a directory has no text. Each is a missing file, at once.
TEST(HelpTest, AFifoOrAFolderInTheFilesPlaceIsAMissingFile)
{
    orbx_testing::TempDir dir("orbx420-help");
    ASSERT_EQ(::mkfifo((dir.path() / "Settings.rtf").c_str(), 0600), 0);
    std::filesystem::create_directory(dir.path() / "About.rtf");
    RecordingMessages messages;
    auto load = std::async(std::launch::async, [&] {
        return load_help(dir.path(), "Settings.rtf").has_value() || load_help(dir.path(), "About.rtf").has_value();
    });
    ASSERT_EQ(load.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the FIFO held the reader";
    EXPECT_FALSE(load.get());
    ASSERT_EQ(messages.shown.size(), 2u);
    EXPECT_EQ(messages.shown[0].text, "Open Settings.rtf file failed !");
}

TEST(HelpTest, AFileIsReadWhole)
{
    orbx_testing::TempDir dir("orbx420-help");
    std::string body = "{\\rtf1 ";
    for (int i = 0; i < 5000; ++i)
        body += "line " + std::to_string(i) + "\\par ";
    body += "}";
    write_file(dir.path() / "About.rtf", body);
    RecordingMessages messages;
    const auto doc = load_help(dir.path(), help_file_name(HelpPage::about));
    ASSERT_TRUE(doc);
    EXPECT_TRUE(messages.shown.empty());
    ASSERT_EQ(doc->paragraphs.size(), 5000u);
    EXPECT_EQ(doc->paragraphs.back().text(), "line 4999");
}

// The shipped help files read as documents with a bold heading and some paragraphs of text.
TEST(HelpTest, TheShippedHelpFilesRead)
{
    for (HelpPage page : {HelpPage::settings, HelpPage::networks, HelpPage::statistics, HelpPage::about}) {
        SCOPED_TRACE(std::string(help_file_name(page)));
        RecordingMessages messages;
        const auto doc = load_help(orbx_testing::data_dir(), help_file_name(page));
        ASSERT_TRUE(doc);
        EXPECT_TRUE(messages.shown.empty());
        ASSERT_GE(doc->paragraphs.size(), 4u);
        ASSERT_FALSE(doc->paragraphs[0].runs.empty());
        EXPECT_TRUE(doc->paragraphs[0].runs[0].bold);
        EXPECT_GT(doc->text().size(), 400u);
        EXPECT_EQ(doc->text().find('\\'), std::string::npos) << "no control word shows as text";
        EXPECT_EQ(doc->text().find('{'), std::string::npos);
    }
}

}  // namespace
