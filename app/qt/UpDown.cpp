/*
 * Arrow clicks and plain Up or Down keys in the edit box both end in StepBy, which reads the box
 * through Position, adds the step and stores the sum through SetPosition. SetPosition clamps the
 * value and rewrites the box, so the stored value and the shown text agree until the user types
 * again. SetAssociate and SetRange may be called in either order, since each shows the value
 * afresh.
 */
#include "UpDown.h"

#include "ShiftText.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QToolButton>

#include <algorithm>

namespace {

// The user's locale, with digit grouping even where the locale leaves it off
// by default (the C locale), so that 1000 always shows grouped.
QLocale GroupingLocale()
{
    QLocale locale;
    locale.setNumberOptions(QLocale::DefaultNumberOptions);
    return locale;
}

QToolButton *ArrowButton(QWidget *parent, Qt::ArrowType arrow)
{
    auto *button = new QToolButton(parent);
    button->setArrowType(arrow);
    // A click on an arrow leaves the keyboard focus in the edit box.
    button->setFocusPolicy(Qt::NoFocus);
    // Each repeat emits clicked again, so a held button goes through StepBy once per tick.
    button->setAutoRepeat(true);
    button->setAutoRepeatDelay(UpDown::kRepeatDelayMs);
    button->setAutoRepeatInterval(UpDown::kRepeatIntervalMs);
    return button;
}

} // namespace

QString SpinText(int value, const QLocale &locale)
{
    QLocale writer = locale;
    writer.setNumberOptions(QLocale::DefaultNumberOptions);
    return writer.toString(value);
}

UpDown::UpDown(QWidget *parent)
    : QWidget(parent)
    , up_(ArrowButton(this, Qt::UpArrow))
    , down_(ArrowButton(this, Qt::DownArrow))
{
    setFocusPolicy(Qt::NoFocus);
    connect(up_, &QToolButton::clicked, this, [this] { StepBy(1); });
    connect(down_, &QToolButton::clicked, this, [this] { StepBy(-1); });
}

void UpDown::SetAssociate(QLineEdit *edit)
{
    edit_ = edit;
    edit_->installEventFilter(this);
    ShowPosition();
}

void UpDown::SetRange(int minimum, int maximum)
{
    minimum_ = minimum;
    maximum_ = maximum;
    // Clamps the stored value anew: a range of 10 to 50 turns 0 into 10. Text typed but not yet
    // accepted is replaced.
    SetPosition(position_);
}

int UpDown::Position() const
{
    if (!edit_)
        return position_;
    std::optional<orvella::ShiftAmount> typed
        = orvella::ReadShiftText(edit_->text().toStdString(), GroupingLocale().groupSeparator().toStdString());
    // With a range of 0 to 100, a typed 250 gives 100, while text that is no whole number gives
    // position_.
    return typed ? std::clamp<int>(*typed, minimum_, maximum_) : position_;
}

void UpDown::AcceptTypedText()
{
    SetPosition(Position());
}

void UpDown::SetPosition(int value)
{
    position_ = std::clamp(value, minimum_, maximum_);
    ShowPosition();
}

void UpDown::StepBy(int delta)
{
    SetPosition(Position() + delta);
}

void UpDown::ShowPosition()
{
    if (edit_)
        edit_->setText(SpinText(position_, GroupingLocale()));
}

bool UpDown::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == edit_ && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        // Arrow keys of the numeric pad carry KeypadModifier and still count as plain; with Shift,
        // Ctrl or Alt the key goes on to the edit box.
        bool plain = (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
        if (plain && key->key() == Qt::Key_Up) {
            StepBy(1);
            return true;
        }
        if (plain && key->key() == Qt::Key_Down) {
            StepBy(-1);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void UpDown::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    int upperHeight = height() / 2;
    up_->setGeometry(0, 0, width(), upperHeight);
    // The lower button takes the odd pixel: a height of 25 splits into 12 and 13.
    down_->setGeometry(0, upperHeight, width(), height() - upperHeight);
}
