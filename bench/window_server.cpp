// The real window with its server started, for bench_server.sh and bench_memory.sh.
// Usage: window_server PORT
// Runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise. Prints
// "listening PORT pid PID" once the server runs; SIGTERM or SIGINT stop the server
// (as the Stop button does) and end the program.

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
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication lApp(pArgc, pArgv);
    const QString lPort = pArgc > 1 ? QString::fromLocal8Bit(pArgv[1]) : QStringLiteral("9000");

    TfrmMain lWindow(THorse::Instance());
    lWindow.show();
    lWindow.edtServerPort->setText(lPort);
    lWindow.btnServerStart->click();
    if (!THorse::Instance().IsRunning()) {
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
        lWindow.close();
        QCoreApplication::quit();
    });
    lPoll.start(100);
    return lApp.exec();
}
