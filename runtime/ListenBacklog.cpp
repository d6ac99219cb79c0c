#include "ListenBacklog.h"

#include <algorithm>
#include <climits>
#include <fstream>

#if defined(_WIN32)
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

int SystemListenBacklog()
{
#if defined(__linux__)
    // Set at run time (sysctl), per network namespace; the headers' SOMAXCONN is only
    // what the system had when they were written (128, then 4096).
    std::ifstream lSetting("/proc/sys/net/core/somaxconn");
    long long lMaximum = 0;
    if (lSetting >> lMaximum && lMaximum > 0)
        return static_cast<int>(std::min<long long>(lMaximum, INT_MAX));
#endif
    return SOMAXCONN;
}
