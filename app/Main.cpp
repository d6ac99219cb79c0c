#include "Main.h"

#include "ErrorBox.h"
#include "EventWatch.h"
#include "Exception.h"
#include "Horse.h"
#include "Memo.h"
#include "RequestGrid.h"
#include "RequestMenu.h"
#include "StrToInt.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <utility>

#include <QCloseEvent>
#include <QDesktopServices>
#include <QFrame>
#include <QGroupBox>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QUrl>
#include <QWindow>

namespace {

const QString cCaption = QStringLiteral("Servidor Base64 para Bitmap / Bitmap para Base64");
const QString cDecoderSite = QStringLiteral("https://base64.guru/converter/decode/image");
const QString cDecoderSiteName = QStringLiteral("Base64.Guru");

// Design-time geometry that the resize rule keeps: gaps of Start and Stop to the
// right edge, the height of the bottom panel, the group box's client insets.
constexpr int cStartRightGap = 93;
constexpr int cStopRightGap = 12;
constexpr int cButtonWidth = 75;
constexpr int cHeaderHeight = 41;
constexpr int cServerToolsHeight = 40;
constexpr int cBottomHeight = 193;
constexpr int cGroupLeft = 2;
constexpr int cGroupTop = 15;
constexpr int cGroupRight = 2;
constexpr int cGroupBottom = 2;

// Half-way cases go to the even neighbour, whatever the floating-point rounding mode.
int RoundHalfEven(double pValue)
{
    const double lFloor = std::floor(pValue);
    const double lFraction = pValue - lFloor;
    if (lFraction > 0.5)
        return static_cast<int>(lFloor) + 1;
    if (lFraction < 0.5)
        return static_cast<int>(lFloor);
    const int lLower = static_cast<int>(lFloor);
    return lLower % 2 == 0 ? lLower : lLower + 1;
}

QFont TahomaFont(int pPixelSize, bool pBold = false)
{
    QFont lFont(QStringLiteral("Tahoma"));
    lFont.setPixelSize(pPixelSize);
    lFont.setBold(pBold);
    return lFont;
}

QFrame *NewPanel(QWidget *pParent, const QString &pName)
{
    auto *lPanel = new QFrame(pParent);
    lPanel->setObjectName(pName);
    lPanel->setFrameShape(QFrame::NoFrame);
    return lPanel;
}

QLabel *NewLabel(
    QWidget *pParent, const QString &pName, const QRect &pBounds, const QString &pText = QString())
{
    auto *lLabel = new QLabel(pText, pParent);
    lLabel->setObjectName(pName);
    lLabel->setGeometry(pBounds);
    return lLabel;
}

QLabel *NewLinkLabel(QWidget *pParent, const QString &pName, const QRect &pBounds)
{
    QLabel *lLabel = NewLabel(pParent, pName, pBounds);
    lLabel->setTextFormat(Qt::RichText);
    lLabel->setOpenExternalLinks(false);
    lLabel->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    lLabel->setCursor(Qt::PointingHandCursor);
    return lLabel;
}

} // namespace

QRect StartupBounds(const QRect &pWorkArea, int pWidth)
{
    const int lLeft = pWorkArea.left() + RoundHalfEven((pWorkArea.width() - pWidth) / 2.0);
    return QRect(lLeft, 0, pWidth, pWorkArea.height());
}

QPoint FirstShowPosition(const QRect &pWorkArea, const QSize &pSize)
{
    const int lLeft = pWorkArea.left() + (pWorkArea.width() - pSize.width()) / 2;
    const int lTop = pWorkArea.top() + (pWorkArea.height() - pSize.height()) / 2;
    return QPoint(std::max(lLeft, pWorkArea.left()), std::max(lTop, pWorkArea.top()));
}

QRect StartupClientArea(
    const QRect &pWorkArea, int pClientWidth, int pMinWidth, const QMargins &pFrame)
{
    const int lWidth = std::max(pMinWidth, pClientWidth + pFrame.left() + pFrame.right());
    QRect lOuter = StartupBounds(pWorkArea, lWidth);
    lOuter.moveTopLeft(FirstShowPosition(pWorkArea, lOuter.size()));
    return lOuter.marginsRemoved(pFrame);
}

QString LinkMarkup(const QString &pTarget, const QString &pText)
{
    return QStringLiteral("<a href=\"%1\">%2</a>")
        .arg(pTarget.toHtmlEscaped(), pText.toHtmlEscaped());
}

TfrmMain::TfrmMain(TBitmapService &pService, QWidget *pParent)
    : QWidget(pParent)
    , FService(pService)
{
    CreateControls();
    FormCreate();
}

TfrmMain::~TfrmMain()
{
    // The service outlives the window: the grid follows the store until it goes.
    delete pmRequest;
    pmRequest = nullptr;
    delete dbgRequest;
    dbgRequest = nullptr;
}

