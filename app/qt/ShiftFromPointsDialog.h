// The dialog that finds the shift from two points: where a point lies in the
// file and where it truly belongs, in decimal degrees. The steps, the metres
// and what rounding leaves are shown as the user types; OK is open only
// while the two points give a shift the spin controls can hold.
#pragma once

#include "rules/ShiftFromPoints.h"

#include <QDialog>

#include <optional>

class QDialogButtonBox;
class QLabel;
class QLineEdit;

class ShiftFromPointsDialog : public QDialog {
public:
    explicit ShiftFromPointsDialog(QWidget *parent = nullptr);

    /// The shift the two points give; nullopt while they give none.
    const std::optional<orvella::PointShift> &Shift() const { return shift_; }

    // Public for the tests, which type into the boxes as a user does.
    QLineEdit *FromLatitude;
    QLineEdit *FromLongitude;
    QLineEdit *ToLatitude;
    QLineEdit *ToLongitude;
    QLabel *Result;
    QDialogButtonBox *Buttons;

private:
    void Update();

    std::optional<orvella::PointShift> shift_;
};
