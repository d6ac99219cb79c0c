#pragma once

#include <QByteArray>
#include <QString>

// Windows-1252, the single-byte code page of the table's text columns.
// A character the code page lacks becomes "?".
QByteArray ToCp1252(const QString &pText);
QString FromCp1252(const QByteArray &pBytes);
