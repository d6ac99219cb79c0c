#include "Server.h"

#include "Deadline.h"
#include "DispatchGate.h"
#include "ListenBacklog.h"
#include "Session.h"
#include "SocketCut.h"
#include "ThreadLimit.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <list>
#include <mutex>
#include <optional>
#include <span>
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

// What one connection holds while it lives: its 64 KiB read buffer, and as much
// again for what its thread's stack and the system's socket buffers take.
constexpr std::uint64_t cConnectionCost = 128 * 1024;
// Connections are never bounded below this: twice the requests in dispatch.
constexpr std::size_t cMinConnections = 2 * THorseSession::cMaxInDispatch;
// Where neither the budget nor the system bounds them.
constexpr std::size_t cDefaultMaxConnections = 4096;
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
    // The connection's deadline, and whether (since when) it waits for a request head.
    THorseSession::TDeadline Deadline;
    // What the connection holds of the memory budget while it lives.
    TMemoryReservation Held;
    // Shut down to make room for a newer connection: no longer counted.
    bool Evicted = false;
    std::condition_variable Wake;
    bool Ended = false; // the thread has left its loop and can be joined
};

// A client's socket as the stream a session serves. Reads and writes block; partial
// writes use the socket's non-blocking mode under Asio's blocking calls, which then wait
// for room themselves.
class TSocketStream : public THorseSession::TConnectionStream
{
public:
    explicit TSocketStream(tcp::socket &pSocket)
        : FSocket(pSocket)
    {
    }
    std::size_t ReadSome(asio::mutable_buffer pBuffer, TErrorCode &pError) override
    {
        return FSocket.read_some(pBuffer, pError);
    }
    std::size_t WriteSome(
        const asio::const_buffer *pBuffers, std::size_t pCount, TErrorCode &pError) override
    {
        return FSocket.write_some(std::span<const asio::const_buffer>(pBuffers, pCount), pError);
    }
    void EndSending() override
    {
        TErrorCode lError;
        FSocket.shutdown(tcp::socket::shutdown_send, lError);
    }
    void AllowPartialWrites(bool pAllow) override
    {
        TErrorCode lError;
        FSocket.native_non_blocking(pAllow, lError);
    }
    std::string Peer() override
    {
        TErrorCode lError;
        const auto lPeer = FSocket.remote_endpoint(lError);
        return lError ? std::string("-") : lPeer.address().to_string();
    }

private:
    tcp::socket &FSocket;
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
        const THorseSettings &pSettings);
    void Stop();
    void SetThreadStarter(TThreadStarter pStarter) { FStartThread = std::move(pStarter); }
    QStringList ListeningAddresses() const { return FAddresses; }
    int InDispatch() const { return FInDispatch.load(); }
    std::size_t Connections()
    {
        std::lock_guard lLock(FLock);
        return FConnections;
    }

private:
    void Accept(TListener &pListener);
    void AddConnection(tcp::socket pSocket);
    void Work(TWorker &pWorker);
    void Serve(TWorker &pWorker, tcp::socket &pSocket);
    // Under FLock: waits for the next connection; false when the thread is to end.
    bool WaitForConnection(TWorker &pWorker, std::unique_lock<std::mutex> &pLock);
    // Under FLock, at the bound: shuts down the connection that has been silent longest
    // while it waits on its client (for a request head, or draining a refusal once its
    // client could read the answer), so that a new one can be taken; false when every
    // connection is busy with a request.
    bool MakeRoom();
    // Under FLock: pWorker serves pSocket from now on.
    void Hand(TWorker &pWorker, tcp::socket pSocket);
    // Closes the listeners of pListeners and joins their threads (those started).
    static void CloseListeners(std::vector<std::unique_ptr<TListener>> &pListeners);

    const TRouteTree &FRoutes;
    // Owns the accepted sockets, which are only used with blocking calls; never run.
    asio::io_context FSocketIo;
    std::vector<std::unique_ptr<TListener>> FListeners;
    QStringList FAddresses; // of FListeners, as ListeningAddresses gives them
    std::mutex FLock;
    std::list<TWorker> FWorkers; // guarded by FLock
    std::vector<TWorker *> FIdle; // guarded by FLock; the most recently idle last
    bool FStopping = false; // guarded by FLock
    // Connections being served and not shut down to make room, and how many may be.
    std::size_t FConnections = 0; // guarded by FLock
    std::size_t FMaxConnections = cDefaultMaxConnections;
    TThreadStarter FStartThread = [](std::function<void()> pRun) {
        return std::thread(std::move(pRun));
    };
    std::atomic<int> FInDispatch { 0 };
    THorseSession::TShared FShared { FRoutes, FInDispatch, nullptr, {} };
    // Shuts down the sockets of connections that waited on their client too long.
    THorseSession::TWatchdog FWatchdog;
};

