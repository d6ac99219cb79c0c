#pragma once

// Connection timeouts for the synchronous connection code. Internal to web/.
//
// Beast's and Asio's blocking reads and writes have no deadline of their own, and
// socket options cannot give one: where Asio's blocking call gets EAGAIN back from a
// receive or send timeout (SO_RCVTIMEO, SO_SNDTIMEO) it waits again with poll(). So
// each connection publishes when its current wait must end (TDeadline), and one
// watchdog thread per server shuts down the socket of a connection whose deadline
// has passed, which wakes its blocked read or write the same way on every system,
// as Stop does. The stream wrapper (TTimedStream) keeps the deadline up to date and
// also refuses to start a read or write past it, so that a stream that never blocks
// (the bytes of ServeConnectionBytes) follows the same rules without a watchdog.

#include "Timeouts.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <list>
#include <mutex>
#include <thread>

#include <boost/asio/error.hpp>
#include <boost/beast/core/buffers_prefix.hpp>
#include <boost/system/error_code.hpp>

namespace THorseSession {

using TClock = std::chrono::steady_clock;

// When one connection's current wait must end (none until set), and since when it has
// been waiting for a request head: such a connection may be closed to make room for
// a new one (see THorseServer).
class TDeadline
{
public:
    void Set(TClock::time_point pAt) { FAt.store(pAt.time_since_epoch().count()); }
    void Clear() { FAt.store(cNone); }
    bool Passed(TClock::time_point pNow) const
    {
        return pNow.time_since_epoch().count() > FAt.load();
    }

