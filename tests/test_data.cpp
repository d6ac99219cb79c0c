/*
 * Checks the Windows-1252 text conversion and the in-memory table that stores its text columns
 * with it, using Google Test. The table tests share a fixture that hands each test a closed table
 * and logs the current row whenever the change hook fires, so a test has to call CreateDataSet
 * before it can store rows. They then store, find and delete rows and read the outcome back
 * through the table's counters, its pending changes and its error texts. Two larger tests work
 * without the fixture: one replays random operations against a plain sorted vector, the other
 * fills nearly the whole ID range to check the lookup of free IDs.
 */
#include "Cp1252.h"
#include "Exception.h"
#include "MemTable.h"

#include <algorithm>
#include <climits>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include <QString>

#include <gtest/gtest.h>

namespace {

// Both texts start with the name that SetUp gives the table, and the tests compare the whole
// message, so a change of name or wording has to be made here too.
const QString cClosed = "mtRequest: Cannot perform this operation on a closed dataset";
const QString cOpen = "mtRequest: Cannot perform this operation on an open dataset";

// The message of the TException that pAction throws; a test failure when none.
template<typename TAction> QString ErrorOf(TAction pAction)
{
    try {
        pAction();
    } catch (const TException &lError) {
        return lError.Message();
    }
    // ADD_FAILURE marks the test as failed without leaving the function, so an empty string still
    // goes back to the caller. An exception of another type is not caught here and reaches Google
    // Test.
    ADD_FAILURE() << "no TException";
    return {};
}

// Google Test builds a new fixture object for each test, so neither rows nor logged positions
// carry over from one test to the next.
class TableTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FTable = std::make_unique<TMemTable>("mtRequest");
        // The hook asks the table for RecNo while the change is being reported, so the log also
        // shows that the current row is already up to date when the hook runs.
        FTable->SetOnChange([this] { FCurrent.push_back(FTable->RecNo()); });
    }

    void Append(int32_t pID, const QString &pContentType = "image/png",
        const QByteArray &pBase64 = "iVBORw0KGgo=")
    {
        FTable->AppendRow(pID, "PNG", pContentType, pBase64);
    }

    // Reads by index through Row instead of moving the current row, so a test can check RecNo
    // after calling it.
    std::vector<int32_t> IDs() const
    {
        std::vector<int32_t> lIDs;
        for (int lIndex = 0; lIndex < FTable->RecordCount(); ++lIndex)
            lIDs.push_back(FTable->Row(lIndex).ID);
        return lIDs;
    }

    std::unique_ptr<TMemTable> FTable;
    std::vector<int> FCurrent; // the current row after every change, in order
};

} // namespace

TEST(Cp1252Test, EveryByteRoundTrips)
{
    // The bytes include 0, so the data is built byte by byte and its length is checked: 256 bytes
    // must give 256 characters. Only this direction is free of loss; text holding characters
    // without a byte does not survive the way back.
    QByteArray lAll;
    for (int lByte = 0; lByte < 256; ++lByte)
        lAll.append(char(lByte));
    const QString lText = FromCp1252(lAll);
    ASSERT_EQ(lText.size(), 256);
    EXPECT_EQ(ToCp1252(lText), lAll);
}

TEST(Cp1252Test, Mapping)
{
    struct TCase
    {
        QString Text;
        QByteArray Bytes;
    };
    // Each pair has to hold in both directions, so only characters with a byte of their own belong
    // here. The bytes 81, 8D, 8F, 90 and 9D stand for the control characters with the same code,
    // which is what lets all 256 bytes round-trip.
    const TCase lCases[] = {
        { "", "" },
        { "abc", "abc" },
        { QString::fromUtf8("çã"), "\xE7\xE3" },
        { QString::fromUtf8("€"), "\x80" },
        { QString::fromUtf8("‚ƒ„…†‡ˆ‰Š‹ŒŽ‘’“”•–—˜™š›œžŸ"),
            "\x82\x83\x84\x85\x86\x87\x88\x89\x8A\x8B\x8C\x8E\x91\x92\x93\x94\x95\x96\x97\x98\x99"
            "\x9A\x9B\x9C\x9E\x9F" },
        { QString(QChar(0x81)) + QChar(0x8D) + QChar(0x8F) + QChar(0x90) + QChar(0x9D),
            "\x81\x8D\x8F\x90\x9D" },
        { QString(QChar(0xA0)) + QChar(0xFF), "\xA0\xFF" },
    };
    for (const TCase &lCase : lCases) {
        EXPECT_EQ(ToCp1252(lCase.Text), lCase.Bytes) << lCase.Text.toStdString();
        EXPECT_EQ(FromCp1252(lCase.Bytes), lCase.Text) << lCase.Text.toStdString();
    }
}

