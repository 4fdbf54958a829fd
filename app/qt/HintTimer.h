// Tooltips with timings of their own: a tooltip appears once the pointer has
// rested on its widget for a while and disappears again after a fixed time,
// whatever the style's own delays are.
#pragma once

#include "WindowFacts.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

class QWidget;

class HintTimer : public QObject {
public:
    static constexpr int kShowDelayMs = orvella::window::kHintShowDelayMs;
    static constexpr int kShowTimeMs = orvella::window::kHintShowTimeMs;

    explicit HintTimer(QObject *parent = nullptr);
    /// Shows `widget`'s toolTip with these timings instead of Qt's.
    void Watch(QWidget *widget);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void ShowHint();

    QTimer pause_;
    QPointer<QWidget> hovered_;
};
