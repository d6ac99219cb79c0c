#pragma once

#include "BitmapService.h"

#include <QByteArray>
#include <QString>

class TCommandLine;

// What the program file (Program.cpp: the command line, the service alone) and its window
// module (WindowProgram.cpp) share. Qt Core only: the program file maps no widget.

// The window module's one entry point: it makes the QApplication over pArgc and pArgv
// (main's own, which outlive it), reads the command line again without Qt's options, shows
// the window over the service and runs the event loop; the program's exit code. The module
// exports it without C++ name decoration under cRunWindowName.
using TRunWindow = int (*)(int &pArgc, char **pArgv);
inline constexpr char cRunWindowName[] = "Base64BitmapRunWindow";

// The service's settings from the command line. The port's text was checked by Parse.
TServiceSettings SettingsOf(const TCommandLine &pCommandLine);

// A command line that Parse refused, on stderr, with a hint at --help; pName is the program's.
void PrintBadOptions(const QByteArray &pName, const TCommandLine &pCommandLine);

// The error box's text of a failed start, on stderr.
void PrintStartFailed(const QString &pText);