TEST(Cp1252Test, MissingCharactersBecomeQuestionMarks)
{
    EXPECT_EQ(ToCp1252(QString::fromUtf8("a中b")), "a?b");
    // U+0080 differs from U+0081, which keeps its code as its byte: byte 80 is already taken by
    // the euro sign, so passing U+0080 through would turn it into another character when read
    // back.
    EXPECT_EQ(ToCp1252(QString(QChar(0x80))), "?"); // C1 control whose byte means "€"
    EXPECT_EQ(ToCp1252(QString::fromUtf8("x😀y")), "x?y"); // one "?" per surrogate pair
    EXPECT_EQ(ToCp1252(QString(QChar(0xD800))), "?"); // lone high surrogate at the end
    // A low surrogate with no high one before it is replaced alone; the "z" after it must not be
    // swallowed as if it were half of a pair.
    EXPECT_EQ(ToCp1252(QString(QChar(0xDC00)) + "z"), "?z");
}

TEST_F(TableTest, EmptyAfterOpen)
{
    EXPECT_FALSE(FTable->Active());
    FTable->CreateDataSet();
    EXPECT_TRUE(FTable->Active());
    EXPECT_EQ(FTable->RecordCount(), 0);
    EXPECT_EQ(FTable->RecordCount(), 0);
    EXPECT_EQ(FTable->RecNo(), -1);
    // With no rows stored every ID from 0 to 99998 is free, so the count equals the limit itself.
    EXPECT_EQ(FTable->FreeIDCount(), TMemTable::cIDLimit);
    EXPECT_EQ(FTable->Name(), "mtRequest");
}

TEST_F(TableTest, OrderWithEqualIDs)
{
    FTable->CreateDataSet();
    Append(5, "five-a");
    Append(3, "three-a");
    Append(5, "five-b");
    Append(0, "zero");
    Append(TMemTable::cIDLimit - 1, "max");
    Append(3, "three-b");
    Append(5, "five-c");
    // A new row goes behind the rows with the same ID, so equal IDs keep the order in which they
    // were stored. The last row, "five-c", follows 0, 3, 3, 5, 5 and therefore lands at index 5.
    EXPECT_EQ(IDs(), (std::vector<int32_t> { 0, 3, 3, 5, 5, 5, 99998 }));
    EXPECT_EQ(FTable->Row(1).CONTENT_TYPE, "three-a");
    EXPECT_EQ(FTable->Row(2).CONTENT_TYPE, "three-b");
    EXPECT_EQ(FTable->Row(3).CONTENT_TYPE, "five-a");
    EXPECT_EQ(FTable->Row(5).CONTENT_TYPE, "five-c");
    // The appended row is current.
    EXPECT_EQ(FTable->RecNo(), 5);
    EXPECT_EQ(FTable->FieldCONTENT_TYPE(), "five-c");

    // FindKey: the first stored of equal IDs.
    EXPECT_TRUE(FTable->FindKey(5));
    EXPECT_EQ(FTable->RecNo(), 3);
    EXPECT_EQ(FTable->FieldCONTENT_TYPE(), "five-a");
    EXPECT_TRUE(FTable->FindKey(3));
    EXPECT_EQ(FTable->FieldCONTENT_TYPE(), "three-a");
    EXPECT_TRUE(FTable->FindKey(0));
    EXPECT_EQ(FTable->RecNo(), 0);
    EXPECT_TRUE(FTable->FindKey(99998));
    EXPECT_EQ(FTable->RecNo(), 6);

    // No row: false, the current row stays.
    EXPECT_FALSE(FTable->FindKey(4));
    // FindKey treats an ID outside the valid range as merely not found, whereas AppendRow throws
    // for the same values.
    EXPECT_FALSE(FTable->FindKey(-1));
    EXPECT_FALSE(FTable->FindKey(99999));
    EXPECT_EQ(FTable->RecNo(), 6);
    EXPECT_EQ(FTable->FieldID(), 99998);
}

