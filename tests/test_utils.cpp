/*
 * Exercises the TImageUtils conversions between pictures, their bytes and Base64 text, together
 * with picture type detection and the PNG length check of TImagePng. Helpers at the top build
 * small sample pictures and streams, and the tests feed them through the text, byte, stream,
 * bitmap and file overloads and compare the results with Qt's own encoders and readers. Two
 * outcomes are kept apart throughout: nothing to convert gives a null pointer or an empty string,
 * while a real failure throws a TException whose message ErrorOf turns into a comparable text. The
 * tests rely on a QGuiApplication, which main creates before it runs them.
 */
#include "Base64.h"
#include "Exception.h"
#include "Utils.Image.Png.h"
#include "Utils.Image.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <random>
#include <thread>
#include <vector>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QLocalServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// ---- Fixtures -------------------------------------------------------------------

QImage SampleImage(int pWidth, int pHeight)
{
    // Red grows by 20 per column and green by 30 per row, so neighbouring pixels differ and a
    // swapped or shifted row would show up in a comparison. The values stay within a byte up to 13
    // columns (12 * 20 = 240) and 9 rows (8 * 30 = 240).
    QImage lImage(pWidth, pHeight, QImage::Format_RGB32);
    for (int lY = 0; lY < pHeight; ++lY) {
        for (int lX = 0; lX < pWidth; ++lX)
            lImage.setPixel(lX, lY, qRgb(lX * 20, lY * 30, 128));
    }
    return lImage;
}

// Encodes through an in-memory device, so a test gets exactly the bytes Qt would write to a file.
// A failed save is recorded against the running test with the format's name, but execution goes on
// and the caller receives whatever was written.
QByteArray Saved(const QImage &pImage, const char *pFormat)
{
    QByteArray lBytes;
    QBuffer lBuffer(&lBytes);
    lBuffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(pImage.save(&lBuffer, pFormat)) << pFormat;
    return lBytes;
}

// A JPEG whose first segment is an APP1 "Exif" segment (holding an empty
// little-endian IFD) in place of the JFIF APP0 segment that Qt writes.
QByteArray ExifJpeg(const QImage &pImage)
{
    const QByteArray lJfif = Saved(pImage, "JPEG");
    // The cut below relies on this exact start: the start marker FFD8, then an APP0 marker FFE0
    // with length 0x0010. That length counts its own two bytes but not the marker.
    EXPECT_TRUE(lJfif.startsWith(QByteArray::fromHex("FFD8FFE00010")));
    // The length 0x0016 is 22: 2 for the length itself, 6 for "Exif" with two zero bytes, 8 for
    // the little-endian header and 6 for a directory without entries. The explicit size 6 keeps
    // the embedded zero bytes, at which a plain C string would end.
    const QByteArray lApp1 = QByteArray::fromHex("FFE10016") + QByteArray("Exif\0\0", 6)
        + QByteArray::fromHex("49492A0008000000") + QByteArray::fromHex("000000000000");
    // Keeps the 2-byte start marker, inserts the new segment and resumes after the old one, at 2 +
    // 2 + 16 = 20.
    return lJfif.left(2) + lApp1 + lJfif.mid(2 + 2 + 16);
}

// The well-known 1 by 1 pixel GIF89a (Qt writes no GIF).
const QByteArray kGif1x1
    = QByteArray::fromBase64("R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw==");

// A 3 by 2 pixel GIF87a, black and white in turn (2-colour table, LZW).
const QByteArray kGif3x2 = QByteArray::fromHex("47494638376103000200800000000000ffffff2c000000"
                                               "0003000200000203446c05003b");

std::unique_ptr<QBuffer> NewBuffer(
    const QByteArray &pBytes, QIODevice::OpenMode pMode = QIODevice::ReadOnly)
{
    auto lBuffer = std::make_unique<QBuffer>();
    // The data has to be set before opening, because QBuffer refuses setData while it is open. The
    // buffer keeps its own byte array, so the stream stays usable after a temporary argument is
    // gone.
    lBuffer->setData(pBytes);
    lBuffer->open(pMode);
    return lBuffer;
}

QByteArray ReadAll(QIODevice *pStream)
{
    // Rewinds first, so the whole content comes back wherever earlier reads or writes left the
    // position. The stream is left at its end.
    pStream->seek(0);
    return pStream->readAll();
}

// Runs the function and returns the message of the TException it throws, or the marker "(no
// error)" if it returns normally. Other exception types are not caught here and so fail the test
// through the framework.
template<typename TFunction> QString ErrorOf(TFunction pFunction)
{
    try {
        pFunction();
    } catch (const TException &lError) {
        return lError.Message();
    }
    return QStringLiteral("(no error)");
}

QByteArray RandomBytes(size_t pSize, unsigned pSeed)
{
    // A fixed seed makes the bytes the same on each run, so a failure can be repeated from the
    // size and seed alone. The low byte of each generated number is used.
    std::mt19937 lRandom(pSeed);
    QByteArray lBytes(qsizetype(pSize), Qt::Uninitialized);
    for (char &lByte : lBytes)
        lByte = char(lRandom());
    return lBytes;
}

// True if the file could be opened and took the full number of bytes; a short write counts as
// failure. The file is closed when the function returns, before the caller opens it by name.
bool WriteFile(const QString &pPath, const QByteArray &pBytes)
{
    QFile lFile(pPath);
    return lFile.open(QIODevice::WriteOnly) && lFile.write(pBytes) == pBytes.size();
}

} // namespace

// Readable failure messages.
void PrintTo(const QString &pText, std::ostream *pStream)
{
    *pStream << pText.toStdString();
}

// ---- Detection -------------------------------------------------------------------

