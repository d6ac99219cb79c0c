#pragma once

#include <QAbstractTableModel>

class TMemTable;

// The request table as the grid shows it. Row changes of the table reach the grid
// in one step per pass of the event loop (CatchUp) rather than one per stored or
// deleted row: a Qt view does work in proportion to all its rows for each row
// inserted, which a burst of uploads would otherwise pay again and again. Until
// then the grid shows the table's rows by position, at most one pass late.
// The indicator column (the vertical header) marks the table's current row.
class TRequestGridModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    TRequestGridModel(TMemTable *pTable, QObject *pParent);

    // Brings the grid's row count up to the table's: the difference is added or
    // removed at the end and every row is announced as changed.
    void CatchUp();

    int rowCount(const QModelIndex &pParent = QModelIndex()) const override;
    int columnCount(const QModelIndex &pParent = QModelIndex()) const override;
    QVariant data(const QModelIndex &pIndex, int pRole = Qt::DisplayRole) const override;
    QVariant headerData(
        int pSection, Qt::Orientation pOrientation, int pRole = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &pIndex) const override;

private:
    TMemTable *FTable;
    int FRows = 0;
    // Rows of the table were added or removed since the last CatchUp.
    bool FRowsChanged = false;
};