TEST_F(TableTest, TextColumnsAreCutAndSingleByte)
{
    FTable->CreateDataSet();
    const QString l150 = QString("x").repeated(150);
    // Both texts are longer than their columns: 60 characters are cut to 50 for the bitmap type
    // and 150 to 100 for the content type, without an error.
    FTable->AppendRow(1, QString("T").repeated(60), l150, "AAAA");
    EXPECT_EQ(FTable->FieldCONTENT_TYPE(), QString("x").repeated(100));
    EXPECT_EQ(FTable->Row(0).CONTENT_TYPE.size(), 100);
    EXPECT_EQ(FTable->FieldTYPE_BITMAP(), QString("T").repeated(50));

    const QString lAccents = QString::fromUtf8("imagem/ação-€");
    FTable->AppendRow(2, "PNG", lAccents, "AAAA");
    EXPECT_EQ(FTable->FieldCONTENT_TYPE(), lAccents);
    // Row gives the stored single bytes, while the Field methods give them converted back to text.
    // The hex escape \xE3 ends before "o" because that is no hex digit; a following letter from a
    // to f would be read as part of it.
    EXPECT_EQ(FTable->Row(1).CONTENT_TYPE, QByteArray("imagem/a\xE7\xE3o-\x80"));

    FTable->AppendRow(3, QString::fromUtf8("中"), QString::fromUtf8("a中😀b"), "AAAA");
    EXPECT_EQ(FTable->FieldTYPE_BITMAP(), "?");
    EXPECT_EQ(FTable->FieldCONTENT_TYPE(), "a??b");

    // The width counts characters: 99 "x" and a non-BMP character fill it exactly.
    FTable->AppendRow(4, "", QString("x").repeated(99) + QString::fromUtf8("😀😀"), "");
    EXPECT_EQ(FTable->FieldCONTENT_TYPE(), QString("x").repeated(99) + "?");

    // An empty content type is stored empty.
    FTable->AppendRow(5, "PNG", QString(), "AAAA");
    EXPECT_EQ(FTable->FieldCONTENT_TYPE(), "");
    // Rows stored later, with equal or other texts, left the earlier ones as they were.
    EXPECT_EQ(FTable->Row(1).TYPE_BITMAP, "PNG");
    EXPECT_EQ(FTable->Row(1).CONTENT_TYPE, QByteArray("imagem/a\xE7\xE3o-\x80"));
    EXPECT_EQ(FTable->Row(2).TYPE_BITMAP, "?");
    EXPECT_EQ(FTable->Row(4).TYPE_BITMAP, "PNG");
}

TEST_F(TableTest, Base64IsSharedNotCopied)
{
    FTable->CreateDataSet();
    const QByteArray lBase64(1 << 20, 'A');
    FTable->AppendRow(9, "UNKNOWN", "application/octet-stream", lBase64);
    // Equal addresses prove that the table holds the caller's buffer through QByteArray's implicit
    // sharing. constData is needed for this, since the non-const data() would detach a shared
    // array and make a copy of the megabyte.
    EXPECT_EQ(FTable->Row(0).BASE64.constData(), lBase64.constData());
    EXPECT_EQ(FTable->FieldBASE64().constData(), lBase64.constData());
}

TEST_F(TableTest, ClosedTableFailsAndChangesNothing)
{
    EXPECT_EQ(ErrorOf([&] { Append(1); }), cClosed);
    EXPECT_EQ(ErrorOf([&] { FTable->FindKey(1); }), cClosed);
    EXPECT_FALSE(FTable->Active());
    EXPECT_EQ(FTable->RecordCount(), 0);
    EXPECT_EQ(FTable->RecordCount(), 0);
    // On a closed table only storing and searching throw. Reading gives neutral values (-1, 0 or
    // empty), and Delete, SetRecNo and Close return without effect.
    EXPECT_EQ(FTable->RecNo(), -1);
    EXPECT_EQ(FTable->FieldID(), 0);
    EXPECT_EQ(FTable->FieldBASE64(), QByteArray());
    EXPECT_EQ(FTable->FieldCONTENT_TYPE(), QString());
    FTable->Delete(); // nothing to delete
    FTable->SetRecNo(0);
    EXPECT_EQ(FTable->RecNo(), -1);
    FTable->Close(); // does nothing on a closed table
    // None of the calls above, whether they threw or did nothing, may have run the change hook.
    EXPECT_TRUE(FCurrent.empty());

    // Same after a Close that discarded rows.
    FTable->CreateDataSet();
    Append(1);
    FTable->Close();
    EXPECT_EQ(ErrorOf([&] { Append(2); }), cClosed);
    EXPECT_EQ(ErrorOf([&] { FTable->FindKey(1); }), cClosed);
    EXPECT_EQ(FTable->RecordCount(), 0);
    EXPECT_EQ(FTable->FreeIDCount(), TMemTable::cIDLimit);
}

TEST_F(TableTest, OpenOnOpenFails)
{
    FTable->CreateDataSet();
    Append(4);
    EXPECT_EQ(ErrorOf([&] { FTable->CreateDataSet(); }), cOpen);
    EXPECT_TRUE(FTable->Active());
    // The refused second open must leave the stored row and the current position as they were, not
    // start with an empty table.
    EXPECT_EQ(IDs(), std::vector<int32_t> { 4 });
    EXPECT_EQ(FTable->RecNo(), 0);
}

