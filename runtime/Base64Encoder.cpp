#include "Base64Encoder.h"

#include "Base64.h"
#include "HugePages.h"

#include <algorithm>
#include <limits>
#include <new>

namespace {

// Below this, huge pages would not cover a whole page of the buffer anyway.
constexpr std::size_t cHugePagesFrom = 4 * 1024 * 1024;

} // namespace

void TBase64Encoder::Reserve(std::uint64_t pSize)
{
    if (pSize > static_cast<std::uint64_t>(std::numeric_limits<qsizetype>::max() / 2))
        throw std::bad_alloc();
    const std::size_t lChars = TBase64::EncodedSize(static_cast<std::size_t>(pSize));
    if (lChars > FLength)
        Grow(lChars - FLength);
}

void TBase64Encoder::Grow(std::size_t pChars)
{
    const auto lRoom = static_cast<std::size_t>(FText.size());
    if (FLength + pChars <= lRoom)
        return;
    const std::size_t lWanted = std::max(FLength + pChars, lRoom + lRoom / 2);
    if (FLength == 0) {
        // A fresh buffer: nothing to keep, and its pages are not touched yet.
        FText = QByteArray(static_cast<qsizetype>(lWanted), Qt::Uninitialized);
        if (lWanted >= cHugePagesFrom)
            AdviseHugePages(FText.data(), lWanted);
    } else {
        FText.resize(static_cast<qsizetype>(lWanted));
    }
}

void TBase64Encoder::Put(const char *pData, std::size_t pSize)
{
    if (pSize == 0)
        return;
    FReceived += pSize;
    const auto *lData = reinterpret_cast<const std::uint8_t *>(pData);
    // Complete the group that the last piece began.
    if (FCarried > 0) {
        while (FCarried < 3 && pSize > 0) {
            FCarry[FCarried++] = *lData++;
            --pSize;
        }
        if (FCarried < 3)
            return;
        Grow(4);
        TBase64::Encode(FCarry, 3, FText.data() + FLength);
        FLength += 4;
        FCarried = 0;
    }
    const std::size_t lWhole = pSize / 3 * 3;
    if (lWhole > 0) {
        Grow(lWhole / 3 * 4);
        TBase64::Encode(lData, lWhole, FText.data() + FLength);
        FLength += lWhole / 3 * 4;
    }
    for (std::size_t lIndex = lWhole; lIndex < pSize; ++lIndex)
        FCarry[FCarried++] = lData[lIndex];
}

QByteArray TBase64Encoder::Finish()
{
    if (FCarried > 0) {
        Grow(4);
        TBase64::Encode(FCarry, FCarried, FText.data() + FLength);
        FLength += 4;
        FCarried = 0;
    }
    // Shrinking keeps the buffer: no copy of the text. Room that a body of unknown
    // length left unused beyond an eighth is given back, so the text holds what it costs.
    const bool lLoose = static_cast<std::size_t>(FText.size()) > FLength + FLength / 8;
    FText.resize(static_cast<qsizetype>(FLength));
    if (lLoose)
        FText.squeeze();
    QByteArray lText = std::move(FText);
    FText = QByteArray();
    FLength = 0;
    FReceived = 0;
    return lText;
}
