#include "Unit1.h"

#include "AnyLayout.h"
#include "CommandError.h"
#include "Document.h"
#include "FileNames.h"
#include "LineRuleCount.h"
#include "SafeSave.h"
#include "ShiftSettings.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProxyStyle>
#include <QScreen>
#include <QStyleOptionMenuItem>
#include <QtMath>

using namespace orvella;

namespace {

const QString kKmlFilter = QStringLiteral("kmlファイル (*.kml)");
const QString kIniFilter = QStringLiteral("iniファイル (*.ini)");
constexpr int kClientWidth = 418;
constexpr int kClientHeight = 160;
constexpr int kEmptyLabelWidth = 5;

// Holds the busy cursor for as long as a document is read, shifted or written.
class BusyCursor {
public:
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor &) = delete;
    BusyCursor &operator=(const BusyCursor &) = delete;
};

QString FromFileName(const std::string &name)
{
    return QFile::decodeName(QByteArray::fromStdString(name));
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

// The user's home folder, ending in its delimiter as ExeDir does.
std::string HomeFolder()
{
    std::string home = QFile::encodeName(QDir::homePath()).toStdString();
    if (!home.ends_with(kPathDelimiter))
        home += kPathDelimiter;
    return home;
}

// What a save did when it left coordinates where they were or moved none.
QString UnmovedText(const ShiftCounts &counts, bool anyLayout)
{
    if (counts.moved == 0 && counts.unmoved == 0)
        return QStringLiteral("ファイルを保存しましたが、移動できる座標が見つからなかったため、"
                              "座標は 1 つも移動していません。");
    QString text = counts.moved == 0 ? QStringLiteral("ファイルを保存しましたが、座標は 1 つも移動していません。")
                                     : QStringLiteral("座標を %1 個移動しました。").arg(counts.moved);
    if (anyLayout)
        return text + QStringLiteral("\n座標として読み取れなかった %1 個は移動していません。").arg(counts.unmoved);
    return text
        + QStringLiteral("\n行単位の形式で書かれていない %1 個の座標は移動していません。\n"
                         "すべての座標を移動するには、「設定」メニューの「形式を問わず全座標を移動」"
                         "をオンにしてから保存し直してください。")
              .arg(counts.unmoved);
}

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
    font.setPixelSize(15);
    return font;
}

QString ApplicationTitleText()
{
    return QString::fromStdString(
        ApplicationTitle(QFile::encodeName(QCoreApplication::applicationFilePath()).toStdString()));
}

TFormMain::TFormMain(FormServices &services, QWidget *parent)
    : QMainWindow(parent)
    , OpenDialog1(FileDialogKind::Open, kKmlFilter)
    , SaveDialog1(FileDialogKind::Save, kKmlFilter)
    , OpenDialog2(FileDialogKind::Open, kIniFilter)
    , SaveDialog2(FileDialogKind::Save, kIniFilter)
    , services_(services)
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
}

template <typename Sender, typename Signal>
void TFormMain::Bind(Sender *sender, Signal signal, void (TFormMain::*handler)(QObject *))
{
    connect(sender, signal, this, [this, sender, handler] { RunCommand([&] { (this->*handler)(sender); }); });
}

// The one place where a failed command is reported. The error box is shown
// after the command has unwound, so what the command held is released and
// the busy cursor is gone before the user reads the message.
void TFormMain::RunCommand(const std::function<void()> &command)
{
    std::string failure;
    try {
        command();
        return;
    } catch (...) {
        failure = FailureText(CaughtFailure());
    }
    services_.ShowError(this, ApplicationTitleText(), QString::fromStdString(WithFullStop(failure)));
}

ShiftAmount TFormMain::NorthShift() const
{
    return static_cast<ShiftAmount>(ui.UpDownIdo->Position());
}

ShiftAmount TFormMain::EastShift() const
{
    return static_cast<ShiftAmount>(ui.UpDownKdo->Position());
}

void TFormMain::AcceptTypedShifts()
{
    ui.UpDownIdo->AcceptTypedText();
    ui.UpDownKdo->AcceptTypedText();
}

void TFormMain::SetNorthShift(ShiftAmount value)
{
    ui.UpDownIdo->SetPosition(value);
}

void TFormMain::SetEastShift(ShiftAmount value)
{
    ui.UpDownKdo->SetPosition(value);
}

void TFormMain::SetSourceName(const std::string &name)
{
    ui.LabelSrcFn->setText(FromFileName(name));
    ui.LabelSrcFn->resize(std::max(kEmptyLabelWidth, ui.LabelSrcFn->sizeHint().width()), ui.LabelSrcFn->height());
}

// The save dialog asked about the name as typed; a name that only the forced
// extension makes is asked about here, before anything is replaced.
bool TFormMain::MayReplace(const std::string &chosen, const std::string &target)
{
    if (target == chosen || !IsExistingFile(target))
        return true;
    QString question = QStringLiteral("ファイル \"%1\" は既に存在します。\n置き換えますか?").arg(FromFileName(target));
    return services_.AskYesNo(this, ApplicationTitleText(), question);
}

