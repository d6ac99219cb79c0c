#pragma once

#include "MemTable.h"
#include "MemoryBudget.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include <QByteArray>
#include <QString>

// A row as taken out of the table: it stays valid whatever happens to the table.
struct TTakenRow
{
    int32_t ID = 0;
    uint64_t Serial = 0;
    QByteArray Base64;
    // The stored content type, trimmed (possibly empty).
    QString ContentType;
};

// A row's short columns as the grid shows them, Windows-1252 bytes shared with the table.
struct TGridRow
{
    int32_t ID = 0;
    QByteArray TypeBitmap;
    QByteArray ContentType;
};

// What the grid needs to catch up with the table, read in one step.
struct TGridSnapshot
{
    uint64_t ChangeCount = 0;
    int Rows = 0;
    // The rows stored and deleted since the last snapshot.
    TTableChanges Changes;
    // The current row (-1: none) and which stored row it is.
    int RecNo = -1;
    int32_t CurrentID = 0;
    uint64_t CurrentSerial = 0;
    // The short columns of the rows from BlockFirst on in table order, as they stand in
    // this snapshot: around the current row, which the grid shows after catching up.
    int BlockFirst = 0;
    std::vector<TGridRow> Block;
};

// One row as a list of the rows shows it: what the grid shows, and the size of the picture
// instead of its text.
struct TRowSummary
{
    int32_t ID = 0;
    uint64_t Serial = 0;
    QString TypeBitmap;
    // The stored content type, trimmed (possibly empty).
    QString ContentType;
    // The bytes of the picture its text holds.
    qint64 Size = 0;
};

// A page of the rows, newest first, with what tells a poller whether to read again.
struct TRowPage
{
    // Whether the table is open (the server runs).
    bool Active = false;
    // The rows stored now.
    int Total = 0;
    // Grows with every row stored or deleted and every Start and Stop (TMemTable's
    // RowChangeCount): the same count means the same rows.
    uint64_t Changes = 0;
    std::vector<TRowSummary> Rows;
};

// What keeps a looked-up row's share of the memory budget counted while an answer still
// shares the row's text (see TRequestStore::FindRequest). Copies keep the same hold.
using TRowHold = std::shared_ptr<const void>;

// The request table with its lock and its share of the memory budget. The routes'
// connection threads and the window use it alike, through the named steps below and
// nothing else: each takes FLock once, for its whole run, and none waits for another
// thread, so nobody ever holds FLock across a message box, an event loop or another step.
class TRequestStore
{
public:
    // pBudget: the budget the table's rows are charged to (the server's).
    explicit TRequestStore(TMemoryBudget &pBudget);
    ~TRequestStore();
    TRequestStore(const TRequestStore &) = delete;
    TRequestStore &operator=(const TRequestStore &) = delete;

    TMemoryBudget &Budget() const { return FBudget; }

    // Opens the table empty; Close discards every row and gives their share back (a row's
    // when its last hold ends, as Delete does).
    void Open();
    void Close();
    bool Active();
    // The rows stored.
    int RowCount();

    // Stores pBase64 (an upload's Base64 text, shared, not copied) with pContentType
    // under a new ID that no stored row holds, drawn uniformly among the free ones, so
    // a GET always finds the upload that received it. The row becomes current. Its
    // text's share of the budget moves to the table's from pFrom (the reservation of
    // the request or the window store that made it), in the same step, so that no
    // other request sees it counted twice or not at all; without pFrom it is memory
    // held already and taken whatever the limit. Returns the ID.
    int32_t AddRequest(const QString &pContentType, QByteArray pBase64, TMemoryReservation *pFrom);
    // The Base64 text stored under pID (empty when none) and its content type; a row
    // found becomes current. With pHold, a row found also gets a hold, given there: while
    // any hold of the row lasts, its share of the budget stays counted, also after the row
    // is deleted or the table closed, since whoever holds it still holds the text (an
    // answer being sent). The last hold to end gives a deleted row's share back. Every hold
    // ends before the store does (the connections are joined first).
    QByteArray FindRequest(int32_t pID, QString &pContentType, TRowHold *pHold = nullptr);

