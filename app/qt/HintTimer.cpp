#include "HintTimer.h"

#include <QCursor>
#include <QEvent>
#include <QToolTip>
#include <QWidget>

HintTimer::HintTimer(QObject *parent)
    : QObject(parent)
{
    pause_.setSingleShot(true);
    pause_.setTimerType(Qt::PreciseTimer); // a coarse timer may fire 5 % early
    pause_.setInterval(kShowDelayMs);
    connect(&pause_, &QTimer::timeout, this, &HintTimer::ShowHint);
}

void HintTimer::Watch(QWidget *widget)
{
    widget->setMouseTracking(true); // so that every movement restarts the pause
    widget->installEventFilter(this);
}

bool HintTimer::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::Enter:
    case QEvent::MouseMove:
        // The pause counts from the moment the pointer came to rest.
        if (!QToolTip::isVisible() || hovered_ != watched) {
            hovered_ = static_cast<QWidget *>(watched);
            pause_.start();
        }
        break;
    case QEvent::Leave:
    case QEvent::MouseButtonPress:
    case QEvent::Hide:
        pause_.stop();
        if (hovered_ == watched)
            QToolTip::hideText();
        hovered_ = nullptr;
        break;
    case QEvent::ToolTip:
        return true; // Qt's own tooltip, with its own delays, never shows here
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void HintTimer::ShowHint()
{
    if (hovered_)
        QToolTip::showText(QCursor::pos(), hovered_->toolTip(), hovered_, {}, kShowTimeMs);
}
