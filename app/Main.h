#pragma once

#include "BitmapService.h"
#include "MemoryBudget.h"
#include "MemoryRule.h"
#include "RequestGrid.h"
#include "RequestMenu.h"
#include "RequestStore.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <QByteArray>
#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QWidget>

class QAction;
class QFrame;
class QGroupBox;
class QImage;
class QIODevice;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class TMemo;
class TPreviewWorker;
// What a paste or a drop offers (Main.Paste.cpp).
struct TTransferInput;

// Start-up placement: the window's outer width pWidth kept, top 0, the work area's
// height, horizontally centred in the work area (a half rounded to the even neighbour).
QRect StartupBounds(const QRect &pWorkArea, int pWidth);
// Where a window of outer size pSize goes when first shown: centred in the work
// area (integer division truncating toward zero), never left of or above it.
QPoint FirstShowPosition(const QRect &pWorkArea, const QSize &pSize);
// The client area that puts the outer frame (the client area plus pFrame) where the
// two steps above put it together: pMinWidth or the designed client width
// pClientWidth plus the frame wide, whichever is larger.
QRect StartupClientArea(
    const QRect &pWorkArea, int pClientWidth, int pMinWidth, const QMargins &pFrame);

// Caption of a link label: one anchor to pTarget showing pText.
QString LinkMarkup(const QString &pTarget, const QString &pText);

// The picture as the image area draws it: ARGB32 and, unless it has an alpha
// channel, the colour of its bottom-left pixel transparent so the panel shows through.
QImage WithTransparentColour(const QImage &pBitmap);

// The main window over the service: server controls that press the service's Start and
// Stop, the service's request store in a grid, and the preview.
class TfrmMain : public QWidget
{
    Q_OBJECT
public:
    // pService: the server this window drives; it outlives the window.
    explicit TfrmMain(TBitmapService &pService, QWidget *pParent = nullptr);
    ~TfrmMain() override;

    // What a preview shows, made off the UI thread.
    struct TPreview;

    // The narrowest the window may become (outer width).
    static constexpr int cMinWidth = 650;

    // Controls, named as their object names.
    QFrame *pnlHeader = nullptr;
    QLabel *lblHeader = nullptr;
    QFrame *pnlServerTools = nullptr;
    QLabel *lblServerPort = nullptr;
    QLineEdit *edtServerPort = nullptr;
    QPushButton *btnServerStart = nullptr;
    QPushButton *btnServerStop = nullptr;
    QLabel *lblTestePingPong = nullptr;
    QGroupBox *gbRequest = nullptr;
    TRequestGrid *dbgRequest = nullptr;
    QFrame *pnlBottom = nullptr;
    QLabel *imgBitmap = nullptr;
    TMemo *mmoBase64 = nullptr;
    QLabel *lblSiteBase64Guru = nullptr;
    QLabel *lblVisualizarBase64Browser = nullptr;
    QLabel *lblVisualizarBitmapBrowser = nullptr;
    // The grid's context menu with its actions; Paste, the window's (also Ctrl+V
    // anywhere in it), is the menu's first.
    TRequestMenu *pmRequest = nullptr;
    QAction *actPaste = nullptr;

    // The request table (mtRequest) and its share of the memory budget: the routes'
    // steps and the window's go through it.
    TRequestStore &Store() { return FService.Store(); }

    // The hosts Start listens on (none: every address), the service's.
    void SetListenHosts(const QStringList &pHosts) { FService.SetListenHosts(pHosts); }

signals:
    // Start has made the server listen; Stop (or closing the window) has stopped it.
    void ServerStarted();
    void ServerStopped();
    // Start has failed; pText is what the error box about to show says.
    void ServerStartFailed(const QString &pText);

protected:
    void resizeEvent(QResizeEvent *pEvent) override;
    void showEvent(QShowEvent *pEvent) override;
    void closeEvent(QCloseEvent *pEvent) override;
    void dragEnterEvent(QDragEnterEvent *pEvent) override;
    void dragMoveEvent(QDragMoveEvent *pEvent) override;
    void dropEvent(QDropEvent *pEvent) override;

private:
    void CreateControls();
    void ArrangeControls();
    QMargins FrameMargins() const;
    void FrameExposed();
    void FormCreate();
    void FormResize();
    bool FormCloseQuery();
    void btnServerStartClick();
    void btnServerStopClick();
    void lblSiteBase64GuruLinkClick(const QString &pLink);
    void lblTestePingPongLinkClick(const QString &pLink);
    void lblVisualizarBase64BrowserLinkClick(const QString &pLink);
    // A double-click on the grid previews the current row. pRow is the row it was on
    // (-1 on a title, the corner or below the last row): the first click made that row
    // current, and a lookup may have moved the current row since, so it is made current
    // again in the same step that reads it.
    void dbgRequestDblClick(int pRow = -1);
    // Previews pRow, taken (its ID and text, shared, not copied) in the store step that
    // made it current; nothing without a row.
    void PreviewRow(const std::optional<TTakenRow> &pRow);
    void UpdateServerControls();
    // The budget's held and limit, and the answers sent and how many were errors, in
    // the request group box's tooltip.
    void ShowMemoryUse();
    void OpenLink(const QString &pLink);
    // http://localhost:<port text as typed><pPath> (another host when the server
    // listens only where localhost does not reach, see SetListenHosts)
    QString LocalUrl(const QString &pPath) const;

    TBitmapService &FService;
    bool FFirstShow = true;
    // Where a window manager adds the frame, its size is known only once the window
    // is mapped. The client width as designed and the frame last seen (the one the
    // start-up placement used, at first) let that placement be done again, once,
    // when the frame turns out otherwise.
    int FDesignedWidth = 0;
    QMargins FFrame;
    bool FFramePlaced = false;
    // Calls FrameExposed whenever the native window is exposed.
    std::unique_ptr<QObject> FExposeWatch;
    // The preview: counts double-clicks that started one, so that only the newest
    // is shown; decodes pictures off the UI thread (made at the first preview);
    // the preview last shown, whose text the memo shows again when a later row
    // turns out not to be a picture.
    uint64_t FPreviewSerial = 0;
    TPreviewWorker *FPreviewWorker = nullptr;
    std::shared_ptr<const TPreview> FPreviewShown;
    void ShowPreview(uint64_t pSerial, const std::shared_ptr<const TPreview> &pPreview);
    void ShowText(const TPreview &pPreview);

    // Pictures into the window (Main.Paste.cpp): paste and drop.
    void SetupPaste();
    void PasteClick();
    void StoreInput(const TTransferInput &pInput, const QString &pSource);
};
