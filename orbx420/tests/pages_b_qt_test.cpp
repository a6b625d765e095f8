// The Settings and About pages and the Advanced and Ad Hoc dialogs as Qt windows, offscreen:
// each builds, every labelled control shows its English text, and no text is cut off.
#include "orbx420/about_page.h"

#include "orbx420/help.h"
#include "orbx420/advanced_dialog.h"
#include "orbx420/page_context.h"
#include "orbx420/settings_page.h"
#include "testing/paths.h"
#include "testing/temp_host_root.h"
#include "ui/artwork.h"
#include "ui/qt_window.h"
#include "ui/render.h"
#include "winhost/registry.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QTextBrowser>
#include <QTextCursor>

#include <gtest/gtest.h>

#include <stdlib.h>

namespace {

using namespace orbx420;

// Stub main-window site whose calls do nothing, so a page can run without a main window.
struct NoMain : MainWindowSite {
    void show_button_set(int) override {}
    void enable_apply(bool) override {}
    void post_command(int) override {}
};
struct NoSleep : Sleeper {
    void sleep(std::chrono::milliseconds) override {}
};
struct NoScans : ScanRequester {
    void post_scan_command() override {}
};

class PagesQtTest : public ::testing::Test {
protected:
    // The argc and argv are static because QApplication keeps references to them for its whole
    // life; setenv with overwrite 0 keeps any platform already set in the environment.
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char name[] = "orbx420_pages_b_qt_test";
        static char* argv[] = {name, nullptr};
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        ui::use_dialog_fonts();
        // A process may hold only one QApplication, so it is created once here and never deleted.
        if (!QApplication::instance())
            new QApplication(argc, argv);
    }

    // Creates the product key under HKEY_LOCAL_MACHINE before each test; a non-zero result fails
    // the test. The handle is closed at once, but the key stays.
    void SetUp() override
    {
        winhost::HKEY key = nullptr;
        ASSERT_EQ(winhost::RegCreateKeyEx(winhost::HKEY_LOCAL_MACHINE, kProductKey, winhost::KEY_ALL_ACCESS,
                                          &key, nullptr),
                  0);
        winhost::RegCloseKey(key);
        app_.adapter_names = {"VENTORA ORBX420 Wireless USB Adapter"};
    }

    // Keys with the MISC: prefix are looked up in the misc table after stripping it, so "MISC:OK"
    // asks misc for "OK"; all other keys are read from the layout's own section.
    std::string english(const ui::DialogLayout& layout, std::string_view key) const
    {
        constexpr std::string_view misc = "MISC:";
        if (key.starts_with(misc))
            return language_.misc(key.substr(misc.size()));
        return language_.text(layout.section, key);
    }

    // The window of the dialog after its initialisation; every keyed control has its English
    // text, and every text fits its control.
    void check(ui::Dialog& dialog)
    {
        // Order matters: the window is built from the layout, attached to the dialog, and only
        // then does the dialog initialise its controls through the window's model.
        ui::QtDialogWindow window(dialog.layout(), art_);
        window.attach(&dialog);
        dialog.created(window.model());
        // Renders the window offscreen into an image, so has_content can confirm something was
        // drawn.
        const QImage image = window.grab().toImage();
        EXPECT_TRUE(ui::has_content(image));
        for (const ui::ControlLayout& c : dialog.layout().controls) {
            SCOPED_TRACE(c.id);
            QWidget* w = window.widget(c.id);
            // A missing widget ends this check call, since the size tests below would dereference
            // it.
            ASSERT_NE(w, nullptr);
            if (!c.key.empty()) {
                const std::string want = english(dialog.layout(), c.key);
                // An empty expected text means the key is absent from the language file.
                EXPECT_FALSE(want.empty()) << c.key;
                EXPECT_EQ(window.model().text(c.id), want);
            }
            const QFontMetrics fm(w->font());
            if (auto* label = qobject_cast<QLabel*>(w); label && !label->text().isEmpty()) {
                // The bounding box is as wide as the label and 10000 tall, so the text wraps
                // freely and its height shows what the label needs. Each word is then measured
                // alone because a word wider than the label cannot wrap.
                const QRect need = fm.boundingRect(QRect(0, 0, w->width(), 10000),
                                                   int(label->alignment()) | Qt::TextWordWrap, label->text());
                EXPECT_LE(need.height(), w->height()) << label->text().toStdString();
                for (const QString& word : label->text().split(' '))
                    EXPECT_LE(fm.horizontalAdvance(word), w->width()) << word.toStdString();
            } else if (auto* button = qobject_cast<QAbstractButton*>(w); button && !button->text().isEmpty()) {
                EXPECT_LE(button->sizeHint().width(), w->width()) << button->text().toStdString();
            } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
                // Leaves 16 pixels beyond the title for the frame; combo items get 24 and
                // read-only edits 6.
                EXPECT_LE(fm.horizontalAdvance(group->title()) + 16, w->width()) << group->title().toStdString();
            } else if (auto* box = qobject_cast<QComboBox*>(w)) {
                for (int i = 0; i < box->count(); ++i)
                    EXPECT_LE(fm.horizontalAdvance(box->itemText(i)) + 24, w->width())
                        << box->itemText(i).toStdString();
            } else if (auto* edit = qobject_cast<QLineEdit*>(w); edit && edit->isReadOnly()) {
                EXPECT_LE(fm.horizontalAdvance(edit->text()) + 6, w->width()) << edit->text().toStdString();
            }
        }
        // Called only after every control has been checked.
        dialog.destroyed();
    }

    // Members are built in declaration order, so store_, applier_ and context_ come after the
    // objects they take by reference.
    orbx_testing::TempHostRoot host_{"orbx420-pages-qt"};
    ui::Artwork art_{"orbx420"};
    Language language_{std::filesystem::path(orbx_testing::data_dir()) / "English.lng"};
    ProfileStore store_{language_};
    ScanList scans_;
    ProfileExtRecord record_ = default_extension("P");
    RadioControl radio_;
    NoSleep sleeper_;
    NoScans requests_;
    ProfileApplier applier_{radio_, sleeper_, scans_, requests_, false};
    ui::MemoryDialogHost dialogs_;
    AppState app_;
    NoMain main_;
    PageContext context_{language_, radio_, store_, scans_, applier_, dialogs_, app_, main_};
};

