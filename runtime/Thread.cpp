#include "Thread.h"

#include "Exception.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>

#include <QCoreApplication>
#include <QThread>

namespace {

// One handed-over step, owned by the queue and by the thread that waits for it, so that
// the UI thread can signal its end without holding a lock the waiter needs next: the
// waiter wakes once and runs on, instead of waking and blocking again on the lock.
struct TPendingStep
{
    const std::function<void()> *Step = nullptr;
    std::exception_ptr Error;
    std::mutex DoneMutex;
    bool Done = false; // guarded by DoneMutex
    std::condition_variable DoneSignal;
};

struct TStepQueue
{
    std::mutex Mutex;
    std::deque<std::shared_ptr<TPendingStep>> Steps;
    // True while a wake-up of the event loop is on its way or the queue is being
    // served, so that a burst of steps costs one posted event, not one each.
    bool WakePosted = false;
    bool Woken = false;
    std::condition_variable UiWake;
};

TStepQueue &Queue()
{
    static TStepQueue lQueue;
    return lQueue;
}

} // namespace

bool TThread::IsUiThread()
{
    const QCoreApplication *lApp = QCoreApplication::instance();
    return lApp != nullptr && QThread::currentThread() == lApp->thread();
}

void TThread::Synchronize(const std::function<void()> &pStep)
{
    if (IsUiThread()) {
        pStep();
        return;
    }
    QCoreApplication *lApp = QCoreApplication::instance();
    if (lApp == nullptr)
        throw TException(QStringLiteral("There is no UI thread to run the step"));

    TStepQueue &lQueue = Queue();
    const auto lPending = std::make_shared<TPendingStep>();
    lPending->Step = &pStep;
    {
        std::lock_guard lLock(lQueue.Mutex);
        lQueue.Steps.push_back(lPending);
        if (!lQueue.WakePosted) {
            lQueue.WakePosted = true;
            QMetaObject::invokeMethod(lApp, &TThread::ServeQueue, Qt::QueuedConnection);
        }
        lQueue.UiWake.notify_all();
    }
    {
        std::unique_lock lLock(lPending->DoneMutex);
        lPending->DoneSignal.wait(lLock, [&] { return lPending->Done; });
    }
    // The waiter takes the error out of the step, so that the exception ends on
    // the thread that handles it, whichever thread drops the step last (the C++
    // runtime's reference count on it is invisible to ThreadSanitizer).
    if (std::exception_ptr lError = std::move(lPending->Error))
        std::rethrow_exception(lError);
}

void TThread::ServeQueue()
{
    TStepQueue &lQueue = Queue();
    for (;;) {
        std::shared_ptr<TPendingStep> lPending;
        {
            std::lock_guard lLock(lQueue.Mutex);
            if (lQueue.Steps.empty()) {
                lQueue.WakePosted = false;
                return;
            }
            lPending = std::move(lQueue.Steps.front());
            lQueue.Steps.pop_front();
        }
        try {
            (*lPending->Step)();
        } catch (...) {
            lPending->Error = std::current_exception();
        }
        {
            std::lock_guard lLock(lPending->DoneMutex);
            lPending->Done = true;
        }
        // Outside the lock; the step stays alive through lPending until this returns.
        lPending->DoneSignal.notify_one();
    }
}

void TThread::ServeUntil(const std::function<bool()> &pDone, std::chrono::milliseconds pPoll)
{
    TStepQueue &lQueue = Queue();
    for (;;) {
        ServeQueue();
        if (pDone())
            return;
        std::unique_lock lLock(lQueue.Mutex);
        lQueue.UiWake.wait_for(lLock, pPoll, [&] { return !lQueue.Steps.empty() || lQueue.Woken; });
        lQueue.Woken = false;
    }
}

void TThread::Wake()
{
    TStepQueue &lQueue = Queue();
    std::lock_guard lLock(lQueue.Mutex);
    lQueue.Woken = true;
    lQueue.UiWake.notify_all();
}