namespace {

// The most connections served at once: as many as a quarter of the memory budget
// holds connection costs for, so that connections never crowd out the uploads the
// budget is for, and half of the threads the system allows, which leaves the rest to
// the window, Qt's own threads and the other programs of the user; never fewer than
// cMinConnections.
std::size_t ConnectionBound(std::uint64_t pLimit, std::optional<std::uint64_t> pThreads)
{
    std::uint64_t lBound = cDefaultMaxConnections;
    if (pLimit != TMemoryBudget::cNoLimit || pThreads) {
        lBound = std::numeric_limits<std::uint64_t>::max();
        if (pLimit != TMemoryBudget::cNoLimit)
            lBound = pLimit / 4 / cConnectionCost;
        if (pThreads)
            lBound = std::min(lBound, *pThreads / 2);
    }
    return static_cast<std::size_t>(std::max<std::uint64_t>(lBound, cMinConnections));
}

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
        // Connection requests that wait to be accepted: the running system's maximum,
        // as it is set when the server starts. A burst of clients that connect faster
        // than the accepting thread takes them then waits in the queue for a moment,
        // instead of having its connection requests dropped and retried only after 1, 3,
        // then 7 seconds.
        pAcceptor.listen(SystemListenBacklog(), pError);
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

// Where pAcceptor listens, as a URL's host and port.
QString AddressText(const tcp::acceptor &pAcceptor)
{
    TErrorCode lError;
    const tcp::endpoint lEndpoint = pAcceptor.local_endpoint(lError);
    const QString lHost = QString::fromStdString(lEndpoint.address().to_string());
    return QStringLiteral("%1:%2")
        .arg(lEndpoint.address().is_v6() ? u'[' + lHost + u']' : lHost)
        .arg(lEndpoint.port());
}

} // namespace

void THorseServer::TImpl::Start(const QStringList &pHosts, uint16_t pPort, TMemoryBudget &pBudget,
    const THorseSettings &pSettings)
{
    // No connection thread runs between a Stop and the next Start.
    FShared.Budget = &pBudget;
    FShared.Settings = pSettings;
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

    FMaxConnections = pSettings.MaxConnections > 0
        ? pSettings.MaxConnections
        : ConnectionBound(pBudget.Limit(), SystemThreadLimit());
    for (const auto &lListener : lListeners)
        FAddresses.append(AddressText(lListener->Acceptor));
    FWatchdog.Start(FShared.Settings.Timeouts);
    try {
        for (auto &lListener : lListeners) {
            Accept(*lListener);
            TListener *lRaw = lListener.get();
            lListener->Thread = FStartThread([lRaw] { lRaw->Io.run(); });
        }
    } catch (const std::exception &lError) {
        // No thread for a listener (the system is out of threads or memory): nothing
        // listens, as when a bind fails.
        CloseListeners(lListeners);
        FAddresses.clear();
        if (FListeners.empty())
            FWatchdog.Stop();
        throw TException(QStringLiteral("Could not start the server: %1.")
                             .arg(QString::fromLocal8Bit(lError.what())));
    }
    FListeners.insert(FListeners.end(), std::make_move_iterator(lListeners.begin()),
        std::make_move_iterator(lListeners.end()));
}

void THorseServer::TImpl::CloseListeners(std::vector<std::unique_ptr<TListener>> &pListeners)
{
    // Each acceptor is closed on its own thread, which ends the pending accept and
    // lets that thread's run() return; one whose thread never started is closed here.
    for (auto &lListener : pListeners) {
        TListener *lRaw = lListener.get();
        if (lRaw->Thread.joinable()) {
            asio::post(lRaw->Io, [lRaw] {
                TErrorCode lError;
                lRaw->Acceptor.close(lError);
            });
        } else {
            TErrorCode lError;
            lRaw->Acceptor.close(lError);
        }
    }
    for (auto &lListener : pListeners)
        if (lListener->Thread.joinable())
            lListener->Thread.join();
    pListeners.clear();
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
// thread cost the accepting thread several times what the accept itself costs. At
// the bound, the connection that has been silent longest while it waits on its client
// makes room; when every connection is busy with a request, the new one is closed.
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
        if (FConnections < FMaxConnections || MakeRoom()) {
            if (!FIdle.empty()) {
                TWorker &lWorker = *FIdle.back();
                FIdle.pop_back();
                Hand(lWorker, std::move(pSocket));
                lWorker.Wake.notify_one();
            } else {
                try {
                    TWorker &lWorker = FWorkers.emplace_back();
                    Hand(lWorker, std::move(pSocket));
                    try {
                        lWorker.Thread = FStartThread([this, &lWorker] { Work(lWorker); });
                    } catch (...) {
                        // No thread for it: the socket closes unanswered.
                        --FConnections;
                        FWorkers.pop_back();
                    }
                } catch (...) {
                }
            }
        }
    }
    for (TWorker &lWorker : lEnded)
        lWorker.Thread.join();
}

