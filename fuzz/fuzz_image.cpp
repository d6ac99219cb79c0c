// Untrusted bytes as an upload: type detection from their Base64 text (text and
// stream forms), and picture decoding as the preview does it.
#include "Base64.h"
#include "Exception.h"
#include "FuzzCheck.h"
#include "Utils.Image.Picture.h"
#include "Utils.Image.Png.h"
#include "Utils.Image.h"

#include <cstddef>
#include <cstdint>

#include <QBuffer>
#include <QImageReader>
#include <QtEndian>

namespace {

// The largest declared chunk the whole bytes are read with, for comparison.
constexpr uint32_t cAffordableChunk = 1 << 20;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t pSize)
{
    const QByteArray lInput(reinterpret_cast<const char *>(pData), qsizetype(pSize));

    // The input as Base64 text: the forms agree, and only the first 15
    // characters take part.
    const TTypeBitpmap lType = TImageUtils::DetectBitmap(lInput);
    FUZZ_CHECK(TImageUtils::DetectBitmap(QString::fromLatin1(lInput)) == lType);
    FUZZ_CHECK(TImageUtils::DetectBitmap(lInput.left(15)) == lType);
    FUZZ_CHECK(!TTypeBitpmapHelper::ToString(lType).isEmpty());

    // The input as the bytes of an upload: the stream form detects the Base64
    // text of its first 15 bytes, from the start, and stops after them.
    QBuffer lStream;
    lStream.setData(lInput);
    lStream.open(QIODevice::ReadOnly);
    lStream.seek(lInput.size() / 2);
    try {
        const TTypeBitpmap lStreamType = TImageUtils::DetectBitmap(&lStream);
        FUZZ_CHECK(pSize >= 15);
        FUZZ_CHECK(lStream.pos() == 15);
        FUZZ_CHECK(lStreamType == TImageUtils::DetectBitmap(TBase64::Encode(lInput.left(15))));
    } catch (const TException &lError) {
        FUZZ_CHECK(pSize < 15);
        FUZZ_CHECK(lError.Message() == QStringLiteral("Stream read error"));
    }

    // Picture decoding of the bytes, through the text that an upload stores:
    // a picture or an error, never anything else, and never the null picture
    // for bytes that are there.
    const QByteArray lBase64 = TBase64::Encode(lInput);
    try {
        const std::unique_ptr<QImage> lBitmap = TImageUtils::Base64ToBitmap(lBase64);
        if (pSize == 0) {
            FUZZ_CHECK(lBitmap == nullptr);
        } else {
            FUZZ_CHECK(lBitmap != nullptr && !lBitmap->isNull());
            FUZZ_CHECK(TImagePicture::ClaimPicture(lInput) != TImagePicture::TPictureKind::pkNone);
        }
    } catch (const TException &) {
        FUZZ_CHECK(pSize > 0);
    }

    // A PNG file is cut before its reader sees it, at a chunk that runs past the
    // end. The cut must change nothing but the memory taken: where the chunk cut
    // off declares little, the reader on the whole bytes gives the same picture,
    // or fails with the same message. (A cut leaves the chunk's head whole.)
    const qsizetype lReadable = TImagePng::ReadableLength(lInput);
    if (TImagePicture::ClaimPicture(lInput) == TImagePicture::TPictureKind::pkPNG
        && lReadable < lInput.size()
        && qFromBigEndian<uint32_t>(lInput.constData() + lReadable) <= cAffordableChunk) {
        QString lCutError;
        QImage lCut;
        try {
            lCut = TImagePicture::DecodePicture(lInput);
        } catch (const TException &lError) {
            lCutError = lError.Message();
        }
        QBuffer lWhole;
        lWhole.setData(lInput);
        lWhole.open(QIODevice::ReadOnly);
        QImageReader lReader(&lWhole, "png");
        lReader.setDecideFormatFromContent(false);
        const QImage lImage = lReader.read();
        FUZZ_CHECK(lImage == lCut);
        FUZZ_CHECK(lImage.isNull() ? lReader.errorString() == lCutError : lCutError.isEmpty());
    }
    return 0;
}
