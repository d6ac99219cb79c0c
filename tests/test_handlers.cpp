// The upload and retrieval routes end to end: a real window (offscreen) with its
// server on a loopback port, and clients on other threads.
#include "Horse.h"
#include "Main.h"
#include "MemTable.h"
#include "Memory.h"
#include "MemoryRule.h"
#include "RequestGridModel.h"
#include "StoreAccess.h"
#include "TestHttpClient.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include <QBuffer>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

namespace {

QByteArray MakePng()
{
    QImage lImage(3, 2, QImage::Format_RGB32);
    lImage.fill(Qt::red);
    lImage.setPixel(1, 1, qRgb(0, 0, 255));
    QByteArray lBytes;
    QBuffer lBuffer(&lBytes);
    lBuffer.open(QIODevice::WriteOnly);
    lImage.save(&lBuffer, "PNG");
    return lBytes;
}

QByteArray RandomBytes(qsizetype pSize, unsigned pSeed)
{
    std::mt19937 lGenerator(pSeed);
    QByteArray lBytes(pSize, Qt::Uninitialized);
    for (char &lByte : lBytes)
        lByte = static_cast<char>(lGenerator());
    return lBytes;
}

class THandlersTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FWindow = std::make_unique<TfrmMain>(FService);
        FPort = FreePort();
        FWindow->edtServerPort->setText(QString::number(FPort));
        FWindow->btnServerStart->click();
        ASSERT_TRUE(FHorse.IsRunning());
    }

    void TearDown() override
    {
        FWindow->close();
        FWindow.reset();
    }

    THttpAnswer Call(const QByteArray &pMethod, const QByteArray &pTarget,
        const QByteArray &pBody = QByteArray(),
        const std::map<QByteArray, QByteArray> &pHeaders = {})
    {
        THttpAnswer lAnswer;
        RunOffUiThread(
            [&] { lAnswer = THttpClient(FPort).Request(pMethod, pTarget, pBody, pHeaders); });
        return lAnswer;
    }

    // Uploads and returns the new ID, or -1 when the answer was not a 201 with an ID.
    int32_t Upload(const QByteArray &pBody, const std::map<QByteArray, QByteArray> &pHeaders = {})
    {
        const THttpAnswer lAnswer = Call("POST", "/bitmap/", pBody, pHeaders);
        bool lOk = false;
        const int lID = lAnswer.Body.toInt(&lOk);
        return lAnswer.Status == 201 && lOk ? lID : -1;
    }

    TBitmapService FService;
    THorse &FHorse = FService.Horse();
    std::unique_ptr<TfrmMain> FWindow;
    quint16 FPort = 0;
};

struct TUploadCase
{
    const char *Name;
    QByteArray Body;
    QByteArray ContentType; // empty: no Content-Type header
    QByteArray ServedType;
    const char *DetectedType;
};

TEST_F(THandlersTest, UploadComesBackByteExact)
{
    const QByteArray lLongType = "image/" + QByteArray(144, 'x');
    const TUploadCase lCases[] = {
        { "png", MakePng(), "image/png", "image/png", "PNG" },
        { "not a picture", QByteArray("plain words, \0\xff bytes", 21), "",
            "application/octet-stream", "UNKNOWN" },
        { "a few MiB", RandomBytes(3 * 1024 * 1024 + 1, 7), "application/octet-stream",
            "application/octet-stream", "UNKNOWN" },
        { "charset dropped", "text", "text/plain; charset=utf-8", "text/plain; charset=ISO-8859-1",
            "UNKNOWN" },
        { "long type cut", "x", lLongType, lLongType.left(100), "UNKNOWN" },
        { "form body kept", QByteArray("a=1&b=\xe9\xff\x00", 9),
            "application/x-www-form-urlencoded", "application/x-www-form-urlencoded", "UNKNOWN" },
    };
    for (const TUploadCase &lCase : lCases) {
        SCOPED_TRACE(lCase.Name);
        std::map<QByteArray, QByteArray> lHeaders;
        if (!lCase.ContentType.isEmpty())
            lHeaders["Content-Type"] = lCase.ContentType;
        const int32_t lID = Upload(lCase.Body, lHeaders);
        ASSERT_GE(lID, 0);
        EXPECT_LT(lID, 99999);

        const THttpAnswer lBitmap = Call("GET", "/bitmap/" + QByteArray::number(lID));
        EXPECT_EQ(lBitmap.Status, 200);
        EXPECT_TRUE(lBitmap.Body == lCase.Body);
        EXPECT_EQ(lBitmap.Header("content-type"), lCase.ServedType);
        EXPECT_EQ(lBitmap.Header("content-length"), QByteArray::number(lCase.Body.size()));
        EXPECT_EQ(lBitmap.Header("content-disposition"), "inline; filename=\"\"");

        const THttpAnswer lBase64 = Call("GET", "/base64/" + QByteArray::number(lID));
        EXPECT_EQ(lBase64.Status, 200);
        EXPECT_TRUE(lBase64.Body == lCase.Body.toBase64());
        EXPECT_EQ(lBase64.Header("content-type"), "text/html; charset=utf-8");

        ASSERT_TRUE(mtRequestOf(*FWindow)->FindKey(lID));
        EXPECT_EQ(mtRequestOf(*FWindow)->FieldTYPE_BITMAP(), lCase.DetectedType);
    }
}

