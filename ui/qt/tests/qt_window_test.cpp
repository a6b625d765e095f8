// The Qt windows, offscreen: widgets made from a layout follow the dialog class's changes, and
// what the user does reaches the dialog class.
#include "ui/artwork.h"
#include "ui/qt_host.h"
#include "ui/qt_message_box.h"
#include "winhost/message_box.h"
#include "winhost/window.h"
#include "ui/qt_pump.h"
#include "ui/qt_window.h"
#include "ui/render.h"

#include "testing/temp_host_root.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QHeaderView>
#include <QTreeWidget>
#include <QProgressBar>

#include <gtest/gtest.h>

#include <stdlib.h>

namespace {

using namespace ui;

// One control of each kind the window builds, placed in dialog units. 1001 is a password edit box,
// and the caption "Sample" makes render_png frame the picture under a title bar.
const DialogLayout sample{
    900, "SAMPLE", 200, 120, "Arial", 9, "Sample", false,
    {{1000, Kind::label, {7, 7, 120, 10}, style_none, "", "&Network name:"},
     {1001, Kind::edit, {7, 20, 120, 12}, password},
     {1002, Kind::drop_down, {7, 36, 120, 60}},
     {1003, Kind::check_box, {7, 52, 120, 10}, style_none, "", "&Remember"},
     {1004, Kind::signal_meter, {7, 66, 128, 10}},
     {1005, Kind::picture, {140, 7, 53, 50}, style_none, "", "", 138},
     {1006, Kind::bitmap_progress, {140, 60, 10, 40}},
     {1007, Kind::color_button, {7, 80, 60, 14}, style_none, "", "Find a &Network"},
     {IDOK, Kind::button, {80, 100, 50, 14}, default_button, "", "OK"},
     {IDCANCEL, Kind::button, {140, 100, 50, 14}, style_none, "", "Cancel"}}};

// Records what the user does; a click into the key box empties it, as the key boxes do.
struct Recorder : Dialog {
    Recorder() : Dialog(sample) {}
    // Every on_command call in order, as (control, notification code) pairs; tests read the back
    // for the latest one.
    std::vector<std::pair<ControlId, int>> heard;
    void on_command(ControlId id, int code) override { heard.emplace_back(id, code); }
    // Emptying and unmasking here is what the first test observes after a mouse click into the
    // masked key box.
    void on_mouse_up(ControlId id) override
    {
        if (id == 1001) {
            view().set_text(1001, "");
            view().set_masked(1001, false);
        }
    }
};

class QtWindowTest : public ::testing::Test {
protected:
    // argc and argv are static because QApplication keeps a reference to argc for its lifetime.
    // The platform variable must be set before the application is built, and an existing instance
    // is reused since a process has only one.
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char name[] = "ui_qt_test";
        static char* argv[] = {name, nullptr};
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        if (!QApplication::instance())
            new QApplication(argc, argv);
    }
    Artwork art_{"orbx420"};
};

TEST_F(QtWindowTest, WidgetsFollowTheModelAndTheUserReachesTheDialog)
{
    QtDialogWindow window(sample, art_);
    Recorder dialog;
    window.attach(&dialog);
    // Every later step drives the widgets through dialog.view(), so a failed creation ends the
    // test here.
    ASSERT_TRUE(dialog.created(window.model()));
    window.show();
    View& view = dialog.view();

    auto* label = qobject_cast<QLabel*>(window.widget(1000));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), "Network name:");  // a static shows no mnemonic marker
    // "&&" is an escaped ampersand, so the label shows a single '&' and no mnemonic.
    view.set_text(1000, "Name && key:");
    EXPECT_EQ(label->text(), "Name & key:");

    auto* key = qobject_cast<QLineEdit*>(window.widget(1001));
    ASSERT_NE(key, nullptr);
    view.set_text(1001, "secret");
    view.set_masked(1001, true);
    EXPECT_EQ(key->echoMode(), QLineEdit::Password);
    QTest::mouseClick(key, Qt::LeftButton);  // a click into the masked box empties it
    EXPECT_EQ(key->text(), "");
    EXPECT_EQ(key->echoMode(), QLineEdit::Normal);
    // Typed text must reach the view's text, and the last command heard must be the edit box's
    // EN_CHANGE.
    QTest::keyClicks(key, "abc");
    EXPECT_EQ(view.text(1001), "abc");
    EXPECT_EQ(dialog.heard.back(), std::make_pair(1001, EN_CHANGE));

    auto* list = qobject_cast<QComboBox*>(window.widget(1002));
    view.add_item(1002, "64 bits");
    view.add_item(1002, "128 bits");
    // Index 1 is the second item added, "128 bits".
    view.select(1002, 1);
    EXPECT_EQ(list->count(), 2);
    EXPECT_EQ(list->currentText(), "128 bits");

    auto* remember = qobject_cast<QCheckBox*>(window.widget(1003));
    // Clicks 6 pixels in from the left at mid height, where the indicator is, since the widget is
    // laid out wider than its indicator and label.
    QTest::mouseClick(remember, Qt::LeftButton, {}, QPoint(6, remember->height() / 2));
    EXPECT_EQ(view.check(1003), Check::checked);
    view.enable(1003, false);
    EXPECT_FALSE(remember->isEnabled());

    view.show(1005, false);
    EXPECT_TRUE(window.widget(1005)->isHidden());
    view.set_caption("Renamed");
    EXPECT_EQ(window.windowTitle(), "Renamed");
}

