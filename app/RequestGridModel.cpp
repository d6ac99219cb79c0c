#include "RequestGridModel.h"

#include "MemTable.h"

TRequestGridModel::TRequestGridModel(TMemTable *pTable, QObject *pParent)
    : QAbstractTableModel(pParent)
    , FTable(pTable)
{
    connect(pTable, &QAbstractItemModel::dataChanged, this,
        [this](const QModelIndex &pTopLeft, const QModelIndex &pBottomRight) {
            if (pTopLeft.row() < FRows)
                emit dataChanged(index(pTopLeft.row(), pTopLeft.column()),
                    index(std::min(pBottomRight.row(), FRows - 1), pBottomRight.column()));
        });
    connect(pTable, &QAbstractItemModel::headerDataChanged, this,
        &QAbstractItemModel::headerDataChanged);
    const auto lRowsChanged = [this] {
        FRowsChanged = true;
    };
    connect(pTable, &QAbstractItemModel::rowsInserted, this, lRowsChanged);
    connect(pTable, &QAbstractItemModel::rowsRemoved, this, lRowsChanged);
    connect(pTable, &QAbstractItemModel::modelReset, this, lRowsChanged);
}

void TRequestGridModel::CatchUp()
{
    if (!FRowsChanged)
        return;
    FRowsChanged = false;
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
    if (FRows > 0)
        emit dataChanged(index(0, 0), index(FRows - 1, columnCount() - 1));
}

int TRequestGridModel::rowCount(const QModelIndex &pParent) const
{
    return pParent.isValid() ? 0 : FRows;
}

int TRequestGridModel::columnCount(const QModelIndex &pParent) const
{
    return FTable->columnCount(pParent);
}

QVariant TRequestGridModel::data(const QModelIndex &pIndex, int pRole) const
{
    // Between a change of the table and the next CatchUp a row may be gone.
    if (!pIndex.isValid() || pIndex.row() >= FTable->rowCount())
        return QVariant();
    return FTable->data(FTable->index(pIndex.row(), pIndex.column()), pRole);
}

QVariant TRequestGridModel::headerData(int pSection, Qt::Orientation pOrientation, int pRole) const
{
    if (pOrientation != Qt::Vertical)
        return FTable->headerData(pSection, pOrientation, pRole);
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
    return FTable->flags(FTable->index(pIndex.row(), pIndex.column()));
}
