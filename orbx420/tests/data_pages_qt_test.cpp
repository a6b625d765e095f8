// The Networks and Statistics pages in their Qt windows, offscreen, with the English texts and
// sample data: every control the layout gives a text shows its English text, and no text is
// cut: labels, group titles, radio buttons, list headings and cells, value boxes.
#include "orbx420/networks_page.h"
#include "orbx420/samples.h"
#include "orbx420/statistics_page.h"
#include "ui/artwork.h"
#include "ui/qt_window.h"
#include "testing/paths.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <stdlib.h>

namespace {

using namespace orbx420;

// A label's text as shown: "&Help" without its mnemonic marker.
QString plain(const std::string& text)
{
    // Each '&' is dropped and the character after it kept, so 'Sc&an' gives 'Scan' and '&&' gives
    // '&'; a trailing '&' stays.
    QString out;
    const QString in = QString::fromStdString(text);
    for (qsizetype i = 0; i < in.size(); ++i) {
        if (in[i] == '&' && i + 1 < in.size())
            ++i;
        out += in[i];
    }
    return out;
}

class DataPagesQtTest : public ::testing::Test {
protected:
    // argc and argv are static because QApplication keeps using them for its lifetime. setenv with
    // 0 sets the offscreen platform only if none is named already, and use_dialog_fonts() runs
    // before QApplication exists. The application is made once and never deleted, so it serves
    // every test of the run.
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char name[] = "data_pages_qt_test";
        static char* argv[] = {name, nullptr};
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        ui::use_dialog_fonts();
        if (!QApplication::instance())
            new QApplication(argc, argv);
    }

    // The English text of a control's key ("MISC:key" from MISC).
    std::string english_text(const ui::DialogLayout& layout, std::string_view key) const
    {
        // "MISC:_X" drops its 5-character prefix and reads _X from MISC; other keys come from the
        // layout's own section.
        if (key.starts_with("MISC:"))
            return english.misc(key.substr(5));
        return english.text(layout.section, key);
    }

    // Every keyed control shows its English text, and it fits.
    void expect_english_texts_that_fit(ui::QtDialogWindow& window, const ui::DialogLayout& layout)
    {
        int checked = 0;
        for (const ui::ControlLayout& c : layout.controls) {
            if (c.key.empty())
                continue;
            SCOPED_TRACE(c.id);
            const QString want = plain(english_text(layout, c.key));
            // A failed ASSERT here ends only this helper, not the calling test, so the test's
            // later checks still run.
            ASSERT_FALSE(want.isEmpty()) << c.key;
            QWidget* w = window.widget(c.id);
            ASSERT_NE(w, nullptr);
            const QFontMetrics fm(w->font());
            // A label must show the exact text, be wide enough for its advance inside the contents
            // rectangle, and be tall enough for one line.
            if (auto* label = qobject_cast<QLabel*>(w)) {
                EXPECT_EQ(label->text(), want);
                EXPECT_LE(fm.horizontalAdvance(want), label->contentsRect().width()) << want.toStdString();
                EXPECT_LE(fm.height(), label->height()) << want.toStdString();
            } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
                EXPECT_EQ(group->title(), want);
                // The title must leave 16 pixels of the box's width to spare.
                EXPECT_LE(fm.horizontalAdvance(want) + 16, group->width()) << want.toStdString();
            } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
                EXPECT_EQ(plain(button->text().toStdString()), want);
                // Buttons are measured by their size hint, which counts any check or radio
                // indicator along with the text.
                EXPECT_LE(button->sizeHint().width(), button->width()) << want.toStdString();
                EXPECT_LE(fm.height(), button->height()) << want.toStdString();
            } else {
                // Any other widget kind fails, so a new kind of keyed control needs its own branch
                // here.
                ADD_FAILURE() << "no text check for this control";
            }
            ++checked;
        }
        // Fails a layout whose controls all lack keys, where nothing would have been checked.
        EXPECT_GT(checked, 0);
    }

    // Texts without a key that the page writes: they fit their boxes too.
    void expect_fits(ui::QtDialogWindow& window, ui::ControlId id)
    {
        SCOPED_TRACE(id);
        auto* label = qobject_cast<QLabel*>(window.widget(id));
        ASSERT_NE(label, nullptr);
        ASSERT_FALSE(label->text().isEmpty());
        EXPECT_LE(QFontMetrics(label->font()).horizontalAdvance(label->text()), label->contentsRect().width())
            << label->text().toStdString();
    }

    // gtest builds a fresh fixture for each test, so every test gets its own language, artwork and
    // dialog host.
    Language english{std::filesystem::path(orbx_testing::data_dir()) / "English.lng"};
    ui::Artwork art{"orbx420"};
    ui::MemoryDialogHost dialogs;
};

