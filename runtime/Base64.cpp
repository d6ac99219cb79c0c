#include "Base64.h"

#include "Base64Detail.h"

#include <array>
#include <cstring>

namespace TBase64 {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kPad = '=';

// Two characters for every 12-bit value: the scalar encoder writes 3 bytes as
// two table entries.
using TCharPair = std::array<char, 2>;
constexpr std::array<TCharPair, 4096> MakeEncodeTable()
{
    std::array<TCharPair, 4096> lTable {};
    for (size_t lIndex = 0; lIndex < lTable.size(); ++lIndex)
        lTable[lIndex] = { kAlphabet[lIndex >> 6], kAlphabet[lIndex & 63] };
    return lTable;
}
constexpr auto kEncode12 = MakeEncodeTable();

// The 6-bit value of each character; kInvalid for characters outside the alphabet.
constexpr uint8_t kInvalid = 0xFF;
constexpr std::array<uint8_t, 256> MakeDecodeTable()
{
    std::array<uint8_t, 256> lTable {};
    for (auto &lValue : lTable)
        lValue = kInvalid;
    for (uint8_t lIndex = 0; lIndex < 64; ++lIndex)
        lTable[static_cast<uint8_t>(kAlphabet[lIndex])] = lIndex;
    return lTable;
}
constexpr auto kDecode = MakeDecodeTable();

// The value of a character already shifted to its place in a group of four, so
// that a group is the OR of four lookups; a character outside the alphabet sets
// bit 31, which no valid group has.
constexpr std::array<uint32_t, 256> MakeShiftedTable(int pShift)
{
    std::array<uint32_t, 256> lTable {};
    for (size_t lIndex = 0; lIndex < 256; ++lIndex)
        lTable[lIndex]
            = kDecode[lIndex] == kInvalid ? 0x80000000u : uint32_t(kDecode[lIndex]) << pShift;
    return lTable;
}
constexpr auto kDecode0 = MakeShiftedTable(18);
constexpr auto kDecode1 = MakeShiftedTable(12);
constexpr auto kDecode2 = MakeShiftedTable(6);
constexpr auto kDecode3 = MakeShiftedTable(0);

} // namespace

void Detail::EncodeScalar(const uint8_t *pSource, size_t pSize, char *pDest)
{
    size_t lIndex = 0;
    for (; pSize - lIndex >= 3; lIndex += 3, pDest += 4) {
        const uint32_t lGroup = uint32_t(pSource[lIndex]) << 16 | uint32_t(pSource[lIndex + 1]) << 8
            | pSource[lIndex + 2];
        std::memcpy(pDest, kEncode12[lGroup >> 12].data(), 2);
        std::memcpy(pDest + 2, kEncode12[lGroup & 0xFFF].data(), 2);
    }
    const size_t lLeft = pSize - lIndex;
    if (lLeft == 1) {
        const uint32_t lGroup = uint32_t(pSource[lIndex]) << 16;
        pDest[0] = kAlphabet[lGroup >> 18];
        pDest[1] = kAlphabet[(lGroup >> 12) & 63];
        pDest[2] = kPad;
        pDest[3] = kPad;
    } else if (lLeft == 2) {
        const uint32_t lGroup
            = uint32_t(pSource[lIndex]) << 16 | uint32_t(pSource[lIndex + 1]) << 8;
        pDest[0] = kAlphabet[lGroup >> 18];
        pDest[1] = kAlphabet[(lGroup >> 12) & 63];
        pDest[2] = kAlphabet[(lGroup >> 6) & 63];
        pDest[3] = kPad;
    }
}

