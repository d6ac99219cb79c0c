#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include <QByteArray>
#include <QString>
#include <QWidget>

class QFrame;
class QGroupBox;
class QIODevice;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTableView;
class THorse;
class THorseRequest;
class THorseResponse;
class TMemTable;
struct TRequestRow;

// The main window: server controls, the request table with its grid, and the
// preview. It also owns the HTTP routes and their handlers.
class TfrmMain : public QWidget
{
    Q_OBJECT
public:
    // pHorse: the application object whose routes this window registers (the
    // process-wide one in the program; tests give each window its own).
    explicit TfrmMain(THorse &pHorse, QWidget *pParent = nullptr);
    ~TfrmMain() override;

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
    QTableView *dbgRequest = nullptr;
    QFrame *pnlBottom = nullptr;
    QLabel *imgBitmap = nullptr;
    QPlainTextEdit *mmoBase64 = nullptr;
    QLabel *lblSiteBase64Guru = nullptr;
    QLabel *lblVisualizarBase64Browser = nullptr;
    QLabel *lblVisualizarBitmapBrowser = nullptr;
    TMemTable *mtRequest = nullptr;

    // Table steps, UI thread only; each holds FLock for its whole run.
    // AddRequest stores the Base64 text of pBase64 (read from its start) under a
    // new ID that no stored row holds, and returns it.
    int32_t AddRequest(const QString &pContentType, QIODevice *pBase64);
    // The Base64 text stored under pID (empty when none) and its content type.
    QByteArray FindRequest(int32_t pID, QString &pContentType);

protected:
    void resizeEvent(QResizeEvent *pEvent) override;
    void showEvent(QShowEvent *pEvent) override;
    void closeEvent(QCloseEvent *pEvent) override;

private:
    void CreateControls();
    void FormCreate();
    void FormResize();
    bool FormCloseQuery();
    void btnServerStartClick();
    void btnServerStopClick();
    void lblSiteBase64GuruLinkClick(const QString &pLink);
    void lblTestePingPongLinkClick(const QString &pLink);
    void lblVisualizarBase64BrowserLinkClick(const QString &pLink);
    void dbgRequestDblClick();
    void mtRequestCalcFields(TRequestRow &pRow);
    void UpdateServerControls();
    void OpenLink(const QString &pLink);
    void Routers();

    // Route handlers, run on connection threads.
    void GetBase64(THorseRequest &pReq, THorseResponse &pRes);
    void GetBitmap(THorseRequest &pReq, THorseResponse &pRes);
    void PostBitmap(THorseRequest &pReq, THorseResponse &pRes);

    THorse &FHorse;
    // Guards the request table in AddRequest and FindRequest; made in FormCreate,
    // released once the server has stopped for good.
    std::unique_ptr<std::recursive_mutex> FLock;
    bool FFirstShow = true;
    // Counts previews: a preview stops touching the controls once a later one began.
    uint64_t FPreviewSerial = 0;
};
