/*
 * Turns four typed coordinates into a shift as the user types. An edit in one box runs Update,
 * which passes all four texts to AnswerForPoints, keeps the shift that comes back and shows the
 * text beside it. OK is enabled only while there is a shift.
 */
#include "ShiftFromPointsDialog.h"

#include "PointsText.h"
#include "Unit1.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using namespace orvella;

ShiftFromPointsDialog::ShiftFromPointsDialog(QWidget *parent)
    : QDialog(parent)
    , FromLatitude(new QLineEdit(this))
    , FromLongitude(new QLineEdit(this))
    , ToLatitude(new QLineEdit(this))
    , ToLongitude(new QLineEdit(this))
    , Result(new QLabel(this))
    , Buttons(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this))
{
    setWindowTitle(QStringLiteral("2点から移動量を求める"));
    auto *grid = new QGridLayout(this);
    grid->addWidget(new QLabel(QStringLiteral("10進数の度で入力してください。"), this), 0, 0, 1, 3);
    grid->addWidget(new QLabel(QStringLiteral("緯度"), this), 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("経度"), this), 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("ファイル上の位置"), this), 2, 0);
    grid->addWidget(FromLatitude, 2, 1);
    grid->addWidget(FromLongitude, 2, 2);
    grid->addWidget(new QLabel(QStringLiteral("正しい位置"), this), 3, 0);
    grid->addWidget(ToLatitude, 3, 1);
    grid->addWidget(ToLongitude, 3, 2);
    // Keeps QLabel from guessing the format, so a "<" in the answer is shown as written.
    Result->setTextFormat(Qt::PlainText);
    Result->setWordWrap(true);
    grid->addWidget(Result, 4, 0, 1, 3);
    grid->addWidget(Buttons, 5, 0, 1, 3);
    for (QLineEdit *box : { FromLatitude, FromLongitude, ToLatitude, ToLongitude }) {
        box->setAttribute(Qt::WA_InputMethodEnabled, false); // numbers, as in the spin controls
        connect(box, &QLineEdit::textChanged, this, &ShiftFromPointsDialog::Update);
    }
    connect(Buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(Buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // No textChanged has fired yet, so this call sets the first result text and the state of OK
    // for four empty boxes.
    Update();
}

void ShiftFromPointsDialog::Update()
{
    PointsAnswer answer = AnswerForPoints(FromLatitude->text().toStdString(), FromLongitude->text().toStdString(),
        ToLatitude->text().toStdString(), ToLongitude->text().toStdString());
    // Stored even when empty, so a shift from earlier input does not outlive an edit that no
    // longer gives one.
    shift_ = answer.shift;
    Result->setText(QString::fromStdString(answer.text));
    Buttons->button(QDialogButtonBox::Ok)->setEnabled(shift_.has_value());
}
