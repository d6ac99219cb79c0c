// The request grid of the window on the offscreen platform: its model against Qt's
// model checker, the pace at which it follows the table, what assistive tools see of
// it, and which row Ctrl+Delete deletes.
#include "Horse.h"
#include "Main.h"
#include "MemTable.h"
#include "RequestGridModel.h"
#include "StoreAccess.h"

#include <memory>
#include <vector>

#include <QAbstractItemModelTester>
#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QHeaderView>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

class TGridTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FForm = std::make_unique<TfrmMain>(FService);
        FForm->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(FForm.get()));
        FModel = qobject_cast<TRequestGridModel *>(FForm->dbgRequest->model());
        ASSERT_NE(FModel, nullptr);
        // Catches broken model signals on every change of every test.
        FTester = std::make_unique<QAbstractItemModelTester>(
            FModel, QAbstractItemModelTester::FailureReportingMode::Fatal);
        Table()->CreateDataSet();
    }

    void TearDown() override
    {
        FTester.reset();
        FForm->close();
        FForm.reset();
    }

    TMemTable *Table() const { return mtRequestOf(*FForm); }
    QTableView *Grid() const { return FForm->dbgRequest; }

    void WaitForGrid() const
    {
        EXPECT_TRUE(QTest::qWaitFor([&] { return !FModel->CatchUpPending(); }, 5000));
    }

    // The grid shows the table exactly: every row by position, the shown columns,
    // the indicator and the current index on the table's current row.
    void ExpectGridIsTable() const
    {
        ASSERT_EQ(FModel->rowCount(), Table()->RecordCount());
        for (int lRow = 0; lRow < FModel->rowCount(); ++lRow) {
            const TRequestRow &lTableRow = Table()->Row(lRow);
            ASSERT_EQ(FModel->index(lRow, TRequestGridModel::gcolID).data().toInt(), lTableRow.ID);
            ASSERT_EQ(FModel->index(lRow, TRequestGridModel::gcolCONTENT_TYPE).data().toString(),
                QString::fromLatin1(lTableRow.CONTENT_TYPE));
            ASSERT_EQ(FModel->headerData(lRow, Qt::Vertical).toString().isEmpty(),
                lRow != Table()->RecNo());
        }
        EXPECT_EQ(FModel->IndicatorRow(), Table()->RecNo());
        EXPECT_EQ(Grid()->currentIndex().row(), Table()->RecNo());
    }

    TBitmapService FService;
    THorse &FHorse = FService.Horse();
    std::unique_ptr<TfrmMain> FForm;
    TRequestGridModel *FModel = nullptr;
    std::unique_ptr<QAbstractItemModelTester> FTester;
};

// Answers the next message box with pButton once it is open, after running pWhileOpen.
void AnswerNextBox(QMessageBox::StandardButton pButton, std::function<void()> pWhileOpen)
{
    auto *lPoll = new QTimer(qApp);
    QObject::connect(lPoll, &QTimer::timeout, [lPoll, pButton, pWhileOpen] {
        auto *lBox = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (lBox == nullptr || !lBox->isVisible())
            return;
        lPoll->stop();
        lPoll->deleteLater();
        if (pWhileOpen)
            pWhileOpen();
        lBox->button(pButton)->click();
    });
    lPoll->start(5);
}

} // namespace