TEST_F(TableTest, FailedInsertionLeavesNoTrace)
{
    FTable->CreateDataSet();
    Append(10);
    Append(20);
    // Moves away from the row stored last, so that a failed store which shifted the current row
    // would be noticed.
    FTable->SetRecNo(0);
    const uint64_t lChanges = FTable->ChangeCount();
    // Taking the changes also resets them, so the next TakeChanges covers nothing but the two
    // failed stores. The log is cleared for the same reason.
    FTable->TakeChanges();
    FCurrent.clear();

    EXPECT_EQ(ErrorOf([&] { Append(-1); }), "mtRequest: ID -1 is out of range");
    EXPECT_EQ(ErrorOf([&] { Append(TMemTable::cIDLimit); }), "mtRequest: ID 99999 is out of range");

    EXPECT_EQ(FTable->ChangeCount(), lChanges);
    const TTableChanges lNone = FTable->TakeChanges();
    // INT_MAX means that no row differs, as it lies beyond any row index.
    EXPECT_EQ(lNone.FirstChanged, INT_MAX);
    EXPECT_TRUE(lNone.Rows.empty());
    EXPECT_TRUE(FCurrent.empty());
    EXPECT_EQ(IDs(), (std::vector<int32_t> { 10, 20 }));
    EXPECT_EQ(FTable->RecNo(), 0);
    EXPECT_EQ(FTable->FreeIDCount(), TMemTable::cIDLimit - 2);
    EXPECT_FALSE(FTable->FindKey(15));
}

TEST_F(TableTest, DeleteMovesCurrentRowAndFreesIDs)
{
    FTable->CreateDataSet();
    Append(1, "one");
    Append(2, "two");
    Append(2, "two-b");
    Append(3, "three");
    // Four rows are stored but they hold three different IDs, and an ID counts as used once
    // however many rows share it: 99999 - 3 = 99996.
    EXPECT_EQ(FTable->FreeIDCount(), TMemTable::cIDLimit - 3);
    EXPECT_EQ(FTable->FreeID(0), 0);
    // FreeID(k) gives the free ID at place k in ascending order, counted from 0. With 1, 2 and 3
    // in use the free ones are 0, 4, 5 and so on, so place 1 is 4.
    EXPECT_EQ(FTable->FreeID(1), 4);

    // The next row takes the deleted one's place.
    FTable->SetRecNo(1);
    FTable->Delete();
    EXPECT_EQ(IDs(), (std::vector<int32_t> { 1, 2, 3 }));
    EXPECT_EQ(FTable->RecNo(), 1);
    EXPECT_EQ(FTable->FieldCONTENT_TYPE(), "two-b");
    EXPECT_EQ(FTable->FreeIDCount(), TMemTable::cIDLimit - 3); // 2 is still held
    EXPECT_TRUE(FTable->FindKey(2));
    EXPECT_EQ(FTable->FieldCONTENT_TYPE(), "two-b");

    FTable->Delete();
    EXPECT_EQ(FTable->FreeIDCount(), TMemTable::cIDLimit - 2);
    // The last row with ID 2 is gone, so the free IDs now start 0, 2, 4 and place 1 is 2.
    EXPECT_EQ(FTable->FreeID(1), 2);
    EXPECT_FALSE(FTable->FindKey(2));
    EXPECT_EQ(FTable->FieldCONTENT_TYPE(), "three");

    // Deleting the last row makes the previous one current.
    FTable->Delete();
    EXPECT_EQ(FTable->RecNo(), 0);
    EXPECT_EQ(FTable->FieldID(), 1);
    FTable->Delete();
    EXPECT_EQ(FTable->RecNo(), -1);
    EXPECT_EQ(FTable->RecordCount(), 0);
    EXPECT_EQ(FTable->FreeIDCount(), TMemTable::cIDLimit);
    FTable->Delete(); // no current row: nothing
    EXPECT_EQ(FTable->RecordCount(), 0);
    // Opening logs -1, the four stores 0 to 3, and SetRecNo 1. The four effective deletes then log
    // 1, 1, 0 and -1: a delete is reported even when the index stays the same. The FindKey calls
    // add nothing, because they found the row already current or no row at all.
    EXPECT_EQ(FCurrent, (std::vector<int> { -1, 0, 1, 2, 3, 1, 1, 1, 0, -1 }));
}

