#include "Server.h"

#include "Horse.h"
#include "RouteTree.h"
#include "Thread.h"
#include "Wire.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <limits>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QBuffer>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/rfc7230.hpp>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;
using TErrorCode = boost::system::error_code;

namespace {

constexpr int cBacklog = 15;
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

const QByteArray cTextHtml = QByteArrayLiteral("text/html; charset=utf-8");
const QByteArray cBusyType = QByteArrayLiteral("text/html; charset=ISO-8859-1");
const QByteArray cBusyBody = QByteArrayLiteral(
    "Maximum number of concurrent connections exceeded.  Please try again later");

struct TConnection
{
    explicit TConnection(tcp::socket pSocket)
        : Socket(std::move(pSocket))
    {
    }
    tcp::socket Socket;
    std::thread Thread;
    bool Done = false; // guarded by the server's lock; the socket is closed once set
};

struct TListener
{
    asio::io_context Io { 1 };
    tcp::acceptor Acceptor { Io };
    std::thread Thread;
};

bool IsChunkedOnly(beast::string_view pTransferEncoding)
{
    const http::token_list lCodings { pTransferEncoding };
    auto lIt = lCodings.begin();
    if (lIt == lCodings.end() || !beast::iequals(*lIt, "chunked"))
        return false;
    return ++lIt == lCodings.end();
}

// A request that HTTP says deserves a 400 (as opposed to a client that went away).
bool IsMalformed(const TErrorCode &pError)
{
    return pError.category() == http::make_error_code(http::error::bad_target).category()
        && pError != http::error::end_of_stream && pError != http::error::partial_message;
}

bool ExpectsContinue(beast::string_view pExpect)
{
    const std::string_view lValue(pExpect.data(), pExpect.size());
    std::string lLower(lValue);
    std::transform(lLower.begin(), lLower.end(), lLower.begin(),
        [](unsigned char lChar) { return static_cast<char>(std::tolower(lChar)); });
    return lLower.find("100-continue") != std::string::npos;
}

} // namespace

class THorseServer::TImpl
{
public:
    explicit TImpl(const TRouteTree &pRoutes)
        : FRoutes(pRoutes)
    {
    }

    void Start(const QString &pHost, uint16_t pPort);
    void Stop();

private:
    class TSession;

    void Accept(TListener &pListener);
    void AddConnection(tcp::socket pSocket);
    void Serve(TConnection &pConnection);
    void Finish(TConnection &pConnection);

    const TRouteTree &FRoutes;
    // Owns the accepted sockets, which are only used with blocking calls; never run.
    asio::io_context FSocketIo;
    std::vector<std::unique_ptr<TListener>> FListeners;
    std::mutex FLock;
    std::list<TConnection> FConnections; // guarded by FLock
    std::size_t FLive = 0; // guarded by FLock
    std::atomic<int> FInDispatch { 0 };

    friend class TSession;
};

// One connection's requests, one after the other, on its own thread.
class THorseServer::TImpl::TSession : public THorseResponseWriter
{
public:
    TSession(TImpl &pServer, tcp::socket &pSocket)
        : FServer(pServer)
        , FSocket(pSocket)
    {
        // Beast reads as much as the buffer has room for, and no less than 512
        // bytes: a buffer sized for request heads would take an upload's body
        // 512 bytes per system call.
        FBuffer.reserve(cReadBufferSize);
    }

    void Run();

    void WriteFile(const THorseResponse &pRes, const QByteArray &pContentType,
        const QByteArray &pDisposition, QIODevice &pStream) override;

private:
    // Reads and answers one request; false when the connection ends after it.
    bool ServeOne();
    bool Answer(TParser &pParser);
    void AnswerError(int pStatus);
    bool Write(const QByteArray &pBody);
    bool WriteChunks(QIODevice &pStream, qint64 pSize);

    TImpl &FServer;
    tcp::socket &FSocket;
    static constexpr std::size_t cReadBufferSize = 64 * 1024;
    beast::flat_buffer FBuffer;
    std::string FHead;
    // Of the request being answered.
    bool FKeepAlive = false;
    bool FHeadOnly = false;
    bool FWriteFailed = false;
};

void THorseServer::TImpl::TSession::Run()
{
    TErrorCode lError;
    FSocket.set_option(tcp::no_delay(true), lError);
    while (ServeOne()) { }
    FSocket.shutdown(tcp::socket::shutdown_send, lError);
}

