// What the program sets up before its window: the name it goes by, its icon
// and the translation of Qt's own texts (the buttons and labels of the file
// dialogs and message boxes) into the user's language. The window's own texts
// are Japanese whatever the language.
#pragma once

#include <QIcon>

#include <memory>

class QLocale;
class QTranslator;

/// The program icon in the sizes it is drawn for: 32 (the 16-colour picture), 48 and 256 pixels.
QIcon ProgramIcon();

/// Qt's own texts for `locale`, or nullptr when Qt has none for it (its English texts stay).
std::unique_ptr<QTranslator> LoadQtTranslation(const QLocale &locale);

/// Gives the application its title, icon and desktop entry; every window and
/// message box of the program carries the icon.
void SetUpApplication();