TEST_F(TGridTest, FollowsEveryKindOfTableChangeExactly)
{
    // Rows stored before and after the shown ones, deleted in the middle and at the
    // end, found, the table closed and opened: the model checker watches every signal.
    const struct
    {
        const char *What;
        std::function<void(TMemTable &)> Change;
    } cChanges[] = {
        { "stored",
            [](TMemTable &pTable) {
                pTable.AppendRow(50, "PNG", "a", "AAAA");
            } },
        { "stored before",
            [](TMemTable &pTable) {
                for (int32_t lID : { 40, 10, 60, 10, 30 })
                    pTable.AppendRow(lID, "PNG", QString::number(lID), "AAAA");
            } },
        { "found",
            [](TMemTable &pTable) {
                pTable.FindKey(30);
            } },
        { "deleted in the middle",
            [](TMemTable &pTable) {
                pTable.Delete();
            } },
        { "deleted at the end",
            [](TMemTable &pTable) {
                pTable.SetRecNo(pTable.RecordCount() - 1);
                pTable.Delete();
            } },
        { "stored and deleted in one frame",
            [](TMemTable &pTable) {
                pTable.AppendRow(5, "PNG", "x", "AAAA");
                pTable.Delete();
                pTable.AppendRow(70, "PNG", "y", "AAAA");
            } },
        { "closed",
            [](TMemTable &pTable) {
                pTable.Close();
            } },
        { "closed and opened with rows in one frame",
            [](TMemTable &pTable) {
                pTable.CreateDataSet();
                pTable.AppendRow(9, "PNG", "z", "AAAA");
                pTable.Close();
                pTable.CreateDataSet();
                pTable.AppendRow(8, "PNG", "w", "AAAA");
                pTable.AppendRow(7, "PNG", "v", "AAAA");
            } },
    };
    for (const auto &lCase : cChanges) {
        lCase.Change(*Table());
        WaitForGrid();
        ExpectGridIsTable();
        if (HasFailure())
            FAIL() << "after rows " << lCase.What;
    }
}

TEST_F(TGridTest, ManyStepsShareOneCatchUpPerFrame)
{
    QSignalSpy lCaughtUp(FModel, &TRequestGridModel::CaughtUp);
    QSignalSpy lInserted(FModel, &QAbstractItemModel::rowsInserted);
    std::vector<qint64> lTimes;
    QElapsedTimer lClock;
    lClock.start();
    QObject::connect(
        FModel, &TRequestGridModel::CaughtUp, [&] { lTimes.push_back(lClock.nsecsElapsed()); });

    // Steps come in bursts with the event loop running between them, as handler steps
    // do under load; each stores a row at a random place and moves the current row.
    // Until passes of the event loop have found a catch-up waiting for its frame, and
    // a few frames have been shown.
    // The window is hidden, so that how long painting takes on this machine does not
    // decide how many passes fit in a frame.
    FForm->hide();
    int lDeferred = 0;
    int32_t lID = 1;
    while (lClock.elapsed() < 5000 && (lDeferred < 20 || lCaughtUp.size() < 3)) {
        for (int lStep = 0; lStep < 8; ++lStep) {
            lID = (lID * 7919) % TMemTable::cIDLimit;
            Table()->AppendRow(lID, "PNG", "image/png", "AAAA");
        }
        QCoreApplication::processEvents();
        if (FModel->CatchUpPending())
            ++lDeferred;
    }
    WaitForGrid();
    ExpectGridIsTable();

    // Every row stored is announced once (one by one where it went, or all of a frame's
    // in one insertion when more came than a catch-up replays), and no two catch-ups
    // come within a frame.
    EXPECT_GE(lDeferred, 20);
    ASSERT_GE(lCaughtUp.size(), 3);
    int lAnnounced = 0;
    for (const QList<QVariant> &lSignal : lInserted)
        lAnnounced += lSignal.at(2).toInt() - lSignal.at(1).toInt() + 1;
    EXPECT_EQ(lAnnounced, Table()->RecordCount());
    for (std::size_t lAt = 1; lAt < lTimes.size(); ++lAt)
        EXPECT_GE(lTimes[lAt] - lTimes[lAt - 1], (TRequestGridModel::cFrameMs - 1) * 1000000LL)
            << "catch-ups " << lAt - 1 << " and " << lAt;
}

