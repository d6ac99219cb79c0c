#include "Console.h"

#if defined(_WIN32)
#include <cstdio>
#include <windows.h>

namespace {

// Whether the standard handle goes somewhere: a file, a pipe or a console.
bool HasStdHandle(DWORD pWhich)
{
    const HANDLE lHandle = GetStdHandle(pWhich);
    return lHandle != nullptr && lHandle != INVALID_HANDLE_VALUE
        && GetFileType(lHandle) != FILE_TYPE_UNKNOWN;
}

} // namespace

void AttachParentConsole()
{
    const bool lHasOut = HasStdHandle(STD_OUTPUT_HANDLE);
    const bool lHasErr = HasStdHandle(STD_ERROR_HANDLE);
    // Attached even when both are redirected: Ctrl+C, Ctrl+Break and closing the console
    // reach the program only through a console it is attached to. Fails when the parent
    // has no console (a double-click in the file manager, a service).
    if (!AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    if (!lHasOut && std::freopen("CONOUT$", "w", stdout) != nullptr)
        std::setvbuf(stdout, nullptr, _IONBF, 0);
    if (!lHasErr && std::freopen("CONOUT$", "w", stderr) != nullptr)
        std::setvbuf(stderr, nullptr, _IONBF, 0);
}

#else

void AttachParentConsole() { }

#endif
