// The window module's entry point (Launch.h): the window over the service. The program
// file loads this module only when a window is to be shown, so a headless run maps neither
// Qt Widgets nor Qt Gui nor a platform plugin.
#include "CommandLine.h"
#include "Launch.h"
#include "Main.h"
#include "Signals.h"

#include <cstdlib>

#include <QApplication>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

// --port fills the port field, --start presses Start once the window is shown, with the
// same checks and the same error box as the operator's press.
extern "C" Q_DECL_EXPORT int Base64BitmapRunWindow(int &pArgc, char **pArgv)
{
    // The type that the program file calls it through.
    [[maybe_unused]] constexpr TRunWindow cChecked = &Base64BitmapRunWindow;
    QApplication lApp(pArgc, pArgv);
    QCoreApplication::setApplicationVersion(QStringLiteral(B64_VERSION));
    // The installed desktop entry (base64bitmap.desktop), for the desktop's window matching.
    QGuiApplication::setDesktopFileName(QStringLiteral("base64bitmap"));

    // Qt's own options are gone from arguments() by now.
    const QStringList lArguments = QCoreApplication::arguments();
    TCommandLine lCommandLine;
    if (!lCommandLine.Parse(lArguments)) {
        PrintBadOptions(QCoreApplication::applicationName().toLocal8Bit(), lCommandLine);
        return EXIT_FAILURE;
    }
    lCommandLine.HandleHelpAndVersion(lArguments);

    TBitmapService lService(SettingsOf(lCommandLine));
    TfrmMain lForm(lService);
    WatchStopRequests(
        &lForm,
        [&lForm, &lService] {
            if (lService.IsRunning())
                lForm.btnServerStop->click();
            QCoreApplication::exit(EXIT_SUCCESS);
        },
        [&lService] { lService.Horse().ReopenAccessLog(); });
    if (lCommandLine.PortGiven())
        lForm.edtServerPort->setText(lCommandLine.Port());
    lForm.show();
    // The error box's text also goes to stderr, so that a start that failed shows in a log.
    if (lCommandLine.Start())
        QTimer::singleShot(0, &lForm, [&lForm] {
            const QMetaObject::Connection lTell
                = QObject::connect(&lForm, &TfrmMain::ServerStartFailed, &lForm, PrintStartFailed);
            lForm.btnServerStart->click();
            QObject::disconnect(lTell);
        });
    return lApp.exec();
}