// Each step with what a view learns of it: whether it counts as a change, the first row
// that may differ (INT_MAX: none, only the current row moved), and the rows stored at
// index i (i + 1) and deleted from it (-(i + 1)), or nothing to replay (opened, closed).
TEST_F(TableTest, EveryChangeIsCountedWithItsFirstRowAndItsRows)
{
    using TRows = std::vector<int>;
    // Row entries are plus or minus (index + 1), which can never be INT_MIN, so this value cannot
    // be mistaken for a real list. An empty list means something else: no row was stored or
    // deleted.
    const TRows cNoReplay { INT_MIN };
    // The steps run in order on one table and each starts from the rows the one before left, so
    // inserting, removing or moving a step alters the indexes expected after it.
    const struct
    {
        const char *What;
        std::function<void(TMemTable &)> Step;
        int Changes;
        int FirstChanged;
        TRows Rows;
    } cSteps[] = {
        { "opened", [](TMemTable &pTable) { pTable.CreateDataSet(); }, 1, 0, cNoReplay },
        { "stored", [](TMemTable &pTable) { pTable.AppendRow(50, "PNG", "", "A"); }, 1, 0, { 1 } },
        { "stored before", [](TMemTable &pTable) { pTable.AppendRow(10, "PNG", "", "A"); }, 1, 0,
            { 1 } },
        { "stored after", [](TMemTable &pTable) { pTable.AppendRow(90, "PNG", "", "A"); }, 1, 2,
            { 3 } },
        { "two stored",
            [](TMemTable &pTable) {
                // The table holds 10, 50, 90 here. 95 is stored at index 3, then 60 at index 2,
                // which pushes 95 on to 4. The list keeps each index as it was at its own moment,
                // so it has to be replayed in order, and FirstChanged is the lower of the two, 2.
                pTable.AppendRow(95, "PNG", "", "A");
                pTable.AppendRow(60, "PNG", "", "A");
            },
            2, 2, { 4, 3 } },
        { "found", [](TMemTable &pTable) { pTable.FindKey(50); }, 1, INT_MAX, {} },
        { "found where it was", [](TMemTable &pTable) { pTable.FindKey(50); }, 0, INT_MAX, {} },
        { "not found", [](TMemTable &pTable) { pTable.FindKey(51); }, 0, INT_MAX, {} },
        { "moved", [](TMemTable &pTable) { pTable.SetRecNo(0); }, 1, INT_MAX, {} },
        { "moved where it was", [](TMemTable &pTable) { pTable.SetRecNo(0); }, 0, INT_MAX, {} },
        { "moved out of range", [](TMemTable &pTable) { pTable.SetRecNo(5); }, 0, INT_MAX, {} },
        { "no current row", [](TMemTable &pTable) { pTable.SetRecNo(-1); }, 1, INT_MAX, {} },
        { "deleted without a current row", [](TMemTable &pTable) { pTable.Delete(); }, 0, INT_MAX,
            {} },
        { "deleted",
            [](TMemTable &pTable) {
                // Moving to the row and deleting it are two changes, but only the deletion enters
                // the row list and sets FirstChanged to 3.
                pTable.SetRecNo(3);
                pTable.Delete();
            },
            2, 3, { -4 } },
        { "stored and deleted",
            [](TMemTable &pTable) {
                // The row just stored is the current one, so Delete removes that same row. The
                // rows end up as they began, yet both changes are reported and FirstChanged stays
                // 0.
                pTable.AppendRow(1, "PNG", "", "A");
                pTable.Delete();
            },
            2, 0, { 1, -1 } },
        { "failed store",
            [](TMemTable &pTable) {
                try {
                    pTable.AppendRow(-1, "PNG", "", "A");
                } catch (const TException &) {
                }
            },
            0, INT_MAX, {} },
        { "more stored than a view replays",
            [](TMemTable &pTable) {
                // The bound is inclusive, so one row more than cMaxReplayed is stored. The list
                // can then no longer be replayed, but FirstChanged is still exact: the four rows
                // left, 10, 50, 60 and 95, have lower IDs and keep indexes 0 to 3.
                for (int32_t lID = 1000; lID <= 1000 + TMemTable::cMaxReplayed; ++lID)
                    pTable.AppendRow(lID, "PNG", "", "A");
            },
            TMemTable::cMaxReplayed + 1, 4, cNoReplay },
        { "closed", [](TMemTable &pTable) { pTable.Close(); }, 1, 0, cNoReplay },
        { "closed again", [](TMemTable &pTable) { pTable.Close(); }, 0, INT_MAX, {} },
    };
    for (const auto &lStep : cSteps) {
        const uint64_t lBefore = FTable->ChangeCount();
        const std::size_t lHooked = FCurrent.size();
        lStep.Step(*FTable);
        EXPECT_EQ(FTable->ChangeCount() - lBefore, uint64_t(lStep.Changes)) << lStep.What;
        // The hook has to run once per counted change, so a step with two changes must log two
        // positions, not one.
        EXPECT_EQ(FCurrent.size() - lHooked, std::size_t(lStep.Changes)) << lStep.What;
        // Taken after each step so that the next step's result holds only its own changes.
        const TTableChanges lChanges = FTable->TakeChanges();
        EXPECT_EQ(lChanges.FirstChanged, lStep.FirstChanged) << lStep.What;
        TRows lRows;
        // The index is raised by one before the sign is applied, since index 0 would otherwise
        // look the same stored and deleted.
        for (const TRowChange &lRow : lChanges.Rows)
            lRows.push_back(lRow.Stored ? lRow.Index + 1 : -(lRow.Index + 1));
        EXPECT_EQ(lChanges.Replayable ? lRows : cNoReplay, lStep.Rows) << lStep.What;
    }
    EXPECT_EQ(FTable->TakeChanges().FirstChanged, INT_MAX);
}

