// What a preview costs the UI thread, on the real window with its server.
// Usage: preview_bench JPEG... [--rounds N]
//
// For each JPEG, per round: the JPEG is uploaded with POST /bitmap/, its row is
// double-clicked in the grid, and while the preview is built a client on another
// thread sends GET /base64/:id of a small row back to back on one keep-alive
// connection. Reported: the longest wait of such a GET (each one's table step runs
// on the UI thread) and the longest gap of a 1 ms timer on the UI thread, from the
// double-click until the picture and the text are shown. The same is measured for
// the preview as it was before (decoding the whole picture and applying the
// transparent colour on the UI thread), alternating with ours.
//
// Then the memo: the UI-thread time to fill it with the Base64 text of a 4 MB
// picture and paint it, ours (TMemo) against the text box it replaced
// (QPlainTextEdit, wrapping anywhere), alternating; then, with that text in both,
// the time of a Page Down and of Ctrl+A with Ctrl+C, each with the repaint.
// Without JPEG arguments only the memo is measured.
//
// Runs on whatever platform QT_QPA_PLATFORM names (bench_preview.sh shows the
// window on Xvfb).

#include "Horse.h"
#include "Main.h"
#include "MemTable.h"
#include "Memo.h"
#include "StallMeter.h"
#include "StoreAccess.h"
#include "Utils.Image.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <initializer_list>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTcpServer>
#include <QTest>
#include <QTimer>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using TClock = std::chrono::steady_clock;

double Ms(TClock::duration pDuration)
{
    return std::chrono::duration<double, std::milli>(pDuration).count();
}

// One keep-alive HTTP/1.1 connection to 127.0.0.1.
class TClient
{
public:
    explicit TClient(int pPort)
        : FSocket(FContext)
    {
        asio::ip::tcp::resolver lResolver(FContext);
        asio::connect(FSocket, lResolver.resolve("127.0.0.1", std::to_string(pPort)));
    }

    http::response<http::string_body> Send(http::verb pVerb, const std::string &pTarget,
        const std::string &pBody = {}, const std::string &pContentType = {})
    {
        http::request<http::string_body> lRequest(pVerb, pTarget, 11);
        lRequest.set(http::field::host, "127.0.0.1");
        if (!pContentType.empty())
            lRequest.set(http::field::content_type, pContentType);
        lRequest.body() = pBody;
        lRequest.prepare_payload();
        http::write(FSocket, lRequest);
        http::response_parser<http::string_body> lParser;
        lParser.body_limit(std::numeric_limits<std::uint64_t>::max());
        http::read(FSocket, FBuffer, lParser);
        return lParser.release();
    }

private:
    asio::io_context FContext;
    asio::ip::tcp::socket FSocket;
    beast::flat_buffer FBuffer;
};

// GETs sent back to back on another thread; each one's start and length.
class TProbe
{
public:
    TProbe(int pPort, std::string pTarget)
    {
        FThread = std::thread([this, pPort, lTarget = std::move(pTarget)] {
            TClient lClient(pPort);
            while (!FStop) {
                const TClock::time_point lStart = TClock::now();
                lClient.Send(http::verb::get, lTarget);
                const TClock::time_point lEnd = TClock::now();
                const std::lock_guard lGuard(FMutex);
                FTimes.push_back({ lStart, lEnd });
            }
            FDone = true;
        });
    }
    // The last GET waits for its table step: the UI thread serves it meanwhile.
    ~TProbe()
    {
        FStop = true;
        if (!QTest::qWaitFor([this] { return FDone.load(); }, 60000))
            std::fprintf(stderr, "the probing client did not end\n");
        FThread.join();
    }
    // The longest GET that overlapped [pFrom, pTo], and how many did.
    std::pair<double, int> Longest(TClock::time_point pFrom, TClock::time_point pTo)
    {
        const std::lock_guard lGuard(FMutex);
        double lLongest = 0;
        int lCount = 0;
        for (const auto &[lStart, lEnd] : FTimes)
            if (lEnd >= pFrom && lStart <= pTo) {
                lLongest = std::max(lLongest, Ms(lEnd - lStart));
                ++lCount;
            }
        return { lLongest, lCount };
    }

private:
    std::atomic<bool> FStop { false };
    std::atomic<bool> FDone { false };
    std::mutex FMutex;
    std::vector<std::pair<TClock::time_point, TClock::time_point>> FTimes;
    std::thread FThread;
};

