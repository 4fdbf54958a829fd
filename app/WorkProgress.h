// The progress box of a long open or save. The work runs on the window's
// thread, as every command does, so nothing else can happen in between; the
// box appears once the work has taken about half a second, and from then on
// each report the work makes lets the window be drawn again, while the modal
// box keeps the user's input away from it.
#pragma once

#include "ProgressReport.h"

#include <QProgressDialog>

class WorkProgress {
public:
    /// A box for work that `label` describes, over `parent`; shown only if the work lasts.
    WorkProgress(QWidget *parent, const QString &label);
    WorkProgress(const WorkProgress &) = delete;
    WorkProgress &operator=(const WorkProgress &) = delete;

    /// The callback the core's work reports to; valid while this box lives.
    orvella::Progress Callback();
    /// How long work runs before its box appears; the tests shorten it.
    static inline int showAfterMilliseconds = 500;

private:
    QProgressDialog dialog_;
};
