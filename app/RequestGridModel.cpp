#include "RequestGridModel.h"

#include "Cp1252.h"
#include "MemTable.h"

#include <algorithm>
#include <climits>

namespace {

// The table's column behind each grid column.
constexpr int cTableColumns[TRequestGridModel::gcolCount] = { TMemTable::colID,
    TMemTable::colTYPE_BITMAP, TMemTable::colCONTENT_TYPE, TMemTable::colMENSAGEM };

// What every row's MENSAGEM says: how to preview it.
const QString cMensagem
    = QStringLiteral("Duplo clique para fazer a decodificação Base64 para Bitmap.");

// A cell as the grid shows it: ID as a number, the texts decoded from Windows-1252.
QVariant CellOf(const TGridRow &pRow, int pColumn)
{
    switch (pColumn) {
    case TRequestGridModel::gcolID:
        return pRow.ID;
    case TRequestGridModel::gcolTYPE_BITMAP:
        return FromCp1252(pRow.TypeBitmap);
    case TRequestGridModel::gcolCONTENT_TYPE:
        return FromCp1252(pRow.ContentType);
    case TRequestGridModel::gcolMENSAGEM:
        return cMensagem;
    default:
        return {};
    }
}

} // namespace

TRequestGridModel::TRequestGridModel(TRequestStore &pStore, QObject *pParent)
    : QAbstractTableModel(pParent)
    , FStore(pStore)
{
    FTimer.setSingleShot(true);
    FTimer.setTimerType(Qt::PreciseTimer);
    connect(&FTimer, &QTimer::timeout, this, &TRequestGridModel::CatchUp);
    const TGridSnapshot lSnapshot = FStore.Follow([this] { TableChanged(); });
    FRows = lSnapshot.Rows;
    Note(lSnapshot);
}

TRequestGridModel::~TRequestGridModel()
{
    FStore.Follow(nullptr);
}

void TRequestGridModel::Note(const TGridSnapshot &pSnapshot)
{
    FSeenChanges = pSnapshot.ChangeCount;
    FIndicatorRow = pSnapshot.RecNo;
    FIndicatorKey.reset();
    if (pSnapshot.RecNo >= 0)
        FIndicatorKey.emplace(pSnapshot.CurrentID, pSnapshot.CurrentSerial);
}

int TRequestGridModel::TableColumn(int pColumn)
{
    return pColumn >= 0 && pColumn < gcolCount ? cTableColumns[pColumn] : -1;
}

void TRequestGridModel::TableChanged()
{
    // Posting is safe from any thread; a notice that arrives after the model has gone
    // is dropped with it.
    if (!FNoticed.exchange(true))
        QMetaObject::invokeMethod(this, &TRequestGridModel::Schedule, Qt::QueuedConnection);
}

void TRequestGridModel::Schedule()
{
    if (FTimer.isActive() || !FNoticed)
        return;
    const qint64 lSince = FSinceCatchUp.isValid() ? FSinceCatchUp.elapsed() : cFrameMs;
    if (lSince >= cFrameMs)
        CatchUp();
    else
        FTimer.start(static_cast<int>(cFrameMs - lSince));
}

bool TRequestGridModel::CatchUpPending() const
{
    return FNoticed || FTimer.isActive();
}

void TRequestGridModel::CatchUp()
{
    FTimer.stop();
    // Cleared before the table is read, so a change made after the read posts a notice.
    FNoticed = false;
    // The cells the view paints after this catch-up come from the block read in the same
    // step: one step of the store a frame.
    TGridSnapshot lSnapshot = FStore.Snapshot(FBlockFirst, cBlockRows);
    // Unchanged, the table is as the rows at hand show it, which are those the view shows.
    if (lSnapshot.ChangeCount == FSeenChanges)
        return;
    FBlockFirst = lSnapshot.BlockFirst;
    FBlock = std::move(lSnapshot.Block);
    const int lRows = lSnapshot.Rows;
    const int lFirstChanged = lSnapshot.Changes.FirstChanged;
    // The view's reactions below may read rows again; the table may have moved on
    // meanwhile, which the next catch-up shows.
    FCatchingUp = true;
    if (!Replay(lSnapshot.Changes)) {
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
        if (lFirstChanged < FRows)
            emit dataChanged(index(lFirstChanged, 0), index(FRows - 1, gcolCount - 1));
    }
    // Only the indicator's old and new rows change; naming the whole range would make
    // the view look at every row.
    const int lOld = FIndicatorRow;
    Note(lSnapshot);
    for (const int lRow : { lOld, FIndicatorRow })
        if (lRow >= 0 && lRow < FRows)
            emit headerDataChanged(Qt::Vertical, lRow, lRow);
    FCatchingUp = false;
    FSinceCatchUp.start();
    emit CaughtUp(FIndicatorRow);
}

