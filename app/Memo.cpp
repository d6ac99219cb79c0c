#include "Memo.h"

#include <algorithm>
#include <cmath>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

namespace {

// Space between the box's edge and the text, as a text document keeps it.
constexpr int cMargin = 4;

bool IsDrawn(char32_t pCode)
{
    return pCode >= 0x20 && !(pCode >= 0x7F && pCode < 0xA0);
}

bool IsWordCharacter(QChar pChar)
{
    return pChar.isLetterOrNumber() || pChar == u'_';
}

// What the accessibility tree sees of a memo: a read-only, multi-line text
// whose characters, selection and caret the text interface gives.
class TMemoAccessible : public QAccessibleWidget, public QAccessibleTextInterface
{
public:
    explicit TMemoAccessible(TMemo *pMemo)
        : QAccessibleWidget(pMemo, QAccessible::EditableText)
    {
    }

    void *interface_cast(QAccessible::InterfaceType pType) override
    {
        if (pType == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        return QAccessibleWidget::interface_cast(pType);
    }

    QAccessible::State state() const override
    {
        QAccessible::State lState = QAccessibleWidget::state();
        lState.readOnly = true;
        lState.multiLine = true;
        lState.selectableText = true;
        return lState;
    }

    QString text(QAccessible::Text pText) const override
    {
        if (pText == QAccessible::Value)
            return Memo()->Text();
        return QAccessibleWidget::text(pText);
    }

    void selection(int pIndex, int *pStart, int *pEnd) const override
    {
        *pStart = *pEnd = 0;
        if (pIndex != 0 || selectionCount() == 0)
            return;
        *pStart = int(Memo()->SelectionStart());
        *pEnd = int(Memo()->SelectionEnd());
    }
    int selectionCount() const override
    {
        return Memo()->SelectionStart() < Memo()->SelectionEnd() ? 1 : 0;
    }
    void addSelection(int pStart, int pEnd) override { setSelection(0, pStart, pEnd); }
    void removeSelection(int pIndex) override
    {
        if (pIndex == 0)
            Memo()->SetSelection(Memo()->CaretPosition(), Memo()->CaretPosition());
    }
    void setSelection(int pIndex, int pStart, int pEnd) override
    {
        if (pIndex == 0)
            Memo()->SetSelection(Clamped(pStart), Clamped(pEnd));
    }
    int cursorPosition() const override { return int(Memo()->CaretPosition()); }
    void setCursorPosition(int pPosition) override
    {
        Memo()->SetSelection(Clamped(pPosition), Clamped(pPosition));
    }
    QString text(int pStart, int pEnd) const override
    {
        const qsizetype lStart = Clamped(pStart);
        return Memo()->Text().mid(lStart, std::max<qsizetype>(0, Clamped(pEnd) - lStart));
    }
    int characterCount() const override { return int(Memo()->Text().size()); }
    QRect characterRect(int pOffset) const override
    {
        const QRect lRect = Memo()->CharacterRect(Clamped(pOffset));
        return QRect(Memo()->viewport()->mapToGlobal(lRect.topLeft()), lRect.size());
    }
    int offsetAtPoint(const QPoint &pPoint) const override
    {
        const QPoint lLocal = Memo()->viewport()->mapFromGlobal(pPoint);
        if (!Memo()->viewport()->rect().contains(lLocal))
            return -1;
        return int(Memo()->PositionAt(lLocal));
    }
    void scrollToSubstring(int pStart, int) override { Memo()->EnsureVisible(Clamped(pStart)); }
    QString attributes(int pOffset, int *pStart, int *pEnd) const override
    {
        // One run without attributes of its own covers the whole text.
        *pStart = pOffset < 0 ? -1 : 0;
        *pEnd = pOffset < 0 ? -1 : characterCount();
        return QString();
    }

private:
    TMemo *Memo() const { return static_cast<TMemo *>(widget()); }
    qsizetype Clamped(int pOffset) const
    {
        return std::clamp<qsizetype>(pOffset, 0, Memo()->Text().size());
    }
};

QAccessibleInterface *MemoAccessibleFactory(const QString &pClassName, QObject *pObject)
{
    if (pClassName == QLatin1String(TMemo::staticMetaObject.className()) && pObject != nullptr
        && pObject->isWidgetType())
        return new TMemoAccessible(static_cast<TMemo *>(pObject));
    return nullptr;
}

} // namespace

TMemo::TMemo(QWidget *pParent)
    : QAbstractScrollArea(pParent)
{
    static const bool lFactoryInstalled = [] {
        QAccessible::installFactory(MemoAccessibleFactory);
        return true;
    }();
    Q_UNUSED(lFactoryInstalled);
    setFocusPolicy(Qt::StrongFocus);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    MeasureFont();
}

void TMemo::SetText(const QString &pText)
{
    SetText(pText, TWrapping(), {});
}

void TMemo::SetText(
    const QString &pText, const TWrapping &pWrapping, std::vector<qsizetype> pStarts)
{
    const QString lOld = FText;
    FText = pText;
    FAnchor = FCaret = 0;
    FGoalX = -1;
    if (!pStarts.empty() && pWrapping == Wrapping()) {
        FLineStarts = std::move(pStarts);
        FWrapWidth = viewport()->width();
    } else {
        Wrap();
    }
    UpdateScrollBar();
    verticalScrollBar()->setValue(0);
    viewport()->update();
    if (QAccessible::isActive()) {
        QAccessibleTextUpdateEvent lEvent(this, 0, lOld, FText);
        QAccessible::updateAccessibility(&lEvent);
    }
    emit TextChanged();
}

void TMemo::SelectAll()
{
    SetSelection(0, FText.size());
}

void TMemo::SetSelection(qsizetype pAnchor, qsizetype pPosition)
{
    FAnchor = std::clamp<qsizetype>(pAnchor, 0, FText.size());
    MoveCaret(pPosition, true);
}

qsizetype TMemo::SelectionStart() const
{
    return std::min(FAnchor, FCaret);
}

qsizetype TMemo::SelectionEnd() const
{
    return std::max(FAnchor, FCaret);
}

QString TMemo::SelectedText() const
{
    return FText.mid(SelectionStart(), SelectionEnd() - SelectionStart());
}

void TMemo::Copy() const
{
    if (SelectionStart() < SelectionEnd())
        QGuiApplication::clipboard()->setText(SelectedText());
}

// ---- Measuring and wrapping --------------------------------------------------

void TMemo::MeasureFont()
{
    const QFontMetricsF lMetrics(font());
    const qreal lSpace = lMetrics.horizontalAdvance(QLatin1Char(' '));
    for (size_t lCode = 0; lCode < FLatin1Advances.size(); ++lCode) {
        if (lCode == '\t')
            FLatin1Advances[lCode] = 4 * lSpace;
        else if (IsDrawn(char32_t(lCode)))
            FLatin1Advances[lCode]
                = std::max<qreal>(0, lMetrics.horizontalAdvance(QChar(char16_t(lCode))));
        else
            FLatin1Advances[lCode] = 0;
    }
    FOtherAdvances.clear();
    const QFontMetrics lIntMetrics(font());
    FLineHeight = std::max(1, lIntMetrics.lineSpacing());
    FAscent = lIntMetrics.ascent();
}

qreal TMemo::Advance(qsizetype pIndex, qsizetype &pUnits) const
{
    const QChar lChar = FText[pIndex];
    pUnits = 1;
    if (lChar.unicode() < FLatin1Advances.size())
        return FLatin1Advances[lChar.unicode()];
    char32_t lCode = lChar.unicode();
    if (lChar.isHighSurrogate() && pIndex + 1 < FText.size()
        && FText[pIndex + 1].isLowSurrogate()) {
        lCode = QChar::surrogateToUcs4(lChar, FText[pIndex + 1]);
        pUnits = 2;
    }
    const auto lKnown = FOtherAdvances.constFind(lCode);
    if (lKnown != FOtherAdvances.cend())
        return *lKnown;
    const qreal lAdvance = IsDrawn(lCode)
        ? std::max<qreal>(0, QFontMetricsF(font()).horizontalAdvance(QString::fromUcs4(&lCode, 1)))
        : 0;
    FOtherAdvances.insert(lCode, lAdvance);
    return lAdvance;
}

qreal TMemo::TextWidth() const
{
    return std::max(1, viewport()->width() - 2 * cMargin);
}

TMemo::TWrapping TMemo::Wrapping() const
{
    TWrapping lWrapping;
    lWrapping.Advances = FLatin1Advances;
    lWrapping.Width = TextWidth();
    return lWrapping;
}

// One pass over the text: a line ends at a line feed, or before the character
// that would cross the right margin (a line holds at least one character).
bool TMemo::WrapLatin1(
    const QString &pText, const TWrapping &pWrapping, std::vector<qsizetype> &pStarts)
{
    pStarts.assign(1, 0);
    const qsizetype lSize = pText.size();
    pStarts.reserve(size_t(lSize * pWrapping.Advances['M'] / pWrapping.Width) + 1);
    const auto *lData = reinterpret_cast<const char16_t *>(pText.constData());
    qsizetype lLineStart = 0;
    qreal lX = 0;
    for (qsizetype lIndex = 0; lIndex < lSize; ++lIndex) {
        const char16_t lChar = lData[lIndex];
        if (lChar >= pWrapping.Advances.size())
            return false;
        if (lChar == u'\n') {
            pStarts.push_back(lIndex + 1);
            lLineStart = lIndex + 1;
            lX = 0;
            continue;
        }
        const qreal lAdvance = pWrapping.Advances[lChar];
        if (lX + lAdvance > pWrapping.Width && lIndex > lLineStart) {
            pStarts.push_back(lIndex);
            lLineStart = lIndex;
            lX = 0;
        }
        lX += lAdvance;
    }
    return true;
}

// As WrapLatin1, with the advances of any other character measured once met.
void TMemo::Wrap()
{
    FWrapWidth = viewport()->width();
    if (WrapLatin1(FText, Wrapping(), FLineStarts))
        return;
    const qreal lWidth = TextWidth();
    FLineStarts.assign(1, 0);
    qsizetype lLineStart = 0;
    qreal lX = 0;
    for (qsizetype lIndex = 0; lIndex < FText.size();) {
        if (FText[lIndex] == u'\n') {
            ++lIndex;
            FLineStarts.push_back(lIndex);
            lLineStart = lIndex;
            lX = 0;
            continue;
        }
        qsizetype lUnits = 1;
        const qreal lAdvance = Advance(lIndex, lUnits);
        if (lX + lAdvance > lWidth && lIndex > lLineStart) {
            FLineStarts.push_back(lIndex);
            lLineStart = lIndex;
            lX = 0;
        }
        lX += lAdvance;
        lIndex += lUnits;
    }
}

int TMemo::VisibleLines() const
{
    return std::max(1, (viewport()->height() - 2 * cMargin) / FLineHeight);
}

void TMemo::UpdateScrollBar()
{
    const int lVisible = VisibleLines();
    verticalScrollBar()->setRange(0, int(std::max<qsizetype>(0, LineCount() - lVisible)));
    verticalScrollBar()->setPageStep(lVisible);
    verticalScrollBar()->setSingleStep(1);
}

qsizetype TMemo::LineOf(qsizetype pPosition) const
{
    const auto lAfter = std::upper_bound(FLineStarts.begin(), FLineStarts.end(), pPosition);
    return qsizetype(lAfter - FLineStarts.begin()) - 1;
}

qsizetype TMemo::LineEnd(qsizetype pLine) const
{
    const qsizetype lNext = pLine + 1 < LineCount() ? LineStart(pLine + 1) : FText.size();
    if (lNext > LineStart(pLine) && FText[lNext - 1] == u'\n')
        return lNext - 1;
    return lNext;
}

qreal TMemo::XOf(qsizetype pPosition) const
{
    qreal lX = cMargin;
    for (qsizetype lIndex = LineStart(LineOf(pPosition)); lIndex < pPosition;) {
        qsizetype lUnits = 1;
        lX += Advance(lIndex, lUnits);
        lIndex += lUnits;
    }
    return lX;
}

qsizetype TMemo::PositionInLine(qsizetype pLine, qreal pX) const
{
    const qsizetype lEnd = LineEnd(pLine);
    qreal lX = cMargin;
    for (qsizetype lIndex = LineStart(pLine); lIndex < lEnd;) {
        qsizetype lUnits = 1;
        const qreal lAdvance = Advance(lIndex, lUnits);
        if (pX < lX + lAdvance / 2)
            return lIndex;
        lX += lAdvance;
        lIndex += lUnits;
    }
    return lEnd;
}

QRect TMemo::CharacterRect(qsizetype pPosition) const
{
    const qsizetype lPosition = std::clamp<qsizetype>(pPosition, 0, FText.size());
    const qsizetype lLine = LineOf(lPosition);
    qsizetype lUnits = 1;
    const qreal lAdvance = lPosition < FText.size() ? Advance(lPosition, lUnits) : 0;
    const qreal lX = XOf(lPosition);
    const qsizetype lY = cMargin + (lLine - verticalScrollBar()->value()) * FLineHeight;
    return QRect(int(std::floor(lX)), int(lY), int(std::ceil(lAdvance)), FLineHeight);
}

qsizetype TMemo::PositionAt(const QPoint &pPoint) const
{
    const qsizetype lLine = verticalScrollBar()->value()
        + qsizetype(std::floor(double(pPoint.y() - cMargin) / FLineHeight));
    return PositionInLine(std::clamp<qsizetype>(lLine, 0, LineCount() - 1), pPoint.x());
}

qsizetype TMemo::NextPosition(qsizetype pPosition) const
{
    if (pPosition >= FText.size())
        return FText.size();
    qsizetype lUnits = 1;
    Advance(pPosition, lUnits);
    return pPosition + lUnits;
}

qsizetype TMemo::PreviousPosition(qsizetype pPosition) const
{
    if (pPosition <= 0)
        return 0;
    if (pPosition >= 2 && FText[pPosition - 1].isLowSurrogate()
        && FText[pPosition - 2].isHighSurrogate())
        return pPosition - 2;
    return pPosition - 1;
}

void TMemo::EnsureVisible(qsizetype pPosition)
{
    const qsizetype lLine = LineOf(std::clamp<qsizetype>(pPosition, 0, FText.size()));
    QScrollBar *lBar = verticalScrollBar();
    if (lLine < lBar->value())
        lBar->setValue(int(lLine));
    else if (lLine >= lBar->value() + VisibleLines())
        lBar->setValue(int(lLine - VisibleLines() + 1));
}

// ---- Caret and selection -----------------------------------------------------

void TMemo::MoveCaret(qsizetype pPosition, bool pSelect, bool pKeepGoalX)
{
    FCaret = std::clamp<qsizetype>(pPosition, 0, FText.size());
    if (!pSelect)
        FAnchor = FCaret;
    if (!pKeepGoalX)
        FGoalX = -1;
    EnsureVisible(FCaret);
    viewport()->update();
    NotifySelection();
}

void TMemo::NotifySelection()
{
    if (QAccessible::isActive()) {
        QAccessibleTextSelectionEvent lSelection(this, int(SelectionStart()), int(SelectionEnd()));
        lSelection.setCursorPosition(int(FCaret));
        QAccessible::updateAccessibility(&lSelection);
    }
    emit SelectionChanged();
}

bool TMemo::HandleMoveKey(QKeyEvent *pEvent)
{
    enum class TMove { mvChar, mvLine, mvPage, mvLineEdge, mvTextEdge };
    const struct
    {
        QKeySequence::StandardKey Move;
        QKeySequence::StandardKey Select;
        TMove Kind;
        int Direction;
    } kKeys[] = {
        { QKeySequence::MoveToNextChar, QKeySequence::SelectNextChar, TMove::mvChar, 1 },
        { QKeySequence::MoveToPreviousChar, QKeySequence::SelectPreviousChar, TMove::mvChar, -1 },
        { QKeySequence::MoveToNextLine, QKeySequence::SelectNextLine, TMove::mvLine, 1 },
        { QKeySequence::MoveToPreviousLine, QKeySequence::SelectPreviousLine, TMove::mvLine, -1 },
        { QKeySequence::MoveToNextPage, QKeySequence::SelectNextPage, TMove::mvPage, 1 },
        { QKeySequence::MoveToPreviousPage, QKeySequence::SelectPreviousPage, TMove::mvPage, -1 },
        { QKeySequence::MoveToEndOfLine, QKeySequence::SelectEndOfLine, TMove::mvLineEdge, 1 },
        { QKeySequence::MoveToStartOfLine, QKeySequence::SelectStartOfLine, TMove::mvLineEdge, -1 },
        { QKeySequence::MoveToEndOfDocument, QKeySequence::SelectEndOfDocument, TMove::mvTextEdge,
            1 },
        { QKeySequence::MoveToStartOfDocument, QKeySequence::SelectStartOfDocument,
            TMove::mvTextEdge, -1 },
    };
    for (const auto &lKey : kKeys) {
        const bool lSelect = pEvent->matches(lKey.Select);
        if (!lSelect && !pEvent->matches(lKey.Move))
            continue;
        const qsizetype lLine = LineOf(FCaret);
        switch (lKey.Kind) {
        case TMove::mvChar:
            MoveCaret(
                lKey.Direction > 0 ? NextPosition(FCaret) : PreviousPosition(FCaret), lSelect);
            break;
        case TMove::mvLine:
        case TMove::mvPage: {
            if (FGoalX < 0)
                FGoalX = XOf(FCaret);
            const qsizetype lTarget
                = lLine + lKey.Direction * (lKey.Kind == TMove::mvPage ? VisibleLines() : 1);
            if (lKey.Kind == TMove::mvPage)
                verticalScrollBar()->setValue(
                    verticalScrollBar()->value() + lKey.Direction * VisibleLines());
            if (lTarget < 0)
                MoveCaret(0, lSelect, true);
            else if (lTarget >= LineCount())
                MoveCaret(FText.size(), lSelect, true);
            else
                MoveCaret(PositionInLine(lTarget, FGoalX), lSelect, true);
            break;
        }
        case TMove::mvLineEdge:
            MoveCaret(lKey.Direction > 0 ? LineEnd(lLine) : LineStart(lLine), lSelect);
            break;
        case TMove::mvTextEdge:
            MoveCaret(lKey.Direction > 0 ? FText.size() : 0, lSelect);
            break;
        }
        return true;
    }
    return false;
}

// ---- Events ------------------------------------------------------------------

bool TMemo::event(QEvent *pEvent)
{
    // The memo's own keys go to it even where a window shortcut uses them.
    if (pEvent->type() == QEvent::ShortcutOverride) {
        auto *lKey = static_cast<QKeyEvent *>(pEvent);
        if (lKey == QKeySequence::Copy || lKey == QKeySequence::SelectAll) {
            pEvent->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(pEvent);
}

void TMemo::paintEvent(QPaintEvent *pEvent)
{
    QPainter lPainter(viewport());
    const QRect lDirty = pEvent->rect();
    const QPalette::ColorGroup lGroup = hasFocus() ? QPalette::Active : QPalette::Inactive;
    const QColor lTextColour = palette().color(lGroup, QPalette::Text);
    const QColor lHighlight = palette().color(lGroup, QPalette::Highlight);
    const QColor lHighlightedText = palette().color(lGroup, QPalette::HighlightedText);
    const qsizetype lSelectionStart = SelectionStart();
    const qsizetype lSelectionEnd = SelectionEnd();
    const qsizetype lCaretLine = LineOf(FCaret);
    std::vector<qreal> lXs;
    int lY = cMargin;
    for (qsizetype lLine = verticalScrollBar()->value();
         lLine < LineCount() && lY <= lDirty.bottom(); ++lLine, lY += FLineHeight) {
        if (lY + FLineHeight <= lDirty.top())
            continue;
        const qsizetype lStart = LineStart(lLine);
        const qsizetype lEnd = LineEnd(lLine);
        // Where each character of the line begins, and where the last one ends.
        lXs.clear();
        qreal lX = cMargin;
        for (qsizetype lIndex = lStart; lIndex < lEnd;) {
            qsizetype lUnits = 1;
            const qreal lAdvance = Advance(lIndex, lUnits);
            for (qsizetype lUnit = 0; lUnit < lUnits; ++lUnit)
                lXs.push_back(lX);
            lX += lAdvance;
            lIndex += lUnits;
        }
        lXs.push_back(lX);
        const auto XAt = [&](qsizetype pPosition) {
            return lXs[size_t(pPosition - lStart)];
        };

        const qsizetype lFrom = std::clamp(lSelectionStart, lStart, lEnd);
        const qsizetype lTo = std::clamp(lSelectionEnd, lStart, lEnd);
        if (lFrom < lTo)
            lPainter.fillRect(
                QRectF(XAt(lFrom), lY, XAt(lTo) - XAt(lFrom), FLineHeight), lHighlight);
        for (qsizetype lIndex = lStart; lIndex < lEnd;) {
            qsizetype lUnits = 1;
            Advance(lIndex, lUnits);
            const char32_t lCode = lUnits == 2
                ? QChar::surrogateToUcs4(FText[lIndex], FText[lIndex + 1])
                : FText[lIndex].unicode();
            if (IsDrawn(lCode)) {
                const bool lSelected = lIndex >= lSelectionStart && lIndex < lSelectionEnd;
                lPainter.setPen(lSelected ? lHighlightedText : lTextColour);
                lPainter.drawText(QPointF(XAt(lIndex), lY + FAscent), FText.mid(lIndex, lUnits));
            }
            lIndex += lUnits;
        }
        if (lLine == lCaretLine && hasFocus()) {
            lPainter.setPen(lTextColour);
            const qreal lCaretX = std::floor(XAt(std::clamp(FCaret, lStart, lEnd)));
            lPainter.drawLine(QPointF(lCaretX, lY), QPointF(lCaretX, lY + FLineHeight - 1));
        }
    }
}

void TMemo::resizeEvent(QResizeEvent *pEvent)
{
    QAbstractScrollArea::resizeEvent(pEvent);
    if (viewport()->width() != FWrapWidth) {
        // Keep the first character in view at the top.
        const qsizetype lTop = LineStart(verticalScrollBar()->value());
        Wrap();
        UpdateScrollBar();
        verticalScrollBar()->setValue(int(LineOf(lTop)));
    } else {
        UpdateScrollBar();
    }
}

void TMemo::changeEvent(QEvent *pEvent)
{
    QAbstractScrollArea::changeEvent(pEvent);
    if (pEvent->type() == QEvent::FontChange) {
        MeasureFont();
        Wrap();
        UpdateScrollBar();
        viewport()->update();
    }
}

void TMemo::keyPressEvent(QKeyEvent *pEvent)
{
    if (pEvent == QKeySequence::SelectAll)
        SelectAll();
    else if (pEvent == QKeySequence::Copy)
        Copy();
    else if (!HandleMoveKey(pEvent))
        pEvent->ignore(); // read-only: typing changes nothing; Tab and the like go on
}

void TMemo::mousePressEvent(QMouseEvent *pEvent)
{
    if (pEvent->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(pEvent);
        return;
    }
    MoveCaret(
        PositionAt(pEvent->position().toPoint()), pEvent->modifiers().testFlag(Qt::ShiftModifier));
    FDragging = true;
}

void TMemo::mouseMoveEvent(QMouseEvent *pEvent)
{
    if (!FDragging || !pEvent->buttons().testFlag(Qt::LeftButton))
        return;
    const QPoint lPoint = pEvent->position().toPoint();
    // Dragging past the top or the bottom scrolls a line at a time.
    if (lPoint.y() < 0)
        verticalScrollBar()->setValue(verticalScrollBar()->value() - 1);
    else if (lPoint.y() >= viewport()->height())
        verticalScrollBar()->setValue(verticalScrollBar()->value() + 1);
    MoveCaret(PositionAt(lPoint), true);
}

void TMemo::mouseReleaseEvent(QMouseEvent *pEvent)
{
    if (pEvent->button() != Qt::LeftButton)
        return;
    FDragging = false;
    // Where the system has a selection clipboard, a mouse selection goes there.
    QClipboard *lClipboard = QGuiApplication::clipboard();
    if (lClipboard->supportsSelection() && SelectionStart() < SelectionEnd())
        lClipboard->setText(SelectedText(), QClipboard::Selection);
}

void TMemo::mouseDoubleClickEvent(QMouseEvent *pEvent)
{
    if (pEvent->button() != Qt::LeftButton)
        return;
    const qsizetype lAt = PositionAt(pEvent->position().toPoint());
    qsizetype lStart = lAt;
    qsizetype lEnd = lAt;
    while (lStart > 0 && IsWordCharacter(FText[lStart - 1]))
        --lStart;
    while (lEnd < FText.size() && IsWordCharacter(FText[lEnd]))
        ++lEnd;
    if (lStart == lEnd)
        lEnd = NextPosition(lEnd);
    SetSelection(lStart, lEnd);
}

void TMemo::contextMenuEvent(QContextMenuEvent *pEvent)
{
    QMenu lMenu(this);
    QAction *lCopy = lMenu.addAction(tr("&Copy"), this, [this] { Copy(); });
    lCopy->setShortcut(QKeySequence::Copy);
    lCopy->setEnabled(SelectionStart() < SelectionEnd());
    lMenu.addSeparator();
    QAction *lSelectAll = lMenu.addAction(tr("Select All"), this, [this] { SelectAll(); });
    lSelectAll->setShortcut(QKeySequence::SelectAll);
    lSelectAll->setEnabled(!FText.isEmpty());
    lMenu.exec(pEvent->globalPos());
}

void TMemo::focusInEvent(QFocusEvent *pEvent)
{
    QAbstractScrollArea::focusInEvent(pEvent);
    viewport()->update();
}

void TMemo::focusOutEvent(QFocusEvent *pEvent)
{
    QAbstractScrollArea::focusOutEvent(pEvent);
    viewport()->update();
}
