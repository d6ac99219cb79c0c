/*
 * Turns picture bytes into Base64 and back without decoding the picture, and tells its kind from
 * the start of its Base64 text. A file form opens the file and hands it to the matching stream
 * form, which reads the stream and passes the bytes to TBase64. Converted bytes come back in a new
 * in-memory stream that the caller owns, or as a string. For conversions, empty input gives null
 * or an empty string, not an error. Detection compares one table of Base64 patterns with a short
 * window of text, encoding raw bytes first, and the MIME type is then looked up by the name of the
 * kind found.
 */
#include "Utils.Image.h"

#include "Base64.h"
#include "Exception.h"
#include "PictureTypes.h"
#include "Stream.h"
#include "Utils.Image.Carriers.h"

#include <array>
#include <cstring>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace TImageCarriers;

// ---- The carriers -----------------------------------------------------------

std::unique_ptr<QIODevice> TImageCarriers::NewStream(QByteArray pBytes)
{
    auto lStream = std::make_unique<QBuffer>();
    // The data goes in before the buffer is opened, because QBuffer refuses setData while it is
    // open.
    lStream->setData(std::move(pBytes));
    lStream->open(QIODevice::ReadWrite);
    return lStream;
}

bool TImageCarriers::IsNothing(QIODevice *pStream)
{
    // Qt reports the bytes available now as the size of a sequential device, so one that has
    // received no data yet counts as nothing.
    return pStream == nullptr || pStream->size() == 0;
}

std::unique_ptr<QFile> TImageCarriers::OpenFile(const TFileName &pFileName)
{
    const QFileInfo lInfo(pFileName.Path);
    if (pFileName.Path.isEmpty() || !lInfo.exists() || lInfo.isDir())
        return nullptr;
    auto lFile = std::make_unique<QFile>(pFileName.Path);
    // A file that disappears after the check above ends here as an exception, not as null. One arg
    // call fills both places in a single pass, so a file name that contains "%2" is kept as it is.
    if (!lFile->open(QIODevice::ReadOnly))
        throw TException(
            QStringLiteral("Cannot open file \"%1\". %2")
                .arg(QDir::toNativeSeparators(lInfo.absoluteFilePath()), lFile->errorString()));
    return lFile;
}

namespace {

[[noreturn]] void ThrowReadError()
{
    throw TException(QStringLiteral("Stream read error"));
}

// ---- Detection -----------------------------------------------------------

struct TPattern
{
    // The start of the kind's signature, already in Base64: the six bytes "GIF87a" encode to the
    // eight characters "R0lGODdh".
    const char *Text;
    TTypeBitpmap Type;
};

// Searched in this order; the first found decides.
constexpr std::array<TPattern, 7> kPatterns { {
    { "/9j/4AAQSkZJRg", TTypeBitpmap::bmpJPEG },
    { "iVBORw0KGgo", TTypeBitpmap::bmpPNG },
    { "R0lGODdh", TTypeBitpmap::bmpGIF },
    { "R0lGODlh", TTypeBitpmap::bmpGIF },
    { "Qk0", TTypeBitpmap::bmpBMP },
    { "Qk2", TTypeBitpmap::bmpBMP },
    { "SUkq", TTypeBitpmap::bmpTIFF },
} };

// Counts characters of text in DetectIn and raw bytes in the stream form of DetectBitmap. It must
// stay at least 14, the length of the JPEG pattern, or that pattern could never match.
constexpr qsizetype kWindow = 15;

template<typename TText> TTypeBitpmap DetectIn(const TText &pWindow)
{
    for (const TPattern &lPattern : kPatterns) {
        // The pattern may start anywhere in the window, so a line break before the 14 characters
        // of the JPEG pattern still leaves a match. The comparison is case-sensitive, as Base64
        // is.
        if (pWindow.contains(QLatin1StringView(lPattern.Text)))
            return lPattern.Type;
    }
    return TTypeBitpmap::bmpUnknown;
}

} // namespace

QString TTypeBitpmapHelper::ToString(TTypeBitpmap pTypeBitpmap)
{
    switch (pTypeBitpmap) {
    case TTypeBitpmap::bmpUnknown:
        break;
    case TTypeBitpmap::bmpJPEG:
        return QStringLiteral("JPEG");
    case TTypeBitpmap::bmpPNG:
        return QStringLiteral("PNG");
    case TTypeBitpmap::bmpBMP:
        return QStringLiteral("BMP");
    case TTypeBitpmap::bmpGIF:
        return QStringLiteral("GIF");
    case TTypeBitpmap::bmpTIFF:
        return QStringLiteral("TIFF");
    }
    // Also reached by a value outside the enumeration, since the switch has no default.
    return QStringLiteral("UNKNOWN");
}

// ---- Private conversions ----------------------------------------------------

QByteArray TImageUtils::Base64StringToBytes(const QString &pBase64)
{
    // Characters outside Latin-1 become "?", which decoding skips like any other
    // character outside the alphabet.
    return TBase64::Decode(pBase64.toLatin1());
}

QByteArray TImageUtils::Base64StreamToBytes(QIODevice *pBase64)
{
    return TBase64::Decode(ReadWholeStream(pBase64));
}