// A masked key box eats the cursor keys, as the utility's key boxes do; the punctuation whose
// Qt codes equal those keys' Windows codes ('#' is End, '(' is Down) must still be typed.
TEST_F(QtWindowTest, PunctuationReachesAMaskedBoxThatEatsTheCursorKeys)
{
    struct EatsCursorKeys : Recorder {
        bool on_key(ControlId id, int virtual_key, bool) override
        {
            // Returning true eats the key. VK_END through VK_DOWN covers End, Home and the four
            // arrows, whose codes equal the Qt codes of the six characters from '#' to '(' typed
            // below.
            return id == 1001 && virtual_key >= VK_END && virtual_key <= VK_DOWN;
        }
    };
    QtDialogWindow window(sample, art_);
    EatsCursorKeys dialog;
    window.attach(&dialog);
    ASSERT_TRUE(dialog.created(window.model()));
    window.show();
    dialog.view().set_masked(1001, true);
    auto* key = qobject_cast<QLineEdit*>(window.widget(1001));
    ASSERT_NE(key, nullptr);
    // Letters on both ends show that keys outside the eaten range still arrive around the
    // punctuation.
    QTest::keyClicks(key, "a#$%&'(z");
    EXPECT_EQ(dialog.view().text(1001), "a#$%&'(z");
    // Expected translation from Qt key codes to virtual keys: cursor keys, letters, digits and
    // space map across, while the punctuation and F1 give 0.
    const struct {
        int qt;
        int windows;
    } keys[] = {{Qt::Key_End, VK_END}, {Qt::Key_Down, VK_DOWN}, {Qt::Key_A, 'A'}, {Qt::Key_7, '7'},
                {Qt::Key_Space, ' '}, {Qt::Key_NumberSign, 0}, {Qt::Key_ParenLeft, 0}, {Qt::Key_F1, 0}};
    for (const auto& k : keys)
        EXPECT_EQ(windows_virtual_key(k.qt), k.windows) << k.qt;
}

TEST_F(QtWindowTest, PlacesFollowDialogUnitsOfTheDialogFont)
{
    QtDialogWindow window(sample, art_);
    const BaseUnits base = window.base_units();
    // Loose lower bounds, so the test holds for whatever font is used at size 9.
    EXPECT_GT(base.x, 3);
    EXPECT_GT(base.y, 8);
    // The OK button's geometry and the window's size must match exactly the layout's dialog-unit
    // rectangles converted with the same base units.
    const Rect ok = to_pixels(sample.find(IDOK)->place, base);
    EXPECT_EQ(window.widget(IDOK)->geometry(), QRect(ok.x, ok.y, ok.width, ok.height));
    const Rect all = to_pixels({0, 0, sample.width, sample.height}, base);
    EXPECT_EQ(window.size(), QSize(all.width, all.height));
}

TEST_F(QtWindowTest, AModalRunEndsWithTheClickedButton)
{
    QtDialogHost host(art_);
    Recorder dialog;
    // A zero-delay single shot fires only once run_modal's event loop runs, so the click reaches
    // the modal dialog. The button is found by its object name, which is its id in decimal.
    QTimer::singleShot(0, [&] {
        auto* ok = QApplication::activeModalWidget()->findChild<QPushButton*>(QString::number(IDOK));
        ASSERT_NE(ok, nullptr);
        QTest::mouseClick(ok, Qt::LeftButton);
    });
    EXPECT_EQ(host.run_modal(dialog), IDOK);
    // After run_modal returns the clicked id, the dialog no longer exists.
    EXPECT_FALSE(dialog.exists());
}

