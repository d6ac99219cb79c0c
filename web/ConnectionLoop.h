#pragma once

// One connection's requests, read, dispatched and answered one after the other.
// Written against a synchronous stream so that the same code serves a client's
// socket and a buffer of raw bytes (ServeConnectionBytes). Internal to web/.

#include "AccessLog.h"
#include "Cors.h"
#include "Deadline.h"
#include "MemoryBudget.h"
#include "Message.h"
#include "RouteTree.h"
#include "Wire.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffer_traits.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/rfc7230.hpp>

namespace THorseSession {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using TErrorCode = boost::system::error_code;

constexpr int cMaxInDispatch = 32;
constexpr qint64 cFileChunk = cHorseStreamPiece;
// What a connection reads into at a time, and the most its read buffer ever holds.
constexpr std::size_t cReadBufferSize = 64 * 1024;
// The most a request head may take, and as much for a chunk-size line with its
// extensions, or for the trailer section after the last chunk: beyond it, a client that
// never ends the line would only make the server wait for more.
constexpr std::uint32_t cHeadLimit = 8 * 1024;
// Answers larger than this are written with partial writes allowed (see
// AllowPartialWrites); smaller ones go into the socket's buffer in one call anyway.
constexpr std::size_t cPartialWritesFrom = 64 * 1024;

// A request's share of the memory budget: what its body costs (the route receiver's
// Cost, else TBodyCost of the body's size) is reserved as the body's bytes arrive,
// before they are taken. Returned when the request ends.
class TBodyAdmission
{
public:
    TBodyAdmission(TMemoryBudget *pBudget, const TBodyCost &pCost)
        : FReservation(pBudget)
        , FCost(pCost)
    {
    }

    void SetReceiver(const THorseBodyReceiver *pReceiver) { FReceiver = pReceiver; }
    std::uint64_t Cost(std::uint64_t pSize) const
    {
        if (FReceiver)
            return FReceiver->Cost(pSize);
        return FCost ? FCost(pSize) : pSize;
    }

    // Whether a body of pLength bytes could ever fit: false (Refused says what was
    // asked) when its cost is more than the limit less what stored data holds, which
    // no amount of waiting for other requests would free.
    bool CouldFit(std::uint64_t pLength)
    {
        const std::uint64_t lCost = Cost(pLength);
        if (!FReservation.Budget() || FReservation.Budget()->CouldFit(lCost))
            return true;
        FRefused = lCost;
        return false;
    }

    // Whether the first pSize bytes of the body fit, reserving their cost; false
    // (nothing more reserved, Refused says what was asked) when the budget has no room.
    // The reservation grows in steps of half again what it holds, never past pEnd (the
    // declared length); where a step does not fit, it asks for what pSize needs. The
    // body's memory is allocated in the same steps (Admitted), so the budget counts
    // what is allocated, not what is filled.
    bool Admit(std::uint64_t pSize, std::optional<std::uint64_t> pEnd = std::nullopt)
    {
        if (pSize <= FAdmitted)
            return true;
        std::uint64_t lStep = std::max(pSize, FAdmitted + FAdmitted / 2);
        if (pEnd)
            lStep = std::min(lStep, std::max(*pEnd, pSize));
        if (lStep > pSize && FReservation.GrowTo(Cost(lStep))) {
            FAdmitted = lStep;
            return true;
        }
        const std::uint64_t lCost = Cost(pSize);
        if (!FReservation.GrowTo(lCost)) {
            FRefused = lCost;
            return false;
        }
        FAdmitted = pSize;
        return true;
    }
    // The bytes of the body the reservation holds room for.
    std::uint64_t Admitted() const { return FAdmitted; }
    std::uint64_t Refused() const { return FRefused; }
    TMemoryReservation &Reservation() { return FReservation; }
    // Gives back all it holds (a refused request's, before its client is drained).
    void Release()
    {
        FReservation.ShrinkTo(0);
        FAdmitted = 0;
    }

private:
    TMemoryReservation FReservation;
    const TBodyCost &FCost;
    const THorseBodyReceiver *FReceiver = nullptr;
    std::uint64_t FAdmitted = 0;
    std::uint64_t FRefused = 0;
};

// A request body, admitted as its bytes arrive: read straight into a QByteArray, which
// handlers share without a copy, or handed to the route's receiver piece by piece.
struct TBodyValue
{
    QByteArray Bytes;
    TBodyAdmission *Admission = nullptr;
    std::shared_ptr<THorseBodyReceiver> Receiver;
};

struct TByteArrayBody
{
    using value_type = TBodyValue;

