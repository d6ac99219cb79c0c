// The Base64 codec, every path: the input is taken both as bytes to encode and
// as text to decode. The vector and scalar paths must agree, decoding what was
// encoded must give the bytes back, and a decode must stay inside the room that
// DecodedSizeBound promises (the buffers are exactly that large, so
// AddressSanitizer sees any write past it).
#include "Base64.h"
#include "Base64Detail.h"
#include "FuzzCheck.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace TBase64;

// The definition itself: skip characters outside the alphabet, 6 bits each,
// every completed byte out.
std::vector<uint8_t> ReferenceDecode(const char *pText, size_t pSize)
{
    std::vector<uint8_t> lOut;
    uint32_t lBits = 0;
    int lCount = 0;
    for (size_t lIndex = 0; lIndex < pSize; ++lIndex) {
        const char lChar = pText[lIndex];
        int lValue;
        if (lChar >= 'A' && lChar <= 'Z')
            lValue = lChar - 'A';
        else if (lChar >= 'a' && lChar <= 'z')
            lValue = lChar - 'a' + 26;
        else if (lChar >= '0' && lChar <= '9')
            lValue = lChar - '0' + 52;
        else if (lChar == '+')
            lValue = 62;
        else if (lChar == '/')
            lValue = 63;
        else
            continue;
        lBits = (lBits << 6 | uint32_t(lValue)) & 0xFFFFFF;
        lCount += 6;
        if (lCount >= 8) {
            lCount -= 8;
            lOut.push_back(uint8_t(lBits >> lCount));
        }
    }
    return lOut;
}

// Decodes with one path into a heap buffer of exactly DecodedSizeBound bytes.
std::vector<uint8_t> DecodeExact(bool pVector, const char *pText, size_t pSize)
{
    const size_t lRoom = DecodedSizeBound(pSize);
    std::unique_ptr<uint8_t[]> lBuffer(new uint8_t[lRoom]);
    const size_t lCount = pVector ? Decode(pText, pSize, lBuffer.get())
                                  : Detail::DecodeScalar(pText, pSize, lBuffer.get());
    FUZZ_CHECK(lCount <= lRoom);
    return std::vector<uint8_t>(lBuffer.get(), lBuffer.get() + lCount);
}

std::vector<char> EncodeExact(bool pVector, const uint8_t *pBytes, size_t pSize)
{
    std::vector<char> lText(EncodedSize(pSize));
    if (pVector)
        Encode(pBytes, pSize, lText.data());
    else
        Detail::EncodeScalar(pBytes, pSize, lText.data());
    return lText;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t pSize)
{
    // Copies of exactly the input's size, so that a read past the end is seen.
    std::unique_ptr<uint8_t[]> lBytes(new uint8_t[pSize ? pSize : 1]);
    if (pSize)
        std::memcpy(lBytes.get(), pData, pSize);
    const auto *lText = reinterpret_cast<const char *>(lBytes.get());

    // As text to decode.
    const std::vector<uint8_t> lExpected = ReferenceDecode(lText, pSize);
    FUZZ_CHECK(DecodeExact(false, lText, pSize) == lExpected);
    FUZZ_CHECK(DecodeExact(true, lText, pSize) == lExpected);
    const QByteArray lDecoded = Decode(QByteArrayView(lText, qsizetype(pSize)));
    FUZZ_CHECK(size_t(lDecoded.size()) == lExpected.size());
    FUZZ_CHECK(
        lExpected.empty() || std::memcmp(lDecoded.data(), lExpected.data(), lExpected.size()) == 0);

    // As bytes to encode: both paths write the same text, which decodes back.
    const std::vector<char> lScalar = EncodeExact(false, lBytes.get(), pSize);
    const std::vector<char> lVector = EncodeExact(true, lBytes.get(), pSize);
    FUZZ_CHECK(lScalar == lVector);
    const std::vector<uint8_t> lOriginal(lBytes.get(), lBytes.get() + pSize);
    FUZZ_CHECK(DecodeExact(false, lScalar.data(), lScalar.size()) == lOriginal);
    FUZZ_CHECK(DecodeExact(true, lScalar.data(), lScalar.size()) == lOriginal);
    const QByteArray lEncoded = Encode(QByteArrayView(lBytes.get(), qsizetype(pSize)));
    FUZZ_CHECK(size_t(lEncoded.size()) == lScalar.size());
    FUZZ_CHECK(
        lScalar.empty() || std::memcmp(lEncoded.data(), lScalar.data(), lScalar.size()) == 0);

    // The vector paths on their own, where the processor has them: what they
    // claim to have done matches the scalar result of the same stretch.
    if (Detail::HasAvx2()) {
        std::vector<char> lPart(lScalar.size() + 1);
        const size_t lDone = Detail::EncodeAvx2(lBytes.get(), pSize, lPart.data());
        FUZZ_CHECK(lDone % 24 == 0 && lDone <= pSize);
        FUZZ_CHECK(lDone == 0 || std::memcmp(lPart.data(), lScalar.data(), lDone / 3 * 4) == 0);

        std::unique_ptr<uint8_t[]> lOut(new uint8_t[DecodedSizeBound(pSize)]);
        const size_t lRead = Detail::DecodeAvx2(lText, pSize, lOut.get());
        FUZZ_CHECK(lRead % 32 == 0 && lRead <= pSize);
        const std::vector<uint8_t> lPrefix = ReferenceDecode(lText, lRead);
        FUZZ_CHECK(lPrefix.size() == lRead / 4 * 3);
        FUZZ_CHECK(lPrefix.empty() || std::memcmp(lOut.get(), lPrefix.data(), lPrefix.size()) == 0);
    }
    return 0;
}