// The rows' own count moves with rows stored and deleted, Open and Close, never with the
// current row; NewestRow reads the rows stored now, newest first.
TEST_F(TableTest, RowChangesAndNewestRows)
{
    const uint64_t lClosed = FTable->RowChangeCount();
    FTable->CreateDataSet();
    const uint64_t lOpened = FTable->RowChangeCount();
    EXPECT_EQ(lOpened, lClosed + 1);
    FTable->AppendRow(7, "PNG", "a", "QUFB");
    FTable->AppendRow(3, "PNG", "b", "QkJC");
    FTable->AppendRow(7, "PNG", "c", "Q0ND");
    EXPECT_EQ(FTable->RowChangeCount(), lOpened + 3);
    FTable->SetRecNo(0);
    FTable->FindKey(7);
    // SetRecNo and FindKey both moved the current row here, which ChangeCount would have counted.
    EXPECT_EQ(FTable->RowChangeCount(), lOpened + 3);
    // Newest goes by the time of storing, not by ID: the table order is b, a, c, while the newest
    // first are c, b, a.
    EXPECT_EQ(FTable->NewestRow(0).CONTENT_TYPE, "c");
    EXPECT_EQ(FTable->NewestRow(1).CONTENT_TYPE, "b");
    EXPECT_EQ(FTable->NewestRow(2).CONTENT_TYPE, "a");
    EXPECT_EQ(ErrorOf([&] { FTable->NewestRow(3); }), "mtRequest: List index out of bounds (3)");
    FTable->FindKey(7); // the first 7, "a"
    FTable->Delete();
    EXPECT_EQ(FTable->RowChangeCount(), lOpened + 4);
    EXPECT_EQ(FTable->NewestRow(0).CONTENT_TYPE, "c");
    EXPECT_EQ(FTable->NewestRow(1).CONTENT_TYPE, "b");
    FTable->Close();
    EXPECT_EQ(FTable->RowChangeCount(), lOpened + 5);
    // A closed table answers with the same index error as an open one without rows, not with the
    // closed-dataset message that storing and searching give.
    EXPECT_EQ(ErrorOf([&] { FTable->NewestRow(0); }), "mtRequest: List index out of bounds (0)");
}

TEST_F(TableTest, CloseDiscardsRows)
{
    FTable->CreateDataSet();
    Append(4711);
    // Read before Close, because the row can no longer be reached afterwards.
    const uint64_t lClosedSerial = FTable->Row(0).Serial;
    FTable->Close();
    EXPECT_EQ(FTable->RecordCount(), 0);
    FTable->CreateDataSet();
    EXPECT_FALSE(FTable->FindKey(4711));
    EXPECT_EQ(FTable->RecordCount(), 0);
    EXPECT_EQ(FTable->RecNo(), -1);
    Append(4711);
    EXPECT_EQ(FTable->RecordCount(), 1);
    // An equal row stored after the Close is not the row stored before it.
    EXPECT_GT(FTable->Row(0).Serial, lClosedSerial);
    // IndexOf needs both the ID and the serial to match. Serials keep growing across Close and
    // CreateDataSet, so a pair remembered from before finds nothing even though a row with the
    // same ID sits at index 0.
    EXPECT_EQ(FTable->IndexOf(4711, lClosedSerial), -1);
    EXPECT_EQ(FTable->IndexOf(4711, FTable->Row(0).Serial), 0);
}

TEST_F(TableTest, Base64BytesFollowTheRows)
{
    FTable->CreateDataSet();
    Append(1, "", QByteArray(8, 'A'));
    Append(1, "", QByteArray(12, 'B'));
    Append(2, "", QByteArray(4, 'C'));
    // The sum counts the encoded bytes as stored, 8 + 12 + 4 = 24, not the size they would decode
    // to.
    EXPECT_EQ(FTable->Base64Bytes(), 24);
    // A failed insertion counts nothing.
    EXPECT_EQ(
        ErrorOf([&] { Append(-1, "", QByteArray(100, 'D')); }), "mtRequest: ID -1 is out of range");
    EXPECT_EQ(FTable->Base64Bytes(), 24);
    ASSERT_TRUE(FTable->FindKey(1));
    FTable->SetRecNo(1); // the second row with ID 1
    FTable->Delete();
    // 24 - 12 leaves 12. Had the first row with ID 1 been deleted instead, 16 would remain.
    EXPECT_EQ(FTable->Base64Bytes(), 12);
    FTable->Close();
    EXPECT_EQ(FTable->Base64Bytes(), 0);
    FTable->CreateDataSet();
    Append(3, "", QByteArray(4, 'E'));
    EXPECT_EQ(FTable->Base64Bytes(), 4);
}

