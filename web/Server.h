#pragma once

#include <cstdint>
#include <memory>

#include <QString>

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

    // Binds and listens on pHost ("0.0.0.0": the IPv4 and, where present, the
    // IPv6 wildcard) without address reuse; throws TException and leaves nothing
    // listening when a bind fails. Request bodies above pBodyBound bytes are refused.
    void Start(const QString &pHost, uint16_t pPort, std::uint64_t pBodyBound);
    // Closes the listeners, cuts every connection and joins every thread, idle ones
    // too. Nothing to stop is fine.
    void Stop();

private:
    class TImpl;
    std::unique_ptr<TImpl> FImpl;
};
