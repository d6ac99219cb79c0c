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

#include "ConnectionStream.h"
#include "Timeouts.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <list>
#include <mutex>
#include <optional>
#include <thread>

#include <boost/asio/error.hpp>
#include <boost/system/error_code.hpp>

namespace THorseSession {

using TClock = std::chrono::steady_clock;

// When one connection's current wait must end (none until set), and since when it has
// been silent while it waits on its client (for a request head, or draining a refusal):
// such a connection may be closed to make room for a new one (see THorseServer). The
// choice of that connection and its phase changes are one atomic step: a connection
// chosen while it waits stays chosen (TryEvict), and a connection that has left the
// wait (Busy: its request has begun) can no longer be chosen.
class TDeadline
{
public:
    void Set(TClock::time_point pAt) { FAt.store(pAt.time_since_epoch().count()); }
    void Clear() { FAt.store(cNone); }
    bool Passed(TClock::time_point pNow) const
    {
        return pNow.time_since_epoch().count() > FAt.load();
    }

    // The connection waits on its client and has been silent since pSince (which may lie
    // ahead: it may not be chosen before then); false when it was chosen to make room.
    bool SetSilentSince(TClock::time_point pSince)
    {
        return Change(pSince.time_since_epoch().count());
    }
    // The connection begins to wait on its client: silent since pSince, unless it was
    // silent already (a new connection, since it was accepted); false when it was chosen
    // to make room.
    bool StartWaiting(TClock::time_point pSince)
    {
        TClock::rep lOld = cNone;
        return FSilentSince.compare_exchange_strong(lOld, pSince.time_since_epoch().count())
            || lOld != cEvicted;
    }
    // The connection is busy with a request and cannot be chosen; false when it was
    // chosen to make room before, in which case it must end without going on.
    bool Busy() { return Change(cNone); }
    // A connection handed a new socket: waiting for its first head since pSince.
    void Reset(TClock::time_point pSince) { FSilentSince.store(pSince.time_since_epoch().count()); }

    // Whether the connection waits on its client, and since when it has been silent
    // (cNone when it does not, or was chosen already).
    TClock::rep SilentSince() const
    {
        const TClock::rep lSince = FSilentSince.load();
        return lSince == cEvicted ? cNone : lSince;
    }
    // Chooses the connection to make room, if it is still silent since pSince (as read
    // by SilentSince); false when it has moved on meanwhile.
    bool TryEvict(TClock::rep pSince)
    {
        return pSince != cNone && FSilentSince.compare_exchange_strong(pSince, cEvicted);
    }
    bool Evicted() const { return FSilentSince.load() == cEvicted; }

    using TRep = TClock::rep;
    static constexpr TRep cNone = std::numeric_limits<TRep>::max();

private:
    static constexpr TClock::rep cEvicted = std::numeric_limits<TClock::rep>::min();

    bool Change(TClock::rep pValue)
    {
        TClock::rep lOld = FSilentSince.load();
        do {
            if (lOld == cEvicted)
                return false;
        } while (!FSilentSince.compare_exchange_weak(lOld, pValue));
        return true;
    }

    std::atomic<TClock::rep> FAt { cNone };
    std::atomic<TClock::rep> FSilentSince { cNone };
};

// What a connection waits for, which decides its deadline.
enum class TWaitPhase {
    wpNone, // a handler runs: no deadline
    wpIdle, // a kept-alive connection waits for its next request
    wpHead, // a request head is arriving: a fixed time for all of it, and the minimum rate
    wpBody, // a request body is arriving: each read must bring bytes in time, and the
            // minimum rate holds
    wpSend, // an answer is being written: each write must move bytes in time, and the
            // minimum rate holds
    wpDrain, // what a refused client still sends is read: a fixed time for all of it
};

// A refused client is not closed to make room for this long after its answer was
// written, so that it can read the answer: a close with its unread bytes would reset
// the connection, and a reset can destroy the answer before the client reads it.
constexpr std::chrono::milliseconds cDrainShelter = std::chrono::seconds(2);

// A connection's stream as Asio's SyncReadStream and SyncWriteStream, whose reads and
// writes keep pDeadline to the rules of the current phase.
class TTimedStream
{
public:
    TTimedStream(TConnectionStream &pStream, const THorseTimeouts &pTimeouts, TDeadline &pDeadline)
        : FStream(pStream)
        , FTimeouts(pTimeouts)
        , FDeadline(pDeadline)
    {
    }

