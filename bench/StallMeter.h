#pragma once

#include <algorithm>
#include <chrono>

#include <QTimer>

// How long the UI thread was held: the longest gap between two firings of a 1 ms
// timer on it, from Start to Stop.
class TStallMeter
{
public:
    using TClock = std::chrono::steady_clock;

    TStallMeter()
    {
        FTimer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&FTimer, &QTimer::timeout, [this] {
            const TClock::time_point lNow = TClock::now();
            FLongest = std::max(FLongest, Ms(lNow - FLast));
            FLast = lNow;
        });
    }
    void Start()
    {
        FLast = TClock::now();
        FLongest = 0;
        FTimer.start(1);
    }
    // The longest gap in milliseconds.
    double Stop()
    {
        FTimer.stop();
        return std::max(FLongest, Ms(TClock::now() - FLast));
    }

private:
    static double Ms(TClock::duration pDuration)
    {
        return std::chrono::duration<double, std::milli>(pDuration).count();
    }

    QTimer FTimer;
    TClock::time_point FLast;
    double FLongest = 0;
};
