// Orvella: shifts the coordinates of a KML file by a ground distance.
// The program is its window; it reads no command line and no settings.
#include "FormServices.h"
#include "ProgramSetup.h"
#include "SafeSave.h"
#include "Unit1.h"

#include <QApplication>
#include <QLocale>
#include <QTranslator>

#include <csignal>

int main(int argc, char *argv[])
{
    // A write beyond the file-size limit or into a closed pipe must fail as
    // an error the command reports, not end the program.
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
    // Interrupting a save leaves no temporary file or backup behind.
    orvella::InstallSaveSignalHandlers();

    QApplication application(argc, argv);
    SetUpApplication();
    std::unique_ptr<QTranslator> qtTexts = LoadQtTranslation(QLocale::system());
    if (qtTexts)
        QApplication::installTranslator(qtTexts.get());

    QtFormServices services;
    TFormMain FormMain(services);
    FormMain.show();
    return application.exec();
}