TEST_F(THandlersTest, EmptyBodyStoresNothing)
{
    const THttpAnswer lAnswer = Call("POST", "/bitmap/");
    EXPECT_EQ(lAnswer.Status, 500);
    EXPECT_TRUE(lAnswer.Body.contains("Error 500: Internal Server Error"));
    EXPECT_EQ(mtRequestOf(*FWindow)->RecordCount(), 0);

    EXPECT_GE(Upload("next"), 0);
    EXPECT_EQ(mtRequestOf(*FWindow)->RecordCount(), 1);
}

// The memory budget comes from this machine's memory unless one is given: half of
// it, which leaves the other half to the system.
TEST(UploadBoundTest, LimitIsTheOneGivenElseHalfOfThisMachine)
{
    EXPECT_EQ(MemoryLimit(std::uint64_t(12345)), 12345u);
    EXPECT_EQ(DefaultMemoryLimit(std::nullopt), std::uint64_t(1) << 30);
    const std::optional<std::uint64_t> lMemory = PhysicalMemory();
    if (!lMemory)
        GTEST_SKIP() << "the system does not tell its physical memory here";
    EXPECT_EQ(MemoryLimit(std::nullopt), *lMemory / 2);
}

// A stored upload of pSize bytes keeps its text, 4 characters for 3 bytes; while
// it is read and stored it also holds its body.
constexpr std::uint64_t TextSize(std::uint64_t pSize)
{
    return (pSize + 2) / 3 * 4;
}

// Whether the budget comes to hold pBytes: a request's own share goes back just
// after its answer is written.
bool HeldComesTo(const TMemoryBudget &pBudget, std::uint64_t pBytes)
{
    return QTest::qWaitFor([&] { return pBudget.Held() == pBytes; }, 10000);
}

