#include "PreviewWorker.h"

TPreviewWorker::TPreviewWorker(QObject *pParent)
    : QObject(pParent)
    , FThread([this] { Run(); })
{
}

TPreviewWorker::~TPreviewWorker()
{
    {
        const std::lock_guard lGuard(FMutex);
        FStopping = true;
        FWaiting = nullptr;
        FReady.clear();
    }
    FWake.notify_one();
    FThread.join();
}

void TPreviewWorker::Post(TJob pJob)
{
    {
        const std::lock_guard lGuard(FMutex);
        FWaiting = std::move(pJob);
    }
    FWake.notify_one();
}

bool TPreviewWorker::JobWaiting()
{
    const std::lock_guard lGuard(FMutex);
    return static_cast<bool>(FWaiting);
}

void TPreviewWorker::Run()
{
    std::unique_lock lLock(FMutex);
    for (;;) {
        FWake.wait(lLock, [this] { return FStopping || FWaiting; });
        if (FStopping)
            return;
        TJob lJob = std::move(FWaiting);
        FWaiting = nullptr;
        lLock.unlock();
        TShowStep lShow;
        try {
            lShow = lJob();
        } catch (...) {
            // A job reports its own failures through its step; one that throws
            // anyway shows nothing rather than ending the program.
        }
        lJob = nullptr;
        lLock.lock();
        // The owner is being destroyed: nothing may be handed to it any more.
        if (FStopping)
            return;
        if (lShow) {
            FReady.push_back(std::move(lShow));
            QMetaObject::invokeMethod(this, &TPreviewWorker::ShowReady, Qt::QueuedConnection);
        }
    }
}

void TPreviewWorker::ShowReady()
{
    std::vector<TShowStep> lReady;
    {
        const std::lock_guard lGuard(FMutex);
        lReady.swap(FReady);
    }
    for (TShowStep &lShow : lReady)
        lShow();
}
