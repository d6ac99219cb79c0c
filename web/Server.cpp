#include "Server.h"

#include "Deadline.h"
#include "Session.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <optional>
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
// A connection thread whose connection has ended waits this long for the next one,
// and at most this many wait at a time; the others end.
constexpr auto cIdleWait = std::chrono::seconds(10);
constexpr std::size_t cMaxIdle = 64;

// A connection thread. It serves one connection at a time, one thread per
// connection while the connection lives; between connections it may wait, idle,
// for the next. Fields other than Thread are guarded by the server's lock.
struct TWorker
{
    std::thread Thread;
    // The connection being served, or handed over to be served next; closed and
    // reset under the lock, so Stop never shuts down a socket being closed.
    std::optional<tcp::socket> Socket;
    std::condition_variable Wake;
    bool Ended = false; // the thread has left its loop and can be joined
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

    void Start(const QStringList &pHosts, uint16_t pPort, TMemoryBudget &pBudget,
        const TBodyCost &pBodyCost);
    void Stop();
    void SetCors(const TCorsPolicy &pCors) { FShared.Cors = pCors; }
    void SetTimeouts(const THorseTimeouts &pTimeouts) { FShared.Timeouts = pTimeouts; }

private:
    void Accept(TListener &pListener);
    void AddConnection(tcp::socket pSocket);
    void Work(TWorker &pWorker);
    void Serve(tcp::socket &pSocket);
    // Under FLock: waits for the next connection; false when the thread is to end.
    bool WaitForConnection(TWorker &pWorker, std::unique_lock<std::mutex> &pLock);

    const TRouteTree &FRoutes;
    // Owns the accepted sockets, which are only used with blocking calls; never run.
    asio::io_context FSocketIo;
    std::vector<std::unique_ptr<TListener>> FListeners;
    std::mutex FLock;
    std::list<TWorker> FWorkers; // guarded by FLock
    std::vector<TWorker *> FIdle; // guarded by FLock; the most recently idle last
    bool FStopping = false; // guarded by FLock
    std::atomic<int> FInDispatch { 0 };
    THorseSession::TShared FShared { FRoutes, FInDispatch, nullptr, {} };
    // Shuts down the sockets of connections that waited on their client too long.
    THorseSession::TWatchdog FWatchdog;
};

