/*
 * Paints the owner-drawn controls. Each widget's follow copies what it needs from the model's
 * ControlState and calls update, so the painting happens later in paintEvent. Pictures come from
 * Artwork by resource number, drawn at the widget's size. The meters' pixel arithmetic (lit_bars,
 * filled_height, graph_span, graph_y) comes from ui/meters.h. The window code shares to_qcolor and
 * without_mnemonic.
 */
#include "qt_controls.h"

#include "ui/meters.h"

#include <QPainter>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStylePainter>

namespace ui {

QColor to_qcolor(Color c)
{
    // Color keeps red in the low byte, green in the next and blue in the third, so 0x0000FF
    // converts to pure red.
    return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
}

QString without_mnemonic(const std::string& text)
{
    QString out;
    const QString in = QString::fromStdString(text);
    for (qsizetype i = 0; i < in.size(); ++i) {
        // An '&' with a character after it is dropped and that character kept. So "&Apply" gives
        // "Apply" and "&&" gives a single "&". A trailing '&' stays as it is.
        if (in[i] == '&' && i + 1 < in.size())
            ++i;
        out += in[i];
    }
    return out;
}

void PictureWidget::follow(const ControlState& state)
{
    state_ = state;
    update();
}

void PictureWidget::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // An unknown image number gives a null pixmap, and the control is then filled with the button
    // colour instead.
    const QPixmap picture = art_.pixmap(state_.image, size());
    if (picture.isNull())
        p.fillRect(rect(), palette().button());
    else
        p.drawPixmap(rect(), picture);
    if (!state_.text.empty()) {
        p.setPen(to_qcolor(state_.text_color));
        // The text is inset 2 pixels on each side and aligned as the layout's style asked.
        p.drawText(rect().adjusted(2, 0, -2, 0), int(align_) | Qt::TextSingleLine,
                   without_mnemonic(state_.text));
    }
}

void BitmapProgressWidget::follow(const ControlState& state)
{
    state_ = state;
    update();
}

void BitmapProgressWidget::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QSize natural = art_.natural_size(state_.image);
    // filled_height works in the first picture's own pixel rows. Without a natural size the
    // widget's height stands in for them.
    const int bitmap_height = natural.isEmpty() ? height() : natural.height();
    const int filled = filled_height(bitmap_height, state_.low, state_.high, state_.position);
    // Both pictures are drawn at the control's size; the filled share of the height shows the
    // first one's lower part, the rest the second one's upper part.
    const int cut = height() - (bitmap_height ? filled * height() / bitmap_height : 0);
    // cut is the row where the two pictures meet, scaled from bitmap rows to widget rows. With a
    // 64-row bitmap, 32 filled and a 128-pixel widget, cut = 128 − 32·128/64 = 64.
    const QPixmap first = art_.pixmap(state_.image, size());
    const QPixmap second = art_.pixmap(state_.second_image, size());
    // Each picture is drawn at the widget's size, so the same rows are copied from source to
    // target. The second picture gives rows 0..cut and the first gives rows cut..height.
    if (!second.isNull())
        p.drawPixmap(QRect(0, 0, width(), cut), second, QRect(0, 0, second.width(), cut));
    if (!first.isNull())
        p.drawPixmap(QRect(0, cut, width(), height() - cut), first,
                     QRect(0, cut, first.width(), height() - cut));
}

void SignalMeterWidget::follow(const ControlState& state)
{
    signal_ = state.position;
    update();
}

void SignalMeterWidget::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const int lit = lit_bars(signal_);
    // The bar pictures are squares of at most 16 pixels, placed 16 pixels apart and centred
    // vertically. The first lit of them use the lit icon.
    const int side = std::min(16, height());
    for (int bar = 0; bar < signal_meter_bars; ++bar)
        p.drawPixmap(bar * 16, (height() - side) / 2,
                     art_.pixmap(bar < lit ? lit_bar_icon : unlit_bar_icon, {side, side}));
}

