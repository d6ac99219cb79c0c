#pragma once

#include "AccessLog.h"
#include "Cors.h"
#include "MemoryBudget.h"
#include "Message.h"
#include "Settings.h"
#include "Timeouts.h"

#include <cstdint>
#include <functional>
#include <memory>

#include <QString>
#include <QStringList>

class THorseServer; // the listeners and connection threads (Beast/Asio live behind it)
class TRouteTree;

using TProc = std::function<void()>;

// The application object: the route tree and the HTTP server. Listen, StopListen
// and IsRunning run on the UI thread; routes are registered before the first
// Listen and read by connection threads without a lock afterwards.
class THorse
{
public:
    THorse();
    ~THorse(); // stops listening if needed
    THorse(const THorse &) = delete;
    THorse &operator=(const THorse &) = delete;

    // The port rules, for whoever reads a port before Listen (the command line, the
    // window's field): zero or less means cDefaultPort; above cMaxPort, the highest TCP
    // port, Listen refuses.
    static constexpr int32_t cDefaultPort = 9000;
    static constexpr int32_t cMaxPort = 65535;

    // Listens on pHost ("0.0.0.0" or empty: every IPv4 and, where present, every
    // IPv6 address) and the port (zero or less: 9000). Returns once listening;
    // throws and leaves nothing listening otherwise ("Could not bind socket.
    // Address and port are already in use." for a taken port).
    void Listen(int32_t pPort, const QString &pHost = QString(), TProc pCallbackListen = {},
        TProc pCallbackStopListen = {});
    // The same on several hosts at once, each as pHost above (an address, a name
    // standing for every address it resolves to, or "0.0.0.0"; none: "0.0.0.0"): all
    // of them listen, or the first failure is thrown, naming its host, and none does.
    void Listen(int32_t pPort, const QStringList &pHosts, TProc pCallbackListen = {},
        TProc pCallbackStopListen = {});
    // Closes the listeners, cuts every connection and joins every connection thread.
    // Throws "Horse not listen" before any Listen.
    void StopListen();
    bool IsRunning() const;
    // The port of the last Listen (after the 9000 rule).
    int32_t Port() const;

    void Get(const QString &pPath, THorseCallback pCallback);
    // pReceiver, when given, takes the route's request bodies piece by piece as they
    // arrive (THorseBodyReceiver), instead of the connection holding them whole.
    void Post(const QString &pPath, THorseCallback pCallback, THorseReceiverFactory pReceiver = {});
    void Delete(const QString &pPath, THorseCallback pCallback);

    // The memory budget of everything the server and its handlers hold (no limit
    // until set). A request body reserves its cost (its size, or its route receiver's
    // Cost) as its bytes arrive. A declared length that could never fit (more than the
    // limit less what stored data holds) is refused before any of it is read; a body
    // whose next bytes do not fit is refused then. Either way the answer is the error
    // page (500) naming what is held and the limit, what the client still sends is read
    // and dropped, and the connection closed. The reservation is returned when the
    // request ends, however it ends; handlers reach it through THorseRequest::Reservation.
    // Each connection also holds its read buffer in the budget while it lives.
    TMemoryBudget &Budget() { return FBudget; }

    // Who may call the server from a web page of another origin, from the next
    // Listen on (nobody until set: no header of that kind, OPTIONS routed as any method).
    void SetCors(const TCorsPolicy &pCors) { FSettings.Cors = pCors; }
    // How long the connections of the next Listen may wait on their client (a request
    // head, body progress, an answer read, an idle kept-alive connection) before they
    // are closed without an answer. Shorter ones serve tests.
    void SetTimeouts(const THorseTimeouts &pTimeouts) { FSettings.Timeouts = pTimeouts; }

    // At most this many connections at once from the next Listen on (0: as many as the
    // budget and the system's thread limit allow, see THorseServer). Smaller ones serve tests.
    void SetMaxConnections(std::size_t pCount) { FSettings.MaxConnections = pCount; }

    // The file that the next Listen logs every answer to ("-": standard output; empty:
    // no log). Listen opens it before anything listens, and fails with a message
    // naming it when it cannot; StopListen writes what is left and closes it.
    void SetAccessLog(const QString &pPath) { FAccessLogPath = pPath; }
    // Opens the log's file again under its name (after it was moved away), if any.
    void ReopenAccessLog();
    // The log of the running server (null when none), for its drop count and state.
    const TAccessLog *AccessLog() const { return FAccessLog.get(); }
    // Answers sent since the program started, and how many were errors (status >= 400).
    std::uint64_t Answers() const { return FCounts.Answers.load(std::memory_order_relaxed); }
    std::uint64_t Errors() const { return FCounts.Errors.load(std::memory_order_relaxed); }
    // Where the running server listens, as a URL's host and port ("127.0.0.1:9000",
    // "[::]:9000"), one per address; none when stopped.
    QStringList ListeningAddresses() const;
    // The requests in dispatch and the connections being served now (0 when stopped).
    int InDispatch() const;
    std::size_t Connections() const;

    // The registered routes (for ServeConnectionBytes).
    const TRouteTree &Routes() const { return *FRoutes; }

private:
    std::unique_ptr<TRouteTree> FRoutes;
    std::unique_ptr<THorseServer> FServer;
    int32_t FPort = 0;
    QStringList FHosts;
    TProc FCallbackListen;
    TProc FCallbackStopListen;
    bool FRunning = false;
    TMemoryBudget FBudget;
    // What the next Listen starts the server with (its log and counts are set there).
    THorseSettings FSettings;
    QString FAccessLogPath;
    std::unique_ptr<TAccessLog> FAccessLog;
    TAnswerCounts FCounts;
};