TEST_F(PagesQtTest, SettingsPage)
{
    CSettingPage page(context_);
    page.help_folder = orbx_testing::data_dir();
    check(page);
}

TEST_F(PagesQtTest, AboutPage)
{
    CAboutPage page(context_);
    page.help_folder = orbx_testing::data_dir();
    // The About page gets a fixed address whatever the lookup is given.
    page.ip_lookup = [](const auto&) { return std::optional<std::string>("192.168.100.200"); };
    check(page);
}

TEST_F(PagesQtTest, AdvancedSettings)
{
    AdvancedSetting dialog(language_, record_, false);
    check(dialog);
}

TEST_F(PagesQtTest, AdHocSetting)
{
    StartAdhoc dialog(language_, 0, 0, "");
    check(dialog);
}

// The help pane of the page's real window shows the help file with its formatting: the
// headings bold, as the file writes them.
TEST_F(PagesQtTest, TheHelpPaneShowsTheHelpFileWithItsFormatting)
{
    // Parses a small RTF string and checks the HTML: bold and italic runs become tags, the
    // characters <, > and & are escaped, and colour index 1 (red 255, green 0, blue 0) becomes
    // color:#ff0000.
    const RtfDocument doc = parse_rtf(
        "{\\rtf1\\ansi {\\colortbl;\\red255\\green0\\blue0;}"
        "\\b Profiles.\\b0  Choose \\i one\\i0  <here> & \\cf1 now\\cf0 .\\par Next}");
    const std::string html = document_html(doc);
    EXPECT_NE(html.find("<b>Profiles.</b>"), std::string::npos) << html;
    EXPECT_NE(html.find("<i>one</i>"), std::string::npos) << html;
    EXPECT_NE(html.find("&lt;here&gt; &amp;"), std::string::npos) << html;
    EXPECT_NE(html.find("color:#ff0000"), std::string::npos) << html;

    CSettingPage page(context_);
    page.help_folder = orbx_testing::data_dir();
    ui::QtDialogWindow window(page.layout(), art_);
    window.attach(&page);
    // created must return true for the page to have loaded its help.
    ASSERT_TRUE(page.created(window.model()));
    auto* pane = qobject_cast<QTextBrowser*>(window.widget(settings_ids::help_text));
    ASSERT_NE(pane, nullptr);
    // help() holds the document read from help_folder; the checks below compare it with the pane.
    ASSERT_TRUE(page.help());
    const RtfParagraph& first = page.help()->paragraphs.front();
    ASSERT_FALSE(first.runs.empty());
    ASSERT_TRUE(first.runs.front().bold) << "the Settings help starts with a bold heading";
    QTextCursor at(pane->document());
    // charFormat reports the format of the character before the cursor, so the cursor steps past
    // the first character to read that character's weight.
    at.movePosition(QTextCursor::NextCharacter);
    EXPECT_EQ(at.charFormat().fontWeight(), QFont::Bold) << pane->toPlainText().left(40).toStdString();
    // The pane's plain text must start with the first run of the parsed help.
    EXPECT_TRUE(pane->toPlainText().startsWith(QString::fromStdString(first.runs.front().text)));
}

}  // namespace