    class reader
    {
    public:
        template<bool isRequest, class Fields>
        reader(http::header<isRequest, Fields> &, value_type &pBody)
            : FBody(pBody)
        {
        }

        // Nothing is allocated from a declared length: memory comes as the budget admits
        // the bytes that arrive (put), so a lying length costs nothing.
        void init(const boost::optional<std::uint64_t> &pLength, TErrorCode &pError)
        {
            pError = {};
            if (pLength)
                FLength = *pLength;
        }

        template<class ConstBufferSequence>
        std::size_t put(const ConstBufferSequence &pBuffers, TErrorCode &pError)
        {
            pError = {};
            const std::size_t lSize = beast::buffer_bytes(pBuffers);
            const std::uint64_t lNeeded = FReceived + lSize;
            if ((!FBody.Receiver
                    && lNeeded > static_cast<std::uint64_t>(std::numeric_limits<qsizetype>::max()))
                || (FBody.Admission && !FBody.Admission->Admit(lNeeded, FLength))) {
                pError = http::error::body_limit;
                return 0;
            }
            // Room for what the budget admitted, allocated exactly, in its steps.
            if (FBody.Admission && FBody.Admission->Admitted() > FRoom) {
                FRoom = FBody.Admission->Admitted();
                if (FBody.Receiver)
                    FBody.Receiver->Reserve(FRoom);
                else
                    FBody.Bytes.reserve(static_cast<qsizetype>(FRoom));
            }
            for (const auto lBuffer : beast::buffers_range_ref(pBuffers)) {
                if (FBody.Receiver)
                    FBody.Receiver->Put(static_cast<const char *>(lBuffer.data()), lBuffer.size());
                else
                    FBody.Bytes.append(static_cast<const char *>(lBuffer.data()),
                        static_cast<qsizetype>(lBuffer.size()));
            }
            FReceived = lNeeded;
            return lSize;
        }

        void finish(TErrorCode &pError)
        {
            pError = {};
            if (FBody.Receiver)
                FBody.Receiver->Finish();
        }

