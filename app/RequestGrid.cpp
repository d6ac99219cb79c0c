#include "RequestGrid.h"

#include "Base64.h"
#include "ErrorBox.h"
#include "EventWatch.h"
#include "Exception.h"
#include "RequestGridModel.h"
#include "RowFile.h"
#include "Utils.Image.h"
#include "Utils.Transfer.h"

#include <functional>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QDrag>
#include <QFileInfo>
#include <QHash>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStaticText>
#include <QStyledItemDelegate>
#include <QTemporaryDir>
#include <QTextLayout>
#include <QUrl>
#include <QtMath>

namespace {

// The grid's indicator column. Its width is fixed, which makes the width its texts would
// want of no use; QHeaderView would still measure the texts of up to 200 rows for it
// each time the grid lays itself out again, that is after every stored row.
class TIndicatorHeader : public QHeaderView
{
public:
    explicit TIndicatorHeader(QWidget *pParent, std::function<void(int)> pOnDoubleClick)
        : QHeaderView(Qt::Vertical, pParent)
        , FOnDoubleClick(std::move(pOnDoubleClick))
    {
    }

    QSize sizeHint() const override
    {
        if (minimumWidth() != maximumWidth())
            return QHeaderView::sizeHint();
        return QSize(maximumWidth(), defaultSectionSize());
    }

protected:
    // A double-click on a row's indicator previews that row.
    void mouseDoubleClickEvent(QMouseEvent *pEvent) override
    {
        QHeaderView::mouseDoubleClickEvent(pEvent);
        if (pEvent->button() == Qt::LeftButton)
            FOnDoubleClick(logicalIndexAt(pEvent->position().toPoint().y()));
    }

private:
    std::function<void(int)> FOnDoubleClick;
};

// The grid's title row. A title lights up under the mouse and looks pressed while the
// button is held on it, drawn here because the platform's style may draw neither for
// header sections (Fusion does not). A click does nothing else: the grid never sorts.
class TTitleHeader : public QHeaderView
{
public:
    TTitleHeader(QWidget *pParent, std::function<void()> pOnDoubleClick)
        : QHeaderView(Qt::Horizontal, pParent)
        , FOnDoubleClick(std::move(pOnDoubleClick))
    {
        viewport()->setMouseTracking(true);
    }

protected:
    void paintSection(QPainter *pPainter, const QRect &pRect, int pLogicalIndex) const override
    {
        QHeaderView::paintSection(pPainter, pRect, pLogicalIndex);
        if (pLogicalIndex != FHot && pLogicalIndex != FPressed)
            return;
        const bool lPressed = pLogicalIndex == FPressed;
        QColor lShade = palette().color(lPressed ? QPalette::Dark : QPalette::Highlight);
        lShade.setAlpha(lPressed ? 110 : 45);
        // The style may leave its own clip and drawing mode behind.
        pPainter->save();
        pPainter->setClipRect(pRect);
        pPainter->setCompositionMode(QPainter::CompositionMode_SourceOver);
        pPainter->setOpacity(1.0);
        pPainter->fillRect(pRect, lShade);
        pPainter->restore();
    }

    void mouseMoveEvent(QMouseEvent *pEvent) override
    {
        QHeaderView::mouseMoveEvent(pEvent);
        if (pEvent->buttons() == Qt::NoButton)
            SetSection(FHot, logicalIndexAt(pEvent->position().toPoint()));
    }

    void leaveEvent(QEvent *pEvent) override
    {
        QHeaderView::leaveEvent(pEvent);
        SetSection(FHot, -1);
    }

    void mousePressEvent(QMouseEvent *pEvent) override
    {
        // Near a section's edge a press resizes the column; it does not press the title.
        const bool lOnEdge = viewport()->cursor().shape() == Qt::SplitHCursor;
        QHeaderView::mousePressEvent(pEvent);
        if (pEvent->button() == Qt::LeftButton && !lOnEdge)
            SetSection(FPressed, logicalIndexAt(pEvent->position().toPoint()));
    }

    void mouseReleaseEvent(QMouseEvent *pEvent) override
    {
        QHeaderView::mouseReleaseEvent(pEvent);
        SetSection(FPressed, -1);
        SetSection(FHot, logicalIndexAt(pEvent->position().toPoint()));
    }