namespace {

inline void PutGroup(uint32_t pGroup, uint8_t *pDest)
{
    pDest[0] = uint8_t(pGroup >> 16);
    pDest[1] = uint8_t(pGroup >> 8);
    pDest[2] = uint8_t(pGroup);
}

// The definition is simple: skip every character outside the alphabet, collect
// 6 bits per remaining character, emit every completed byte. The fast paths
// only ever run at a group boundary (no characters pending), on groups that hold
// alphabet characters alone; everything else goes through the skipping loop.
size_t DecodeWith(bool pAvx2, const char *pSource, size_t pSize, uint8_t *pDest)
{
    const auto *lIn = reinterpret_cast<const uint8_t *>(pSource);
    const uint8_t *const lEnd = lIn + pSize;
    uint8_t *lOut = pDest;

    uint32_t lGroup = 0; // the values of the pending characters
    int lPending = 0; // 0..3 characters collected towards the next group of four
    while (lIn < lEnd) {
        // Here lPending == 0.
        if (pAvx2) {
            const size_t lDone
                = Detail::DecodeAvx2(reinterpret_cast<const char *>(lIn), size_t(lEnd - lIn), lOut);
            lIn += lDone;
            lOut += lDone / 4 * 3;
        }
        while (lEnd - lIn >= 4) {
            const uint32_t lWord
                = kDecode0[lIn[0]] | kDecode1[lIn[1]] | kDecode2[lIn[2]] | kDecode3[lIn[3]];
            if (lWord & 0x80000000u)
                break;
            PutGroup(lWord, lOut);
            lIn += 4;
            lOut += 3;
        }
        // The skipping loop, until the next group of four is complete. Since the
        // fast paths stopped at a group holding a character to skip, this always
        // moves past that character.
        while (lIn < lEnd) {
            const uint8_t lValue = kDecode[*lIn++];
            if (lValue == kInvalid)
                continue;
            lGroup = lGroup << 6 | lValue;
            if (++lPending == 4) {
                PutGroup(lGroup, lOut);
                lOut += 3;
                lGroup = 0;
                lPending = 0;
                break;
            }
        }
    }
    // Fewer than 8 bits left over are dropped: 1 character gives no byte.
    if (lPending == 2) {
        *lOut++ = uint8_t(lGroup >> 4);
    } else if (lPending == 3) {
        *lOut++ = uint8_t(lGroup >> 10);
        *lOut++ = uint8_t(lGroup >> 2);
    }
    return size_t(lOut - pDest);
}

} // namespace

size_t Detail::DecodeScalar(const char *pSource, size_t pSize, uint8_t *pDest)
{
    return DecodeWith(false, pSource, pSize, pDest);
}

void Encode(const uint8_t *pSource, size_t pSize, char *pDest)
{
    size_t lDone = 0;
    if (Detail::HasAvx2())
        lDone = Detail::EncodeAvx2(pSource, pSize, pDest);
    Detail::EncodeScalar(pSource + lDone, pSize - lDone, pDest + lDone / 3 * 4);
}

size_t Decode(const char *pSource, size_t pSize, uint8_t *pDest)
{
    return DecodeWith(Detail::HasAvx2(), pSource, pSize, pDest);
}

QByteArray Encode(QByteArrayView pBytes)
{
    if (pBytes.isEmpty())
        return QByteArray();
    QByteArray lText(qsizetype(EncodedSize(size_t(pBytes.size()))), Qt::Uninitialized);
    Encode(reinterpret_cast<const uint8_t *>(pBytes.data()), size_t(pBytes.size()), lText.data());
    return lText;
}

QByteArray Decode(QByteArrayView pText)
{
    if (pText.isEmpty())
        return QByteArray();
    QByteArray lBytes(qsizetype(DecodedSizeBound(size_t(pText.size()))), Qt::Uninitialized);
    const size_t lSize
        = Decode(pText.data(), size_t(pText.size()), reinterpret_cast<uint8_t *>(lBytes.data()));
    lBytes.resize(qsizetype(lSize));
    // A text with much to skip leaves much unused room; give it back.
    if (lBytes.capacity() - lBytes.size() > 4096 && lBytes.size() < lBytes.capacity() / 2)
        lBytes.squeeze();
    return lBytes;
}

} // namespace TBase64
