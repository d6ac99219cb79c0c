#pragma once

#include <functional>

class QObject;

// Asks from outside the program to end: SIGINT and SIGTERM (on Windows: Ctrl+C,
// Ctrl+Break, closing the console and WM_CLOSE posted to the main thread) call pStop on pContext's
// thread, through its event loop, once; a second such request ends the process at once. SIGHUP,
// where the system has it, calls pReopen the same way, as often as it comes. Call once, after the
// application exists; pContext outlives the watch.
void WatchStopRequests(
    QObject *pContext, std::function<void()> pStop, std::function<void()> pReopen);
