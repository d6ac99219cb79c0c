// Start-up: the command line, the application, the main window, the message loop until
// it closes. Blocks still allocated at the end are reported by the sanitizer build
// (LeakSanitizer), so nothing here switches a report on.
#include "Main.h"

#include "Allocator.h"
#include "CommandLine.h"
#include "Console.h"
#include "Horse.h"
#include "MemoryRule.h"
#include "Signals.h"

#include <cstdio>
#include <cstdlib>
#include <optional>

#include <QApplication>
#include <QEvent>
#include <QFileInfo>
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

void PrintBadOptions(const QByteArray &pName, const TCommandLine &pCommandLine)
{
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", pName.constData(),
        qPrintable(pCommandLine.ErrorText()), pName.constData());
}

// Whether a window could be shown: on Linux and the like, a display of X11 or Wayland
// is named in the environment; other systems always have their desktop.
bool HasDisplay()
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS) && !defined(Q_OS_ANDROID)
    return !qEnvironmentVariableIsEmpty("DISPLAY")
        || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
#else
    return true;
#endif
}

// The program's own options, read before the GUI starts, so that a wrong option, --help
// and --version need no display. Without a display and without a platform chosen,
// help, version and --start use the offscreen platform; anything else would need a
// window, which is said in one line. Returns the exit code when the program is to end
// here (the application does not exist yet, so the name is the program file's).
std::optional<int> ReadOptionsEarly(int argc, char *argv[])
{
    QStringList lArguments;
    for (int lIndex = 0; lIndex < argc; ++lIndex)
        lArguments.append(QString::fromLocal8Bit(argv[lIndex]));
    const QByteArray lName
        = argc > 0 ? QFileInfo(lArguments.constFirst()).completeBaseName().toLocal8Bit() : "";
    bool lPlatformGiven = false;
    TCommandLine lCommandLine;
    if (!lCommandLine.Parse(TCommandLine::WithoutQtOptions(lArguments, &lPlatformGiven))) {
        PrintBadOptions(lName, lCommandLine);
        return EXIT_FAILURE;
    }
    if (lPlatformGiven || !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || HasDisplay())
        return std::nullopt;
    if (lCommandLine.Start() || lCommandLine.HelpAsked() || lCommandLine.VersionAsked()) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return std::nullopt;
    }
    std::fprintf(stderr,
        "%s: cannot show its window: no display (neither DISPLAY nor WAYLAND_DISPLAY is set); "
        "to run the server without a window: %s --start [--port PORT]\n",
        lName.constData(), lName.constData());
    return EXIT_FAILURE;
}

bool IsHeadless()
{
    const QString lPlatform = QGuiApplication::platformName();
    return lPlatform == QLatin1String("offscreen") || lPlatform == QLatin1String("minimal");
}

// Without a window the operator learns from stdout where the server listens, and when
// it has stopped.
void TellServerState(TfrmMain &pForm)
{
    QObject::connect(&pForm, &TfrmMain::ServerStarted, &pForm, [] {
        for (const QString &lAddress : THorse::Instance().ListeningAddresses())
            std::printf("Listening on http://%s/\n", qPrintable(lAddress));
        std::fflush(stdout);
    });
    QObject::connect(&pForm, &TfrmMain::ServerStopped, &pForm, [] {
        const THorse &lHorse = THorse::Instance();
        std::printf("Stopped. Requests answered: %llu, errors: %llu\n",
            static_cast<unsigned long long>(lHorse.Answers()),
            static_cast<unsigned long long>(lHorse.Errors()));
        std::fflush(stdout);
    });
}

} // namespace

int main(int argc, char *argv[])
{
    // Before any thread runs: the memory of large request bodies goes back to the system
    // when they are freed, so the program shrinks back once large uploads have come and gone.
    ReturnLargeBlocksOnFree();
    AttachParentConsole();
    if (const std::optional<int> lExitCode = ReadOptionsEarly(argc, argv))
        return *lExitCode;
    QApplication lApp(argc, argv);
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

    THorse::Instance().SetCors(TCorsPolicy(lCommandLine.CorsOrigins()));
    THorse::Instance().SetAccessLog(lCommandLine.AccessLog());
    THorse::Instance().Budget().SetLimit(MemoryLimit(lCommandLine.MemoryLimit()));
    TfrmMain lForm(THorse::Instance());
    if (IsHeadless())
        TellServerState(lForm);
    // Asked to end from outside: the server stops as Stop stops it, then the program
    // ends well. SIGHUP opens the access log again after it was moved away.
    WatchStopRequests(
        &lForm,
        [&lForm] {
            if (THorse::Instance().IsRunning())
                lForm.btnServerStop->click();
            QCoreApplication::exit(EXIT_SUCCESS);
        },
        [] { THorse::Instance().ReopenAccessLog(); });
    if (lCommandLine.PortGiven())
        lForm.edtServerPort->setText(lCommandLine.Port());
    lForm.SetListenHosts(lCommandLine.ListenHosts());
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
