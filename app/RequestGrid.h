#pragma once

#include "RequestStore.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include <QTableView>

class QTemporaryDir;
class TRequestGridModel;

// The request grid: the store's rows as the operator sees them, one whole row current
// and selected. It follows the table at display rate (TRequestGridModel) and moves the
// table's current row when the operator moves its own. Besides the keys of a table view,
// Home and End go to the first and last row; the current row is highlighted only while
// the grid has the focus. A double-click anywhere on it asks for a preview, a right
// click, the Menu key or Shift+F10 for the context menu, and a row dragged out of it
// goes as a file of its bytes.
class TRequestGrid : public QTableView
{
    Q_OBJECT
public:
    TRequestGrid(TRequestStore &pStore, QWidget *pParent);
    ~TRequestGrid() override;

    TRequestGridModel *GridModel() const { return FModel; }
    // The row the grid shows as current, taken out of the store, even when a lookup has
    // made another row the table's current one since the grid's last frame; its content
    // type is the stored one or else the detected picture type's. Nothing when none is.
    std::optional<TTakenRow> TakeShownRow();

signals:
    // A double-click on the grid: pRow is the row it was on (-1 on a title, the corner
    // or below the last row).
    void RowDoubleClicked(int pRow);
    // The context menu is asked for, to show at pGlobalPos.
    void MenuRequested(const QPoint &pGlobalPos);

protected:
    void keyPressEvent(QKeyEvent *pEvent) override;
    void focusInEvent(QFocusEvent *pEvent) override;
    void focusOutEvent(QFocusEvent *pEvent) override;
    void contextMenuEvent(QContextMenuEvent *pEvent) override;
    void mousePressEvent(QMouseEvent *pEvent) override;
    void mouseMoveEvent(QMouseEvent *pEvent) override;
    void mouseReleaseEvent(QMouseEvent *pEvent) override;
    void mouseDoubleClickEvent(QMouseEvent *pEvent) override;

private:
    void SyncToTable(int pRecNo);
    void CurrentRowChanged(int pRow);
    void ShowSelection(bool pShow);
    // Where a menu opened from the keyboard goes: below the current row, once the grid
    // shows the table's current row.
    QPoint RowPoint();
    void DragRowOut();

    TRequestStore &FStore;
    TRequestGridModel *FModel = nullptr;
    // Set while the grid is moved to follow the table, so it does not move the table back.
    bool FSyncing = false;
    // Where a left press may start dragging a row out.
    std::optional<QPoint> FDragFrom;
    // Files of rows dragged out, kept until the grid goes.
    std::unique_ptr<QTemporaryDir> FDragDir;
    // Tells of double-clicks on the corner above the indicator column.
    std::unique_ptr<QObject> FCornerWatch;
};
