#include "RequestGridModel.h"

#include "MemTable.h"

#include <algorithm>
#include <climits>

namespace {

// The table's column behind each grid column.
constexpr int cTableColumns[TRequestGridModel::gcolCount] = { TMemTable::colID,
    TMemTable::colTYPE_BITMAP, TMemTable::colCONTENT_TYPE, TMemTable::colMENSAGEM };

} // namespace

TRequestGridModel::TRequestGridModel(TMemTable *pTable, QObject *pParent)
    : QAbstractTableModel(pParent)
    , FTable(pTable)
    , FFirstChanged(INT_MAX)
{
    FTimer.setSingleShot(true);
    FTimer.setTimerType(Qt::PreciseTimer);
    connect(&FTimer, &QTimer::timeout, this, &TRequestGridModel::CatchUp);
    connect(pTable, &QAbstractItemModel::headerDataChanged, this,
        [this](Qt::Orientation pOrientation, int, int) {
            if (pOrientation == Qt::Horizontal && columnCount() > 0)
                emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
        });
    connect(pTable, &QAbstractItemModel::rowsInserted, this,
        [this](const QModelIndex &, int pFirst, int) { RowsChangedFrom(pFirst); });
    connect(pTable, &QAbstractItemModel::rowsRemoved, this,
        [this](const QModelIndex &, int pFirst, int) { RowsChangedFrom(pFirst); });
    connect(pTable, &QAbstractItemModel::modelReset, this, [this] { RowsChangedFrom(0); });
    connect(pTable, &TMemTable::CurrentChanged, this, &TRequestGridModel::Schedule);
}

int TRequestGridModel::TableColumn(int pColumn)
{
    return pColumn >= 0 && pColumn < gcolCount ? cTableColumns[pColumn] : -1;
}

void TRequestGridModel::RowsChangedFrom(int pRow)
{
    FFirstChanged = std::min(FFirstChanged, pRow);
    Schedule();
}

void TRequestGridModel::Schedule()
{
    FChanged = true;
    if (FTimer.isActive())
        return;
    const qint64 lSince = FSinceCatchUp.isValid() ? FSinceCatchUp.elapsed() : cFrameMs;
    FTimer.start(static_cast<int>(std::max<qint64>(0, cFrameMs - lSince)));
}

bool TRequestGridModel::CatchUpPending() const
{
    return FTimer.isActive();
}

void TRequestGridModel::CatchUp()
{
    FTimer.stop();
    if (!FChanged)
        return;
    FChanged = false;
    FCatchingUp = true;
    const int lRows = FTable->rowCount();
    if (lRows > FRows) {
        beginInsertRows(QModelIndex(), FRows, lRows - 1);
        FRows = lRows;
        endInsertRows();
    } else if (lRows < FRows) {
        beginRemoveRows(QModelIndex(), lRows, FRows - 1);
        FRows = lRows;
        endRemoveRows();
    }
    // Rows stored or deleted before the end moved every later row down or up.
    if (FFirstChanged < FRows)
        emit dataChanged(index(FFirstChanged, 0), index(FRows - 1, gcolCount - 1));
    FFirstChanged = INT_MAX;
    // Only the indicator's old and new rows change; naming the whole range would make
    // the view look at every row.
    const int lOld = FIndicatorRow;
    FIndicatorRow = FTable->RecNo();
    for (const int lRow : { lOld, FIndicatorRow })
        if (lRow >= 0 && lRow < FRows)
            emit headerDataChanged(Qt::Vertical, lRow, lRow);
    FCatchingUp = false;
    FSinceCatchUp.start();
    emit CaughtUp(FIndicatorRow);
}

int TRequestGridModel::rowCount(const QModelIndex &pParent) const
{
    return pParent.isValid() ? 0 : FRows;
}

int TRequestGridModel::columnCount(const QModelIndex &pParent) const
{
    return pParent.isValid() ? 0 : gcolCount;
}

QVariant TRequestGridModel::data(const QModelIndex &pIndex, int pRole) const
{
    // Until the next catch-up a row may be gone.
    if (!pIndex.isValid() || pIndex.row() >= FTable->rowCount())
        return QVariant();
    return FTable->data(FTable->index(pIndex.row(), TableColumn(pIndex.column())), pRole);
}

QVariant TRequestGridModel::headerData(int pSection, Qt::Orientation pOrientation, int pRole) const
{
    if (pOrientation == Qt::Horizontal)
        return FTable->headerData(TableColumn(pSection), pOrientation, pRole);
    if (pRole == Qt::DisplayRole)
        return pSection == FTable->RecNo() ? QStringLiteral("\u25B6") : QString();
    if (pRole == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::AlignCenter);
    return {};
}

Qt::ItemFlags TRequestGridModel::flags(const QModelIndex &pIndex) const
{
    if (!pIndex.isValid() || pIndex.row() >= FTable->rowCount())
        return Qt::NoItemFlags;
    return FTable->flags(FTable->index(pIndex.row(), TableColumn(pIndex.column())));
}