TEST_F(THandlersTest, UploadsUntilTheBudgetIsFull)
{
    // The limit the window sets comes from this machine's memory; a low one stands in for it.
    constexpr std::uint64_t cSize = 300000;
    constexpr std::uint64_t cText = TextSize(cSize); // 400000
    TMemoryBudget &lBudget = FHorse.Budget();
    lBudget.SetLimit(2000000);
    std::vector<std::pair<int32_t, QByteArray>> lStored;
    for (unsigned lIndex = 0; lIndex < 4; ++lIndex) {
        // Each holds its text, written as the body arrives, then kept by the table.
        const QByteArray lBody = RandomBytes(cSize, lIndex);
        const int32_t lID = Upload(lBody);
        ASSERT_GE(lID, 0) << lIndex;
        lStored.emplace_back(lID, lBody);
        EXPECT_TRUE(HeldComesTo(lBudget, (lIndex + 1) * cText)) << lBudget.Held();
    }
    // 1,600,000 held by the table: the text of 300,003 bytes (400,004) could never fit.
    // (What is held besides the table, the open connections, varies.)
    const THttpAnswer lRefused = Call("POST", "/bitmap/", RandomBytes(cSize + 3, 9));
    EXPECT_EQ(lRefused.Status, 500);
    EXPECT_TRUE(lRefused.Body.contains(
        "Not enough memory for this request: it needs 400004 bytes (0.4 MiB), "))
        << lRefused.Body.toStdString();
    EXPECT_TRUE(lRefused.Body.contains(" are held of a limit of 2000000 bytes (1.9 MiB)."))
        << lRefused.Body.toStdString();
    EXPECT_EQ(lRefused.Header("connection"), "close");
    EXPECT_EQ(mtRequestOf(*FWindow)->RecordCount(), 4);
    EXPECT_LE(lBudget.Peak(), lBudget.Limit());

    // The stored ones come back byte-exact: a lookup holds one piece, which fits once the
    // connection before it (the refused upload's, or the last lookup's) has ended and
    // given its share back (which can come after the client has its answer: under Wine,
    // or on a busy machine).
    for (const auto &[lID, lBody] : lStored) {
        EXPECT_TRUE(HeldComesTo(lBudget, 4 * cText)) << lBudget.Held();
        const THttpAnswer lBitmap = Call("GET", "/bitmap/" + QByteArray::number(lID));
        EXPECT_EQ(lBitmap.Status, 200);
        EXPECT_TRUE(lBitmap.Body == lBody) << lID;
    }
    EXPECT_TRUE(HeldComesTo(lBudget, 4 * cText)) << lBudget.Held();

    // A row deleted gives its share back, and the next upload fits again.
    ASSERT_TRUE(mtRequestOf(*FWindow)->FindKey(lStored.front().first));
    ASSERT_TRUE(FWindow->Store().Delete(
        lStored.front().first, mtRequestOf(*FWindow)->Row(mtRequestOf(*FWindow)->RecNo()).Serial));
    EXPECT_TRUE(HeldComesTo(lBudget, 3 * cText)) << lBudget.Held();
    EXPECT_GE(Upload(RandomBytes(cSize, 10)), 0);
    EXPECT_TRUE(HeldComesTo(lBudget, 4 * cText)) << lBudget.Held();

    // The window tells it, with the answers so far (the refused upload the one error);
    // Stop gives everything back.
    QTRY_COMPARE(FWindow->gbRequest->toolTip(),
        QStringLiteral("Memory held by uploads: 1.5 MiB of 1.9 MiB\nRequests answered: %1, "
                       "errors: 1")
            .arg(FHorse.Answers()));
    EXPECT_EQ(FHorse.Answers(), 10u); // 5 uploads, the refused one, 4 lookups
    FWindow->btnServerStop->click();
    EXPECT_EQ(lBudget.Held(), 0u);
}

TEST_F(THandlersTest, BitmapInPiecesIsByteExact)
{
    // The connection copies a picture by pieces; sizes around a piece.
    constexpr qsizetype cPiece = cHorseStreamPiece;
    const qsizetype lSizes[] = { 1, 2, 3, 4, cPiece - 1, cPiece, cPiece + 1, 3 * cPiece + 2 };
    for (const qsizetype lSize : lSizes) {
        const QByteArray lBody = RandomBytes(lSize, static_cast<unsigned>(lSize));
        const int32_t lID = Upload(lBody);
        ASSERT_GE(lID, 0) << lSize;
        const THttpAnswer lBitmap = Call("GET", "/bitmap/" + QByteArray::number(lID));
        EXPECT_EQ(lBitmap.Header("content-length"), QByteArray::number(lSize));
        EXPECT_TRUE(lBitmap.Body == lBody) << lSize;
    }
    EXPECT_TRUE(HeldComesTo(
        FHorse.Budget(), static_cast<std::uint64_t>(mtRequestOf(*FWindow)->Base64Bytes())));
}

