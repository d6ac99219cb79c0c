#pragma once

#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <QByteArray>
#include <QString>

// One stored upload. Text columns hold Windows-1252 bytes, already cut to their
// width; BASE64 holds the bytes of the Base64 text (implicitly shared, never copied).
struct TRequestRow
{
    // The row's own identity: given when the row is stored, never given again by
    // the same table (not even after Close), so it tells apart rows whose columns
    // are all equal.
    uint64_t Serial = 0;
    int32_t ID = 0;
    QByteArray TYPE_BITMAP;
    QByteArray CONTENT_TYPE;
    QByteArray BASE64;
};

// A row stored or deleted, as a view replays it: its index right after it was stored, or
// right before it was deleted.
struct TRowChange
{
    bool Stored = false;
    int Index = 0;
};

// What changed since a view last asked (TMemTable::TakeChanges).
struct TTableChanges
{
    // The lowest row index whose content may differ (every later row may differ too;
    // INT_MAX when none).
    int FirstChanged = INT_MAX;
    // The rows stored and deleted, in order, when the view can replay them one by one;
    // when it cannot (the table was opened or closed, or more rows came and went than a
    // view replays one by one), Replayable is false and only FirstChanged tells.
    bool Replayable = true;
    std::vector<TRowChange> Rows;
};

// The in-memory request table: the stored columns (ID, TYPE_BITMAP, CONTENT_TYPE,
// BASE64; MENSAGEM is a label only, the same text for every row, which a view shows), rows in
// ascending ID order with equal IDs in the order stored, one current row shared by every user. IDs
// live in [0, cIDLimit). Every error it raises reads "<name>: <message>".
//
// Plain data: it has no lock and no thread of its own, so its user guards every
// call with one lock (the request store's FLock) and any thread may then use it. A view
// follows it by asking what changed (ChangeCount, TakeFirstChanged) rather than by
// being told: the table never calls into a view, which may live on another thread.
class TMemTable
{
public:
    static constexpr int32_t cIDLimit = 99999;
    static constexpr int cTypeBitmapWidth = 50;
    static constexpr int cContentTypeWidth = 100;
    // Rows stored and deleted beyond this many since a view last asked are not replayed:
    // a view pays for each row it is told of (a header of 99,999 rows moves its sections),
    // so beyond a few, one change at the end and a repaint of what it shows cost less.
    static constexpr int cMaxReplayed = 4;
    enum TColumn { colID, colTYPE_BITMAP, colCONTENT_TYPE, colBASE64, colMENSAGEM, colCount };

    // Called after every change counted by ChangeCount, on the thread that made the
    // change and within its lock. It must be short; it may read the table, never change it.
    using TChangeEvent = std::function<void()>;

    explicit TMemTable(const QString &pName);
    ~TMemTable();
    TMemTable(const TMemTable &) = delete;
    TMemTable &operator=(const TMemTable &) = delete;

    QString Name() const;
    void SetOnChange(TChangeEvent pEvent);

    // The column's display label ("ID", "TYPE BITMAP", ...); empty outside the columns.
    static QString ColumnLabel(int pColumn);

    // Opens the table empty, no current row. Fails on an open table with
    // "Cannot perform this operation on an open dataset".
    void CreateDataSet();
    // Discards every row and closes; does nothing on a closed table.
    void Close();
    bool Active() const;
    int RecordCount() const;
    // The bytes of the BASE64 texts of every stored row (0 when closed).
    qint64 Base64Bytes() const;

    // Stores a whole row at its place in the ID order (after equal IDs) and makes
    // it current; text columns are converted to Windows-1252 ("?" for a missing
    // character) and cut to their width. All or nothing. Fails on a closed table
    // ("Cannot perform this operation on a closed dataset") or for an ID outside
    // [0, cIDLimit).
    void AppendRow(
        int32_t pID, const QString &pTypeBitmap, const QString &pContentType, QByteArray pBase64);

    // The first row (in table order) with that ID becomes current: true. None:
    // false, the current row stays. Fails on a closed table.
    bool FindKey(int32_t pID);

    // Removes the current row; the next row (else the previous) becomes current.
    // Does nothing without a current row.
    void Delete();

    // Index of the current row in table order, -1 for none.
    int RecNo() const;
    // Moves the current row (-1 clears it); out-of-range indices are ignored.
    void SetRecNo(int pRecNo);

    // Reads of the current row: 0 / empty without one.
    int32_t FieldID() const;
    QString FieldTYPE_BITMAP() const;
    QString FieldCONTENT_TYPE() const;
    QByteArray FieldBASE64() const;

    // The row at pIndex in table order (fails outside [0, RecordCount())). The
    // reference holds until the next change of the table.
    const TRequestRow &Row(int pIndex) const;

    // Index in table order of the row stored under pID with serial number pSerial,
    // -1 when no stored row is that one (it was deleted, or the table closed).
    // Logarithmic in the rows, plus the rows that share pID.
    int IndexOf(int32_t pID, uint64_t pSerial) const;

    // The row stored pRank-th before the newest (0: the newest), counting only the rows
    // stored now (fails outside [0, RecordCount())): the table in the order stored, newest
    // first, whatever the IDs. The reference holds until the next change of the table.
    // Logarithmic in the rows, plus the rows that share its ID.
    const TRequestRow &NewestRow(int pRank) const;

    // IDs in [0, cIDLimit) that no stored row holds, and the pIndex-th of them in
    // ascending order (0 <= pIndex < FreeIDCount()). The count is constant time; the
    // search reads a few hundred bytes in order.
    int32_t FreeIDCount() const;
    int32_t FreeID(int32_t pIndex) const;

    // What changed, for a view that catches up now and then. ChangeCount grows by
    // one with every change a view shows: a row stored or deleted, the table opened
    // or closed, the current row moved (a FindKey or SetRecNo that leaves it where it
    // was is no change). TakeChanges gives what changed since the last call and starts
    // afresh: it serves one view. Both constant time (at most cMaxReplayed rows).
    uint64_t ChangeCount() const;
    TTableChanges TakeChanges();
    // Grows by one with every change of the rows themselves: a row stored or deleted, the
    // table opened or closed (a move of the current row is none). Constant time.
    uint64_t RowChangeCount() const;

private:
    struct TData;
    std::unique_ptr<TData> FData;
};
