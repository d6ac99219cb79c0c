#include "Base64Stream.h"

#include "Base64.h"

#include <algorithm>
#include <array>
#include <cstring>

TBase64DecodeStream::TBase64DecodeStream(QByteArray pText, QObject *pParent)
    : QIODevice(pParent)
    , FText(std::move(pText))
    , FSize(DecodedSize(FText))
{
    open(QIODevice::ReadOnly);
}

bool TBase64DecodeStream::IsPlain(const QByteArray &pText)
{
    const qsizetype lSize = pText.size();
    if (lSize % 4 != 0)
        return false;
    if (lSize == 0)
        return true;
    // The last group ends in "xx", "x=" or "=="; a character outside the alphabet
    // (or "=") anywhere else makes its group decode short, which reads catch.
    return pText[lSize - 4] != '=' && pText[lSize - 3] != '='
        && !(pText[lSize - 2] == '=' && pText[lSize - 1] != '=');
}

qint64 TBase64DecodeStream::DecodedSize(const QByteArray &pText)
{
    const qsizetype lSize = pText.size();
    qint64 lDecoded = lSize / 4 * 3;
    if (lSize >= 4)
        lDecoded -= (pText[lSize - 1] == '=') + (pText[lSize - 2] == '=');
    return lDecoded;
}

bool TBase64DecodeStream::DecodeGroups(
    qint64 pFirst, qint64 pGroups, char *pDest, qint64 pExpected) const
{
    const std::size_t lCount = TBase64::Decode(FText.constData() + pFirst * 4,
        static_cast<std::size_t>(pGroups * 4), reinterpret_cast<uint8_t *>(pDest));
    return static_cast<qint64>(lCount) == pExpected;
}

qint64 TBase64DecodeStream::readData(char *pData, qint64 pMaxSize)
{
    qint64 lPos = pos();
    const qint64 lEnd = std::min(FSize, lPos + pMaxSize);
    char *lOut = pData;
    while (lPos < lEnd) {
        const qint64 lGroup = lPos / 3;
        const qint64 lOffset = lPos % 3;
        // Whole groups straight into the reader's room, which must keep 3 bytes
        // spare for the decoder's scratch: the last group of the text (it may be
        // padded) and any part of a group go through a group of its own.
        const qint64 lLastGroup = (FSize - 1) / 3;
        const qint64 lGroups = std::min((lEnd - lPos - 3) / 3, lLastGroup - lGroup);
        if (lOffset == 0 && lGroups > 0) {
            if (!DecodeGroups(lGroup, lGroups, lOut, lGroups * 3))
                return -1;
            lOut += lGroups * 3;
            lPos += lGroups * 3;
            continue;
        }
        std::array<char, 6> lOne {};
        const qint64 lInGroup = std::min<qint64>(3, FSize - lGroup * 3);
        if (!DecodeGroups(lGroup, 1, lOne.data(), lInGroup))
            return -1;
        const qint64 lTake = std::min(lInGroup - lOffset, lEnd - lPos);
        std::memcpy(lOut, lOne.data() + lOffset, static_cast<std::size_t>(lTake));
        lOut += lTake;
        lPos += lTake;
    }
    return lOut - pData;
}
