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
    GrowTo(TBase64::EncodedSize(static_cast<std::size_t>(pSize)));
}

void TBase64Encoder::Grow(std::size_t pChars)
{
    const auto lRoom = static_cast<std::size_t>(FText.size());
    if (FLength + pChars > lRoom)
        GrowTo(std::max(FLength + pChars, lRoom + lRoom / 2));
}

void TBase64Encoder::GrowTo(std::size_t pRoom)
{
    if (pRoom <= static_cast<std::size_t>(FText.size()))
        return;
    if (FLength == 0) {
        // A fresh buffer: nothing to keep, and its pages are not touched yet.
        FText = QByteArray(static_cast<qsizetype>(pRoom), Qt::Uninitialized);
    } else {
        // Exactly pRoom, where resize alone would round the allocation up: the room is
        // what its owner accounts for. The written text moves with the block (realloc,
        // in place where the allocator can).
        FText.resize(static_cast<qsizetype>(FLength));
        FText.reserve(static_cast<qsizetype>(pRoom));
        FText.resize(static_cast<qsizetype>(pRoom));
    }
    if (pRoom - FLength >= cHugePagesFrom)
        AdviseHugePages(FText.data() + FLength, pRoom - FLength);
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
    // The text keeps no room beyond its length, so that it holds what it costs: the
    // block shrinks where it is (realloc), the text is not copied.
    FText.resize(static_cast<qsizetype>(FLength));
    if (FText.capacity() > FText.size())
        FText.squeeze();
    QByteArray lText = std::move(FText);
    FText = QByteArray();
    FLength = 0;
    FReceived = 0;
    return lText;
}
