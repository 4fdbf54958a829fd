// The button half of a spin control: two small arrow buttons attached to an
// edit box. The value lives here; the edit box shows it with the locale's
// digit grouping and may be typed into freely. Typed text is looked at only
// when the value is needed, as ReadShiftText reads it with the locale's group
// separator: a whole number becomes the value, held within the range;
// anything else gives the last value back. Once a command takes the
// value, the edit box shows the value used.
#pragma once

#include <QWidget>

#include <optional>

class QLineEdit;
class QLocale;
class QToolButton;

class UpDown : public QWidget {
    Q_OBJECT

public:
    /// Arrow buttons repeat at this fixed pace while held: one step per tick, never faster.
    static constexpr int kRepeatDelayMs = 400;
    static constexpr int kRepeatIntervalMs = 50;

    explicit UpDown(QWidget *parent = nullptr);

    /// Attaches the edit box that shows the value and takes the arrow keys.
    void SetAssociate(QLineEdit *edit);
    void SetRange(int minimum, int maximum);
    /// The value the edit box stands for: its typed text when that is a whole
    /// number (held within the range), otherwise the last value. Changes nothing.
    int Position() const;
    /// Makes the value the edit box stands for the value, and shows it in
    /// place of the typed text.
    void AcceptTypedText();
    /// Sets the value, held within the range, and shows it, replacing any typed text.
    void SetPosition(int value);
    /// Moves the value by `delta` steps from the value the edit box stands for.
    void StepBy(int delta);

    QToolButton *UpButton() const { return up_; }
    QToolButton *DownButton() const { return down_; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void ShowPosition();

    QToolButton *up_;
    QToolButton *down_;
    QLineEdit *edit_ = nullptr;
    int minimum_ = 0;
    int maximum_ = 100;
    int position_ = 0;
};

/// The value as a spin control shows it: the locale's digits and digit grouping.
QString SpinText(int value, const QLocale &locale);