TEST_F(DataPagesQtTest, TheNetworksPageShowsItsTextsAndEveryNetworkUncut)
{
    // The list is then expected to hold 8 rows.
    SampleRadio radio(8);
    SamplePageContext sample(english, radio, dialogs);
    CWLanAvailableNetworkPage page(sample.context());
    ui::QtDialogWindow window(page.layout(), art);
    window.attach(&page);
    ASSERT_TRUE(page.created(window.model()));
    page.set_survey_wait(std::chrono::milliseconds(0));
    page.start_survey();
    // Waits up to 10 s for the survey to end. The progress timer is then fired by hand, as the
    // page's own timer would fire.
    ASSERT_TRUE(sample.scans().wait_idle(std::chrono::seconds(10)));
    window.model().timer_due(CWLanAvailableNetworkPage::kProgressTimer);

    expect_english_texts_that_fit(window, page.layout());
    expect_fits(window, CWLanAvailableNetworkPage::kScanState);
    EXPECT_EQ(window.windowTitle(), "Networks");

    auto* list = qobject_cast<QTreeWidget*>(window.widget(CWLanAvailableNetworkPage::kList));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->columnCount(), 6);
    ASSERT_EQ(list->topLevelItemCount(), 8);
    const QFontMetrics fm(list->font());
    const QFontMetrics header_fm(list->header()->font());
    for (int c = 0; c < list->columnCount(); ++c) {
        SCOPED_TRACE(c);
        const QString title = list->headerItem()->text(c);
        // Headings come from _COLUMN_01 to _COLUMN_06: column c = 0 gives "_COLUMN_0" + "1".
        EXPECT_EQ(title, QString::fromStdString(english.text("IDD_SITESURVEY_DIALOG", "_COLUMN_0" + std::to_string(c + 1))));
        // Each heading must leave 12 pixels of its column's width to spare.
        EXPECT_LE(header_fm.horizontalAdvance(title) + 12, list->columnWidth(c)) << title.toStdString();
        // Column 0's cells carry a 16-pixel icon plus 6 pixels of spacing, and every cell also
        // needs 8 pixels to spare.
        const int icon = c == 0 ? 16 + 6 : 0;
        for (int r = 0; r < list->topLevelItemCount(); ++r) {
            const QString cell = list->topLevelItem(r)->text(c);
            EXPECT_LE(fm.horizontalAdvance(cell) + icon + 8, list->columnWidth(c)) << cell.toStdString();
        }
    }
    // The page is told its window goes while the window is still alive.
    page.destroyed();
}

TEST_F(DataPagesQtTest, TheStatisticsPageShowsItsTextsAndValuesUncut)
{
    SampleRadio radio;
    SamplePageContext sample(english, radio, dialogs);
    CStaticsPage page(sample.context());
    ui::QtDialogWindow window(page.layout(), art);
    window.attach(&page);
    ASSERT_TRUE(page.created(window.model()));
    // Twenty rounds of sample traffic, each a step, a data update and a graph tick.
    for (int second = 0; second < 20; ++second) {
        radio.step();
        page.foreground_update();
        window.model().timer_due(CStaticsPage::kGraph);
    }

    expect_english_texts_that_fit(window, page.layout());
    for (ui::ControlId value : {CStaticsPage::kTxMbps, CStaticsPage::kTxPackets, CStaticsPage::kTxTotal,
                                CStaticsPage::kTxError, CStaticsPage::kRxMbps, CStaticsPage::kRxPackets,
                                CStaticsPage::kRxTotal, CStaticsPage::kRxError, CStaticsPage::kLoadText})
        expect_fits(window, value);
    // The widest values a link can show still fit.
    page.view().set_text(CStaticsPage::kTxTotal, "4294967295");
    // The widest values are written over the page's own values before measuring again.
    page.view().set_text(CStaticsPage::kLoadText, "100%");
    expect_fits(window, CStaticsPage::kTxTotal);
    expect_fits(window, CStaticsPage::kLoadText);
    EXPECT_EQ(window.windowTitle(), "Statistics");
    page.destroyed();
}

}  // namespace
