// The page's listing at a full table: TRequestStore::ListNewest (the step the route runs
// under the table's lock, with the conversions after it) for a page of 100 rows at the
// newest end, the middle and the oldest end of 99,999 rows, the poll's totals alone, and
// a deletion from the middle and a store (the order kept by serial moves with both).
#include "MemoryBudget.h"
#include "RequestStore.h"

#include <random>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

constexpr int cRows = 99999;

// A store full of rows that share one 4 KB text, as uploads of one picture would.
struct TFullStore
{
    TMemoryBudget FBudget;
    TRequestStore FStore { FBudget };

    TFullStore()
    {
        const QByteArray lText = QByteArray(4096, 'A');
        FStore.Open();
        for (int lRow = 0; lRow < cRows; ++lRow)
            FStore.AddRequest(QStringLiteral("image/png"), lText, nullptr);
    }
};

TFullStore &Full()
{
    static TFullStore lStore;
    return lStore;
}

void BM_ListNewest(benchmark::State &pState)
{
    TRequestStore &lStore = Full().FStore;
    const int lOffset = int(pState.range(0));
    const int lLimit = int(pState.range(1));
    for (auto _ : pState) {
        TRowPage lPage = lStore.ListNewest(lOffset, lLimit);
        benchmark::DoNotOptimize(lPage);
    }
    pState.counters["rows"] = double(lStore.ListNewest(lOffset, lLimit).Rows.size());
}
BENCHMARK(BM_ListNewest)
    ->Args({ 0, 100 })
    ->Args({ cRows / 2, 100 })
    ->Args({ cRows - 100, 100 })
    ->Args({ 0, 1000 })
    ->Args({ 0, 0 });

// A row deleted from the middle of the order (by its ID and serial, as the page names it)
// and one stored again, which keeps the table full.
void BM_DeleteAndStore(benchmark::State &pState)
{
    TRequestStore &lStore = Full().FStore;
    const QByteArray lText = QByteArray(4096, 'A');
    std::mt19937 lRandom(7);
    for (auto _ : pState) {
        pState.PauseTiming();
        const int lRank = std::uniform_int_distribution<int>(0, cRows - 1)(lRandom);
        const TRowSummary lRow = lStore.ListNewest(lRank, 1).Rows.front();
        pState.ResumeTiming();
        lStore.Delete(lRow.ID, lRow.Serial);
        lStore.AddRequest(QStringLiteral("image/png"), lText, nullptr);
    }
}
BENCHMARK(BM_DeleteAndStore);

} // namespace

BENCHMARK_MAIN();