TEST(DetectBitmapTest, Texts)
{
    // A signature has to lie wholly within the first 15 characters. The 11-character PNG one is
    // found at offset 4 (4 + 11 = 15) but not at 5, and "Qk0" is found at 12 but not at 13. Case
    // matters. In the BMP rows the third character carries the top two bits of the file size's low
    // byte: "Qk06" stands for 0x3A, "Qk1G" for 0x46, "Qk2A" for 0x80 and "Qk3/" for 0xFF, and the
    // expected type differs between them.
    const struct
    {
        const char *Text;
        TTypeBitpmap Type;
    } kCases[] = {
        { "", TTypeBitpmap::bmpUnknown },
        { "iVBORw0KGgoAAAANSUhEUg==", TTypeBitpmap::bmpPNG },
        { "AAAAiVBORw0KGgo", TTypeBitpmap::bmpPNG },
        { "AAAAAiVBORw0KGgo", TTypeBitpmap::bmpUnknown },
        { "xiVBORw0KGgo", TTypeBitpmap::bmpPNG },
        { "/9j/4AAQSkZJRgABAQA=", TTypeBitpmap::bmpJPEG },
        { "A/9j/4AAQSkZJRg", TTypeBitpmap::bmpJPEG },
        { "AA/9j/4AAQSkZJRg", TTypeBitpmap::bmpUnknown },
        { "/9j/4QAYRXhpZgAASUkqAA==", TTypeBitpmap::bmpUnknown },
        { "/9j/2wBDAAgGBgcGBQgHBwcJCQgKDA==", TTypeBitpmap::bmpUnknown },
        { "Qk06AAAAAAAAADYAAAAoAAAA", TTypeBitpmap::bmpBMP },
        { "Qk1GAAAAAAAAADYAAAAoAAAA", TTypeBitpmap::bmpUnknown },
        { "Qk1mdQAAAAAAADYAAAAoAAAA", TTypeBitpmap::bmpUnknown },
        { "Qk2AAAAAAAAAADYAAAAoAAAA", TTypeBitpmap::bmpBMP },
        { "Qk3/AAAAAAAAADYAAAAoAAAA", TTypeBitpmap::bmpUnknown },
        { "R0lGODdh", TTypeBitpmap::bmpGIF },
        { "R0lGODlhAQABAA==", TTypeBitpmap::bmpGIF },
        { "SUkqAAgAAAA=", TTypeBitpmap::bmpTIFF },
        { "TU0AKgAAAAg=", TTypeBitpmap::bmpUnknown },
        { "Qk0AR0lGODlh", TTypeBitpmap::bmpGIF }, // GIF is tested before BMP
        { "SUkqiVBORw0KGgo", TTypeBitpmap::bmpPNG }, // PNG before TIFF
        { "ivborw0kggo", TTypeBitpmap::bmpUnknown },
        { "r0lgodlh", TTypeBitpmap::bmpUnknown },
        { "data:image/png;base64,iVBORw0KGgo=", TTypeBitpmap::bmpUnknown },
        { " iVBORw0KGgo", TTypeBitpmap::bmpPNG },
        { "\r\n\r\n\r\niVBORw0KGgo", TTypeBitpmap::bmpUnknown },
        { "AAAAAAAAAAAAQk0", TTypeBitpmap::bmpBMP },
        { "AAAAAAAAAAAAAQk0", TTypeBitpmap::bmpUnknown },
        { "AAAAAAAAAAASUkq", TTypeBitpmap::bmpTIFF },
    };
    for (const auto &lCase : kCases) {
        SCOPED_TRACE(lCase.Text);
        EXPECT_EQ(TImageUtils::DetectBitmap(QString::fromLatin1(lCase.Text)), lCase.Type);
        EXPECT_EQ(TImageUtils::DetectBitmap(QByteArray(lCase.Text)), lCase.Type);
        // Ties the text overload to the type overload, so the MIME names themselves need checking
        // in one place, the next test.
        EXPECT_EQ(TImageUtils::DetectMIMETypes(QString::fromLatin1(lCase.Text)),
            TImageUtils::DetectMIMETypes(lCase.Type));
    }
}

TEST(DetectBitmapTest, NamesAndMimeTypes)
{
    const struct
    {
        TTypeBitpmap Type;
        const char *Name;
        const char *Mime;
    } kCases[] = {
        { TTypeBitpmap::bmpUnknown, "UNKNOWN", "application/octet-stream" },
        { TTypeBitpmap::bmpJPEG, "JPEG", "image/jpeg" },
        { TTypeBitpmap::bmpPNG, "PNG", "image/png" },
        { TTypeBitpmap::bmpBMP, "BMP", "image/bmp" },
        { TTypeBitpmap::bmpGIF, "GIF", "image/gif" },
        { TTypeBitpmap::bmpTIFF, "TIFF", "image/tiff" },
    };
    // Pins the numeric values 0 to 5 as well as the names; inserting or reordering enumerators
    // would break the count.
    int lOrdinal = 0;
    for (const auto &lCase : kCases) {
        EXPECT_EQ(int(lCase.Type), lOrdinal++);
        EXPECT_EQ(TTypeBitpmapHelper::ToString(lCase.Type), QLatin1String(lCase.Name));
        EXPECT_EQ(TImageUtils::DetectMIMETypes(lCase.Type), QLatin1String(lCase.Mime));
    }
    // A value outside the six enumerators gets the same MIME type as the unknown kind.
    EXPECT_EQ(
        TImageUtils::DetectMIMETypes(TTypeBitpmap(17)), QStringLiteral("application/octet-stream"));
}

TEST(DetectBitmapTest, Streams)
{
    // Raw picture bytes, not Base64 text: the 8-byte PNG signature, the 4-byte length of the first
    // chunk and "IHD", the first 3 letters of its type. That makes 15 bytes, the smallest stream
    // detection accepts.
    const QByteArray lPng15 = QByteArray::fromHex("89504E470D0A1A0A0000000D494844");
    ASSERT_EQ(lPng15.size(), 15);
    const auto lStream = NewBuffer(lPng15);
    EXPECT_EQ(TImageUtils::DetectBitmap(lStream.get()), TTypeBitpmap::bmpPNG);
    EXPECT_EQ(lStream->pos(), 15);

    // Read from the beginning whatever the position, left at 15.
    const QByteArray lBmp58 = Saved(SampleImage(1, 1), "BMP"); // file size byte 0x3A: "Qk06"
    // 14 bytes of file header, 40 of information header and one 3-byte pixel padded to 4 give 58.
    // The size matters here because its low byte takes part in BMP detection.
    ASSERT_EQ(lBmp58.size(), 58);
    const auto lBmp = NewBuffer(lBmp58);
    lBmp->seek(20);
    EXPECT_EQ(TImageUtils::DetectBitmap(lBmp.get()), TTypeBitpmap::bmpBMP);
    EXPECT_EQ(lBmp->pos(), 15);
    // The stream still stands at 15 from the call before, so this also shows that the MIME form
    // starts again from the beginning.
    EXPECT_EQ(TImageUtils::DetectMIMETypes(lBmp.get()), QStringLiteral("image/bmp"));

    const auto lGif = NewBuffer(kGif1x1);
    EXPECT_EQ(TImageUtils::DetectBitmap(lGif.get()), TTypeBitpmap::bmpGIF);
    const auto lJfif = NewBuffer(Saved(SampleImage(4, 4), "JPEG"));
    EXPECT_EQ(TImageUtils::DetectBitmap(lJfif.get()), TTypeBitpmap::bmpJPEG);
    const auto lExif = NewBuffer(ExifJpeg(SampleImage(4, 4)));
    // The APP1 marker changes the text after "/9j/" from "4A" to "4Q", so the JPEG signature does
    // not match. Such a picture is still decoded, as DecodesEveryKindToItsSize shows.
    EXPECT_EQ(TImageUtils::DetectBitmap(lExif.get()), TTypeBitpmap::bmpUnknown);

    // One byte below the required 15. The final position of 14 shows that the call rewound from 3
    // and consumed what there was before it failed.
    const auto lShort = NewBuffer(lPng15.left(14));
    lShort->seek(3);
    EXPECT_EQ(ErrorOf([&] { TImageUtils::DetectBitmap(lShort.get()); }),
        QStringLiteral("Stream read error"));
    EXPECT_EQ(lShort->pos(), 14);
    // Detection treats an empty stream as a read error, unlike the conversions, which return null
    // for it.
    const auto lEmpty = NewBuffer(QByteArray());
    EXPECT_EQ(ErrorOf([&] { TImageUtils::DetectMIMETypes(lEmpty.get()); }),
        QStringLiteral("Stream read error"));
}

