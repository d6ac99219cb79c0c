/*
 * Quotes paths for messages and writes files through QSaveFile, which replaces the target only on
 * commit.
 */
#include "RowFile.h"

#include "Exception.h"

#include <QDir>
#include <QSaveFile>

QString ShownName(const QString &pPath)
{
    return QStringLiteral("\"%1\"").arg(QDir::toNativeSeparators(pPath));
}

void WriteFileBytes(const QString &pPath, const QByteArray &pBytes)
{
    QSaveFile lFile(pPath);
    // A short write counts as failure, before commit is tried.
    if (!lFile.open(QIODevice::WriteOnly) || lFile.write(pBytes) != pBytes.size()
        || !lFile.commit())
        throw TException(
            QStringLiteral("Cannot save %1: %2").arg(ShownName(pPath), lFile.errorString()));
}
