// The service without any window: Start, the routes over loopback sockets, Stop.
#include "BitmapService.h"
#include "Exception.h"
#include "MemTable.h"
#include "MemoryBudget.h"
#include "RequestStore.h"
#include "StoreAccess.h"
#include "TestHttpClient.h"

#include <QByteArray>
#include <QHostAddress>
#include <QTcpServer>

#include <gtest/gtest.h>

namespace {

// A picture's first bytes as an upload brings them: a PNG signature and a header.
const QByteArray cPicture
    = QByteArray::fromBase64("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+"
                             "M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==");

class TServiceTest : public ::testing::Test
{
protected:
    // Starts the service on a free port and returns it.
    quint16 Start()
    {
        const quint16 lPort = FreePort();
        FService.Start(lPort);
        EXPECT_TRUE(FService.IsRunning());
        return lPort;
    }

    // Uploads cPicture and returns its ID (0 when refused).
    static int32_t Upload(quint16 pPort)
    {
        const THttpAnswer lAnswer = THttpClient(pPort).Request(
            "POST", "/bitmap/", cPicture, { { "Content-Type", "image/png" } });
        EXPECT_EQ(lAnswer.Status, 201) << lAnswer.Body.toStdString();
        return lAnswer.Status == 201 ? lAnswer.Body.toInt() : 0;
    }

    TBitmapService FService;
};

TEST_F(TServiceTest, ServesTheFourRoutes)
{
    const quint16 lPort = Start();
    THttpClient lClient(lPort);
    const THttpAnswer lPong = lClient.Request("GET", "/ping");
    EXPECT_EQ(lPong.Status, 200);
    EXPECT_EQ(lPong.Body, "pong");

    const int32_t lID = Upload(lPort);
    ASSERT_GT(lID, 0);
    const QByteArray lIDText = QByteArray::number(lID);
    const struct
    {
        QByteArray Target;
        int Status;
        QByteArray Body;
        QByteArray ContentType; // expected start of the header (empty: not looked at)
    } lCases[] = {
        { "/base64/" + lIDText, 200, cPicture.toBase64(), {} },
        { "/bitmap/" + lIDText, 200, cPicture, "image/png" },
        { "/base64/" + QByteArray::number(lID + 1), 404,
            QStringLiteral("Código [%1] não localizado.").arg(lID + 1).toUtf8(), {} },
        { "/bitmap/" + QByteArray::number(lID + 1), 404,
            QStringLiteral("Código [%1] não localizado.").arg(lID + 1).toUtf8(), {} },
    };
    for (const auto &lCase : lCases) {
        SCOPED_TRACE(lCase.Target.toStdString());
        const THttpAnswer lAnswer = lClient.Request("GET", lCase.Target);
        EXPECT_EQ(lAnswer.Status, lCase.Status);
        EXPECT_EQ(lAnswer.Body, lCase.Body);
        EXPECT_TRUE(lAnswer.Header("content-type").startsWith(lCase.ContentType))
            << lAnswer.Header("content-type").toStdString();
    }
}

// A taken port fails Start with the error box's text, and leaves the service stopped
// with its table closed.
TEST_F(TServiceTest, StartOnATakenPortFailsWithItsMessage)
{
    QTcpServer lTaken;
    ASSERT_TRUE(lTaken.listen(QHostAddress::AnyIPv4, 0));
    try {
        FService.Start(lTaken.serverPort());
        ADD_FAILURE() << "Start did not fail";
    } catch (const TException &lError) {
        EXPECT_EQ(lError.Message(), "Could not bind socket. Address and port are already in use.");
    }
    EXPECT_FALSE(FService.IsRunning());
    EXPECT_FALSE(FService.Store().Active());
}

// Stop discards the rows and gives their memory back; Start again, on another port,
// serves an empty table there and nothing on the old one.
TEST_F(TServiceTest, StopDiscardsTheRowsAndStartServesAgainElsewhere)
{
    const quint16 lFirst = Start();
    const int32_t lID = Upload(lFirst);
    ASSERT_GT(lID, 0);
    EXPECT_EQ(FService.Store().RowCount(), 1);

    FService.Stop();
    EXPECT_FALSE(FService.IsRunning());
    EXPECT_FALSE(FService.Store().Active());
    EXPECT_EQ(FService.Horse().Budget().Held(), 0u);

    const quint16 lSecond = Start();
    ASSERT_NE(lSecond, lFirst);
    EXPECT_EQ(
        THttpClient(lSecond).Request("GET", "/base64/" + QByteArray::number(lID)).Status, 404);
    EXPECT_EQ(THttpClient(lSecond).Request("GET", "/ping").Body, "pong");
    EXPECT_FALSE(TRawHttpClient(lFirst).Connected());
    FService.Stop();
}

} // namespace

// The grid's snapshot brings the rows it paints next in the same step: around the current
// row, which the grid scrolls to, else where the grid read last; cut at the table's ends.
TEST(RequestStoreTest, SnapshotBringsTheRowsAroundTheCurrentOne)
{
    TMemoryBudget lBudget;
    TRequestStore lStore(lBudget);
    lStore.Open();
    for (int lRow = 0; lRow < 40; ++lRow)
        lStore.AddRequest(QStringLiteral("image/png"), QByteArray("AAAA"), nullptr);
    const struct
    {
        int Current;
        int BlockFirst;
        int BlockRows;
        int WantFirst;
        int WantRows;
    } cCases[] = {
        { 20, 0, 16, 16, 16 }, // a quarter of the block above the current row
        { 2, 30, 16, 0, 16 }, // cut at the first row
        { 38, 0, 16, 34, 6 }, // cut at the last row
        { -1, 30, 16, 30, 10 }, // no current row: from where the grid read last
        { 20, 0, 0, 0, 0 }, // no block asked for
    };
    const TMemTable &lTable = TRequestStoreTestAccess::Table(lStore);
    for (const auto &lCase : cCases) {
        lStore.MoveTo(lCase.Current);
        const TGridSnapshot lSnapshot = lStore.Snapshot(lCase.BlockFirst, lCase.BlockRows);
        EXPECT_EQ(lSnapshot.RecNo, lCase.Current);
        EXPECT_EQ(lSnapshot.BlockFirst, lCase.WantFirst) << "current row " << lCase.Current;
        ASSERT_EQ(static_cast<int>(lSnapshot.Block.size()), lCase.WantRows)
            << "current row " << lCase.Current;
        for (int lAt = 0; lAt < lCase.WantRows; ++lAt)
            EXPECT_EQ(lSnapshot.Block[static_cast<std::size_t>(lAt)].ID,
                lTable.Row(lCase.WantFirst + lAt).ID);
    }
    lStore.Close();
}
