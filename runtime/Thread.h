#pragma once

#include <chrono>
#include <functional>

// Hands a step from any thread to the UI thread (the thread that created the
// QCoreApplication) and waits until it has run. Steps run one at a time, in the
// order queued, whenever the UI thread serves the queue: from its event loop
// (also inside a modal dialog or processEvents) and from ServeUntil.
class TThread
{
public:
    TThread() = delete;

    // On the UI thread the step runs at once. On any other thread it is queued,
    // the event loop is woken, and the caller blocks until the step has run; an
    // exception thrown by the step is thrown again here.
    static void Synchronize(const std::function<void()> &pStep);

    // Runs every step queued so far, in order. UI thread only.
    static void ServeQueue();

    // UI thread only: serves queued steps until pDone() holds. pDone is checked
    // after each wake-up; Wake() or a newly queued step wakes the wait early,
    // and it re-checks at least every pPoll.
    static void ServeUntil(const std::function<bool()> &pDone,
        std::chrono::milliseconds pPoll = std::chrono::milliseconds(20));

    // Wakes a ServeUntil that waits, so that it re-checks its condition.
    static void Wake();

    static bool IsUiThread();
};
