/*
 * Gives the application object its title and icon, and finds Qt's translation for main to install;
 * SetUpApplication runs once QApplication exists.
 */
#include "ProgramSetup.h"

#include "Unit1.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

QIcon ProgramIcon()
{
    QIcon icon;
    for (const char *name : { ":/orvella.png", ":/orvella-48.png", ":/orvella-256.png" })
        icon.addFile(QString::fromLatin1(name));
    return icon;
}

std::unique_ptr<QTranslator> LoadQtTranslation(const QLocale &locale)
{
    auto translator = std::make_unique<QTranslator>();
    // For ja_JP this tries qtbase_ja_JP before the plainer qtbase_ja, in the folder Qt itself
    // reports for its translations.
    if (!translator->load(
            locale, QStringLiteral("qtbase"), QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        return nullptr;
    return translator;
}

void SetUpApplication()
{
    QString title = ApplicationTitleText();
    QApplication::setApplicationName(title);
    QApplication::setApplicationDisplayName(title);
    QApplication::setWindowIcon(ProgramIcon());
    QApplication::setDesktopFileName(QStringLiteral("orvella"));
}
