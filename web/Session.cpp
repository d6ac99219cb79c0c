#include "Session.h"

#include "DispatchGate.h"
#include "RequestHead.h"
#include "RouteTree.h"
#include "Wire.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <optional>
#include <string_view>

#include <boost/asio/buffer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/read.hpp>

namespace THorseSession {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;

namespace {

constexpr qint64 cFileChunk = cHorseStreamPiece;
// Answers larger than this are written with partial writes allowed (see
// TConnectionStream::AllowPartialWrites); smaller ones go into the socket's buffer in one
// call anyway.
constexpr std::size_t cPartialWritesFrom = 64 * 1024;

const QByteArray cTextHtml = QByteArrayLiteral("text/html; charset=utf-8");

// Partial writes while it lives, for a write of pSize bytes large enough to need them.
class TPartialWrites
{
public:
    TPartialWrites(TConnectionStream &pStream, std::uint64_t pSize)
        : FStream(pStream)
        , FOn(pSize >= cPartialWritesFrom)
    {
        if (FOn)
            FStream.AllowPartialWrites(true);
    }
    ~TPartialWrites()
    {
        if (FOn)
            FStream.AllowPartialWrites(false);
    }
    TPartialWrites(const TPartialWrites &) = delete;
    TPartialWrites &operator=(const TPartialWrites &) = delete;

private:
    TConnectionStream &FStream;
    bool FOn;
};

} // namespace

TSession::TSession(const TShared &pShared, TConnectionStream &pStream, TDeadline &pDeadline)
    : FShared(pShared)
    , FStream(pStream)
    , FTimed(pStream, pShared.Settings.Timeouts, pDeadline)
{
    // Beast reads as much as the buffer has room for, and no less than 512 bytes: a
    // buffer sized for request heads would take an upload's body 512 bytes per system call.
    FBuffer.reserve(cReadBufferSize);
}

void TSession::Run()
{
    while (ServeOne()) { }
    FStream.EndSending();
}

bool TSession::ServeOne()
{
    // Declared before the parser, so the body's reservation is returned after the
    // body itself has gone, however the request ends.
    TBodyAdmission lAdmission(FShared.Budget);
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
    if (!FShared.Settings.Cors.IsEmpty()
        && (lError || !FShared.Settings.Cors.IsClosed(ViewOf(lParser.get().target()))))
        FShared.Settings.Cors.AddAnswerHeaders(
            FCors, !lError ? OriginOf(lParser.get()) : std::nullopt);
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

bool TSession::ReadBody(TParser &pParser, TBodyAdmission &pAdmission)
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

void TSession::ReadRest(TParser &pParser, TErrorCode &pError)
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

bool TSession::Answer(TParser &pParser, TBodyAdmission &pAdmission)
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
    lRequest.FHeaderOf = [&lMessage](std::string_view pName) -> std::optional<QByteArray> {
        const auto lFound = lMessage.find(beast::string_view(pName.data(), pName.size()));
        if (lFound == lMessage.end())
            return std::nullopt;
        return QByteArray(lFound->value().data(), static_cast<qsizetype>(lFound->value().size()));
    };
    THorseResponse lResponse;
    const std::string_view lTarget = ViewOf(lMessage.target());
    if (!FShared.Settings.Cors.IsEmpty()
        && FShared.Settings.Cors.IsPreflight(ViewOf(lMethod),
            lMessage.count(http::field::access_control_request_method) > 0, OriginOf(lMessage))
        && IsRoute(FShared.Routes, lTarget) && !FShared.Settings.Cors.IsClosed(lTarget))
        TCorsPolicy::AnswerPreflight(lResponse);
    else
        Dispatch(FShared.Routes, ViewOf(lMethod), lTarget, lRequest, lResponse);

    const bool lKeepAlive
        = TWire::KeepsConnection(lMessage.keep_alive(), true, lResponse.StatusCode());
    return WriteResponse(lResponse, lKeepAlive) && lKeepAlive;
}

void TSession::Refuse(int pStatus)
{
    FHead.clear();
    FHeadOnly = false;
    TWire::AppendHead(FHead, pStatus, TWire::KeepsConnection(false, false, pStatus), QByteArray(),
        0, QByteArray(), FCors);
    if (Write(QByteArray()))
        Drain();
}

void TSession::RefuseBusy(bool pKeepAlive)
{
    FHead.clear();
    TWire::AppendHead(FHead, 500, TWire::KeepsConnection(pKeepAlive, false, 500), cBusyType,
        static_cast<std::size_t>(cBusyBody.size()), QByteArray(), FCors);
    if (Write(cBusyBody))
        Drain();
}

void TSession::DropBody(TParser &pParser, TBodyAdmission &pAdmission)
{
    pParser.get().body().Bytes = QByteArray();
    pParser.get().body().Receiver.reset();
    pAdmission.SetReceiver(nullptr);
    pAdmission.Release();
}

void TSession::RefuseTooLarge(TParser &pParser, TBodyAdmission &pAdmission)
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

void TSession::Drain()
{
    FStream.EndSending();
    FTimed.Phase(TWaitPhase::wpDrain);
    TErrorCode lError;
    std::array<char, 16 * 1024> lDiscard;
    while (!lError)
        FTimed.read_some(asio::buffer(lDiscard), lError);
}

bool TSession::WriteResponse(const THorseResponse &pRes, bool pKeepAlive)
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

bool TSession::WriteStream(const THorseResponse &pRes, bool pKeepAlive,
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

bool TSession::Write(const QByteArray &pBody)
{
    const TPartialWrites lPartial(
        FStream, FHeadOnly ? 0 : static_cast<std::uint64_t>(pBody.size()));
    TErrorCode lError;
    const std::array<asio::const_buffer, 2> lBuffers { asio::buffer(FHead),
        asio::buffer(pBody.constData(), FHeadOnly ? 0 : static_cast<std::size_t>(pBody.size())) };
    FTimed.Phase(TWaitPhase::wpSend);
    Sent(asio::write(FTimed, lBuffers, lError), FHead.size());
    return !lError;
}

bool TSession::CopyStream(QIODevice &pStream, qint64 pSize)
{
    // One chunk, reused: a stream that decodes or reads as it goes fills it while
    // the previous chunk is still on its way in the socket's buffers.
    QByteArray lChunk(static_cast<qsizetype>(std::min(pSize, cFileChunk)), Qt::Uninitialized);
    const TPartialWrites lPartial(FStream, static_cast<std::uint64_t>(pSize));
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

void TSession::HeadRead()
{
    FAnswer.Status = 0;
    FAnswer.BodyBytes = 0;
    if (!FShared.Settings.AccessLog)
        return;
    // Asked once per connection, and before a refusal's drain, after which the client
    // may be gone.
    if (FPeer.empty())
        FPeer = FStream.Peer();
    FAnswer.Time = std::chrono::system_clock::now();
    FAnswerStart = std::chrono::steady_clock::now();
}

void TSession::Sent(std::size_t pBytes, std::size_t pHeadBytes)
{
    // Every answer's head starts "HTTP/1.1 " and its status.
    if (pHeadBytes > 0) {
        constexpr std::size_t cStatusAt = 9;
        const char *lEnd = FHead.data() + FHead.size();
        if (FHead.size() > cStatusAt)
            std::from_chars(FHead.data() + cStatusAt, lEnd, FAnswer.Status);
    }
    FAnswer.BodyBytes += pBytes > pHeadBytes ? pBytes - pHeadBytes : 0;
    if (FShared.Settings.AccessLog)
        FAnswerEnd = std::chrono::steady_clock::now();
}

void TSession::Answered(const TRequestHeader *pHead)
{
    if (FAnswer.Status == 0)
        return;
    if (FShared.Settings.Counts)
        FShared.Settings.Counts->Count(FAnswer.Status);
    if (!FShared.Settings.AccessLog) {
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
        FShared.Settings.AccessLog->Add(FAnswer);
    } catch (...) {
    }
    FAnswer.Status = 0;
}

} // namespace THorseSession
