/*
 * Shows read-only plain text in a scrolling box, with a caret, a selection, and copying by
 * keyboard, mouse or menu. The text is cut into lines held as a sorted list of start positions,
 * and a text layout is made for a line when painting or hit testing asks for it. Keys and mouse
 * both end up moving a caret and an anchor, whose span is the selection, and each such move
 * repaints and notifies. The order matters: the font's measures feed the wrapping, the wrapping
 * gives the line count, and the scroll bar's range comes from that count. The scroll bar counts
 * lines, so its value is the index of the top line.
 */
#include "Memo.h"

#include "MemoAccessible.h"
#include "MemoWords.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include <QAccessible>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleHints>
#include <QTextLayout>

namespace {

// Space between the box's edge and the text, as a text document keeps it.
constexpr int cMargin = 4;

} // namespace
TMemo::TMemo(QWidget *pParent)
    : QAbstractScrollArea(pParent)
{
    InstallMemoAccessibility();
    setFocusPolicy(Qt::StrongFocus);
    // A bar that came and went would change the viewport's width, and with it the wrapping that
    // decides whether the bar is needed.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    MeasureFont();
}

TMemo::~TMemo() = default;

// Empty line starts make the other overload wrap the text itself.
void TMemo::SetText(const QString &pText)
{
    SetText(pText, TWrapping(), {});
}

// pStarts is the result of wrapping pText under pWrapping beforehand. It is taken over only if
// pWrapping equals the memo's present font measures and width; after a resize or font change in
// between, the starts no longer fit and the text is wrapped here.
void TMemo::SetText(
    const QString &pText, const TWrapping &pWrapping, std::vector<qsizetype> pStarts)
{
    const QString lOld = FText;
    FText = pText;
    FAnchor = FCaret = 0;
    FGoalX = FPageY = -1;
    // FDragStart and FDragEnd are positions in the old text, so a later shift+click must not
    // extend from them.
    FDragUnit = TUnit::unNone;
    if (!pStarts.empty() && pWrapping == FWrapping) {
        FLineStarts = std::move(pStarts);
        // Layouts are kept by line number, and those numbers now stand for other text.
        FLayouts.clear();
    } else {
        Wrap();
    }
    UpdateScrollBar();
    verticalScrollBar()->setValue(0);
    viewport()->update();
    // The event reports the whole old text as replaced by the new one from position 0, which is
    // why lOld was kept.
    if (QAccessible::isActive()) {
        QAccessibleTextUpdateEvent lEvent(this, 0, lOld, FText);
        QAccessible::updateAccessibility(&lEvent);
    }
    emit TextChanged();
}

// Selecting all leaves the view where it is.
void TMemo::SelectAll()
{
    MouseSelect(0, FText.size());
}

// Both ends are clamped to the text, and the anchor may lie after the caret. In a text of 10
// characters, (12, -3) gives anchor 10 and caret 0, so the selection runs from 0 to 10. The view
// scrolls to the caret.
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

// Without a selection the clipboard keeps what it has.
void TMemo::Copy() const
{
    if (SelectionStart() < SelectionEnd())
        QGuiApplication::clipboard()->setText(SelectedText());
}

// ---- The layout rule ---------------------------------------------------------