QByteArray TImageUtils::StreamToBase64Bytes(QIODevice *pBitmap)
{
    return TBase64::Encode(ReadWholeStream(pBitmap));
}

// ---- Base64ToBitmapStream ---------------------------------------------------

std::unique_ptr<QIODevice> TImageUtils::Base64ToBitmapStream(const QString &pBase64)
{
    if (pBase64.isEmpty())
        return nullptr;
    // Null depends on the text alone: text that is not empty but decodes to no bytes gives an
    // empty stream.
    return NewStream(Base64StringToBytes(pBase64));
}

std::unique_ptr<QIODevice> TImageUtils::Base64ToBitmapStream(const QByteArray &pBase64)
{
    if (pBase64.isEmpty())
        return nullptr;
    return NewStream(TBase64::Decode(pBase64));
}

std::unique_ptr<QIODevice> TImageUtils::Base64ToBitmapStream(QIODevice *pBase64)
{
    if (IsNothing(pBase64))
        return nullptr;
    return NewStream(Base64StreamToBytes(pBase64));
}

std::unique_ptr<QIODevice> TImageUtils::Base64ToBitmapStream(const TFileName &pBase64)
{
    const std::unique_ptr<QFile> lFile = OpenFile(pBase64);
    if (!lFile)
        return nullptr;
    // The result holds its own bytes, so the file can close on return. An existing file of size 0
    // passes OpenFile and becomes null in the stream form.
    return Base64ToBitmapStream(lFile.get());
}

// ---- BitmapToBase64Stream ---------------------------------------------------

std::unique_ptr<QIODevice> TImageUtils::BitmapToBase64Stream(QIODevice *pBitmap)
{
    if (IsNothing(pBitmap))
        return nullptr;
    // The bytes are encoded as they stand, in whatever format they are, whereas the QImage form
    // first writes a BMP.
    return NewStream(StreamToBase64Bytes(pBitmap));
}

std::unique_ptr<QIODevice> TImageUtils::BitmapToBase64Stream(const TFileName &pBitmap)
{
    const std::unique_ptr<QFile> lFile = OpenFile(pBitmap);
    if (!lFile)
        return nullptr;
    return BitmapToBase64Stream(lFile.get());
}

// ---- BitmapToBase64 -----------------------------------------------------------

QString TImageUtils::BitmapToBase64(QIODevice *pBitmap)
{
    if (IsNothing(pBitmap))
        return QString();
    return QString::fromLatin1(StreamToBase64Bytes(pBitmap));
}

QString TImageUtils::BitmapToBase64(const TFileName &pBitmap)
{
    const std::unique_ptr<QFile> lFile = OpenFile(pBitmap);
    if (!lFile)
        return QString();
    return BitmapToBase64(lFile.get());
}

// ---- Detection ----------------------------------------------------------------

TTypeBitpmap TImageUtils::DetectBitmap(QIODevice *pBitmap)
{
    // Detection starts at the beginning wherever the caller left the stream, and does not restore
    // the position afterwards.
    if (pBitmap == nullptr || !pBitmap->isReadable() || !pBitmap->seek(0))
        ThrowReadError();
    char lBytes[kWindow];
    qint64 lRead = 0;
    // A read may deliver fewer bytes than asked for, so the loop continues until it has 15. A
    // stream that ends earlier throws and is not reported as unknown.
    while (lRead < kWindow) {
        const qint64 lCount = pBitmap->read(lBytes + lRead, kWindow - lRead);
        if (lCount <= 0)
            ThrowReadError();
        lRead += lCount;
    }
    char lText[TBase64::EncodedSize(kWindow)];
    TBase64::Encode(reinterpret_cast<const uint8_t *>(lBytes), kWindow, lText);
    // The 15 bytes encode to 20 characters, of which the first 15 are searched, the same window as
    // in the text forms.
    return DetectIn(QLatin1StringView(lText, kWindow));
}

TTypeBitpmap TImageUtils::DetectBitmap(const QString &pBase64)
{
    // Shorter text is searched whole, and empty text gives bmpUnknown without an error.
    return DetectIn(QStringView(pBase64).left(kWindow));
}

TTypeBitpmap TImageUtils::DetectBitmap(const QByteArray &pBase64)
{
    return DetectIn(QLatin1StringView(pBase64.constData(), qMin(pBase64.size(), kWindow)));
}

QString TImageUtils::DetectMIMETypes(TTypeBitpmap pTypeBitpmap)
{
    // The kind's name is the lookup key, so the strings of ToString must agree with the names
    // PictureTypeNamed knows. A null result falls through to the general type.
    if (const TPictureType *lPicture = PictureTypeNamed(TTypeBitpmapHelper::ToString(pTypeBitpmap)))
        return Latin1(lPicture->ContentType).toString();
    return QStringLiteral("application/octet-stream");
}

QString TImageUtils::DetectMIMETypes(QIODevice *pBitmap)
{
    // A stream of fewer than 15 bytes throws here and does not get the general type.
    return DetectMIMETypes(DetectBitmap(pBitmap));
}

QString TImageUtils::DetectMIMETypes(const QString &pBase64)
{
    return DetectMIMETypes(DetectBitmap(pBase64));
}