    // A double-click on a title previews the current row.
    void mouseDoubleClickEvent(QMouseEvent *pEvent) override
    {
        QHeaderView::mouseDoubleClickEvent(pEvent);
        if (pEvent->button() == Qt::LeftButton)
            FOnDoubleClick();
    }

private:
    void SetSection(int &pSection, int pLogicalIndex)
    {
        if (pSection == pLogicalIndex)
            return;
        const int lOld = pSection;
        pSection = pLogicalIndex;
        for (const int lIndex : { lOld, pLogicalIndex })
            if (lIndex >= 0)
                updateSection(lIndex);
    }

    std::function<void()> FOnDoubleClick;
    int FHot = -1; // the title under the mouse
    int FPressed = -1; // the title the left button is held on
};

// Draws a cell's text from a cache of laid-out (and, where too wide, elided) texts. The
// stock delegate lays out every cell's text anew on each repaint, twice: once when the
// style measures it to place it, once to draw it, which was most of a repaint's time
// while rows stream in. The grid's texts repeat (types, content types, the fixed
// message), so a handful of layouts serve, and each text is measured once. The text is
// placed as the style places it for a cell with neither icon nor check box; background,
// selection and focus are the style's, as before.
class TCellDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *pPainter, const QStyleOptionViewItem &pOption,
        const QModelIndex &pIndex) const override
    {
        QStyleOptionViewItem lOption = pOption;
        initStyleOption(&lOption, pIndex);
        if (lOption.features
            & (QStyleOptionViewItem::WrapText | QStyleOptionViewItem::HasCheckIndicator
                | QStyleOptionViewItem::HasDecoration)) {
            QStyledItemDelegate::paint(pPainter, pOption, pIndex);
            return;
        }
        const QWidget *lWidget = lOption.widget;
        const QStyle *lStyle = lWidget != nullptr ? lWidget->style() : QApplication::style();
        if (lOption.font != FFont || lStyle != FStyle) {
            FFont = lOption.font;
            FStyle = lStyle;
            FMargin = lStyle->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, lWidget) + 1;
            FTexts.clear();
        }
        const QRect &lCell = lOption.rect;
        const TLaidText &lLaid
            = Laid(lOption.text, lCell.width() - 2 * FMargin, lOption.textElideMode);
        // The style's text rectangle: the whole cell where the selection covers it, else
        // the measured text (with its margins, at most the cell) aligned in the cell.
        const QRect lTextRect = lOption.showDecorationSelected
            ? lCell
            : QStyle::alignedRect(lOption.direction, lOption.displayAlignment,
                lLaid.Measured.boundedTo(lCell.size()), lCell);
        const QRect lRect = lTextRect.adjusted(FMargin, 0, -FMargin, 0);
        const QSizeF lSize = lLaid.Text.size();
        lOption.text.clear();
        lStyle->drawControl(QStyle::CE_ItemViewItem, &lOption, pPainter, lWidget);
        const Qt::Alignment lAlign
            = QStyle::visualAlignment(lOption.direction, lOption.displayAlignment);
        const int lHeight = static_cast<int>(lSize.height());
        qreal lX = lRect.x();
        if (lAlign & Qt::AlignRight)
            lX = lRect.x() + lRect.width() - lSize.width();
        else if (lAlign & Qt::AlignHCenter)
            lX = lRect.x() + (lRect.width() - lSize.width()) / 2;
        qreal lY = lRect.center().y() - lHeight / 2;
        if (lAlign & Qt::AlignTop)
            lY = lRect.top();
        else if (lAlign & Qt::AlignBottom)
            lY = lRect.bottom() - lHeight;
        const QPalette::ColorGroup lGroup = !(lOption.state & QStyle::State_Enabled)
            ? QPalette::Disabled
            : (lOption.state & QStyle::State_Active) ? QPalette::Normal
                                                     : QPalette::Inactive;
        pPainter->save();
        pPainter->setFont(lOption.font);
        pPainter->setPen(lOption.palette.color(lGroup,
            lOption.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text));
        pPainter->setClipRect(lRect, Qt::IntersectClip);
        pPainter->drawStaticText(QPointF(lX, lY), lLaid.Text);
        pPainter->restore();
    }

