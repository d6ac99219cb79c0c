// What "Copy as data URL" of a large picture, and pasting that data URL back,
// cost the UI thread, on the real window with its server.
// Usage: transfer_bench [--rounds N] [--megabytes M]
//
// A PNG of noise of about M MB (default 10) is stored in the window. Per round:
// - copy: the grid's "Copy as data URL" on that row; the time the action holds
//   the UI thread;
// - paste: Ctrl+V's action with that data URL on the clipboard; the time the
//   action holds the UI thread, and the longest gap of a 1 ms timer on the UI
//   thread from the paste until the pasted row's preview is shown.
// In the same rounds, the plain way for comparison: the data URL built as a
// QString and given with QClipboard::setText, and read back with
// QClipboard::text() and QByteArray::fromBase64 (it stores nothing).
//
// Runs on whatever platform QT_QPA_PLATFORM names (bench_transfer.sh shows the
// window on Xvfb, where the clipboard is the X server's).

#include "Horse.h"
#include "Main.h"
#include "MemTable.h"
#include "Memo.h"
#include "StallMeter.h"
#include "StoreAccess.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <random>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QElapsedTimer>
#include <QImage>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTcpServer>
#include <QTest>
#include <QTimer>

namespace {

// A PNG of random pixels (which do not compress) of about pMegabytes.
QByteArray NoisePng(double pMegabytes)
{
    const int lSide = static_cast<int>(std::sqrt(pMegabytes * 1e6 / 3.0));
    QImage lImage(lSide, lSide, QImage::Format_RGB32);
    std::mt19937 lRandom(11);
    for (int lY = 0; lY < lSide; ++lY) {
        auto *lLine = reinterpret_cast<QRgb *>(lImage.scanLine(lY));
        for (int lX = 0; lX < lSide; ++lX)
            lLine[lX] = 0xFF000000u | (lRandom() & 0xFFFFFFu);
    }
    QByteArray lBytes;
    QBuffer lBuffer(&lBytes);
    lBuffer.open(QIODevice::WriteOnly);
    lImage.save(&lBuffer, "PNG", 100);
    return lBytes;
}

int FreePort()
{
    QTcpServer lServer;
    lServer.listen(QHostAddress::LocalHost, 0);
    return lServer.serverPort();
}

double Elapsed(const QElapsedTimer &pTimer)
{
    return pTimer.nsecsElapsed() / 1e6;
}

// The process's processor time in ms: while an action runs on the UI thread and the
// preview's worker is idle, the UI thread's own work, whatever the machine's load.
double CpuMs()
{
    return std::clock() * 1000.0 / CLOCKS_PER_SEC;
}

double Median(std::vector<double> pValues)
{
    std::sort(pValues.begin(), pValues.end());
    return pValues.empty() ? 0 : pValues[pValues.size() / 2];
}

double Longest(const std::vector<double> &pValues)
{
    return pValues.empty() ? 0 : *std::max_element(pValues.begin(), pValues.end());
}

} // namespace

