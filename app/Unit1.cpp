#include "Unit1.h"

#include "CommandError.h"
#include "Document.h"
#include "FileNames.h"
#include "ShiftFromPointsDialog.h"
#include "ShiftSettings.h"
#include "WorkProgress.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProxyStyle>
#include <QScreen>
#include <QStyleOptionMenuItem>
#include <QtMath>

using namespace orvella;

namespace {

// The open dialog lists both kinds of document under the one file type.
const QString kDocumentFilter = QStringLiteral("kmlファイル (*.kml *.kmz)");
const QString kKmlFilter = QStringLiteral("kmlファイル (*.kml)");
const QString kKmzFilter = QStringLiteral("kmzファイル (*.kmz)");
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

// Asked before a line-mode save that would leave coordinates the any-layout mode moves.
QString UnmovedQuestion(const ShiftCounts &counts)
{
    QString text = counts.moved == 0
        ? QStringLiteral("このまま保存すると、座標は 1 つも移動しません。行単位の形式で書かれていない %1 "
                         "個の座標があります。")
              .arg(counts.unmoved)
        : QStringLiteral("このまま保存すると、座標 %1 個は移動しますが、行単位の形式で書かれていない %2 "
                         "個の座標は移動しません。")
              .arg(counts.moved)
              .arg(counts.unmoved);
    return text + QStringLiteral("\n形式を問わずすべての座標を移動して保存しますか?");
}

// What a save did when it moved no coordinate or, in the any-layout mode,
// found some it could not read; nothing when it has nothing to add.
std::optional<QString> UnmovedText(const ShiftCounts &counts, CorrectionMode mode)
{
    if (counts.moved == 0 && counts.unmoved == 0)
        return QStringLiteral("ファイルを保存しましたが、移動できる座標が見つからなかったため、"
                              "座標は 1 つも移動していません。");
    // What the line mode leaves was asked about before the save.
    if (mode == CorrectionMode::LineRule || (counts.moved > 0 && counts.unmoved == 0))
        return std::nullopt;
    QString text = counts.moved == 0 ? QStringLiteral("ファイルを保存しましたが、座標は 1 つも移動していません。")
                                     : QStringLiteral("座標を %1 個移動しました。").arg(counts.moved);
    return text + QStringLiteral("\n座標として読み取れなかった %1 個は移動していません。").arg(counts.unmoved);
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
    , OpenDialog1(FileDialogKind::Open, kDocumentFilter)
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
    Bind(ui.N5, &QAction::triggered, &TFormMain::N5Click);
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

void TFormMain::ForgetDocument()
{
    SrcLines->Clear();
    DstLines->Clear(); // it shares the old document's bytes, which can go now
    SrcArchive = {};
}

void TFormMain::ButtonLoadClick(QObject *)
{
    std::optional<std::string> chosen = ChooseExistingFile(OpenDialog1);
    if (!chosen)
        return;
    const std::string &name = *chosen;
    BusyCursor busy;
    WorkProgress progress(this, QStringLiteral("ファイルを読み込んでいます..."));
    DocumentFile file;
    try {
        file = ReadDocumentFile(name, FileKinds::RegularOnly, progress.Callback());
    } catch (...) {
        // A file refused for its NUL byte leaves the document as it was; the
        // save dialog keeps offering the document's own file, not this one.
        // A file that cannot be read leaves no document behind; the save
        // dialog already offers that file, but with no document it never opens.
        if (CaughtFailure().kind != FailureKind::NulByte) {
            PointSaveDialogAt(name);
            ForgetDocument();
        }
        throw;
    }
    PointSaveDialogAt(name);
    ForgetDocument();
    if (file.archive)
        SrcArchive = std::move(file.bytes);
    else
        SrcLines->LoadFromBytes(std::move(file.bytes));
    SaveDialog1.SetFilter(file.archive ? kKmzFilter : kKmlFilter);
    sourceName_ = name;
    SetSourceName(NamePart(name));
}

// The loaded document corrected in `mode`: every KML entry of an archive, or the lines into DstLines.
CorrectedDocument TFormMain::Correct(CorrectionMode mode, ShiftAmount north, ShiftAmount east)
{
    BusyCursor busy;
    WorkProgress progress(this, QStringLiteral("座標を移動しています..."));
    if (SrcArchive.size() > 0)
        return CorrectArchive(sourceName_, SrcArchive, mode, north, east);
    return CorrectLines(*SrcLines, sourceName_, mode, north, east, *DstLines, progress.Callback());
}

// A line-mode correction that leaves coordinates the any-layout mode moves
// is not written without the user's word: moving them all (this save only)
// corrects the document again. False when the user cancels the save.
bool TFormMain::SettleUnmoved(CorrectedDocument &corrected, CorrectionMode &mode, ShiftAmount north, ShiftAmount east)
{
    if (mode != CorrectionMode::LineRule || corrected.Counts().unmoved == 0)
        return true;
    switch (services_.AskAboutUnmoved(this, ApplicationTitleText(), UnmovedQuestion(corrected.Counts()))) {
    case UnmovedAnswer::Cancel:
        return false;
    case UnmovedAnswer::MoveEvery:
        mode = CorrectionMode::AnyLayout;
        corrected = Correct(mode, north, east);
        return true;
    case UnmovedAnswer::SaveAsItIs:
        return true;
    }
    return false;
}

void TFormMain::ButtonSaveClick(QObject *)
{
    if (SrcLines->Empty() && SrcArchive.size() == 0)
        return;
    if (!SaveDialog1.Execute(services_, this))
        return;
    const std::string target = ForceExtension(SaveDialog1.FileName(), SrcArchive.size() > 0 ? ".kmz" : ".kml");
    if (!MayReplace(SaveDialog1.FileName(), target))
        return;
    // Read only now: the shifts are those standing when the dialog was accepted.
    AcceptTypedShifts();
    ShiftAmount north = NorthShift();
    ShiftAmount east = EastShift();
    CorrectionMode mode = ui.N4->isChecked() ? CorrectionMode::AnyLayout : CorrectionMode::LineRule;
    CorrectedDocument corrected = Correct(mode, north, east);
    if (!SettleUnmoved(corrected, mode, north, east))
        return;
    {
        BusyCursor busy;
        WorkProgress progress(this, QStringLiteral("ファイルを保存しています..."));
        corrected.SaveToFile(target, progress.Callback());
    }
    // The file is saved all the same; the user learns that it is not fully corrected.
    if (std::optional<QString> text = UnmovedText(corrected.Counts(), mode))
        services_.ShowInformation(this, ApplicationTitleText(), *text);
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

// The shift from a point as the file has it to where it belongs, found in a
// dialog; accepting it sets both spin controls.
void TFormMain::N5Click(QObject *)
{
    ShiftFromPointsDialog dialog(this);
    if (!services_.RunDialog(dialog) || !dialog.Shift())
        return;
    SetNorthShift(dialog.Shift()->north);
    SetEastShift(dialog.Shift()->east);
}
