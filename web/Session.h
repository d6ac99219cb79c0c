#pragma once

// One connection's requests, read, dispatched and answered one after the other.
// Written against a synchronous stream so that the same code serves a client's
// socket and a buffer of raw bytes (ServeConnectionBytes). Internal to web/.

#include "Cors.h"
#include "Deadline.h"
#include "Message.h"
#include "RouteTree.h"
#include "Wire.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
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
// What a declared Content-Length may reserve up front; larger bodies grow as they arrive.
constexpr std::uint64_t cMaxReserve = 64 * 1024 * 1024;
constexpr qint64 cFileChunk = 256 * 1024;
// What is read and dropped after refusing a malformed request, before closing.
constexpr std::size_t cMaxDrain = 1024 * 1024;

// A request body read straight into a QByteArray, which handlers share without a copy.
struct TByteArrayBody
{
    using value_type = QByteArray;

    class reader
    {
    public:
        template<bool isRequest, class Fields>
        reader(http::header<isRequest, Fields> &, value_type &pBody)
            : FBody(pBody)
        {
        }

        void init(const boost::optional<std::uint64_t> &pLength, TErrorCode &pError)
        {
            if (pLength)
                FBody.reserve(static_cast<qsizetype>(std::min(*pLength, cMaxReserve)));
            pError = {};
        }

        template<class ConstBufferSequence>
        std::size_t put(const ConstBufferSequence &pBuffers, TErrorCode &pError)
        {
            std::size_t lTotal = 0;
            for (const auto lBuffer : beast::buffers_range_ref(pBuffers)) {
                FBody.append(static_cast<const char *>(lBuffer.data()),
                    static_cast<qsizetype>(lBuffer.size()));
                lTotal += lBuffer.size();
            }
            pError = {};
            return lTotal;
        }

        void finish(TErrorCode &pError) { pError = {}; }

