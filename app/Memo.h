#pragma once

#include "MemoWrap.h"

#include <array>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QFont>
#include <QPoint>
#include <QString>

class QTextLayout;

// A read-only multi-line text box for texts of any length, megabytes included.
// Lines wrap at the box's width anywhere (a Base64 text has no blanks to wrap at)
// and at line feeds. The memo shows Latin-1 text (Base64, and the window's own
// messages).
//
// One layout rule: the line starts come from one pass over the characters'
// advances, taken from a table that the text layout itself fills, and break
// where a text layout wrapping anywhere would; every line in view is then a
// text layout of its own (without kerning or shaping, so its advances are the
// table's), which places, hit-tests, selects and draws it. Setting a text lays
// out nothing; the line starts can be made on another thread beforehand.
//
// Keys and mouse as in a read-only plain text box: arrows, Ctrl+arrows by word,
// Home/End, Page Up/Down, Ctrl+Home/End, each with Shift to select; drag,
// shift+click, double-click for a word, triple-click for a paragraph, scrolling
// on while a drag is held above or below the box; select all (Ctrl+A) and copy
// (Ctrl+C, or the context menu). The caret blinks while the memo has the focus.
// The accessibility tree sees the text through a text interface.
class TMemo : public QAbstractScrollArea
{
    Q_OBJECT
public:
    // What wrapping a text needs (MemoWrap.h).
    using TWrapping = TMemoWrapping;

    explicit TMemo(QWidget *pParent = nullptr);
    ~TMemo() override;

    // Replaces the text (an implicitly shared copy is kept), clears the selection
    // and scrolls to the top.
    void SetText(const QString &pText);
    // The same with the line starts that WrapLatin1 made of pText at pWrapping;
    // they are taken as they are when the memo still wraps that way.
    void SetText(const QString &pText, const TWrapping &pWrapping, std::vector<qsizetype> pStarts);
    TWrapping Wrapping() const { return FWrapping; }
    const QString &Text() const { return FText; }

    void SelectAll();
    // Selects from pAnchor to pPosition (either order); the caret goes to pPosition.
    void SetSelection(qsizetype pAnchor, qsizetype pPosition);
    qsizetype SelectionStart() const;
    qsizetype SelectionEnd() const;
    qsizetype CaretPosition() const { return FCaret; }
    QString SelectedText() const;
    // Puts the selected text on the clipboard; nothing when nothing is selected.
    void Copy() const;

    // Visual lines of the text at the present width.
    qsizetype LineCount() const { return qsizetype(FLineStarts.size()); }
    // The first character of visual line pLine.
    qsizetype LineStart(qsizetype pLine) const { return FLineStarts[size_t(pLine)]; }
    // Where character pPosition is drawn, and which character a point is nearest
    // to, in viewport coordinates.
    QRect CharacterRect(qsizetype pPosition) const;
    qsizetype PositionAt(const QPoint &pPoint) const;
    // Scrolls so that the line of pPosition is in view.
    void EnsureVisible(qsizetype pPosition);

signals:
    void TextChanged();
    void SelectionChanged();

protected:
    bool event(QEvent *pEvent) override;
    void paintEvent(QPaintEvent *pEvent) override;
    void resizeEvent(QResizeEvent *pEvent) override;
    void changeEvent(QEvent *pEvent) override;
    void timerEvent(QTimerEvent *pEvent) override;
    void keyPressEvent(QKeyEvent *pEvent) override;
    void mousePressEvent(QMouseEvent *pEvent) override;
    void mouseMoveEvent(QMouseEvent *pEvent) override;
    void mouseReleaseEvent(QMouseEvent *pEvent) override;
    void mouseDoubleClickEvent(QMouseEvent *pEvent) override;
    void contextMenuEvent(QContextMenuEvent *pEvent) override;
    void focusInEvent(QFocusEvent *pEvent) override;
    void focusOutEvent(QFocusEvent *pEvent) override;

private:
    enum class TUnit { unNone, unWord, unParagraph };

    void MeasureFont();
    void Wrap();
    // The width lines may take: the viewport's less the margins.
    qreal TextWidth() const;
    void UpdateScrollBar();
    // Lines wholly in view.
    int VisibleLines() const;
    int TopLine() const;
    // The viewport y of line pLine's top, and the line at a viewport y.
    qreal LineY(qsizetype pLine) const;
    qsizetype LineAtY(qreal pY) const;
    qsizetype LineOf(qsizetype pPosition) const;
    // The end of line pLine's characters (its line feed excluded).
    qsizetype LineEnd(qsizetype pLine) const;
    // Whether line pLine goes on in the next line (wrapped, not ended by a line feed).
    bool IsWrapped(qsizetype pLine) const;
    // The laid-out line pLine, made when first needed and kept while in view.
    const QTextLayout &Layout(qsizetype pLine) const;
    qreal XOf(qsizetype pPosition) const;
    qsizetype PositionInLine(qsizetype pLine, qreal pX) const;
    // Moves the caret; with pSelect the anchor stays, otherwise it follows. The
    // keys scroll the caret into view, the mouse does not.
    void MoveCaret(qsizetype pPosition, bool pSelect, bool pKeepGoalX = false, bool pScroll = true);
    // Selects without scrolling, as the mouse does.
    void MouseSelect(qsizetype pAnchor, qsizetype pPosition);
    bool HandleMoveKey(QKeyEvent *pEvent);
    void PageUpDown(int pDirection, bool pSelect);
    // Extends a drag selection to pPosition, by the unit that began it.
    void DragTo(const QPoint &pPoint);
    void RestartCaretBlink();
    void UpdateCaret();
    void NotifySelection();

    QString FText;
    // First character of each visual line; the first is always 0.
    std::vector<qsizetype> FLineStarts { 0 };
    int FWrapWidth = -1;
    TWrapping FWrapping;
    // The memo's font as lines are laid out: without kerning or shaping.
    QFont FLayoutFont;
    qreal FLineHeight = 1;
    mutable std::unordered_map<qsizetype, std::unique_ptr<QTextLayout>> FLayouts;
    qsizetype FAnchor = 0;
    qsizetype FCaret = 0;
    // The x that up and down keep while they move the caret.
    qreal FGoalX = -1;
    // The caret's place in the viewport that Page Up/Down keep while repeated.
    qreal FPageY = -1;
    // A drag selection: by what unit it grows, from which first selection, and
    // where the mouse was last seen while the button is held.
    bool FDragging = false;
    TUnit FDragUnit = TUnit::unNone;
    qsizetype FDragStart = 0;
    qsizetype FDragEnd = 0;
    QPoint FDragPoint;
    QBasicTimer FAutoScroll;
    // A press this close to a double-click, this soon after it, is a triple-click.
    QBasicTimer FTripleClick;
    QPoint FTripleClickPoint;
    QBasicTimer FBlink;
    bool FCaretOn = false;
};