    private:
        value_type &FBody;
        std::optional<std::uint64_t> FLength;
        std::uint64_t FReceived = 0;
        std::uint64_t FRoom = 0; // what the body has room for
    };
};

using TParser = http::request_parser<TByteArrayBody>;

inline const QByteArray cTextHtml = QByteArrayLiteral("text/html; charset=utf-8");
inline const QByteArray cBusyType = QByteArrayLiteral("text/html; charset=ISO-8859-1");
inline const QByteArray cBusyBody = QByteArrayLiteral(
    "Maximum number of concurrent connections exceeded.  Please try again later");

inline std::string_view ViewOf(beast::string_view pText)
{
    return std::string_view(pText.data(), pText.size());
}

inline bool IsChunkedOnly(beast::string_view pTransferEncoding)
{
    const http::token_list lCodings { pTransferEncoding };
    auto lIt = lCodings.begin();
    if (lIt == lCodings.end() || !TWire::SameIgnoringCase(ViewOf(*lIt), "chunked"))
        return false;
    return ++lIt == lCodings.end();
}

// A request that HTTP says deserves a 400 (as opposed to a client that went away).
inline bool IsMalformed(const TErrorCode &pError)
{
    return pError.category() == http::make_error_code(http::error::bad_target).category()
        && pError != http::error::end_of_stream && pError != http::error::partial_message;
}

// Whether an Expect value holds "100-continue" (in any case) among its elements.
inline bool ExpectsContinue(beast::string_view pExpect)
{
    for (const beast::string_view lElement : http::token_list { pExpect })
        if (TWire::SameIgnoringCase(ViewOf(lElement), "100-continue"))
            return true;
    return false;
}

// The Origin header of a request; null when it has none.
inline std::optional<std::string_view> OriginOf(const http::fields &pFields)
{
    const auto lFound = pFields.find(http::field::origin);
    if (lFound == pFields.end())
        return std::nullopt;
    return ViewOf(lFound->value());
}

// Ends our sending side of a client's socket; the client reads the end of the stream.
inline void EndSending(asio::ip::tcp::socket &pSocket)
{
    TErrorCode lError;
    pSocket.shutdown(asio::ip::tcp::socket::shutdown_send, lError);
}

// Lets a socket's blocking writes return after part of what they were given, once
// the system's buffer has taken some (the socket's non-blocking mode, under Asio's
// blocking calls, which then wait for room themselves): every bit of progress
// renews the send deadline, so a client that reads slowly but steadily is served to
// the end however large the pieces.
inline void AllowPartialWrites(asio::ip::tcp::socket &pSocket, bool pAllow)
{
    TErrorCode lError;
    pSocket.native_non_blocking(pAllow, lError);
}

// Partial writes while it lives, for a write of pSize bytes large enough to need them.
template<class TStream> class TPartialWrites
{
public:
    TPartialWrites(TStream &pStream, std::uint64_t pSize)
        : FStream(pStream)
        , FOn(pSize >= cPartialWritesFrom)
    {
        if (FOn)
            AllowPartialWrites(FStream, true);
    }
    ~TPartialWrites()
    {
        if (FOn)
            AllowPartialWrites(FStream, false);
    }
    TPartialWrites(const TPartialWrites &) = delete;
    TPartialWrites &operator=(const TPartialWrites &) = delete;

private:
    TStream &FStream;
    bool FOn;
};

// What every connection of one server shares.
struct TShared
{
    const TRouteTree &Routes;
    // Requests from routing until their answer is handed to the stream (at most cMaxInDispatch).
    std::atomic<int> &InDispatch;
    // What request bodies reserve before they are read (none: no limit), and what
    // a body costs (none: its own size).
    TMemoryBudget *Budget = nullptr;
    TBodyCost BodyCost;
    // Which pages of other origins may call, and the headers that say so.
    TCorsPolicy Cors {};
    // How long each wait on the client may last before the connection is closed.
    THorseTimeouts Timeouts = {};
    // Where every answer is counted (none: not counted) and logged (none: no log).
    TAnswerCounts *Counts = nullptr;
    TAccessLog *AccessLog = nullptr;
};

// The client's address as the access log shows it; "-" for a stream that has none.
inline std::string PeerOf(asio::ip::tcp::socket &pSocket)
{
    TErrorCode lError;
    const auto lPeer = pSocket.remote_endpoint(lError);
    return lError ? std::string("-") : lPeer.address().to_string();
}
template<class TStream> std::string PeerOf(TStream &)
{
    return "-";
}

// Counts a request in dispatch for as long as it lives.
class TDispatchGate
{
public:
    explicit TDispatchGate(std::atomic<int> &pCount)
        : FCount(pCount)
        , FAdmitted(++pCount <= cMaxInDispatch)
    {
    }
    ~TDispatchGate() { --FCount; }
    TDispatchGate(const TDispatchGate &) = delete;
    TDispatchGate &operator=(const TDispatchGate &) = delete;

