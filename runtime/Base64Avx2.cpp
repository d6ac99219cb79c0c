#include "Base64Detail.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define B64_HAVE_AVX2_PATH 1
#include <immintrin.h>
#endif

namespace TBase64::Detail {

#ifdef B64_HAVE_AVX2_PATH

bool HasAvx2()
{
    // A function-local static is initialised once, thread-safely.
    static const bool lHasAvx2 = __builtin_cpu_supports("avx2");
    return lHasAvx2;
}

namespace {

// The vector technique is Wojciech Muła's and Daniel Lemire's ("Faster Base64
// encoding and decoding using AVX2 instructions", 2018), as in aklomp/base64.

// 24 bytes (12 per lane, at offset 0 of each lane) -> 32 six-bit values, one a byte.
__attribute__((target("avx2"))) inline __m256i EncodeSplit(__m256i pIn)
{
    // Per lane, each group of 3 bytes a b c becomes the 32-bit word b a c b, so
    // that the four 6-bit fields can be moved into place with two multiplies.
    // clang-format off
    const __m256i lShuffle = _mm256_setr_epi8(
        1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10,
        1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
    // clang-format on
    const __m256i lIn = _mm256_shuffle_epi8(pIn, lShuffle);
    const __m256i lT0 = _mm256_and_si256(lIn, _mm256_set1_epi32(0x0fc0fc00));
    const __m256i lT1 = _mm256_mulhi_epu16(lT0, _mm256_set1_epi32(0x04000040));
    const __m256i lT2 = _mm256_and_si256(lIn, _mm256_set1_epi32(0x003f03f0));
    const __m256i lT3 = _mm256_mullo_epi16(lT2, _mm256_set1_epi32(0x01000010));
    return _mm256_or_si256(lT1, lT3);
}

// Six-bit values -> alphabet characters, by adding an offset chosen per range.
__attribute__((target("avx2"))) inline __m256i EncodeTranslate(__m256i pIn)
{
    // Offsets: 0..25 -> +65 ("A"), 26..51 -> +71 ("a"), 52..61 -> -4 ("0"),
    // 62 -> -19 ("+"), 63 -> -16 ("/").
    // clang-format off
    const __m256i lOffsets = _mm256_setr_epi8(
        65, 71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0,
        65, 71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0);
    // clang-format on
    // Index 0 for 0..25, 1 for 26..51, 2..11 for 52..61, 12 for 62, 13 for 63.
    __m256i lIndex = _mm256_subs_epu8(pIn, _mm256_set1_epi8(51));
    const __m256i lAbove25 = _mm256_cmpgt_epi8(pIn, _mm256_set1_epi8(25));
    lIndex = _mm256_sub_epi8(lIndex, lAbove25);
    return _mm256_add_epi8(pIn, _mm256_shuffle_epi8(lOffsets, lIndex));
}

} // namespace

__attribute__((target("avx2"))) size_t EncodeAvx2(const uint8_t *pSource, size_t pSize, char *pDest)
{
    size_t lDone = 0;
    while (pSize - lDone >= 28) {
        const uint8_t *lIn = pSource + lDone;
        // Two 16-byte loads put bytes 0..11 and 12..23 at the start of each lane.
        const __m256i lBytes = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(lIn))),
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(lIn + 12)), 1);
        const __m256i lChars = EncodeTranslate(EncodeSplit(lBytes));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(pDest + lDone / 3 * 4), lChars);
        lDone += 24;
    }
    return lDone;
}

__attribute__((target("avx2"))) size_t DecodeAvx2(const char *pSource, size_t pSize, uint8_t *pDest)
{
    // Classification by nibbles: a character is in the alphabet exactly when the
    // class bits of its low nibble and of its high nibble have nothing in common.
    // clang-format off
    const __m256i lLutLo = _mm256_setr_epi8(
        0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A,
        0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
    const __m256i lLutHi = _mm256_setr_epi8(
        0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10,
        0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
    // Offset added to a valid character, by its high nibble ("/" gets index 1).
    const __m256i lLutRoll = _mm256_setr_epi8(
        0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0,
        0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
    // clang-format on
    const __m256i lMask2F = _mm256_set1_epi8(0x2F);
    // Packs the 3 bytes of each 32-bit word, first byte first, 12 per lane ...
    // clang-format off
    const __m256i lPack = _mm256_setr_epi8(
        2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,
        2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    // clang-format on
    // ... and the two lanes' 12 bytes together.
    const __m256i lJoin = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);

    size_t lDone = 0;
    uint8_t *lOut = pDest;
    while (pSize - lDone >= 32) {
        const __m256i lStr = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(pSource + lDone));
        // Bit 5 kept by the 0x2F mask does not matter to the shuffles (they use
        // bits 0..3 and 7), so one constant serves both.
        const __m256i lHiNibbles = _mm256_and_si256(_mm256_srli_epi32(lStr, 4), lMask2F);
        const __m256i lLoNibbles = _mm256_and_si256(lStr, lMask2F);
        const __m256i lHi = _mm256_shuffle_epi8(lLutHi, lHiNibbles);
        const __m256i lLo = _mm256_shuffle_epi8(lLutLo, lLoNibbles);
        if (!_mm256_testz_si256(lLo, lHi))
            break; // some character outside the alphabet: the caller skips it
        const __m256i lIsSlash = _mm256_cmpeq_epi8(lStr, lMask2F);
        const __m256i lRoll = _mm256_shuffle_epi8(lLutRoll, _mm256_add_epi8(lIsSlash, lHiNibbles));
        const __m256i lValues = _mm256_add_epi8(lStr, lRoll);
        // Pairs of 6-bit values -> 12 bits, pairs of those -> 24 bits per word.
        const __m256i lPairs = _mm256_maddubs_epi16(lValues, _mm256_set1_epi32(0x01400140));
        const __m256i lWords = _mm256_madd_epi16(lPairs, _mm256_set1_epi32(0x00011000));
        const __m256i lBytes
            = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(lWords, lPack), lJoin);
        if (pSize - lDone >= 64) {
            // With 64 characters left, DecodedSizeBound leaves room for at
            // least 48 more bytes: one whole store; its last 8 bytes are
            // garbage that the next block or the caller overwrites.
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(lOut), lBytes);
        } else {
            // Near the end, exactly 24 bytes.
            _mm_storeu_si128(reinterpret_cast<__m128i *>(lOut), _mm256_castsi256_si128(lBytes));
            _mm_storel_epi64(
                reinterpret_cast<__m128i *>(lOut + 16), _mm256_extracti128_si256(lBytes, 1));
        }
        lOut += 24;
        lDone += 32;
    }
    return lDone;
}

#else

bool HasAvx2()
{
    return false;
}
size_t EncodeAvx2(const uint8_t *, size_t, char *)
{
    return 0;
}
size_t DecodeAvx2(const char *, size_t, uint8_t *)
{
    return 0;
}

#endif

} // namespace TBase64::Detail
