#pragma once

// A program of the Windows GUI subsystem starts without a console, so what it prints
// (--help, --version, a command-line error) would go nowhere when it is started from
// a command prompt, and Ctrl+C there would not reach it. This attaches the program to
// the console of the process that started it, if it has one, and points stdout and
// stderr that have nowhere to go to it; output already redirected to a file or a pipe
// stays there. Elsewhere it does nothing. Call it first in main().
void AttachParentConsole();