// A client of one GET that reads its answer only when told. Its receive buffer starts
// small, so an answer of megabytes does not fit the loopback connection's buffers: the
// server is still sending it until the client reads on or goes away.
class TSlowReader
{
public:
    TSlowReader(quint16 pPort, const QByteArray &pTarget)
    {
        namespace asio = boost::asio;
        boost::system::error_code lError;
        FSocket.open(asio::ip::tcp::v4(), lError);
        FSocket.set_option(asio::socket_base::receive_buffer_size(16 * 1024), lError);
        FSocket.connect(
            asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), pPort), lError);
        const std::string lRequest = "GET " + pTarget.toStdString()
            + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        asio::write(FSocket, asio::buffer(lRequest), lError);
    }

    // Reads until the answer's head is in: the server has found the row and sends the body.
    bool ReadHead()
    {
        boost::system::error_code lResult;
        bool lDone = false;
        boost::asio::async_read_until(FSocket, boost::asio::dynamic_buffer(FBuffer), "\r\n\r\n",
            [&](boost::system::error_code pError, std::size_t) {
                lResult = pError;
                lDone = true;
            });
        return Run(lDone) && !lResult;
    }

    // Reads on to the end of the stream, with a larger buffer now; the bytes after the
    // head, or -1 when the stream did not end as it should.
    qsizetype ReadToEnd()
    {
        boost::system::error_code lResult;
        FSocket.set_option(boost::asio::socket_base::receive_buffer_size(1 << 20), lResult);
        bool lDone = false;
        boost::asio::async_read(FSocket, boost::asio::dynamic_buffer(FBuffer),
            [&](boost::system::error_code pError, std::size_t) {
                lResult = pError;
                lDone = true;
            });
        const std::size_t lHeadEnd = FBuffer.find("\r\n\r\n");
        if (!Run(lDone) || lResult != boost::asio::error::eof || lHeadEnd == std::string::npos)
            return -1;
        return static_cast<qsizetype>(FBuffer.size() - lHeadEnd - 4);
    }

    // Goes away with the answer unread.
    void Close()
    {
        boost::system::error_code lError;
        FSocket.close(lError);
    }

private:
    bool Run(const bool &pDone)
    {
        FIo.restart();
        FIo.run_for(std::chrono::seconds(cTimeoutSeconds));
        return pDone;
    }

    boost::asio::io_context FIo;
    boost::asio::ip::tcp::socket FSocket { FIo };
    std::string FBuffer;
};

// An answer shares the stored text as it is sent: deleting its row takes nothing out of
// memory before the last answer sending it ends, so the row's share of the budget stays
// counted until then (out of the stored data, which the table no longer has).
TEST_F(THandlersTest, DeletedRowStaysCountedUntilItsLastAnswerEnds)
{
    const QByteArray lBody = RandomBytes(16 * 1024 * 1024, 11);
    const std::uint64_t lText = TextSize(static_cast<std::uint64_t>(lBody.size()));
    TMemoryBudget &lBudget = FHorse.Budget();
    enum TEnd { endRead, endClose };
    const struct
    {
        const char *Name;
        QByteArray Route;
        qsizetype AnswerSize;
        std::vector<TEnd> Readers; // how each answer ends, in that order
    } lCases[] = {
        { "bitmap read to the end", "/bitmap/", lBody.size(), { endRead } },
        { "bitmap left by its client", "/bitmap/", lBody.size(), { endClose } },
        { "base64 read to the end", "/base64/", static_cast<qsizetype>(lText), { endRead } },
        { "two answers, one left early", "/bitmap/", lBody.size(), { endClose, endRead } },
        { "two base64 answers read in turn", "/base64/", static_cast<qsizetype>(lText),
            { endRead, endRead } },
    };
    for (const auto &lCase : lCases) {
        SCOPED_TRACE(lCase.Name);
        const int32_t lID = Upload(lBody);
        ASSERT_GE(lID, 0);
        ASSERT_TRUE(HeldComesTo(lBudget, lText)) << lBudget.Held();
        std::vector<std::unique_ptr<TSlowReader>> lReaders;
        for (std::size_t lIndex = 0; lIndex < lCase.Readers.size(); ++lIndex) {
            lReaders.push_back(
                std::make_unique<TSlowReader>(FPort, lCase.Route + QByteArray::number(lID)));
            ASSERT_TRUE(lReaders.back()->ReadHead());
        }
        // Deleted as Ctrl+Delete does, while every answer is still being sent.
        const std::optional<TTakenRow> lRow = FWindow->Store().TakeByID(lID);
        ASSERT_TRUE(lRow);
        ASSERT_TRUE(FWindow->Store().Delete(lID, lRow->Serial));
        EXPECT_EQ(lBudget.Stored(), 0u);
        EXPECT_GE(lBudget.Held(), lText);
        for (std::size_t lIndex = 0; lIndex < lReaders.size(); ++lIndex) {
            if (lCase.Readers[lIndex] == endRead) {
                EXPECT_EQ(lReaders[lIndex]->ReadToEnd(), lCase.AnswerSize) << lIndex;
            } else {
                lReaders[lIndex]->Close();
            }
            // While another answer still sends the text, its share stays.
            if (lIndex + 1 < lReaders.size()) {
                EXPECT_FALSE(QTest::qWaitFor([&] { return lBudget.Held() < lText; }, 300))
                    << lIndex;
            }
        }
        EXPECT_TRUE(HeldComesTo(lBudget, 0)) << lBudget.Held();
    }
}