// The advances come from one text layout of the Latin-1 characters in the
// memo's layout font, so the line starts agree with the lines drawn to the
// 1/64 pixel. The overhang is the ink a text layout adds to a line's width at
// its end (a negative right bearing), as far as its font lets it count.
void TMemo::MeasureFont()
{
    FLayoutFont = font();
    // Without kerning and shaping a character's advance does not depend on its neighbours, so one
    // advance for each code is enough to add up a line's width.
    FLayoutFont.setKerning(false);
    FLayoutFont.setStyleStrategy(
        QFont::StyleStrategy(FLayoutFont.styleStrategy() | QFont::PreferNoShaping));
    const QFontMetricsF lMetrics(FLayoutFont);

    // The string holds each code at the index equal to the code, so the distance between cursor
    // positions code and code + 1 is that character's advance. Tab and line feed are replaced by
    // spaces to keep them from disturbing the line; their advances are set to 0 further down.
    QString lAll(qsizetype(FWrapping.Advances.size()), Qt::Uninitialized);
    for (qsizetype lCode = 0; lCode < lAll.size(); ++lCode)
        lAll[lCode] = lCode == u'\t' || lCode == u'\n' ? QChar(u' ') : QChar(char16_t(lCode));
    QTextLayout lLayout(lAll, FLayoutFont);
    lLayout.beginLayout();
    QTextLine lLine = lLayout.createLine();
    lLine.setLeadingIncluded(true);
    lLayout.endLayout();
    // At least 1, because positions and page sizes are found by dividing by the line height.
    FLineHeight = std::max<qreal>(1, lLine.height());

    // Right bearings are negative where ink sticks out, hence the changed signs. A character's
    // overhang is capped by the font's own minimum bearing and rounded to 1/64 pixel: bearings of
    // -0.5 for the character and -0.3 for the font give 0.3, then round(19.2) / 64 = 19/64.
    const qreal lMinOverhang = std::max<qreal>(0, -lMetrics.minRightBearing());
    for (size_t lCode = 0; lCode < FWrapping.Advances.size(); ++lCode) {
        FWrapping.Advances[lCode] = lLine.cursorToX(int(lCode) + 1) - lLine.cursorToX(int(lCode));
        const qreal lOverhang = std::max<qreal>(0, -lMetrics.rightBearing(QChar(char16_t(lCode))));
        FWrapping.Overhangs[lCode] = std::round(std::min(lOverhang, lMinOverhang) * 64) / 64;
    }
    FWrapping.Advances[u'\t'] = FWrapping.Advances[u'\n'] = 0;
    FWrapping.OtherAdvance = lMetrics.maxWidth();
    FWrapping.TabStop = QTextOption().tabStopDistance();
    FWrapping.Width = TextWidth();
    // Layouts made with the former font are dropped, but the line starts still follow the old
    // measures until the caller runs Wrap.
    FLayouts.clear();
}

qreal TMemo::TextWidth() const
{
    // The margin is taken off on both sides: a viewport 300 wide leaves 292, and one 5 wide leaves
    // 1 instead of a negative width.
    return std::max(1, viewport()->width() - 2 * cMargin);
}

void TMemo::Wrap()
{
    // Remembered so that resizeEvent can tell a change of width, which needs new lines, from a
    // change of height alone.
    FWrapWidth = viewport()->width();
    FWrapping.Width = TextWidth();
    WrapLatin1(FText, FWrapping, FLineStarts);
    FLayouts.clear();
}

// Each line is laid out on its own, on one line without wrapping: its
// characters are those the wrapping gave it, its line feed left out.
const QTextLayout &TMemo::Layout(qsizetype pLine) const
{
    const auto lKnown = FLayouts.find(pLine);
    if (lKnown != FLayouts.end())
        return *lKnown->second;
    // The cache is emptied as a whole once it has outgrown its limit: with 20 visible lines that
    // is 96, so a new line asked for while 97 are held clears it. A reference returned earlier, or
    // a QTextLine taken from it, may then dangle, so callers must finish with one line before
    // asking for another.
    if (FLayouts.size() > size_t(4 * VisibleLines() + 16))
        FLayouts.clear();
    const qsizetype lStart = LineStart(pLine);
    auto lLayout
        = std::make_unique<QTextLayout>(FText.mid(lStart, LineEnd(pLine) - lStart), FLayoutFont);
    QTextOption lOption;
    lOption.setWrapMode(QTextOption::NoWrap);
    // The same tab stop as the wrapping used, or text after a tab would be drawn elsewhere than
    // the line break assumed.
    lOption.setTabStopDistance(FWrapping.TabStop);
    lLayout->setTextOption(lOption);
    // Keeps the shaped text after endLayout, as the same line is drawn and measured many times.
    lLayout->setCacheEnabled(true);
    lLayout->beginLayout();
    QTextLine lLine = lLayout->createLine();
    lLine.setLeadingIncluded(true);
    lLayout->endLayout();
    return *FLayouts.emplace(pLine, std::move(lLayout)).first->second;
}