    // The current row; nothing when no row is current. The content type is the one
    // stored, trimmed (possibly empty).
    std::optional<TTakenRow> TakeCurrent();
    // The row at pRecNo in table order becomes current and is taken; a pRecNo outside the
    // rows leaves the current row where it is and takes that.
    std::optional<TTakenRow> TakeAt(int pRecNo);
    // The first row stored under pID becomes current and is taken; nothing when no row
    // has that ID (the current row stays).
    std::optional<TTakenRow> TakeByID(int32_t pID);
    // The row stored as pSerial under pID, nothing when it has gone; the current row
    // stays where it is. With pHold, a row found also gets a hold, as FindRequest gives
    // one, for an answer that sends the row's picture or text.
    std::optional<TTakenRow> Take(int32_t pID, uint64_t pSerial, TRowHold *pHold = nullptr);
    // Makes the row stored as pSerial under pID current; false when it has gone.
    bool MakeCurrent(int32_t pID, uint64_t pSerial);
    // Deletes the row stored as pSerial under pID, wherever it stands, and gives its
    // share back, or leaves it counted until the row's last hold ends (FindRequest); false
    // when it has gone already.
    bool Delete(int32_t pID, uint64_t pSerial);
    // Moves the current row to pRecNo (-1: none; ignored outside the rows).
    void MoveTo(int pRecNo);
    // What changed since the last snapshot, for the one grid that follows the table, with
    // at most pBlockRows rows around the current row (from a quarter of them above it), or
    // from pBlockFirst on when no row is current: the rows a grid that shows the current
    // row paints next, read in the same step.
    TGridSnapshot Snapshot(int pBlockFirst = 0, int pBlockRows = 0);
    // The short columns of the rows from pFirst on in table order, at most pCount of them
    // (fewer past the end).
    std::vector<TGridRow> GridRows(int pFirst, int pCount);
    // The grid that follows the table starts: pOnChange is called after every change
    // (on the changing thread, under FLock; nullptr: no more) and the table's state
    // now is returned, in the same step, so no change falls between the two.
    TGridSnapshot Follow(std::function<void()> pOnChange);

    // At most pLimit rows, newest first, after the pOffset newest (an offset past the rows
    // gives none), with the totals; pLimit 0 gives the totals alone. No text is copied:
    // the step reads pLimit rows and a few counts, whatever the table holds.
    TRowPage ListNewest(int pOffset, int pLimit);

private:
    // Tests set up rows that no step makes (chosen IDs, IDs shared by two rows) on the
    // table itself.
    friend class TRequestStoreTestAccess;

    // Brings the table's share to its rows' texts (FLock held); see AddRequest.
    void ChargeTable(TMemoryReservation *pFrom);
    TTakenRow RowAt(int pIndex) const;
    // The current row (FLock held).
    std::optional<TTakenRow> CurrentRow() const;
    // Where the row stored as pSerial under pID stands; -1 when it has gone (FLock held).
    int IndexOf(int32_t pID, uint64_t pSerial) const;
    TGridSnapshot SnapshotHeld();
    // Appends the short columns of the rows from pFirst on, at most pCount of them, to pRows
    // (FLock held).
    void ReadGridRows(int pFirst, int pCount, std::vector<TGridRow> &pRows) const;

    class THold;
    // Gives pHold the hold pNew (made before FLock was taken) of pRow (FLock held).
    void HoldRow(const TRequestRow &pRow, std::shared_ptr<THold> pNew, TRowHold &pHold);
    // The lookups that hold a row (FindRequest), kept only for rows that have some, so a
    // table of many rows costs nothing for them.
    struct THeldRow
    {
        std::uint32_t Holds = 0;
        // The size of the row's text, its share of the budget.
        std::uint64_t Bytes = 0;
        // Whether the row has left the table, its share moved to FAnswered.
        bool Gone = false;
    };
    // A held row leaves the table: its share moves from the table's to FAnswered (FLock held).
    void KeepForAnswers(THeldRow &pRow);
    // One hold of the row stored as pSerial ends (takes FLock).
    void EndHold(std::uint64_t pSerial);

    TMemoryBudget &FBudget;
    std::mutex FLock;
    std::unique_ptr<TMemTable> FTable;
    // What the table's rows hold of the budget (guarded by FLock).
    TMemoryReservation FTableShare;
    // Held rows by serial number, and what the rows among them that have left the table
    // still hold of the budget: no longer stored data, but memory that answers hold until
    // they end, as requests in flight do (both guarded by FLock).
    std::unordered_map<std::uint64_t, THeldRow> FHeldRows;
    TMemoryReservation FAnswered;
};