void TFormMain::FormCreate(QObject *)
{
    SrcLines = std::make_unique<LineList>();
    DstLines = std::make_unique<LineList>();
    ExeDir = DirectoryPart(QFile::encodeName(QCoreApplication::applicationFilePath()).toStdString());
    const std::string settingsFolder = SettingsFolder(ExeDir, HomeFolder());
    OpenDialog2.SetInitialDir(settingsFolder);
    SaveDialog2.SetInitialDir(settingsFolder);
}

void TFormMain::FormDestroy(QObject *)
{
    SrcLines.reset();
    DstLines.reset();
}

void TFormMain::PointSaveDialogAt(const std::string &name)
{
    SaveDialog1.SetInitialDir(DirectoryPart(name));
    SaveDialog1.SetFileName(name);
}

// Runs an open dialog; the chosen name when it names an existing file. A
// cancelled dialog or a name that is no file ends a command quietly. A
// device or a named pipe could block the window or never end, so it is
// refused before anything changes; the reads then take regular files only.
std::optional<std::string> TFormMain::ChooseExistingFile(FileDialog &dialog)
{
    if (!dialog.Execute(services_, this) || !IsExistingFile(dialog.FileName()))
        return std::nullopt;
    RequireRegularFile(dialog.FileName());
    return dialog.FileName();
}

void TFormMain::ButtonLoadClick(QObject *)
{
    std::optional<std::string> chosen = ChooseExistingFile(OpenDialog1);
    if (!chosen)
        return;
    const std::string &name = *chosen;
    BusyCursor busy;
    FileBytes bytes;
    try {
        bytes = ReadDocument(name, FileKinds::RegularOnly);
    } catch (...) {
        // A file refused for its NUL byte leaves the document as it was; the
        // save dialog keeps offering the document's own file, not this one.
        // A file that cannot be read leaves no document behind; the save
        // dialog already offers that file, but with no document it never opens.
        if (CaughtFailure().kind != FailureKind::NulByte) {
            PointSaveDialogAt(name);
            SrcLines->Clear();
        }
        throw;
    }
    PointSaveDialogAt(name);
    SrcLines->Clear();
    DstLines->Clear(); // it shares the old document's bytes, which can go now
    SrcLines->LoadFromBytes(std::move(bytes));
    sourceName_ = name;
    SetSourceName(NamePart(name));
}

void TFormMain::ButtonSaveClick(QObject *)
{
    if (SrcLines->Empty())
        return;
    if (!SaveDialog1.Execute(services_, this))
        return;
    const std::string target = ForceExtension(SaveDialog1.FileName(), ".kml");
    if (!MayReplace(SaveDialog1.FileName(), target))
        return;
    // Read only now: the shifts are those standing when the dialog was accepted.
    AcceptTypedShifts();
    ShiftAmount north = NorthShift();
    ShiftAmount east = EastShift();
    const bool anyLayout = ui.N4->isChecked();
    ShiftCounts counts;
    {
        BusyCursor busy;
        if (anyLayout) {
            // The loaded bytes the line list keeps are the document this mode reads.
            DstLines->Clear();
            DocumentBytes corrected;
            counts = ShiftAnyLayout(SrcLines->LoadedText(), sourceName_, north, east, corrected);
            SaveFileSafely(target, [&corrected](int fd) { WriteAll(fd, corrected.data(), corrected.size()); });
        } else {
            ShiftCounts lineCounts = ShiftCoordinates(*SrcLines, north, east, *DstLines);
            counts = { lineCounts.moved, CountLeftByLineRule(*SrcLines, lineCounts) };
            DstLines->SaveToFile(target);
        }
    }
    // The file is saved all the same; the user learns that it is not fully corrected.
    if (counts.moved == 0 || counts.unmoved > 0)
        services_.ShowInformation(this, ApplicationTitleText(), UnmovedText(counts, anyLayout));
}

void TFormMain::N2Click(QObject *)
{
    std::optional<std::string> name = ChooseExistingFile(OpenDialog2);
    if (!name)
        return;
    std::optional<ShiftSettings> settings = LoadShiftSettings(*name, FileKinds::RegularOnly);
    if (!settings)
        return;
    SetNorthShift(settings->north);
    SetEastShift(settings->east);
}

void TFormMain::N3Click(QObject *)
{
    if (!SaveDialog2.Execute(services_, this))
        return;
    const std::string target = ForceExtension(SaveDialog2.FileName(), ".ini");
    if (!MayReplace(SaveDialog2.FileName(), target))
        return;
    AcceptTypedShifts();
    ShiftSettings settings;
    settings.north = NorthShift();
    settings.east = EastShift();
    SaveShiftSettings(target, settings);
}