int TMemo::VisibleLines() const
{
    // Counts lines wholly in view, with both margins and one more pixel taken off. At height 100
    // and line height 15 that is 91 / 15, so 6; at height 98 it is 89 / 15, so 5. It is at least 1
    // even in a box too low for a line.
    return std::max(1, int((viewport()->height() - 2 * cMargin - 1) / FLineHeight));
}

int TMemo::TopLine() const
{
    return verticalScrollBar()->value();
}

// The top margin shows only above the first line, as in a plain text box.
qreal TMemo::LineY(qsizetype pLine) const
{
    const int lTop = TopLine();
    return (lTop == 0 ? cMargin : 0) + qreal(pLine - lTop) * FLineHeight;
}

qsizetype TMemo::LineAtY(qreal pY) const
{
    const int lTop = TopLine();
    const qsizetype lLine
        = lTop + qsizetype(std::floor((pY - (lTop == 0 ? cMargin : 0)) / FLineHeight));
    return std::clamp<qsizetype>(lLine, 0, LineCount() - 1);
}

void TMemo::UpdateScrollBar()
{
    const int lVisible = VisibleLines();
    // The last possible top line still fills the view: 50 lines with 6 visible scroll to 44. Text
    // that fits gets the range 0 to 0.
    verticalScrollBar()->setRange(0, int(std::max<qsizetype>(0, LineCount() - lVisible)));
    verticalScrollBar()->setPageStep(lVisible);
    verticalScrollBar()->setSingleStep(1);
}

// A position at a wrap belongs to the line it starts.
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

bool TMemo::IsWrapped(qsizetype pLine) const
{
    // A line feed would leave a gap of one between this line's end and the next line's start, so
    // equality means the line was broken for its width. The last line is not wrapped.
    return pLine + 1 < LineCount() && LineEnd(pLine) == LineStart(pLine + 1);
}

qreal TMemo::XOf(qsizetype pPosition) const
{
    const qsizetype lLine = LineOf(pPosition);
    // The result is in viewport coordinates, margin included, the same measure that PositionInLine
    // takes as pX.
    return cMargin + Layout(lLine).lineAt(0).cursorToX(int(pPosition - LineStart(lLine)));
}

// Right of a wrapped line's text (its hanging blanks included) the caret goes
// before its last character, as a text layout places it (the character at a
// wrap is taken for a blank).
qsizetype TMemo::PositionInLine(qsizetype pLine, qreal pX) const
{
    const QTextLine lLine = Layout(pLine).lineAt(0);
    const qsizetype lStart = LineStart(pLine);
    const qsizetype lPosition
        = lStart + lLine.xToCursor(pX - cMargin, QTextLine::CursorBetweenCharacters);
    if (!IsWrapped(pLine))
        return lPosition;
    // A wrapped line's end is also the next line's start, and LineOf would put the caret there,
    // one line too low. For a line from 10 to 15 whose last two characters are blanks, the text
    // ends at 13, and a click at or right of that point gives 14.
    qsizetype lTextEnd = LineEnd(pLine);
    while (lTextEnd > lStart && IsBlank(FText[lTextEnd - 1].unicode()))
        --lTextEnd;
    if (pX - cMargin >= lLine.cursorToX(int(lTextEnd - lStart)))
        return std::max(lStart, LineEnd(pLine) - 1);
    return lPosition;
}

QRect TMemo::CharacterRect(qsizetype pPosition) const
{
    const qsizetype lPosition = std::clamp<qsizetype>(pPosition, 0, FText.size());
    const qsizetype lLine = LineOf(lPosition);
    const QTextLine lText = Layout(lLine).lineAt(0);
    const int lOffset = int(lPosition - LineStart(lLine));
    const qreal lX = lText.cursorToX(lOffset);
    // At the end of a line there is no character to measure, so the rectangle has no width and
    // marks just the caret's place.
    const qreal lWidth = lPosition < LineEnd(lLine) ? lText.cursorToX(lOffset + 1) - lX : qreal(0);
    return QRectF(cMargin + lX, LineY(lLine), lWidth, FLineHeight).toAlignedRect();
}

