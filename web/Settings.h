#pragma once

#include "Cors.h"
#include "Timeouts.h"

#include <cstddef>

class TAccessLog;
struct TAnswerCounts;

// What one run of the server is started with: THorse fills it from its setters and hands
// it to the server at Listen, which keeps it for the connections of that run.
struct THorseSettings
{
    // Which pages of other origins may call, and the headers that say so.
    TCorsPolicy Cors;
    // How long each wait on the client may last before the connection is closed.
    THorseTimeouts Timeouts;
    // At most this many connections at once; 0: as many as a quarter of the budget's
    // limit holds connections for and half of the system's thread limit (see THorseServer).
    std::size_t MaxConnections = 0;
    // Where every answer is counted (none: not counted) and logged (none: no log); both
    // outlive the run.
    TAnswerCounts *Counts = nullptr;
    TAccessLog *AccessLog = nullptr;
};
