#include "Unit1.h"

#include "WindowFacts.h"
#include "files/FileNames.h"

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QProxyStyle>
#include <QScreen>
#include <QStyleOptionMenuItem>
#include <QTimer>
#include <QUrl>
#include <QtMath>

using namespace orvella;

namespace {

using window::kClientHeight;
using window::kClientWidth;
using window::kEmptyLabelWidth;

// The local files among what is dragged; none when it is not files.
std::vector<std::string> DraggedFiles(const QMimeData *data)
{
    std::vector<std::string> names;
    if (!data || !data->hasUrls())
        return names;
    for (const QUrl &url : data->urls()) {
        if (url.isLocalFile())
            names.push_back(QFile::encodeName(url.toLocalFile()).toStdString());
    }
    return names;
}

std::string ProgramFilePath()
{
    return QFile::encodeName(QCoreApplication::applicationFilePath()).toStdString();
}

// Gives each menu item room for its whole caption. The default style sizes an
// item by its caption as shown, without the "&" of the access letter, but
// counts the "&" when it decides whether the caption fits, and so cut
// "名前を付けて保存(&A)" short to "名前を付け…存(A)". Each item is widened by
// what the hidden characters would take.
class WholeMenuTextStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    QSize sizeFromContents(
        ContentsType type, const QStyleOption *option, const QSize &size, const QWidget *widget) const override
    {
        QSize result = QProxyStyle::sizeFromContents(type, option, size, widget);
        const auto *item = qstyleoption_cast<const QStyleOptionMenuItem *>(option);
        if (type == CT_MenuItem && item) {
            QFontMetricsF metrics(item->font);
            qreal hidden = metrics.horizontalAdvance(item->text)
                - metrics.size(Qt::TextSingleLine | Qt::TextShowMnemonic, item->text).width();
            result.rwidth() += qCeil(hidden);
        }
        return result;
    }
};

} // namespace

QFont FormFont()
{
    static const QString family = QStringLiteral("ＭＳ Ｐゴシック");
    // The Windows font is not on a Linux desktop. IPA P Gothic is the nearest
    // proportional Gothic; the others follow so that Japanese never shows as boxes.
    static const bool substituted = [] {
        QFont::insertSubstitutions(family,
            { QStringLiteral("IPAPGothic"), QStringLiteral("IPA Pゴシック"), QStringLiteral("VL PGothic"),
                QStringLiteral("TakaoPGothic"), QStringLiteral("Noto Sans CJK JP"), QStringLiteral("IPAGothic") });
        return true;
    }();
    (void)substituted;
    QFont font(family);
    font.setPixelSize(window::kFontPixelHeight);
    return font;
}

QString ApplicationTitleText()
{
    return QString::fromStdString(ApplicationTitle(ProgramFilePath()));
}

TFormMain::TFormMain(WindowDialogs &dialogs, QWidget *parent)
    : QMainWindow(parent)
    , Commands(*this, dialogs)
{
    ui.setupUi(this);
    SetUpLook();
    SetUpShiftControls();
    SetUpHints();
    PlaceOnScreen();
    ConnectCommands();
    FormCreate(this);
}

TFormMain::~TFormMain()
{
    FormDestroy(this);
}

// A fixed-size dialog-like window in the Japanese font, its face the colour of its buttons.
void TFormMain::SetUpLook()
{
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint
        | Qt::MSWindowsFixedSizeDialogHint);
    setFont(FormFont());
    ui.N1->setFont(FormFont()); // a drop-down menu is a window of its own and does not inherit the font
    // The style is the window's child, made after the menu, so it outlives the menu that uses it.
    auto *menuStyle = new WholeMenuTextStyle(QApplication::style()->name());
    menuStyle->setParent(this);
    ui.N1->setStyle(menuStyle);

    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, palette.color(QPalette::Button));
    setPalette(palette);
}

// The shifts are typed as plain numbers, never through an input method.
void TFormMain::SetUpShiftControls()
{
    for (QLineEdit *edit : { ui.EditIdo, ui.EditKdo })
        edit->setAttribute(Qt::WA_InputMethodEnabled, false);
    ui.UpDownIdo->SetAssociate(ui.EditIdo);
    ui.UpDownIdo->SetRange(kMinShift, kMaxShift);
    ui.UpDownKdo->SetAssociate(ui.EditKdo);
    ui.UpDownKdo->SetRange(kMinShift, kMaxShift);
}

void TFormMain::SetUpHints()
{
    hints_.Watch(ui.ButtonLoad);
    hints_.Watch(ui.ButtonSave);
}

