#pragma once

#include <memory>

#include <QByteArray>
#include <QIODevice>
#include <QSize>
#include <QString>

// The bitmap forms take and give Qt Gui's QImage; they are built into the library utils,
// which links Qt Gui. Everything else here needs Qt Core only (the library utils_core),
// so a program that decodes no picture maps no Qt Gui.
class QImage;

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
// 0, open for reading and writing, owned by the caller. "Nothing to convert"
// (null/absent argument, size 0, empty text, missing file, empty bitmap) gives
// null or the empty text.
//
// Stream arguments must be open for reading; the stream forms read them whole
// from the beginning, whatever their position, and leave them at their end
// (unreadable: TException "Stream read error").
//
// File forms: a name under which no file exists, following symbolic links, is
// nothing to convert; so is a directory, which holds no picture of its own to
// read. A file that exists but cannot be opened throws TException
// "Cannot open file "<absolute name>". <reason>".
//
// Base64ToBitmap: a non-empty text (or stream) that decodes to no bytes gives
// the empty 0 by 0 bitmap, that is a non-null pointer to a null QImage. Bytes
// that no picture kind claims (by their first bytes: GIF, PNG, JPEG, BMP, icon,
// metafile, in that order) throw "Unsupported stream format"; a claimed but
// damaged picture throws the reader's message ("Bitmap image is not valid" for
// any BMP); a metafile throws "Cannot convert a metafile to a bitmap". The bitmap
// forms write the Windows BMP file format. Text, stream and file conversions are
// safe on several threads at once, each on its own arguments.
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
    // The picture at pSize (both sides at least 1), stretched without keeping its
    // proportions and sampled at the nearest pixel, as an image box stretches it.
    // A JPEG is scaled by its decoder while it decodes, so a large photo costs a
    // fraction of its full decoding. Nothing to convert and failures as above.
    static std::unique_ptr<QImage> Base64ToBitmap(const QByteArray &pBase64, const QSize &pSize);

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