// A few rows stored or deleted among many are announced where they are, so that the view
// keeps every other row as it is instead of being told that all rows after them changed.
TEST_F(TGridTest, FewChangesAreAnnouncedWhereTheyAre)
{
    for (int32_t lID = 100; lID < 400; ++lID)
        Table()->AppendRow(lID, "PNG", "image/png", "AAAA");
    WaitForGrid();
    QSignalSpy lInserted(FModel, &QAbstractItemModel::rowsInserted);
    QSignalSpy lRemoved(FModel, &QAbstractItemModel::rowsRemoved);
    QSignalSpy lChanged(FModel, &QAbstractItemModel::dataChanged);
    Table()->AppendRow(5, "PNG", "image/png", "AAAA");
    Table()->AppendRow(250, "PNG", "image/png", "AAAA");
    ASSERT_TRUE(Table()->FindKey(300));
    Table()->Delete();
    WaitForGrid();
    ExpectGridIsTable();
    ASSERT_EQ(lInserted.size(), 2);
    EXPECT_EQ(lInserted.at(0).at(1).toInt(), 0);
    EXPECT_EQ(lInserted.at(1).at(1).toInt(), 152);
    ASSERT_EQ(lRemoved.size(), 1);
    EXPECT_EQ(lRemoved.at(0).at(1).toInt(), 202);
    EXPECT_EQ(lChanged.size(), 0);
}

TEST_F(TGridTest, AfterAQuietFrameTheNextChangeShowsAtOnce)
{
    Table()->AppendRow(1, "PNG", "image/png", "AAAA");
    WaitForGrid();
    QTest::qWait(TRequestGridModel::cFrameMs + 5);
    Table()->AppendRow(2, "PNG", "image/png", "BBBB");
    // The next pass of the event loop, not a frame later.
    QCoreApplication::processEvents();
    EXPECT_FALSE(FModel->CatchUpPending());
    ExpectGridIsTable();
}

TEST_F(TGridTest, KeysMoveFromTheTablesCurrentRowBeforeTheGridShowsIt)
{
    for (int32_t lID : { 10, 20, 30 })
        Table()->AppendRow(lID, "PNG", "image/png", "AAAA");
    WaitForGrid();
    Grid()->setFocus();
    // A handler step finds row 10, and the operator presses Down within the same frame.
    ASSERT_TRUE(Table()->FindKey(10));
    QTest::keyClick(Grid(), Qt::Key_Down);
    EXPECT_EQ(Table()->FieldID(), 20);
    WaitForGrid();
    ExpectGridIsTable();
}

TEST_F(TGridTest, AccessibilityShowsOnlyTheShownColumns)
{
    const QByteArray lBase64 = QByteArray("QUJD").repeated(4096);
    Table()->AppendRow(11, "PNG", "image/png", lBase64);
    Table()->AppendRow(12, "UNKNOWN", "text/plain", lBase64 + "QQ==");
    WaitForGrid();

    QAccessibleInterface *lGrid = QAccessible::queryAccessibleInterface(Grid());
    ASSERT_NE(lGrid, nullptr);
    QAccessibleTableInterface *lTable = lGrid->tableInterface();
    ASSERT_NE(lTable, nullptr);
    EXPECT_EQ(lTable->columnCount(), 4);
    EXPECT_EQ(lTable->rowCount(), 2);
    QStringList lTitles;
    for (int lColumn = 0; lColumn < lTable->columnCount(); ++lColumn)
        lTitles.append(lTable->columnDescription(lColumn));
    EXPECT_EQ(lTitles, QStringList({ "ID", "TYPE BITMAP", "CONTENT TYPE", "MENSAGEM" }));

    // No cell, header or other child of the grid carries the text, or any long text.
    std::function<void(QAccessibleInterface *)> lWalk = [&](QAccessibleInterface *pNode) {
        for (const auto lRole : { QAccessible::Name, QAccessible::Value, QAccessible::Description })
            EXPECT_LT(pNode->text(lRole).size(), 100) << pNode->text(lRole).left(40).toStdString();
        for (int lChild = 0; lChild < pNode->childCount(); ++lChild)
            if (QAccessibleInterface *lNode = pNode->child(lChild))
                lWalk(lNode);
    };
    lWalk(lGrid);
    QAccessibleInterface *lCell = lTable->cellAt(1, TRequestGridModel::gcolCONTENT_TYPE);
    ASSERT_NE(lCell, nullptr);
    EXPECT_EQ(lCell->text(QAccessible::Name), "text/plain");
}

