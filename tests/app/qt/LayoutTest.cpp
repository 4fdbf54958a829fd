/*
 * Checks the real Qt main window, built on fake dialogs, for what a user sees before running a
 * command: where the controls stand, fonts, fixed size, start position, focus, menu and tooltip.
 * Controls are reached by object name or through window.ui. Tests that depend on the focus first
 * call ShowActive, while the ones about fixed properties read them from a window that was not
 * shown. For the menu captions, the menu is rendered into a paint device that collects text, so a
 * shortened caption can be found without comparing pixels.
 */
#include "BusyCursor.h"
#include "FakeDialogs.h"
#include "Unit1.h"

#include <QElapsedTimer>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPaintEngine>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QToolButton>
#include <QToolTip>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// The dialogs are declared before the window because it is built with them, and members are
// destroyed in reverse order, so the window goes first.
class WindowLayout : public testing::Test {
protected:
    FakeDialogs services { BusyCursorShown };
    TFormMain window { services };

    QWidget *Control(const char *name) { return window.findChild<QWidget *>(QString::fromLatin1(name)); }
    // Qt reports a focus widget only for an active window, so this must come before a check of the
    // focus. A failed ASSERT here returns from this helper alone, not from the calling test.
    void ShowActive()
    {
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }
};

// A widget of another kind, such as the UpDown controls, gives an empty string, which is what the
// table lists for them.
QString TextOf(QWidget *widget)
{
    if (auto *button = qobject_cast<QPushButton *>(widget))
        return button->text();
    if (auto *label = qobject_cast<QLabel *>(widget))
        return label->text();
    if (auto *edit = qobject_cast<QLineEdit *>(widget))
        return edit->text();
    return {};
}

TEST_F(WindowLayout, ControlsStandWhereTheTableSays)
{
    struct Case {
        const char *name;
        const char *kind;
        QRect geometry;
        QString text;
        QString toolTip;
    };
    const Case cases[] = {
        { "ButtonLoad", "QPushButton", { 24, 16, 75, 25 }, "開く", "kmlファイルを開く" },
        { "ButtonSave", "QPushButton", { 24, 48, 75, 25 }, "保存", "補正後のkmlファイル保存" },
        { "LabelSrcFn", "QLabel", { 112, 22, 5, 15 }, "", "" },
        { "Label1", "QLabel", { 16, 90, 105, 15 }, "緯度方向移動量", "" },
        { "EditIdo", "QLineEdit", { 136, 88, 57, 23 }, "0", "" },
        { "UpDownIdo", "UpDown", { 193, 88, 16, 23 }, "", "" },
        { "Label3", "QLabel", { 216, 90, 162, 15 }, "北：＋、南：－ ×10センチ", "" },
        { "Label2", "QLabel", { 16, 122, 105, 15 }, "経度方向移動量", "" },
        { "EditKdo", "QLineEdit", { 136, 120, 57, 23 }, "0", "" },
        { "UpDownKdo", "UpDown", { 193, 120, 16, 23 }, "", "" },
        { "Label4", "QLabel", { 216, 122, 162, 15 }, "東：＋、西：－ ×10センチ", "" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QWidget *control = Control(c.name);
        ASSERT_NE(control, nullptr);
        // This goes by the class name in Qt's meta-object and accepts subclasses, so UpDown can be
        // tested by name like the standard widgets.
        EXPECT_TRUE(control->inherits(c.kind));
        EXPECT_EQ(control->parentWidget(), window.centralWidget());
        EXPECT_EQ(control->geometry(), c.geometry);
        EXPECT_EQ(TextOf(control), c.text);
        EXPECT_EQ(control->toolTip(), c.toolTip);
        EXPECT_EQ(control->font().family(), QStringLiteral("ＭＳ Ｐゴシック"));
        EXPECT_EQ(control->font().pixelSize(), 15);
        if (auto *label = qobject_cast<QLabel *>(control)) {
            EXPECT_EQ(label->textFormat(), Qt::PlainText); // "&" is shown, never taken for an access key
        }
    }
}

TEST_F(WindowLayout, WindowFontIsDrawnWithAJapaneseFont)
{
    // The Windows font the layout names is not on Linux; it must map to a font
    // that has the Japanese characters, not to a fallback that shows boxes.
    QFontInfo shown(window.ui.Label1->font());
    // QFontInfo tells which font was really matched, while font().family() returns the name asked
    // for. That is why the Windows name still appears in the last check.
    EXPECT_EQ(shown.family(), QStringLiteral("IPAPGothic"));
    EXPECT_TRUE(QFontMetrics(window.ui.Label1->font()).inFontUcs4(U'緯'));
    EXPECT_EQ(window.ui.N1->font().family(), QStringLiteral("ＭＳ Ｐゴシック"));
}

TEST_F(WindowLayout, ClientAreaIsFixedBelowTheMenuBar)
{
    ShowActive();
    EXPECT_EQ(window.menuBar(), window.ui.MainMenu1);
    EXPECT_EQ(window.centralWidget()->size(), QSize(418, 160));
    EXPECT_EQ(window.centralWidget()->y(), window.ui.MainMenu1->height());
    // Equal limits are what keep the user from resizing the window.
    EXPECT_EQ(window.minimumSize(), window.maximumSize());
    EXPECT_EQ(window.size().height(), 160 + window.ui.MainMenu1->height());

    Qt::WindowFlags flags = window.windowFlags();
    EXPECT_TRUE(flags & Qt::WindowSystemMenuHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowContextHelpButtonHint);
    EXPECT_TRUE(window.windowTitle().startsWith(QStringLiteral("Brisquet Orvella Ver0.1")));
    EXPECT_EQ(window.palette().color(QPalette::Window), window.palette().color(QPalette::Button));
}

TEST_F(WindowLayout, OpensCentredOnTheScreen)
{
    QRect screen = window.screen()->availableGeometry();
    // A difference of one pixel is allowed because QRect::center() works in whole pixels: a width
    // of 418 starting at 0 has its centre at (0 + 417) / 2 = 208, half a pixel short.
    EXPECT_LE(std::abs(window.geometry().center().x() - screen.center().x()), 1);
    EXPECT_LE(std::abs(window.geometry().center().y() - screen.center().y()), 1);
}

TEST_F(WindowLayout, StartsWithZeroShiftsNoDocumentAndFocusOnOpen)
{
    ShowActive();
    EXPECT_EQ(window.ui.EditIdo->text(), "0");
    EXPECT_EQ(window.ui.EditKdo->text(), "0");
    EXPECT_EQ(window.Shift(orvella::ShiftAxis::North), 0);
    EXPECT_EQ(window.Shift(orvella::ShiftAxis::East), 0);
    EXPECT_TRUE(window.ui.LabelSrcFn->text().isEmpty());
    EXPECT_TRUE(window.Commands.SrcLines->Empty());
    EXPECT_EQ(QApplication::focusWidget(), window.ui.ButtonLoad);
}

TEST_F(WindowLayout, TabCyclesThroughButtonsAndEditsOnly)
{
    ShowActive();
    // The focus starts on ButtonLoad, so the first Tab must reach ButtonSave. The fourth comes
    // back to ButtonLoad and the fifth to ButtonSave again, which proves the cycle closes without
    // stopping at the UpDown controls.
    const char *order[] = { "ButtonSave", "EditIdo", "EditKdo", "ButtonLoad", "ButtonSave" };
    for (const char *expected : order) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        EXPECT_EQ(QApplication::focusWidget()->objectName(), expected);
    }
}

