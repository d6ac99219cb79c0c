/*
 * Bounds how long a connection waits on its client, in two halves that share a TDeadline.
 * TTimedStream publishes a new deadline at phase changes and around reads and writes, and refuses
 * to begin one once the deadline has passed. TWatchdog, on its own thread, looks at the watched
 * deadlines at intervals and runs the expiry of those that have passed. Phase has to be called as
 * the connection moves on, since the phase picks the time limit and restarts the count for the
 * minimum rate.
 */
#include "Deadline.h"

#include <algorithm>

namespace THorseSession {

bool TTimedStream::Phase(TWaitPhase pPhase)
{
    const auto lNow = TClock::now();
    FPhase = pPhase;
    FStart = lNow;
    // The windows of the minimum rate start anew with each phase, so a slow body does not count
    // against the answer that follows.
    FWindowStart = lNow;
    FWindowBytes = 0;
    FShortWindowEnd.reset();
    bool lGoesOn = true;
    switch (pPhase) {
    case TWaitPhase::wpIdle:
    case TWaitPhase::wpHead:
        lGoesOn = FDeadline.StartWaiting(lNow);
        break;
    case TWaitPhase::wpDrain:
        lGoesOn = FDeadline.SetSilentSince(lNow + cDrainShelter);
        break;
    default:
        lGoesOn = FDeadline.Busy();
        break;
    }
    FEvicted = FEvicted || !lGoesOn;
    Renew(lNow);
    return !FEvicted;
}

std::size_t TTimedStream::Read(
    boost::asio::mutable_buffer pBuffer, boost::system::error_code &pError)
{
    if (FPhase == TWaitPhase::wpBody)
        Renew(TClock::now());
    if (Expired(pError))
        return 0;
    const std::size_t lCount = FStream.ReadSome(pBuffer, pError);
    if (lCount > 0) {
        const auto lNow = TClock::now();
        // The first bytes of the next request start the time its head has.
        if (FPhase == TWaitPhase::wpIdle && !Phase(TWaitPhase::wpHead)) {
            pError = boost::asio::error::operation_aborted;
            return 0;
        }
        // Counted only after the change to wpHead, which empties the window: the bytes just read
        // belong to the head.
        Heard(lNow);
        Count(lCount, lNow);
        if (FPhase == TWaitPhase::wpHead || FPhase == TWaitPhase::wpBody)
            Renew(lNow);
    }
    return lCount;
}

std::size_t TTimedStream::Write(const boost::asio::const_buffer *pBuffers, std::size_t pCount,
    boost::system::error_code &pError)
{
    // Each write renews the deadline. A blocking send returns only once all it was
    // given is on its way, so the pieces are bounded; where the connection lets
    // writes return part of a piece (AllowPartialWrites), every bit of progress
    // counts, and a client that reads slowly but steadily is served to the end.
    if (FPhase == TWaitPhase::wpSend)
        Renew(TClock::now());
    if (Expired(pError))
        return 0;
    const std::size_t lCount = FStream.WriteSome(pBuffers, pCount, pError);
    Count(lCount, TClock::now());
    return lCount;
}

// Idle, head and drain times run from FStart, so a client that trickles bytes cannot stretch them;
// body and send times slide with pNow.
void TTimedStream::Renew(TClock::time_point pNow)
{
    switch (FPhase) {
    case TWaitPhase::wpNone:
        FDeadline.Clear();
        break;
    case TWaitPhase::wpIdle:
        FDeadline.Set(FStart + FTimeouts.Idle);
        break;
    case TWaitPhase::wpHead:
        FDeadline.Set(std::min(FStart + FTimeouts.Head, RateDeadline(pNow)));
        break;
    case TWaitPhase::wpBody:
        FDeadline.Set(std::min(pNow + FTimeouts.Body, RateDeadline(pNow)));
        break;
    case TWaitPhase::wpSend:
        FDeadline.Set(std::min(pNow + FTimeouts.Send, RateDeadline(pNow)));
        break;
    case TWaitPhase::wpDrain:
        FDeadline.Set(FStart + FTimeouts.Drain);
        break;
    }
}

// In the drain phase the shelter is a floor: with the phase begun at 0 s, a byte at 0.5 s leaves
// the silence dated 2 s, and one at 3 s moves it to 3 s.
void TTimedStream::Heard(TClock::time_point pNow)
{
    bool lGoesOn = true;
    if (FPhase == TWaitPhase::wpHead)
        lGoesOn = FDeadline.SetSilentSince(pNow);
    else if (FPhase == TWaitPhase::wpDrain)
        lGoesOn = FDeadline.SetSilentSince(std::max(pNow, FStart + cDrainShelter));
    FEvicted = FEvicted || !lGoesOn;
}

void TTimedStream::Count(std::uint64_t pBytes, TClock::time_point pNow)
{
    Roll(pNow);
    FWindowBytes += pBytes;
}

void TTimedStream::Roll(TClock::time_point pNow)
{
    const TClock::duration lWindow = FTimeouts.RateWindow;
    if (FTimeouts.MinRate == 0 || lWindow <= TClock::duration::zero())
        return;
    // With a window of 10 s and a grace of 30 s, the windows ending at 10, 20 and 30 s are not
    // judged; the first that can fall short ends at 40 s.
    while (pNow >= FWindowStart + lWindow) {
        const TClock::time_point lEnd = FWindowStart + lWindow;
        if (!FShortWindowEnd && FWindowBytes < Share() && lEnd > FStart + FTimeouts.MinRateGrace)
            FShortWindowEnd = lEnd;
        FWindowStart = lEnd;
        FWindowBytes = 0;
        if (FShortWindowEnd) {
            // Nothing later matters: skip the empty windows since at once.
            FWindowStart += (pNow - FWindowStart) / lWindow * lWindow;
            break;
        }
    }
}

std::uint64_t TTimedStream::Share() const
{
    return static_cast<std::uint64_t>(static_cast<double>(FTimeouts.MinRate)
        * std::chrono::duration<double>(FTimeouts.RateWindow).count());
}

TClock::time_point TTimedStream::RateDeadline(TClock::time_point pNow)
{
    const TClock::duration lWindow = FTimeouts.RateWindow;
    if (FTimeouts.MinRate == 0 || lWindow <= TClock::duration::zero())
        return TClock::time_point::max();
    Roll(pNow);
    if (FShortWindowEnd)
        return *FShortWindowEnd;
    // Once the grace is over, with a share of 1000 bytes and a window from 40 to 50 s, 1000 bytes
    // so far put the deadline at 60 s, 999 at 50 s.
    const TClock::time_point lEnd
        = FWindowStart + (FWindowBytes >= Share() ? 2 * lWindow : lWindow);
    return std::max(lEnd, FStart + FTimeouts.MinRateGrace);
}

bool TTimedStream::Expired(boost::system::error_code &pError) const
{
    if (FEvicted) {
        pError = boost::asio::error::operation_aborted;
        return true;
    }
    if (!FDeadline.Passed(TClock::now()))
        return false;
    pError = boost::asio::error::timed_out;
    return true;
}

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
    // A shortest timeout of 2 s gives a look every 500 ms; 30 s would give 7.5 s and is cut to 1
    // s, and 20 ms would give 5 ms and is raised to 10 ms.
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
        // Set under the lock so that Run cannot miss it between testing the flag and falling
        // asleep. The join waits outside the lock, which Run needs to wake and leave.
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
                // Runs with FLock held, so the callback must not begin or end a watch of this
                // watchdog: that would lock the mutex twice.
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
        // A list keeps this iterator valid while other watches come and go. The entry only refers
        // to pDeadline, which must outlive the watch.
        FEntry = FWatchdog.FEntries.insert(
            FWatchdog.FEntries.end(), TEntry { pDeadline, std::move(pExpire) });
    }
    // Only the first watch has to wake the thread; with entries present it wakes by itself every
    // FPeriod.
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