// ---- The text form and the stream conversions ------------------------------------

TEST(ConversionTest, Base64ToBitmapStreamOfTexts)
{
    // Characters outside the Base64 alphabet are skipped, and padding is one of them: "QQ==QQ=="
    // is read as "QQQQ", four times the bits 010000, which gives 41 04 10. A lone "Q" holds 6
    // bits, too few for a byte, so the result is empty.
    const struct
    {
        const char *Text;
        const char *Hex;
    } kCases[] = {
        { "QQ", "41" },
        { "QQ==", "41" },
        { "Q", "" },
        { "====", "" },
        { "   ", "" },
        { "\r\n", "" },
        { "QQ==QQ==", "410410" },
        { "Zm9vYmFy", "666f6f626172" },
    };
    for (const auto &lCase : kCases) {
        SCOPED_TRACE(lCase.Text);
        const QByteArray lExpected = QByteArray::fromHex(lCase.Hex);
        const auto lFromString = TImageUtils::Base64ToBitmapStream(QString::fromLatin1(lCase.Text));
        // Text that yields no bytes still gives a stream, merely an empty one; null is kept for
        // input that is itself empty.
        ASSERT_TRUE(lFromString);
        EXPECT_EQ(lFromString->pos(), 0);
        EXPECT_EQ(lFromString->size(), lExpected.size());
        EXPECT_EQ(lFromString->readAll(), lExpected);
        const auto lFromBytes = TImageUtils::Base64ToBitmapStream(QByteArray(lCase.Text));
        ASSERT_TRUE(lFromBytes);
        EXPECT_EQ(lFromBytes->readAll(), lExpected);
        const auto lInput = NewBuffer(QByteArray(lCase.Text));
        const auto lFromStream = TImageUtils::Base64ToBitmapStream(lInput.get());
        ASSERT_TRUE(lFromStream);
        EXPECT_EQ(lFromStream->pos(), 0);
        EXPECT_EQ(lFromStream->readAll(), lExpected);
    }
    // Characters outside Latin-1 are skipped like any other character.
    const auto lWide = TImageUtils::Base64ToBitmapStream(QStringLiteral("Q\u0141Q\u20AC=="));
    ASSERT_TRUE(lWide);
    // U+0141 has the low byte 0x41, the letter A. Narrowing the characters to 8 bits would
    // therefore turn the text into "QAQ" and give the bytes 40 04 instead of the single 41
    // expected here.
    EXPECT_EQ(lWide->readAll(), QByteArray("A"));
}

TEST(ConversionTest, NothingToConvert)
{
    EXPECT_FALSE(TImageUtils::Base64ToBitmapStream(QString()));
    EXPECT_FALSE(TImageUtils::Base64ToBitmapStream(QStringLiteral("")));
    EXPECT_FALSE(TImageUtils::Base64ToBitmapStream(QByteArray()));
    // The cast picks the overload, since a bare nullptr would fit more than one pointer parameter.
    EXPECT_FALSE(TImageUtils::Base64ToBitmapStream(static_cast<QIODevice *>(nullptr)));
    EXPECT_FALSE(TImageUtils::Base64ToBitmap(QString()));
    EXPECT_FALSE(TImageUtils::Base64ToBitmap(QByteArray()));
    EXPECT_FALSE(TImageUtils::Base64ToBitmap(static_cast<QIODevice *>(nullptr)));
    EXPECT_FALSE(TImageUtils::BitmapToBase64Stream(static_cast<QIODevice *>(nullptr)));
    EXPECT_FALSE(TImageUtils::BitmapToBase64Stream(static_cast<const QImage *>(nullptr)));
    EXPECT_EQ(TImageUtils::BitmapToBase64(static_cast<QIODevice *>(nullptr)), QString());
    EXPECT_EQ(TImageUtils::BitmapToBase64(static_cast<const QImage *>(nullptr)), QString());

    const auto lEmpty = NewBuffer(QByteArray());
    EXPECT_FALSE(TImageUtils::Base64ToBitmapStream(lEmpty.get()));
    EXPECT_FALSE(TImageUtils::Base64ToBitmap(lEmpty.get()));
    EXPECT_FALSE(TImageUtils::BitmapToBase64Stream(lEmpty.get()));
    EXPECT_TRUE(TImageUtils::BitmapToBase64(lEmpty.get()).isEmpty());

    // QImage turns a zero width or height into a null image, so these three are different ways to
    // reach the same empty state.
    for (const QImage &lBitmap :
        { QImage(), QImage(0, 5, QImage::Format_RGB32), QImage(5, 0, QImage::Format_RGB32) }) {
        EXPECT_TRUE(IsBitmapEmpty(lBitmap));
        EXPECT_FALSE(TImageUtils::BitmapToBase64Stream(&lBitmap));
        EXPECT_TRUE(TImageUtils::BitmapToBase64(&lBitmap).isEmpty());
    }
    EXPECT_FALSE(IsBitmapEmpty(SampleImage(1, 1)));
}

