// A mixed soak of the real window's server: CLIENTS clients upload and read back with
// both lookups as fast as they can (the tests' own load, which checks every answer),
// while the window previews a row (a double-click on the grid) and deletes one every
// 100 ms, and Stop then Start is pressed every CYCLE_S seconds, for MINUTES minutes.
// Usage: soak_load [MINUTES] [CYCLE_S] [CLIENTS] [MEMORY_LIMIT]
//        (defaults 10, 60, 16, the program's default limit)
// After each cycle prints the resident set (VmRSS, Linux) just before Stop and just
// after, with the budget's held bytes after Stop (all of it returned: 0). Ends with the
// answers counted: right, busy, closed or refused, wrong; exit code 1 on any wrong one.
#include "CommandLine.h"
#include "Horse.h"
#include "Main.h"
#include "MemTable.h"
#include "StoreAccess.h"
#include "TestHttpClient.h"
#include "TestLoad.h"

#include <cstdio>
#include <fstream>
#include <random>
#include <string>

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>

namespace {

long ResidentKib()
{
    std::ifstream lStatus("/proc/self/status");
    std::string lLine;
    while (std::getline(lStatus, lLine))
        if (lLine.rfind("VmRSS:", 0) == 0)
            return std::stol(lLine.substr(6));
    return -1;
}

} // namespace

int main(int pArgc, char **pArgv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication lApp(pArgc, pArgv);
    const double lMinutes = pArgc > 1 ? std::max(0.1, atof(pArgv[1])) : 10;
    const int lCycleMs = (pArgc > 2 ? std::max(1, atoi(pArgv[2])) : 60) * 1000;
    const int lClients = pArgc > 3 ? std::max(1, atoi(pArgv[3])) : 16;

    std::optional<std::uint64_t> lLimit;
    if (pArgc > 4) {
        lLimit = TCommandLine::ParseSize(QString::fromLocal8Bit(pArgv[4]));
        if (!lLimit) {
            std::fprintf(stderr, "bad memory limit %s\n", pArgv[4]);
            return 1;
        }
    }
    // As the program does: the limit is the service's, set before the window exists.
    TServiceSettings lSettings;
    lSettings.MemoryLimit = lLimit;
    TBitmapService lService(lSettings);
    THorse &lHorse = lService.Horse();
    TfrmMain lWindow(lService);
    lWindow.show();
    const quint16 lPort = FreePort();
    lWindow.edtServerPort->setText(QString::number(lPort));
    TUploadLoad lLoad(lPort, lClients);
    // The load's uploads are random bytes: a preview of one shows the error box, which
    // the operator would close.
    long lBoxes = 0;
    QTimer lCloseBoxes;
    QObject::connect(&lCloseBoxes, &QTimer::timeout, [&] {
        if (QWidget *lBox = QApplication::activeModalWidget()) {
            lBox->close();
            ++lBoxes;
        }
    });
    lCloseBoxes.start(20);
    std::mt19937 lRandom(1);

    QElapsedTimer lTotal;
    lTotal.start();
    int lCycle = 0;
    long lPreviews = 0;
    long lDeleted = 0;
    while (lTotal.elapsed() < lMinutes * 60000) {
        lWindow.btnServerStart->click();
        if (!lHorse.IsRunning()) {
            std::fprintf(stderr, "cycle %d: the server did not start on port %u\n", lCycle, lPort);
            return 1;
        }
        lLoad.Go();
        QElapsedTimer lLoaded;
        lLoaded.start();
        while (lLoaded.elapsed() < lCycleMs && lTotal.elapsed() < lMinutes * 60000) {
            // The event loop runs meanwhile: the handlers' steps, the grid, painting.
            QTest::qWait(100);
            const int lCount = lWindow.Store().RowCount();
            if (lCount == 0)
                continue;
            // A preview of some row, then the deletion of another.
            const int lRow = static_cast<int>(lRandom() % unsigned(lCount));
            const QRect lCell = lWindow.dbgRequest->visualRect(
                lWindow.dbgRequest->model()->index(std::min(lRow, 3), 1));
            if (lCell.isValid()) {
                QTest::mouseDClick(
                    lWindow.dbgRequest->viewport(), Qt::LeftButton, {}, lCell.center());
                ++lPreviews;
            }
            // Only a row that its client has read back already (each client reads its
            // upload back at once): an older one than the last thousand stored.
            const int lVictim = static_cast<int>(lRandom() % unsigned(lCount));
            if (const auto lTaken = lWindow.Store().TakeAt(lVictim); lTaken
                && lTaken->Serial + 1000 < static_cast<uint64_t>(lLoad.Uploads())
                && lWindow.Store().Delete(lTaken->ID, lTaken->Serial))
                ++lDeleted;
        }
        const long lBefore = ResidentKib();
        const int lRows = lWindow.Store().RowCount();
        lWindow.btnServerStop->click();
        lLoad.Restarted();
        std::printf("cycle %d: %d rows, resident %ld MiB before Stop, %ld MiB after; "
                    "held after Stop %llu bytes; %lld uploads so far\n",
            ++lCycle, lRows, lBefore / 1024, ResidentKib() / 1024,
            static_cast<unsigned long long>(lHorse.Budget().Held()),
            static_cast<long long>(lLoad.Uploads()));
        std::fflush(stdout);
    }
    lLoad.Finish();
    const auto lWrong = lLoad.Wrong();
    for (const std::string &lText : lWrong)
        std::fprintf(stderr, "wrong answer: %s\n", lText.c_str());
    std::printf(
        "soak of %.1f min, %d clients: %lld right answers, %lld busy, %lld closed or "
        "refused, %zu wrong; %ld previews (%ld error boxes), %ld deletions; budget peak %llu "
        "of %llu\n",
        lMinutes, lClients, static_cast<long long>(lLoad.Right()),
        static_cast<long long>(lLoad.Busy()), static_cast<long long>(lLoad.Closed()), lWrong.size(),
        lPreviews, lBoxes, lDeleted, static_cast<unsigned long long>(lHorse.Budget().Peak()),
        static_cast<unsigned long long>(lHorse.Budget().Limit()));
    return lWrong.empty() ? 0 : 1;
}
