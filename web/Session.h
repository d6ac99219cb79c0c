#pragma once

// One connection's requests, read, dispatched and answered one after the other.
// Written against a synchronous stream so that the same code serves a client's
// socket and a buffer of raw bytes (ServeConnectionBytes). Internal to web/.

#include "Horse.h"
#include "RouteTree.h"
#include "Wire.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include <QBuffer>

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

inline bool IsChunkedOnly(beast::string_view pTransferEncoding)
{
    const http::token_list lCodings { pTransferEncoding };
    auto lIt = lCodings.begin();
    if (lIt == lCodings.end() || !beast::iequals(*lIt, "chunked"))
        return false;
    return ++lIt == lCodings.end();
}

// A request that HTTP says deserves a 400 (as opposed to a client that went away).
inline bool IsMalformed(const TErrorCode &pError)
{
    return pError.category() == http::make_error_code(http::error::bad_target).category()
        && pError != http::error::end_of_stream && pError != http::error::partial_message;
}

inline bool ExpectsContinue(beast::string_view pExpect)
{
    const std::string_view lValue(pExpect.data(), pExpect.size());
    std::string lLower(lValue);
    std::transform(lLower.begin(), lLower.end(), lLower.begin(),
        [](unsigned char lChar) { return static_cast<char>(std::tolower(lChar)); });
    return lLower.find("100-continue") != std::string::npos;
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
};

// TStream: a synchronous read and write stream (Asio's SyncReadStream and
// SyncWriteStream), with a free function EndSending(TStream &) that ends our
// sending side (a socket's shutdown_send).
template<class TStream> class TSession : public THorseResponseWriter
{
public:
    TSession(const TShared &pShared, TStream &pStream)
        : FShared(pShared)
        , FStream(pStream)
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

    void WriteFile(const THorseResponse &pRes, const QByteArray &pContentType,
        const QByteArray &pDisposition, QIODevice &pStream) override;

private:
    // Reads and answers one request; false when the connection ends after it.
    bool ServeOne();
    bool Answer(TParser &pParser);
    void AnswerError(int pStatus);
    bool Write(const QByteArray &pBody);
    bool WriteChunks(QIODevice &pStream, qint64 pSize);

    const TShared &FShared;
    TStream &FStream;
    static constexpr std::size_t cReadBufferSize = 64 * 1024;
    beast::flat_buffer FBuffer;
    std::string FHead;
    // Of the request being answered.
    bool FKeepAlive = false;
    bool FHeadOnly = false;
    bool FWriteFailed = false;
};

template<class TStream> bool TSession<TStream>::ServeOne()
{
    TParser lParser;
    // No limit; boost::none would do, but Beast 1.74 compares a Content-Length
    // against an empty limit as exceeded.
    lParser.body_limit(std::numeric_limits<std::uint64_t>::max());
    TErrorCode lError;
    http::read_header(FStream, FBuffer, lParser, lError);
    if (lError) {
        if (lError == http::error::header_limit)
            AnswerError(431);
        else if (IsMalformed(lError))
            AnswerError(400);
        return false;
    }

    const auto &lHeader = lParser.get();
    const auto lEncoding = lHeader.find(http::field::transfer_encoding);
    if (lEncoding != lHeader.end() && !IsChunkedOnly(lEncoding->value())) {
        AnswerError(400);
        return false;
    }
    if ((lHeader.method() == http::verb::post || lHeader.method() == http::verb::put)
        && lEncoding == lHeader.end() && !lParser.content_length()) {
        AnswerError(411);
        return false;
    }

    if (!lParser.is_done()) {
        const auto lExpect = lHeader.find(http::field::expect);
        if (lExpect != lHeader.end() && ExpectsContinue(lExpect->value())) {
            static constexpr std::string_view cContinue = "HTTP/1.1 100 Continue\r\n\r\n";
            asio::write(FStream, asio::buffer(cContinue.data(), cContinue.size()), lError);
            if (lError)
                return false;
        }
        http::read(FStream, FBuffer, lParser, lError);
        if (lError) {
            if (IsMalformed(lError))
                AnswerError(400);
            return false;
        }
    }
    return Answer(lParser);
}

