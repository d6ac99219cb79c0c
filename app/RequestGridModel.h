#pragma once

#include "RequestStore.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <QAbstractTableModel>
#include <QElapsedTimer>
#include <QTimer>

// The request table as the grid shows it: the four shown columns (BASE64 has none,
// so neither the view nor an assistive tool ever reaches a row's Base64 text; MENSAGEM
// shows the same hint in every row), and the indicator column (the vertical header)
// marking the table's current row.
//
// The table is shared data that connection threads change under the table's lock,
// and the model lives on the UI thread. It follows the table at display rate, not
// per table step. A change of the table (rows stored or deleted, the table opened or
// closed, the current row moved), on whatever thread, posts one notice to the model
// unless one is already on its way; the notice schedules one catch-up: at once when
// the last one is at least a frame (cFrameMs) old, else when that frame is over. So
// under load many steps share one notice, one catch-up and one repaint, and after the
// load the grid shows the table exactly within a frame. A catch-up reads under the
// lock what changed (the change counter, the first changed position, the row count,
// the current row) and the cells of a block of rows around the current row, which
// the view shows after the catch-up, lets the lock go, and announces it: the rows
// stored and deleted where they went (or, after many, the row count difference added
// or removed at the end in one step and the rows from the first changed position on
// as changed; a view only repaints what it shows), the indicator moved from its old
// row to the new one. It costs what changed and the block, never the rows stored. A
// row painted outside the block is read with a block of its own, in one more step.
class TRequestGridModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum TColumn { gcolID, gcolTYPE_BITMAP, gcolCONTENT_TYPE, gcolMENSAGEM, gcolCount };
    // The shortest time between two catch-ups: one frame at 60 Hz.
    static constexpr int cFrameMs = 16;
    // The rows read in one step for the cells: more than a window shows.
    static constexpr int cBlockRows = 256;

    // Each read of the table is one step of pStore.
    TRequestGridModel(TRequestStore &pStore, QObject *pParent);
    ~TRequestGridModel() override;

    // Brings the grid up to the table now (nothing when it is already); a scheduled
    // catch-up is then dropped.
    void CatchUp();
    // A change of the table has been noticed, or is on its way to be, and no
    // catch-up has read it yet.
    bool CatchUpPending() const;
    // True while CatchUp runs: the view's own reactions then (its current index moved
    // by removed rows) are no moves of the operator.
    bool CatchingUp() const { return FCatchingUp; }
    // The table's current row at the last catch-up, whose indicator was announced.
    int IndicatorRow() const { return FIndicatorRow; }
    // Which stored row that was (nothing when none was current): the row the grid
    // shows as current until the next catch-up, wherever the table has moved since.
    std::optional<std::pair<int32_t, uint64_t>> IndicatorRowKey() const { return FIndicatorKey; }
    // The table's column shown in pColumn of the grid.
    static int TableColumn(int pColumn);

    int rowCount(const QModelIndex &pParent = QModelIndex()) const override;
    int columnCount(const QModelIndex &pParent = QModelIndex()) const override;
    QVariant data(const QModelIndex &pIndex, int pRole = Qt::DisplayRole) const override;
    QVariant headerData(
        int pSection, Qt::Orientation pOrientation, int pRole = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &pIndex) const override;

signals:
    // Emitted at the end of every catch-up with the table's current row (-1 for none):
    // the view moves its current index there.
    void CaughtUp(int pRecNo);

private:
    // Any thread, under the table's lock: the table changed.
    void TableChanged();
    // UI thread: a notice arrived.
    void Schedule();

    // Takes in what a snapshot says.
    void Note(const TGridSnapshot &pSnapshot);
    // Announces the rows stored and deleted one by one; false, announcing nothing, when
    // they cannot be replayed on the rows the view knows.
    bool Replay(const TTableChanges &pChanges);
    // Where pRow of the rows the view knows stands in the table read: after the changes
    // still to be announced in a replay; -1 for a row that one of them deletes.
    int TableRow(int pRow) const;
    // The cells' row at pRow, read with its block when it is not at hand; nullptr past
    // the table's end (a row gone since the last catch-up).
    const TGridRow *CachedRow(int pRow) const;

    TRequestStore &FStore;
    int FRows = 0;
    int FIndicatorRow = -1;
    std::optional<std::pair<int32_t, uint64_t>> FIndicatorKey;
    // The table's change counter at the last catch-up.
    uint64_t FSeenChanges = 0;
    // A notice is posted, or a catch-up is scheduled, and no catch-up has read the
    // table since: further changes need no notice of their own.
    std::atomic<bool> FNoticed { false };
    bool FCatchingUp = false;
    // While a replay announces rows one by one, the changes not yet announced (from
    // FReplayed on), so that each row reads as it stood between two of them.
    const std::vector<TRowChange> *FReplaying = nullptr;
    std::size_t FReplayed = 0;
    // The block of rows the cells come from, from FBlockFirst on.
    mutable int FBlockFirst = 0;
    mutable std::vector<TGridRow> FBlock;
    QTimer FTimer;
    QElapsedTimer FSinceCatchUp;
};
