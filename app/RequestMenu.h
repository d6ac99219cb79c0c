#pragma once

#include "RequestStore.h"

#include <functional>
#include <memory>

#include <QMenu>

class QAction;
class TRequestGrid;
enum class TCopyAs;

// The request grid's context menu and its actions: Paste (the window's), copy the row as
// Base64, a data URL, an <img> tag or a CSS background, copy its two addresses or its
// picture, Save as and Delete. An action acts on the row the menu was opened on while it
// is open, else on the row the grid shows as current. Ctrl+C and Ctrl+Delete are the
// shortcuts of Copy as Base64 and Delete, and run them while the grid has the focus.
class TRequestMenu : public QMenu
{
    Q_OBJECT
public:
    // pPaste: the window's paste action, shown first. pLocalUrl gives the server's
    // address of a path ("/bitmap/7") as the window links to it. pParent: the window,
    // over which the menu's dialogs show.
    TRequestMenu(TRequestStore &pStore, TRequestGrid &pGrid, QAction *pPaste,
        std::function<QString(const QString &)> pLocalUrl, QWidget *pParent);

    // Opens at pGlobalPos on the row the grid shows as current, and returns once closed.
    void Popup(const QPoint &pGlobalPos);

    QAction *actCopyAsBase64 = nullptr;
    QAction *actCopyAsDataUrl = nullptr;
    QAction *actCopyAsImgTag = nullptr;
    QAction *actCopyAsCssBackground = nullptr;
    QAction *actCopyBitmapAddress = nullptr;
    QAction *actCopyBase64Address = nullptr;
    QAction *actCopyPicture = nullptr;
    QAction *actSaveAs = nullptr;
    QAction *actDelete = nullptr;

private:
    std::optional<TTakenRow> TakeRow();
    void CopyRowAs(TCopyAs pKind);
    void CopyRowAddress(const QString &pRoute);
    void CopyRowPicture();
    void SaveRowAs();
    // Asks "Delete record?" about the row and, on OK, deletes it if it is still there,
    // wherever it stands by then.
    void DeleteRow();

    TRequestStore &FStore;
    TRequestGrid &FGrid;
    std::function<QString(const QString &)> FLocalUrl;
    // The row the menu was opened on, while it is open.
    std::shared_ptr<const TTakenRow> FMenuRow;
    // The folder Save as last used.
    QString FSaveDir;
};
