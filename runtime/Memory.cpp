/*
 * Asks the operating system for the installed memory, by the Windows call or by sysconf, and
 * answers nullopt when neither gives a usable figure.
 */
#include "Memory.h"

#if defined(_WIN32)
#include <windows.h>
#elif __has_include(<unistd.h>)
#include <unistd.h>
#endif

std::optional<std::uint64_t> PhysicalMemory()
{
#if defined(_WIN32)
    MEMORYSTATUSEX lStatus {};
    lStatus.dwLength = sizeof lStatus;
    if (GlobalMemoryStatusEx(&lStatus))
        return static_cast<std::uint64_t>(lStatus.ullTotalPhys);
#elif defined(_SC_PHYS_PAGES) && defined(_SC_PAGESIZE)
    const long lPages = sysconf(_SC_PHYS_PAGES);
    const long lPageSize = sysconf(_SC_PAGESIZE);
    // sysconf returns -1 on failure, which the casts below would turn into a huge size.
    if (lPages > 0 && lPageSize > 0)
        return static_cast<std::uint64_t>(lPages) * static_cast<std::uint64_t>(lPageSize);
#endif
    return std::nullopt;
}
