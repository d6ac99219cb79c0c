// Start-up: the command line, then either the service alone on a QCoreApplication (no
// window, no platform plugin) or the main window over it, and the message loop until the
// program is asked to end. Blocks still allocated at the end are reported by the sanitizer
// build (LeakSanitizer), so nothing here switches a report on.
#include "Allocator.h"
#include "BitmapService.h"
#include "CommandLine.h"
#include "Console.h"
#include "ErrorBox.h"
#include "Exception.h"
#include "Horse.h"
#include "Main.h"
#include "Signals.h"
#include "StrToInt.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

#include <QApplication>
#include <QCoreApplication>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

namespace {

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

// How the program goes on once its options are read.
enum class TRunMode {
    rmWindow, // the window over the service (also for --help and --version)
    rmHeadless, // the service alone, started at once
};

// What the program's own options, read before any application exists, ask for: a wrong
// option, --help and --version need no display. The server runs alone with --headless, and
// with --start where no window could be seen: without a display (no platform chosen), or on
// a platform without a screen (offscreen, minimal). Without a display and without a platform
// chosen, help and version use the offscreen platform, and anything else would need a
// window, which is said in one line. pExitCode is set when the program is to end here (the
// application does not exist yet, so the name is the program file's).
TRunMode ReadOptionsEarly(
    int argc, char *argv[], TCommandLine &pCommandLine, std::optional<int> &pExitCode)
{
    QStringList lArguments;
    for (int lIndex = 0; lIndex < argc; ++lIndex)
        lArguments.append(QString::fromLocal8Bit(argv[lIndex]));
    const QByteArray lName
        = argc > 0 ? QFileInfo(lArguments.constFirst()).completeBaseName().toLocal8Bit() : "";
    bool lPlatformGiven = false;
    QString lPlatform;
    if (!pCommandLine.Parse(
            TCommandLine::WithoutQtOptions(lArguments, &lPlatformGiven, &lPlatform))) {
        PrintBadOptions(lName, pCommandLine);
        pExitCode = EXIT_FAILURE;
        return TRunMode::rmWindow;
    }
    if (pCommandLine.HelpAsked() || pCommandLine.VersionAsked()) {
        if (!lPlatformGiven && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !HasDisplay())
            qputenv("QT_QPA_PLATFORM", "offscreen");
        return TRunMode::rmWindow;
    }
    if (!lPlatformGiven)
        lPlatform = qEnvironmentVariable("QT_QPA_PLATFORM");
    const bool lNoScreen = lPlatform == QLatin1String("offscreen")
        || lPlatform == QLatin1String("minimal") || (lPlatform.isEmpty() && !HasDisplay());
    if (pCommandLine.Headless() || (pCommandLine.Start() && lNoScreen))
        return TRunMode::rmHeadless;
    if (!lPlatform.isEmpty() || HasDisplay())
        return TRunMode::rmWindow;
    std::fprintf(stderr,
        "%s: cannot show its window: no display (neither DISPLAY nor WAYLAND_DISPLAY is set); "
        "to run the server without a window: %s --start [--port PORT]\n",
        lName.constData(), lName.constData());
    pExitCode = EXIT_FAILURE;
    return TRunMode::rmWindow;
}

// The service's settings from the command line. The port's text was checked by Parse.
TServiceSettings SettingsOf(const TCommandLine &pCommandLine)
{
    TServiceSettings lSettings;
    if (pCommandLine.PortGiven())
        lSettings.Port = StrToInt(pCommandLine.Port());
    lSettings.ListenHosts = pCommandLine.ListenHosts();
    lSettings.CorsOrigins = pCommandLine.CorsOrigins();
    lSettings.MemoryLimit = pCommandLine.MemoryLimit();
    lSettings.AccessLog = pCommandLine.AccessLog();
    lSettings.Page = pCommandLine.Page();
    return lSettings;
}

// Without a window the operator learns from stdout where the server listens, and when
// it has stopped.
void PrintListening(const TBitmapService &pService)
{
    const QStringList lAddresses = pService.Horse().ListeningAddresses();
    for (const QString &lAddress : lAddresses)
        std::printf("Listening on http://%s/\n", qPrintable(lAddress));
    if (pService.Settings().Page && !lAddresses.isEmpty())
        std::printf("Page on %s\n", qPrintable(pService.PageAddress()));
    std::fflush(stdout);
}

void PrintStopped(const THorse &pHorse)
{
    std::printf("Stopped. Requests answered: %llu, errors: %llu\n",
        static_cast<unsigned long long>(pHorse.Answers()),
        static_cast<unsigned long long>(pHorse.Errors()));
    std::fflush(stdout);
}

// The error box's text of a failed start, on stderr.
void PrintStartFailed(const QString &pText)
{
    std::fprintf(stderr, "%s: Start failed: %s\n", qPrintable(QCoreApplication::applicationName()),
        qPrintable(pText));
}

// The service alone: started at once; a failed start writes the text the window's error
// box would show to stderr and ends with exit code 1, since nobody could press OK.
int RunHeadless(int argc, char *argv[], const TCommandLine &pCommandLine)
{
    QCoreApplication lApp(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral(B64_VERSION));
    TBitmapService lService(SettingsOf(pCommandLine));
    // Asked to end from outside: the server stops as Stop stops it, then the program ends
    // well. SIGHUP opens the access log again after it was moved away.
    WatchStopRequests(
        &lApp,
        [&lService] {
            if (lService.IsRunning()) {
                lService.Stop();
                PrintStopped(lService.Horse());
            }
            QCoreApplication::exit(EXIT_SUCCESS);
        },
        [&lService] { lService.Horse().ReopenAccessLog(); });
    try {
        lService.Start();
    } catch (const std::exception &lError) {
        PrintStartFailed(ErrorBoxText(ExceptionMessage(lError)));
        return EXIT_FAILURE;
    }
    PrintListening(lService);
    return lApp.exec();
}

// The window over the service: --port fills the port field, --start presses Start once the
// window is shown, with the same checks and the same error box as the operator's press.
int RunWindow(int argc, char *argv[])
{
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

} // namespace

int main(int argc, char *argv[])
{
    // Before any thread runs: the memory of large request bodies goes back to the system
    // when they are freed, so the program shrinks back once large uploads have come and gone.
    ReturnLargeBlocksOnFree();
    AttachParentConsole();
    TCommandLine lCommandLine;
    std::optional<int> lExitCode;
    const TRunMode lMode = ReadOptionsEarly(argc, argv, lCommandLine, lExitCode);
    if (lExitCode)
        return *lExitCode;
    if (lMode == TRunMode::rmHeadless)
        return RunHeadless(argc, argv, lCommandLine);
    return RunWindow(argc, argv);
}
