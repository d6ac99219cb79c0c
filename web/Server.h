#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include <QString>

class TMemoryBudget;
class TRouteTree;

// The HTTP server behind THorse: one listening thread per address, one thread per
// accepted connection, which reads a request, dispatches it through the route
// tree, writes the answer and loops while the connection is kept alive.
class THorseServer
{
public:
    explicit THorseServer(const TRouteTree &pRoutes);
    ~THorseServer(); // stops

    // Binds and listens on pHost ("0.0.0.0": the IPv4 and, where present, the
    // IPv6 wildcard) without address reuse; throws TException and leaves nothing
    // listening when a bind fails. Request bodies reserve pBodyCost of their size in
    // pBudget (see THorse::Budget); pBudget outlives the server.
    void Start(const QString &pHost, uint16_t pPort, TMemoryBudget &pBudget,
        const std::function<std::uint64_t(std::uint64_t)> &pBodyCost);
    // Closes the listeners, cuts every connection and waits for every thread while
    // serving queued UI-thread steps. Nothing to stop is fine.
    void Stop();

private:
    class TImpl;
    std::unique_ptr<TImpl> FImpl;
};
