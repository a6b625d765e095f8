/*
 * Tests the language-file lookups that give the utility its texts. Each test writes small .lng
 * files into a fresh temporary directory, opens a Language on one of them and checks what it
 * answers. The answers are checked for file search, missing files, FIFOs, cut sizes, case, quotes,
 * encodings, reloads after a change, integers, dialog texts and two-part messages. In one test the
 * Windows profile-string function on the same file is the reference answer. The last test opens
 * the shipped English file and checks that each listed key has a non-empty text and fits its
 * buffer size.
 */
#include "core_fixture.h"

#include "orbx420/language.h"
#include "testing/cases.h"
#include "testing/paths.h"
#include "testing/wait.h"
#include "winhost/files.h"
#include "winhost/profile.h"
#include "ui/memory_view.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <future>

namespace {

using namespace orbx420;
using namespace orbx420_test;
namespace fs = std::filesystem;

// Fixture whose only state is a temporary directory with the given name prefix, made for each test
// so files from one test cannot be found by another.
class LanguageTest : public ::testing::Test {
protected:
    orbx_testing::TempDir dir_{"orbx420-lng"};
};

TEST_F(LanguageTest, TheFirstLanguageFileTheSearchReturnsIsUsed)
{
    // Two .lng files with different texts for the same key, plus a .txt file that has the same
    // section but must be skipped for its extension.
    write_file(dir_.path() / "English.lng", "[MISC]\r\n_MBPS=Mbps\r\n");
    write_file(dir_.path() / "Deutsch.lng", "[MISC]\r\n_MBPS=MBit/s\r\n");
    write_file(dir_.path() / "notes.txt", "[MISC]\r\n_MBPS=none\r\n");
    // The order the file system lists them.
    fs::path first;
    // Mirrors the search: takes the first directory entry whose extension is .lng, so the expected
    // file depends on the listing order and not on the names.
    for (const auto& e : fs::directory_iterator(dir_.path()))
        if (e.path().extension() == ".lng") {
            first = e.path();
            break;
        }
    const fs::path found = Language::find_file(dir_.path());
    EXPECT_EQ(found, first);
    const Language language(found);
    // The expected text is picked by which file came first: "Mbps" if English.lng was listed
    // first, "MBit/s" otherwise.
    EXPECT_EQ(language.misc("_MBPS"), first.stem() == "English" ? "Mbps" : "MBit/s");
}

TEST_F(LanguageTest, NoLanguageFileGivesEmptyTextsAndDefaults)
{
    // An empty directory and a directory that does not exist both give an empty path rather than
    // an error.
    EXPECT_TRUE(Language::find_file(dir_.path()).empty());
    EXPECT_TRUE(Language::find_file(dir_.path() / "missing").empty());
    // A default-built Language has no file: texts come back empty and integers come back as the
    // default passed in (6 here).
    const Language none;
    EXPECT_EQ(none.misc("_TITLE_PROGRAM"), "");
    EXPECT_EQ(none.integer(kMiscSection, "_FONTHEIGHT", 6), 6);
    ui::MemoryView view;
    // The placeholder proves set_dialog_text writes the control even when the text it found is
    // empty.
    view.set_text(1045, "placeholder");
    none.set_dialog_text(view, 1045, TextTarget::control, "IDD_SETTING_DIALOG", "_STATIC_03");
    EXPECT_EQ(view.text(1045), "") << "the text is set even when empty";
}

// A FIFO named as the language file holds no program at the open: its texts are the empty ones.
TEST_F(LanguageTest, AFifoAsTheLanguageFileGivesEmptyTextsAtOnce)
{
    const fs::path fifo = dir_.path() / "English.lng";
    // mkfifo makes a named pipe with owner read/write; opening it to read would wait for a writer,
    // which is what the timeout below detects.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The lookup runs on its own thread so a reader blocked on the FIFO shows up as a timeout
    // instead of hanging the test.
    auto text = std::async(std::launch::async, [&] { return Language(fifo).misc("_MBPS"); });
    ASSERT_EQ(text.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the FIFO held the reader";
    EXPECT_EQ(text.get(), "");
}

// One parameterised case: the section and key to look up, the buffer size passed to text(), and
// the expected result; the NamedCase base gives the case the name that CaseName prints.
struct Lookup : orbx_testing::NamedCase {
    const char* section;
    const char* key;
    std::size_t size;
    std::string expected;
};

// Joins the temp-directory fixture with the Lookup parameter so each case gets its own directory
// and file.
class LanguageLookup : public LanguageTest, public ::testing::WithParamInterface<Lookup> {};

TEST_P(LanguageLookup, FindsTheText)
{
    // The file has a comment line, a section in upper case and one in lower case, a 150-character
    // value, a value in double quotes, and an integer key that is set and one that is empty.
    write_file(dir_.path() / "x.lng",
               "; comment\r\n[IDD_SETTING_DIALOG]\r\n_TITLE=Settings\r\n_STATIC_03=&Save Profile\r\n"
               "[misc]\r\n_5_5=5.5 and more\r\n_LONG=" + std::string(150, 'L') + "\r\n"
               "_QUOTED=\"  spaced  \"\r\n_FONTHEIGHT=9\r\n_FONTWIDTH=\r\n");
    const Language language(dir_.path() / "x.lng");
    const Lookup& c = GetParam();
    EXPECT_EQ(language.text(c.section, c.key, c.size), c.expected);
}

// Worked cuts: "5.5 and more" at kFragmentSize comes back as 9 characters, and 150 L's at
// kNameSize as 99, so the result is one less than the buffer size, leaving room for a terminator;
// at kLabelSize all 150 are kept.
INSTANTIATE_TEST_SUITE_P(
    Keys, LanguageLookup,
    ::testing::Values(Lookup{{"label"}, "IDD_SETTING_DIALOG", "_STATIC_03", kLabelSize, "&Save Profile"},
                      Lookup{{"any_case"}, "idd_setting_dialog", "_title", kNameSize, "Settings"},
                      Lookup{{"missing_key"}, "IDD_SETTING_DIALOG", "_STATIC_99", kLabelSize, ""},
                      Lookup{{"missing_section"}, "IDD_ABOUT_DIALOG", "_TITLE", kLabelSize, ""},
                      Lookup{{"fragment_cut"}, "MISC", "_5_5", kFragmentSize, "5.5 and m"},
                      Lookup{{"name_cut"}, "MISC", "_LONG", kNameSize, std::string(99, 'L')},
                      Lookup{{"label_whole"}, "MISC", "_LONG", kLabelSize, std::string(150, 'L')},
                      Lookup{{"quotes"}, "MISC", "_QUOTED", kLabelSize, "  spaced  "}),
    orbx_testing::CaseName());

// The texts kept in memory answer every lookup as the file functions answer it: names in another
// case or with blanks around them, a later section or key of the same name, quotes, empty and
// non-ASCII values, cut sizes; in a code-page file and in a UTF-8 one.
TEST_F(LanguageTest, TextsKeptInMemoryAnswerAsTheFileDoes)
{
    // A name appears twice in different case (_A and _a), a key and value have blanks around them,
    // a value is empty, a line has no name, a second [misc] section follows, and a section name
    // and a value hold non-ASCII bytes.
    const std::string body = "[MISC]\r\n_A=first\r\n_a=same key again\r\n_Q='quoted'\r\n _B = spaced \r\n"
                             "_E=\r\n=no name\r\n[misc]\r\n_C=a later MISC\r\n[Dup]\r\n_X=\xC4rger\r\n"
                             "[ Spaced ]\r\n_Y=y\r\n[\xC4nderung]\r\n_Z=z\r\n";
    struct Name {
        const char* section;
        const char* key;
    };
    // Lookups by exact name, other case, added blanks, an empty section or key, a section found
    // only in the later [misc], both case forms of the non-ASCII section name, and names that are
    // absent.
    const Name names[] = {{"MISC", "_A"}, {"misc", "_a"}, {" MISC ", " _A "}, {"MISC", "_B"}, {"MISC", "_C"},
                          {"misc", "_C"}, {"MISC", "_Q"}, {"MISC", "_E"}, {"MISC", ""}, {"", "_A"},
                          {"Dup", "_X"}, {"DUP", "_x"}, {" Spaced ", "_Y"}, {"Spaced", "_Y"},
                          {"\xC4nderung", "_Z"}, {"\xE4nderung", "_Z"}, {"Missing", "_A"}, {"MISC", "_Missing"}};
    // The same body is checked once as code-page bytes and once converted to UTF-8 with a
    // byte-order mark in front, so both readings must match the reference.
    for (const bool utf8 : {false, true}) {
        SCOPED_TRACE(utf8 ? "UTF-8" : "code page");
        const fs::path file = dir_.path() / (utf8 ? "utf8.lng" : "ansi.lng");
        write_file(file, utf8 ? "\xEF\xBB\xBF" + winhost::ansi_to_utf8(body) : body);
        const Language language(file);
        for (const Name& n : names)
            for (const std::size_t size : {std::size_t(1), std::size_t(2), kFragmentSize, kLabelSize}) {
                SCOPED_TRACE(std::string(n.section) + "/" + n.key + " in " + std::to_string(size));
                std::vector<char> buffer(size);
                // The reference answer: the profile-string function returns how many characters it
                // copied, and that count builds the expected string.
                const winhost::DWORD length = winhost::GetPrivateProfileString(
                    n.section, n.key, "", buffer.data(), winhost::DWORD(size), file.c_str());
                EXPECT_EQ(language.text(n.section, n.key, size), std::string(buffer.data(), length));
            }
    }
}

// Another copy of the file, put in its place or written over it, is read at a later lookup.
TEST_F(LanguageTest, AChangedFileIsReadAgain)
{
    const fs::path file = dir_.path() / "x.lng";
    // The first copy is read when the Language is built; the second write changes one value and
    // adds a key.
    write_file(file, "[MISC]\r\n_MBPS=Mbps\r\n");
    const Language language(file);
    ASSERT_EQ(language.misc("_MBPS"), "Mbps");
    write_file(file, "[MISC]\r\n_MBPS=MBit/s\r\n_NEW=new\r\n");
    // The reload happens at some later lookup, so the test polls for up to 10 seconds instead of
    // checking once.
    EXPECT_TRUE(orbx_testing::eventually([&] { return language.misc("_MBPS") == "MBit/s"; }, std::chrono::seconds(10)));
    // Once the changed value is seen, a key that exists only in the new copy is found too.
    EXPECT_EQ(language.misc("_NEW"), "new");
    // A copy made after the reload still follows the file: once the file is removed its lookups
    // turn empty.
    const Language copy = language;
    fs::remove(file);
    EXPECT_TRUE(orbx_testing::eventually([&] { return copy.misc("_MBPS").empty(); }, std::chrono::seconds(10)));
}

TEST_F(LanguageTest, IntegersFallBackToTheirDefaults)
{
    write_file(dir_.path() / "x.lng", "[MISC]\r\n_FONTHEIGHT=9\r\n_FONTWIDTH=\r\n");
    const Language language(dir_.path() / "x.lng");
    // A number in the file wins over the default: 9, not 6.
    EXPECT_EQ(language.integer(kMiscSection, "_FONTHEIGHT", 6), 9);
    // An empty value and an absent key both give the default, 4, rather than 0.
    EXPECT_EQ(language.integer(kMiscSection, "_FONTWIDTH", 4), 4);
    EXPECT_EQ(language.integer(kMiscSection, "_ABSENT", 4), 4);
}

TEST_F(LanguageTest, SetDialogTextByMode)
{
    write_file(dir_.path() / "x.lng",
               "[IDD_SETTING_DIALOG]\r\n_TITLE=Settings\r\n_STATIC_03=&Save Profile\r\n"
               "_KEY_01=Key 1\r\n_KEY_03=Key 3\r\n_KEY_04=Caf\xe9\r\n");
    const Language language(dir_.path() / "x.lng");
    ui::MemoryView view;
    // TextTarget picks where the text goes: the window caption, a control's text by id, or a new
    // item appended to the list control with the given id.
    language.set_dialog_text(view, 0, TextTarget::caption, "IDD_SETTING_DIALOG", "_TITLE");
    language.set_dialog_text(view, 1045, TextTarget::control, "IDD_SETTING_DIALOG", "_STATIC_03");
    // Four keys go to list 1060; _KEY_02 is absent from the file.
    for (const char* key : {"_KEY_01", "_KEY_02", "_KEY_03", "_KEY_04"})
        language.set_dialog_text(view, 1060, TextTarget::list_item, "IDD_SETTING_DIALOG", key);
    EXPECT_EQ(view.caption(), "Settings");
    EXPECT_EQ(view.text(1045), "&Save Profile");
    // A missing key still makes its item, so item index = key number - 1.
    EXPECT_EQ(view.items(1060), (std::vector<std::string>{"Key 1", "", "Key 3", "Caf\xc3\xa9"}));
}

TEST_F(LanguageTest, TwoPartMessagesHaveABlankLineBetween)
{
    write_file(dir_.path() / "x.lng", "[MISC]\r\n_ERR_KEYLEN64_01=First.\r\n_ERR_KEYLEN64_02=Second.\r\n");
    const Language language(dir_.path() / "x.lng");
    // The two texts are joined with one empty line, that is "\r\n\r\n".
    EXPECT_EQ(language.two_part_message(kMiscSection, "_ERR_KEYLEN64_01", "_ERR_KEYLEN64_02"),
              "First.\r\n\r\nSecond.");
    // A missing second part still leaves the separator after the first.
    EXPECT_EQ(language.two_part_message(kMiscSection, "_ERR_KEYLEN64_01", "_MISSING"), "First.\r\n\r\n");
}

// Every key the pages and dialogs look up is in the shipped English file, with a text.
TEST(ShippedLanguageTest, EnglishHasEveryKey)
{
    // Opens the English file shipped with the test data; the first assertion stops the test if it
    // is absent, since all the checks below would fail.
    const Language english(fs::path(orbx_testing::data_dir()) / "English.lng");
    ASSERT_TRUE(fs::exists(english.file()));
    // Builds zero-padded keys: numbered("_STATIC_", 1, 3) gives _STATIC_01, _STATIC_02,
    // _STATIC_03.
    const auto numbered = [](const std::string& stem, int from, int to) {
        std::vector<std::string> keys;
        for (int i = from; i <= to; ++i) {
            char suffix[8];
            // Eight bytes hold the two digits and the terminator for every range used here (at
            // most 13).
            std::snprintf(suffix, sizeof suffix, "%02d", i);
            keys.push_back(stem + suffix);
        }
        return keys;
    };
    struct Section {
        const char* name;
        std::vector<std::string> keys;
    };
    // Puts the key lists together in the order given, so a section's list reads as its keys in
    // page order.
    const auto join = [](std::initializer_list<std::vector<std::string>> parts) {
        std::vector<std::string> all;
        for (const auto& p : parts)
            all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    // Each section with the keys the pages and dialogs look up; the wizard sections use
    // hexadecimal-looking text numbers as keys.
    const std::vector<Section> sections = {
        {"IDD_SETTING_DIALOG", join({{"_TITLE"}, numbered("_STATIC_", 1, 10), numbered("_NETWORK_", 1, 2),
                                     numbered("_SECURITY_", 1, 4), numbered("_WEP_", 1, 2),
                                     numbered("_KEYLEN_", 1, 2), numbered("_KEY_", 1, 4)})},
        {"IDD_SITESURVEY_DIALOG", join({{"_TITLE"}, numbered("_STATIC_", 1, 4), numbered("_COLUMN_", 1, 6),
                                        numbered("_SECURITY_", 1, 4), numbered("_NETWORK_", 1, 2)})},
        {"IDD_STATISTICS_DIALOG", join({{"_TITLE"}, numbered("_STATIC_", 1, 12),
                                        numbered("_PERFORMANCE_", 1, 3)})},
        {"IDD_ADVANCED_SETTING", join({{"_TITLE", "_DEFAULT", "_OK", "_CANCEL", "_5_5"},
                                       numbered("_STATIC_", 1, 7), numbered("_MODE_", 1, 4),
                                       numbered("_PREAMBLE_", 1, 3), numbered("_DENSITY_", 1, 3),
                                       numbered("_POWER_", 1, 2), numbered("_RATE_", 1, 13)})},
        {"IDD_START_ADHOC", {"_TITLE", "_STATIC_01", "_STATIC_02", "_MODE_03", "_CHANNEL_AUTO"}},
        {"IDD_ABOUT_DIALOG", join({{"_TITLE"}, numbered("_STATIC_", 1, 11), numbered("_MONTH_", 1, 12)})},
        {"IDD_CANCEL_MODIFY", {"_TITLE", "_STATIC_01", "_SAVE", "_CANCEL"}},
        {"IDD_CONNSTATUS", {"_TITLE", "_STATIC_01", "_STATIC_02", "_OK"}},
        {"IDD_SELECTZERO", join({{"_TITLE"}, numbered("_STATIC_", 1, 4)})},
        // The wizard's pages, by their text numbers.
        {"IDD_DLG000", {"10000", "10010", "10020", "10030", "10040", "10050", "10060", "10070", "10080"}},
        {"IDD_DLG002", {"12000", "12010", "12020", "12030", "12060", "12070"}},
        {"IDD_DLG003", {"13000", "13010", "13040", "13050", "13060", "13070"}},
        {"IDD_DLG004", {"14000", "14010", "14020", "14050", "14060", "14070", "14080", "14090", "140A0", "140B0"}},
        {"IDD_DLG005", {"15000", "15010", "15020", "15030", "15040"}},
        {"IDD_DLG006", {"16000", "16010", "16020", "16050", "16060", "16070", "16080", "16090", "160A0", "160B0", "160C0", "160D0"}},
        {"IDD_DLG007", {"17000", "17010", "17020", "17040", "17050", "17060", "17070", "17080", "17090", "170A0", "170B0"}},
        {"IDD_DLG009", {"19000", "19010", "19020", "19080", "19090", "190A0", "190B0", "190C0", "190D0", "190E0", "190F0"}},
        {"IDD_DLG010", {"1A000", "1A010", "1A011", "1A020", "1A030", "1A040"}},
        {"IDD_DLG011", {"1B000", "1B010", "1B011", "1B030", "1B031", "1B060", "1B070", "1B080", "1B090", "1B0A0", "1B0B0", "1B0C0", "1B0D0"}},
        {"IDD_DLG013", {"1D000", "1D010", "1D020", "1D030", "1D060", "1D070", "1D080", "1D090", "1D0A0", "1D0B0", "1D0C0"}},
        {"IDD_DLG014", {"1E000", "1E010", "1E020", "1E060", "1E070", "1E071", "1E080", "1E090", "1E0A0", "1E0B0", "1E0C0", "1E0D0", "1E0E0"}},
        {"IDD_DLGOF", {"10000", "10010", "10020", "10030", "10040", "10041", "10050", "10060", "10070", "10080", "10090", "100A0", "100B0"}},
        {"IDD_DLGFE", {"10000", "10010", "10020", "10030", "10040", "10041", "10050", "10060", "10070", "10080", "10090"}},
        {"IDD_DLG015", {"1F000", "1F010", "1F020", "1F030", "1F040", "1F050", "1F060", "1F080", "1F090", "1F091", "1F0A0", "1F0A1", "1F0B0", "1F0C0", "1F0D0", "1F0E0"}},
        {"IDD_DLGMES", {"00401"}},
        {"MISC", {"_TITLE_PROGRAM", "_APPLY", "_CANCEL", "_CLOSE", "_CONNECT", "_SCAN", "_WIZARD",
                  "_HELP_01", "_HELP_02", "_OK", "_DEFAULT", "_ANY_AVAILABLE", "_ANY", "_NEWPROFILE",
                  "_TITLE_WIRELESS", "_TITLE_PROFILE", "_ERR_PROFILENAME", "_ERR_PROFILENOTSELECTED",
                  "_ERR_PROFILEEXISTS", "_ERR_PROFILEFULL", "_ERR_ADHOCSSIDNAME", "_ERR_INVALIDWPAKEY",
                  "_ERR_KEYLEN64_01", "_ERR_KEYLEN64_02", "_ERR_KEYLEN128_01", "_ERR_KEYLEN128_02",
                  "_ERR_APNOTSELECTED", "_ERR_RADIONOTSELECTED", "_MBPS", "_UNKNOWN", "_SIGNAL",
                  "_SCANNING", "_CONNECTED_01", "_CONNECTED_02", "_FONTFACE", "_PING_ON", "_PING_OFF",
                  "_TITLE_WIZARD"}},
    };
    // The two-argument text() is used, and the section and key are streamed so a failure names the
    // missing entry.
    for (const Section& s : sections)
        for (const std::string& key : s.keys)
            EXPECT_NE(english.text(s.name, key), "") << s.name << " " << key;
    // The default is -1, so a missing or empty value fails the greater-than-zero check.
    EXPECT_EQ(english.integer(kMiscSection, "_FONTHEIGHT", -1) > 0, true);
    EXPECT_EQ(english.integer(kMiscSection, "_FONTWIDTH", -1) > 0, true);
    // Fragments fit their buffers.
    EXPECT_LT(english.text("IDD_ADVANCED_SETTING", "_5_5").size(), kFragmentSize);
    EXPECT_LT(english.misc("_MBPS").size(), kFragmentSize);
    for (const std::string& key : numbered("_MONTH_", 1, 12))
        EXPECT_LT(english.text("IDD_ABOUT_DIALOG", key).size(), kMonthSize) << key;
}

}  // namespace
