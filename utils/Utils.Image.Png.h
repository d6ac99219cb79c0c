#pragma once

#include <QByteArray>

// Private to Utils.Image: how much of a PNG file its reader can use.
namespace TImagePng {

// The length of pBytes (a PNG file, signature first) before the first chunk
// whose declared data and check value run past the end of the bytes, or the
// whole length when there is none. The image data and the end chunk are never
// cut: the reader takes image data a piece at a time, and tolerates an end
// chunk that lacks its check value. Any other chunk is read into a buffer of
// its declared length, so a few bytes declaring 256 MiB cost 256 MiB of
// cleared memory, only to fail a moment later for want of the data. Cut at
// that chunk, the file fails the same way, without the buffer.
qsizetype ReadableLength(const QByteArray &pBytes);

} // namespace TImagePng