// Above the first line is the text's start, below the last its end.
qsizetype TMemo::PositionAt(const QPoint &pPoint) const
{
    const qreal lY = pPoint.y() - LineY(0);
    if (lY < 0)
        return 0;
    if (lY >= LineCount() * FLineHeight)
        return FText.size();
    return PositionInLine(LineAtY(pPoint.y()), pPoint.x());
}

// Scrolls as little as brings the line into view.
void TMemo::EnsureVisible(qsizetype pPosition)
{
    const qsizetype lLine = LineOf(std::clamp<qsizetype>(pPosition, 0, FText.size()));
    QScrollBar *lBar = verticalScrollBar();
    if (lLine < lBar->value())
        lBar->setValue(int(lLine));
    else if (LineY(lLine) + FLineHeight >= viewport()->height())
        lBar->setValue(int(lLine + 1 - VisibleLines()));
}

// ---- Caret and selection -----------------------------------------------------

void TMemo::MoveCaret(qsizetype pPosition, bool pSelect, bool pKeepGoalX, bool pScroll)
{
    // Callers may pass positions out of range, such as one step past either end. Without pSelect
    // the anchor follows and the selection collapses.
    FCaret = std::clamp<qsizetype>(pPosition, 0, FText.size());
    if (!pSelect)
        FAnchor = FCaret;
    // -1 stands for not set. Line and page moves ask to keep both values; after another kind of
    // move the next vertical one has to take them afresh from the caret.
    if (!pKeepGoalX)
        FGoalX = FPageY = -1;
    if (pScroll)
        EnsureVisible(FCaret);
    RestartCaretBlink();
    viewport()->update();
    NotifySelection();
}

// Sets both ends without scrolling, so the text does not jump under the mouse; while dragging
// outside the box, the timer does the scrolling.
void TMemo::MouseSelect(qsizetype pAnchor, qsizetype pPosition)
{
    FAnchor = std::clamp<qsizetype>(pAnchor, 0, FText.size());
    MoveCaret(pPosition, true, false, false);
}

// Runs after each MoveCaret, even one that left the caret where it was, so listeners cannot take
// the signal as proof of a change.
void TMemo::NotifySelection()
{
    if (QAccessible::isActive()) {
        QAccessibleTextSelectionEvent lSelection(this, int(SelectionStart()), int(SelectionEnd()));
        lSelection.setCursorPosition(int(FCaret));
        QAccessible::updateAccessibility(&lSelection);
    }
    emit SelectionChanged();
}

void TMemo::RestartCaretBlink()
{
    // The caret is shown at once after a move and starts a new cycle, so it stays visible while it
    // travels. One flash is an on and an off phase: 1000 ms gives a timer of 500. Below 2 the half
    // would be 0 and the timer would fire without pause, so the caret stays on instead.
    FBlink.stop();
    FCaretOn = hasFocus();
    const int lFlashTime = QGuiApplication::styleHints()->cursorFlashTime();
    if (FCaretOn && lFlashTime >= 2)
        FBlink.start(lFlashTime / 2, this);
}

void TMemo::UpdateCaret()
{
    const QRect lCaret = CharacterRect(FCaret);
    // A strip from two pixels left to two right of the caret's x is repainted, enough for a blink
    // without drawing the whole view.
    viewport()->update(lCaret.x() - 2, lCaret.y(), 5, lCaret.height());
}