TEST_F(QtWindowTest, MessageBoxesShowTheButtonsTheirTypeAsksFor)
{
    use_qt_message_boxes();
    struct Case {
        winhost::UINT type;
        QMessageBox::StandardButton click;  // NoButton: the box is closed with Escape
        int answer;
        QMessageBox::Icon icon;
    };
    // Escape answers with the box's cancel choice: IDCANCEL for OK/Cancel and IDOK for a box that
    // has only OK.
    const Case cases[] = {
        {winhost::MB_YESNO | winhost::MB_ICONQUESTION, QMessageBox::No, winhost::IDNO, QMessageBox::Question},
        {winhost::MB_YESNO, QMessageBox::Yes, winhost::IDYES, QMessageBox::NoIcon},
        {winhost::MB_OKCANCEL, QMessageBox::NoButton, winhost::IDCANCEL, QMessageBox::NoIcon},
        {winhost::MB_OK | winhost::MB_ICONERROR, QMessageBox::NoButton, winhost::IDOK, QMessageBox::Critical},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        QString text, caption;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        // Runs inside MessageBox's modal loop: it records what the box shows, then answers it. The
        // captures are by reference, so the checks below see the recorded values.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            text = box->text();
            caption = box->windowTitle();
            icon = box->icon();
            if (c.click == QMessageBox::NoButton)
                QTest::keyClick(box, Qt::Key_Escape);
            else
                box->button(c.click)->click();
        });
        EXPECT_EQ(winhost::MessageBox(nullptr, "Save the profile?", "Profiles", c.type), c.answer);
        EXPECT_EQ(text, "Save the profile?");
        EXPECT_EQ(caption, "Profiles");
        EXPECT_EQ(icon, c.icon);
    }
    // Clears the message box sink, so the routing set up at the start does not outlast this test.
    winhost::set_message_box_sink({});
}

TEST_F(QtWindowTest, RenderedWindowsAreNotBlankAndShowTheArtwork)
{
    orbx_testing::TempDir dir;
    QtDialogWindow window(sample, art_);
    Recorder dialog;
    window.attach(&dialog);
    dialog.created(window.model());
    // Gives the signal meter a nonzero position, so it has something to draw.
    dialog.view().set_position(1004, 55);
    const auto file = dir.path() / "sample.png";
    ASSERT_EQ(render_png(window, file), "");
    const QImage image(QString::fromStdString(file.string()));
    EXPECT_EQ(image.width(), window.width() + 2);  // framed under its caption "Sample"
    EXPECT_GT(image.height(), window.height());
    EXPECT_TRUE(has_content(image));
    // An image of one uniform colour is the counter-case, because has_content needs two differing
    // pixels.
    QImage blank(10, 10, QImage::Format_RGB32);
    blank.fill(Qt::white);
    EXPECT_FALSE(has_content(blank));

    // Every listed resource number must load from this artwork, and an unknown number gives a null
    // pixmap.
    for (int resource : {128, 138, 142, 144, 153, 166, 167, 174})
        EXPECT_FALSE(art_.pixmap(resource).isNull()) << resource;
    EXPECT_TRUE(art_.pixmap(9999).isNull());
    EXPECT_NE(Artwork("LinkGuide").natural_size(174), art_.natural_size(174))
        << "each program numbers its own pictures";
}

// A bordered report list and a progress bar under the caption "Lists", for the list, timer and
// pause tests.
const DialogLayout list_sample{
    901, "", 200, 120, "Arial", 9, "Lists", false,
    {{1100, Kind::list_view, {7, 7, 186, 80}, border}, {1101, Kind::progress, {7, 95, 186, 6}}}};

struct ListRecorder : Dialog {
    ListRecorder() : Dialog(list_sample) {}
    // columns records each heading click as (control, column), and timers records each timer id as
    // it fires.
    std::vector<std::pair<ControlId, int>> heard, columns;
    std::vector<int> timers;
    void on_command(ControlId id, int code) override { heard.emplace_back(id, code); }
    void on_column_click(ControlId id, int column) override { columns.emplace_back(id, column); }
    void on_timer(int id) override { timers.push_back(id); }
};