TEST_F(WindowLayout, UpDownButtonsLeaveTheFocusWhereItWas)
{
    ShowActive();
    window.ui.EditIdo->setFocus();
    QTest::mouseClick(window.ui.UpDownIdo->UpButton(), Qt::LeftButton);
    // The second click is on the other row, so the focus may go neither to a button nor to the
    // edit beside it.
    QTest::mouseClick(window.ui.UpDownKdo->DownButton(), Qt::LeftButton);
    EXPECT_EQ(QApplication::focusWidget(), window.ui.EditIdo);
    EXPECT_EQ(window.ui.UpDownIdo->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(window.ui.UpDownIdo->UpButton()->focusPolicy(), Qt::NoFocus);
}

TEST_F(WindowLayout, EditsTakeNoInputMethod)
{
    for (QLineEdit *edit : { window.ui.EditIdo, window.ui.EditKdo }) {
        EXPECT_FALSE(edit->testAttribute(Qt::WA_InputMethodEnabled));
        EXPECT_TRUE(edit->inputMethodHints() & Qt::ImhDigitsOnly);
    }
}

TEST_F(WindowLayout, SettingsMenuHoldsOpenSaveAsAndTheLayoutChoice)
{
    QList<QAction *> headings = window.ui.MainMenu1->actions();
    ASSERT_EQ(headings.size(), 1);
    EXPECT_EQ(headings[0]->menu(), window.ui.N1);
    EXPECT_EQ(window.ui.N1->title(), "設定");
    QList<QAction *> items = window.ui.N1->actions();
    // Must be fatal, since the checks below index the list up to 5. The separator counts as an
    // action too.
    ASSERT_EQ(items.size(), 6);
    EXPECT_EQ(items[0], window.ui.N2);
    EXPECT_EQ(items[1], window.ui.N3);
    EXPECT_EQ(items[2], window.ui.N5);
    EXPECT_EQ(items[3], window.ui.N6);
    EXPECT_TRUE(items[4]->isSeparator());
    EXPECT_EQ(items[5], window.ui.N4);
    EXPECT_EQ(window.ui.N2->text(), "開く(&O)");
    EXPECT_EQ(window.ui.N3->text(), "名前を付けて保存(&A)");
    EXPECT_EQ(window.ui.N5->text(), "2点から移動量を求める(&P)...");
    EXPECT_EQ(window.ui.N6->text(), "複数のファイルを補正...");
    EXPECT_EQ(window.ui.N4->text(), "形式を問わず全座標を移動(&L)");
    EXPECT_TRUE(window.ui.N4->isCheckable());
    EXPECT_FALSE(window.ui.N4->isChecked()) << "the line mode is where every window starts";
    // The letters after "&" in the captions are access keys for the open menu; they are no
    // shortcuts that work from the window.
    for (QAction *item : { window.ui.N2, window.ui.N3, window.ui.N5, window.ui.N6, window.ui.N4 })
        EXPECT_TRUE(item->shortcut().isEmpty());
}

// A paint device that keeps the text drawn on it, run by run, instead of pixels.
class TextRecorder : public QPaintDevice {
public:
    explicit TextRecorder(QSize size)
        : size_(size)
    {
    }
    // Qt asks for a non-const engine from a const method, which is why engine_ is mutable.
    QPaintEngine *paintEngine() const override { return &engine_; }
    /// Everything drawn as text, in the order it was drawn.
    QString Text() const { return engine_.text; }

protected:
    // A painter asks the device for its size and resolution through this. With 96 dpi and a pixel
    // ratio of 1, one unit here is one pixel of the menu, whatever screen the test runs on.
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth:
            return size_.width();
        case PdmHeight:
            return size_.height();
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return 96;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            // This metric is the pixel ratio times Qt's fixed-point scale, so a ratio of 1 is the
            // scale itself.
            return static_cast<int>(devicePixelRatioFScale());
        default:
            return QPaintDevice::metric(metric);
        }
    }

