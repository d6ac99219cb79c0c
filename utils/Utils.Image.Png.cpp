#include "Utils.Image.Png.h"

#include <cstdint>

#include <QtEndian>

namespace TImagePng {

namespace {

constexpr qsizetype cSignatureLength = 8;
// Length and type before a chunk's data, its check value after it.
constexpr qsizetype cChunkHeadLength = 8;
constexpr qsizetype cChunkCheckLength = 4;

} // namespace

qsizetype ReadableLength(const QByteArray &pBytes)
{
    qsizetype lChunk = cSignatureLength;
    while (pBytes.size() - lChunk >= cChunkHeadLength) {
        const QByteArrayView lType(pBytes.constData() + lChunk + 4, 4);
        if (lType == "IEND")
            break;
        const uint32_t lLength = qFromBigEndian<uint32_t>(pBytes.constData() + lChunk);
        const qsizetype lLeft = pBytes.size() - lChunk - cChunkHeadLength - cChunkCheckLength;
        // Compared in 64 bits, so that a length past 2^31 stays positive anywhere.
        if (qint64(lLength) > qint64(lLeft))
            return lType == "IDAT" ? pBytes.size() : lChunk;
        lChunk += cChunkHeadLength + qsizetype(lLength) + cChunkCheckLength;
    }
    return pBytes.size();
}

} // namespace TImagePng