// The table's share of the budget is its texts' sizes: a stored text with room past its
// end would keep memory that no count sees, as long as its row lives.
TEST_F(THandlersTest, StoredTextsKeepNoRoomPastTheirEnd)
{
    // A chunked upload's text grows as its pieces come, with room to spare.
    std::string lChunked = "POST /bitmap/ HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: "
                           "chunked\r\nConnection: close\r\n\r\n";
    const QByteArray lPiece = RandomBytes(100000, 3);
    for (int lIndex = 0; lIndex < 5; ++lIndex)
        lChunked += QByteArray::number(lPiece.size(), 16).toStdString() + "\r\n"
            + lPiece.toStdString() + "\r\n";
    lChunked += "0\r\n\r\n";
    std::optional<THttpReply> lReply;
    RunOffUiThread([&] { lReply = TRawHttpClient(FPort).Request(lChunked); });
    ASSERT_TRUE(lReply);
    EXPECT_EQ(lReply->Status, 201);
    // A text from the window with room reserved for more.
    QByteArray lRoomy = "QUJD";
    lRoomy.reserve(1 << 20);
    FWindow->Store().AddRequest(QStringLiteral("text/plain"), std::move(lRoomy), nullptr);

    std::lock_guard lLock(StoreLockOf(*FWindow));
    const TMemTable &lTable = *mtRequestOf(*FWindow);
    ASSERT_EQ(lTable.RecordCount(), 2);
    for (int lRow = 0; lRow < lTable.RecordCount(); ++lRow)
        EXPECT_EQ(lTable.Row(lRow).BASE64.capacity(), lTable.Row(lRow).BASE64.size()) << lRow;
}

TEST_F(THandlersTest, IdTextIsReadAsAnInteger)
{
    mtRequestOf(*FWindow)->AppendRow(0, "UNKNOWN", "", "emVybw==");
    mtRequestOf(*FWindow)->AppendRow(7, "UNKNOWN", "", "c2V2ZW4=");
    // The route's ID goes through AsInteger (its forms are tested with it) into the
    // lookup, and the not-found answer shows the converted number.
    const struct
    {
        QByteArray Id;
        int Status;
        QByteArray Body; // for 500: a piece of the error page
    } lCases[] = {
        { "7", 200, "c2V2ZW4=" },
        { "007", 200, "c2V2ZW4=" },
        { "%20", 200, "emVybw==" },
        { "5", 404, "Código [5] não localizado." },
        { "0005", 404, "Código [5] não localizado." },
        { "abc", 500, "is not valid a integer type." },
        { "%ZZ", 500, "Error 500: Internal Server Error" },
    };
    for (const auto &lCase : lCases) {
        SCOPED_TRACE(lCase.Id.toStdString());
        const THttpAnswer lAnswer = Call("GET", "/base64/" + lCase.Id);
        EXPECT_EQ(lAnswer.Status, lCase.Status);
        if (lCase.Status == 500) {
            EXPECT_TRUE(lAnswer.Body.contains(lCase.Body)) << lAnswer.Body.toStdString();
        } else {
            EXPECT_EQ(lAnswer.Body, lCase.Body);
        }
        if (lCase.Status == 404) {
            EXPECT_EQ(lAnswer.Header("connection"), "close");
        }
    }
    const THttpAnswer lBitmap = Call("GET", "/bitmap/007");
    EXPECT_EQ(lBitmap.Status, 200);
    EXPECT_EQ(lBitmap.Body, "seven");
    // The bitmap route reads its ID the same way, failures included.
    const THttpAnswer lBadBitmap = Call("GET", "/bitmap/abc");
    EXPECT_EQ(lBadBitmap.Status, 500);
    EXPECT_TRUE(lBadBitmap.Body.contains("is not valid a integer type."));
    EXPECT_EQ(Call("GET", "/bitmap/-3").Body, "Código [-3] não localizado.");
}

