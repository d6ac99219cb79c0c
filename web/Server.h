#pragma once

#include "Settings.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include <QStringList>

class TMemoryBudget;
class TRouteTree;

// The HTTP server behind THorse: one listening thread per address, one thread per
// accepted connection, which reads a request, dispatches it through the route
// tree, writes the answer and loops while the connection is kept alive. A thread
// whose connection has ended waits a while, idle, and takes the next connection.
class THorseServer
{
public:
    explicit THorseServer(const TRouteTree &pRoutes);
    ~THorseServer(); // stops

    // Binds and listens on the addresses of pHosts ("0.0.0.0": the IPv4 and, where
    // present, the IPv6 wildcard; a name: every address it resolves to) without
    // address reuse; throws TException naming the host and leaves nothing listening
    // when one of them fails, or when a listening thread cannot be started. Request
    // bodies reserve their cost in pBudget (see THorse::Budget), which outlives the run;
    // pSettings hold for the connections of this run (see THorseSettings). At the bound
    // on connections, the connection that has been silent longest (from its last byte)
    // while it waits for a request head is closed to take the new one, or one that
    // drains a refusal whose client has had time to read the answer; one whose request
    // is being read or answered never is.
    void Start(const QStringList &pHosts, uint16_t pPort, TMemoryBudget &pBudget,
        const THorseSettings &pSettings);
    // How threads are started (tests make it fail); by default std::thread.
    using TThreadStarter = std::function<std::thread(std::function<void()>)>;
    void SetThreadStarter(TThreadStarter pStarter);

    // The addresses listened on, as a URL's host and port ("127.0.0.1:9000",
    // "[::]:9000"); none when stopped.
    QStringList ListeningAddresses() const;
    // The requests in dispatch now (a refused one never counts), and the connections
    // being served (not those shut down to make room).
    int InDispatch() const;
    std::size_t Connections() const;
    // Closes the listeners, cuts every connection and joins every thread, idle ones
    // too. Nothing to stop is fine.
    void Stop();

private:
    class TImpl;
    std::unique_ptr<TImpl> FImpl;
};
