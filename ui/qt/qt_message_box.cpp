/*
 * Shows winhost message-box requests as modal QMessageBoxes. The icon bits of the type choose the
 * icon and the type bits choose the buttons. The button the user picks is mapped back to its
 * winhost answer. use_qt_message_boxes registers show as the process's sink.
 */
#include "ui/qt_message_box.h"

#include "winhost/message_box.h"

#include <QMessageBox>

namespace ui {

namespace {

QMessageBox::Icon icon_of(winhost::UINT type)
{
    // Only the icon bits are compared. Any other icon value shows no icon.
    switch (type & winhost::MB_ICONMASK) {
    case winhost::MB_ICONERROR: return QMessageBox::Critical;
    case winhost::MB_ICONQUESTION: return QMessageBox::Question;
    case winhost::MB_ICONWARNING: return QMessageBox::Warning;
    case winhost::MB_ICONINFORMATION: return QMessageBox::Information;
    }
    return QMessageBox::NoIcon;
}

int show(const winhost::MessageBoxRequest& box)
{
    // Caption and text are read as UTF-8 with their explicit lengths, so neither needs a
    // terminating zero.
    QMessageBox q(icon_of(box.type), QString::fromUtf8(box.caption.data(), qsizetype(box.caption.size())),
                  QString::fromUtf8(box.text.data(), qsizetype(box.text.size())));
    struct Button {
        QMessageBox::StandardButton qt;
        int answer;
    };
    std::vector<Button> buttons;
    // Any type other than the three listed, plain OK among them, gets a single OK button.
    switch (box.type & winhost::MB_TYPEMASK) {
    case winhost::MB_OKCANCEL: buttons = {{QMessageBox::Ok, winhost::IDOK}, {QMessageBox::Cancel, winhost::IDCANCEL}}; break;
    case winhost::MB_YESNO: buttons = {{QMessageBox::Yes, winhost::IDYES}, {QMessageBox::No, winhost::IDNO}}; break;
    case winhost::MB_YESNOCANCEL:
        buttons = {{QMessageBox::Yes, winhost::IDYES}, {QMessageBox::No, winhost::IDNO},
                   {QMessageBox::Cancel, winhost::IDCANCEL}};
        break;
    default: buttons = {{QMessageBox::Ok, winhost::IDOK}}; break;
    }
    for (const Button& b : buttons)
        q.addButton(b.qt);
    // The first button, OK or Yes, is the default.
    q.setDefaultButton(buttons.front().qt);
    const auto chosen = static_cast<QMessageBox::StandardButton>(q.exec());
    // exec returns the standard button chosen, which the table turns into its answer. When nothing
    // matches, the fallback below applies: Yes/No closed answers IDYES, and Yes/No/Cancel answers
    // IDCANCEL.
    for (const Button& b : buttons)
        if (b.qt == chosen)
            return b.answer;
    // Closing the box answers Cancel where there is one, else the only button.
    return buttons.size() > 1 && buttons.back().answer == winhost::IDCANCEL ? winhost::IDCANCEL
                                                                            : buttons.front().answer;
}

}  // namespace

void use_qt_message_boxes()
{
    winhost::set_message_box_sink(show);
}

}  // namespace ui