TEST(ConversionTest, EncodesStreamsOfEveryLength)
{
    // The lengths 1 to 100 cover the three possible remainders modulo 3, and with them both kinds
    // of padding and none.
    for (int lSize = 1; lSize <= 100; ++lSize) {
        const QByteArray lBytes = RandomBytes(size_t(lSize), unsigned(lSize));
        const auto lInput = NewBuffer(lBytes);
        // Starts in the middle to show that encoding covers the stream from its beginning, not
        // from the current position.
        lInput->seek(lSize / 2);
        const QString lText = TImageUtils::BitmapToBase64(lInput.get());
        // Each started group of 3 bytes takes 4 characters: 4 bytes give 4 * ((4 + 2) / 3) = 8.
        EXPECT_EQ(lText.size(), 4 * ((lSize + 2) / 3));
        EXPECT_EQ(lText, QString::fromLatin1(lBytes.toBase64()));
        EXPECT_TRUE(lInput->atEnd());

        // The input is at its end after the previous call, so this conversion depends on rewinding
        // too.
        const auto lStream = TImageUtils::BitmapToBase64Stream(lInput.get());
        ASSERT_TRUE(lStream);
        EXPECT_EQ(lStream->pos(), 0);
        EXPECT_EQ(lStream->size(), lText.size());
        EXPECT_EQ(QString::fromLatin1(lStream->readAll()), lText);

        const auto lBack = TImageUtils::Base64ToBitmapStream(lText);
        ASSERT_TRUE(lBack);
        EXPECT_EQ(lBack->readAll(), lBytes);
    }
}

TEST(ConversionTest, RoundTripsLargeStreamsWithAndWithoutLineBreaks)
{
    // The extra byte leaves a remainder of 1 after division by 3, so the long text of 4194308
    // characters ends in padding. Any block-wise processing has to carry partial groups correctly
    // to match Qt's result.
    const QByteArray lBytes = RandomBytes(3 * 1024 * 1024 + 1, 9);
    const auto lInput = NewBuffer(lBytes);
    const auto lText = TImageUtils::BitmapToBase64Stream(lInput.get());
    ASSERT_TRUE(lText);
    const QByteArray lBase64 = lText->readAll();
    EXPECT_EQ(lBase64, lBytes.toBase64());

    // Read from the beginning although positioned at its end; left at its end.
    lText->seek(lText->size());
    const auto lBack = TImageUtils::Base64ToBitmapStream(lText.get());
    ASSERT_TRUE(lBack);
    EXPECT_TRUE(lText->atEnd());
    EXPECT_EQ(lBack->size(), lBytes.size());
    EXPECT_EQ(lBack->readAll(), lBytes);

    // Breaks the text into lines of 76 characters with CR LF, as MIME does. The breaks have to be
    // skipped without disturbing the 4-character groups that continue after them.
    QByteArray lWrapped;
    for (qsizetype lIndex = 0; lIndex < lBase64.size(); lIndex += 76)
        lWrapped += lBase64.mid(lIndex, 76) + "\r\n";
    const auto lFromWrapped = TImageUtils::Base64ToBitmapStream(QString::fromLatin1(lWrapped));
    ASSERT_TRUE(lFromWrapped);
    EXPECT_EQ(lFromWrapped->readAll(), lBytes);
}

TEST(ConversionTest, ReturnedStreamsAreWritable)
{
    const auto lStream = TImageUtils::Base64ToBitmapStream(QStringLiteral("Zm9v"));
    ASSERT_TRUE(lStream);
    EXPECT_TRUE(lStream->isReadable());
    // "Zm9v" decodes to the 3 bytes "foo", so position 3 is the end and the write has to extend
    // the stream to 6 bytes.
    lStream->seek(3);
    EXPECT_EQ(lStream->write("bar"), 3);
    EXPECT_EQ(ReadAll(lStream.get()), QByteArray("foobar"));
}

TEST(ConversionTest, UnreadableStreamFails)
{
    // The stream holds four bytes, so it does not count as empty; it is the reading that fails. A
    // null result here would hide the failure behind the answer for nothing to convert.
    QByteArray lBytes("Zm9v");
    QBuffer lWriteOnly(&lBytes);
    lWriteOnly.open(QIODevice::WriteOnly | QIODevice::Append);
    EXPECT_EQ(ErrorOf([&] { TImageUtils::Base64ToBitmapStream(&lWriteOnly); }),
        QStringLiteral("Stream read error"));
}

// ---- Picture decoding and the bitmap forms ----------------------------------------

TEST(PictureTest, DecodesEveryKindToItsSize)
{
    const QImage lImage = SampleImage(7, 5);
    const struct
    {
        const char *Name;
        QByteArray Bytes;
        QSize Size;
    } kCases[] = {
        { "PNG", Saved(lImage, "PNG"), QSize(7, 5) },
        { "JFIF JPEG", Saved(lImage, "JPEG"), QSize(7, 5) },
        { "Exif JPEG", ExifJpeg(lImage), QSize(7, 5) },
        { "BMP", Saved(lImage, "BMP"), QSize(7, 5) },
        { "icon", Saved(lImage, "ICO"), QSize(7, 5) },
        { "GIF89a", kGif1x1, QSize(1, 1) },
        { "GIF87a", kGif3x2, QSize(3, 2) },
    };
    // Each picture goes through the text, byte and stream overloads. The stream is placed at its
    // end first, so a decoder that did not rewind would see no input.
    for (const auto &lCase : kCases) {
        SCOPED_TRACE(lCase.Name);
        const QByteArray lBase64 = lCase.Bytes.toBase64();
        const auto lFromText = TImageUtils::Base64ToBitmap(QString::fromLatin1(lBase64));
        ASSERT_TRUE(lFromText);
        EXPECT_EQ(lFromText->size(), lCase.Size);
        const auto lFromBytes = TImageUtils::Base64ToBitmap(lBase64);
        ASSERT_TRUE(lFromBytes);
        EXPECT_EQ(lFromBytes->size(), lCase.Size);
        const auto lInput = NewBuffer(lBase64);
        lInput->seek(lInput->size());
        const auto lFromStream = TImageUtils::Base64ToBitmap(lInput.get());
        ASSERT_TRUE(lFromStream);
        EXPECT_EQ(lFromStream->size(), lCase.Size);
    }
    const auto lGif = TImageUtils::Base64ToBitmap(kGif3x2.toBase64());
    ASSERT_TRUE(lGif);
    // Pixels alternate in reading order, starting with black. With 3 to a row, the second row
    // begins with the fourth pixel, which is white; a row mix-up would show there.
    EXPECT_EQ(lGif->pixel(0, 0), qRgb(0, 0, 0));
    EXPECT_EQ(lGif->pixel(1, 0), qRgb(255, 255, 255));
    EXPECT_EQ(lGif->pixel(0, 1), qRgb(255, 255, 255));
    // Lossless kinds keep the pixels.
    const auto lPng = TImageUtils::Base64ToBitmap(Saved(lImage, "PNG").toBase64());
    ASSERT_TRUE(lPng);
    // QImage's comparison takes the pixel format into account and a reader may choose another one,
    // hence the conversion before comparing.
    EXPECT_EQ(lPng->convertToFormat(QImage::Format_RGB32), lImage);
}