template<class TStream> bool TSession<TStream>::Answer(TParser &pParser)
{
    auto &lMessage = pParser.get();
    FKeepAlive = lMessage.keep_alive();
    FWriteFailed = false;

    std::string lMethod(lMessage.method_string());
    for (char &lChar : lMethod)
        if (lChar >= 'a' && lChar <= 'z')
            lChar = static_cast<char>(lChar - 'a' + 'A');
    FHeadOnly = lMethod == "HEAD";

    // The gate counts from routing until the response is written.
    struct TGate
    {
        std::atomic<int> &Count;
        ~TGate() { --Count; }
    } lGate { FShared.InDispatch };
    if (++FShared.InDispatch > cMaxInDispatch) {
        FHead.clear();
        TWire::AppendHead(FHead, 500, cBusyType, static_cast<std::size_t>(cBusyBody.size()), false,
            THorseResponse());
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
    lResponse.FWriter = this;
    const beast::string_view lTarget = lMessage.target();
    Dispatch(FShared.Routes, lMethod, std::string_view(lTarget.data(), lTarget.size()), lRequest,
        lResponse);

    if (lResponse.Sent())
        return FKeepAlive && !FWriteFailed && lResponse.StatusCode() != 404;

    FKeepAlive = FKeepAlive && lResponse.StatusCode() != 404;
    const QByteArray &lBody = lResponse.Body();
    QByteArray lContentType;
    if (!lResponse.ContentTypeValue().isEmpty())
        lContentType = TWire::WithCharset(lResponse.ContentTypeValue().toUtf8());
    else if (!lBody.isEmpty())
        lContentType = cTextHtml;
    FHead.clear();
    TWire::AppendHead(FHead, lResponse.StatusCode(), lContentType,
        static_cast<std::size_t>(lBody.size()), FKeepAlive, lResponse);
    return Write(lBody) && FKeepAlive;
}

template<class TStream> void TSession<TStream>::AnswerError(int pStatus)
{
    FHead.clear();
    FHeadOnly = false;
    TWire::AppendHead(FHead, pStatus, QByteArray(), 0, false, THorseResponse());
    if (!Write(QByteArray()))
        return;
    // Closing with unread input would reset the connection and could destroy the
    // answer before the client reads it: end our side, then take what the client
    // still sends (within reason) until it closes.
    EndSending(FStream);
    TErrorCode lError;
    std::array<char, 16 * 1024> lDiscard;
    std::size_t lTotal = 0;
    while (!lError && lTotal < cMaxDrain)
        lTotal += FStream.read_some(asio::buffer(lDiscard), lError);
}

template<class TStream> bool TSession<TStream>::Write(const QByteArray &pBody)
{
    TErrorCode lError;
    const std::array<asio::const_buffer, 2> lBuffers { asio::buffer(FHead),
        asio::buffer(pBody.constData(), FHeadOnly ? 0 : static_cast<std::size_t>(pBody.size())) };
    asio::write(FStream, lBuffers, lError);
    return !lError;
}

template<class TStream> bool TSession<TStream>::WriteChunks(QIODevice &pStream, qint64 pSize)
{
    QByteArray lChunk;
    qint64 lLeft = pSize;
    while (lLeft > 0) {
        lChunk = pStream.read(std::min(lLeft, cFileChunk));
        if (lChunk.isEmpty())
            return false;
        lLeft -= lChunk.size();
        TErrorCode lError;
        asio::write(FStream,
            asio::buffer(lChunk.constData(), static_cast<std::size_t>(lChunk.size())), lError);
        if (lError)
            return false;
    }
    return true;
}

template<class TStream>
void TSession<TStream>::WriteFile(const THorseResponse &pRes, const QByteArray &pContentType,
    const QByteArray &pDisposition, QIODevice &pStream)
{
    FKeepAlive = FKeepAlive && pRes.StatusCode() != 404;
    bool lWritten = false;
    if (const auto *lBuffer = qobject_cast<QBuffer *>(&pStream)) {
        const QByteArray &lData = lBuffer->buffer();
        FHead.clear();
        TWire::AppendHead(FHead, pRes.StatusCode(), pContentType,
            static_cast<std::size_t>(lData.size()), FKeepAlive, pRes, pDisposition);
        lWritten = Write(lData);
    } else if (pStream.isSequential()) {
        const QByteArray lData = pStream.readAll();
        FHead.clear();
        TWire::AppendHead(FHead, pRes.StatusCode(), pContentType,
            static_cast<std::size_t>(lData.size()), FKeepAlive, pRes, pDisposition);
        lWritten = Write(lData);
    } else {
        const qint64 lSize = pStream.size();
        FHead.clear();
        TWire::AppendHead(FHead, pRes.StatusCode(), pContentType, static_cast<std::size_t>(lSize),
            FKeepAlive, pRes, pDisposition);
        lWritten
            = pStream.seek(0) && Write(QByteArray()) && (FHeadOnly || WriteChunks(pStream, lSize));
    }
    if (!lWritten) {
        FWriteFailed = true;
        throw TException(QStringLiteral("The file could not be sent to the client."));
    }
}

} // namespace THorseSession