// The client area at its fixed size below the menu bar, centred on the screen.
void TFormMain::PlaceOnScreen()
{
    setFixedSize(kClientWidth, kClientHeight + ui.MainMenu1->sizeHint().height());
    QRect screen = this->screen()->availableGeometry();
    move(screen.left() + (screen.width() - width()) / 2, screen.top() + (screen.height() - height()) / 2);
    ui.ButtonLoad->setFocus();
}

void TFormMain::ConnectCommands()
{
    Bind(ui.ButtonLoad, &QPushButton::clicked, &TFormMain::ButtonLoadClick);
    Bind(ui.ButtonSave, &QPushButton::clicked, &TFormMain::ButtonSaveClick);
    Bind(ui.N2, &QAction::triggered, &TFormMain::N2Click);
    Bind(ui.N3, &QAction::triggered, &TFormMain::N3Click);
    Bind(ui.N5, &QAction::triggered, &TFormMain::N5Click);
    Bind(ui.N6, &QAction::triggered, &TFormMain::N6Click);
    setAcceptDrops(true);
}

template <typename Sender, typename Signal>
void TFormMain::Bind(Sender *sender, Signal signal, void (TFormMain::*handler)(QObject *))
{
    connect(sender, signal, this, [this, sender, handler] { (this->*handler)(sender); });
}

UpDown &TFormMain::SpinControl(ShiftAxis axis) const
{
    return *(axis == ShiftAxis::North ? ui.UpDownIdo : ui.UpDownKdo);
}

ShiftAmount TFormMain::Shift(ShiftAxis axis) const
{
    return static_cast<ShiftAmount>(SpinControl(axis).Position());
}

void TFormMain::AcceptTypedShift(ShiftAxis axis)
{
    SpinControl(axis).AcceptTypedText();
}

void TFormMain::SetShift(ShiftAxis axis, ShiftAmount value)
{
    SpinControl(axis).SetPosition(value);
}

void TFormMain::SetSourceName(const std::string &name)
{
    ui.LabelSrcFn->setText(QFile::decodeName(QByteArray::fromStdString(name)));
    ui.LabelSrcFn->resize(std::max(kEmptyLabelWidth, ui.LabelSrcFn->sizeHint().width()), ui.LabelSrcFn->height());
}

bool TFormMain::AnyLayoutChecked() const
{
    return ui.N4->isChecked();
}

void TFormMain::StartProgress(const std::string &label)
{
    progress_.emplace(this, QString::fromStdString(label));
}

void TFormMain::UpdateProgress(std::uint64_t done, std::uint64_t total)
{
    progress_->Update(done, total);
}

void TFormMain::FinishProgress()
{
    progress_.reset();
}

void TFormMain::StartCancellableProgress(const std::string &label)
{
    progress_.emplace(this, QString::fromStdString(label));
    progress_->AllowCancel();
}

void TFormMain::SetProgressLabel(const std::string &label)
{
    progress_->SetLabel(QString::fromStdString(label));
}

bool TFormMain::ProgressCancelled()
{
    return progress_ && progress_->Cancelled();
}

std::string TFormMain::ProgramFile() const
{
    return ProgramFilePath();
}

std::string TFormMain::HomeFolder() const
{
    return QFile::encodeName(QDir::homePath()).toStdString();
}

void TFormMain::FormCreate(QObject *)
{
    Commands.FormCreate();
}

void TFormMain::FormDestroy(QObject *)
{
    Commands.FormDestroy();
}

void TFormMain::ButtonLoadClick(QObject *)
{
    Commands.ButtonLoadClick();
}

void TFormMain::ButtonSaveClick(QObject *)
{
    Commands.ButtonSaveClick();
}

void TFormMain::N2Click(QObject *)
{
    Commands.N2Click();
}

void TFormMain::N3Click(QObject *)
{
    Commands.N3Click();
}

void TFormMain::N5Click(QObject *)
{
    Commands.N5Click();
}

void TFormMain::N6Click(QObject *)
{
    Commands.N6Click();
}

void TFormMain::FormDropFiles(const std::vector<std::string> &names)
{
    Commands.FormDropFiles(names);
}

// Files are taken while the window waits for the user, never into a command
// that runs (its progress box or a dialog is up).
void TFormMain::dragEnterEvent(QDragEnterEvent *event)
{
    if (!progress_ && !QApplication::activeModalWidget() && !DraggedFiles(event->mimeData()).empty())
        event->acceptProposedAction();
}

// The drop is answered at once; the command runs after it, so that the file
// manager is not kept waiting while the command's dialogs are up.
void TFormMain::dropEvent(QDropEvent *event)
{
    std::vector<std::string> names = DraggedFiles(event->mimeData());
    if (progress_ || QApplication::activeModalWidget() || names.empty())
        return;
    event->acceptProposedAction();
    QTimer::singleShot(0, this, [this, names = std::move(names)] { FormDropFiles(names); });
}