// The preview's form: the picture at the size it is shown, stretched, colours kept.
TEST(PictureTest, DecodesAtTheSizeAsked)
{
    // 8 by 6 is 4:3 while this is nearly square, so the size can be met exactly only if the
    // proportions are given up.
    const QSize kShown(165, 160);
    // Four flat quarters: nearest-pixel stretching keeps each colour exact.
    QImage lQuarters(8, 6, QImage::Format_RGB32);
    lQuarters.fill(qRgb(255, 0, 0));
    for (int lY = 0; lY < 6; ++lY)
        for (int lX = 0; lX < 8; ++lX)
            lQuarters.setPixel(lX, lY,
                lY < 3 ? (lX < 4 ? qRgb(255, 0, 0) : qRgb(0, 255, 0))
                       : (lX < 4 ? qRgb(0, 0, 255) : qRgb(255, 255, 255)));
    // A photo-sized JPEG, which its decoder reduces while decoding.
    QImage lLarge = lQuarters.scaled(1600, 1200);
    const struct
    {
        const char *Name;
        QByteArray Bytes;
        bool Lossless;
    } kCases[] = {
        { "PNG", Saved(lQuarters, "PNG"), true },
        { "BMP", Saved(lQuarters, "BMP"), true },
        { "icon", Saved(lQuarters, "ICO"), true },
        { "small JPEG", Saved(lQuarters, "JPEG"), false },
        { "large JPEG", Saved(lLarge, "JPEG"), false },
        { "large Exif JPEG", ExifJpeg(lLarge), false },
    };
    for (const auto &lCase : kCases) {
        SCOPED_TRACE(lCase.Name);
        const auto lBitmap = TImageUtils::Base64ToBitmap(lCase.Bytes.toBase64(), kShown);
        ASSERT_TRUE(lBitmap);
        EXPECT_EQ(lBitmap->size(), kShown);
        // Points near the middle of each quarter: the borders fall at about x = 82 and y = 80, so
        // small rounding differences or JPEG blur along the edges do not reach them.
        const QPoint kCentres[] = { { 40, 40 }, { 124, 40 }, { 40, 120 }, { 124, 120 } };
        const QRgb kColours[]
            = { qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255), qRgb(255, 255, 255) };
        for (int lIndex = 0; lIndex < 4; ++lIndex) {
            const QColor lSeen = lBitmap->pixelColor(kCentres[lIndex]);
            const QColor lWanted(kColours[lIndex]);
            if (lCase.Lossless) {
                EXPECT_EQ(lSeen.rgb(), lWanted.rgb()) << lIndex;
            } else {
                // JPEG alters colours, so each channel may be off by up to 48. That still tells
                // the four colours apart, as they differ by 255 in at least one channel.
                EXPECT_NEAR(lSeen.red(), lWanted.red(), 48) << lIndex;
                EXPECT_NEAR(lSeen.green(), lWanted.green(), 48) << lIndex;
                EXPECT_NEAR(lSeen.blue(), lWanted.blue(), 48) << lIndex;
            }
        }
    }

    // Qt writes no GIF: the sample one, black and white pixels, for its size and colours.
    const auto lGif = TImageUtils::Base64ToBitmap(kGif3x2.toBase64(), kShown);
    ASSERT_TRUE(lGif);
    EXPECT_EQ(lGif->size(), kShown);
    EXPECT_EQ(lGif->pixel(0, 0), qRgb(0, 0, 0));
    // Three columns stretched to 165 are 55 pixels wide each, so x = 60 falls in the second, white
    // column.
    EXPECT_EQ(lGif->pixel(60, 0), qRgb(255, 255, 255));

    // Nothing to convert and failures as in the other forms.
    EXPECT_FALSE(TImageUtils::Base64ToBitmap(QByteArray(), kShown));
    // The bytes are not empty but decode to nothing, so the result is an image object that is
    // null; it is not stretched to the size asked.
    const auto lEmpty = TImageUtils::Base64ToBitmap(QByteArray("===="), kShown);
    ASSERT_TRUE(lEmpty);
    EXPECT_TRUE(lEmpty->isNull());
    EXPECT_EQ(ErrorOf([&] {
        TImageUtils::Base64ToBitmap(QByteArray("Hello, not a picture").toBase64(), kShown);
    }),
        QStringLiteral("Unsupported stream format"));
}

