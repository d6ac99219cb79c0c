// The bitmap forms of Utils.Image: those that decode a picture or write one, and so
// need Qt Gui. The text, stream and file forms and the detection (Utils.Image.cpp)
// need Qt Core only.
#include "Base64.h"
#include "Exception.h"
#include "Utils.Image.Carriers.h"
#include "Utils.Image.Picture.h"
#include "Utils.Image.h"

#include <QBuffer>
#include <QImage>

using namespace TImageCarriers;

namespace {

// The Windows BMP file of a bitmap.
QByteArray BmpFileOf(const QImage &pBitmap)
{
    QByteArray lBytes;
    QBuffer lBuffer(&lBytes);
    lBuffer.open(QIODevice::WriteOnly);
    if (!pBitmap.save(&lBuffer, "BMP"))
        throw TException(QStringLiteral("Cannot write the bitmap as a BMP file"));
    lBuffer.close();
    return lBytes;
}

} // namespace

bool IsBitmapEmpty(const QImage &pBitmap)
{
    return pBitmap.width() == 0 || pBitmap.height() == 0;
}

// ---- Base64ToBitmap ---------------------------------------------------------
// Each form decodes exactly what the same form of Base64ToBitmapStream gives,
// without the detour through a stream object.

std::unique_ptr<QImage> TImageUtils::Base64ToBitmap(const QString &pBase64)
{
    if (pBase64.isEmpty())
        return nullptr;
    return std::make_unique<QImage>(TImagePicture::DecodePicture(Base64StringToBytes(pBase64)));
}

std::unique_ptr<QImage> TImageUtils::Base64ToBitmap(const QByteArray &pBase64)
{
    if (pBase64.isEmpty())
        return nullptr;
    return std::make_unique<QImage>(TImagePicture::DecodePicture(TBase64::Decode(pBase64)));
}

std::unique_ptr<QImage> TImageUtils::Base64ToBitmap(const QByteArray &pBase64, const QSize &pSize)
{
    if (pBase64.isEmpty())
        return nullptr;
    return std::make_unique<QImage>(
        TImagePicture::DecodePicture(TBase64::Decode(pBase64), pSize.expandedTo(QSize(1, 1))));
}

std::unique_ptr<QImage> TImageUtils::Base64ToBitmap(QIODevice *pBase64)
{
    if (IsNothing(pBase64))
        return nullptr;
    return std::make_unique<QImage>(TImagePicture::DecodePicture(Base64StreamToBytes(pBase64)));
}

std::unique_ptr<QImage> TImageUtils::Base64ToBitmap(const TFileName &pBase64)
{
    const std::unique_ptr<QFile> lFile = OpenFile(pBase64);
    if (!lFile)
        return nullptr;
    return Base64ToBitmap(lFile.get());
}

// ---- The bitmap to Base64 ------------------------------------------------------

std::unique_ptr<QIODevice> TImageUtils::BitmapToBase64Stream(const QImage *pBitmap)
{
    if (pBitmap == nullptr || IsBitmapEmpty(*pBitmap))
        return nullptr;
    return NewStream(TBase64::Encode(BmpFileOf(*pBitmap)));
}

QString TImageUtils::BitmapToBase64(const QImage *pBitmap)
{
    if (pBitmap == nullptr || IsBitmapEmpty(*pBitmap))
        return QString();
    return QString::fromLatin1(TBase64::Encode(BmpFileOf(*pBitmap)));
}
