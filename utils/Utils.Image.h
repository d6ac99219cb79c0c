#pragma once

#include <memory>

#include <QByteArray>
#include <QImage>
#include <QIODevice>
#include <QString>

// The kind of picture that Base64 text starts with. The order of the values is fixed.
enum class TTypeBitpmap { bmpUnknown, bmpJPEG, bmpPNG, bmpBMP, bmpGIF, bmpTIFF };

struct TTypeBitpmapHelper
{
    // "UNKNOWN", "JPEG", "PNG", "BMP", "GIF" or "TIFF".
    static QString ToString(TTypeBitpmap pTypeBitpmap);
};

// A path to a file, kept apart from QString so that the file forms do not
// collide with the text forms.
struct TFileName
{
    explicit TFileName(QString pPath)
        : Path(std::move(pPath))
    {
    }
    QString Path;
};

// Whether a bitmap has nothing to convert: width 0, else height 0.
bool IsBitmapEmpty(const QImage &pBitmap);

// Conversions between Base64 text, byte streams, files and bitmaps, and type
// detection. Text is QString (Base64 is ASCII; a QByteArray form holds the same
// characters one byte each). Returned streams are in-memory buffers at position
// 0, owned by the caller. "Nothing to convert" (null/absent argument, size 0,
// empty text, missing file, empty bitmap) gives null or the empty text.
class TImageUtils
{
public:
    TImageUtils() = delete;

    static std::unique_ptr<QIODevice> Base64ToBitmapStream(const QString &pBase64);
    static std::unique_ptr<QIODevice> Base64ToBitmapStream(const QByteArray &pBase64);
    static std::unique_ptr<QIODevice> Base64ToBitmapStream(QIODevice *pBase64);
    static std::unique_ptr<QIODevice> Base64ToBitmapStream(const TFileName &pBase64);

    static std::unique_ptr<QImage> Base64ToBitmap(const QString &pBase64);
    static std::unique_ptr<QImage> Base64ToBitmap(const QByteArray &pBase64);
    static std::unique_ptr<QImage> Base64ToBitmap(QIODevice *pBase64);
    static std::unique_ptr<QImage> Base64ToBitmap(const TFileName &pBase64);

    static std::unique_ptr<QIODevice> BitmapToBase64Stream(const QImage *pBitmap);
    static std::unique_ptr<QIODevice> BitmapToBase64Stream(QIODevice *pBitmap);
    static std::unique_ptr<QIODevice> BitmapToBase64Stream(const TFileName &pBitmap);

    static QString BitmapToBase64(const QImage *pBitmap);
    static QString BitmapToBase64(QIODevice *pBitmap);
    static QString BitmapToBase64(const TFileName &pBitmap);

    // Reads the first 15 bytes from the start; throws TException "Stream read
    // error" when fewer are there. Leaves the stream at position 15.
    static TTypeBitpmap DetectBitmap(QIODevice *pBitmap);
    static TTypeBitpmap DetectBitmap(const QString &pBase64);
    static TTypeBitpmap DetectBitmap(const QByteArray &pBase64);

    static QString DetectMIMETypes(TTypeBitpmap pTypeBitpmap);
    static QString DetectMIMETypes(QIODevice *pBitmap);
    static QString DetectMIMETypes(const QString &pBase64);

private:
    static QByteArray Base64StringToBytes(const QString &pBase64);
    static QByteArray Base64StreamToBytes(QIODevice *pBase64);
    static QByteArray StreamToBase64Bytes(QIODevice *pBitmap);
};
