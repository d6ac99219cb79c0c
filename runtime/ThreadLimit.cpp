/*
 * Asks Linux for two limits and keeps the smaller, skipping a source that fails or sets no bound.
 */
#include "ThreadLimit.h"

#include <algorithm>
#include <fstream>

#if defined(__linux__)
#include <sys/resource.h>
#endif

std::optional<std::uint64_t> SystemThreadLimit()
{
#if defined(__linux__)
    std::optional<std::uint64_t> lLimit;
    std::ifstream lThreadsMax("/proc/sys/kernel/threads-max");
    std::uint64_t lSystem = 0;
    if (lThreadsMax >> lSystem && lSystem > 0)
        lLimit = lSystem;
    // Threads count as processes of their user.
    rlimit lProcesses {};
    if (getrlimit(RLIMIT_NPROC, &lProcesses) == 0 && lProcesses.rlim_cur != RLIM_INFINITY) {
        const auto lUser = static_cast<std::uint64_t>(lProcesses.rlim_cur);
        // With 60000 system-wide and 4000 for the user the result is 4000; RLIM_INFINITY would
        // leave 60000.
        lLimit = lLimit ? std::min(*lLimit, lUser) : lUser;
    }
    return lLimit;
#else
    return std::nullopt;
#endif
}
