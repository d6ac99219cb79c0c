#pragma once

#include <chrono>
#include <cstdint>

// How long a connection may stall before the server closes it, quietly (no answer is
// written). Without them a client that vanishes without closing its side (a laptop that
// sleeps, a network that drops) or one that sends or reads slowly on purpose holds a
// connection thread until Stop.

// A request head must arrive whole within this, counted from its first byte (from the
// connection's start for its first request). A head is a few hundred bytes: even a
// client on a poor mobile link sends it within a second or two.
constexpr std::chrono::milliseconds cHeadTimeout = std::chrono::seconds(30);
// A request body must make progress at least this often. It covers a client that
// pauses while it reads the file it uploads, or a link that stalls for a while.
constexpr std::chrono::milliseconds cBodyTimeout = std::chrono::seconds(30);
// An answer the client stops reading is given up after this without progress: a client
// busy with other work (a browser tab in the background) resumes reading well before.
constexpr std::chrono::milliseconds cSendTimeout = std::chrono::seconds(60);
// A kept-alive connection without a new request is closed after this: long enough
// for a client's next request after a pause, and no longer than the idle timeouts of
// the proxies and load balancers that may sit in front, which then never send a
// request on a connection we are closing.
constexpr std::chrono::milliseconds cIdleTimeout = std::chrono::seconds(60);

// The minimum rate: once the grace period has passed, a request head, a request body or
// an answer being written must move at least cMinRate bytes a second, counted over
// windows of cRateWindow: each window that ends after the grace period must bring its
// share (2,500 bytes), or the connection is closed at its end. The timeouts above run
// between reads, so a client that sends one byte every 25 seconds never trips them and
// would hold its thread forever; the windows end it within a window or two after the
// grace period. Counting by windows rather than an average since the start means a
// burst buys no idle time afterwards: 40 MiB sent at once and then a byte every 20 s is
// cut as soon as the window after the burst is short. Any real client, even a slow
// mobile link of a few KB/s, stays far above 500 bytes a second.
constexpr std::chrono::milliseconds cMinRateGrace = std::chrono::seconds(20);
constexpr std::uint64_t cMinRate = 500;
constexpr std::chrono::milliseconds cRateWindow = std::chrono::seconds(5);

// What a refused client still sends (the rest of a body it sends before reading any
// answer) is read and dropped for at most this long, so that it reads the answer
// instead of a reset; a client that sends for longer is then cut.
constexpr std::chrono::milliseconds cDrainTimeout = std::chrono::seconds(30);

struct THorseTimeouts
{
    std::chrono::milliseconds Head = cHeadTimeout;
    std::chrono::milliseconds Body = cBodyTimeout;
    std::chrono::milliseconds Send = cSendTimeout;
    std::chrono::milliseconds Idle = cIdleTimeout;
    std::chrono::milliseconds MinRateGrace = cMinRateGrace;
    std::uint64_t MinRate = cMinRate; // bytes a second; 0: no minimum rate
    std::chrono::milliseconds RateWindow = cRateWindow;
    std::chrono::milliseconds Drain = cDrainTimeout;
};