TEST(PictureTest, Failures)
{
    const QByteArray lBmp = Saved(SampleImage(4, 4), "BMP");
    QByteArray lBadBmpHeader = lBmp;
    // The information header follows the 14-byte file header and begins with its own size; 99 is
    // not a size it can have. The "BM" start stays intact, so the data is still taken for a bitmap
    // and fails as an invalid one.
    lBadBmpHeader[14] = char(99); // information header size
    QByteArray lPlaceableWmf = QByteArray::fromHex("d7cdc69a0000000000002000200060000000") + "xxxx";
    {
        // The header's checksum is the exclusive or of its first ten 16-bit words, read with the
        // low byte first and stored the same way in bytes 20 and 21. It is computed here so that
        // the header counts as a genuine one.
        uint16_t lChecksum = 0;
        for (int lIndex = 0; lIndex < 20; lIndex += 2)
            lChecksum ^= uint16_t(
                uint8_t(lPlaceableWmf[lIndex]) | uint8_t(lPlaceableWmf[lIndex + 1]) << 8);
        lPlaceableWmf[20] = char(lChecksum & 0xFF);
        lPlaceableWmf[21] = char(lChecksum >> 8);
    }
    QByteArray lBadChecksumWmf = lPlaceableWmf;
    // Flipping one bit makes the checksum wrong, and the data is then no longer recognised as a
    // metafile: the expected error changes to the unsupported format one.
    lBadChecksumWmf[20] = char(lBadChecksumWmf[20] ^ 1);
    // An enhanced metafile begins with a record of type 1 and has the mark " EMF" at offset 40,
    // here 4 + 36.
    QByteArray lEmf
        = QByteArray::fromHex("01000000") + QByteArray(36, '\0') + " EMF" + QByteArray(40, '\0');

    // Recognition decides which error appears. Data that no reader claims is unsupported, and this
    // includes little-endian TIFF, although DetectBitmap knows that type. "BM" with 12 bytes is
    // not claimed at all, whereas the bare 14-byte header is claimed and then found invalid.
    const struct
    {
        const char *Name;
        QByteArray Bytes;
        const char *Error;
    } kCases[] = {
        { "little-endian TIFF", QByteArray::fromHex("49492A000800000000000000"),
            "Unsupported stream format" },
        { "big-endian TIFF", QByteArray::fromHex("4D4D002A0000000800000000"),
            "Unsupported stream format" },
        { "plain text", "Hello, world! This is not a picture.", "Unsupported stream format" },
        { "one byte", "A", "Unsupported stream format" },
        { "BM too short", "BM0123456789", "Unsupported stream format" },
        { "GIF too short", "GIF8", "Unsupported stream format" },
        { "bad BMP header", lBadBmpHeader, "Bitmap image is not valid" },
        { "BMP header only", lBmp.left(14), "Bitmap image is not valid" },
        { "enhanced metafile", lEmf, "Cannot convert a metafile to a bitmap" },
        { "placeable metafile", lPlaceableWmf, "Cannot convert a metafile to a bitmap" },
        { "placeable metafile, bad checksum", lBadChecksumWmf, "Unsupported stream format" },
    };
    for (const auto &lCase : kCases) {
        SCOPED_TRACE(lCase.Name);
        const QString lText = QString::fromLatin1(lCase.Bytes.toBase64());
        EXPECT_EQ(ErrorOf([&] { TImageUtils::Base64ToBitmap(lText); }), QLatin1String(lCase.Error));
    }

    // Claimed but damaged: the reader's own message.
    const QByteArray lBrokenPng = Saved(SampleImage(4, 4), "PNG").left(20);
    const QString lPngError = ErrorOf([&] { TImageUtils::Base64ToBitmap(lBrokenPng.toBase64()); });
    EXPECT_NE(lPngError, QStringLiteral("(no error)"));
    EXPECT_NE(lPngError, QStringLiteral("Unsupported stream format"));
    const QByteArray lBrokenGif = QByteArray("GIF89a") + QByteArray(10, '\xFF');
    EXPECT_NE(ErrorOf([&] { TImageUtils::Base64ToBitmap(lBrokenGif.toBase64()); }),
        QStringLiteral("(no error)"));
}

// A PNG chunk: length, type, data, then a check value (not a true CRC; the
// reader only warns about a wrong one in ancillary chunks).
namespace {

// The length is what the chunk claims and is independent of the data really given, which lets a
// test build chunks that lie about their size. The result has 12 bytes more than the data: 4 each
// for length, type and check value.
QByteArray PngChunk(uint32_t pLength, const char *pType, const QByteArray &pData)
{
    QByteArray lChunk(4, Qt::Uninitialized);
    // PNG stores numbers with the high byte first: 1 << 20 becomes 00 10 00 00.
    for (int lIndex = 0; lIndex < 4; ++lIndex)
        lChunk[lIndex] = char(pLength >> (24 - 8 * lIndex) & 0xFF);
    return lChunk + QByteArray(pType, 4) + pData + QByteArray(4, '\0');
}

} // namespace

TEST(PngTest, ReadableLengthCutsOnlyAChunkThatRunsPastTheEnd)
{
    // Qt writes the header, then the image data, then the end chunk.
    const QByteArray lPng = Saved(SampleImage(4, 4), "PNG");
    // indexOf finds the chunk's type, and the chunk begins 4 bytes earlier with its length. These
    // offsets are the places where a cut is expected.
    const qsizetype lEnd = lPng.indexOf("IEND") - 4;
    const qsizetype lData = lPng.indexOf("IDAT") - 4;
    const QByteArray lHead = lPng.left(lData);
    const QByteArray lBody = lPng.mid(lData, lEnd - lData);
    const QByteArray lTail = lPng.mid(lEnd);
    const QByteArray lTextPastEnd = PngChunk(256u << 20, "tEXt", "date:create");

    // A cut falls at the start of the offending chunk and drops what follows it, even the image
    // data. A text chunk with 11 bytes that claims 12 needs 12 + 4 bytes after its type but has
    // 15, so it is cut; claiming 11 it fits and adds 8 + 11 + 4 = 23. Image data that runs past
    // the end is kept, as are an end chunk without its check value, an incomplete chunk head and
    // anything behind the end chunk.
    const struct
    {
        const char *Name;
        QByteArray Bytes;
        qsizetype Readable;
    } kCases[] = {
        { "whole file", lPng, lPng.size() },
        { "text after the image data claims 256 MiB", lHead + lBody + lTextPastEnd + lTail, lEnd },
        { "text before the image data claims 256 MiB", lHead + lTextPastEnd + lBody + lTail,
            lData },
        { "text claims one byte too many", lHead + lBody + PngChunk(12, "tEXt", "date:create"),
            lEnd },
        { "text claims the largest length", lHead + PngChunk(0xFFFFFFFF, "tEXt", "x") + lBody,
            lData },
        { "text fits exactly", lHead + lBody + PngChunk(11, "tEXt", "date:create") + lTail,
            lPng.size() + 23 },
        { "image data claims more than is left", lHead + PngChunk(1000, "IDAT", "x"), lData + 13 },
        { "end chunk without its check value", lPng.chopped(4), lPng.size() - 4 },
        { "chunk head cut short", lHead + lBody + QByteArray::fromHex("7FFFFFFF7445"), lEnd + 6 },
        { "anything after the end chunk", lPng + lTextPastEnd, lPng.size() + lTextPastEnd.size() },
        { "signature only", lPng.left(8), 8 },
        { "nothing", QByteArray(), 0 },
    };
    for (const auto &lCase : kCases) {
        SCOPED_TRACE(lCase.Name);
        EXPECT_EQ(TImagePng::ReadableLength(lCase.Bytes), lCase.Readable);
    }
}

