#include "Signals.h"

#include <csignal>
#include <cstdlib>

#include <QObject>

#if defined(Q_OS_UNIX)
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#elif defined(Q_OS_WIN)
#include <atomic>
#include <chrono>
#include <thread>
#include <windows.h>

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#else
#include <QTimer>
#endif

namespace {

// The exit code of a process ended by a second request: as if ended by the signal.
constexpr int cForcedExitBase = 128;

#if defined(Q_OS_UNIX)

// The handler only writes the signal's number into a pipe, which the event loop
// reads: nothing else it could do is safe inside a signal handler.
int gPipe[2] = { -1, -1 };
// Written by the handler only; the handler blocks the other signals while it runs.
volatile std::sig_atomic_t gStopRequests = 0;

void OnSignal(int pSignal)
{
    if (pSignal != SIGHUP) {
        gStopRequests = gStopRequests + 1;
        if (gStopRequests > 1)
            _exit(cForcedExitBase + pSignal);
    }
    const int lSavedErrno = errno;
    const auto lByte = static_cast<unsigned char>(pSignal);
    // A full pipe already holds a request that the loop has still to read.
    [[maybe_unused]] const ssize_t lWritten = write(gPipe[1], &lByte, 1);
    errno = lSavedErrno;
}

void Watch(QObject *pContext, std::function<void()> pStop, std::function<void()> pReopen)
{
    if (pipe(gPipe) != 0)
        return;
    for (const int lEnd : gPipe) {
        fcntl(lEnd, F_SETFL, fcntl(lEnd, F_GETFL) | O_NONBLOCK);
        fcntl(lEnd, F_SETFD, FD_CLOEXEC);
    }
    auto *lNotifier = new QSocketNotifier(gPipe[0], QSocketNotifier::Read, pContext);
    QObject::connect(lNotifier, &QSocketNotifier::activated, pContext,
        [lStop = std::move(pStop), lReopen = std::move(pReopen), lStopped = false]() mutable {
            unsigned char lByte = 0;
            while (read(gPipe[0], &lByte, 1) == 1) {
                if (lByte == SIGHUP) {
                    lReopen();
                } else if (!lStopped) {
                    lStopped = true;
                    lStop();
                }
            }
        });
    struct sigaction lAction = {};
    lAction.sa_handler = OnSignal;
    sigemptyset(&lAction.sa_mask);
    for (const int lSignal : { SIGINT, SIGTERM, SIGHUP })
        sigaddset(&lAction.sa_mask, lSignal);
    lAction.sa_flags = SA_RESTART;
    for (const int lSignal : { SIGINT, SIGTERM, SIGHUP })
        sigaction(lSignal, &lAction, nullptr);
}

#elif defined(Q_OS_WIN)

// The console's handler runs on a thread of its own, which may post to the event loop.
QPointer<QObject> gContext;
std::function<void()> gStop;
std::atomic<int> gStopRequests { 0 };
std::atomic<bool> gStopped { false };

// Counts a request to end, and has the event loop stop the server; a second request
// ends the process at once. Callable from any thread.
void RequestStop()
{
    if (gStopRequests.fetch_add(1) > 0)
        _exit(cForcedExitBase + SIGINT);
    QMetaObject::invokeMethod(
        gContext.data(),
        [] {
            gStop();
            gStopped = true;
        },
        Qt::QueuedConnection);
}

BOOL WINAPI OnConsoleEvent(DWORD pEvent)
{
    if (pEvent != CTRL_C_EVENT && pEvent != CTRL_BREAK_EVENT && pEvent != CTRL_CLOSE_EVENT)
        return FALSE;
    RequestStop();
    // The system ends the process once this returns from a closed console: the stop
    // is waited for, within the few seconds the system grants.
    if (pEvent == CTRL_CLOSE_EVENT) {
        const auto lLimit = std::chrono::steady_clock::now() + std::chrono::seconds(4);
        while (!gStopped && std::chrono::steady_clock::now() < lLimit)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return TRUE;
}

// Another program asks a windowless program to end politely by posting WM_CLOSE to its
// main thread (as QProcess::terminate does after closing its windows): a request
// like Ctrl+C.
class TCloseMessageFilter : public QAbstractNativeEventFilter
{
public:
    bool nativeEventFilter(const QByteArray &pType, void *pMessage, qintptr *) override
    {
        const MSG *lMessage = static_cast<const MSG *>(pMessage);
        if (pType != "windows_generic_MSG" || lMessage->hwnd != nullptr
            || lMessage->message != WM_CLOSE)
            return false;
        RequestStop();
        return true;
    }
};

void Watch(QObject *pContext, std::function<void()> pStop, std::function<void()>)
{
    gContext = pContext;
    gStop = std::move(pStop);
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
    static TCloseMessageFilter sCloseFilter;
    QCoreApplication::instance()->installNativeEventFilter(&sCloseFilter);
}

#else

// Elsewhere the standard library's signals set a flag that a timer looks at.
volatile std::sig_atomic_t gStopRequests = 0;

void OnSignal(int pSignal)
{
    gStopRequests = gStopRequests + 1;
    if (gStopRequests > 1)
        std::_Exit(cForcedExitBase + pSignal);
    std::signal(pSignal, OnSignal);
}

void Watch(QObject *pContext, std::function<void()> pStop, std::function<void()>)
{
    auto *lTimer = new QTimer(pContext);
    QObject::connect(lTimer, &QTimer::timeout, pContext, [lTimer, lStop = std::move(pStop)] {
        if (gStopRequests > 0) {
            lTimer->stop();
            lStop();
        }
    });
    lTimer->start(100);
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
}

#endif

} // namespace

void WatchStopRequests(
    QObject *pContext, std::function<void()> pStop, std::function<void()> pReopen)
{
    Watch(pContext, std::move(pStop), std::move(pReopen));
}