void TfrmMain::CreateControls()
{
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(cCaption);
    // The program's icon, built into it, so that the window shows it wherever the
    // program runs from (the desktop entry's icon needs an installed theme).
    QIcon lIcon;
    for (const int lSize : { 48, 128 })
        lIcon.addFile(QStringLiteral(":/icons/base64bitmap-%1.png").arg(lSize));
    setWindowIcon(lIcon);
    QPalette lPalette = palette();
    lPalette.setColor(QPalette::Window, lPalette.color(QPalette::Button));
    setPalette(lPalette);
    setAutoFillBackground(true);
    setFont(TahomaFont(11));
    resize(629, 461);

    pnlHeader = NewPanel(this, QStringLiteral("pnlHeader"));
    pnlHeader->setFrameStyle(QFrame::Panel | QFrame::Raised);
    pnlHeader->setLineWidth(1);
    QPalette lHeaderPalette = pnlHeader->palette();
    lHeaderPalette.setColor(QPalette::Window, lHeaderPalette.color(QPalette::Highlight));
    pnlHeader->setPalette(lHeaderPalette);
    pnlHeader->setAutoFillBackground(true);

    lblHeader = NewLabel(pnlHeader, QStringLiteral("lblHeader"), QRect(1, 11, 627, 29), cCaption);
    lblHeader->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    lblHeader->setFont(TahomaFont(16, true));
    QPalette lTitlePalette = lblHeader->palette();
    lTitlePalette.setColor(QPalette::WindowText, Qt::white);
    lblHeader->setPalette(lTitlePalette);

    pnlServerTools = NewPanel(this, QStringLiteral("pnlServerTools"));
    lblServerPort = NewLabel(pnlServerTools, QStringLiteral("lblServerPort"), QRect(10, 12, 30, 13),
        QStringLiteral("Porta:"));
    lblServerPort->adjustSize();
    edtServerPort = new QLineEdit(QString::number(THorse::cDefaultPort), pnlServerTools);
    edtServerPort->setObjectName(QStringLiteral("edtServerPort"));
    edtServerPort->setGeometry(50, 9, 50, 21);
    btnServerStart = new QPushButton(QStringLiteral("Start"), pnlServerTools);
    btnServerStart->setObjectName(QStringLiteral("btnServerStart"));
    btnServerStart->setGeometry(461, 9, cButtonWidth, 25);
    btnServerStop = new QPushButton(QStringLiteral("Stop"), pnlServerTools);
    btnServerStop->setObjectName(QStringLiteral("btnServerStop"));
    btnServerStop->setGeometry(542, 8, cButtonWidth, 25);
    lblTestePingPong
        = NewLinkLabel(pnlServerTools, QStringLiteral("lblTestePingPong"), QRect(350, 16, 95, 19));
    lblTestePingPong->setVisible(false);

    gbRequest = new QGroupBox(QStringLiteral(" Request "), this);
    gbRequest->setObjectName(QStringLiteral("gbRequest"));
    dbgRequest = new TRequestGrid(FService.Store(), gbRequest);
    dbgRequest->setObjectName(QStringLiteral("dbgRequest"));
    pnlBottom = NewPanel(gbRequest, QStringLiteral("pnlBottom"));
    imgBitmap = NewLabel(pnlBottom, QStringLiteral("imgBitmap"), QRect(20, 24, 165, 160));
    imgBitmap->setScaledContents(true);
    // Read-only, with a vertical scroll bar, long lines wrapped at its width.
    mmoBase64 = new TMemo(pnlBottom);
    mmoBase64->setObjectName(QStringLiteral("mmoBase64"));
    mmoBase64->setGeometry(210, 24, 405, 145);
    lblSiteBase64Guru
        = NewLinkLabel(pnlBottom, QStringLiteral("lblSiteBase64Guru"), QRect(520, 171, 95, 17));
    lblSiteBase64Guru->setText(cDecoderSiteName);
    lblVisualizarBase64Browser = NewLinkLabel(
        pnlBottom, QStringLiteral("lblVisualizarBase64Browser"), QRect(210, 4, 144, 19));
    lblVisualizarBase64Browser->setVisible(false);
    lblVisualizarBitmapBrowser = NewLinkLabel(
        pnlBottom, QStringLiteral("lblVisualizarBitmapBrowser"), QRect(20, 4, 146, 19));
    lblVisualizarBitmapBrowser->setVisible(false);

    SetupPaste();
    pmRequest = new TRequestMenu(
        FService.Store(), *dbgRequest, actPaste,
        [this](const QString &pPath) { return LocalUrl(pPath); }, this);
    connect(dbgRequest, &TRequestGrid::MenuRequested, this,
        [this](const QPoint &pAt) { GuardEvent([&] { pmRequest->Popup(pAt); }); });
    connect(dbgRequest, &TRequestGrid::RowDoubleClicked, this,
        [this](int pRow) { GuardEvent([&] { dbgRequestDblClick(pRow); }); });

    setTabOrder(edtServerPort, btnServerStart);
    setTabOrder(btnServerStart, btnServerStop);
    setTabOrder(btnServerStop, lblTestePingPong);
    setTabOrder(lblTestePingPong, dbgRequest);
    setTabOrder(dbgRequest, mmoBase64);
    setTabOrder(mmoBase64, lblSiteBase64Guru);
    setTabOrder(lblSiteBase64Guru, lblVisualizarBase64Browser);
    setTabOrder(lblVisualizarBase64Browser, lblVisualizarBitmapBrowser);
    edtServerPort->setFocus();

    connect(btnServerStart, &QPushButton::clicked, this,
        [this] { GuardEvent([this] { btnServerStartClick(); }); });
    connect(btnServerStop, &QPushButton::clicked, this,
        [this] { GuardEvent([this] { btnServerStopClick(); }); });
    connect(lblSiteBase64Guru, &QLabel::linkActivated, this,
        [this](const QString &pLink) { GuardEvent([&] { lblSiteBase64GuruLinkClick(pLink); }); });
    connect(lblTestePingPong, &QLabel::linkActivated, this,
        [this](const QString &pLink) { GuardEvent([&] { lblTestePingPongLinkClick(pLink); }); });
    for (QLabel *lLabel : { lblVisualizarBase64Browser, lblVisualizarBitmapBrowser })
        connect(lLabel, &QLabel::linkActivated, this, [this](const QString &pLink) {
            GuardEvent([&] { lblVisualizarBase64BrowserLinkClick(pLink); });
        });

    ArrangeControls();
}