bool TRequestGridModel::Replay(const TTableChanges &pChanges)
{
    if (!pChanges.Replayable)
        return false;
    int lRows = FRows;
    for (const TRowChange &lChange : pChanges.Rows) {
        if (lChange.Index < 0 || lChange.Index > lRows - (lChange.Stored ? 0 : 1))
            return false;
        lRows += lChange.Stored ? 1 : -1;
    }
    FReplaying = &pChanges.Rows;
    for (FReplayed = 0; FReplayed < pChanges.Rows.size();) {
        const TRowChange &lChange = pChanges.Rows[FReplayed];
        if (lChange.Stored) {
            beginInsertRows(QModelIndex(), lChange.Index, lChange.Index);
            ++FRows;
            ++FReplayed;
            endInsertRows();
        } else {
            beginRemoveRows(QModelIndex(), lChange.Index, lChange.Index);
            --FRows;
            ++FReplayed;
            endRemoveRows();
        }
    }
    FReplaying = nullptr;
    return true;
}

int TRequestGridModel::TableRow(int pRow) const
{
    if (!FReplaying)
        return pRow;
    for (std::size_t lAt = FReplayed; lAt < FReplaying->size(); ++lAt) {
        const TRowChange &lChange = (*FReplaying)[lAt];
        if (lChange.Stored && pRow >= lChange.Index)
            ++pRow;
        else if (!lChange.Stored && pRow == lChange.Index)
            return -1;
        else if (!lChange.Stored && pRow > lChange.Index)
            --pRow;
    }
    return pRow;
}

const TGridRow *TRequestGridModel::CachedRow(int pRow) const
{
    if (pRow < FBlockFirst || pRow >= FBlockFirst + static_cast<int>(FBlock.size())) {
        // Mostly the rows below the one asked for are painted next, some above it.
        FBlockFirst = std::max(0, pRow - cBlockRows / 4);
        FBlock = FStore.GridRows(FBlockFirst, cBlockRows);
        if (pRow >= FBlockFirst + static_cast<int>(FBlock.size()))
            return nullptr;
    }
    return &FBlock[static_cast<std::size_t>(pRow - FBlockFirst)];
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
    if (!pIndex.isValid() || pIndex.row() >= FRows || pIndex.column() >= gcolCount)
        return {};
    if (pRole == Qt::TextAlignmentRole) // numbers to the right, so that their digits line up
        return pIndex.column() == gcolID ? QVariant(int(Qt::AlignRight | Qt::AlignVCenter))
                                         : QVariant();
    if (pRole != Qt::DisplayRole)
        return {};
    // Until the next catch-up a row may be gone.
    const int lTableRow = TableRow(pIndex.row());
    const TGridRow *lRow = lTableRow >= 0 ? CachedRow(lTableRow) : nullptr;
    return lRow ? CellOf(*lRow, pIndex.column()) : QVariant();
}

QVariant TRequestGridModel::headerData(int pSection, Qt::Orientation pOrientation, int pRole) const
{
    if (pOrientation == Qt::Horizontal) {
        if (pRole == Qt::DisplayRole && pSection >= 0 && pSection < gcolCount)
            return TMemTable::ColumnLabel(TableColumn(pSection));
        return QAbstractTableModel::headerData(pSection, pOrientation, pRole);
    }
    if (pRole == Qt::DisplayRole)
        return pSection == FIndicatorRow ? QStringLiteral("\u25B6") : QString();
    if (pRole == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::AlignCenter);
    return {};
}

Qt::ItemFlags TRequestGridModel::flags(const QModelIndex &pIndex) const
{
    if (!pIndex.isValid() || pIndex.row() >= FRows)
        return Qt::NoItemFlags;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
}