TEST(PngTest, CutFilesDecodeAsTheReaderDoesUncut)
{
    const QByteArray lPng = Saved(SampleImage(4, 4), "PNG");
    const qsizetype lEnd = lPng.indexOf("IEND") - 4;
    const qsizetype lData = lPng.indexOf("IDAT") - 4;
    // Lengths the reader can afford to try, uncut, in a test.
    const QByteArray lText = PngChunk(1 << 20, "tEXt", "date:create");
    // The rule is not limited to optional chunks: a palette chunk that claims too much is cut as
    // well.
    const QByteArray lCritical = PngChunk(1 << 20, "PLTE", "abc");
    // The last two cases lack only a few bytes. "tIME" claiming 4 needs 8 bytes after its type and
    // has 6; the one of length 0 still needs its 4-byte check value and has none.
    for (const QByteArray &lBytes : {
             lPng.left(lEnd) + lText + lPng.mid(lEnd),
             lPng.left(lData) + lText + lPng.mid(lData),
             lPng.left(lData) + lCritical + lPng.mid(lData),
             lPng.left(lEnd) + PngChunk(4, "tIME", "ab"),
             lPng.left(lEnd) + QByteArray::fromHex("00000000") + "tIME",
         }) {
        SCOPED_TRACE(lBytes.toHex().toStdString());
        // Makes sure that the case is one that gets cut; otherwise both sides would read the same
        // bytes and the comparison would show nothing.
        ASSERT_LT(TImagePng::ReadableLength(lBytes), lBytes.size());
        QBuffer lBuffer;
        lBuffer.setData(lBytes);
        lBuffer.open(QIODevice::ReadOnly);
        QImageReader lReader(&lBuffer, "png");
        // The read has to come first, because it is what sets the error text compared below.
        // Cutting must not change the message a user sees.
        ASSERT_TRUE(lReader.read().isNull());
        EXPECT_EQ(ErrorOf([&] { TImageUtils::Base64ToBitmap(lBytes.toBase64()); }),
            lReader.errorString());
    }
}

TEST(PictureTest, TextWithoutAlphabetCharactersGivesAnEmptyBitmap)
{
    // The texts are not empty, so the result is not a null pointer as for an empty string, but an
    // image object without pixels. Callers have to test both the pointer and the image.
    for (const QString &lText :
        { QStringLiteral("===="), QStringLiteral("  \r\n"), QStringLiteral("Q") }) {
        const auto lBitmap = TImageUtils::Base64ToBitmap(lText);
        ASSERT_TRUE(lBitmap);
        EXPECT_TRUE(lBitmap->isNull());
        EXPECT_EQ(lBitmap->size(), QSize(0, 0));
        EXPECT_TRUE(IsBitmapEmpty(*lBitmap));
    }
}

TEST(PictureTest, BitmapFormsWriteBmpFiles)
{
    const QImage lImage = SampleImage(9, 4);
    const QString lText = TImageUtils::BitmapToBase64(&lImage);
    // Only the first two characters are fixed by "BM"; the third depends on the file size. This
    // picture takes 54 + 4 * 28 = 166 bytes, 0xA6, and so starts with "Qk2m".
    EXPECT_TRUE(lText.startsWith(QStringLiteral("Qk")));
    EXPECT_EQ(QByteArray::fromBase64(lText.toLatin1()), Saved(lImage, "BMP"));
    const auto lBack = TImageUtils::Base64ToBitmap(lText);
    ASSERT_TRUE(lBack);
    EXPECT_EQ(lBack->size(), lImage.size());
    EXPECT_EQ(lBack->convertToFormat(QImage::Format_RGB32), lImage);

    const auto lStream = TImageUtils::BitmapToBase64Stream(&lImage);
    ASSERT_TRUE(lStream);
    EXPECT_EQ(lStream->pos(), 0);
    EXPECT_EQ(QString::fromLatin1(lStream->readAll()), lText);
}

// ---- The file forms --------------------------------------------------------------

class FileFormsTest : public ::testing::Test
{
protected:
    // A failed assertion here keeps the test body from running without a folder. Each test gets
    // its own fixture object and with it a fresh directory, removed again when the fixture is
    // destroyed.
    void SetUp() override { ASSERT_TRUE(FDir.isValid()); }
    QString Path(const QString &pName) const { return FDir.filePath(pName); }
    QTemporaryDir FDir;
};

TEST_F(FileFormsTest, ConvertFiles)
{
    const QByteArray lPng = Saved(SampleImage(6, 3), "PNG");
    ASSERT_TRUE(WriteFile(Path("image.png"), lPng));
    ASSERT_TRUE(WriteFile(Path("image.txt"), lPng.toBase64()));
    // TFileName selects the file overloads. The same path passed as a QString would be taken for
    // Base64 text.
    const TFileName lImage(Path("image.png"));
    const TFileName lText(Path("image.txt"));

    EXPECT_EQ(TImageUtils::BitmapToBase64(lImage), QString::fromLatin1(lPng.toBase64()));
    const auto lEncoded = TImageUtils::BitmapToBase64Stream(lImage);
    ASSERT_TRUE(lEncoded);
    EXPECT_EQ(lEncoded->readAll(), lPng.toBase64());
    const auto lDecoded = TImageUtils::Base64ToBitmapStream(lText);
    ASSERT_TRUE(lDecoded);
    EXPECT_EQ(lDecoded->readAll(), lPng);
    const auto lBitmap = TImageUtils::Base64ToBitmap(lText);
    ASSERT_TRUE(lBitmap);
    EXPECT_EQ(lBitmap->size(), QSize(6, 3));
}

// A symbolic link is followed to its target; a broken one is no file.
TEST_F(FileFormsTest, SymbolicLinks)
{
#if defined(Q_OS_WIN)
    GTEST_SKIP() << "QFile::link makes a shell shortcut on Windows, which opening a file "
                    "does not follow, and symbolic links need rights a test cannot assume";
#endif
    const QByteArray lPng = Saved(SampleImage(6, 3), "PNG");
    ASSERT_TRUE(WriteFile(Path("image.txt"), lPng.toBase64()));
    ASSERT_TRUE(QFile::link(Path("image.txt"), Path("link.txt")));
    const auto lViaLink = TImageUtils::Base64ToBitmapStream(TFileName(Path("link.txt")));
    ASSERT_TRUE(lViaLink);
    EXPECT_EQ(lViaLink->readAll(), lPng);

    // The target is not created, so the link itself exists but leads nowhere. The result is null,
    // as for a missing file, and not an error about opening.
    ASSERT_TRUE(QFile::link(Path("nowhere.txt"), Path("broken-link.txt")));
    const TFileName lBroken(Path("broken-link.txt"));
    EXPECT_FALSE(TImageUtils::Base64ToBitmapStream(lBroken));
    EXPECT_FALSE(TImageUtils::BitmapToBase64Stream(lBroken));
}

