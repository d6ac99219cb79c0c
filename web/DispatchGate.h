#pragma once

// The places in dispatch: at most cMaxInDispatch requests from their routing until their
// answer is handed to the stream; one beyond is refused at once with the busy page.
// Internal to web/.

#include <atomic>

#include <QByteArray>

namespace THorseSession {

constexpr int cMaxInDispatch = 32;

inline const QByteArray cBusyType = QByteArrayLiteral("text/html; charset=ISO-8859-1");
inline const QByteArray cBusyBody = QByteArrayLiteral(
    "Maximum number of concurrent connections exceeded.  Please try again later");

// Counts a request in dispatch for as long as it lives.
class TDispatchGate
{
public:
    explicit TDispatchGate(std::atomic<int> &pCount)
        : FCount(pCount)
        , FAdmitted(++pCount <= cMaxInDispatch)
    {
    }
    ~TDispatchGate() { --FCount; }
    TDispatchGate(const TDispatchGate &) = delete;
    TDispatchGate &operator=(const TDispatchGate &) = delete;

    // False for a request beyond cMaxInDispatch, which is refused at once.
    bool Admitted() const { return FAdmitted; }

private:
    std::atomic<int> &FCount;
    bool FAdmitted;
};

} // namespace THorseSession
