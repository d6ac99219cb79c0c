// Start-up: the command line, then the service alone on a QCoreApplication (no window, no
// Qt Gui, no platform plugin), the help or the version on a QCoreApplication too, or the
// main window over the service. The window lives in a module of its own
// (Base64BitmapWindow, WindowProgram.cpp), loaded only when it is to be shown, so that a
// headless run maps none of Qt Gui, Qt Widgets and what they bring. Blocks still allocated
// at the end are reported by the sanitizer build (LeakSanitizer), so nothing here switches
// a report on.
#include "Allocator.h"
#include "BitmapService.h"
#include "CommandLine.h"
#include "Console.h"
#include "ErrorText.h"
#include "Exception.h"
#include "Horse.h"
#include "Launch.h"
#include "ProgramFile.h"
#include "Signals.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>

namespace {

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
    rmWindow, // the window over the service (also for --help-all, which lists its Qt options)
    rmHeadless, // the service alone, started at once
    rmText, // --help or --version: printed, no window needed
};

// The program's name before any application exists: its file's, from the first argument.
QByteArray ProgramName(int argc, char *argv[])
{
    if (argc <= 0)
        return QByteArray();
    return QFileInfo(QString::fromLocal8Bit(argv[0])).completeBaseName().toLocal8Bit();
}

// What the program's own options, read before any application exists, ask for: a wrong
// option, --help and --version need no display. The server runs alone with --headless, and
// with --start where no window could be seen: without a display (no platform chosen), or on
// a platform without a screen (offscreen, minimal). --help-all lists the options of the
// window's application, so it takes the window's road, on the offscreen platform where there
// is no display and no platform chosen; anything else without a display would need a
// window, which is said in one line. pExitCode is set when the program is to end here.
TRunMode ReadOptionsEarly(
    int argc, char *argv[], TCommandLine &pCommandLine, std::optional<int> &pExitCode)
{
    QStringList lArguments;
    for (int lIndex = 0; lIndex < argc; ++lIndex)
        lArguments.append(QString::fromLocal8Bit(argv[lIndex]));
    const QByteArray lName = ProgramName(argc, argv);
    bool lPlatformGiven = false;
    QString lPlatform;
    if (!pCommandLine.Parse(
            TCommandLine::WithoutQtOptions(lArguments, &lPlatformGiven, &lPlatform))) {
        PrintBadOptions(lName, pCommandLine);
        pExitCode = EXIT_FAILURE;
        return TRunMode::rmWindow;
    }
    if (pCommandLine.HelpAsked() || pCommandLine.VersionAsked()) {
        if (!pCommandLine.QtHelpAsked())
            return TRunMode::rmText;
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

// --help and --version, printed as Qt programs print them (on Windows without a console: in
// a message box), from an application without a window or a platform.
int PrintHelpOrVersion(int argc, char *argv[], TCommandLine &pCommandLine)
{
    QCoreApplication lApp(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral(B64_VERSION));
    pCommandLine.HandleHelpAndVersion(
        TCommandLine::WithoutQtOptions(QCoreApplication::arguments()));
    return EXIT_SUCCESS;
}

// The window's module, B64_WINDOW_MODULE: beside the program's file (a build, the Windows
// folder), else in B64_WINDOW_MODULE_DIR from the program's folder (where the install rules
// put it). Its entry point, or null after one line on stderr that says why there is none.
TRunWindow LoadWindowModule(const char *pArgv0, const QByteArray &pName)
{
    const QString lProgram = ProgramFilePath(pArgv0);
    if (lProgram.isEmpty()) {
        std::fprintf(stderr,
            "%s: cannot show its window: the program's own file, beside which its module %s "
            "lies, was not found\n",
            pName.constData(), B64_WINDOW_MODULE);
        return nullptr;
    }
    const QDir lFolder = QFileInfo(lProgram).absoluteDir();
    QStringList lLooked;
    for (const QString &lName : { QStringLiteral(B64_WINDOW_MODULE),
             QStringLiteral(B64_WINDOW_MODULE_DIR "/" B64_WINDOW_MODULE) }) {
        const QString lPath = QDir::cleanPath(lFolder.filePath(lName));
        if (lLooked.contains(lPath))
            continue;
        lLooked.append(lPath);
        if (!QFileInfo(lPath).isFile())
            continue;
        // Never unloaded: the window's code runs until the program ends.
        QLibrary lModule(lPath);
        const auto lRunWindow = reinterpret_cast<TRunWindow>(lModule.resolve(cRunWindowName));
        if (!lRunWindow)
            std::fprintf(stderr, "%s: cannot show its window: %s\n", pName.constData(),
                qPrintable(lModule.errorString()));
        return lRunWindow;
    }
    std::fprintf(stderr, "%s: cannot show its window: its module %s is missing (looked for %s)\n",
        pName.constData(), B64_WINDOW_MODULE,
        qPrintable(QDir::toNativeSeparators(lLooked.join(QStringLiteral(" and ")))));
    return nullptr;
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
    switch (lMode) {
    case TRunMode::rmHeadless:
        return RunHeadless(argc, argv, lCommandLine);
    case TRunMode::rmText:
        return PrintHelpOrVersion(argc, argv, lCommandLine);
    case TRunMode::rmWindow:
        break;
    }
    const TRunWindow lRunWindow
        = LoadWindowModule(argc > 0 ? argv[0] : nullptr, ProgramName(argc, argv));
    if (!lRunWindow)
        return EXIT_FAILURE;
    return lRunWindow(argc, argv);
}