    // False for a request beyond cMaxInDispatch, which is refused at once.
    bool Admitted() const { return FAdmitted; }

private:
    std::atomic<int> &FCount;
    bool FAdmitted;
};

// TStream: a synchronous read and write stream (Asio's SyncReadStream and
// SyncWriteStream), with free functions EndSending(TStream &) that ends our
// sending side (a socket's shutdown_send) and AllowPartialWrites(TStream &, bool). Every read and
// write goes through FTimed, which keeps pDeadline: a wait on the client that outlasts its timeout
// fails, and the connection ends without an answer.
template<class TStream> class TSession
{
public:
    TSession(const TShared &pShared, TStream &pStream, TDeadline &pDeadline)
        : FShared(pShared)
        , FStream(pStream)
        , FTimed(pStream, pShared.Timeouts, pDeadline)
    {
        // Beast reads as much as the buffer has room for, and no less than 512
        // bytes: a buffer sized for request heads would take an upload's body
        // 512 bytes per system call.
        FBuffer.reserve(cReadBufferSize);
    }

    // Serves requests until the connection ends, then ends our sending side.
    void Run()
    {
        while (ServeOne()) { }
        EndSending(FStream);
    }

private:
    // Reads and answers one request; false when the connection ends after it.
    bool ServeOne();
    // What the counts and the access log need of a request once its head has been
    // read (or could not be), and of its answer as it is written.
    void HeadRead();
    void Sent(std::size_t pBytes, std::size_t pHeadBytes);
    // Counts and logs the answer written since the head was read, if any, to the
    // request of pHead (null when its head could not be read).
    void Answered(const http::request_header<> *pHead);
    // Checks the framing of a request whose head has been read, then reads its
    // body; false (after refusing it, if it deserves an answer) when it cannot be served.
    bool ReadBody(TParser &pParser, TBodyAdmission &pAdmission);
    // Reads the rest of the message of pParser, whose head has been read. What waits
    // unparsed in the buffer meanwhile is a chunk-size line or the trailers still
    // arriving: beyond cHeadLimit of them the request is malformed (bad_chunk).
    void ReadRest(TParser &pParser, TErrorCode &pError);
    // Answers a request read in full.
    bool Answer(TParser &pParser, TBodyAdmission &pAdmission);
    // Answers a request that the connection cannot serve, then closes: what the
    // client sends after it is read (within reason) and dropped.
    void Refuse(int pStatus);
    // Answers a request whose body the budget cannot take, then closes.
    // What it holds goes back before the client's remaining bytes are drained.
    void RefuseTooLarge(TParser &pParser, TBodyAdmission &pAdmission);
    // Answers a request beyond the places in dispatch with the busy page, then closes.
    void RefuseBusy(bool pKeepAlive);
    // Drops what a request holds of its body, and gives its reservation back.
    static void DropBody(TParser &pParser, TBodyAdmission &pAdmission);
    // After a refusal: ends our sending side, then reads and drops what the client
    // still sends (the rest of its body: many clients send it all before they read
    // any answer) until it closes or the drain time is up, never storing any of it.
    // Closing with unread bytes would reset the connection, and a reset can destroy
    // the answer before the client reads it.
    void Drain();

    // The write path: the head in FHead, then the body, the bytes or the stream.
    bool WriteResponse(const THorseResponse &pRes, bool pKeepAlive);
    bool WriteStream(const THorseResponse &pRes, bool pKeepAlive, const QByteArray &pContentType,
        const QByteArray &pDisposition, QIODevice &pStream);
    bool Write(const QByteArray &pBody);
    bool CopyStream(QIODevice &pStream, qint64 pSize);

    const TShared &FShared;
    TStream &FStream;
    TTimedStream<TStream> FTimed;
    // The first request's head is timed from the connection's start; later ones
    // from their first byte, after the idle wait.
    bool FFirst = true;
    // Never more than cReadBufferSize: a request that would need more is refused.
    beast::flat_buffer FBuffer { cReadBufferSize };
    // Whether the parser's last step read a chunk-size line (ReadRest).
    bool FChunkLine = false;
    std::function<void(std::uint64_t, beast::string_view, TErrorCode &)> FChunkLineSeen
        = [this](std::uint64_t, beast::string_view, TErrorCode &) {
              FChunkLine = true;
          };
    std::string FHead;
    // Whether the request being answered is a HEAD (the answer without its body).
    bool FHeadOnly = false;
    // The headers of TShared::Cors that every answer to the current request carries.
    THorseHeaders FCors;
    // The answer being written, for the counts and the log.
    std::string FPeer;
    TAccessEntry FAnswer;
    std::chrono::steady_clock::time_point FAnswerStart;
    std::chrono::steady_clock::time_point FAnswerEnd;
};

template<class TStream> bool TSession<TStream>::ServeOne()
{
    // Declared before the parser, so the body's reservation is returned after the
    // body itself has gone, however the request ends.
    TBodyAdmission lAdmission(FShared.Budget, FShared.BodyCost);
    TParser lParser;
    lParser.get().body().Admission = &lAdmission;
    // No size limit of Beast's own: the budget bounds bodies. Beast 1.74 compares a
    // Content-Length against an absent limit as exceeded, so the limit is the largest number.
    lParser.body_limit(std::numeric_limits<std::uint64_t>::max());
    lParser.header_limit(cHeadLimit);
    TErrorCode lError;
    FHeadOnly = false;
    FTimed.Phase(FFirst || FBuffer.size() > 0 ? TWaitPhase::wpHead : TWaitPhase::wpIdle);
    FFirst = false;
    http::read_header(FTimed, FBuffer, lParser, lError);
    HeadRead();
    // However this request ends, once its answer has been written: its head is still here.
    const struct TAnswered
    {
        ~TAnswered() { Session.Answered(Head); }
        TSession &Session;
        const http::request_header<> *Head;
    } lAnswered { *this, lError ? nullptr : &lParser.get().base() };
    FCors.clear();
    if (!FShared.Cors.IsEmpty())
        FShared.Cors.AddAnswerHeaders(FCors, !lError ? OriginOf(lParser.get()) : std::nullopt);
    if (lError) {
        if (lError == http::error::header_limit)
            Refuse(431);
        else if (IsMalformed(lError))
            Refuse(400);
        return false;
    }
    // The request has begun: from here on the connection cannot be chosen to make room
    // for another; one chosen while its head arrived ends here, before anything is done.
    if (!FTimed.Phase(TWaitPhase::wpNone))
        return false;
    return ReadBody(lParser, lAdmission) && Answer(lParser, lAdmission);
}

template<class TStream>
bool TSession<TStream>::ReadBody(TParser &pParser, TBodyAdmission &pAdmission)
{
    const auto &lHeader = pParser.get();
    const auto lEncoding = lHeader.find(http::field::transfer_encoding);
    if (lEncoding != lHeader.end() && !IsChunkedOnly(lEncoding->value())) {
        DropBody(pParser, pAdmission);
        Refuse(400);
        return false;
    }
    if ((lHeader.method() == http::verb::post || lHeader.method() == http::verb::put)
        && lEncoding == lHeader.end() && !pParser.content_length()) {
        DropBody(pParser, pAdmission);
        Refuse(411);
        return false;
    }
    if (pParser.is_done())
        return true;
    // A route with a receiver takes its body as the bytes arrive.
    if (const THorseReceiverFactory lFactory
        = ReceiverOf(FShared.Routes, ViewOf(lHeader.method_string()), ViewOf(lHeader.target()))) {
        auto &lBody = pParser.get().body();
        lBody.Receiver = lFactory();
        pAdmission.SetReceiver(lBody.Receiver.get());
    }
    // A declared length that could never fit is refused before any of it is read (and
    // before the client is asked to send it); any other body is admitted as it arrives.
    if (const auto lLength = pParser.content_length(); lLength && !pAdmission.CouldFit(*lLength)) {
        RefuseTooLarge(pParser, pAdmission);
        return false;
    }

    TErrorCode lError;
    const auto lExpect = lHeader.find(http::field::expect);
    if (lExpect != lHeader.end() && ExpectsContinue(lExpect->value())) {
        static constexpr std::string_view cContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        FTimed.Phase(TWaitPhase::wpSend);
        asio::write(FTimed, asio::buffer(cContinue.data(), cContinue.size()), lError);
        if (lError)
            return false;
    }
    FTimed.Phase(TWaitPhase::wpBody);
    ReadRest(pParser, lError);
    if (lError == http::error::body_limit) {
        RefuseTooLarge(pParser, pAdmission);
    } else if (lError) {
        DropBody(pParser, pAdmission);
        if (IsMalformed(lError))
            Refuse(400);
    }
    return !lError;
}

template<class TStream> void TSession<TStream>::ReadRest(TParser &pParser, TErrorCode &pError)
{
    // Beast's own read asks for more whenever a line is incomplete, so a chunk-size line
    // that never ends would grow the buffer without end; this loop looks at what waits
    // after each read instead. The parser stops after each chunk-size line (not eager),
    // so that the length of one that came whole is known too: what it took, with the
    // end of the chunk before it, or with the trailers for the last one.
    pError = {};
    pParser.eager(false);
    pParser.on_chunk_header(FChunkLineSeen);
    while (!pParser.is_done()) {
        if (FBuffer.size() > 0) {
            FChunkLine = false;
            const std::size_t lUsed = pParser.put(FBuffer.data(), pError);
            FBuffer.consume(lUsed);
            const bool lNeedMore = pError == http::error::need_more;
            if (lNeedMore)
                pError = {};
            else if (!pError && FChunkLine && lUsed > cHeadLimit + 2)
                pError = http::error::bad_chunk;
            if (pError || pParser.is_done())
                return;
            if (!lNeedMore)
                continue;
            if (FBuffer.size() > cHeadLimit) {
                pError = http::error::bad_chunk;
                return;
            }
        }
        const std::size_t lRead = FTimed.read_some(
            FBuffer.prepare(std::min(cReadBufferSize, FBuffer.max_size() - FBuffer.size())),
            pError);
        FBuffer.commit(lRead);
        if (pError == asio::error::eof)
            pError = http::error::partial_message; // the client went away mid-body
        if (pError)
            return;
    }
}

template<class TStream> bool TSession<TStream>::Answer(TParser &pParser, TBodyAdmission &pAdmission)
{
    FTimed.Phase(TWaitPhase::wpNone);
    auto &lMessage = pParser.get();
    const beast::string_view lMethod = lMessage.method_string();
    FHeadOnly = MethodOf(std::string_view(lMethod.data(), lMethod.size())) == THorseMethod::hmHead;

    // The gate counts from routing until the answer is handed to the stream. A request
    // beyond it is refused at once, and its refusal (written, then drained) holds no
    // place: it is left before the refusal is written.
    std::optional<TDispatchGate> lGate(std::in_place, FShared.InDispatch);
    if (!lGate->Admitted()) {
        lGate.reset();
        DropBody(pParser, pAdmission);
        RefuseBusy(lMessage.keep_alive());
        return false;
    }

    THorseRequest lRequest;
    lRequest.FRaw.FBody = std::move(lMessage.body().Bytes);
    lRequest.FReceiver = std::move(lMessage.body().Receiver);
    lRequest.FReservation = &pAdmission.Reservation();
    const auto lType = lMessage.find(http::field::content_type);
    if (lType != lMessage.end())
        lRequest.FRaw.FContentType = TWire::WithoutCharset(QString::fromLatin1(
            lType->value().data(), static_cast<qsizetype>(lType->value().size())));
    THorseResponse lResponse;
    const std::string_view lTarget = ViewOf(lMessage.target());
    if (!FShared.Cors.IsEmpty()
        && FShared.Cors.IsPreflight(ViewOf(lMethod),
            lMessage.count(http::field::access_control_request_method) > 0, OriginOf(lMessage))
        && IsRoute(FShared.Routes, lTarget))
        TCorsPolicy::AnswerPreflight(lResponse);
    else
        Dispatch(FShared.Routes, ViewOf(lMethod), lTarget, lRequest, lResponse);

    const bool lKeepAlive
        = TWire::KeepsConnection(lMessage.keep_alive(), true, lResponse.StatusCode());
    return WriteResponse(lResponse, lKeepAlive) && lKeepAlive;
}

template<class TStream> void TSession<TStream>::Refuse(int pStatus)
{
    FHead.clear();
    FHeadOnly = false;
    TWire::AppendHead(FHead, pStatus, TWire::KeepsConnection(false, false, pStatus), QByteArray(),
        0, QByteArray(), FCors);
    if (Write(QByteArray()))
        Drain();
}

template<class TStream> void TSession<TStream>::RefuseBusy(bool pKeepAlive)
{
    FHead.clear();
    TWire::AppendHead(FHead, 500, TWire::KeepsConnection(pKeepAlive, false, 500), cBusyType,
        static_cast<std::size_t>(cBusyBody.size()), QByteArray(), FCors);
    if (Write(cBusyBody))
        Drain();
}

template<class TStream>
void TSession<TStream>::DropBody(TParser &pParser, TBodyAdmission &pAdmission)
{
    pParser.get().body().Bytes = QByteArray();
    pParser.get().body().Receiver.reset();
    pAdmission.SetReceiver(nullptr);
    pAdmission.Release();
}

template<class TStream>
void TSession<TStream>::RefuseTooLarge(TParser &pParser, TBodyAdmission &pAdmission)
{
    DropBody(pParser, pAdmission);
    const beast::string_view lTarget = pParser.get().target();
    const std::string_view lPath(lTarget.data(), std::min(lTarget.size(), lTarget.find('?')));
    THorseResponse lResponse;
    const TMemoryBudget lNoBudget;
    TWire::SetErrorPage(lResponse,
        (FShared.Budget ? *FShared.Budget : lNoBudget).RefusalText(pAdmission.Refused()),
        DecodePath(lPath));
    FHeadOnly = false;
    if (WriteResponse(lResponse, TWire::KeepsConnection(false, false, lResponse.StatusCode())))
        Drain();
}

template<class TStream> void TSession<TStream>::Drain()
{
    EndSending(FStream);
    FTimed.Phase(TWaitPhase::wpDrain);
    TErrorCode lError;
    std::array<char, 16 * 1024> lDiscard;
    while (!lError)
        FTimed.read_some(asio::buffer(lDiscard), lError);
}

template<class TStream>
bool TSession<TStream>::WriteResponse(const THorseResponse &pRes, bool pKeepAlive)
{
    QByteArray lContentType;
    QByteArray lDisposition;
    if (pRes.IsFile()) {
        lContentType = TWire::WithCharset(pRes.ContentTypeValue().isEmpty()
                ? TWire::ContentTypeOfFile(pRes.FileName())
                : pRes.ContentTypeValue().toUtf8());
        lDisposition = TWire::ContentDisposition(pRes.FileName());
    } else if (!pRes.ContentTypeValue().isEmpty()) {
        lContentType = TWire::WithCharset(pRes.ContentTypeValue().toUtf8());
    } else if (!pRes.Body().isEmpty()) {
        lContentType = cTextHtml;
    }
    if (QIODevice *lStream = pRes.Stream())
        return WriteStream(pRes, pKeepAlive, lContentType, lDisposition, *lStream);
    FHead.clear();
    TWire::AppendHead(FHead, pRes.StatusCode(), pKeepAlive, lContentType,
        static_cast<std::size_t>(pRes.Body().size()), lDisposition, pRes.Headers(), FCors);
    return Write(pRes.Body());
}

template<class TStream>
bool TSession<TStream>::WriteStream(const THorseResponse &pRes, bool pKeepAlive,
    const QByteArray &pContentType, const QByteArray &pDisposition, QIODevice &pStream)
{
    // A stream of unknown size is read whole first: the head states its length.
    const bool lSequential = pStream.isSequential();
    const QByteArray lWhole = lSequential ? pStream.readAll() : QByteArray();
    const qint64 lSize = lSequential ? lWhole.size() : pStream.size();
    if (!lSequential && !pStream.seek(0))
        return false;
    FHead.clear();
    TWire::AppendHead(FHead, pRes.StatusCode(), pKeepAlive, pContentType,
        static_cast<std::size_t>(lSize), pDisposition, pRes.Headers(), FCors);
    return Write(lWhole) && (lSequential || FHeadOnly || CopyStream(pStream, lSize));
}

template<class TStream> bool TSession<TStream>::Write(const QByteArray &pBody)
{
    const TPartialWrites<TStream> lPartial(
        FStream, FHeadOnly ? 0 : static_cast<std::uint64_t>(pBody.size()));
    TErrorCode lError;
    const std::array<asio::const_buffer, 2> lBuffers { asio::buffer(FHead),
        asio::buffer(pBody.constData(), FHeadOnly ? 0 : static_cast<std::size_t>(pBody.size())) };
    FTimed.Phase(TWaitPhase::wpSend);
    Sent(asio::write(FTimed, lBuffers, lError), FHead.size());
    return !lError;
}

template<class TStream> bool TSession<TStream>::CopyStream(QIODevice &pStream, qint64 pSize)
{
    // One chunk, reused: a stream that decodes or reads as it goes fills it while
    // the previous chunk is still on its way in the socket's buffers.
    QByteArray lChunk(static_cast<qsizetype>(std::min(pSize, cFileChunk)), Qt::Uninitialized);
    const TPartialWrites<TStream> lPartial(FStream, static_cast<std::uint64_t>(pSize));
    qint64 lLeft = pSize;
    while (lLeft > 0) {
        const qint64 lRead = pStream.read(lChunk.data(), std::min(lLeft, cFileChunk));
        if (lRead <= 0)
            return false;
        lLeft -= lRead;
        TErrorCode lError;
        Sent(asio::write(
                 FTimed, asio::buffer(lChunk.constData(), static_cast<std::size_t>(lRead)), lError),
            0);
        if (lError)
            return false;
    }
    return true;
}

template<class TStream> void TSession<TStream>::HeadRead()
{
    FAnswer.Status = 0;
    FAnswer.BodyBytes = 0;
    if (!FShared.AccessLog)
        return;
    // Asked once per connection, and before a refusal's drain, after which the client
    // may be gone.
    if (FPeer.empty())
        FPeer = PeerOf(FStream);
    FAnswer.Time = std::chrono::system_clock::now();
    FAnswerStart = std::chrono::steady_clock::now();
}

template<class TStream> void TSession<TStream>::Sent(std::size_t pBytes, std::size_t pHeadBytes)
{
    // Every answer's head starts "HTTP/1.1 " and its status.
    if (pHeadBytes > 0) {
        constexpr std::size_t cStatusAt = 9;
        const char *lEnd = FHead.data() + FHead.size();
        if (FHead.size() > cStatusAt)
            std::from_chars(FHead.data() + cStatusAt, lEnd, FAnswer.Status);
    }
    FAnswer.BodyBytes += pBytes > pHeadBytes ? pBytes - pHeadBytes : 0;
    if (FShared.AccessLog)
        FAnswerEnd = std::chrono::steady_clock::now();
}

template<class TStream> void TSession<TStream>::Answered(const http::request_header<> *pHead)
{
    if (FAnswer.Status == 0)
        return;
    if (FShared.Counts)
        FShared.Counts->Count(FAnswer.Status);
    if (!FShared.AccessLog) {
        FAnswer.Status = 0;
        return;
    }
    // A line that cannot be queued (out of memory) is lost; the answer is not.
    try {
        FAnswer.Client = FPeer;
        const auto lField = [pHead](http::field pName) {
            const auto lFound = pHead->find(pName);
            return lFound == pHead->end() ? std::string_view() : ViewOf(lFound->value());
        };
        FAnswer.Method = pHead ? ViewOf(pHead->method_string()) : std::string_view();
        FAnswer.Target = pHead ? ViewOf(pHead->target()) : std::string_view();
        FAnswer.Version = pHead ? pHead->version() : 11;
        FAnswer.Referer = pHead ? lField(http::field::referer) : std::string_view();
        FAnswer.UserAgent = pHead ? lField(http::field::user_agent) : std::string_view();
        FAnswer.Milliseconds
            = std::chrono::duration_cast<std::chrono::milliseconds>(FAnswerEnd - FAnswerStart)
                  .count();
        FShared.AccessLog->Add(FAnswer);
    } catch (...) {
    }
    FAnswer.Status = 0;
}

} // namespace THorseSession