TEST_F(QtWindowTest, AReportListFollowsItsRowsAndTellsClicksDoubleClicksAndHeadings)
{
    QtDialogWindow window(list_sample, art_);
    ListRecorder dialog;
    window.attach(&dialog);
    ASSERT_TRUE(dialog.created(window.model()));
    window.show();
    View& view = dialog.view();
    auto* list = qobject_cast<QTreeWidget*>(window.widget(1100));
    ASSERT_NE(list, nullptr);

    view.set_columns(1100, {{"Name", 120}, {"Signal", 55}});
    view.set_rows(1100, {{{"Harbour", "85 %"}, 133, 4}, {{"Quay", "9 %"}, 132, 7}});
    ASSERT_EQ(list->columnCount(), 2);
    EXPECT_EQ(list->headerItem()->text(1), "Signal");
    EXPECT_EQ(list->columnWidth(0), 120);
    ASSERT_EQ(list->topLevelItemCount(), 2);
    EXPECT_EQ(list->topLevelItem(1)->text(0), "Quay");
    EXPECT_FALSE(list->topLevelItem(0)->icon(0).isNull());
    // Reordering the same rows must reorder the widget's items; the next call changes only one
    // text and must update it in place.
    view.set_rows(1100, {{{"Quay", "9 %"}, 132, 7}, {{"Harbour", "85 %"}, 133, 4}});
    EXPECT_EQ(list->topLevelItem(0)->text(0), "Quay") << "rows follow a new order";
    view.set_rows(1100, {{{"Quay", "12 %"}, 132, 7}, {{"Harbour", "85 %"}, 133, 4}});
    EXPECT_EQ(list->topLevelItem(0)->text(1), "12 %") << "and new texts of the same networks";
    view.select(1100, 1);
    EXPECT_EQ(list->currentItem(), list->topLevelItem(1));
    // Setting the selection from code must not raise a notification.
    EXPECT_TRUE(dialog.heard.empty()) << "a program change is not told as the user's";

    view.set_sort_mark(1100, 1, true);
    EXPECT_TRUE(list->header()->isSortIndicatorShown());
    EXPECT_EQ(list->header()->sortIndicatorSection(), 1);

    // Clicking the centre of the first row selects index 0 and is heard as LVN_ITEMCHANGED; a
    // double click there is heard as NM_DBLCLK.
    const QRect first = list->visualItemRect(list->topLevelItem(0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, first.center());
    EXPECT_EQ(view.selection(1100), 0);
    EXPECT_EQ(dialog.heard.back(), std::make_pair(1100, LVN_ITEMCHANGED));
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, first.center());
    EXPECT_EQ(dialog.heard.back(), std::make_pair(1100, NM_DBLCLK));
    const int heard = int(dialog.heard.size());
    // Three pixels above the viewport's bottom lies below both rows, so this double click hits no
    // item. The count check proves something new was heard before its kind is checked.
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, QPoint(5, list->viewport()->height() - 3));
    ASSERT_GT(int(dialog.heard.size()), heard);
    EXPECT_EQ(dialog.heard.back(), std::make_pair(1100, NM_DBLCLK)) << "empty space is double-clicked too";

    // Five pixels into the second heading, so the click belongs to column 1.
    const int x = list->header()->sectionViewportPosition(1) + 5;
    QTest::mouseClick(list->header()->viewport(), Qt::LeftButton, {}, QPoint(x, list->header()->height() / 2));
    EXPECT_EQ(dialog.columns, (std::vector<std::pair<ControlId, int>>{{1100, 1}}));

    auto* bar = qobject_cast<QProgressBar*>(window.widget(1101));
    ASSERT_NE(bar, nullptr);
    // The progress bar shows no percentage text.
    EXPECT_FALSE(bar->isTextVisible());
}

