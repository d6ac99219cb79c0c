/*
 * Lets Qt's accessibility framework read and steer a TMemo. Once InstallMemoAccessibility has
 * registered the factory, Qt calls it with an object's class name and gets a wrapper for a memo.
 * The wrapper holds no text, selection or caret of its own: queries read the memo, and requests go
 * back through SetSelection and EnsureVisible. Offsets from outside are clamped to the text before
 * they reach the memo, and points are converted between screen and viewport coordinates.
 */
#include "MemoAccessible.h"

#include "Memo.h"

#include <algorithm>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QScrollBar>

namespace {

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
        // The cast to the second base must happen here, while the type is known: it may shift the
        // pointer, which a void pointer cannot do later.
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
        // Equal ends mean a bare caret, which counts as no selection.
        return Memo()->SelectionStart() < Memo()->SelectionEnd() ? 1 : 0;
    }
    // The memo has one anchor and one caret, so an added selection replaces the present one.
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
        // With 10 characters, 7 to 99 gives the last three, and 7 to 6 gives an empty string;
        // without the max, its length of -1 would mean the rest of the text.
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
        // PositionAt gives the nearest character even for a point outside, so such points are
        // turned away first.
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
        // The text's size is itself allowed, as the caret can stand after the last character: with
        // 10 characters, 99 becomes 10 and -5 becomes 0.
        return std::clamp<qsizetype>(pOffset, 0, Memo()->Text().size());
    }
};

QAccessibleInterface *MemoAccessibleFactory(const QString &pClassName, QObject *pObject)
{
    if (pClassName == QLatin1String(TMemo::staticMetaObject.className()) && pObject != nullptr
        && pObject->isWidgetType())
        return new TMemoAccessible(static_cast<TMemo *>(pObject));
    // Null lets Qt go on to other factories.
    return nullptr;
}

} // namespace

void InstallMemoAccessibility()
{
    static const bool lInstalled = [] {
        QAccessible::installFactory(MemoAccessibleFactory);
        return true;
    }();
    Q_UNUSED(lInstalled);
}
