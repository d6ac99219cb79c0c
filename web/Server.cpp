#include "Server.h"

#include "Session.h"
#include "Thread.h"

#include <atomic>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>

namespace asio = boost::asio;
using tcp = boost::asio::ip::tcp;
using TErrorCode = boost::system::error_code;

namespace {

constexpr int cBacklog = 15;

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

} // namespace

class THorseServer::TImpl
{
public:
    explicit TImpl(const TRouteTree &pRoutes)
        : FRoutes(pRoutes)
    {
    }

    void Start(const QString &pHost, uint16_t pPort, TMemoryBudget &pBudget,
        const THorseSession::TBodyCost &pBodyCost);
    void Stop();

private:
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
    THorseSession::TShared FShared { FRoutes, FInDispatch, nullptr, {} };
};

namespace {

// The addresses to listen on: for "0.0.0.0" the IPv4 and the IPv6 wildcard, for
// any other host its address (resolved when it is a name).
std::vector<tcp::endpoint> EndpointsOf(asio::io_context &pIo, const QString &pHost, uint16_t pPort)
{
    if (pHost == QStringLiteral("0.0.0.0"))
        return { tcp::endpoint(tcp::v4(), pPort), tcp::endpoint(tcp::v6(), pPort) };
    TErrorCode lError;
    const std::string lHost = pHost.toStdString();
    asio::ip::address lAddress = asio::ip::make_address(lHost, lError);
    if (lError) {
        tcp::resolver lResolver(pIo);
        const auto lResults = lResolver.resolve(lHost, std::string(), lError);
        if (lError || lResults.empty())
            throw TException(QString::fromStdString(lError.message()));
        lAddress = lResults.begin()->endpoint().address();
    }
    return { tcp::endpoint(lAddress, pPort) };
}

// Opens, binds and listens on pEndpoint; reports the first failure in pError.
void OpenListening(tcp::acceptor &pAcceptor, const tcp::endpoint &pEndpoint, TErrorCode &pError)
{
    pAcceptor.open(pEndpoint.protocol(), pError);
    if (!pError && pEndpoint.address().is_v6())
        pAcceptor.set_option(asio::ip::v6_only(true), pError);
#if !defined(_WIN32)
    // Where the option only lets a bind pass over connections of an earlier
    // run that wait out TIME_WAIT (so Stop then Start on the same port works),
    // it is set; a port that another socket holds or listens on still fails.
    // On Windows the option would let the bind take a port in use, and the
    // system's default already ignores TIME_WAIT, so it stays off there.
    if (!pError)
        pAcceptor.set_option(tcp::acceptor::reuse_address(true), pError);
#endif
    if (!pError)
        pAcceptor.bind(pEndpoint, pError);
    if (!pError)
        pAcceptor.listen(cBacklog, pError);
}

// A system without IPv6 has no IPv6 wildcard to serve: these failures skip it.
bool NoIpv6(const TErrorCode &pError)
{
    return pError == asio::error::address_family_not_supported
        || pError == boost::system::errc::address_not_available;
}

[[noreturn]] void ThrowListenError(const TErrorCode &pError)
{
    if (pError == asio::error::address_in_use)
        throw TException(
            QStringLiteral("Could not bind socket. Address and port are already in use."));
    throw TException(QString::fromStdString(pError.message()));
}

} // namespace

void THorseServer::TImpl::Start(const QString &pHost, uint16_t pPort, TMemoryBudget &pBudget,
    const THorseSession::TBodyCost &pBodyCost)
{
    // No connection thread runs between a Stop and the next Start.
    FShared.Budget = &pBudget;
    FShared.BodyCost = pBodyCost;
    const bool lWildcard = pHost == QStringLiteral("0.0.0.0");
    std::vector<std::unique_ptr<TListener>> lListeners;
    for (const tcp::endpoint &lEndpoint : EndpointsOf(FSocketIo, pHost, pPort)) {
        auto lListener = std::make_unique<TListener>();
        TErrorCode lError;
        OpenListening(lListener->Acceptor, lEndpoint, lError);
        if (lError && lWildcard && lEndpoint.address().is_v6() && NoIpv6(lError))
            continue;
        if (lError)
            ThrowListenError(lError); // the acceptors made so far close with lListeners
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
        TErrorCode lError;
        pConnection.Socket.set_option(tcp::no_delay(true), lError);
        THorseSession::TSession<tcp::socket> lSession(FShared, pConnection.Socket);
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

void THorseServer::Start(const QString &pHost, uint16_t pPort, TMemoryBudget &pBudget,
    const std::function<std::uint64_t(std::uint64_t)> &pBodyCost)
{
    FImpl->Start(pHost, pPort, pBudget, pBodyCost);
}

void THorseServer::Stop()
{
    FImpl->Stop();
}