private:
    struct TLaidText
    {
        QStaticText Text; // as drawn: elided where too wide
        QSize Measured; // the whole text's size as the style measures it, with its margins
    };

    // pText laid out in FFont, elided as the style elides it when wider than pWidth.
    const TLaidText &Laid(const QString &pText, int pWidth, Qt::TextElideMode pMode) const
    {
        // The same text in a column of another width may be elided otherwise.
        const QString lKey = QString::number(pWidth) + QChar(u'\x1f') + pText;
        auto lAt = FTexts.find(lKey);
        if (lAt == FTexts.end()) {
            // IDs differ from row to row: the cache stays small by starting afresh.
            if (FTexts.size() >= 4096)
                FTexts.clear();
            TLaidText lLaid;
            lLaid.Text = QStaticText(QFontMetrics(FFont).elidedText(pText, pMode, pWidth));
            lLaid.Text.setTextFormat(Qt::PlainText);
            lLaid.Text.setPerformanceHint(QStaticText::AggressiveCaching);
            lLaid.Text.prepare(QTransform(), FFont);
            // One unwrapped line, measured as the style measures a cell's text.
            QTextLayout lLayout(pText, FFont);
            QTextOption lWrap;
            lWrap.setWrapMode(QTextOption::NoWrap);
            lLayout.setTextOption(lWrap);
            lLayout.beginLayout();
            QTextLine lLine = lLayout.createLine();
            qreal lWidth = 0;
            qreal lHeight = 0;
            if (lLine.isValid()) {
                lLine.setLineWidth(1.0e6); // wider than any cell
                lWidth = lLine.naturalTextWidth();
                lHeight = lLine.height();
            }
            lLayout.endLayout();
            lLaid.Measured = QSize(qCeil(lWidth) + 2 * FMargin, qCeil(lHeight));
            lAt = FTexts.insert(lKey, lLaid);
        }
        return *lAt;
    }

    mutable QFont FFont;
    mutable const QStyle *FStyle = nullptr;
    mutable int FMargin = 0;
    mutable QHash<QString, TLaidText> FTexts;
};

constexpr int cIndicatorWidth = 11;
constexpr int cRowHeight = 18;

// A key that changes no row by itself: the key after it may be one that acts on the
// row the grid shows (Ctrl+Delete, Ctrl+C).
bool IsModifierKey(int pKey)
{
    return pKey == Qt::Key_Control || pKey == Qt::Key_Shift || pKey == Qt::Key_Alt
        || pKey == Qt::Key_Meta || pKey == Qt::Key_AltGr;
}

} // namespace

TRequestGrid::TRequestGrid(TRequestStore &pStore, QWidget *pParent)
    : QTableView(pParent)
    , FStore(pStore)
{
    const auto lPreviewCurrent = [this] {
        emit RowDoubleClicked(-1);
    };
    setHorizontalHeader(new TTitleHeader(this, lPreviewCurrent));
    setVerticalHeader(
        new TIndicatorHeader(this, [this](int pRow) { emit RowDoubleClicked(pRow); }));
    FModel = new TRequestGridModel(FStore, this);
    setModel(FModel);
    setItemDelegate(new TCellDelegate(this));
    // While rows stream in, the vertical scroll bar changes at every frame. A widget
    // that leaves part of itself unpainted makes every repaint of it start with what lies
    // behind it, here the whole group box's frame; one that fills its own background
    // is repainted alone. The styles paint the whole bar anyway.
    for (QScrollBar *lBar : { verticalScrollBar(), horizontalScrollBar() })
        lBar->setAutoFillBackground(true);

    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSortingEnabled(false);
    setShowGrid(true);
    setTabKeyNavigation(true);
    setWordWrap(false);

    QHeaderView *lTitles = horizontalHeader();
    lTitles->setFont(font());
    lTitles->setSectionsMovable(true);
    // The titles do not mark the columns of the current row, which with whole-row
    // selection would be all of them.
    lTitles->setSectionsClickable(true);
    lTitles->setHighlightSections(false);
    lTitles->setSortIndicatorShown(false);
    lTitles->setSectionResizeMode(QHeaderView::Interactive);
    lTitles->setStretchLastSection(false);
    lTitles->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setColumnWidth(TRequestGridModel::gcolID, 70);
    setColumnWidth(TRequestGridModel::gcolTYPE_BITMAP, 100);
    setColumnWidth(TRequestGridModel::gcolCONTENT_TYPE, 100);
    setColumnWidth(TRequestGridModel::gcolMENSAGEM, 320);

    QHeaderView *lIndicator = verticalHeader();
    lIndicator->setSectionResizeMode(QHeaderView::Fixed);
    lIndicator->setMinimumSectionSize(1);
    lIndicator->setDefaultSectionSize(cRowHeight);
    lIndicator->setFixedWidth(cIndicatorWidth);
    // A click on a row's indicator makes that row current.
    lIndicator->setSectionsClickable(true);
    lIndicator->setHighlightSections(false);

    // The model catches up with the table at display rate; then the grid's current
    // index follows the table's current row.
    connect(FModel, &TRequestGridModel::CaughtUp, this, &TRequestGrid::SyncToTable);
    connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this,
        [this](const QModelIndex &pCurrent) { CurrentRowChanged(pCurrent.row()); });

    ShowSelection(false);
    // The corner above the indicator column is part of the grid as well: a double-click
    // on it previews as one on a title does (its "select all" does nothing with one row
    // at a time). It is the view's own button, which tells of clicks only.
    if (auto *lCorner = findChild<QAbstractButton *>())
        FCornerWatch = std::make_unique<TEventWatch>(
            lCorner, QEvent::MouseButtonDblClick, [lPreviewCurrent](QEvent *pEvent) {
                if (static_cast<QMouseEvent *>(pEvent)->button() == Qt::LeftButton)
                    lPreviewCurrent();
            });
}