struct TFigures
{
    double LongestGet = 0;
    int Gets = 0;
    double LongestStall = 0;
    double UntilShown = 0;
};

double Median(std::vector<double> pValues)
{
    std::sort(pValues.begin(), pValues.end());
    return pValues.empty() ? 0 : pValues[pValues.size() / 2];
}

// The preview as it was: the whole picture decoded, the transparent colour
// applied and the pixmap made, all on the UI thread.
void OldPreview(TfrmMain &pWindow, const QByteArray &pBase64)
{
    const std::unique_ptr<QImage> lBitmap = TImageUtils::Base64ToBitmap(pBase64);
    pWindow.imgBitmap->setPixmap(QPixmap::fromImage(WithTransparentColour(*lBitmap)));
}

TFigures MeasurePreview(
    TfrmMain &pWindow, int pPort, int32_t pProbeID, int pRow, const QByteArray &pBase64, bool pOld)
{
    TStallMeter lStalls;
    TProbe lProbe(pPort, "/base64/" + std::to_string(pProbeID));
    QTest::qWait(200);
    QTableView *lGrid = pWindow.dbgRequest;
    QCoreApplication::processEvents();
    const QPoint lAt = lGrid->visualRect(lGrid->model()->index(pRow, 0)).center();
    const QString lWanted = QString::fromLatin1(pBase64);
    lStalls.Start();
    const TClock::time_point lFrom = TClock::now();
    if (pOld) {
        OldPreview(pWindow, pBase64);
    } else {
        QTest::mouseDClick(
            pWindow.windowHandle(), Qt::LeftButton, {}, lGrid->viewport()->mapTo(&pWindow, lAt));
        if (!QTest::qWaitFor([&] { return pWindow.mmoBase64->Text() == lWanted; }, 60000))
            std::fprintf(stderr, "the preview did not appear\n");
    }
    const TClock::time_point lTo = TClock::now();
    // The step that shows the preview, and a repaint, are part of it too.
    QTest::qWait(50);
    TFigures lFigures;
    lFigures.LongestStall = lStalls.Stop();
    std::tie(lFigures.LongestGet, lFigures.Gets) = lProbe.Longest(lFrom, TClock::now());
    lFigures.UntilShown = Ms(lTo - lFrom);
    return lFigures;
}

// UI-thread time to put pText into the memo and paint it: as the preview does,
// with the lines made beforehand on its worker thread (pPrepared), or wrapped here.
double FillOurs(TMemo *pMemo, const QString &pText, bool pPrepared)
{
    pMemo->SetText(QString());
    QCoreApplication::processEvents();
    const TMemo::TWrapping lWrapping = pMemo->Wrapping();
    std::vector<qsizetype> lStarts;
    if (pPrepared)
        WrapLatin1(pText, lWrapping, lStarts);
    QElapsedTimer lTimer;
    lTimer.start();
    if (pPrepared)
        pMemo->SetText(pText, lWrapping, std::move(lStarts));
    else
        pMemo->SetText(pText);
    pMemo->viewport()->repaint();
    return lTimer.nsecsElapsed() / 1e6;
}

double FillPlainTextEdit(QPlainTextEdit *pMemo, const QString &pText)
{
    pMemo->clear();
    QCoreApplication::processEvents();
    QElapsedTimer lTimer;
    lTimer.start();
    pMemo->appendPlainText(pText);
    pMemo->viewport()->repaint();
    return lTimer.nsecsElapsed() / 1e6;
}

// UI-thread time of the keys pKeys given to pBox (focused), with the repaint.
double TimeKeys(QAbstractScrollArea *pBox, std::initializer_list<QKeySequence::StandardKey> pKeys)
{
    QCoreApplication::processEvents();
    QElapsedTimer lTimer;
    lTimer.start();
    for (const QKeySequence::StandardKey lKey : pKeys)
        QTest::keySequence(pBox, lKey);
    pBox->viewport()->repaint();
    return lTimer.nsecsElapsed() / 1e6;
}