TEST_F(TGridTest, CtrlDeleteFindsItsRowAmongEqualOnes)
{
    // Rows with the same ID and the same (empty) text, told apart by what the grid shows.
    Table()->AppendRow(7, "UNKNOWN", "first", QByteArray());
    Table()->AppendRow(7, "UNKNOWN", "second", QByteArray());
    ASSERT_EQ(Table()->RecNo(), 1);
    WaitForGrid();
    // While the question is open an equal row is stored before it (a lower ID moves
    // it down), and a further equal row after it.
    AnswerNextBox(QMessageBox::Ok, [&] {
        Table()->AppendRow(3, "UNKNOWN", "before", QByteArray());
        Table()->AppendRow(7, "UNKNOWN", "after", QByteArray());
    });
    QTest::keyClick(Grid(), Qt::Key_Delete, Qt::ControlModifier);
    QStringList lLeft;
    for (int lRow = 0; lRow < Table()->RecordCount(); ++lRow)
        lLeft.append(QString::fromLatin1(Table()->Row(lRow).CONTENT_TYPE));
    EXPECT_EQ(lLeft, QStringList({ "before", "first", "after" }));

    // The asked-about row went while the question was open: nothing else is deleted.
    AnswerNextBox(QMessageBox::Ok, [&] {
        Table()->SetRecNo(1);
        Table()->Delete();
    });
    ASSERT_TRUE(Table()->FindKey(7));
    QTest::keyClick(Grid(), Qt::Key_Delete, Qt::ControlModifier);
    ASSERT_EQ(Table()->RecordCount(), 2);
    EXPECT_EQ(Table()->Row(1).CONTENT_TYPE, "after");
    WaitForGrid();
    ExpectGridIsTable();
}

TEST_F(TGridTest, CellsLookAsTheStockDelegateDrawsThem)
{
    if (QFontDatabase::families().isEmpty())
        GTEST_SKIP() << "the platform has no fonts (Qt's offscreen platform on Windows): every "
                        "glyph is the same box, placed unlike text";
    // Numbers to the right, texts to the left, a text too wide for its column (elided),
    // accents, the current row highlighted while the grid has the focus.
    Table()->AppendRow(4711, "PNG", "image/png", "AAAA");
    Table()->AppendRow(0, "UNKNOWN", QString("application/").repeated(8), "AAAA");
    Table()->AppendRow(98, "JPEG", QString::fromUtf8("imagem/ação"), "AAAA");
    Table()->AppendRow(99998, "GIF", "", "AAAA");
    Grid()->setFocus();
    WaitForGrid();
    const auto lLook = [&] {
        QCoreApplication::processEvents();
        return Grid()->viewport()->grab().toImage();
    };
    const QImage lOurs = lLook();
    QAbstractItemDelegate *lOwn = Grid()->itemDelegate();
    QStyledItemDelegate lStock;
    Grid()->setItemDelegate(&lStock);
    const QImage lStockLook = lLook();
    Grid()->setItemDelegate(lOwn);
    // Glyphs may be placed a fraction of a pixel apart; a shifted row, a lost ellipsis or
    // another colour would change far more.
    ASSERT_EQ(lOurs.size(), lStockLook.size());
    int lDiffering = 0;
    for (int lY = 0; lY < lOurs.height(); ++lY)
        for (int lX = 0; lX < lOurs.width(); ++lX)
            lDiffering += lOurs.pixel(lX, lY) != lStockLook.pixel(lX, lY);
    EXPECT_LT(lDiffering, lOurs.width() * lOurs.height() / 200);
}
