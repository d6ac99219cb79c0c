// Start-up: the application, the command line, the main window, the message loop until
// it closes. Blocks still allocated at the end are reported by the sanitizer build
// (LeakSanitizer), so nothing here switches a report on.
#include "Main.h"

#include "CommandLine.h"
#include "Console.h"
#include "Horse.h"

#include <cstdio>
#include <cstdlib>

#include <QApplication>
#include <QEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

namespace {

// Watches the error box while --start presses Start. Its text also goes to stderr, so a
// start that failed shows in a log; on a platform without a screen (offscreen, minimal)
// nobody can answer the box, so the program ends there with exit code 1 instead of waiting.
class TStartFailureWatch : public QObject
{
public:
    TStartFailureWatch() { qApp->installEventFilter(this); }

protected:
    bool eventFilter(QObject *pWatched, QEvent *pEvent) override
    {
        if (pEvent->type() == QEvent::Show) {
            if (const auto *lBox = qobject_cast<QMessageBox *>(pWatched)) {
                std::fprintf(stderr, "%s: Start failed: %s\n",
                    qPrintable(QCoreApplication::applicationName()), qPrintable(lBox->text()));
                const QString lPlatform = QGuiApplication::platformName();
                if (lPlatform == QLatin1String("offscreen")
                    || lPlatform == QLatin1String("minimal"))
                    QCoreApplication::exit(EXIT_FAILURE);
            }
        }
        return false;
    }
};

} // namespace

int main(int argc, char *argv[])
{
    AttachParentConsole();
    QApplication lApp(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral(B64_VERSION));
    // The installed desktop entry (base64bitmap.desktop), for the desktop's window matching.
    QGuiApplication::setDesktopFileName(QStringLiteral("base64bitmap"));

    // Qt's own options are gone from arguments() by now.
    const QStringList lArguments = QCoreApplication::arguments();
    TCommandLine lCommandLine;
    if (!lCommandLine.Parse(lArguments)) {
        std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n",
            qPrintable(QCoreApplication::applicationName()), qPrintable(lCommandLine.ErrorText()),
            qPrintable(QCoreApplication::applicationName()));
        return EXIT_FAILURE;
    }
    lCommandLine.HandleHelpAndVersion(lArguments);

    THorse::Instance().SetCors(TCorsPolicy(lCommandLine.CorsOrigins()));
    TfrmMain lForm(THorse::Instance());
    if (lCommandLine.PortGiven())
        lForm.edtServerPort->setText(lCommandLine.Port());
    lForm.SetListenHosts(lCommandLine.ListenHosts());
    if (lCommandLine.MemoryLimit())
        THorse::Instance().Budget().SetLimit(*lCommandLine.MemoryLimit());
    lForm.show();

    // --start: Start is pressed once the window is shown, as the operator would press it:
    // the same checks, the same error box.
    if (lCommandLine.Start())
        QTimer::singleShot(0, &lForm, [&] {
            TStartFailureWatch lWatch;
            lForm.btnServerStart->click();
        });

    // B64_SCREENSHOT=<file.png>: save a picture of the window once shown, then quit.
    const QString lShot = qEnvironmentVariable("B64_SCREENSHOT");
    if (!lShot.isEmpty())
        QTimer::singleShot(200, &lForm, [&] {
            const bool lSaved = lForm.grab().save(lShot, "PNG");
            lForm.close();
            QCoreApplication::exit(lSaved ? 0 : 1);
        });
    return lApp.exec();
}
