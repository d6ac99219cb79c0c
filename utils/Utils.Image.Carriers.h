#pragma once

#include "Utils.Image.h"

#include <memory>

#include <QByteArray>
#include <QFile>
#include <QIODevice>

// Private to Utils.Image: the carriers that its text forms and its bitmap forms share.
namespace TImageCarriers {

// A new in-memory stream that owns pBytes, open for reading and writing, at 0.
std::unique_ptr<QIODevice> NewStream(QByteArray pBytes);

// Whether a stream argument holds nothing to convert: null, or of size 0.
bool IsNothing(QIODevice *pStream);

// Opens a file for reading. A name under which no file exists (following a
// symbolic link to its target; a directory is no file) gives null: there is nothing
// to convert, which callers treat as an empty result rather than an error. A file that
// exists but cannot be opened throws an error naming the full file name and the
// system's reason.
std::unique_ptr<QFile> OpenFile(const TFileName &pFileName);

} // namespace TImageCarriers
