// The request table's cost per call at 10,000 and 99,000 stored rows: AppendRow,
// FindKey, an append + delete pair, FreeID and a grid cell read.
#include "Cp1252.h"
#include "MemTable.h"

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

const QByteArray cBase64 = QByteArray(4096, 'A'); // shared by every row, as the app does

// A table with pRows distinct IDs, drawn at random, and the IDs it left free (shuffled).
struct TFixture
{
    TMemTable FTable { "mtRequest" };
    std::vector<int32_t> FStored;
    std::vector<int32_t> FFree;
    std::mt19937 FRandom { 42 };

    explicit TFixture(int pRows)
    {
        FTable.CreateDataSet();
        std::vector<int32_t> lIDs(TMemTable::cIDLimit);
        std::iota(lIDs.begin(), lIDs.end(), 0);
        std::shuffle(lIDs.begin(), lIDs.end(), FRandom);
        FStored.assign(lIDs.begin(), lIDs.begin() + pRows);
        FFree.assign(lIDs.begin() + pRows, lIDs.end());
        for (int32_t lID : FStored)
            Append(lID);
    }

    void Append(int32_t pID) { FTable.AppendRow(pID, "PNG", "image/png", cBase64); }
};

void SetPerCall(benchmark::State &pState, int64_t pCalls)
{
    pState.SetItemsProcessed(pCalls);
    pState.counters["per_call"] = benchmark::Counter(
        double(pCalls), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Appends of new rows into a table of pState.range(0) rows, in batches of 999 (the
// IDs left free at 99,000 rows); the batch is deleted again outside the timing.
void BM_AppendRow(benchmark::State &pState)
{
    TFixture lFixture(int(pState.range(0)));
    std::vector<int32_t> lBatch(lFixture.FFree.begin(), lFixture.FFree.begin() + 999);
    int64_t lCalls = 0;
    for (auto _ : pState) {
        for (int32_t lID : lBatch)
            lFixture.Append(lID);
        lCalls += int64_t(lBatch.size());
        pState.PauseTiming();
        for (int32_t lID : lBatch) {
            lFixture.FTable.FindKey(lID);
            lFixture.FTable.Delete();
        }
        std::shuffle(lBatch.begin(), lBatch.end(), lFixture.FRandom);
        pState.ResumeTiming();
    }
    SetPerCall(pState, lCalls);
}

// One append of a row with a uniformly drawn ID (equal IDs allowed: the table
// itself does not insist on distinct IDs) and the Delete of that row, which keeps
// the size constant.
void BM_AppendDeletePair(benchmark::State &pState)
{
    TFixture lFixture(int(pState.range(0)));
    std::vector<int32_t> lIDs(1 << 16);
    std::uniform_int_distribution<int32_t> lDraw(0, TMemTable::cIDLimit - 1);
    for (auto &lID : lIDs)
        lID = lDraw(lFixture.FRandom);
    std::size_t lNext = 0;
    for (auto _ : pState) {
        lFixture.Append(lIDs[lNext++ & (lIDs.size() - 1)]);
        lFixture.FTable.Delete();
    }
    SetPerCall(pState, int64_t(pState.iterations()));
}

// FindKey of stored IDs (hits), in random order.
void BM_FindKey(benchmark::State &pState)
{
    TFixture lFixture(int(pState.range(0)));
    std::vector<int32_t> lIDs(1 << 16);
    for (auto &lID : lIDs)
        lID = lFixture.FStored[lFixture.FRandom() % lFixture.FStored.size()];
    std::size_t lNext = 0;
    for (auto _ : pState)
        benchmark::DoNotOptimize(lFixture.FTable.FindKey(lIDs[lNext++ & (lIDs.size() - 1)]));
    SetPerCall(pState, int64_t(pState.iterations()));
}

// FindKey of IDs that no row has (the 404 road).
void BM_FindKeyMiss(benchmark::State &pState)
{
    TFixture lFixture(int(pState.range(0)));
    std::vector<int32_t> lIDs(1 << 16);
    for (auto &lID : lIDs)
        lID = lFixture.FFree[lFixture.FRandom() % lFixture.FFree.size()];
    std::size_t lNext = 0;
    for (auto _ : pState)
        benchmark::DoNotOptimize(lFixture.FTable.FindKey(lIDs[lNext++ & (lIDs.size() - 1)]));
    SetPerCall(pState, int64_t(pState.iterations()));
}

// FreeID of a random rank: drawing an unused ID.
void BM_FreeID(benchmark::State &pState)
{
    TFixture lFixture(int(pState.range(0)));
    const int32_t lCount = lFixture.FTable.FreeIDCount();
    uint32_t lRank = 0;
    for (auto _ : pState) {
        lRank = lRank * 1664525u + 1013904223u;
        benchmark::DoNotOptimize(lFixture.FTable.FreeID(int32_t(lRank % uint32_t(lCount))));
    }
    SetPerCall(pState, int64_t(pState.iterations()));
}

// What the grid reads for one cell (CONTENT_TYPE) of a random row: the row by its
// index, the text decoded from Windows-1252.
void BM_CellRead(benchmark::State &pState)
{
    TFixture lFixture(int(pState.range(0)));
    const int lRows = lFixture.FTable.RecordCount();
    uint32_t lRow = 0;
    for (auto _ : pState) {
        lRow = lRow * 1664525u + 1013904223u;
        benchmark::DoNotOptimize(
            FromCp1252(lFixture.FTable.Row(int(lRow % uint32_t(lRows))).CONTENT_TYPE));
    }
    SetPerCall(pState, int64_t(pState.iterations()));
}

} // namespace

BENCHMARK(BM_AppendRow)->Arg(10000)->Arg(99000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AppendDeletePair)->Arg(10000)->Arg(99000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FindKey)->Arg(10000)->Arg(99000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FindKeyMiss)->Arg(10000)->Arg(99000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FreeID)->Arg(10000)->Arg(99000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CellRead)->Arg(10000)->Arg(99000)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
