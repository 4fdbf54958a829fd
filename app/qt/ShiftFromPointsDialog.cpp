#include "ShiftFromPointsDialog.h"

#include "CommandError.h"
#include "Document.h"
#include "Unit1.h"
#include "UnitCmdRsp.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using namespace orvella;

namespace {

// A box's text as a number by the documents' own number rule; nullopt when it is none.
std::optional<long double> Degrees(const QLineEdit *box)
{
    long double value = 0;
    if (!TryReadNumber(box->text().trimmed().toStdString(), value))
        return std::nullopt;
    return value;
}

QString Metres(long double metres)
{
    return QString::number(static_cast<double>(metres), 'f', 3);
}

} // namespace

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
    Update();
}

void ShiftFromPointsDialog::Update()
{
    shift_.reset();
    std::optional<long double> fromLatitude = Degrees(FromLatitude);
    std::optional<long double> fromLongitude = Degrees(FromLongitude);
    std::optional<long double> toLatitude = Degrees(ToLatitude);
    std::optional<long double> toLongitude = Degrees(ToLongitude);
    if (!fromLatitude || !fromLongitude || !toLatitude || !toLongitude) {
        Result->setText(QStringLiteral("2 つの位置の緯度と経度を数値で入力してください。"));
    } else {
        try {
            shift_ = ShiftBetweenPoints(*fromLatitude, *fromLongitude, *toLatitude, *toLongitude);
            Result->setText(QStringLiteral("緯度方向移動量 %1 (%2 m、端数 %3 m)\n経度方向移動量 %4 (%5 m、端数 %6 m)")
                                .arg(shift_->north)
                                .arg(Metres(shift_->northMetres), Metres(shift_->northLeftMetres))
                                .arg(shift_->east)
                                .arg(Metres(shift_->eastMetres), Metres(shift_->eastLeftMetres)));
        } catch (...) {
            Result->setText(QString::fromStdString(WithFullStop(FailureText(CaughtFailure()))));
        }
    }
    Buttons->button(QDialogButtonBox::Ok)->setEnabled(shift_.has_value());
}
