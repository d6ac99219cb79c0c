#pragma once

#include "ErrorText.h"

#include <exception>
#include <utility>

#include <QString>

// The box that shows an exception which left an event handler: the message
// under the application's title, an error icon and one OK button. The window
// carries on afterwards.

// The application's title from the program file's name: the name up to its
// first ".", every character after the first in lower case.
QString ApplicationTitle(const QString &pFileName);

// ApplicationTitle of the running program's file.
QString ApplicationTitle();

// Shows the box modally.
void ShowErrorBox(const std::exception &pError);

// Runs an event handler; an exception that leaves it goes to the error box.
template<typename TStep> void GuardEvent(TStep &&pStep)
{
    try {
        std::forward<TStep>(pStep)();
    } catch (const std::exception &lError) {
        ShowErrorBox(lError);
    }
}