int FreePort()
{
    QTcpServer lServer;
    lServer.listen(QHostAddress::LocalHost, 0);
    return lServer.serverPort();
}

} // namespace

int main(int pArgc, char **pArgv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication lApp(pArgc, pArgv);
    QStringList lFiles;
    int lRounds = 3;
    const QStringList lArguments = QCoreApplication::arguments().mid(1);
    for (qsizetype lIndex = 0; lIndex < lArguments.size(); ++lIndex) {
        if (lArguments[lIndex] == QLatin1String("--rounds") && lIndex + 1 < lArguments.size())
            lRounds = lArguments[++lIndex].toInt();
        else
            lFiles.append(lArguments[lIndex]);
    }

    TBitmapService lService;
    TfrmMain lWindow(lService);
    lWindow.show();
    if (!QTest::qWaitForWindowExposed(&lWindow)) {
        std::fprintf(stderr, "the window was not shown\n");
        return 1;
    }
    const int lPort = FreePort();
    lWindow.edtServerPort->setText(QString::number(lPort));
    lWindow.btnServerStart->click();
    if (!lService.IsRunning()) {
        std::fprintf(stderr, "the server did not start\n");
        return 1;
    }
    std::printf("platform %s, %d rounds\n", qPrintable(QGuiApplication::platformName()), lRounds);

    // A small row for the probing GETs, then the pictures, uploaded by a client
    // while this thread serves the table steps.
    int32_t lProbeID = 0;
    std::vector<std::pair<int32_t, QByteArray>> lPictures;
    std::atomic<bool> lUploaded { false };
    std::thread lUploader([&] {
        TClient lClient(lPort);
        lProbeID = std::stoi(
            lClient
                .Send(http::verb::post, "/bitmap/", "0123456789abcdef", "application/octet-stream")
                .body());
        for (const QString &lFile : lFiles) {
            QFile lInput(lFile);
            lInput.open(QIODevice::ReadOnly);
            const QByteArray lBytes = lInput.readAll();
            const int32_t lID = std::stoi(
                lClient.Send(http::verb::post, "/bitmap/", lBytes.toStdString(), "image/jpeg")
                    .body());
            lPictures.push_back({ lID, lBytes.toBase64() });
        }
        lUploaded = true;
    });
    if (!QTest::qWaitFor([&] { return lUploaded.load(); }, 300000))
        std::fprintf(stderr, "the uploads did not end\n");
    lUploader.join();

    for (size_t lIndex = 0; lIndex < lPictures.size(); ++lIndex) {
        const auto &[lID, lBase64] = lPictures[lIndex];
        std::vector<double> lGets[2];
        std::vector<double> lStalls[2];
        std::vector<double> lShown[2];
        for (int lRound = 0; lRound < lRounds; ++lRound)
            for (const bool lOld : { false, true }) {
                // The row's place in the grid: rows stand in ID order.
                int lRow = -1;
                {
                    std::lock_guard lLock(StoreLockOf(lWindow));
                    mtRequestOf(lWindow)->FindKey(lID);
                    lRow = mtRequestOf(lWindow)->RecNo();
                }
                const TFigures lFigures
                    = MeasurePreview(lWindow, lPort, lProbeID, lRow, lBase64, lOld);
                lGets[lOld].push_back(lFigures.LongestGet);
                lStalls[lOld].push_back(lFigures.LongestStall);
                lShown[lOld].push_back(lFigures.UntilShown);
                std::printf("%s round %d %-6s longest GET %7.1f ms (%d GETs)  longest UI stall "
                            "%7.1f ms  shown after %7.1f ms\n",
                    qPrintable(lFiles[int(lIndex)]), lRound + 1, lOld ? "before" : "ours",
                    lFigures.LongestGet, lFigures.Gets, lFigures.LongestStall, lFigures.UntilShown);
                std::fflush(stdout);
            }
        for (const bool lOld : { false, true })
            std::printf("SUMMARY %s %s: longest GET max %.1f ms median %.1f ms; longest UI stall "
                        "max %.1f ms; shown after median %.1f ms\n",
                qPrintable(lFiles[int(lIndex)]), lOld ? "before" : "ours",
                *std::max_element(lGets[lOld].begin(), lGets[lOld].end()), Median(lGets[lOld]),
                *std::max_element(lStalls[lOld].begin(), lStalls[lOld].end()),
                Median(lShown[lOld]));
    }

    // The memo with a 4 MB picture's text.
    QByteArray lBytes(4 * 1024 * 1024, Qt::Uninitialized);
    std::mt19937 lRandom(3);
    for (char &lByte : lBytes)
        lByte = char(lRandom());
    const QString lText = QString::fromLatin1(lBytes.toBase64());
    QPlainTextEdit lPlain;
    lPlain.setReadOnly(true);
    lPlain.setFont(lWindow.mmoBase64->font());
    lPlain.setLineWrapMode(QPlainTextEdit::WidgetWidth);
    lPlain.setWordWrapMode(QTextOption::WrapAnywhere);
    lPlain.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    lPlain.resize(lWindow.mmoBase64->size());
    lPlain.show();
    if (!QTest::qWaitForWindowExposed(&lPlain))
        std::fprintf(stderr, "the text box was not shown\n");
    std::vector<double> lOurs;
    std::vector<double> lOursWrapping;
    std::vector<double> lTheirs;
    for (int lRound = 0; lRound < lRounds; ++lRound) {
        lOurs.push_back(FillOurs(lWindow.mmoBase64, lText, true));
        lOursWrapping.push_back(FillOurs(lWindow.mmoBase64, lText, false));
        lTheirs.push_back(FillPlainTextEdit(&lPlain, lText));
        std::printf("memo round %d: ours %.1f ms (wrapping on the UI thread %.1f ms), "
                    "QPlainTextEdit %.1f ms\n",
            lRound + 1, lOurs.back(), lOursWrapping.back(), lTheirs.back());
        std::fflush(stdout);
    }
    std::printf("SUMMARY memo fill, %lld characters: ours median %.1f ms max %.1f ms "
                "(wrapping on the UI thread median %.1f ms); QPlainTextEdit median %.1f ms\n",
        static_cast<long long>(lText.size()), Median(lOurs),
        *std::max_element(lOurs.begin(), lOurs.end()), Median(lOursWrapping), Median(lTheirs));

    // A page down and a select-all with copy, 20 times each, in both boxes.
    lWindow.activateWindow();
    lWindow.mmoBase64->setFocus();
    std::vector<double> lPage[2];
    std::vector<double> lCopy[2];
    for (int lRound = 0; lRound < 20; ++lRound) {
        for (const bool lPeer : { false, true }) {
            QAbstractScrollArea *lBox
                = lPeer ? static_cast<QAbstractScrollArea *>(&lPlain) : lWindow.mmoBase64;
            lPage[lPeer].push_back(TimeKeys(lBox, { QKeySequence::MoveToNextPage }));
            lCopy[lPeer].push_back(TimeKeys(lBox, { QKeySequence::SelectAll, QKeySequence::Copy }));
            // Back to the top without a selection, so that the next Page Down scrolls.
            QTest::keySequence(lBox, QKeySequence::MoveToStartOfDocument);
        }
    }
    for (const bool lPeer : { false, true })
        std::printf("SUMMARY %s, %lld characters: Page Down median %.2f ms max %.2f ms; "
                    "Ctrl+A Ctrl+C median %.2f ms max %.2f ms\n",
            lPeer ? "QPlainTextEdit" : "memo", static_cast<long long>(lText.size()),
            Median(lPage[lPeer]), *std::max_element(lPage[lPeer].begin(), lPage[lPeer].end()),
            Median(lCopy[lPeer]), *std::max_element(lCopy[lPeer].begin(), lCopy[lPeer].end()));

    lWindow.btnServerStop->click();
    return 0;
}