// The model goes first: it stops following the store, which may go before the widgets.
TRequestGrid::~TRequestGrid()
{
    setModel(nullptr);
    delete FModel;
}

void TRequestGrid::SyncToTable(int pRecNo)
{
    QItemSelectionModel *lSelection = selectionModel();
    FSyncing = true;
    if (pRecNo < 0) {
        lSelection->clear();
    } else {
        const QModelIndex lCurrent = currentIndex();
        const int lColumn = lCurrent.isValid() ? lCurrent.column() : TRequestGridModel::gcolID;
        const QModelIndex lIndex = FModel->index(pRecNo, lColumn);
        if (lIndex != lCurrent || !lSelection->isRowSelected(pRecNo))
            lSelection->setCurrentIndex(
                lIndex, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        scrollTo(lIndex);
    }
    FSyncing = false;
}

void TRequestGrid::CurrentRowChanged(int pRow)
{
    if (FSyncing || FModel->CatchingUp())
        return;
    FStore.MoveTo(pRow);
    // The operator's own move shows at once, not a frame later.
    FModel->CatchUp();
}

std::optional<TTakenRow> TRequestGrid::TakeShownRow()
{
    const auto lTakeMarked = [this]() -> std::optional<TTakenRow> {
        const auto lShown = FModel->IndicatorRowKey();
        return lShown ? FStore.Take(lShown->first, lShown->second) : std::nullopt;
    };
    std::optional<TTakenRow> lRow = lTakeMarked();
    if (!lRow) {
        // The grid shows no current row yet, or one that has gone since its last frame:
        // no row that still exists can have been picked in it. It catches up first, and
        // shows the table's current row.
        FModel->CatchUp();
        lRow = lTakeMarked();
    }
    if (lRow && lRow->ContentType.isEmpty())
        lRow->ContentType = TImageUtils::DetectMIMETypes(TImageUtils::DetectBitmap(lRow->Base64));
    return lRow;
}

void TRequestGrid::keyPressEvent(QKeyEvent *pEvent)
{
    if (pEvent->key() == Qt::Key_F10 && pEvent->modifiers() == Qt::ShiftModifier) {
        emit MenuRequested(RowPoint());
        return;
    }
    // The grid's actions run by their shortcuts; a key that reaches the grid as a plain
    // key press (where the shortcut could not fire, as while the window is not the
    // active one) runs its action all the same.
    const QKeySequence lPressed(
        QKeyCombination(pEvent->modifiers() & ~Qt::KeypadModifier, Qt::Key(pEvent->key())));
    for (QAction *lAction : actions())
        if (lAction->isEnabled() && lAction->shortcuts().contains(lPressed)) {
            lAction->trigger();
            return;
        }
    // Moves start from the table's current row, which the grid may not show yet.
    if (!IsModifierKey(pEvent->key()))
        FModel->CatchUp();
    // Home and End go to the first and the last row, as Ctrl+Home and Ctrl+End do,
    // instead of to the first and last column of the row.
    if ((pEvent->key() == Qt::Key_Home || pEvent->key() == Qt::Key_End)
        && (pEvent->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        const int lRows = FModel->rowCount();
        if (lRows > 0) {
            const QModelIndex lCurrent = currentIndex();
            const int lColumn = lCurrent.isValid() ? lCurrent.column() : TRequestGridModel::gcolID;
            const QModelIndex lTarget
                = FModel->index(pEvent->key() == Qt::Key_Home ? 0 : lRows - 1, lColumn);
            selectionModel()->setCurrentIndex(
                lTarget, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            scrollTo(lTarget);
        }
        return;
    }
    QTableView::keyPressEvent(pEvent);
}

void TRequestGrid::focusInEvent(QFocusEvent *pEvent)
{
    QTableView::focusInEvent(pEvent);
    ShowSelection(true);
}

void TRequestGrid::focusOutEvent(QFocusEvent *pEvent)
{
    QTableView::focusOutEvent(pEvent);
    ShowSelection(false);
}

// The current row is highlighted only while the grid has the keyboard focus.
void TRequestGrid::ShowSelection(bool pShow)
{
    const QPalette lColours = window()->palette();
    QPalette lPalette = palette();
    for (const auto lGroup : { QPalette::Active, QPalette::Inactive }) {
        lPalette.setColor(lGroup, QPalette::Highlight,
            lColours.color(lGroup, pShow ? QPalette::Highlight : QPalette::Base));
        lPalette.setColor(lGroup, QPalette::HighlightedText,
            lColours.color(lGroup, pShow ? QPalette::HighlightedText : QPalette::Text));
    }
    setPalette(lPalette);
}

QPoint TRequestGrid::RowPoint()
{
    FModel->CatchUp();
    const QRect lRect = visualRect(currentIndex());
    return viewport()->mapToGlobal(lRect.isValid() ? lRect.bottomLeft() : QPoint(0, 0));
}

void TRequestGrid::contextMenuEvent(QContextMenuEvent *pEvent)
{
    emit MenuRequested(
        pEvent->reason() == QContextMenuEvent::Mouse ? pEvent->globalPos() : RowPoint());
}

void TRequestGrid::mousePressEvent(QMouseEvent *pEvent)
{
    const QPoint lAt = pEvent->position().toPoint();
    FDragFrom.reset();
    if (pEvent->button() == Qt::LeftButton && indexAt(lAt).isValid())
        FDragFrom = lAt;
    QTableView::mousePressEvent(pEvent);
}

void TRequestGrid::mouseMoveEvent(QMouseEvent *pEvent)
{
    if (!FDragFrom || !(pEvent->buttons() & Qt::LeftButton)
        || (pEvent->position().toPoint() - *FDragFrom).manhattanLength()
            < QApplication::startDragDistance()) {
        QTableView::mouseMoveEvent(pEvent);
        return;
    }
    FDragFrom.reset();
    GuardEvent([this] { DragRowOut(); });
}

void TRequestGrid::mouseReleaseEvent(QMouseEvent *pEvent)
{
    FDragFrom.reset();
    QTableView::mouseReleaseEvent(pEvent);
}

// The first click made the row under the mouse current, and a lookup may have moved the
// table's current row since; the preview makes it current again in the step that reads it.
void TRequestGrid::mouseDoubleClickEvent(QMouseEvent *pEvent)
{
    QTableView::mouseDoubleClickEvent(pEvent);
    if (pEvent->button() == Qt::LeftButton)
        emit RowDoubleClicked(rowAt(pEvent->position().toPoint().y()));
}

// The row's bytes as a file named like Save as proposes, in a folder of the grid's own
// that lives as long as the grid, since the program that takes the drop may copy the
// file after the drop has ended.
void TRequestGrid::DragRowOut()
{
    const std::optional<TTakenRow> lRow = TakeShownRow();
    if (!lRow)
        return;
    if (!FDragDir) {
        FDragDir = std::make_unique<QTemporaryDir>();
        if (!FDragDir->isValid()) {
            const QString lWhy = FDragDir->errorString();
            FDragDir.reset();
            throw TException(QStringLiteral("No folder for the dragged file: %1").arg(lWhy));
        }
    }
    // A folder per stored row, named by its serial, which no other row ever has: a row
    // deleted and a later one stored under the same ID never meet in one file.
    const QString lFolder = FDragDir->filePath(QString::number(lRow->Serial));
    const QString lPath = lFolder + u'/' + RowFileName(lRow->ID, lRow->ContentType);
    if (!QFileInfo::exists(lPath)) {
        QDir().mkpath(lFolder);
        WriteFileBytes(lPath, TBase64::Decode(lRow->Base64));
    }
    auto *lData = new QMimeData;
    lData->setUrls({ QUrl::fromLocalFile(lPath) });
    auto *lDrag = new QDrag(this);
    lDrag->setMimeData(lData);
    lDrag->exec(Qt::CopyAction);
}
