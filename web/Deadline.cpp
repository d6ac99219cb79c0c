#include "Deadline.h"

#include <algorithm>

namespace THorseSession {

TWatchdog::~TWatchdog()
{
    Stop();
}

void TWatchdog::Start(const THorseTimeouts &pTimeouts)
{
    // A quarter of the shortest timeout: a stalled connection ends within its timeout
    // and a quarter more. Never more often than every 10 ms, never less than every second.
    const auto lShortest = std::min({ pTimeouts.Head, pTimeouts.Body, pTimeouts.Send,
        pTimeouts.Idle, pTimeouts.MinRateGrace, pTimeouts.RateWindow, pTimeouts.Drain });
    const TClock::duration lPeriod = std::clamp<TClock::duration>(
        lShortest / 4, std::chrono::milliseconds(10), std::chrono::seconds(1));
    std::lock_guard lLock(FLock);
    FPeriod = lPeriod;
    FStopping = false;
    if (!FThread.joinable())
        FThread = std::thread([this] { Run(); });
}

void TWatchdog::Stop()
{
    {
        std::lock_guard lLock(FLock);
        FStopping = true;
    }
    FWake.notify_all();
    if (FThread.joinable())
        FThread.join();
}

void TWatchdog::Run()
{
    std::unique_lock lLock(FLock);
    while (!FStopping) {
        // Nothing watched: sleep until a watch begins.
        if (FEntries.empty())
            FWake.wait(lLock, [this] { return FStopping || !FEntries.empty(); });
        else
            FWake.wait_for(lLock, FPeriod, [this] { return FStopping; });
        if (FStopping)
            break;
        const auto lNow = TClock::now();
        for (TWatch::TEntry &lEntry : FEntries) {
            if (!lEntry.Expired && lEntry.Deadline.Passed(lNow)) {
                lEntry.Expired = true;
                lEntry.Expire();
            }
        }
    }
}

TWatchdog::TWatch::TWatch(
    TWatchdog &pWatchdog, const TDeadline &pDeadline, std::function<void()> pExpire)
    : FWatchdog(pWatchdog)
{
    bool lFirst = false;
    {
        std::lock_guard lLock(FWatchdog.FLock);
        lFirst = FWatchdog.FEntries.empty();
        FEntry = FWatchdog.FEntries.insert(
            FWatchdog.FEntries.end(), TEntry { pDeadline, std::move(pExpire) });
    }
    if (lFirst)
        FWatchdog.FWake.notify_all();
}

TWatchdog::TWatch::~TWatch()
{
    // Under the lock: an expiry that has begun ends before the watch does.
    std::lock_guard lLock(FWatchdog.FLock);
    FWatchdog.FEntries.erase(FEntry);
}

} // namespace THorseSession
