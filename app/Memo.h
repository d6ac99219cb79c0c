#pragma once

#include <array>
#include <vector>

#include <QAbstractScrollArea>
#include <QHash>
#include <QString>

// A read-only multi-line text box for texts of any length, megabytes included.
// Lines wrap at the box's width anywhere (a Base64 text has no blanks to wrap at)
// and at line feeds. Setting a text lays out none of it: the line breaks come
// from one pass over the characters' advances, taken from a table, and only the
// lines in view are drawn, every character at its own place, so drawing,
// selecting and the breaks agree to the pixel. Characters are placed one by one,
// without kerning or shaping across them.
//
// The operator selects with the mouse (drag, shift+click, double-click for a
// word) and the keyboard (arrows, Home/End, Page Up/Down, Ctrl+Home/End, with
// Shift to select), selects all (Ctrl+A) and copies (Ctrl+C, or the context
// menu). The accessibility tree sees the text through a text interface.
class TMemo : public QAbstractScrollArea
{
    Q_OBJECT
public:
    // What wrapping a Latin-1 text needs: the characters' advances in the memo's
    // font and the width lines may take. A copy lets another thread wrap a long
    // text before it is shown.
    struct TWrapping
    {
        std::array<qreal, 256> Advances {};
        qreal Width = 1;
        bool operator==(const TWrapping &) const = default;
    };

    explicit TMemo(QWidget *pParent = nullptr);

    // Replaces the text (an implicitly shared copy is kept), clears the selection
    // and scrolls to the top.
    void SetText(const QString &pText);
    // The same with the line starts that WrapLatin1 made of pText at pWrapping;
    // they are taken as they are when the memo still wraps that way.
    void SetText(const QString &pText, const TWrapping &pWrapping, std::vector<qsizetype> pStarts);
    TWrapping Wrapping() const;
    // The first character of each line of pText at pWrapping, into pStarts. Safe
    // on any thread. False, with pStarts incomplete, when pText holds a character
    // beyond Latin-1 (the memo then wraps it itself).
    static bool WrapLatin1(
        const QString &pText, const TWrapping &pWrapping, std::vector<qsizetype> &pStarts);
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
    void keyPressEvent(QKeyEvent *pEvent) override;
    void mousePressEvent(QMouseEvent *pEvent) override;
    void mouseMoveEvent(QMouseEvent *pEvent) override;
    void mouseReleaseEvent(QMouseEvent *pEvent) override;
    void mouseDoubleClickEvent(QMouseEvent *pEvent) override;
    void contextMenuEvent(QContextMenuEvent *pEvent) override;
    void focusInEvent(QFocusEvent *pEvent) override;
    void focusOutEvent(QFocusEvent *pEvent) override;

private:
    // Advance of the code point that starts at pIndex, and how many UTF-16 units it takes.
    qreal Advance(qsizetype pIndex, qsizetype &pUnits) const;
    void MeasureFont();
    void Wrap();
    // The width lines may take: the viewport's less the margins.
    qreal TextWidth() const;
    void UpdateScrollBar();
    int VisibleLines() const;
    qsizetype LineOf(qsizetype pPosition) const;
    // The end of line pLine's characters (its line feed excluded).
    qsizetype LineEnd(qsizetype pLine) const;
    qreal XOf(qsizetype pPosition) const;
    qsizetype PositionInLine(qsizetype pLine, qreal pX) const;
    qsizetype NextPosition(qsizetype pPosition) const;
    qsizetype PreviousPosition(qsizetype pPosition) const;
    // Moves the caret; with pSelect the anchor stays, otherwise it follows.
    void MoveCaret(qsizetype pPosition, bool pSelect, bool pKeepGoalX = false);
    bool HandleMoveKey(QKeyEvent *pEvent);
    void NotifySelection();

    QString FText;
    // First character of each visual line; the first is always 0.
    std::vector<qsizetype> FLineStarts { 0 };
    int FWrapWidth = -1;
    // Advances of the Latin-1 characters, and of others once met.
    std::array<qreal, 256> FLatin1Advances {};
    mutable QHash<char32_t, qreal> FOtherAdvances;
    int FLineHeight = 1;
    int FAscent = 0;
    qsizetype FAnchor = 0;
    qsizetype FCaret = 0;
    // The x that up and down keep while they move the caret.
    qreal FGoalX = -1;
    bool FDragging = false;
};