TEST_F(QtWindowTest, AListWithoutColumnsKeepsTheRowsItsOwnerPutInTheWidget)
{
    QtDialogWindow window(list_sample, art_);
    ListRecorder dialog;
    window.attach(&dialog);
    ASSERT_TRUE(dialog.created(window.model()));
    auto* list = qobject_cast<QTreeWidget*>(window.widget(1100));
    ASSERT_NE(list, nullptr);
    // An item put straight into the widget; adding the same text through the view must not give a
    // second row.
    new QTreeWidgetItem(list, QStringList{"Harbour"});
    dialog.view().add_item(1100, "Harbour");  // the model changes: the window follows it
    // An unrelated change to the progress bar, after which the list must still hold its single
    // row.
    dialog.view().set_text(1101, "");
    ASSERT_EQ(list->topLevelItemCount(), 1);
    EXPECT_EQ(list->topLevelItem(0)->text(0), "Harbour");
}

TEST_F(QtWindowTest, WindowTimersComeOnTheWindowsThreadUntilKilled)
{
    QtDialogWindow window(list_sample, art_);
    ListRecorder dialog;
    window.attach(&dialog);
    ASSERT_TRUE(dialog.created(window.model()));
    // Timer id 1000 every 5 ms; the 10-second deadline only bounds the wait for three ticks.
    dialog.view().set_timer(1000, 5);
    const QDeadlineTimer deadline(10000);
    while (dialog.timers.size() < 3 && !deadline.hasExpired())
        QTest::qWait(5);
    ASSERT_GE(dialog.timers.size(), 3u);
    EXPECT_EQ(dialog.timers.front(), 1000);
    dialog.view().kill_timer(1000);
    const std::size_t heard = dialog.timers.size();
    // After the kill, pending events are handled and 30 ms pass, six periods, without any further
    // tick.
    QCoreApplication::processEvents();
    QTest::qWait(30);
    EXPECT_EQ(dialog.timers.size(), heard);
    dialog.destroyed();
}

}  // namespace

namespace {

// A pause that only paints (a busy window thread): the window's timers wait for the pause to
// end, and then come.
TEST_F(QtWindowTest, APaintOnlyPauseHoldsTheWindowsTimersUntilItEnds)
{
    QtDialogWindow window(list_sample, art_);
    ListRecorder dialog;
    window.attach(&dialog);
    ASSERT_TRUE(dialog.created(window.model()));
    window.show();
    dialog.view().set_timer(1000, 5);
    {
        PaintOnlyPause pause;
        // A 100 ms wait spans twenty 5 ms periods, yet no tick may come while pause lives; leaving
        // the block ends the pause.
        pause.wait(std::chrono::milliseconds(100));
        EXPECT_TRUE(dialog.timers.empty()) << "a timer came during the pause";
    }
    const QDeadlineTimer deadline(10000);
    while (dialog.timers.empty() && !deadline.hasExpired())
        QTest::qWait(5);
    EXPECT_FALSE(dialog.timers.empty()) << "no timer came after the pause";
    dialog.view().kill_timer(1000);
    dialog.destroyed();
}

}  // namespace

namespace {

// A window's first paint comes after the messages already posted to it, as on Windows; the
// wizard's network list relies on it to show the survey it asked for while it opened.
TEST_F(QtWindowTest, WaitingMessagesAreDispatchedAtOnceUpToAQuit)
{
    std::vector<winhost::UINT> heard;
    // The window procedure only records each message id it receives and returns 0.
    winhost::HWND window = winhost::CreateTopLevelWindow(
        "waiting messages", [&](winhost::HWND, winhost::UINT m, winhost::WPARAM, winhost::LPARAM) {
            heard.push_back(m);
            return winhost::LRESULT(0);
        });
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(winhost::PostMessage(window, winhost::WM_APP + 1, 0, 0));
    ASSERT_TRUE(winhost::PostMessage(window, winhost::WM_APP + 2, 0, 0));
    // Returns true when no quit was met, having dispatched both posted messages in the order
    // posted.
    EXPECT_TRUE(dispatch_waiting_messages());
    EXPECT_EQ(heard, (std::vector<winhost::UINT>{winhost::WM_APP + 1, winhost::WM_APP + 2}));

    // A quit comes once the posted messages are out, as on Windows, and ends the dispatching.
    winhost::PostQuitMessage(3);
    ASSERT_TRUE(winhost::PostMessage(window, winhost::WM_APP + 3, 0, 0));
    EXPECT_FALSE(dispatch_waiting_messages());
    EXPECT_EQ(heard.back(), winhost::WM_APP + 3);
    // The next call returns true, so one quit is reported only once.
    EXPECT_TRUE(dispatch_waiting_messages()) << "the quit came twice";
    winhost::DestroyWindow(window);
}

}  // namespace