    private:
        value_type &FBody;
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

// What every connection of one server shares.
struct TShared
{
    const TRouteTree &Routes;
    // Requests from routing until their answer is handed to the stream (at most cMaxInDispatch).
    std::atomic<int> &InDispatch;
    // The largest request body taken; a larger one is refused before it is read.
    std::uint64_t BodyBound = std::numeric_limits<std::uint64_t>::max();
    // Which pages of other origins may call, and the headers that say so.
    TCorsPolicy Cors {};
    // How long each wait on the client may last before the connection is closed.
    THorseTimeouts Timeouts = {};
};

// The answer to an upload above TShared::BodyBound.
inline void SetTooLargePage(THorseResponse &pRes, std::uint64_t pBound, const QString &pPath)
{
    TWire::SetErrorPage(pRes,
        QStringLiteral("The upload is too large for the memory available: this server takes "
                       "uploads of at most %1 bytes (%2 MiB).")
            .arg(pBound)
            .arg(pBound / (1024 * 1024)),
        pPath);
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
// SyncWriteStream), with a free function EndSending(TStream &) that ends our
// sending side (a socket's shutdown_send). Every read and write goes through
// FTimed, which keeps pDeadline: a wait on the client that outlasts its timeout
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
    // Checks the framing of a request whose head has been read, then reads its
    // body; false (after refusing it, if it deserves an answer) when it cannot be served.
    bool ReadBody(TParser &pParser);
    // Answers a request read in full.
    bool Answer(TParser &pParser);
    // Answers a request that the connection cannot serve, then closes: what the
    // client sends after it is read (within reason) and dropped.
    void Refuse(int pStatus);
    void RefuseTooLarge(const TParser &pParser);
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
    static constexpr std::size_t cReadBufferSize = 64 * 1024;
    beast::flat_buffer FBuffer;
    std::string FHead;
    // Whether the request being answered is a HEAD (the answer without its body).
    bool FHeadOnly = false;
    // The headers of TShared::Cors that every answer to the current request carries.
    THorseHeaders FCors;
};

template<class TStream> bool TSession<TStream>::ServeOne()
{
    TParser lParser;
    // Beast 1.74 compares a Content-Length against an absent limit as exceeded: the
    // bound is always a number (the largest one when there is no bound).
    lParser.body_limit(FShared.BodyBound);
    TErrorCode lError;
    FHeadOnly = false;
    FTimed.Phase(FFirst || FBuffer.size() > 0 ? TWaitPhase::wpHead : TWaitPhase::wpIdle);
    FFirst = false;
    http::read_header(FTimed, FBuffer, lParser, lError);
    FCors.clear();
    if (!FShared.Cors.IsEmpty()) {
        const bool lHeadRead = !lError || lError == http::error::body_limit;
        FShared.Cors.AddAnswerHeaders(FCors, lHeadRead ? OriginOf(lParser.get()) : std::nullopt);
    }
    if (lError == http::error::body_limit) {
        RefuseTooLarge(lParser);
        return false;
    }
    if (lError) {
        if (lError == http::error::header_limit)
            Refuse(431);
        else if (IsMalformed(lError))
            Refuse(400);
        return false;
    }
    return ReadBody(lParser) && Answer(lParser);
}

template<class TStream> bool TSession<TStream>::ReadBody(TParser &pParser)
{
    const auto &lHeader = pParser.get();
    const auto lEncoding = lHeader.find(http::field::transfer_encoding);
    if (lEncoding != lHeader.end() && !IsChunkedOnly(lEncoding->value())) {
        Refuse(400);
        return false;
    }
    if ((lHeader.method() == http::verb::post || lHeader.method() == http::verb::put)
        && lEncoding == lHeader.end() && !pParser.content_length()) {
        Refuse(411);
        return false;
    }
    if (pParser.is_done())
        return true;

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
    http::read(FTimed, FBuffer, pParser, lError);
    if (lError == http::error::body_limit)
        RefuseTooLarge(pParser);
    else if (lError && IsMalformed(lError))
        Refuse(400);
    return !lError;
}

template<class TStream> bool TSession<TStream>::Answer(TParser &pParser)
{
    FTimed.Phase(TWaitPhase::wpNone);
    auto &lMessage = pParser.get();
    const beast::string_view lMethod = lMessage.method_string();
    FHeadOnly = MethodOf(std::string_view(lMethod.data(), lMethod.size())) == THorseMethod::hmHead;

    // The gate counts from routing until the answer is handed to the stream.
    const TDispatchGate lGate(FShared.InDispatch);
    if (!lGate.Admitted()) {
        FHead.clear();
        TWire::AppendHead(FHead, 500, TWire::KeepsConnection(lMessage.keep_alive(), false, 500),
            cBusyType, static_cast<std::size_t>(cBusyBody.size()), QByteArray(), FCors);
        Write(cBusyBody);
        return false;
    }

    THorseRequest lRequest;
    lRequest.FRaw.FBody = std::move(lMessage.body());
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

template<class TStream> void TSession<TStream>::RefuseTooLarge(const TParser &pParser)
{
    const beast::string_view lTarget = pParser.get().target();
    const std::string_view lPath(lTarget.data(), std::min(lTarget.size(), lTarget.find('?')));
    THorseResponse lResponse;
    SetTooLargePage(lResponse, FShared.BodyBound, DecodePath(lPath));
    FHeadOnly = false;
    if (WriteResponse(lResponse, TWire::KeepsConnection(false, false, lResponse.StatusCode())))
        Drain();
}

template<class TStream> void TSession<TStream>::Drain()
{
    // Closing with unread input would reset the connection and could destroy the
    // answer before the client reads it: end our side, then take what the client
    // still sends (within reason) until it closes.
    EndSending(FStream);
    FTimed.Phase(TWaitPhase::wpDrain);
    TErrorCode lError;
    std::array<char, 16 * 1024> lDiscard;
    std::size_t lTotal = 0;
    while (!lError && lTotal < cMaxDrain)
        lTotal += FTimed.read_some(asio::buffer(lDiscard), lError);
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
    TErrorCode lError;
    const std::array<asio::const_buffer, 2> lBuffers { asio::buffer(FHead),
        asio::buffer(pBody.constData(), FHeadOnly ? 0 : static_cast<std::size_t>(pBody.size())) };
    FTimed.Phase(TWaitPhase::wpSend);
    asio::write(FTimed, lBuffers, lError);
    return !lError;
}

template<class TStream> bool TSession<TStream>::CopyStream(QIODevice &pStream, qint64 pSize)
{
    QByteArray lChunk;
    qint64 lLeft = pSize;
    while (lLeft > 0) {
        lChunk = pStream.read(std::min(lLeft, cFileChunk));
        if (lChunk.isEmpty())
            return false;
        lLeft -= lChunk.size();
        TErrorCode lError;
        asio::write(FTimed,
            asio::buffer(lChunk.constData(), static_cast<std::size_t>(lChunk.size())), lError);
        if (lError)
            return false;
    }
    return true;
}

} // namespace THorseSession
