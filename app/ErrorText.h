#pragma once

#include <QString>

// The text of the error box (ErrorBox.h), without the box: a headless run writes it to
// stderr, so it needs no widget.

// The message as shown: a "." is appended unless the text is empty or its last
// character's code is that of "." or below.
QString ErrorBoxText(const QString &pMessage);
