#pragma once

#include <QString>

// The running program's file as an absolute path, before any application exists (Qt's
// QCoreApplication::applicationFilePath needs one): as the system tells it where it does
// (Linux, Windows), else from pArgv0, the program's first argument: a path, or a name
// looked up on PATH. Empty when none of these finds it.
QString ProgramFilePath(const char *pArgv0);