TEST_F(THandlersTest, ManyClientsAtOnceGetTheirOwnUploads)
{
    constexpr int cClients = 20;
    std::vector<int32_t> lIDs(cClients, -1);
    std::vector<int> lFailures(cClients, 0);
    RunOffUiThread([&] {
        std::vector<std::thread> lThreads;
        for (int lClient = 0; lClient < cClients; ++lClient) {
            lThreads.emplace_back([&, lClient] {
                const QByteArray lBody = RandomBytes(1000 + lClient * 7919, lClient);
                THttpClient lHttp(FPort);
                for (int lRound = 0; lRound < 3; ++lRound) {
                    const THttpAnswer lPost = lHttp.Request(
                        "POST", "/bitmap/", lBody, { { "Content-Type", "image/x-test" } });
                    const QByteArray lID = lPost.Body;
                    const THttpAnswer lBitmap = lHttp.Request("GET", "/bitmap/" + lID);
                    const THttpAnswer lBase64 = lHttp.Request("GET", "/base64/" + lID);
                    if (lPost.Status != 201 || lBitmap.Status != 200 || lBitmap.Body != lBody
                        || lBitmap.Header("content-type") != "image/x-test"
                        || lBase64.Body != lBody.toBase64())
                        ++lFailures[lClient];
                    if (lRound == 0)
                        lIDs[lClient] = lID.toInt();
                }
            });
        }
        for (std::thread &lThread : lThreads)
            lThread.join();
    });
    for (int lClient = 0; lClient < cClients; ++lClient)
        EXPECT_EQ(lFailures[lClient], 0) << "client " << lClient;
    std::lock_guard lLock(StoreLockOf(*FWindow));
    EXPECT_EQ(mtRequestOf(*FWindow)->RecordCount(), cClients * 3);
    std::set<int32_t> lDistinct;
    for (int lRow = 0; lRow < mtRequestOf(*FWindow)->RecordCount(); ++lRow)
        lDistinct.insert(mtRequestOf(*FWindow)->Row(lRow).ID);
    EXPECT_EQ(lDistinct.size(), size_t(cClients * 3));
}

TEST_F(THandlersTest, StopAndStartForgetEarlierIds)
{
    const int32_t lID = Upload(MakePng(), { { "Content-Type", "image/png" } });
    ASSERT_GE(lID, 0);
    FWindow->btnServerStop->click();
    ASSERT_FALSE(FHorse.IsRunning());
    FWindow->btnServerStart->click();
    ASSERT_TRUE(FHorse.IsRunning());
    const THttpAnswer lAnswer = Call("GET", "/bitmap/" + QByteArray::number(lID));
    EXPECT_EQ(lAnswer.Status, 404);
    EXPECT_EQ(lAnswer.Body, QStringLiteral("Código [%1] não localizado.").arg(lID).toUtf8());
}

TEST_F(THandlersTest, LookupsAndUploadsMoveTheCurrentRow)
{
    const auto lCurrentID = [&] {
        std::lock_guard lLock(StoreLockOf(*FWindow));
        return mtRequestOf(*FWindow)->FieldID();
    };
    const int32_t lFirst = Upload("first");
    const int32_t lSecond = Upload("second");
    ASSERT_GE(lFirst, 0);
    ASSERT_GE(lSecond, 0);
    EXPECT_EQ(lCurrentID(), lSecond);
    EXPECT_EQ(Call("GET", "/base64/" + QByteArray::number(lFirst)).Status, 200);
    EXPECT_EQ(lCurrentID(), lFirst);
    // An ID that no row has leaves the current row where it was.
    const int32_t lAbsent = lFirst == 1 || lSecond == 1 ? (lFirst == 2 || lSecond == 2 ? 3 : 2) : 1;
    EXPECT_EQ(Call("GET", "/base64/" + QByteArray::number(lAbsent)).Status, 404);
    EXPECT_EQ(lCurrentID(), lFirst);
    // The grid follows within a frame, its indicator on the found row.
    auto *lModel = qobject_cast<TRequestGridModel *>(FWindow->dbgRequest->model());
    ASSERT_NE(lModel, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !lModel->CatchUpPending(); }, 5000));
    ASSERT_EQ(lModel->rowCount(), 2);
    EXPECT_EQ(
        lModel->index(lModel->IndicatorRow(), TRequestGridModel::gcolID).data().toInt(), lFirst);
}

