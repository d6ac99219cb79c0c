#include "Utils.Image.Picture.h"

#include "Exception.h"
#include "Utils.Image.Png.h"

#include <cstdint>

#include <QBuffer>
#include <QImageReader>

namespace TImagePicture {

namespace {

// Below a quality of 50 Qt's JPEG reader takes its reduced picture (libjpeg's
// 1/8 to 8/8 scaling while decoding) to the exact size at the nearest pixel, and
// uses its fast inverse DCT, which at those reductions looks the same.
constexpr int cNearestPixelQuality = 49;

uint8_t ByteAt(const QByteArray &pBytes, qsizetype pIndex)
{
    return uint8_t(pBytes[pIndex]);
}

uint16_t Le16(const QByteArray &pBytes, qsizetype pIndex)
{
    return uint16_t(ByteAt(pBytes, pIndex) | ByteAt(pBytes, pIndex + 1) << 8);
}

uint32_t Le32(const QByteArray &pBytes, qsizetype pIndex)
{
    return uint32_t(Le16(pBytes, pIndex)) | uint32_t(Le16(pBytes, pIndex + 2)) << 16;
}

bool IsGIF(const QByteArray &pBytes)
{
    return pBytes.size() >= 6 && pBytes.first(3).compare("GIF", Qt::CaseInsensitive) == 0;
}

bool IsPNG(const QByteArray &pBytes)
{
    return pBytes.startsWith(QByteArrayView("\x89PNG\r\n\x1A\n", 8));
}

bool IsJPEG(const QByteArray &pBytes)
{
    return pBytes.size() >= 4 && pBytes.startsWith(QByteArrayView("\xFF\xD8\xFF", 3))
        && ByteAt(pBytes, 3) >= 0xE0;
}

bool IsBMP(const QByteArray &pBytes)
{
    return pBytes.size() >= 14 && pBytes.startsWith("BM");
}

bool IsIcon(const QByteArray &pBytes)
{
    return pBytes.size() >= 6 && Le16(pBytes, 0) == 0 && Le16(pBytes, 2) <= 1;
}

bool IsMetafile(const QByteArray &pBytes)
{
    // Enhanced metafile: the header record (type 1) with " EMF" at offset 40.
    if (pBytes.size() >= 44 && Le32(pBytes, 0) == 1 && pBytes.mid(40, 4) == " EMF")
        return true;
    // Placeable metafile: the key, then a checksum that is the XOR of the ten
    // 16-bit words before it.
    if (pBytes.size() >= 22 && Le32(pBytes, 0) == 0x9AC6CDD7u) {
        uint16_t lChecksum = 0;
        for (qsizetype lIndex = 0; lIndex < 20; lIndex += 2)
            lChecksum ^= Le16(pBytes, lIndex);
        return lChecksum == Le16(pBytes, 20);
    }
    return false;
}

// A BMP file header followed by an information header of a size that some
// version of the format defines.
bool HasValidBmpHeader(const QByteArray &pBytes)
{
    if (pBytes.size() < 18)
        return false;
    switch (Le32(pBytes, 14)) {
    case 12: // OS/2 1.x core header
    case 16: // OS/2 2.x short header
    case 40: // Windows 3.x
    case 52:
    case 56:
    case 64: // OS/2 2.x
    case 108: // Windows 4.x
    case 124: // Windows 5.x
        return true;
    default:
        return false;
    }
}

// pSize, when valid, is the size wanted: a reader that can scale while it
// decodes (JPEG) is asked to, any other picture is scaled once read.
QImage Read(const QByteArray &pBytes, const char *pFormat, const QSize &pSize)
{
    if (!QImageReader::supportedImageFormats().contains(pFormat))
        throw TException(QStringLiteral("No reader for %1 pictures is installed")
                             .arg(QString::fromLatin1(pFormat).toUpper()));
    QBuffer lBuffer;
    lBuffer.setData(pBytes);
    lBuffer.open(QIODevice::ReadOnly);
    QImageReader lReader(&lBuffer, pFormat);
    // The claim above decided the kind; the reader must not second-guess it.
    lReader.setDecideFormatFromContent(false);
    const bool lScaled = pSize.isValid();
    if (lScaled && lReader.supportsOption(QImageIOHandler::ScaledSize)) {
        lReader.setScaledSize(pSize);
        lReader.setQuality(cNearestPixelQuality);
    }
    QImage lImage = lReader.read();
    if (lImage.isNull())
        throw TException(lReader.errorString());
    if (lScaled && lImage.size() != pSize)
        lImage = lImage.scaled(pSize, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    return lImage;
}

} // namespace

TPictureKind ClaimPicture(const QByteArray &pBytes)
{
    if (IsGIF(pBytes))
        return TPictureKind::pkGIF;
    if (IsPNG(pBytes))
        return TPictureKind::pkPNG;
    if (IsJPEG(pBytes))
        return TPictureKind::pkJPEG;
    if (IsBMP(pBytes))
        return TPictureKind::pkBMP;
    if (IsIcon(pBytes))
        return TPictureKind::pkIcon;
    if (IsMetafile(pBytes))
        return TPictureKind::pkMetafile;
    return TPictureKind::pkNone;
}

QImage DecodePicture(const QByteArray &pBytes)
{
    return DecodePicture(pBytes, QSize());
}

QImage DecodePicture(const QByteArray &pBytes, const QSize &pSize)
{
    if (pBytes.isEmpty())
        return QImage();
    switch (ClaimPicture(pBytes)) {
    case TPictureKind::pkGIF:
        return Read(pBytes, "gif", pSize);
    case TPictureKind::pkPNG:
        // Shared, not copied, when nothing is cut.
        return Read(pBytes.left(TImagePng::ReadableLength(pBytes)), "png", pSize);
    case TPictureKind::pkJPEG:
        return Read(pBytes, "jpeg", pSize);
    case TPictureKind::pkBMP:
        // Any failure of a BMP is reported with one message, whatever the reader's reason:
        // callers show it as it stands, and a reader's own words would differ by format.
        if (HasValidBmpHeader(pBytes)) {
            try {
                return Read(pBytes, "bmp", pSize);
            } catch (const TException &) {
            }
        }
        throw TException(QStringLiteral("Bitmap image is not valid"));
    case TPictureKind::pkIcon:
        return Read(pBytes, "ico", pSize);
    case TPictureKind::pkMetafile:
        // Claimed, so that a metafile is told apart from unknown data, but no
        // metafile renderer is available to make a bitmap of it.
        throw TException(QStringLiteral("Cannot convert a metafile to a bitmap"));
    case TPictureKind::pkNone:
        break;
    }
    throw TException(QStringLiteral("Unsupported stream format"));
}

} // namespace TImagePicture