// The design's alignments: the header and the server tools take the full width
// at the top, the group box the rest; in it the bottom panel keeps its height at
// the bottom and the grid takes what is left. Start and Stop follow the right edge.
void TfrmMain::ArrangeControls()
{
    const int lWidth = width();
    const int lHeight = height();
    pnlHeader->setGeometry(0, 0, lWidth, cHeaderHeight);
    lblHeader->setGeometry(1, 11, std::max(0, lWidth - 2), cHeaderHeight - 12);
    pnlServerTools->setGeometry(0, cHeaderHeight, lWidth, cServerToolsHeight);
    btnServerStart->move(lWidth - cStartRightGap - cButtonWidth, btnServerStart->y());
    btnServerStop->move(lWidth - cStopRightGap - cButtonWidth, btnServerStop->y());
    const int lGroupTop = cHeaderHeight + cServerToolsHeight;
    const int lGroupHeight = std::max(0, lHeight - lGroupTop);
    gbRequest->setGeometry(0, lGroupTop, lWidth, lGroupHeight);
    const int lInnerWidth = std::max(0, lWidth - cGroupLeft - cGroupRight);
    const int lBottomTop = lGroupHeight - cGroupBottom - cBottomHeight;
    pnlBottom->setGeometry(cGroupLeft, lBottomTop, lInnerWidth, cBottomHeight);
    dbgRequest->setGeometry(
        cGroupLeft, cGroupTop, lInnerWidth, std::max(0, lBottomTop - cGroupTop));
}

QMargins TfrmMain::FrameMargins() const
{
    return windowHandle() != nullptr ? windowHandle()->frameMargins() : QMargins();
}

void TfrmMain::FormCreate()
{
    lblSiteBase64Guru->setText(LinkMarkup(cDecoderSite, cDecoderSiteName));
    // Sizes below are of the outer window; where the platform tells the frame
    // before the window is shown, it does once the native window exists.
    winId();
    FDesignedWidth = width();
    FormResize();
    FFrame = FrameMargins();
    const QRect lOuter = StartupBounds(QGuiApplication::primaryScreen()->availableGeometry(),
        width() + FFrame.left() + FFrame.right());
    setGeometry(lOuter.marginsRemoved(FFrame));
    FExposeWatch = std::make_unique<TEventWatch>(
        windowHandle(), QEvent::Expose, [this](QEvent *) { FrameExposed(); });
    UpdateServerControls();
    // The memory held changes on connection threads; the window shows it anew twice a
    // second. Every way a row leaves the table (Ctrl+Delete, the menu's Delete, Stop)
    // gives its share back in the store's own steps (at once, or when the last answer
    // sending the row ends), so nothing here needs the table's lock.
    auto *lMemoryTimer = new QTimer(this);
    connect(lMemoryTimer, &QTimer::timeout, this, &TfrmMain::ShowMemoryUse);
    lMemoryTimer->start(500);
    ShowMemoryUse();
}

