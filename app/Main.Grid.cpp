#include "Main.h"

#include "ErrorBox.h"
#include "MemTable.h"
#include "RequestGridModel.h"

#include <QAbstractButton>
#include <QApplication>
#include <QHash>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStaticText>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTextLayout>
#include <QtMath>

namespace {

// The grid's indicator column. Its width is fixed, which makes the width its texts would
// want of no use; QHeaderView would still measure the texts of up to 200 rows for it
// each time the grid lays itself out again, that is after every stored row.
class TIndicatorHeader : public QHeaderView
{
public:
    explicit TIndicatorHeader(QWidget *pParent)
        : QHeaderView(Qt::Vertical, pParent)
    {
    }

    QSize sizeHint() const override
    {
        if (minimumWidth() != maximumWidth())
            return QHeaderView::sizeHint();
        return QSize(maximumWidth(), defaultSectionSize());
    }
};

// The grid's title row. A title lights up under the mouse and looks pressed while the
// button is held on it, drawn here because the platform's style may draw neither for
// header sections (Fusion does not). A click does nothing else: the grid never sorts.
class TTitleHeader : public QHeaderView
{
public:
    explicit TTitleHeader(QWidget *pParent)
        : QHeaderView(Qt::Horizontal, pParent)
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

} // namespace

void TfrmMain::SetupGrid()
{
    dbgRequest->setHorizontalHeader(new TTitleHeader(dbgRequest));
    dbgRequest->setVerticalHeader(new TIndicatorHeader(dbgRequest));
    FGridModel = new TRequestGridModel(*FStore, this);
    dbgRequest->setModel(FGridModel);
    dbgRequest->setItemDelegate(new TCellDelegate(dbgRequest));
    // While rows stream in, the vertical scroll bar changes at every frame. A widget
    // that leaves part of itself unpainted makes every repaint of it start with what lies
    // behind it, here the whole group box's frame; one that fills its own background
    // is repainted alone. The styles paint the whole bar anyway.
    for (QScrollBar *lBar : { dbgRequest->verticalScrollBar(), dbgRequest->horizontalScrollBar() })
        lBar->setAutoFillBackground(true);

    dbgRequest->setEditTriggers(QAbstractItemView::NoEditTriggers);
    dbgRequest->setSelectionBehavior(QAbstractItemView::SelectRows);
    dbgRequest->setSelectionMode(QAbstractItemView::SingleSelection);
    dbgRequest->setSortingEnabled(false);
    dbgRequest->setShowGrid(true);
    dbgRequest->setTabKeyNavigation(true);
    dbgRequest->setWordWrap(false);

    QHeaderView *lTitles = dbgRequest->horizontalHeader();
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
    dbgRequest->setColumnWidth(TRequestGridModel::gcolID, 70);
    dbgRequest->setColumnWidth(TRequestGridModel::gcolTYPE_BITMAP, 100);
    dbgRequest->setColumnWidth(TRequestGridModel::gcolCONTENT_TYPE, 100);
    dbgRequest->setColumnWidth(TRequestGridModel::gcolMENSAGEM, 320);

    QHeaderView *lIndicator = dbgRequest->verticalHeader();
    lIndicator->setSectionResizeMode(QHeaderView::Fixed);
    lIndicator->setMinimumSectionSize(1);
    lIndicator->setDefaultSectionSize(cRowHeight);
    lIndicator->setFixedWidth(cIndicatorWidth);
    // A click on a row's indicator makes that row current.
    lIndicator->setSectionsClickable(true);
    lIndicator->setHighlightSections(false);

    // The model catches up with the table at display rate; then the grid's current
    // index follows the table's current row.
    connect(FGridModel, &TRequestGridModel::CaughtUp, this, &TfrmMain::SyncGridToTable);
    connect(dbgRequest->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
        [this](const QModelIndex &pCurrent) { dbgRequestCurrentRowChanged(pCurrent.row()); });

    dbgRequestShowSelection(false);
    dbgRequest->installEventFilter(this);
    dbgRequest->viewport()->installEventFilter(this);
    lTitles->viewport()->installEventFilter(this);
    lIndicator->viewport()->installEventFilter(this);
    // The corner above the indicator column is part of the grid as well; with
    // one row at a time its "select all" does nothing.
    if (QAbstractButton *lCorner = dbgRequest->findChild<QAbstractButton *>())
        lCorner->installEventFilter(this);
    // Its context menu, Ctrl+C and dragging a row out: Main.Transfer.cpp.
    SetupTransfer();
}

void TfrmMain::SyncGridToTable(int pRecNo)
{
    QItemSelectionModel *lSelection = dbgRequest->selectionModel();
    FSyncingGrid = true;
    if (pRecNo < 0) {
        lSelection->clear();
    } else {
        const QModelIndex lCurrent = dbgRequest->currentIndex();
        const int lColumn = lCurrent.isValid() ? lCurrent.column() : TRequestGridModel::gcolID;
        const QModelIndex lIndex = FGridModel->index(pRecNo, lColumn);
        if (lIndex != lCurrent || !lSelection->isRowSelected(pRecNo))
            lSelection->setCurrentIndex(
                lIndex, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        dbgRequest->scrollTo(lIndex);
    }
    FSyncingGrid = false;
}

void TfrmMain::dbgRequestCurrentRowChanged(int pRow)
{
    if (FSyncingGrid || FGridModel->CatchingUp())
        return;
    FStore->MoveTo(pRow);
    // The operator's own move shows at once, not a frame later.
    FGridModel->CatchUp();
}

bool TfrmMain::eventFilter(QObject *pWatched, QEvent *pEvent)
{
    if (TransferEvent(pWatched, pEvent))
        return true;
    if (pEvent->type() == QEvent::MouseButtonDblClick
        && static_cast<QMouseEvent *>(pEvent)->button() == Qt::LeftButton
        && (pWatched == dbgRequest->viewport()
            || pWatched == dbgRequest->horizontalHeader()->viewport()
            || pWatched == dbgRequest->verticalHeader()->viewport()
            || pWatched == dbgRequest->findChild<QAbstractButton *>())) {
        // The row under the mouse, on a cell or on its indicator.
        const int lY = static_cast<QMouseEvent *>(pEvent)->position().toPoint().y();
        int lRow = -1;
        if (pWatched == dbgRequest->viewport())
            lRow = dbgRequest->rowAt(lY);
        else if (pWatched == dbgRequest->verticalHeader()->viewport())
            lRow = dbgRequest->verticalHeader()->logicalIndexAt(lY);
        GuardEvent([this, lRow] { dbgRequestDblClick(lRow); });
        return false;
    }
    if (pWatched == dbgRequest
        && (pEvent->type() == QEvent::FocusIn || pEvent->type() == QEvent::FocusOut))
        dbgRequestShowSelection(pEvent->type() == QEvent::FocusIn);
    if (pEvent->type() == QEvent::KeyPress && pWatched == dbgRequest) {
        const auto *lKey = static_cast<QKeyEvent *>(pEvent);
        // Deletes the row the grid shows as current, even when a lookup has made
        // another row the table's current one since the grid's last frame.
        if (lKey->key() == Qt::Key_Delete
            && (lKey->modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier) {
            GuardEvent([this] { dbgRequestCtrlDelete(); });
            return true;
        }
        // Moves start from the table's current row, which the grid may not show yet. A
        // modifier pressed on its own moves nothing: the key after it may be one that acts
        // on the row the grid shows (Ctrl+Delete, Ctrl+C).
        if (lKey->key() != Qt::Key_Control && lKey->key() != Qt::Key_Shift
            && lKey->key() != Qt::Key_Alt && lKey->key() != Qt::Key_Meta
            && lKey->key() != Qt::Key_AltGr)
            FGridModel->CatchUp();
        // Home and End go to the first and the last row, as Ctrl+Home and
        // Ctrl+End do, instead of to the first and last column of the row.
        if ((lKey->key() == Qt::Key_Home || lKey->key() == Qt::Key_End)
            && (lKey->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            const int lRows = FGridModel->rowCount();
            if (lRows > 0) {
                const QModelIndex lCurrent = dbgRequest->currentIndex();
                const int lColumn
                    = lCurrent.isValid() ? lCurrent.column() : TRequestGridModel::gcolID;
                const QModelIndex lTarget
                    = FGridModel->index(lKey->key() == Qt::Key_Home ? 0 : lRows - 1, lColumn);
                dbgRequest->selectionModel()->setCurrentIndex(
                    lTarget, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
                dbgRequest->scrollTo(lTarget);
            }
            return true;
        }
    }
    return QWidget::eventFilter(pWatched, pEvent);
}

// The current row is highlighted only while the grid has the keyboard focus.
void TfrmMain::dbgRequestShowSelection(bool pShow)
{
    const QPalette lColours = palette();
    QPalette lPalette = dbgRequest->palette();
    for (const auto lGroup : { QPalette::Active, QPalette::Inactive }) {
        lPalette.setColor(lGroup, QPalette::Highlight,
            lColours.color(lGroup, pShow ? QPalette::Highlight : QPalette::Base));
        lPalette.setColor(lGroup, QPalette::HighlightedText,
            lColours.color(lGroup, pShow ? QPalette::HighlightedText : QPalette::Text));
    }
    dbgRequest->setPalette(lPalette);
}

std::optional<std::pair<int32_t, uint64_t>> TfrmMain::ShownRowKey()
{
    // Where the grid shows no current row yet, none can have been picked in it: it
    // catches up first, and shows the table's current row.
    if (!FGridModel->IndicatorRowKey())
        FGridModel->CatchUp();
    return FGridModel->IndicatorRowKey();
}

void TfrmMain::dbgRequestCtrlDelete()
{
    if (const auto lShown = ShownRowKey())
        ConfirmDelete(lShown->first, lShown->second);
}

void TfrmMain::ConfirmDelete(int32_t pID, uint64_t pSerial)
{
    // Handler steps go on while the prompt is open, and may move the current row or
    // store rows before it: the row meant is known by its own serial number, not by
    // where it stood, and found again afterwards. No lock is held across the prompt.
    QMessageBox lBox(QMessageBox::Question, QStringLiteral("Confirm"),
        QStringLiteral("Delete record?"), QMessageBox::Ok | QMessageBox::Cancel, this);
    lBox.setDefaultButton(QMessageBox::Ok);
    lBox.setEscapeButton(QMessageBox::Cancel);
    if (lBox.exec() != QMessageBox::Ok)
        return;

    FStore->Delete(pID, pSerial);
}
