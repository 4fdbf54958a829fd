// The busy cursor and the progress box of long work: reading a document,
// moving its coordinates, writing it. The work runs on the window's thread,
// as every command does, so nothing else can happen in between; the box
// appears once the work has taken about half a second, and from then on each
// report the work makes lets the window be drawn again, while the modal box
// keeps the user's input away from it.
#pragma once

#include "WindowFacts.h"

#include <QProgressDialog>

#include <cstdint>

class WorkProgress {
public:
    /// The busy cursor at once, and a box for work that `label` describes,
    /// over `parent`, shown only if the work lasts.
    WorkProgress(QWidget *parent, const QString &label);
    ~WorkProgress();
    WorkProgress(const WorkProgress &) = delete;
    WorkProgress &operator=(const WorkProgress &) = delete;

    /// How far the work has come.
    void Update(std::uint64_t done, std::uint64_t total);
    /// Gives the box a cancel button, for work that can stop between its steps.
    void AllowCancel();
    /// Replaces the box's label.
    void SetLabel(const QString &label);
    /// Whether the cancel button was pressed; the input that came meanwhile is taken first.
    bool Cancelled();
    /// How long work runs before its box appears; the tests shorten it.
    static inline int showAfterMilliseconds = orvella::window::kProgressShowAfterMs;

private:
    QProgressDialog dialog_;
    bool cancelled_ = false;
};
