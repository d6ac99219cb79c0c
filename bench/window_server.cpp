// The real window with its server started, for bench_server.sh and bench_memory.sh.
// Usage: window_server PORT [MEMORY_LIMIT]
// MEMORY_LIMIT as --memory-limit takes it (e.g. 512M); the program's default without it.
// Runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise. Prints
// "listening PORT pid PID" once the server runs; SIGTERM or SIGINT stop the server
// (as the Stop button does) and end the program, after printing the memory budget:
// "budget limit L peak P held H" (bytes).

#include "Allocator.h"
#include "CommandLine.h"
#include "Horse.h"
#include "Main.h"

#include <atomic>
#include <csignal>
#include <cstdio>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

namespace {

std::atomic<bool> gStopAsked { false };

extern "C" void AskStop(int)
{
    gStopAsked = true;
}

} // namespace

int main(int pArgc, char **pArgv)
{
    // As the program does, so that what is measured allocates as the program does.
    ReturnLargeBlocksOnFree();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication lApp(pArgc, pArgv);
    const QString lPort = pArgc > 1 ? QString::fromLocal8Bit(pArgv[1]) : QStringLiteral("9000");

    std::optional<std::uint64_t> lLimit;
    if (pArgc > 2) {
        lLimit = TCommandLine::ParseSize(QString::fromLocal8Bit(pArgv[2]));
        if (!lLimit) {
            std::fprintf(stderr, "bad memory limit %s\n", pArgv[2]);
            return 1;
        }
    }
    // As the program does: the limit is the service's, set before the window exists.
    TServiceSettings lSettings;
    lSettings.MemoryLimit = lLimit;
    TBitmapService lService(lSettings);
    TfrmMain lWindow(lService);
    const TMemoryBudget &lBudget = lService.Horse().Budget();
    lWindow.show();
    lWindow.edtServerPort->setText(lPort);
    lWindow.btnServerStart->click();
    if (!lService.IsRunning()) {
        std::fprintf(stderr, "the server did not start on port %s\n", qPrintable(lPort));
        return 1;
    }
    std::printf("listening %s pid %lld\n", qPrintable(lPort),
        static_cast<long long>(QCoreApplication::applicationPid()));
    std::fflush(stdout);

    // A signal handler may only set a flag; the event loop looks at it now and then.
    std::signal(SIGTERM, AskStop);
    std::signal(SIGINT, AskStop);
    QTimer lPoll;
    QObject::connect(&lPoll, &QTimer::timeout, &lWindow, [&] {
        if (!gStopAsked)
            return;
        lPoll.stop();
        std::printf("budget limit %llu peak %llu held %llu\n",
            static_cast<unsigned long long>(lBudget.Limit()),
            static_cast<unsigned long long>(lBudget.Peak()),
            static_cast<unsigned long long>(lBudget.Held()));
        std::fflush(stdout);
        lWindow.close();
        QCoreApplication::quit();
    });
    lPoll.start(100);
    return lApp.exec();
}
