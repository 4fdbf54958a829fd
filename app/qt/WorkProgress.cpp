#include "WorkProgress.h"

#include "Unit1.h"

#include <QApplication>
#include <QPushButton>

#include <algorithm>

namespace {

constexpr int kSteps = orvella::window::kProgressSteps;

} // namespace

WorkProgress::WorkProgress(QWidget *parent, const QString &label)
    : dialog_(label, QString(), 0, kSteps, parent)
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    dialog_.setWindowTitle(ApplicationTitleText());
    dialog_.setWindowModality(Qt::WindowModal);
    dialog_.setCancelButton(nullptr); // a half-done open or save is not stopped from here
    dialog_.setMinimumDuration(showAfterMilliseconds); // work that ends sooner shows no box
    dialog_.setAutoClose(false);
    dialog_.setAutoReset(false);
    dialog_.setValue(0); // the half second counts from here
}

WorkProgress::~WorkProgress()
{
    QApplication::restoreOverrideCursor();
}

void WorkProgress::Update(std::uint64_t done, std::uint64_t total)
{
    // The same step twice changes nothing and costs nothing.
    int step = total == 0 ? kSteps : static_cast<int>(std::min(done, total) * kSteps / total);
    dialog_.setValue(step);
}

void WorkProgress::AllowCancel()
{
    auto *cancel = new QPushButton(QStringLiteral("キャンセル"), &dialog_);
    dialog_.setCancelButton(cancel);
    // The box stays until the step under way has ended; the button says that it was heard.
    QObject::disconnect(&dialog_, &QProgressDialog::canceled, &dialog_, &QProgressDialog::cancel);
    QObject::connect(&dialog_, &QProgressDialog::canceled, &dialog_, [this, cancel] {
        cancelled_ = true;
        cancel->setEnabled(false);
    });
}

void WorkProgress::SetLabel(const QString &label)
{
    dialog_.setLabelText(label);
}

bool WorkProgress::Cancelled()
{
    // The box takes input only while events are run, which a report that
    // does not move the bar does not do.
    if (dialog_.isVisible())
        QCoreApplication::processEvents();
    return cancelled_;
}