namespace {

// One address to listen on, with the host that named it. An optional one (the
// IPv6 wildcard, or the IPv6 address of a name that also has an IPv4 one) is left
// out where the system has no IPv6.
struct TListenAddress
{
    tcp::endpoint Endpoint;
    QString Host;
    bool Optional = false;
};

// The addresses of one host: for "0.0.0.0" the IPv4 and the IPv6 wildcard, for
// an address (IPv6 ones also in brackets) itself, for a name every address it
// resolves to.
void AddAddressesOf(asio::io_context &pIo, const QString &pHost, uint16_t pPort,
    std::vector<TListenAddress> &pAddresses)
{
    if (pHost == QStringLiteral("0.0.0.0")) {
        pAddresses.push_back({ tcp::endpoint(tcp::v4(), pPort), pHost, false });
        pAddresses.push_back({ tcp::endpoint(tcp::v6(), pPort), pHost, true });
        return;
    }
    std::string lHost = pHost.toStdString();
    if (lHost.size() > 2 && lHost.front() == '[' && lHost.back() == ']')
        lHost = lHost.substr(1, lHost.size() - 2);
    TErrorCode lError;
    const asio::ip::address lAddress = asio::ip::make_address(lHost, lError);
    if (!lError) {
        pAddresses.push_back({ tcp::endpoint(lAddress, pPort), pHost, false });
        return;
    }
    tcp::resolver lResolver(pIo);
    const auto lResults = lResolver.resolve(lHost, std::string(), lError);
    if (lError || lResults.empty())
        throw TException(QStringLiteral("Could not listen on %1: %2.")
                             .arg(pHost,
                                 lError ? QString::fromStdString(lError.message())
                                        : QStringLiteral("the name has no address")));
    const bool lHasV4 = std::ranges::any_of(
        lResults, [](const auto &lResult) { return lResult.endpoint().address().is_v4(); });
    for (const auto &lResult : lResults) {
        const asio::ip::address lResolved = lResult.endpoint().address();
        pAddresses.push_back(
            { tcp::endpoint(lResolved, pPort), pHost, lHasV4 && lResolved.is_v6() });
    }
}

// The addresses to listen on for pHosts, each once. An address that the wildcard
// of its family covers is left out: the wildcard serves it, and binding both fails.
std::vector<TListenAddress> AddressesOf(
    asio::io_context &pIo, const QStringList &pHosts, uint16_t pPort)
{
    std::vector<TListenAddress> lAll;
    for (const QString &lHost : pHosts)
        AddAddressesOf(pIo, lHost, pPort, lAll);
    const auto lCovered = [&](const tcp::endpoint &pEndpoint) {
        const asio::ip::address lAny = pEndpoint.address().is_v4()
            ? asio::ip::address(asio::ip::address_v4::any())
            : asio::ip::address(asio::ip::address_v6::any());
        return pEndpoint.address() != lAny
            && std::ranges::any_of(lAll,
                [&](const TListenAddress &lOther) { return lOther.Endpoint.address() == lAny; });
    };
    std::vector<TListenAddress> lAddresses;
    for (const TListenAddress &lAddress : lAll) {
        const bool lSeen = std::ranges::any_of(lAddresses,
            [&](const TListenAddress &lOther) { return lOther.Endpoint == lAddress.Endpoint; });
        if (!lSeen && !lCovered(lAddress.Endpoint))
            lAddresses.push_back(lAddress);
    }
    return lAddresses;
}

// Opens, binds and listens on pEndpoint; reports the first failure in pError.
void OpenListening(tcp::acceptor &pAcceptor, const tcp::endpoint &pEndpoint, TErrorCode &pError)
{
    pAcceptor.open(pEndpoint.protocol(), pError);
    if (!pError && pEndpoint.address().is_v6())
        pAcceptor.set_option(asio::ip::v6_only(true), pError);
#if defined(_WIN32)
    // On Windows address reuse would let the bind take a port in use, and even
    // without it a bind to one address passes while another program holds the
    // port on every address. Exclusive use makes the bind fail whenever another
    // socket holds the port, and keeps others off it while we listen; the
    // system's default already lets the bind pass over connections of an earlier
    // run that wait out TIME_WAIT.
    if (!pError) {
        using TExclusiveAddressUse
            = asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
        pAcceptor.set_option(TExclusiveAddressUse(true), pError);
    }
#else
    // Where the option only lets a bind pass over connections of an earlier
    // run that wait out TIME_WAIT (so Stop then Start on the same port works),
    // it is set; a port that another socket holds or listens on still fails.
    if (!pError)
        pAcceptor.set_option(tcp::acceptor::reuse_address(true), pError);
#endif
    if (!pError)
        pAcceptor.bind(pEndpoint, pError);
#if defined(_WIN32)
    // Windows refuses the bind with "access denied" rather than "in use" when the
    // other socket holds the port exclusively: the port is taken all the same.
    if (pError == asio::error::access_denied)
        pError = asio::error::address_in_use;
#endif
    if (!pError)
        pAcceptor.listen(cBacklog, pError);
}

// A system without IPv6 has no IPv6 wildcard to serve: these failures skip it.
bool NoIpv6(const TErrorCode &pError)
{
    return pError == asio::error::address_family_not_supported
        || pError == boost::system::errc::address_not_available;
}

// The failure of one address. Listening on every address (no host given) keeps the
// framework's message; an address given by its host names it.
[[noreturn]] void ThrowListenError(const TErrorCode &pError, const TListenAddress &pAddress)
{
    const QString lReason = pError == asio::error::address_in_use
        ? QStringLiteral("Could not bind socket. Address and port are already in use.")
        : QString::fromStdString(pError.message());
    if (pAddress.Host == QStringLiteral("0.0.0.0"))
        throw TException(lReason);
    const QString lAddress = QString::fromStdString(pAddress.Endpoint.address().to_string());
    const QString lWhere = lAddress == pAddress.Host
        ? lAddress
        : QStringLiteral("%1 (%2)").arg(pAddress.Host, lAddress);
    throw TException(QStringLiteral("Could not listen on %1, port %2: %3")
                         .arg(lWhere)
                         .arg(pAddress.Endpoint.port())
                         .arg(lReason.endsWith(u'.') ? lReason : lReason + u'.'));
}

} // namespace

