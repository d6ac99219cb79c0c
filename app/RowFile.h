#pragma once

#include <QByteArray>
#include <QString>

// A row as a file: Save as and dragging a row out write the same file, named by
// RowFileName (Utils.Transfer.h).

// A path as a message shows it, quoted and with the system's separators.
QString ShownName(const QString &pPath);
// Writes pBytes to pPath whole or not at all; TException with the reason otherwise.
void WriteFileBytes(const QString &pPath, const QByteArray &pBytes);