TEST_F(TableTest, ColumnLabels)
{
    const char *lLabels[] = { "ID", "TYPE BITMAP", "CONTENT TYPE", "BASE64", "MENSAGEM" };
    // The expected labels are indexed by column number, so the array must have an entry for each
    // column up to colCount and in the same order.
    for (int lColumn = 0; lColumn < TMemTable::colCount; ++lColumn)
        EXPECT_EQ(TMemTable::ColumnLabel(lColumn), lLabels[lColumn]);
    EXPECT_EQ(TMemTable::ColumnLabel(TMemTable::colCount), QString());
}

// Random stores and deletes against a brute-force reference: order, FindKey,
// RecNo after Delete, FreeIDCount and FreeID.
TEST(TableRandomTest, MatchesReference)
{
    TMemTable lTable("mtRequest");
    lTable.CreateDataSet();
    // The fixed seed makes each run draw the same numbers, so a failure can be repeated.
    std::mt19937 lRandom(12345);
    // Reference: rows in table order as (ID, serial number); the serial number is
    // also the content type, and the table's own Serial of each row is kept apart.
    std::vector<std::pair<int32_t, int>> lRows;
    std::map<int, uint64_t> lTableSerials;
    std::vector<std::pair<int32_t, uint64_t>> lDeleted;
    int lSerial = 0;
    // A narrow ID range now and then so that equal IDs are frequent.
    auto lDrawID = [&](int pRound) {
        const int32_t lRange = pRound % 2 ? 300 : TMemTable::cIDLimit;
        return std::uniform_int_distribution<int32_t>(0, lRange - 1)(lRandom);
    };
    // Works out the free IDs by marking the used ones and compares a random sample plus both ends.
    // lFree cannot be empty, which size() - 1 relies on: six rounds of 3000 steps store at most
    // 18000 rows against 99999 IDs. An ASSERT in a lambda leaves only the lambda, so the test
    // itself would carry on after a failure.
    auto lCheckFree = [&] {
        std::vector<bool> lUsed(TMemTable::cIDLimit);
        for (const auto &lRow : lRows)
            lUsed[lRow.first] = true;
        std::vector<int32_t> lFree;
        for (int32_t lID = 0; lID < TMemTable::cIDLimit; ++lID)
            if (!lUsed[lID])
                lFree.push_back(lID);
        ASSERT_EQ(lTable.FreeIDCount(), int32_t(lFree.size()));
        for (int lProbe = 0; lProbe < 200; ++lProbe) {
            const auto lK
                = std::uniform_int_distribution<std::size_t>(0, lFree.size() - 1)(lRandom);
            ASSERT_EQ(lTable.FreeID(int32_t(lK)), lFree[lK]);
        }
        ASSERT_EQ(lTable.FreeID(0), lFree.front());
        ASSERT_EQ(lTable.FreeID(int32_t(lFree.size() - 1)), lFree.back());
    };

    for (int lRound = 0; lRound < 6; ++lRound) {
        for (int lStep = 0; lStep < 3000; ++lStep) {
            // An empty reference forces a store, which also keeps the modulo by its size in the
            // other branch from dividing by zero. Otherwise about two steps in three store, so the
            // table grows from round to round.
            const bool lStore = lRows.empty() || lRandom() % 3 != 0;
            if (lStore) {
                const int32_t lID = lDrawID(lRound);
                lTable.AppendRow(lID, "", QString::number(lSerial), {});
                // upper_bound gives the place behind the last equal ID, the same rule the table
                // follows. The rank is taken from it before the insertion below, which invalidates
                // the iterator.
                auto lAt = std::upper_bound(lRows.begin(), lRows.end(), lID,
                    [](int32_t pID, const auto &pRow) { return pID < pRow.first; });
                const int lRank = int(lAt - lRows.begin());
                const uint64_t lTableSerial = lTable.Row(lRank).Serial;
                // Serials grow with every row stored, whatever its place.
                ASSERT_TRUE(lTableSerials.empty() || lTableSerial > lTableSerials.rbegin()->second);
                // Entries stay here after their row is deleted, so the check above compares with
                // the newest row ever stored, not just with those still present.
                lTableSerials[lSerial] = lTableSerial;
                lRows.insert(lAt, { lID, lSerial++ });
                ASSERT_EQ(lTable.RecNo(), lRank);
            } else {
                const int lRank = int(lRandom() % lRows.size());
                lTable.SetRecNo(lRank);
                // ID and serial are noted before Delete, while the row can still be read; the end
                // of each round looks them up again.
                lDeleted.emplace_back(lRows[lRank].first, lTable.Row(lRank).Serial);
                lTable.Delete();
                lRows.erase(lRows.begin() + lRank);
                // The following row moves into the gap, so the index stays; past the end it
                // becomes the last row. Deleting index 4 of 5 rows gives 3, and deleting the only
                // row gives -1, no current row.
                const int lExpected = lRank < int(lRows.size()) ? lRank : int(lRows.size()) - 1;
                ASSERT_EQ(lTable.RecNo(), lExpected);
            }
            if (lStep % 100 == 0) {
                const int32_t lID = lDrawID(lRound);
                // lower_bound gives the first of the equal IDs, which is the row FindKey must
                // choose.
                auto lFirst = std::lower_bound(lRows.begin(), lRows.end(), lID,
                    [](const auto &pRow, int32_t pID) { return pRow.first < pID; });
                const int lBefore = lTable.RecNo();
                const bool lFound = lFirst != lRows.end() && lFirst->first == lID;
                ASSERT_EQ(lTable.FindKey(lID), lFound);
                if (lFound) {
                    ASSERT_EQ(lTable.RecNo(), int(lFirst - lRows.begin()));
                    ASSERT_EQ(lTable.FieldCONTENT_TYPE(), QString::number(lFirst->second));
                } else {
                    ASSERT_EQ(lTable.RecNo(), lBefore);
                }
            }
        }
        ASSERT_EQ(lTable.RecordCount(), int(lRows.size()));
        for (int lIndex = 0; lIndex < int(lRows.size()); ++lIndex) {
            ASSERT_EQ(lTable.Row(lIndex).ID, lRows[lIndex].first);
            ASSERT_EQ(lTable.Row(lIndex).CONTENT_TYPE, QByteArray::number(lRows[lIndex].second));
            const uint64_t lTableSerial = lTableSerials.at(lRows[lIndex].second);
            ASSERT_EQ(lTable.Row(lIndex).Serial, lTableSerial);
            ASSERT_EQ(lTable.IndexOf(lRows[lIndex].first, lTableSerial), lIndex);
        }
        // Rows deleted in earlier rounds are looked up again too, and must stay unfound even where
        // another row with the same ID exists.
        for (const auto &[lID, lTableSerial] : lDeleted)
            ASSERT_EQ(lTable.IndexOf(lID, lTableSerial), -1);
        // Newest first: the rows in the order stored, whatever their IDs.
        std::vector<int> lNewestFirst;
        for (const auto &lRow : lRows)
            lNewestFirst.push_back(lRow.second);
        // The reference numbers rise by one with each store, so sorting them downwards gives the
        // newest first.
        std::sort(lNewestFirst.begin(), lNewestFirst.end(), std::greater<>());
        for (int lRank = 0; lRank < int(lNewestFirst.size()); ++lRank)
            ASSERT_EQ(
                lTable.NewestRow(lRank).CONTENT_TYPE, QByteArray::number(lNewestFirst[lRank]));
        lCheckFree();
    }
}

