#pragma once

#include "RequestStore.h"

#include <QByteArray>
#include <QString>

// A row as a file: Save as and dragging a row out write the same file.

// "<ID>.<extension of the row's content type>".
QString RowFileName(const TTakenRow &pRow);
// A path as a message shows it, quoted and with the system's separators.
QString ShownName(const QString &pPath);
// Writes pBytes to pPath whole or not at all; TException with the reason otherwise.
void WriteFileBytes(const QString &pPath, const QByteArray &pBytes);
