// The two store steps of the HTTP routes, AddRequest and FindRequest, on the
// real window (offscreen, grid attached), with many rows already stored.
#include "Horse.h"
#include "Main.h"
#include "MemTable.h"
#include "StoreAccess.h"

#include <random>

#include <QApplication>

#include <benchmark/benchmark.h>

namespace {

// A window whose table is open and holds pRows uploads.
struct TFilledWindow
{
    explicit TFilledWindow(int pRows)
        : Window(Service)
    {
        Window.Store().Open();
        for (int lRow = 0; lRow < pRows; ++lRow)
            IDs.push_back(Add());
    }

    int32_t Add()
    {
        return Window.Store().AddRequest(QStringLiteral("image/png"), Base64, nullptr);
    }

    TBitmapService Service;
    TfrmMain Window;
    std::vector<int32_t> IDs;
    // A small PNG's text; the row shares it, so the copy is not what is measured.
    QByteArray Base64 = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk";
};

void BM_AddRequest(benchmark::State &pState)
{
    TFilledWindow lWindow(static_cast<int>(pState.range(0)));
    std::vector<int32_t> lAdded;
    const bool lGridFollows = pState.range(1) != 0;
    for (auto _ : pState) {
        lAdded.push_back(lWindow.Add());
        if (lGridFollows)
            QCoreApplication::processEvents();
        // Keep the size: take the batch out again, untimed.
        if (lAdded.size() == 500) {
            pState.PauseTiming();
            for (const int32_t lID : lAdded) {
                const auto lRow = lWindow.Window.Store().TakeByID(lID);
                lWindow.Window.Store().Delete(lID, lRow->Serial);
            }
            lAdded.clear();
            pState.ResumeTiming();
        }
    }
}

void BM_FindRequest(benchmark::State &pState)
{
    TFilledWindow lWindow(static_cast<int>(pState.range(0)));
    std::mt19937 lGenerator(1);
    std::uniform_int_distribution<size_t> lPick(0, lWindow.IDs.size() - 1);
    QString lContentType;
    const bool lGridFollows = pState.range(1) != 0;
    for (auto _ : pState) {
        QByteArray lBase64
            = lWindow.Window.Store().FindRequest(lWindow.IDs[lPick(lGenerator)], lContentType);
        benchmark::DoNotOptimize(lBase64);
        if (lGridFollows)
            QCoreApplication::processEvents();
    }
}

// Arguments: rows stored; whether the event loop runs after every step, so that
// the grid follows each one (1) or catches up once after a burst (0, as under load).
BENCHMARK(BM_AddRequest)
    ->ArgsProduct({ { 10000, 99000 }, { 0, 1 } })
    ->ArgNames({ "rows", "gridFollowsEach" })
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FindRequest)
    ->ArgsProduct({ { 10000, 99000 }, { 0, 1 } })
    ->ArgNames({ "rows", "gridFollowsEach" })
    ->Unit(benchmark::kMicrosecond);

} // namespace

int main(int pArgc, char **pArgv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication lApp(pArgc, pArgv);
    benchmark::Initialize(&pArgc, pArgv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