TEST_F(THandlersTest, NewIdsAreDrawnUniformlyAmongTheFreeOnes)
{
    // Leave ten IDs free, spread over the range; every draw must be one of them,
    // each about as often as the others.
    const std::vector<int32_t> lFree { 0, 1, 777, 12345, 50000, 50001, 65535, 65536, 99997, 99998 };
    FWindow->dbgRequest->setModel(nullptr);
    for (int32_t lID = 0; lID < TMemTable::cIDLimit; ++lID)
        if (std::find(lFree.begin(), lFree.end(), lID) == lFree.end())
            mtRequestOf(*FWindow)->AppendRow(lID, "UNKNOWN", "", "QQ==");

    constexpr int cDraws = 2000;
    std::map<int32_t, int> lCounts;
    for (int lDraw = 0; lDraw < cDraws; ++lDraw) {
        const int32_t lID
            = FWindow->Store().AddRequest(QStringLiteral("text/plain"), "QUJD", nullptr);
        ++lCounts[lID];
        // Take the row out again, so the same ten stay free.
        ASSERT_TRUE(mtRequestOf(*FWindow)->FindKey(lID));
        mtRequestOf(*FWindow)->Delete();
    }
    ASSERT_EQ(lCounts.size(), lFree.size());
    for (const int32_t lID : lFree) {
        // Expected 200 each; 100 and 300 lie more than seven standard deviations away.
        EXPECT_GT(lCounts[lID], 100) << lID;
        EXPECT_LT(lCounts[lID], 300) << lID;
    }
}

TEST_F(THandlersTest, FullTableRefusesAnUpload)
{
    // Fill every ID without a view attached, so the model's signals stay cheap.
    FWindow->dbgRequest->setModel(nullptr);
    for (int32_t lID = 0; lID < TMemTable::cIDLimit; ++lID)
        mtRequestOf(*FWindow)->AppendRow(lID, "UNKNOWN", "", "QQ==");
    const THttpAnswer lAnswer = Call("POST", "/bitmap/", "one too many");
    EXPECT_EQ(lAnswer.Status, 500);
    EXPECT_TRUE(lAnswer.Body.contains("mtRequest: no free ID left (all 99999 are in use)"));
    EXPECT_EQ(mtRequestOf(*FWindow)->RecordCount(), TMemTable::cIDLimit);
}

// --- The server never waits for the window -------------------------------------

// The grid shows the table exactly: row by row, and the indicator on its current row.
void ExpectGridIsTable(TfrmMain &pWindow)
{
    auto *lModel = qobject_cast<TRequestGridModel *>(pWindow.dbgRequest->model());
    ASSERT_NE(lModel, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !lModel->CatchUpPending(); }, 10000));
    // The table's rows, read under the store's lock; the model's reads take it themselves.
    std::vector<TRequestRow> lRows;
    int lRecNo = -1;
    {
        std::lock_guard lLock(StoreLockOf(pWindow));
        const TMemTable &lTable = *mtRequestOf(pWindow);
        for (int lRow = 0; lRow < lTable.RecordCount(); ++lRow)
            lRows.push_back(lTable.Row(lRow));
        lRecNo = lTable.RecNo();
    }
    ASSERT_EQ(lModel->rowCount(), static_cast<int>(lRows.size()));
    for (int lRow = 0; lRow < lModel->rowCount(); ++lRow) {
        ASSERT_EQ(lModel->index(lRow, TRequestGridModel::gcolID).data().toInt(), lRows[lRow].ID)
            << "row " << lRow;
        ASSERT_EQ(lModel->index(lRow, TRequestGridModel::gcolCONTENT_TYPE).data().toString(),
            QString::fromLatin1(lRows[lRow].CONTENT_TYPE))
            << "row " << lRow;
    }
    EXPECT_EQ(lModel->IndicatorRow(), lRecNo);
}