TEST_F(FileFormsTest, NothingToConvert)
{
    ASSERT_TRUE(WriteFile(Path("empty.txt"), QByteArray()));
    ASSERT_TRUE(QDir(FDir.path()).mkdir("folder"));
    // A directory is no file: nothing to convert.
    for (const QString &lName :
        { QStringLiteral("missing.txt"), QStringLiteral("empty.txt"), QStringLiteral("folder") }) {
        SCOPED_TRACE(lName.toStdString());
        const TFileName lFile(Path(lName));
        EXPECT_FALSE(TImageUtils::Base64ToBitmapStream(lFile));
        EXPECT_FALSE(TImageUtils::Base64ToBitmap(lFile));
        EXPECT_FALSE(TImageUtils::BitmapToBase64Stream(lFile));
        EXPECT_TRUE(TImageUtils::BitmapToBase64(lFile).isEmpty());
    }
    // An empty name is treated like a missing file and does not throw.
    EXPECT_FALSE(TImageUtils::Base64ToBitmapStream(TFileName(QString())));
}

// Every file form reports a file that exists but cannot be opened with its name.
void ExpectCannotOpen(const QString &pName)
{
    // Two tests share these checks, so the trace tells which path a failure belongs to.
    SCOPED_TRACE(pName.toStdString());
    const TFileName lFile(pName);
    const QString lError = ErrorOf([&] { TImageUtils::Base64ToBitmapStream(lFile); });
    EXPECT_TRUE(lError.startsWith(QStringLiteral("Cannot open file \"%1\". ").arg(pName)))
        << lError.toStdString();
    // Beyond the fixed start the message must carry a reason. Its wording depends on the system,
    // so only its presence is checked, and the other three forms must then repeat the message
    // exactly.
    EXPECT_GT(lError.size(), QStringLiteral("Cannot open file \"%1\". ").arg(pName).size());
    EXPECT_EQ(ErrorOf([&] { TImageUtils::Base64ToBitmap(lFile); }), lError);
    EXPECT_EQ(ErrorOf([&] { TImageUtils::BitmapToBase64Stream(lFile); }), lError);
    EXPECT_EQ(ErrorOf([&] { TImageUtils::BitmapToBase64(lFile); }), lError);
}

TEST_F(FileFormsTest, FileWithoutReadPermission)
{
    const QString lLocked = Path("locked.txt");
    ASSERT_TRUE(WriteFile(lLocked, "QUJD"));
    QFile::setPermissions(lLocked, QFileDevice::WriteOwner);
    // Tries a real open instead of looking at the permission bits, because a privileged user can
    // read the file regardless of them. Without this the expected error would not occur.
    if (QFile lProbe(lLocked); lProbe.open(QIODevice::ReadOnly))
        GTEST_SKIP() << "a file without read permission can be read here (as root, or where "
                        "the permission is not kept)";
    ExpectCannotOpen(lLocked);
}

TEST_F(FileFormsTest, FileThatCannotBeOpened)
{
    // A local socket is a file that exists but cannot be opened, also by root; where
    // local sockets are no files (Windows), there is nothing of the kind to test.
    QLocalServer lSocket;
    lSocket.setSocketOptions(QLocalServer::UserAccessOption);
    // The full path puts the socket into the test's own directory. The server object has to live
    // until the end of the test, since closing it removes the socket file.
    const QString lSocketPath = Path("socket");
    if (!lSocket.listen(lSocketPath) || !QFileInfo::exists(lSocketPath))
        GTEST_SKIP() << "local sockets are not files here";
    ExpectCannotOpen(lSocketPath);

    // A relative name is reported in full.
    const QString lSaved = QDir::currentPath();
    // The current directory belongs to the whole process, so it is put back before the result is
    // checked and later tests are not affected. ErrorOf catches the expected exception, so the
    // line that restores it is reached.
    ASSERT_TRUE(QDir::setCurrent(FDir.path()));
    const QString lRelativeError
        = ErrorOf([&] { TImageUtils::BitmapToBase64(TFileName(QStringLiteral("socket"))); });
    QDir::setCurrent(lSaved);
    EXPECT_TRUE(
        lRelativeError.startsWith(QStringLiteral("Cannot open file \"%1\"").arg(lSocketPath)))
        << lRelativeError.toStdString();
}

// ---- Concurrency: the text and stream conversions share no state ----------------------

TEST(ConcurrencyTest, ConversionsOnManyThreads)
{
    std::vector<std::thread> lThreads;
    // One counter per thread, so the threads write to different elements and need no lock.
    // Failures are counted rather than asserted inside the threads and judged once after they have
    // ended.
    std::vector<int> lFailures(4, 0);
    for (int lThread = 0; lThread < 4; ++lThread) {
        lThreads.emplace_back([lThread, &lFailures] {
            for (int lRound = 0; lRound < 20; ++lRound) {
                // Sizes run from 10000 to 28563 bytes and each pair of thread and round has its
                // own seed (0 to 19, 100 to 119 and so on). Data leaking from one thread into
                // another would therefore show up as a mismatch.
                const QByteArray lBytes
                    = RandomBytes(size_t(10000 + lRound * 977), unsigned(lThread * 100 + lRound));
                QBuffer lInput;
                lInput.setData(lBytes);
                lInput.open(QIODevice::ReadOnly);
                const auto lText = TImageUtils::BitmapToBase64Stream(&lInput);
                const auto lBack = TImageUtils::Base64ToBitmapStream(lText->readAll());
                if (lBack->readAll() != lBytes)
                    ++lFailures[size_t(lThread)];
                // The text was consumed by the decoding above, so ReadAll rewinds it. The four
                // characters put in front are the TIFF signature, which has to be found at the
                // start.
                if (TImageUtils::DetectBitmap(QByteArray("SUkq") + ReadAll(lText.get()))
                    != TTypeBitpmap::bmpTIFF)
                    ++lFailures[size_t(lThread)];
            }
        });
    }
    // Joining comes before the counters are read, so that the threads' writes are complete;
    // destroying a thread that is still joinable would end the program.
    for (auto &lThread : lThreads)
        lThread.join();
    EXPECT_EQ(lFailures, std::vector<int>(4, 0));
}

// The platform is chosen before the application object is built, since its constructor loads the
// platform plugin. A value already set in the environment is respected. The application object
// stays alive until the tests have finished, and their result becomes the exit code.
int main(int pArgc, char **pArgv)
{
    // QImage's readers and writers need a GUI application; no display is needed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication lApplication(pArgc, pArgv);
    ::testing::InitGoogleTest(&pArgc, pArgv);
    return RUN_ALL_TESTS();
}
