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

// When one connection's current wait must end; none until set.
class TDeadline
{
public:
    void Set(TClock::time_point pAt) { FAt.store(pAt.time_since_epoch().count()); }
    void Clear() { FAt.store(cNone); }
    bool Passed(TClock::time_point pNow) const
    {
        return pNow.time_since_epoch().count() > FAt.load();
    }

private:
    static constexpr TClock::rep cNone = std::numeric_limits<TClock::rep>::max();
    std::atomic<TClock::rep> FAt { cNone };
};

// What a connection waits for, which decides its deadline.
enum class TWaitPhase {
    wpNone, // a handler runs: no deadline
    wpIdle, // a kept-alive connection waits for its next request
    wpHead, // a request head is arriving: a fixed time for all of it
    wpBody, // a request body is arriving: each read must bring bytes in time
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
        FPhase = pPhase;
        const auto lNow = TClock::now();
        switch (pPhase) {
        case TWaitPhase::wpNone:
            FDeadline.Clear();
            break;
        case TWaitPhase::wpIdle:
            FDeadline.Set(lNow + FTimeouts.Idle);
            break;
        case TWaitPhase::wpHead:
            FDeadline.Set(lNow + FTimeouts.Head);
            break;
        case TWaitPhase::wpBody:
        case TWaitPhase::wpDrain:
            FDeadline.Set(lNow + FTimeouts.Body);
            break;
        case TWaitPhase::wpSend:
            FDeadline.Set(lNow + FTimeouts.Send);
            break;
        }
    }

    template<class TBuffers>
    std::size_t read_some(const TBuffers &pBuffers, boost::system::error_code &pError)
    {
        const std::size_t lCount
            = Step(TWaitPhase::wpBody, pError, [&] { return FStream.read_some(pBuffers, pError); });
        // The first bytes of the next request start the time its head has.
        if (lCount > 0 && FPhase == TWaitPhase::wpIdle)
            Phase(TWaitPhase::wpHead);
        return lCount;
    }

    template<class TBuffers>
    std::size_t write_some(const TBuffers &pBuffers, boost::system::error_code &pError)
    {
        // A blocking send returns only once all it was given is on its way: in pieces,
        // each of which renews the deadline, a slow client that keeps reading is served.
        return Step(TWaitPhase::wpSend, pError, [&] {
            return FStream.write_some(boost::beast::buffers_prefix(cSendPiece, pBuffers), pError);
        });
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

    // Runs one read or write (pCall) unless the deadline has passed; in pRenewed, the
    // phase whose time counts from each step, the deadline starts again first.
    template<class TCall>
    std::size_t Step(TWaitPhase pRenewed, boost::system::error_code &pError, const TCall &pCall)
    {
        if (FPhase == pRenewed)
            Phase(pRenewed);
        if (FDeadline.Passed(TClock::now())) {
            pError = boost::asio::error::timed_out;
            return 0;
        }
        return pCall();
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
