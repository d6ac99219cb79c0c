// How long Stop takes while 64 clients upload and download as fast as they can.
// Usage: bench_stop [ROUNDS] [LOAD_MS]   (defaults 10 rounds, 1000 ms of load each)
// Each round starts the real window's server (offscreen) on one port, lets the
// clients run for LOAD_MS, presses Stop and times it; the next round starts again
// at once on the same port. Prints each Stop time, then the median and the maximum.
#include "Horse.h"
#include "Main.h"
#include "TestHttpClient.h"
#include "TestLoad.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

int main(int pArgc, char **pArgv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication lApp(pArgc, pArgv);
    const int lRounds = pArgc > 1 ? std::max(1, atoi(pArgv[1])) : 10;
    const int lLoadMs = pArgc > 2 ? std::max(0, atoi(pArgv[2])) : 1000;
    constexpr int cClients = 64;

    TBitmapService lService;
    THorse &lHorse = lService.Horse();
    TfrmMain lWindow(lService);
    const quint16 lPort = FreePort();
    lWindow.edtServerPort->setText(QString::number(lPort));
    TUploadLoad lLoad(lPort, cClients);

    std::vector<double> lTimes;
    for (int lRound = 0; lRound < lRounds; ++lRound) {
        lWindow.btnServerStart->click();
        if (!lHorse.IsRunning()) {
            std::fprintf(stderr, "round %d: the server did not start on port %u\n", lRound, lPort);
            return 1;
        }
        lLoad.Go();
        {
            // The window's event loop runs meanwhile, as it would for the operator.
            QEventLoop lLoop;
            QTimer::singleShot(lLoadMs, &lLoop, &QEventLoop::quit);
            lLoop.exec();
        }
        const int64_t lUploads = lLoad.Uploads();

        QElapsedTimer lStopping;
        lStopping.start();
        lWindow.btnServerStop->click();
        const double lMs = double(lStopping.nsecsElapsed()) / 1e6;
        lLoad.Restarted();
        lTimes.push_back(lMs);
        std::printf("round %d: Stop %.1f ms (%lld uploads so far)\n", lRound + 1, lMs,
            static_cast<long long>(lUploads));
    }
    lLoad.Finish();
    const auto lWrong = lLoad.Wrong();
    for (const std::string &lText : lWrong)
        std::fprintf(stderr, "wrong answer: %s\n", lText.c_str());

    std::sort(lTimes.begin(), lTimes.end());
    std::printf("Stop under load of %d clients, %d rounds: median %.1f ms, max %.1f ms; "
                "%lld right answers, %lld busy, %lld closed or refused, %zu wrong\n",
        cClients, lRounds, lTimes[lTimes.size() / 2], lTimes.back(),
        static_cast<long long>(lLoad.Right()), static_cast<long long>(lLoad.Busy()),
        static_cast<long long>(lLoad.Closed()), lWrong.size());
    return lWrong.empty() ? 0 : 1;
}