private:
    // begin() must return true or the painter will not start. Shapes and images are dropped, and
    // text runs are joined without a separator, so a caption drawn in several runs still reads as
    // one.
    struct Engine : QPaintEngine {
        bool begin(QPaintDevice *) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState &) override { }
        void drawPixmap(const QRectF &, const QPixmap &, const QRectF &) override { }
        void drawImage(const QRectF &, const QImage &, const QRectF &, Qt::ImageConversionFlags) override { }
        void drawPath(const QPainterPath &) override { }
        void drawPolygon(const QPointF *, int, PolygonDrawMode) override { }
        void drawTextItem(const QPointF &, const QTextItem &item) override { text += item.text(); }
        Type type() const override { return User; }
        QString text;
    };
    QSize size_;
    mutable Engine engine_;
};

TEST_F(WindowLayout, SettingsMenuShowsEveryCaptionWhole)
{
    // The window font at 96 dpi (15 px) and as it grows on denser screens.
    for (int pixelSize : { 15, 16, 19, 23, 30 }) {
        SCOPED_TRACE(pixelSize);
        QFont font = FormFont();
        font.setPixelSize(pixelSize);
        // Set before popup(), so that the menu is laid out for this font and its size, read below,
        // already fits it.
        window.ui.N1->setFont(font);
        window.ui.N1->popup(window.geometry().center());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.ui.N1));
        TextRecorder drawn(window.ui.N1->size());
        window.ui.N1->render(&drawn);
        window.ui.N1->hide();
        // Qt marks a shortened caption with the single character "…". The captions themselves end
        // in three full stops, so they do not trip this check.
        EXPECT_FALSE(drawn.Text().contains(u'…')) << drawn.Text().toStdString();
        for (QAction *item : window.ui.N1->actions()) {
            // The "&" marks the access key and is not drawn: "開く(&O)" appears as "開く(O)". The
            // separator has an empty text, which passes both checks below.
            QString shown = QString(item->text()).remove(u'&');
            EXPECT_TRUE(drawn.Text().contains(shown)) << shown.toStdString();
            EXPECT_GE(window.ui.N1->actionGeometry(item).width(), QFontMetrics(font).horizontalAdvance(shown));
        }
    }
}

TEST_F(WindowLayout, ButtonTooltipAppearsAfterAPauseAndGoesAgain)
{
    ShowActive();
    QElapsedTimer clock;
    // Started before the event is sent: a later start would miss part of the delay and make a
    // punctual tooltip look early.
    clock.start();
    // Sent straight to the button, so the test does not depend on where the real pointer is.
    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), window.ui.ButtonSave->mapToGlobal(QPointF(10, 10)));
    QApplication::sendEvent(window.ui.ButtonSave, &enter);

    // Only lower bounds are tight: a busy machine may be late, never early.
    ASSERT_TRUE(QTest::qWaitFor([] { return QToolTip::isVisible(); }, 5000));
    qint64 shownAt = clock.elapsed();
    EXPECT_GE(shownAt, HintTimer::kShowDelayMs);
    EXPECT_EQ(QToolTip::text(), "補正後のkmlファイル保存");

    // It goes again: the wait's limit, four times the time it shows, is the
    // only upper bound, since a loaded machine runs the hiding timer late.
    ASSERT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }, HintTimer::kShowTimeMs * 4));
    // Counted from the enter event, which the test knows to the millisecond:
    // the moment the wait above first saw the tooltip may be late, which
    // would shorten a time counted from there. Qt lets the hiding timer fire
    // up to 5 % early.
    EXPECT_GE(clock.elapsed(), HintTimer::kShowDelayMs + HintTimer::kShowTimeMs * 95 / 100);
}

} // namespace