int main(int pArgc, char **pArgv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication lApp(pArgc, pArgv);
    int lRounds = 5;
    double lMegabytes = 10;
    const QStringList lArguments = QCoreApplication::arguments().mid(1);
    for (qsizetype lIndex = 0; lIndex + 1 < lArguments.size(); lIndex += 2) {
        if (lArguments[lIndex] == QLatin1String("--rounds"))
            lRounds = lArguments[lIndex + 1].toInt();
        else if (lArguments[lIndex] == QLatin1String("--megabytes"))
            lMegabytes = lArguments[lIndex + 1].toDouble();
    }

    TBitmapService lService;
    TfrmMain lWindow(lService);
    lWindow.show();
    if (!QTest::qWaitForWindowExposed(&lWindow)) {
        std::fprintf(stderr, "the window was not shown\n");
        return 1;
    }
    lWindow.edtServerPort->setText(QString::number(FreePort()));
    lWindow.btnServerStart->click();
    if (!lService.IsRunning()) {
        std::fprintf(stderr, "the server did not start\n");
        return 1;
    }
    const QByteArray lPng = NoisePng(lMegabytes);
    const QByteArray lBase64 = lPng.toBase64();
    const QByteArray lDataUrl = "data:image/png;base64," + lBase64;
    mtRequestOf(lWindow)->AppendRow(1, QStringLiteral("PNG"), QStringLiteral("image/png"), lBase64);
    std::printf("platform %s, picture %.2f MB (PNG), data URL %.2f MB, %d rounds\n",
        qPrintable(QGuiApplication::platformName()), lPng.size() / 1e6, lDataUrl.size() / 1e6,
        lRounds);

    QClipboard *lClipboard = QGuiApplication::clipboard();
    std::vector<double> lCopy, lPaste, lPasteStall, lPlainCopy, lPlainPaste, lCopyCpu, lPasteCpu;
    for (int lRound = 1; lRound <= lRounds; ++lRound) {
        // Ours: copy the current row as a data URL ...
        QElapsedTimer lTimer;
        const double lCpu = CpuMs();
        lTimer.start();
        lWindow.pmRequest->actCopyAsDataUrl->trigger();
        lCopy.push_back(Elapsed(lTimer));
        lCopyCpu.push_back(CpuMs() - lCpu);
        if (lClipboard->mimeData()->data(QStringLiteral("text/plain")) != lDataUrl) {
            std::fprintf(stderr, "the clipboard does not hold the data URL\n");
            return 1;
        }
        QTest::qWait(100);

        // ... and paste it back, until its preview is shown.
        const int lRowsBefore = lService.Store().RowCount();
        TStallMeter lStall;
        double lPasteMs = 0;
        lStall.Start();
        QTimer::singleShot(0, &lWindow, [&] {
            QElapsedTimer lPasteTimer;
            const double lPasteCpuStart = CpuMs();
            lPasteTimer.start();
            lWindow.actPaste->trigger();
            lPasteMs = Elapsed(lPasteTimer);
            lPasteCpu.push_back(CpuMs() - lPasteCpuStart);
        });
        const bool lShown = QTest::qWaitFor(
            [&] {
                return lService.Store().RowCount() == lRowsBefore + 1
                    && lWindow.mmoBase64->Text().size() == lBase64.size();
            },
            120000);
        lPasteStall.push_back(lStall.Stop());
        lPaste.push_back(lPasteMs);
        const auto lStored = lService.Store().TakeCurrent();
        if (!lShown || !lStored || lStored->Base64 != lBase64) {
            std::fprintf(stderr, "the pasted row was not stored or not previewed\n");
            return 1;
        }
        QTest::qWait(100);

        // The plain way, for comparison.
        lTimer.restart();
        lClipboard->setText(
            QStringLiteral("data:image/png;base64,") + QString::fromLatin1(lBase64));
        lPlainCopy.push_back(Elapsed(lTimer));
        QTest::qWait(100);
        lTimer.restart();
        const QString lText = lClipboard->text();
        const QByteArray lBytes
            = QByteArray::fromBase64(lText.mid(lText.indexOf(u',') + 1).toLatin1());
        lPlainPaste.push_back(Elapsed(lTimer));
        if (lBytes != lPng) {
            std::fprintf(stderr, "the plain paste did not decode the picture\n");
            return 1;
        }
        QTest::qWait(100);

        std::printf("round %d: copy %.1f ms (CPU %.1f), paste %.1f ms (CPU %.1f; longest UI stall "
                    "until previewed %.1f ms); plain setText %.1f ms, plain text()+fromBase64 "
                    "%.1f ms\n",
            lRound, lCopy.back(), lCopyCpu.back(), lPaste.back(), lPasteCpu.back(),
            lPasteStall.back(), lPlainCopy.back(), lPlainPaste.back());
        std::fflush(stdout);
    }
    std::printf("median (longest): copy %.1f (%.1f) ms, paste %.1f (%.1f) ms, UI stall of a paste "
                "%.1f (%.1f) ms; plain copy %.1f (%.1f) ms, plain paste %.1f (%.1f) ms; "
                "budget 200 ms\n",
        Median(lCopy), Longest(lCopy), Median(lPaste), Longest(lPaste), Median(lPasteStall),
        Longest(lPasteStall), Median(lPlainCopy), Longest(lPlainCopy), Median(lPlainPaste),
        Longest(lPlainPaste));
    lWindow.close();
    return 0;
}