    void SetWaitingSince(TClock::time_point pSince)
    {
        FWaitingSince.store(pSince.time_since_epoch().count());
    }
    void ClearWaiting() { FWaitingSince.store(cNone); }
    // Whether the connection waits for a request head, and since when.
    bool Waiting() const { return FWaitingSince.load() != cNone; }
    TClock::rep WaitingSince() const { return FWaitingSince.load(); }

private:
    static constexpr TClock::rep cNone = std::numeric_limits<TClock::rep>::max();
    std::atomic<TClock::rep> FAt { cNone };
    std::atomic<TClock::rep> FWaitingSince { cNone };
};

// What a connection waits for, which decides its deadline.
enum class TWaitPhase {
    wpNone, // a handler runs: no deadline
    wpIdle, // a kept-alive connection waits for its next request
    wpHead, // a request head is arriving: a fixed time for all of it, and the minimum rate
    wpBody, // a request body is arriving: each read must bring bytes in time, and the
            // minimum rate holds
    wpSend, // an answer is being written: each write must move bytes in time
    wpDrain, // what a refused client still sends is read: a fixed time for all of it
};

// A synchronous stream (Asio's SyncReadStream and SyncWriteStream) whose reads and
// writes keep pDeadline to the rules of the current phase.
template<class TStream> class TTimedStream
{
public:
    TTimedStream(TStream &pStream, const THorseTimeouts &pTimeouts, TDeadline &pDeadline)
        : FStream(pStream)
        , FTimeouts(pTimeouts)
        , FDeadline(pDeadline)
    {
    }

    void Phase(TWaitPhase pPhase)
    {
        const auto lNow = TClock::now();
        FPhase = pPhase;
        FStart = lNow;
        FBytes = 0;
        if (pPhase == TWaitPhase::wpIdle || pPhase == TWaitPhase::wpHead
            || pPhase == TWaitPhase::wpDrain)
            FDeadline.SetWaitingSince(lNow);
        else
            FDeadline.ClearWaiting();
        Renew(lNow);
    }

    template<class TBuffers>
    std::size_t read_some(const TBuffers &pBuffers, boost::system::error_code &pError)
    {
        if (FPhase == TWaitPhase::wpBody)
            Renew(TClock::now());
        if (Expired(pError))
            return 0;
        const std::size_t lCount = FStream.read_some(pBuffers, pError);
        if (lCount > 0) {
            // The first bytes of the next request start the time its head has.
            if (FPhase == TWaitPhase::wpIdle)
                Phase(TWaitPhase::wpHead);
            FBytes += lCount;
            if (FPhase == TWaitPhase::wpHead || FPhase == TWaitPhase::wpBody)
                Renew(TClock::now());
        }
        return lCount;
    }

    template<class TBuffers>
    std::size_t write_some(const TBuffers &pBuffers, boost::system::error_code &pError)
    {
        // Each write renews the deadline. A blocking send returns only once all it was
        // given is on its way, so the pieces are bounded; where the connection lets
        // writes return part of a piece (AllowPartialWrites), every bit of progress
        // counts, and a client that reads slowly but steadily is served to the end.
        if (FPhase == TWaitPhase::wpSend)
            Renew(TClock::now());
        if (Expired(pError))
            return 0;
        return FStream.write_some(boost::beast::buffers_prefix(cSendPiece, pBuffers), pError);
    }

    // The throwing forms that the stream concepts ask for.
    template<class TBuffers> std::size_t read_some(const TBuffers &pBuffers)
    {
        return OrThrow(
            [&](boost::system::error_code &pError) { return read_some(pBuffers, pError); });
    }
    template<class TBuffers> std::size_t write_some(const TBuffers &pBuffers)
    {
        return OrThrow(
            [&](boost::system::error_code &pError) { return write_some(pBuffers, pError); });
    }

private:
    static constexpr std::size_t cSendPiece = 256 * 1024;

    // The deadline of the current phase, from pNow (the start of a wait that counts from
    // each read or write).
    void Renew(TClock::time_point pNow)
    {
        switch (FPhase) {
        case TWaitPhase::wpNone:
            FDeadline.Clear();
            break;
        case TWaitPhase::wpIdle:
            FDeadline.Set(FStart + FTimeouts.Idle);
            break;
        case TWaitPhase::wpHead:
            FDeadline.Set(std::min(FStart + FTimeouts.Head, RateDeadline()));
            break;
        case TWaitPhase::wpBody:
            FDeadline.Set(std::min(pNow + FTimeouts.Body, RateDeadline()));
            break;
        case TWaitPhase::wpSend:
            FDeadline.Set(pNow + FTimeouts.Send);
            break;
        case TWaitPhase::wpDrain:
            FDeadline.Set(FStart + FTimeouts.Drain);
            break;
        }
    }

    // When the bytes of this phase so far fall below the minimum rate: the grace period,
    // then one second for each MinRate bytes.
    TClock::time_point RateDeadline() const
    {
        if (FTimeouts.MinRate == 0)
            return TClock::time_point::max();
        const auto lEarned
            = std::chrono::duration_cast<TClock::duration>(std::chrono::duration<double>(
                static_cast<double>(FBytes) / static_cast<double>(FTimeouts.MinRate)));
        return FStart + FTimeouts.MinRateGrace + lEarned;
    }

    bool Expired(boost::system::error_code &pError) const
    {
        if (!FDeadline.Passed(TClock::now()))
            return false;
        pError = boost::asio::error::timed_out;
        return true;
    }

    template<class TCall> static std::size_t OrThrow(const TCall &pCall)
    {
        boost::system::error_code lError;
        const std::size_t lCount = pCall(lError);
        if (lError)
            throw boost::system::system_error(lError);
        return lCount;
    }

    TStream &FStream;
    const THorseTimeouts &FTimeouts;
    TDeadline &FDeadline;
    TWaitPhase FPhase = TWaitPhase::wpNone;
    // When the current phase began, and the bytes read in it.
    TClock::time_point FStart {};
    std::uint64_t FBytes = 0;
};

// One thread that looks at the deadlines of the watched connections a few times per
// shortest timeout and runs a connection's expiry (a socket shutdown) once its
// deadline has passed.
class TWatchdog
{
public:
    TWatchdog() = default;
    ~TWatchdog(); // stops
    TWatchdog(const TWatchdog &) = delete;
    TWatchdog &operator=(const TWatchdog &) = delete;

    // Starts the thread (once; later calls only change how often it looks).
    void Start(const THorseTimeouts &pTimeouts);
    // Ends the thread and waits for it. Nothing expires until the next Start.
    void Stop();

    // Watches pDeadline while it lives; pExpire runs on the watchdog's thread, at most
    // once, never after the watch has ended.
    class TWatch
    {
    public:
        TWatch(TWatchdog &pWatchdog, const TDeadline &pDeadline, std::function<void()> pExpire);
        ~TWatch();
        TWatch(const TWatch &) = delete;
        TWatch &operator=(const TWatch &) = delete;

    private:
        struct TEntry
        {
            const TDeadline &Deadline;
            std::function<void()> Expire;
            bool Expired = false;
        };
        friend class TWatchdog;
        TWatchdog &FWatchdog;
        std::list<TEntry>::iterator FEntry;
    };

private:
    void Run();

    std::mutex FLock;
    std::condition_variable FWake;
    std::list<TWatch::TEntry> FEntries; // guarded by FLock
    TClock::duration FPeriod {}; // guarded by FLock
    bool FStopping = false; // guarded by FLock
    std::thread FThread;
};

} // namespace THorseSession
