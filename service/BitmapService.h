#pragma once

#include "Horse.h"
#include "RequestStore.h"

#include <cstdint>
#include <optional>

#include <QString>
#include <QStringList>

// What the server runs with: the command line's choices.
struct TServiceSettings
{
    // The port Start listens on (zero or less: THorse::cDefaultPort).
    int32_t Port = THorse::cDefaultPort;
    // The hosts Start listens on (none: every address).
    QStringList ListenHosts;
    // The origins whose web pages may call the server (TCorsPolicy; none: no CORS headers).
    QStringList CorsOrigins;
    // What uploads may hold in bytes (nullopt: the machine's default, see MemoryRule.h).
    std::optional<std::uint64_t> MemoryLimit;
    // The access log's file ("-": standard output; empty: none).
    QString AccessLog;
    // Whether the page is served under /page/ (PageRoutes.h); without it nothing is there.
    bool Page = false;
};

// The program without its window: its own THorse with the routes registered on it, the
// request store they use, and Start and Stop. A headless run drives it alone; the window
// drives it from its buttons. Start, Stop and the settings belong to one thread (the one
// that runs the event loop); the routes run on connection threads and reach only the store.
class TBitmapService
{
public:
    explicit TBitmapService(const TServiceSettings &pSettings = {});
    // Stops the server if it runs: no route may outlive the store.
    ~TBitmapService();
    TBitmapService(const TBitmapService &) = delete;
    TBitmapService &operator=(const TBitmapService &) = delete;

    const TServiceSettings &Settings() const { return FSettings; }
    // The hosts the next Start listens on (none: every address).
    void SetListenHosts(const QStringList &pHosts) { FSettings.ListenHosts = pHosts; }

    // The server and its memory budget, answer counts and listening addresses; its routes
    // are registered already.
    THorse &Horse() { return FHorse; }
    const THorse &Horse() const { return FHorse; }
    // The request table, its lock and its share of the budget.
    TRequestStore &Store() { return FStore; }

    // Opens the table empty, then listens on the settings' hosts and pPort (zero or less:
    // THorse::cDefaultPort). The table opens first so that no request ever meets it closed;
    // when listening fails it closes again and the failure is thrown (a TException whose
    // message is the one the window's error box shows, as "Could not bind socket. Address
    // and port are already in use.").
    void Start(int32_t pPort);
    // Start on the settings' port.
    void Start() { Start(FSettings.Port); }
    // Closes the listeners, cuts every connection and joins its thread, then closes the
    // table, discarding every row; every request answered before found the table open.
    // Nothing when it is not running, but the table closes all the same.
    void Stop();
    bool IsRunning() const { return FHorse.IsRunning(); }

    // The host of the links to the server: localhost, unless it listens only on addresses
    // that localhost does not reach (pListenHosts); then the first of them.
    static QString LinkHost(const QStringList &pListenHosts);
    // The page's address on the running server ("http://localhost:9000/page/").
    QString PageAddress() const;

private:
    TServiceSettings FSettings;
    THorse FHorse;
    // After FHorse, so that it goes first; the destructor stops the server before either.
    TRequestStore FStore;
};