void TfrmMain::FormResize()
{
    if (isMinimized())
        return;
    // The limit is on the outer width.
    const QMargins lFrame = FrameMargins();
    const int lFrameWidth = lFrame.left() + lFrame.right();
    setMinimumWidth(std::max(0, cMinWidth - lFrameWidth));
    if (width() + lFrameWidth < cMinWidth)
        resize(cMinWidth - lFrameWidth, height());
}

void TfrmMain::resizeEvent(QResizeEvent *pEvent)
{
    QWidget::resizeEvent(pEvent);
    FormResize();
    ArrangeControls();
}

void TfrmMain::showEvent(QShowEvent *pEvent)
{
    QWidget::showEvent(pEvent);
    if (!FFirstShow)
        return;
    FFirstShow = false;
    if (QScreen *lScreen = screen())
        move(FirstShowPosition(lScreen->availableGeometry(), frameGeometry().size()));
}

void TfrmMain::FrameExposed()
{
    const QMargins lFrame = FrameMargins();
    if (lFrame == FFrame)
        return;
    FFrame = lFrame;
    FormResize();
    // The operator's later moves and resizes stay theirs.
    if (FFramePlaced)
        return;
    FFramePlaced = true;
    if (QScreen *lScreen = screen())
        setGeometry(
            StartupClientArea(lScreen->availableGeometry(), FDesignedWidth, cMinWidth, lFrame));
}

bool TfrmMain::FormCloseQuery()
{
    if (FService.IsRunning()) {
        FService.Stop();
        emit ServerStopped();
    }
    return true;
}

void TfrmMain::closeEvent(QCloseEvent *pEvent)
{
    bool lCanClose = false;
    GuardEvent([&] { lCanClose = FormCloseQuery(); });
    if (lCanClose)
        pEvent->accept();
    else
        pEvent->ignore();
}

QString TfrmMain::LocalUrl(const QString &pPath) const
{
    return QStringLiteral("http://") + TBitmapService::LinkHost(FService.Settings().ListenHosts)
        + u':' + edtServerPort->text() + pPath;
}

// The port field's text as typed, converted by the field's rules; a failure of the
// conversion or of the service's Start goes to the error box.
void TfrmMain::btnServerStartClick()
{
    try {
        FService.Start(StrToInt(edtServerPort->text()));
    } catch (const std::exception &lError) {
        emit ServerStartFailed(ErrorBoxText(ExceptionMessage(lError)));
        throw;
    }
    lblTestePingPong->setText(
        LinkMarkup(LocalUrl(QStringLiteral("/ping")), QStringLiteral("Teste Servidor")));
    lblTestePingPong->adjustSize();
    UpdateServerControls();
    emit ServerStarted();
}

void TfrmMain::btnServerStopClick()
{
    const bool lWasRunning = FService.IsRunning();
    FService.Stop();
    if (lWasRunning)
        emit ServerStopped();
    UpdateServerControls();
    ShowMemoryUse();
}

void TfrmMain::UpdateServerControls()
{
    btnServerStop->setEnabled(FService.IsRunning());
    btnServerStart->setEnabled(!FService.IsRunning());
    edtServerPort->setEnabled(!FService.IsRunning());
    lblTestePingPong->setVisible(FService.IsRunning());
}

void TfrmMain::ShowMemoryUse()
{
    // A tooltip of the group box that holds the grid (and of the grid, which has
    // none of its own): the layout and every caption stay as they are.
    THorse &lHorse = FService.Horse();
    const TMemoryBudget &lBudget = lHorse.Budget();
    const QLocale lLocale = QLocale::c();
    const QString lText
        = QStringLiteral("Memory held by uploads: %1 of %2\nRequests answered: %3, errors: %4")
              .arg(lLocale.formattedDataSize(static_cast<qint64>(lBudget.Held()), 1),
                  lLocale.formattedDataSize(
                      static_cast<qint64>(std::min<std::uint64_t>(
                          lBudget.Limit(), std::numeric_limits<qint64>::max())),
                      1),
                  QString::number(lHorse.Answers()), QString::number(lHorse.Errors()));
    if (gbRequest->toolTip() != lText)
        gbRequest->setToolTip(lText);
}

// The link labels' handlers, by the names the window's design gives them; each opens
// the link it was given.
void TfrmMain::lblSiteBase64GuruLinkClick(const QString &pLink)
{
    OpenLink(pLink);
}

void TfrmMain::lblTestePingPongLinkClick(const QString &pLink)
{
    OpenLink(pLink);
}

void TfrmMain::lblVisualizarBase64BrowserLinkClick(const QString &pLink)
{
    OpenLink(pLink);
}

void TfrmMain::OpenLink(const QString &pLink)
{
    // Whether the desktop could open it is not looked at.
    QDesktopServices::openUrl(QUrl(pLink));
}
