#pragma once

#include <cstddef>
#include <cstdint>

// Private to the codec: the vectorised paths, chosen at run time, so that the
// build stays portable (no -march flags) and the scalar path serves elsewhere.
namespace TBase64::Detail {

// The portable paths alone, as the public functions behave without AVX2.
void EncodeScalar(const uint8_t *pSource, size_t pSize, char *pDest);
size_t DecodeScalar(const char *pSource, size_t pSize, uint8_t *pDest);

// Whether this processor and build can run the AVX2 paths.
bool HasAvx2();

// Encodes whole groups of 24 bytes while at least 28 bytes are left (each step
// reads 4 bytes beyond its group). Returns the bytes consumed, a multiple of 24;
// wrote consumed / 3 * 4 characters.
size_t EncodeAvx2(const uint8_t *pSource, size_t pSize, char *pDest);

// Decodes blocks of 32 characters from the start while a whole block is left
// and every character of it is in the alphabet. Returns the characters
// consumed, a multiple of 32; wrote consumed / 4 * 3 bytes, and may have
// written up to 8 bytes of scratch after them, never beyond the room that
// DecodedSizeBound of the whole text promises.
size_t DecodeAvx2(const char *pSource, size_t pSize, uint8_t *pDest);

} // namespace TBase64::Detail
