#pragma once

#include <chrono>

// How long a connection may stall before the server closes it, quietly (no answer is
// written). Without them a client that vanishes without closing its side (a laptop that
// sleeps, a network that drops) or one that sends or reads slowly on purpose holds a
// connection thread until Stop.

// A request head must arrive whole within this, counted from its first byte (from the
// connection's start for its first request): Apache's header read window is 20 to 40 s.
constexpr std::chrono::milliseconds cHeadTimeout = std::chrono::seconds(30);
// A request body must make progress at least this often: Apache waits 20 s for body
// bytes, nginx's client_body_timeout is 60 s.
constexpr std::chrono::milliseconds cBodyTimeout = std::chrono::seconds(30);
// An answer the client stops reading is given up after this without progress: nginx's
// send_timeout and Apache's Timeout are both 60 s.
constexpr std::chrono::milliseconds cSendTimeout = std::chrono::seconds(60);
// A kept-alive connection without a new request is closed after this: nginx's
// keepalive_timeout is 75 s, the idle timeout of common load balancers 60 s.
constexpr std::chrono::milliseconds cIdleTimeout = std::chrono::seconds(60);

struct THorseTimeouts
{
    std::chrono::milliseconds Head = cHeadTimeout;
    std::chrono::milliseconds Body = cBodyTimeout;
    std::chrono::milliseconds Send = cSendTimeout;
    std::chrono::milliseconds Idle = cIdleTimeout;
};