void ColorButtonWidget::follow(const ControlState& state)
{
    state_ = state;
    setText(QString::fromStdString(state.text));
    update();
}

void ColorButtonWidget::paintEvent(QPaintEvent*)
{
    QStylePainter p(this);
    // The button face is filled first, then the bevel, then a rectangle inset 3 pixels in the
    // control's background colour. That rectangle is hatched with the face colour when the button
    // is disabled.
    const QColor face = palette().button().color();
    p.fillRect(rect(), face);
    QStyleOptionButton frame;
    frame.initFrom(this);
    frame.state |= isDown() ? QStyle::State_Sunken : QStyle::State_Raised;
    p.drawControl(QStyle::CE_PushButtonBevel, frame);
    const QRect inside = rect().adjusted(3, 3, -3, -3);
    p.fillRect(inside, to_qcolor(state_.background));
    if (!isEnabled()) {
        QBrush checker(face, Qt::Dense4Pattern);
        p.fillRect(inside, checker);
    }
    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        focus.rect = inside.adjusted(1, 1, -1, -1);
        p.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
    }
    // While pressed, the label moves down and right by one pixel, matching the sunken bevel.
    const QRect text_box = isDown() ? inside.translated(1, 1) : inside;
    // The label is cut with an ellipsis to fit the inner width less 4 pixels.
    const QString label = fontMetrics().elidedText(without_mnemonic(state_.text), Qt::ElideRight,
                                                   text_box.width() - 4);
    if (!isEnabled()) {
        // A disabled label is drawn twice: first a light copy one pixel down and right, then the
        // disabled text colour on top.
        p.setPen(palette().color(QPalette::Light));
        p.drawText(text_box.translated(1, 1), Qt::AlignCenter | Qt::TextSingleLine, label);
        p.setPen(palette().color(QPalette::Disabled, QPalette::ButtonText));
    } else {
        p.setPen(to_qcolor(state_.text_color));
    }
    p.drawText(text_box, Qt::AlignCenter | Qt::TextSingleLine, label);
}

void GraphWidget::follow(const ControlState& state)
{
    graph_ = state.graph;
    update();
}

void GraphWidget::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QRect area = contentsRect();
    p.fillRect(area, to_qcolor(graph_.background));
    p.translate(area.topLeft());
    const int w = area.width(), h = area.height();
    // The grid step is kept at least 1, so the loops below always advance and the modulo never
    // divides by zero.
    const int grid = std::max(graph_.grid, 1);
    p.setPen(QPen(to_qcolor(graph_.grid_color), 1));
    // The first vertical line is at phase modulo grid, made non-negative. For example, phase −3
    // with grid 10 gives ((−3 % 10) + 10) % 10 = 7.
    for (int x = ((graph_.phase % grid) + grid) % grid; x < w; x += grid)
        p.drawLine(x, 0, x, h);
    for (int y = 0; y < h; y += grid)
        p.drawLine(0, y, w, y);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(to_qcolor(graph_.trace), graph_.pen, Qt::SolidLine, Qt::RoundCap));
    const int n = int(graph_.steps.size());
    for (int i = 0; i < n; ++i) {
        const GraphStep& step = graph_.steps[std::size_t(i)];
        // Step i has age n−1−i, so the last step in the list is drawn at the right edge. Steps not
        // marked drawn leave a gap, and spans wholly left of the area (x1 < 0) are skipped.
        const GraphSpan span = graph_span(w, n - 1 - i, graph_.scroll);
        if (!step.drawn || span.x1 < 0)
            continue;
        p.drawLine(span.x0, graph_y(h, step.from, graph_.high), span.x1, graph_y(h, step.to, graph_.high));
    }
}

void ElidingComboBox::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    const QString whole = option.currentText;
    // The label is elided to the width of the edit field. The tooltip holds the whole text only
    // when something was cut, and is cleared otherwise.
    option.currentText = fontMetrics().elidedText(whole, Qt::ElideRight, field.width());
    setToolTip(option.currentText == whole ? QString() : whole);
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

}  // namespace ui
