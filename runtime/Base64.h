#pragma once

#include <cstddef>
#include <cstdint>

#include <QByteArray>
#include <QByteArrayView>

// The Base64 text form of the whole program: RFC 4648 alphabet, "=" padding,
// no line breaks when encoding. Decoding skips every character outside the
// alphabet ("=" wherever it stands, blanks, line breaks, anything else), drops
// fewer than 8 bits left at the end, and never fails. Stateless and safe to call
// from many threads at once. Uses the processor's vector units where present.
// Our own rather than QByteArray::fromBase64: the benchmarks (bench/README.md)
// measure the vector paths well ahead, and the skip-anything decoding is required.
namespace TBase64 {

// Characters for pSize bytes: 4 * ceil(pSize / 3).
constexpr size_t EncodedSize(size_t pSize)
{
    return (pSize + 2) / 3 * 4;
}
// An upper bound of the bytes that pSize characters can decode to.
constexpr size_t DecodedSizeBound(size_t pSize)
{
    return pSize / 4 * 3 + 3;
}

// Writes exactly EncodedSize(pSize) characters to pDest.
void Encode(const uint8_t *pSource, size_t pSize, char *pDest);
// Writes at most DecodedSizeBound(pSize) bytes to pDest; returns the count of
// decoded bytes (the room after them may have been used as scratch).
size_t Decode(const char *pSource, size_t pSize, uint8_t *pDest);

QByteArray Encode(QByteArrayView pBytes);
QByteArray Decode(QByteArrayView pText);

} // namespace TBase64
