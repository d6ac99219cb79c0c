#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>

// Private to Utils.Image: picture decoding of the Base64ToBitmap forms.
namespace TImagePicture {

// The picture kinds that can claim decoded bytes, in the order they are asked.
enum class TPictureKind { pkNone, pkGIF, pkPNG, pkJPEG, pkBMP, pkIcon, pkMetafile };

// The first kind whose signature the bytes begin with; pkNone when none claims them.
TPictureKind ClaimPicture(const QByteArray &pBytes);

// Decodes a picture: no bytes give a null (0 by 0) image; otherwise the kind
// that claims the bytes reads them. Throws TException "Unsupported stream
// format" when no kind claims them, the reader's message when the claimed kind
// finds them damaged ("Bitmap image is not valid" for a BMP), and "Cannot
// convert a metafile to a bitmap" for a metafile.
QImage DecodePicture(const QByteArray &pBytes);

// DecodePicture at pSize, stretched without keeping proportions and sampled at the
// nearest pixel (colours stay exact). A JPEG is scaled by its decoder while it
// decodes; the other kinds are decoded whole, then scaled. No bytes still give a
// null image; the failures are DecodePicture's.
QImage DecodePicture(const QByteArray &pBytes, const QSize &pSize);

} // namespace TImagePicture