    // Enters pPhase; false when the connection was chosen to make room for another
    // while it waited, and so must end here: every later read and write fails.
    bool Phase(TWaitPhase pPhase);

    // Reads into the first non-empty buffer of pBuffers (a read may fill less than all).
    template<class TBuffers>
    std::size_t read_some(const TBuffers &pBuffers, boost::system::error_code &pError)
    {
        for (auto lIt = boost::asio::buffer_sequence_begin(pBuffers);
             lIt != boost::asio::buffer_sequence_end(pBuffers); ++lIt) {
            const boost::asio::mutable_buffer lBuffer(*lIt);
            if (lBuffer.size() > 0)
                return Read(lBuffer, pError);
        }
        return Read(boost::asio::mutable_buffer(), pError);
    }

    // Writes from the first pieces of pBuffers, at most cSendPiece bytes in all.
    template<class TBuffers>
    std::size_t write_some(const TBuffers &pBuffers, boost::system::error_code &pError)
    {
        std::array<boost::asio::const_buffer, cMaxPieces> lPieces;
        std::size_t lCount = 0;
        std::size_t lBytes = 0;
        for (auto lIt = boost::asio::buffer_sequence_begin(pBuffers);
             lIt != boost::asio::buffer_sequence_end(pBuffers) && lCount < cMaxPieces
             && lBytes < cSendPiece;
             ++lIt) {
            const boost::asio::const_buffer lBuffer(*lIt);
            if (lBuffer.size() == 0)
                continue;
            lPieces[lCount] = boost::asio::buffer(lBuffer, cSendPiece - lBytes);
            lBytes += lPieces[lCount++].size();
        }
        return Write(lPieces.data(), lCount, pError);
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
    static constexpr std::size_t cMaxPieces = 8;

    std::size_t Read(boost::asio::mutable_buffer pBuffer, boost::system::error_code &pError);
    std::size_t Write(const boost::asio::const_buffer *pBuffers, std::size_t pCount,
        boost::system::error_code &pError);
    // The deadline of the current phase, from pNow (the start of a wait that counts from
    // each read or write).
    void Renew(TClock::time_point pNow);
    // A connection that waits on its client is silent from its last byte on; a refused
    // one keeps its shelter.
    void Heard(TClock::time_point pNow);
    // Adds pBytes moved at pNow to the window they fall in, closing the windows that
    // ended before.
    void Count(std::uint64_t pBytes, TClock::time_point pNow);
    // Closes the windows that ended by pNow: the first one after the grace period that
    // lacks its share of the minimum rate ends the phase at its end.
    void Roll(TClock::time_point pNow);
    // The bytes each window must bring.
    std::uint64_t Share() const;
    // When the phase falls below the minimum rate if nothing more moves: at the end of
    // the first window after the grace period that lacks its share (this one, or the next
    // when this one has it already).
    TClock::time_point RateDeadline(TClock::time_point pNow);
    bool Expired(boost::system::error_code &pError) const;

    template<class TCall> static std::size_t OrThrow(const TCall &pCall)
    {
        boost::system::error_code lError;
        const std::size_t lCount = pCall(lError);
        if (lError)
            throw boost::system::system_error(lError);
        return lCount;
    }

    TConnectionStream &FStream;
    const THorseTimeouts &FTimeouts;
    TDeadline &FDeadline;
    TWaitPhase FPhase = TWaitPhase::wpNone;
    // When the current phase began.
    TClock::time_point FStart {};
    // The window of the minimum rate that runs, the bytes moved in it, and the end of the
    // first window after the grace period that lacked its share (the phase ends there).
    TClock::time_point FWindowStart {};
    std::uint64_t FWindowBytes = 0;
    std::optional<TClock::time_point> FShortWindowEnd;
    // Chosen to make room for another connection: every read and write fails.
    bool FEvicted = false;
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
