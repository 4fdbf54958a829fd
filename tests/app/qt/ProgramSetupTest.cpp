/*
 * Checks two things the program sets up around its window: the icon in its three sizes, and Qt's
 * own dialog texts in the user's language. The icon is judged by its pixels, and the texts are
 * read from message boxes and file dialogs that are created but never shown.
 */
#include "ProgramSetup.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QSet>
#include <QTranslator>

#include <gtest/gtest.h>

namespace {

// A set keeps each colour once, alpha included, so the same colour at two opacities counts as two.
int DistinctColours(const QImage &image)
{
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            colours.insert(image.pixel(x, y));
    return static_cast<int>(colours.size());
}

TEST(ProgramIcon, IsTheSixteenColourPictureWithSmoothLargerSizes)
{
    QImage small(QStringLiteral(":/orvella.png"));
    ASSERT_FALSE(small.isNull());
    EXPECT_EQ(small.size(), QSize(32, 32));
    EXPECT_LE(small.colorCount(), 16);
    // colorCount() is 0 for an image without a palette, which would pass the upper limit above
    // unnoticed.
    EXPECT_GT(small.colorCount(), 0); // a palette picture, not true colour

    QIcon icon = ProgramIcon();
    EXPECT_EQ(icon.availableSizes(), (QList<QSize> { { 32, 32 }, { 48, 48 }, { 256, 256 } }));
    for (int size : { 48, 256 }) {
        SCOPED_TRACE(size);
        // Asks for the picture at one of the icon's own sizes, so no scaling from another size is
        // needed.
        QImage large = icon.pixmap(size).toImage();
        EXPECT_EQ(large.size(), QSize(size, size));
        // Rendered from the drawing with smooth edges, not the small picture enlarged.
        EXPECT_GT(DistinctColours(large), 64);
        EXPECT_EQ(large.pixelColor(0, 0).alpha(), 0); // the corners stay transparent
    }
}

TEST(QtTranslation, DialogTextsFollowTheUsersLanguage)
{
    struct Case {
        QLocale locale;
        QString yes;
        QString no;
        QString cancel;
        QString lookIn;
    };
    const Case cases[] = {
        { QLocale(QLocale::Japanese, QLocale::Japan), "はい(&Y)", "いいえ(&N)", "キャンセル", "アドレス:" },
        { QLocale(QLocale::German, QLocale::Germany), "&Ja", "&Nein", "Abbrechen", "Suchen in:" },
        { QLocale(QLocale::English, QLocale::UnitedStates), "&Yes", "&No", "Cancel", "Look in:" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.locale.name().toStdString());
        std::unique_ptr<QTranslator> translator = LoadQtTranslation(c.locale);
        ASSERT_NE(translator, nullptr);
        // Installed before the boxes are created, because they fetch their texts as they are
        // built. A QTranslator removes itself from the application when destroyed, so each
        // language ends with its round and does not reach the next test.
        QApplication::installTranslator(translator.get());

        QMessageBox box(QMessageBox::Question, "Orvella", "?", QMessageBox::Yes | QMessageBox::No);
        EXPECT_EQ(box.button(QMessageBox::Yes)->text(), c.yes);
        EXPECT_EQ(box.button(QMessageBox::No)->text(), c.no);

        QFileDialog dialog;
        // The label and button box looked up below belong to Qt's own dialog and are not there
        // when the system's dialog is used.
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        auto *lookIn = dialog.findChild<QLabel *>("lookInLabel");
        auto *buttons = dialog.findChild<QDialogButtonBox *>("buttonBox");
        // The two names are internal to Qt's dialog, so a null here means Qt's layout changed, not
        // the translation.
        ASSERT_TRUE(lookIn && buttons);
        EXPECT_EQ(lookIn->text(), c.lookIn);
        EXPECT_EQ(buttons->button(QDialogButtonBox::Cancel)->text(), c.cancel);
    }
}

TEST(QtTranslation, LanguageWithoutQtTextsKeepsTheEnglishOnes)
{
    // The C locale has no Qt translation to load. The caller gets null and installs nothing, which
    // leaves the source texts in English.
    EXPECT_EQ(LoadQtTranslation(QLocale::c()), nullptr);
    QMessageBox box(QMessageBox::Question, "Orvella", "?", QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(box.button(QMessageBox::Yes)->text(), "&Yes");
}

} // namespace
