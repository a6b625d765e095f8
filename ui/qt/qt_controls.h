// The owner-drawn controls in Qt: pictures, the two-picture bar, the signal meter and the
// coloured button. Each paints from the control's state in the model.
#pragma once

#include "ui/artwork.h"
#include "ui/memory_view.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QWidget>

namespace ui {

// Picture stretched over the control, with the control's text drawn over it.
class PictureWidget : public QWidget {
public:
    PictureWidget(const Artwork& art, Qt::Alignment align, QWidget* parent)
        : QWidget(parent), art_(art), align_(align) {}
    void follow(const ControlState& state);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    const Artwork& art_;
    Qt::Alignment align_;
    ControlState state_;
};

// A drop-down list whose chosen text, when longer than the box, ends in an ellipsis instead of
// being cut off mid-letter; the whole text is its tooltip.
class ElidingComboBox : public QComboBox {
public:
    using QComboBox::QComboBox;

protected:
    void paintEvent(QPaintEvent*) override;
};

class BitmapProgressWidget : public QWidget {
public:
    BitmapProgressWidget(const Artwork& art, QWidget* parent) : QWidget(parent), art_(art) {}
    void follow(const ControlState& state);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    const Artwork& art_;
    ControlState state_;
};

class SignalMeterWidget : public QWidget {
public:
    SignalMeterWidget(const Artwork& art, QWidget* parent) : QWidget(parent), art_(art) {}
    void follow(const ControlState& state);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    const Artwork& art_;
    int signal_ = 0;
};

class ColorButtonWidget : public QAbstractButton {
public:
    explicit ColorButtonWidget(QWidget* parent) : QAbstractButton(parent) {}
    void follow(const ControlState& state);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    ControlState state_;
};

// The scrolling line graph: black, its grid, the trace of its steps with the newest at the
// right edge (ui/meters.h gives the places).
class GraphWidget : public QWidget {
public:
    explicit GraphWidget(QWidget* parent) : QWidget(parent) {}
    void follow(const ControlState& state);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    Graph graph_;
};

QColor to_qcolor(Color c);
// "&Apply" shown as a static does: the marker gone, "&&" a plain "&".
QString without_mnemonic(const std::string& text);

}  // namespace ui