void THorseServer::TImpl::Hand(TWorker &pWorker, tcp::socket pSocket)
{
    pWorker.Socket.emplace(std::move(pSocket));
    pWorker.Evicted = false;
    pWorker.Deadline.Clear();
    // A new connection waits for its first request head.
    pWorker.Deadline.Reset(THorseSession::TClock::now());
    // Its buffer is counted where the budget has room; a full budget (stored
    // pictures) must not keep clients from reading them back, and the bound on
    // connections keeps what they hold in check.
    pWorker.Held = TMemoryReservation(FShared.Budget);
    pWorker.Held.GrowTo(cConnectionCost);
    ++FConnections;
}

bool THorseServer::TImpl::MakeRoom()
{
    using THorseSession::TDeadline;
    const THorseSession::TClock::rep lNow = THorseSession::TClock::now().time_since_epoch().count();
    // A connection may leave its wait between the look and the choice: then the next
    // one is looked for, until one is chosen while it still waits, or none waits.
    for (;;) {
        TWorker *lOldest = nullptr;
        TDeadline::TRep lOldestSince = TDeadline::cNone;
        for (TWorker &lWorker : FWorkers) {
            const TDeadline::TRep lSince = lWorker.Deadline.SilentSince();
            if (lWorker.Socket && !lWorker.Evicted && lSince <= lNow && lSince < lOldestSince) {
                lOldest = &lWorker;
                lOldestSince = lSince;
            }
        }
        if (!lOldest)
            return false;
        if (lOldest->Deadline.TryEvict(lOldestSince)) {
            lOldest->Evicted = true;
            --FConnections;
            CutConnection(*lOldest->Socket);
            return true;
        }
    }
}

void THorseServer::TImpl::Work(TWorker &pWorker)
{
    std::unique_lock lLock(FLock);
    do {
        tcp::socket &lSocket = *pWorker.Socket;
        lLock.unlock();
        Serve(pWorker, lSocket);
        lLock.lock();
        TErrorCode lError;
        pWorker.Socket->close(lError);
        pWorker.Socket.reset();
        pWorker.Held.ShrinkTo(0);
        if (!pWorker.Evicted)
            --FConnections;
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

void THorseServer::TImpl::Serve(TWorker &pWorker, tcp::socket &pSocket)
{
    try {
        TErrorCode lError;
        pSocket.set_option(tcp::no_delay(true), lError);
        // The system's probes end a connection whose client vanished without a word
        // (a half-open connection) even while no timeout of ours runs.
        pSocket.set_option(asio::socket_base::keep_alive(true), lError);
        THorseSession::TDeadline &lDeadline = pWorker.Deadline;
        // Until Serve returns and the socket is closed; shutting it down wakes a blocked read or
        // write, which then fails, and the session ends quietly.
        const THorseSession::TWatchdog::TWatch lWatch(
            FWatchdog, lDeadline, [&pSocket] { CutConnection(pSocket); });
        TSocketStream lStream(pSocket);
        THorseSession::TSession lSession(FShared, lStream, lDeadline);
        lSession.Run();
    } catch (...) {
        // Out of memory while reading a request, or the like: the connection ends.
    }
}

void THorseServer::TImpl::Stop()
{
    // Stop shuts every connection down itself.
    FWatchdog.Stop();
    CloseListeners(FListeners);
    FAddresses.clear();

    // No connection can be added now. Shutting a socket down wakes a thread blocked
    // reading or writing it; the thread then closes the socket itself. Idle threads
    // are woken to end.
    std::list<TWorker> lAll;
    {
        std::lock_guard lLock(FLock);
        FStopping = true;
        for (TWorker &lWorker : FWorkers) {
            if (lWorker.Socket)
                CutConnection(*lWorker.Socket);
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
    FConnections = 0;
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

void THorseServer::Start(const QStringList &pHosts, uint16_t pPort, TMemoryBudget &pBudget,
    const THorseSettings &pSettings)
{
    FImpl->Start(pHosts, pPort, pBudget, pSettings);
}

void THorseServer::SetThreadStarter(TThreadStarter pStarter)
{
    FImpl->SetThreadStarter(std::move(pStarter));
}

QStringList THorseServer::ListeningAddresses() const
{
    return FImpl->ListeningAddresses();
}

int THorseServer::InDispatch() const
{
    return FImpl->InDispatch();
}

std::size_t THorseServer::Connections() const
{
    return FImpl->Connections();
}

void THorseServer::Stop()
{
    FImpl->Stop();
}
