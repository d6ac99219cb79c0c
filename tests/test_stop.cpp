// Stopping the server while many clients upload and download as fast as they
// can, and starting it again on the same port at once.
#include "Horse.h"
#include "Main.h"
#include "MemTable.h"
#include "StoreAccess.h"
#include "TestHttpClient.h"
#include "TestLoad.h"

#include <chrono>
#include <functional>
#include <mutex>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// The window, its port field set to a free port, not started.
struct TServedWindow
{
    TServedWindow() { Window.edtServerPort->setText(QString::number(Port)); }
    TBitmapService Service;
    THorse &Horse = Service.Horse();
    TfrmMain Window { Service };
    const quint16 Port = FreePort();
};

// Runs the event loop, as the window's would, until pDone holds.
void ServeEventsUntil(const std::function<bool()> &pDone)
{
    QEventLoop lLoop;
    QTimer lPoll;
    QObject::connect(&lPoll, &QTimer::timeout, [&] {
        if (pDone())
            lLoop.quit();
    });
    lPoll.start(5);
    if (!pDone())
        lLoop.exec();
}

TEST(StopTest, StopUnderLoadEndsEveryConnectionAndStartsAfresh)
{
    constexpr int cClients = 64;
    TServedWindow lServed;
    THorse &lHorse = lServed.Horse;
    TfrmMain &lWindow = lServed.Window;
    const quint16 lPort = lServed.Port;

    // The clients' threads exist before the server starts, so that what is
    // left after Stop can be compared with what was there before Start.
    TUploadLoad lLoad(lPort, cClients);
    const int lThreadsBefore = ThreadCount();
    lWindow.btnServerStart->click();
    ASSERT_TRUE(lHorse.IsRunning());
    lLoad.Go();
    // Until every client has had a few rounds, and for a while at least.
    QElapsedTimer lLoaded;
    lLoaded.start();
    ServeEventsUntil([&] {
        return (lLoad.Uploads() >= 4 * cClients && lLoaded.elapsed() > 500)
            || lLoaded.elapsed() > 60000;
    });
    ASSERT_GE(lLoad.Uploads(), cClients) << "the load never got going";

    QElapsedTimer lStopping;
    lStopping.start();
    lWindow.btnServerStop->click();
    const qint64 lStopMs = lStopping.elapsed();
    EXPECT_FALSE(lHorse.IsRunning());
    // A bound that only catches a hang; how long Stop takes is a benchmark's business.
    EXPECT_LT(lStopMs, 30000);
    if (lThreadsBefore >= 0) {
        EXPECT_EQ(ThreadCount(), lThreadsBefore) << "threads left after Stop";
    }
    {
        // Every upload is discarded once the connections have ended.
        std::lock_guard lLock(StoreLockOf(lWindow));
        EXPECT_FALSE(mtRequestOf(lWindow)->Active());
        EXPECT_EQ(mtRequestOf(lWindow)->RecordCount(), 0);
    }

    // At once, on the same port, while the clients go on.
    lLoad.Restarted();
    lWindow.btnServerStart->click();
    ASSERT_TRUE(lHorse.IsRunning());

    // The new server serves the clients for a while, then they end.
    const int64_t lUploadsBefore = lLoad.Uploads();
    lLoaded.restart();
    ServeEventsUntil(
        [&] { return lLoad.Uploads() >= lUploadsBefore + cClients || lLoaded.elapsed() > 60000; });
    lLoad.Finish();
    EXPECT_GE(lLoad.Uploads(), lUploadsBefore + cClients) << "the new server served no load";
    for (const std::string &lWrong : lLoad.Wrong())
        ADD_FAILURE() << "wrong answer: " << lWrong;
    std::printf("Stop under load: %lld ms; %lld right answers, %lld busy, %lld closed or refused\n",
        static_cast<long long>(lStopMs), static_cast<long long>(lLoad.Right()),
        static_cast<long long>(lLoad.Busy()), static_cast<long long>(lLoad.Closed()));

    lWindow.btnServerStop->click();
    EXPECT_FALSE(lHorse.IsRunning());
    if (lThreadsBefore < 0)
        GTEST_SKIP() << "everything ran but the count of threads left after Stop: the system "
                        "does not list a process's threads here";
}

// Requests that arrive while Start opens the table and starts listening, and while
// Stop cuts the connections and closes the table: each gets a right answer, the busy
// page or a closed connection. A step on a closed table would answer with an error
// page, and a row lost while its server ran would answer a 404; both count as wrong.
TEST(StopTest, RequestsDuringStartAndStopNeverMeetAClosedTable)
{
    constexpr int cClients = 16;
    constexpr int cCycles = 12;
    TServedWindow lServed;
    THorse &lHorse = lServed.Horse;
    TfrmMain &lWindow = lServed.Window;
    TUploadLoad lLoad(lServed.Port, cClients);
    lLoad.Go();
    for (int lCycle = 0; lCycle < cCycles; ++lCycle) {
        lWindow.btnServerStart->click();
        ASSERT_TRUE(lHorse.IsRunning()) << "cycle " << lCycle;
        const int64_t lBefore = lLoad.Uploads();
        QElapsedTimer lServing;
        lServing.start();
        // A few uploads in, so that Stop meets requests in every state.
        ServeEventsUntil(
            [&] { return lLoad.Uploads() > lBefore + 2 || lServing.elapsed() > 10000; });
        lWindow.btnServerStop->click();
        lLoad.Restarted();
        std::lock_guard lLock(StoreLockOf(lWindow));
        EXPECT_FALSE(mtRequestOf(lWindow)->Active());
    }
    lLoad.Finish();
    EXPECT_GT(lLoad.Uploads(), cCycles);
    for (const std::string &lWrong : lLoad.Wrong())
        ADD_FAILURE() << "wrong answer: " << lWrong;
}

} // namespace
