// The Base64 codec against Qt's QByteArray::toBase64/fromBase64 and against a
// memcpy of the same size, on 1 MiB and 64 MiB of random bytes. Bytes per
// second count the binary side (the bytes encoded, or the bytes decoded).
#include "Base64.h"
#include "Base64Detail.h"

#include <cstring>
#include <random>
#include <vector>

#include <QByteArray>

#include <benchmark/benchmark.h>

namespace {

// The generator's seed is fixed, so each call with the same size returns the same bytes: the
// benchmarks of one size work on equal data, and so do repeated runs.
QByteArray RandomBytes(int64_t pSize)
{
    std::mt19937_64 lRandom(42);
    // The array starts with undefined contents, which is fine only because the loop below writes
    // every byte before anything reads it.
    QByteArray lBytes(qsizetype(pSize), Qt::Uninitialized);
    // One 64-bit draw is spent per byte, of which the cast keeps the low 8 bits. The cost stays
    // out of the results, since callers fill their input before their timed loop.
    for (char &lByte : lBytes)
        lByte = char(lRandom());
    return lBytes;
}

void BM_Memcpy(benchmark::State &pState)
{
    const QByteArray lSource = RandomBytes(pState.range(0));
    // Allocated and zeroed once before the loop, so neither the allocation nor the first touch of
    // its pages is timed.
    std::vector<char> lDest(size_t(lSource.size()));
    for (auto _ : pState) {
        std::memcpy(lDest.data(), lSource.constData(), lDest.size());
        // Nothing reads the copy, so without this line and the clobber after it the compiler could
        // drop the memcpy as dead work.
        benchmark::DoNotOptimize(lDest.data());
        benchmark::ClobberMemory();
    }
    pState.SetBytesProcessed(pState.iterations() * pState.range(0));
}

void BM_Encode(benchmark::State &pState)
{
    const QByteArray lSource = RandomBytes(pState.range(0));
    std::vector<char> lText(TBase64::EncodedSize(size_t(lSource.size())));
    for (auto _ : pState) {
        TBase64::Encode(reinterpret_cast<const uint8_t *>(lSource.constData()),
            size_t(lSource.size()), lText.data());
        benchmark::DoNotOptimize(lText.data());
        benchmark::ClobberMemory();
    }
    pState.SetBytesProcessed(pState.iterations() * pState.range(0));
}

void BM_Decode(benchmark::State &pState)
{
    // Qt's encoder makes the input, so this decoder is timed on text that does not depend on the
    // encoder beside it.
    const QByteArray lText = RandomBytes(pState.range(0)).toBase64();
    std::vector<uint8_t> lBytes(TBase64::DecodedSizeBound(size_t(lText.size())));
    for (auto _ : pState) {
        benchmark::DoNotOptimize(
            TBase64::Decode(lText.constData(), size_t(lText.size()), lBytes.data()));
        benchmark::ClobberMemory();
    }
    // Counts the decoded bytes, not the text: for 1 MiB, 1,048,576 bytes per iteration, although
    // 1,398,104 characters are read. This keeps the rate comparable with the encoders and memcpy.
    pState.SetBytesProcessed(pState.iterations() * pState.range(0));
}

// The portable paths alone, as on a processor without AVX2.
void BM_EncodeScalar(benchmark::State &pState)
{
    const QByteArray lSource = RandomBytes(pState.range(0));
    std::vector<char> lText(TBase64::EncodedSize(size_t(lSource.size())));
    for (auto _ : pState) {
        TBase64::Detail::EncodeScalar(reinterpret_cast<const uint8_t *>(lSource.constData()),
            size_t(lSource.size()), lText.data());
        benchmark::DoNotOptimize(lText.data());
        benchmark::ClobberMemory();
    }
    pState.SetBytesProcessed(pState.iterations() * pState.range(0));
}

void BM_DecodeScalar(benchmark::State &pState)
{
    const QByteArray lText = RandomBytes(pState.range(0)).toBase64();
    std::vector<uint8_t> lBytes(TBase64::DecodedSizeBound(size_t(lText.size())));
    for (auto _ : pState) {
        benchmark::DoNotOptimize(
            TBase64::Detail::DecodeScalar(lText.constData(), size_t(lText.size()), lBytes.data()));
        benchmark::ClobberMemory();
    }
    pState.SetBytesProcessed(pState.iterations() * pState.range(0));
}

// The QByteArray forms, which allocate their result, as Qt's do.
void BM_EncodeQByteArray(benchmark::State &pState)
{
    const QByteArray lSource = RandomBytes(pState.range(0));
    // The returned array is a temporary that dies within the iteration, so freeing it is timed
    // along with allocating it.
    for (auto _ : pState)
        benchmark::DoNotOptimize(TBase64::Encode(lSource));
    pState.SetBytesProcessed(pState.iterations() * pState.range(0));
}

void BM_DecodeQByteArray(benchmark::State &pState)
{
    const QByteArray lText = RandomBytes(pState.range(0)).toBase64();
    for (auto _ : pState)
        benchmark::DoNotOptimize(TBase64::Decode(lText));
    pState.SetBytesProcessed(pState.iterations() * pState.range(0));
}

void BM_QtToBase64(benchmark::State &pState)
{
    const QByteArray lSource = RandomBytes(pState.range(0));
    for (auto _ : pState)
        benchmark::DoNotOptimize(lSource.toBase64());
    pState.SetBytesProcessed(pState.iterations() * pState.range(0));
}

void BM_QtFromBase64(benchmark::State &pState)
{
    const QByteArray lText = RandomBytes(pState.range(0)).toBase64();
    // With its default options fromBase64 skips characters outside the alphabet instead of
    // failing; this text has none.
    for (auto _ : pState)
        benchmark::DoNotOptimize(QByteArray::fromBase64(lText));
    pState.SetBytesProcessed(pState.iterations() * pState.range(0));
}

constexpr int64_t k1MiB = int64_t(1) << 20;
constexpr int64_t k64MiB = int64_t(64) << 20;

} // namespace

// Each Arg registers a run of its own, and its value is what range(0) returns there.
BENCHMARK(BM_Memcpy)->Arg(k1MiB)->Arg(k64MiB);
BENCHMARK(BM_Encode)->Arg(k1MiB)->Arg(k64MiB);
BENCHMARK(BM_Decode)->Arg(k1MiB)->Arg(k64MiB);
BENCHMARK(BM_EncodeScalar)->Arg(k1MiB)->Arg(k64MiB);
BENCHMARK(BM_DecodeScalar)->Arg(k1MiB)->Arg(k64MiB);
BENCHMARK(BM_EncodeQByteArray)->Arg(k1MiB)->Arg(k64MiB);
BENCHMARK(BM_DecodeQByteArray)->Arg(k1MiB)->Arg(k64MiB);
BENCHMARK(BM_QtToBase64)->Arg(k1MiB)->Arg(k64MiB);
BENCHMARK(BM_QtFromBase64)->Arg(k1MiB)->Arg(k64MiB);

BENCHMARK_MAIN();
