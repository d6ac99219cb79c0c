#pragma once

#include <QAbstractTableModel>
#include <QElapsedTimer>
#include <QTimer>

class TMemTable;

// The request table as the grid shows it: the four shown columns (BASE64 has none,
// so neither the view nor an assistive tool ever reaches a row's Base64 text), and
// the indicator column (the vertical header) marking the table's current row.
//
// The model follows the table at display rate, not per table step. A change of the
// table (rows stored or deleted, the table opened or closed, the current row moved)
// schedules one catch-up: at the next pass of the event loop when the last one is at
// least a frame (cFrameMs) old, else when that frame is over. So under load many steps
// share one catch-up and one repaint, and after the load the grid shows the table
// exactly within a frame. A catch-up costs what changed, never the rows stored: the
// row count difference is added or removed at the end in one step, the rows from the
// first changed position on are announced as changed (a view only repaints what it
// shows), and the indicator moves from its old row to the new one. Until then the
// grid reads the table's rows by position, at most a frame late.
class TRequestGridModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum TColumn { gcolID, gcolTYPE_BITMAP, gcolCONTENT_TYPE, gcolMENSAGEM, gcolCount };
    // The shortest time between two catch-ups: one frame at 60 Hz.
    static constexpr int cFrameMs = 16;

    TRequestGridModel(TMemTable *pTable, QObject *pParent);

    // Brings the grid up to the table now (nothing when it is already); a scheduled
    // catch-up is then dropped.
    void CatchUp();
    // A catch-up is scheduled and has not run yet.
    bool CatchUpPending() const;
    // True while CatchUp runs: the view's own reactions then (its current index moved
    // by removed rows) are no moves of the operator.
    bool CatchingUp() const { return FCatchingUp; }
    // The table's current row at the last catch-up, whose indicator was announced.
    int IndicatorRow() const { return FIndicatorRow; }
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
    void Schedule();
    void RowsChangedFrom(int pRow);

    TMemTable *FTable;
    int FRows = 0;
    int FIndicatorRow = -1;
    // The first row position whose content may differ from what the grid last showed;
    // INT_MAX when none.
    int FFirstChanged;
    bool FChanged = false;
    bool FCatchingUp = false;
    QTimer FTimer;
    QElapsedTimer FSinceCatchUp;
};
