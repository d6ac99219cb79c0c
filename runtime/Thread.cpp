#include "Thread.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>

#include <QCoreApplication>
#include <QThread>

#include "Exception.h"

namespace {

// One handed-over step; it lives on the stack of the thread that waits for it.
struct TPendingStep
{
    const std::function<void()> *Step = nullptr;
    std::exception_ptr Error;
    bool Done = false;
    std::condition_variable DoneSignal;
};

struct TStepQueue
{
    std::mutex Mutex;
    std::deque<TPendingStep *> Steps;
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
    TPendingStep lPending;
    lPending.Step = &pStep;
    std::unique_lock lLock(lQueue.Mutex);
    lQueue.Steps.push_back(&lPending);
    if (!lQueue.WakePosted) {
        lQueue.WakePosted = true;
        QMetaObject::invokeMethod(lApp, &TThread::ServeQueue, Qt::QueuedConnection);
    }
    lQueue.UiWake.notify_all();
    lPending.DoneSignal.wait(lLock, [&] { return lPending.Done; });
    lLock.unlock();
    if (lPending.Error)
        std::rethrow_exception(lPending.Error);
}

void TThread::ServeQueue()
{
    TStepQueue &lQueue = Queue();
    for (;;) {
        TPendingStep *lPending;
        {
            std::lock_guard lLock(lQueue.Mutex);
            if (lQueue.Steps.empty()) {
                lQueue.WakePosted = false;
                return;
            }
            lPending = lQueue.Steps.front();
            lQueue.Steps.pop_front();
        }
        try {
            (*lPending->Step)();
        } catch (...) {
            lPending->Error = std::current_exception();
        }
        std::lock_guard lLock(lQueue.Mutex);
        lPending->Done = true;
        // Notified under the lock: once Done is seen the waiter may leave and
        // destroy the step together with its condition variable.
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