bool THorseServer::TImpl::TSession::ServeOne()
{
    TParser lParser;
    // No limit; boost::none would do, but Beast 1.74 compares a Content-Length
    // against an empty limit as exceeded.
    lParser.body_limit(std::numeric_limits<std::uint64_t>::max());
    TErrorCode lError;
    http::read_header(FSocket, FBuffer, lParser, lError);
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
            asio::write(FSocket, asio::buffer(cContinue.data(), cContinue.size()), lError);
            if (lError)
                return false;
        }
        http::read(FSocket, FBuffer, lParser, lError);
        if (lError) {
            if (IsMalformed(lError))
                AnswerError(400);
            return false;
        }
    }
    return Answer(lParser);
}

bool THorseServer::TImpl::TSession::Answer(TParser &pParser)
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
    } lGate { FServer.FInDispatch };
    if (++FServer.FInDispatch > cMaxInDispatch) {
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
    Dispatch(FServer.FRoutes, lMethod, std::string_view(lTarget.data(), lTarget.size()), lRequest,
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

void THorseServer::TImpl::TSession::AnswerError(int pStatus)
{
    FHead.clear();
    FHeadOnly = false;
    TWire::AppendHead(FHead, pStatus, QByteArray(), 0, false, THorseResponse());
    if (!Write(QByteArray()))
        return;
    // Closing with unread input would reset the connection and could destroy the
    // answer before the client reads it: end our side, then take what the client
    // still sends (within reason) until it closes.
    TErrorCode lError;
    FSocket.shutdown(tcp::socket::shutdown_send, lError);
    std::array<char, 16 * 1024> lDiscard;
    std::size_t lTotal = 0;
    while (!lError && lTotal < cMaxDrain)
        lTotal += FSocket.read_some(asio::buffer(lDiscard), lError);
}

bool THorseServer::TImpl::TSession::Write(const QByteArray &pBody)
{
    TErrorCode lError;
    const std::array<asio::const_buffer, 2> lBuffers { asio::buffer(FHead),
        asio::buffer(pBody.constData(), FHeadOnly ? 0 : static_cast<std::size_t>(pBody.size())) };
    asio::write(FSocket, lBuffers, lError);
    return !lError;
}

bool THorseServer::TImpl::TSession::WriteChunks(QIODevice &pStream, qint64 pSize)
{
    QByteArray lChunk;
    qint64 lLeft = pSize;
    while (lLeft > 0) {
        lChunk = pStream.read(std::min(lLeft, cFileChunk));
        if (lChunk.isEmpty())
            return false;
        lLeft -= lChunk.size();
        TErrorCode lError;
        asio::write(FSocket,
            asio::buffer(lChunk.constData(), static_cast<std::size_t>(lChunk.size())), lError);
        if (lError)
            return false;
    }
    return true;
}

void THorseServer::TImpl::TSession::WriteFile(const THorseResponse &pRes,
    const QByteArray &pContentType, const QByteArray &pDisposition, QIODevice &pStream)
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

void THorseServer::TImpl::Start(const QString &pHost, uint16_t pPort)
{
    std::vector<tcp::endpoint> lEndpoints;
    bool lWildcard = pHost == QStringLiteral("0.0.0.0");
    if (lWildcard) {
        lEndpoints.emplace_back(tcp::v4(), pPort);
        lEndpoints.emplace_back(tcp::v6(), pPort);
    } else {
        TErrorCode lError;
        const std::string lHost = pHost.toStdString();
        asio::ip::address lAddress = asio::ip::make_address(lHost, lError);
        if (lError) {
            tcp::resolver lResolver(FSocketIo);
            const auto lResults = lResolver.resolve(lHost, std::string(), lError);
            if (lError || lResults.empty())
                throw TException(QString::fromStdString(lError.message()));
            lAddress = lResults.begin()->endpoint().address();
        }
        lEndpoints.emplace_back(lAddress, pPort);
    }

    std::vector<std::unique_ptr<TListener>> lListeners;
    for (const tcp::endpoint &lEndpoint : lEndpoints) {
        auto lListener = std::make_unique<TListener>();
        tcp::acceptor &lAcceptor = lListener->Acceptor;
        const bool lV6Wildcard = lWildcard && lEndpoint.address().is_v6();
        TErrorCode lError;
        lAcceptor.open(lEndpoint.protocol(), lError);
        // A system without IPv6 has no IPv6 wildcard to serve.
        if (lV6Wildcard && lError)
            continue;
        if (!lError && lEndpoint.address().is_v6())
            lAcceptor.set_option(asio::ip::v6_only(true), lError);
#if !defined(_WIN32)
        // Where the option only lets a bind pass over connections of an earlier
        // run that wait out TIME_WAIT (so Stop then Start on the same port works),
        // it is set; a port that another socket holds or listens on still fails.
        // On Windows the option would let the bind take a port in use, and the
        // system's default already ignores TIME_WAIT, so it stays off there.
        if (!lError)
            lAcceptor.set_option(tcp::acceptor::reuse_address(true), lError);
#endif
        if (!lError)
            lAcceptor.bind(lEndpoint, lError);
        if (lV6Wildcard
            && (lError == boost::system::errc::address_not_available
                || lError == asio::error::address_family_not_supported))
            continue;
        if (!lError)
            lAcceptor.listen(cBacklog, lError);
        if (lError) {
            // The acceptors made so far close with lListeners.
            if (lError == asio::error::address_in_use)
                throw TException(
                    QStringLiteral("Could not bind socket. Address and port are already in use."));
            throw TException(QString::fromStdString(lError.message()));
        }
        lListeners.push_back(std::move(lListener));
    }

    for (auto &lListener : lListeners) {
        Accept(*lListener);
        TListener *lRaw = lListener.get();
        lListener->Thread = std::thread([lRaw] { lRaw->Io.run(); });
    }
    FListeners.insert(FListeners.end(), std::make_move_iterator(lListeners.begin()),
        std::make_move_iterator(lListeners.end()));
}

void THorseServer::TImpl::Accept(TListener &pListener)
{
    pListener.Acceptor.async_accept(
        FSocketIo, [this, &pListener](TErrorCode pError, tcp::socket pSocket) {
            if (pError == asio::error::operation_aborted || !pListener.Acceptor.is_open())
                return;
            if (!pError)
                AddConnection(std::move(pSocket));
            else
                // Out of descriptors or the like: give the system a moment before the next try.
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            Accept(pListener);
        });
}

void THorseServer::TImpl::AddConnection(tcp::socket pSocket)
{
    std::list<TConnection> lFinished;
    {
        std::lock_guard lLock(FLock);
        for (auto lIt = FConnections.begin(); lIt != FConnections.end();) {
            const auto lNext = std::next(lIt);
            if (lIt->Done)
                lFinished.splice(lFinished.end(), FConnections, lIt);
            lIt = lNext;
        }
        try {
            TConnection &lConnection = FConnections.emplace_back(std::move(pSocket));
            ++FLive;
            try {
                lConnection.Thread = std::thread([this, &lConnection] { Serve(lConnection); });
            } catch (...) {
                // No thread for it: the socket closes unanswered.
                --FLive;
                FConnections.pop_back();
            }
        } catch (...) {
        }
    }
    for (TConnection &lConnection : lFinished)
        lConnection.Thread.join();
}

void THorseServer::TImpl::Serve(TConnection &pConnection)
{
    try {
        TSession lSession(*this, pConnection.Socket);
        lSession.Run();
    } catch (...) {
        // Out of memory while reading a request, or the like: the connection ends.
    }
    Finish(pConnection);
}

void THorseServer::TImpl::Finish(TConnection &pConnection)
{
    {
        // Closed under the lock so that Stop never shuts down a socket being closed.
        std::lock_guard lLock(FLock);
        TErrorCode lError;
        pConnection.Socket.close(lError);
        pConnection.Done = true;
        --FLive;
    }
    TThread::Wake();
}

void THorseServer::TImpl::Stop()
{
    // Each acceptor is closed on its own thread, which ends the pending accept and
    // lets that thread's run() return.
    for (auto &lListener : FListeners) {
        TListener *lRaw = lListener.get();
        asio::post(lRaw->Io, [lRaw] {
            TErrorCode lError;
            lRaw->Acceptor.close(lError);
        });
    }
    for (auto &lListener : FListeners)
        lListener->Thread.join();
    FListeners.clear();

    // No connection can be added now. Shutting a socket down wakes a thread blocked
    // reading or writing it; the thread then closes the socket itself.
    {
        std::lock_guard lLock(FLock);
        for (TConnection &lConnection : FConnections) {
            if (!lConnection.Done) {
                TErrorCode lError;
                lConnection.Socket.shutdown(tcp::socket::shutdown_both, lError);
            }
        }
    }
    TThread::ServeUntil([this] {
        std::lock_guard lLock(FLock);
        return FLive == 0;
    });
    std::list<TConnection> lAll;
    {
        std::lock_guard lLock(FLock);
        lAll.splice(lAll.end(), FConnections);
    }
    for (TConnection &lConnection : lAll)
        lConnection.Thread.join();
}

THorseServer::THorseServer(const TRouteTree &pRoutes)
    : FImpl(std::make_unique<TImpl>(pRoutes))
{
}

THorseServer::~THorseServer()
{
    FImpl->Stop();
}

void THorseServer::Start(const QString &pHost, uint16_t pPort)
{
    FImpl->Start(pHost, pPort);
}

void THorseServer::Stop()
{
    FImpl->Stop();
}