TEST(TableRandomTest, FreeIDsNearlyFull)
{
    // Every ID used but a few: FreeID must find them exactly.
    TMemTable lTable("mtRequest");
    lTable.CreateDataSet();
    // A std::set iterates in ascending order, which is the order FreeID counts in, so the loop
    // below can pair each hole with its index. The holes include both ends of the range and
    // several neighbouring IDs.
    const std::set<int32_t> lHoles
        = { 0, 1, 17, 63, 64, 2047, 2048, 65535, 65536, 65537, 99967, 99968, 99997, 99998 };
    for (int32_t lID = 0; lID < TMemTable::cIDLimit; ++lID)
        if (!lHoles.count(lID))
            lTable.AppendRow(lID, "", "", {});
    ASSERT_EQ(lTable.FreeIDCount(), int32_t(lHoles.size()));
    int32_t lIndex = 0;
    for (int32_t lHole : lHoles)
        EXPECT_EQ(lTable.FreeID(lIndex++), lHole);
    // The 14 holes have the indexes 0 to 13, so 14 is the first one out of range.
    EXPECT_EQ(ErrorOf([&] { lTable.FreeID(int32_t(lHoles.size())); }),
        "mtRequest: Free ID index 14 is out of range");
    // The table holds 99999 - 14 = 99985 rows, so this index lies beyond the last row.
    EXPECT_EQ(ErrorOf([&] { lTable.Row(TMemTable::cIDLimit); }),
        "mtRequest: List index out of bounds (99999)");
}
