#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <QObject>

// Builds previews on a thread of its own, so that the UI thread stays free to
// paint and to answer the operator while a picture decodes.
//
// A job runs on the worker thread and returns the step that shows its result;
// that step then runs on the thread that owns the worker (the UI thread), from
// its event loop. One job runs at a time. A job posted while another one waits
// replaces it, since only the newest preview is wanted; a job that has started
// runs to its end and its step is still handed over, so the step itself must
// tell whether it was overtaken. Destroying the worker waits for the running job
// and drops every step not yet run.
class TPreviewWorker : public QObject
{
    Q_OBJECT
public:
    using TShowStep = std::function<void()>;
    using TJob = std::function<TShowStep()>;

    explicit TPreviewWorker(QObject *pParent = nullptr);
    ~TPreviewWorker() override;

    void Post(TJob pJob);
    // Whether a posted job has not started yet (tests look at it to know that one has).
    bool JobWaiting();

private:
    void Run();
    // Runs the steps handed over so far; UI thread, from a queued call.
    void ShowReady();

    std::mutex FMutex;
    std::condition_variable FWake;
    TJob FWaiting;
    // Steps of finished jobs, not yet run. They pass through FMutex rather than
    // inside the queued call, so that the hand-over is ordered by a lock that
    // every thread sees.
    std::vector<TShowStep> FReady;
    bool FStopping = false;
    std::thread FThread;
};
