/*
 * Reads a device whole: a QBuffer hands over its array, a sequential device what it has now, and
 * others are rewound first.
 */
#include "Stream.h"

#include "Exception.h"

#include <QBuffer>

namespace {

[[noreturn]] void ThrowReadError()
{
    throw TException(QStringLiteral("Stream read error"));
}

} // namespace

QByteArray ReadWholeStream(QIODevice *pStream)
{
    if (!pStream->isReadable())
        ThrowReadError();
    if (auto *lBuffer = qobject_cast<QBuffer *>(pStream)) {
        lBuffer->seek(lBuffer->size());
        return lBuffer->buffer();
    }
    if (pStream->isSequential())
        return pStream->readAll();
    if (!pStream->seek(0))
        ThrowReadError();
    // Taken before reading, so that a short read shows as a difference.
    const qint64 lSize = pStream->size();
    QByteArray lBytes = pStream->readAll();
    if (lBytes.size() != lSize)
        ThrowReadError();
    return lBytes;
}