void THorseServer::TImpl::Start(
    const QStringList &pHosts, uint16_t pPort, TMemoryBudget &pBudget, const TBodyCost &pBodyCost)
{
    // No connection thread runs between a Stop and the next Start.
    FShared.Budget = &pBudget;
    FShared.BodyCost = pBodyCost;
    std::vector<std::unique_ptr<TListener>> lListeners;
    for (const TListenAddress &lAddress : AddressesOf(FSocketIo, pHosts, pPort)) {
        auto lListener = std::make_unique<TListener>();
        TErrorCode lError;
        OpenListening(lListener->Acceptor, lAddress.Endpoint, lError);
        if (lError && lAddress.Optional && NoIpv6(lError))
            continue;
        if (lError)
            ThrowListenError(lError, lAddress); // the acceptors made so far close with lListeners
        lListeners.push_back(std::move(lListener));
    }

    FWatchdog.Start(FShared.Timeouts);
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

// A new connection takes an idle thread when there is one: starting and joining a
// thread cost the accepting thread several times what the accept itself costs.
void THorseServer::TImpl::AddConnection(tcp::socket pSocket)
{
    std::list<TWorker> lEnded;
    {
        std::lock_guard lLock(FLock);
        for (auto lIt = FWorkers.begin(); lIt != FWorkers.end();) {
            const auto lNext = std::next(lIt);
            if (lIt->Ended)
                lEnded.splice(lEnded.end(), FWorkers, lIt);
            lIt = lNext;
        }
        if (!FIdle.empty()) {
            TWorker &lWorker = *FIdle.back();
            FIdle.pop_back();
            lWorker.Socket.emplace(std::move(pSocket));
            lWorker.Wake.notify_one();
        } else {
            try {
                TWorker &lWorker = FWorkers.emplace_back();
                lWorker.Socket.emplace(std::move(pSocket));
                try {
                    lWorker.Thread = std::thread([this, &lWorker] { Work(lWorker); });
                } catch (...) {
                    // No thread for it: the socket closes unanswered.
                    FWorkers.pop_back();
                }
            } catch (...) {
            }
        }
    }
    for (TWorker &lWorker : lEnded)
        lWorker.Thread.join();
}

void THorseServer::TImpl::Work(TWorker &pWorker)
{
    std::unique_lock lLock(FLock);
    do {
        tcp::socket &lSocket = *pWorker.Socket;
        lLock.unlock();
        Serve(lSocket);
        lLock.lock();
        TErrorCode lError;
        pWorker.Socket->close(lError);
        pWorker.Socket.reset();
    } while (WaitForConnection(pWorker, lLock));
    pWorker.Ended = true;
}

bool THorseServer::TImpl::WaitForConnection(TWorker &pWorker, std::unique_lock<std::mutex> &pLock)
{
    if (FStopping || FIdle.size() >= cMaxIdle)
        return false;
    FIdle.push_back(&pWorker);
    pWorker.Wake.wait_for(pLock, cIdleWait, [&] { return pWorker.Socket || FStopping; });
    if (pWorker.Socket)
        return true; // AddConnection took it off the idle list
    FIdle.erase(std::find(FIdle.begin(), FIdle.end(), &pWorker));
    return false;
}

void THorseServer::TImpl::Serve(tcp::socket &pSocket)
{
    try {
        TErrorCode lError;
        pSocket.set_option(tcp::no_delay(true), lError);
        // The system's probes end a connection whose client vanished without a word
        // (a half-open connection) even while no timeout of ours runs.
        pSocket.set_option(asio::socket_base::keep_alive(true), lError);
        THorseSession::TDeadline lDeadline;
        // Until Serve returns and the socket is closed; shutting it down wakes a blocked read or
        // write, which then fails, and the session ends quietly.
        const THorseSession::TWatchdog::TWatch lWatch(FWatchdog, lDeadline, [&pSocket] {
            TErrorCode lShutdownError;
            pSocket.shutdown(tcp::socket::shutdown_both, lShutdownError);
        });
        THorseSession::TSession<tcp::socket> lSession(FShared, pSocket, lDeadline);
        lSession.Run();
    } catch (...) {
        // Out of memory while reading a request, or the like: the connection ends.
    }
}

void THorseServer::TImpl::Stop()
{
    // Stop shuts every connection down itself.
    FWatchdog.Stop();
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
    // reading or writing it; the thread then closes the socket itself. Idle threads
    // are woken to end.
    std::list<TWorker> lAll;
    {
        std::lock_guard lLock(FLock);
        FStopping = true;
        for (TWorker &lWorker : FWorkers) {
            if (lWorker.Socket) {
                TErrorCode lError;
                lWorker.Socket->shutdown(tcp::socket::shutdown_both, lError);
            }
            lWorker.Wake.notify_one();
        }
        lAll.splice(lAll.end(), FWorkers);
    }
    // Nothing a connection thread does waits for the thread that stops, so joining
    // them all ends.
    for (TWorker &lWorker : lAll)
        lWorker.Thread.join();
    std::lock_guard lLock(FLock);
    FIdle.clear();
    FStopping = false;
}

THorseServer::THorseServer(const TRouteTree &pRoutes)
    : FImpl(std::make_unique<TImpl>(pRoutes))
{
}

THorseServer::~THorseServer()
{
    FImpl->Stop();
}

void THorseServer::Start(
    const QStringList &pHosts, uint16_t pPort, TMemoryBudget &pBudget, const TBodyCost &pBodyCost)
{
    FImpl->Start(pHosts, pPort, pBudget, pBodyCost);
}

void THorseServer::SetCors(const TCorsPolicy &pCors)
{
    FImpl->SetCors(pCors);
}

void THorseServer::SetTimeouts(const THorseTimeouts &pTimeouts)
{
    FImpl->SetTimeouts(pTimeouts);
}

void THorseServer::Stop()
{
    FImpl->Stop();
}