TEST_F(THandlersTest, RequestsCompleteWhileTheUiThreadIsBlocked)
{
    constexpr int cClients = 4;
    constexpr int cRounds = 5;
    std::atomic<int> lFinished { 0 };
    std::atomic<int> lWrong { 0 };
    std::vector<std::thread> lClients;
    for (int lClient = 0; lClient < cClients; ++lClient)
        lClients.emplace_back([&, lClient] {
            THttpClient lHttp(FPort);
            for (int lRound = 0; lRound < cRounds; ++lRound) {
                const QByteArray lBody = RandomBytes(5000 + lRound, lClient * 100 + lRound);
                const THttpAnswer lPost = lHttp.Request("POST", "/bitmap/", lBody);
                const THttpAnswer lGet = lHttp.Request("GET", "/bitmap/" + lPost.Body);
                if (lPost.Status != 201 || lGet.Status != 200 || lGet.Body != lBody)
                    ++lWrong;
            }
            ++lFinished;
        });
    // The UI thread handles no event for 2 s, and on until every client is done:
    // no request may need it.
    QElapsedTimer lBlocked;
    lBlocked.start();
    while (lBlocked.elapsed() < 2000 || (lFinished < cClients && lBlocked.elapsed() < 60000))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const bool lAllDuringBlock = lFinished == cClients;
    for (std::thread &lClient : lClients)
        lClient.join();
    EXPECT_TRUE(lAllDuringBlock) << "requests waited for the UI thread";
    EXPECT_EQ(lWrong, 0);
    // Once the UI thread runs again the grid shows every upload.
    ExpectGridIsTable(*FWindow);
    std::lock_guard lLock(StoreLockOf(*FWindow));
    EXPECT_EQ(mtRequestOf(*FWindow)->RecordCount(), cClients * cRounds);
}

// Clients upload and look up while the operator moves through the grid, previews
// rows and deletes them, and the grid catches up. Meant for ThreadSanitizer: every
// read and write of the table on either side must be under the lock.
TEST_F(THandlersTest, TableAndGridAgreeAfterConcurrentLoadAndOperator)
{
    // The window stays hidden: painting would run Qt's own worker threads, which
    // ThreadSanitizer cannot see into; the grid model, the view's reactions and the
    // preview run all the same.
    QTableView *lGrid = FWindow->dbgRequest;
    lGrid->setFocus();
    constexpr int cClients = 4;
    std::atomic<bool> lEnd { false };
    std::atomic<int> lWrong { 0 };
    std::atomic<int> lUploads { 0 };
    // Every upload is the same picture, so a preview never raises an error box, and a
    // lookup whose row the operator deleted (and whose ID another upload may hold since)
    // still has one right answer.
    const QByteArray lPng = MakePng();
    std::vector<std::thread> lClients;
    for (int lClient = 0; lClient < cClients; ++lClient)
        lClients.emplace_back([&, lClient] {
            THttpClient lHttp(FPort);
            const QByteArray lType = "image/x-" + QByteArray::number(lClient);
            while (!lEnd) {
                const THttpAnswer lPost
                    = lHttp.Request("POST", "/bitmap/", lPng, { { "Content-Type", lType } });
                const THttpAnswer lGet = lHttp.Request("GET", "/bitmap/" + lPost.Body);
                ++lUploads;
                if (lPost.Status != 201
                    || !(lGet.Status == 404 || (lGet.Status == 200 && lGet.Body == lPng)))
                    ++lWrong;
            }
        });

    std::mt19937 lRandom(17);
    QElapsedTimer lClock;
    lClock.start();
    const Qt::Key cKeys[]
        = { Qt::Key_Down, Qt::Key_Up, Qt::Key_Home, Qt::Key_End, Qt::Key_PageDown };
    while (lClock.elapsed() < 1500 || lUploads < 50) {
        switch (lRandom() % 4) {
        case 0:
            QTest::keyClick(lGrid, cKeys[lRandom() % std::size(cKeys)]);
            break;
        case 1:
            // A preview of the current row, built off the UI thread.
            QTest::mouseDClick(lGrid->viewport(), Qt::LeftButton, Qt::NoModifier,
                lGrid->visualRect(lGrid->currentIndex()).center());
            break;
        case 2: {
            // What Ctrl+Delete does once the operator has said yes.
            std::lock_guard lLock(StoreLockOf(*FWindow));
            const int lRows = mtRequestOf(*FWindow)->RecordCount();
            if (lRows > 0) {
                mtRequestOf(*FWindow)->SetRecNo(int(lRandom() % lRows));
                mtRequestOf(*FWindow)->Delete();
            }
            break;
        }
        default:
            QTest::qWait(5);
        }
        QCoreApplication::processEvents();
        if (lClock.elapsed() > 60000)
            break;
    }
    lEnd = true;
    for (std::thread &lClient : lClients)
        lClient.join();
    EXPECT_EQ(lWrong, 0);
    ExpectGridIsTable(*FWindow);
}

} // namespace
