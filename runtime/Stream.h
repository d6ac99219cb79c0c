#pragma once

#include <QByteArray>

class QIODevice;

// The whole content of a stream, read from its beginning whatever its position;
// leaves the stream at its end. An in-memory buffer's bytes are shared, not
// copied. A stream that can't be read, or yields fewer bytes than its size,
// throws TException "Stream read error".
QByteArray ReadWholeStream(QIODevice *pStream);
