// Stopping the server while many clients upload and download as fast as they
// can, and starting it again on the same port at once.
#include "Horse.h"
#include "Main.h"
#include "MemTable.h"
#include "TestHttpClient.h"
#include "TestLoad.h"

#include <chrono>
#include <functional>
#include <mutex>

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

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

// The threads of this process where the system tells them; -1 elsewhere.
int ThreadCount()
{
#ifdef Q_OS_LINUX
    return int(QDir(QStringLiteral("/proc/self/task"))
                   .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                   .size());
#else
    return -1;
#endif
}

TEST(StopTest, StopUnderLoadEndsEveryConnectionAndStartsAfresh)
{
    constexpr int cClients = 64;
    THorse lHorse;
    TfrmMain lWindow(lHorse);
    const quint16 lPort = FreePort();
    lWindow.edtServerPort->setText(QString::number(lPort));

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
        std::lock_guard lLock(lWindow.Lock());
        EXPECT_FALSE(lWindow.mtRequest->Active());
        EXPECT_EQ(lWindow.mtRequest->RecordCount(), 0);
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
}

} // namespace
