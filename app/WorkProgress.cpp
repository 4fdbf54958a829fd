#include "WorkProgress.h"

#include "Unit1.h"

namespace {

// The bar's whole length; a fraction of the work maps onto it.
constexpr int kSteps = 1000;

} // namespace

WorkProgress::WorkProgress(QWidget *parent, const QString &label)
    : dialog_(label, QString(), 0, kSteps, parent)
{
    dialog_.setWindowTitle(ApplicationTitleText());
    dialog_.setWindowModality(Qt::WindowModal);
    dialog_.setCancelButton(nullptr); // a half-done open or save is not stopped from here
    dialog_.setMinimumDuration(showAfterMilliseconds); // work that ends sooner shows no box
    dialog_.setAutoClose(false);
    dialog_.setAutoReset(false);
    dialog_.setValue(0); // the half second counts from here
}

orvella::Progress WorkProgress::Callback()
{
    return [this](std::uint64_t done, std::uint64_t total) {
        // The same step twice changes nothing and costs nothing.
        int step = total == 0 ? kSteps : static_cast<int>(done * kSteps / total);
        dialog_.setValue(std::min(step, kSteps));
    };
}