// The view moves by the lines wholly in view; the caret keeps its place in the
// view and its x, by lines, as a plain text box does; at either end of the text
// it goes to the first or the last line.
void TMemo::PageUpDown(int pDirection, bool pSelect)
{
    // Must come first: the caret's height in the view is about to be recorded, and it means
    // nothing while the caret is scrolled out of sight.
    EnsureVisible(FCaret);
    if (FPageY < 0)
        FPageY = LineY(LineOf(FCaret));
    if (FGoalX < 0)
        FGoalX = XOf(FCaret);
    qreal lTargetY = FPageY;
    QScrollBar *lBar = verticalScrollBar();
    const qsizetype lLast = LineCount() - 1;
    if (pDirection > 0) {
        if (LineY(lLast) + FLineHeight + cMargin <= viewport()->height()) {
            lTargetY = viewport()->height();
        } else {
            qsizetype lTop = TopLine();
            while (lTop < lLast && LineY(lTop) + FLineHeight <= viewport()->height())
                ++lTop;
            lBar->setValue(int(lTop));
        }
    } else {
        const qsizetype lTop = TopLine() - qsizetype(viewport()->height() / FLineHeight);
        if (lTop <= 0 && TopLine() == 0)
            lTargetY = -1;
        lBar->setValue(int(std::max<qsizetype>(0, lTop)));
    }
    qsizetype lCaret = FCaret;
    for (qsizetype lLine = LineOf(lCaret) + pDirection; lLine >= 0 && lLine <= lLast;
         lLine = LineOf(lCaret) + pDirection) {
        lCaret = PositionInLine(lLine, FGoalX);
        const qreal lY = LineY(LineOf(lCaret));
        if (pDirection > 0 ? lY >= lTargetY : lY <= lTargetY)
            break;
    }
    // The height aimed at is kept, not the one reached, so repeated page keys do not drift.
    const qreal lPageY = FPageY;
    MoveCaret(lCaret, pSelect, true);
    FPageY = lPageY;
}

