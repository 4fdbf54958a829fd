// Orvella: shifts the coordinates of a KML file by a ground distance.
// The program is its window; it reads no command line and no settings.
#include "lines/Document.h"
#include "FormServices.h"
#include "ProgramSetup.h"
#include "Unit1.h"

#include <QApplication>
#include <QLocale>
#include <QTranslator>

int main(int argc, char *argv[])
{
    orvella::KeepStandardDescriptorsTaken();
    orvella::SetUpProgramSignals();

    QApplication application(argc, argv);
    SetUpApplication();
    std::unique_ptr<QTranslator> qtTexts = LoadQtTranslation(QLocale::system());
    if (qtTexts)
        QApplication::installTranslator(qtTexts.get());

    QtFormServices dialogs;
    TFormMain FormMain(dialogs);
    dialogs.SetParent(&FormMain);
    FormMain.show();
    return application.exec();
}