// Returns true when the key is one of the moves, even if the caret could not go further, so that
// the key counts as used and is not passed on.
bool TMemo::HandleMoveKey(QKeyEvent *pEvent)
{
    enum class TMove { mvChar, mvWord, mvLine, mvPage, mvLineEdge, mvTextEdge };
    const struct
    {
        QKeySequence::StandardKey Move;
        QKeySequence::StandardKey Select;
        TMove Kind;
        int Direction;
    } kKeys[] = {
        { QKeySequence::MoveToNextChar, QKeySequence::SelectNextChar, TMove::mvChar, 1 },
        { QKeySequence::MoveToPreviousChar, QKeySequence::SelectPreviousChar, TMove::mvChar, -1 },
        { QKeySequence::MoveToNextWord, QKeySequence::SelectNextWord, TMove::mvWord, 1 },
        { QKeySequence::MoveToPreviousWord, QKeySequence::SelectPreviousWord, TMove::mvWord, -1 },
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
    // The key bindings are the platform's, through the standard keys. A match with the selecting
    // form sets lSelect, and the first entry that matches ends the search.
    for (const auto &lKey : kKeys) {
        const bool lSelect = pEvent->matches(lKey.Select);
        if (!lSelect && !pEvent->matches(lKey.Move))
            continue;
        const qsizetype lLine = LineOf(FCaret);
        switch (lKey.Kind) {
        // At the text's ends the caret plus or minus one is out of range, and MoveCaret clamps it.
        case TMove::mvChar:
            // Without Shift a selection collapses to its edge on that side.
            if (!lSelect && FAnchor != FCaret)
                MoveCaret(lKey.Direction > 0 ? SelectionEnd() : SelectionStart(), false);
            else
                MoveCaret(FCaret + lKey.Direction, lSelect);
            break;
        case TMove::mvWord:
            MoveCaret(lKey.Direction > 0 ? NextWord(FText, FCaret) : PreviousWord(FText, FCaret),
                lSelect);
            break;
        case TMove::mvLine: {
            const qsizetype lTarget = lLine + lKey.Direction;
            if (lTarget < 0 || lTarget >= LineCount()) {
                // Past the first or last line only a selection moves, to the text's edge.
                if (lSelect)
                    MoveCaret(lKey.Direction > 0 ? FText.size() : 0, true);
                break;
            }
            // Taken at the first of a run of vertical moves and then kept, so that passing through
            // a short line does not lose the column.
            if (FGoalX < 0)
                FGoalX = XOf(FCaret);
            MoveCaret(PositionInLine(lTarget, FGoalX), lSelect, true);
            break;
        }
        case TMove::mvPage:
            PageUpDown(lKey.Direction, lSelect);
            break;
        case TMove::mvLineEdge: {
            qsizetype lTarget = LineStart(lLine);
            if (lKey.Direction > 0) {
                // At a wrap the caret goes to the next line's start, before a blank
                // that ends the line.
                lTarget = LineEnd(lLine);
                if (IsWrapped(lLine) && lTarget > LineStart(lLine)
                    && QChar::isSpace(FText[lTarget - 1].unicode()))
                    --lTarget;
            }
            MoveCaret(lTarget, lSelect);
            break;
        }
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
            // Accepting the override makes Qt send the key on as an ordinary key press, which
            // keyPressEvent handles, instead of triggering the shortcut.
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
    lPainter.setPen(palette().color(lGroup, QPalette::Text));
    QTextLayout::FormatRange lSelection;
    lSelection.format.setBackground(palette().brush(lGroup, QPalette::Highlight));
    lSelection.format.setForeground(palette().brush(lGroup, QPalette::HighlightedText));
    const qsizetype lSelectionStart = SelectionStart();
    const qsizetype lSelectionEnd = SelectionEnd();
    const qsizetype lCaretLine = LineOf(FCaret);
    for (qsizetype lLine = TopLine(); lLine < LineCount() && LineY(lLine) <= lDirty.bottom();
         ++lLine) {
        const QPointF lAt(cMargin, LineY(lLine));
        if (lAt.y() + FLineHeight < lDirty.top())
            continue;
        const QTextLayout &lLayout = Layout(lLine);
        const qsizetype lStart = LineStart(lLine);
        // A selection that goes on past a line feed shows a little past the line's end.
        const qsizetype lEnd = LineEnd(lLine) + (IsWrapped(lLine) ? 0 : 1);
        QList<QTextLayout::FormatRange> lSelections;
        if (lSelectionStart < lEnd && lSelectionEnd > lStart) {
            lSelection.start = int(std::max(lSelectionStart, lStart) - lStart);
            lSelection.length = int(std::min(lSelectionEnd, lEnd) - lStart) - lSelection.start;
            lSelections.append(lSelection);
        }
        lLayout.draw(&lPainter, lAt, lSelections);
        // A caret at a wrap belongs to just one line by LineOf, so it is not drawn twice.
        if (lLine == lCaretLine && FCaretOn)
            lLayout.drawCursor(&lPainter, lAt, int(FCaret - lStart));
    }
}

void TMemo::resizeEvent(QResizeEvent *pEvent)
{
    QAbstractScrollArea::resizeEvent(pEvent);
    if (viewport()->width() != FWrapWidth) {
        // Keep the first character in view at the top.
        const qsizetype lTop = LineStart(TopLine());
        // Line numbers change with the width but text positions do not, so the top line was saved
        // as a position before the old starts are replaced here.
        Wrap();
        // The range must be renewed before the value is set, because the bar clamps the value to
        // the range it has.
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
        // Each step uses the one before: Wrap needs the new advances, and the scroll bar needs the
        // new line count and line height.
        MeasureFont();
        Wrap();
        UpdateScrollBar();
        viewport()->update();
    }
}

void TMemo::timerEvent(QTimerEvent *pEvent)
{
    if (pEvent->timerId() == FBlink.timerId()) {
        FCaretOn = !FCaretOn;
        UpdateCaret();
    } else if (pEvent->timerId() == FTripleClick.timerId()) {
        // The timer would go on repeating, so it is stopped at its first tick; from then on a
        // press is no longer a triple-click.
        FTripleClick.stop();
    } else if (pEvent->timerId() == FAutoScroll.timerId()) {
        // The mouse held still outside the box while dragging: the selection
        // follows it, and the view scrolls on, faster the farther it is.
        DragTo(FDragPoint);
        const QRect lVisible = viewport()->rect();
        const int lDeltaY
            = std::max(FDragPoint.y() - lVisible.top(), lVisible.bottom() - FDragPoint.y())
            - lVisible.height();
        const int lDeltaX
            = std::max(FDragPoint.x() - lVisible.left(), lVisible.right() - FDragPoint.x())
            - lVisible.width();
        // The distances are negative inside the box and count up from 0 outside. The wait falls
        // with the square of the larger one: up to 7 pixels 4900 / 49 = 100 ms, at 20 pixels 12
        // ms, at 70 pixels 1 ms.
        const int lDelta = std::max({ lDeltaX, lDeltaY, 7 });
        if (std::max(lDeltaX, lDeltaY) >= 0) {
            FAutoScroll.start(4900 / (lDelta * lDelta), this);
            // Being outside sideways keeps the timer running but does not scroll.
            if (lDeltaY > 0)
                verticalScrollBar()->triggerAction(FDragPoint.y() < lVisible.center().y()
                        ? QAbstractSlider::SliderSingleStepSub
                        : QAbstractSlider::SliderSingleStepAdd);
        }
    } else {
        QAbstractScrollArea::timerEvent(pEvent);
    }
}

void TMemo::keyPressEvent(QKeyEvent *pEvent)
{
    // HandleMoveKey moves the caret while it is tested as a condition, which is why its branch is
    // empty.
    if (pEvent == QKeySequence::SelectAll) {
        SelectAll();
    } else if (pEvent == QKeySequence::Copy) {
        Copy();
    } else if (HandleMoveKey(pEvent)) {
    } else if (pEvent->key() == Qt::Key_Space
        && (pEvent->modifiers() & ~Qt::ShiftModifier) == Qt::NoModifier) {
        // Space pages through the text, as in a read-only text box.
        verticalScrollBar()->triggerAction(pEvent->modifiers() & Qt::ShiftModifier
                ? QAbstractSlider::SliderPageStepSub
                : QAbstractSlider::SliderPageStepAdd);
    } else {
        pEvent->ignore(); // read-only: typing changes nothing; Tab and the like go on
    }
}

void TMemo::mousePressEvent(QMouseEvent *pEvent)
{
    if (pEvent->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(pEvent);
        return;
    }
    const QPoint lPoint = pEvent->position().toPoint();
    FDragging = true;
    FDragPoint = lPoint;
    if (FTripleClick.isActive()
        && (lPoint - FTripleClickPoint).manhattanLength()
            < QGuiApplication::styleHints()->startDragDistance()) {
        // A triple-click selects the paragraph and its line feed.
        FTripleClick.stop();
        // The caret still stands where the double-click left it, and that picks the paragraph. The
        // line feed is added unless the paragraph is the last: in "ab\ncd" the first one is kept
        // as 0 to 3, the second as 3 to 5.
        const qsizetype lEnd = ParagraphEnd(FText, FCaret);
        FDragUnit = TUnit::unParagraph;
        FDragStart = ParagraphStart(FText, FCaret);
        FDragEnd = lEnd < FText.size() ? lEnd + 1 : lEnd;
        MouseSelect(FDragStart, FDragEnd);
    } else if (pEvent->modifiers() == Qt::ShiftModifier) {
        // The unit of the last click still holds, so shift+click after a double-click extends by
        // whole words.
        DragTo(lPoint);
    } else {
        FDragUnit = TUnit::unNone;
        MouseSelect(PositionAt(lPoint), PositionAt(lPoint));
    }
}

// A drag (or a shift+click) moves the caret, and keeps the anchor: by
// characters, or after a double- or triple-click by whole words or paragraphs,
// never giving up the first one.
void TMemo::DragTo(const QPoint &pPoint)
{
    const qsizetype lAt = PositionAt(pPoint);
    if (FDragUnit == TUnit::unNone) {
        MouseSelect(FAnchor, lAt);
        return;
    }
    // Back inside the unit first selected, the selection shrinks to exactly that unit.
    if (lAt >= FDragStart && lAt <= FDragEnd) {
        MouseSelect(FDragStart, FDragEnd);
        return;
    }
    if (FDragUnit == TUnit::unParagraph) {
        // Before the first paragraph the anchor moves to its end, after it to its start, so it
        // stays selected in both directions.
        if (lAt < FDragEnd) {
            MouseSelect(FDragEnd, ParagraphStart(FText, lAt));
        } else {
            const qsizetype lEnd = ParagraphEnd(FText, lAt);
            MouseSelect(FDragStart, lEnd < FText.size() ? lEnd + 1 : lEnd);
        }
        return;
    }
    // By words: the word under the mouse, when it lies on one line, and its
    // edge nearer the mouse.
    const auto [lWordStart, lWordEnd] = WordAt(FText, lAt);
    const qsizetype lLine = LineOf(lWordStart);
    // With no word here, or one broken over two lines, the selection stays as the last move left
    // it.
    if (lWordEnd == lWordStart || LineOf(lWordEnd) != lLine)
        return;
    const QTextLine lText = Layout(lLine).lineAt(0);
    const qreal lStartX = cMargin + lText.cursorToX(int(lWordStart - LineStart(lLine)));
    const qreal lEndX = cMargin + lText.cursorToX(int(lWordEnd - LineStart(lLine)));
    if (pPoint.x() < lStartX || pPoint.x() > lEndX)
        return;
    // With 4 to 7 as the first word and the mouse over a word from 12 to 15, the anchor is 4 and
    // the caret goes to 12 in the word's left half, otherwise to 15. Before the first word the
    // anchor is 7.
    MouseSelect(lAt < FDragEnd ? FDragEnd : FDragStart,
        pPoint.x() - lStartX < lEndX - pPoint.x() ? lWordStart : lWordEnd);
}

void TMemo::mouseMoveEvent(QMouseEvent *pEvent)
{
    if (!FDragging || !pEvent->buttons().testFlag(Qt::LeftButton))
        return;
    FDragPoint = pEvent->position().toPoint();
    DragTo(FDragPoint);
    // The timer is started only when idle; restarting it at each move outside the box would put
    // off the scrolling as long as the mouse kept moving.
    if (viewport()->rect().contains(FDragPoint))
        FAutoScroll.stop();
    else if (!FAutoScroll.isActive())
        FAutoScroll.start(100, this);
}

void TMemo::mouseReleaseEvent(QMouseEvent *pEvent)
{
    if (pEvent->button() != Qt::LeftButton)
        return;
    // FDragUnit and the first unit's bounds outlast the release, for a shift+click that follows.
    FDragging = false;
    FAutoScroll.stop();
    // Where the system has a selection clipboard, a mouse selection goes there.
    QClipboard *lClipboard = QGuiApplication::clipboard();
    if (lClipboard->supportsSelection() && SelectionStart() < SelectionEnd())
        lClipboard->setText(SelectedText(), QClipboard::Selection);
}

void TMemo::mouseDoubleClickEvent(QMouseEvent *pEvent)
{
    if (pEvent->button() != Qt::LeftButton)
        return;
    const QPoint lPoint = pEvent->position().toPoint();
    const qsizetype lAt = PositionAt(lPoint);
    // Placing the caret first leaves an empty selection when the line is empty and has no word to
    // select.
    MouseSelect(lAt, lAt);
    if (LineEnd(LineOf(lAt)) > LineStart(LineOf(lAt))) {
        const auto [lStart, lEnd] = WordAt(FText, lAt);
        MouseSelect(lStart, lEnd);
    }
    FDragging = true;
    FDragUnit = TUnit::unWord;
    FDragStart = SelectionStart();
    FDragEnd = SelectionEnd();
    FTripleClickPoint = lPoint;
    // Qt delivers a third click as an ordinary press, so this timer and the point saved above are
    // how mousePressEvent recognises it.
    FTripleClick.start(QGuiApplication::styleHints()->mouseDoubleClickInterval(), this);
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
    // exec returns once the menu has closed, so the menu can live on the stack.
    lMenu.exec(pEvent->globalPos());
}

void TMemo::focusInEvent(QFocusEvent *pEvent)
{
    QAbstractScrollArea::focusInEvent(pEvent);
    // Repaints everything, not just the caret, because the text and selection colours depend on
    // the focus.
    RestartCaretBlink();
    viewport()->update();
}

void TMemo::focusOutEvent(QFocusEvent *pEvent)
{
    QAbstractScrollArea::focusOutEvent(pEvent);
    FBlink.stop();
    FCaretOn = false;
    viewport()->update();
}
