// The main window on the offscreen platform: start-up, server controls, the
// error box, placement and resizing, the request grid and the preview.
#include "ErrorBox.h"
#include "Horse.h"
#include "Main.h"
#include "MemTable.h"
#include "Memo.h"
#include "PreviewWorker.h"
#include "RequestGridModel.h"
#include "StoreAccess.h"
#include "TestBoxAnswer.h"
#include "TestHttpClient.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <random>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QFrame>
#include <QGroupBox>
#include <QHeaderView>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTableView>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

// Encodes the picture as PNG in memory and gives the Base64 of those bytes, the form in which
// AppendRow takes a row's BASE64 field. PNG loses nothing, so a test can compare decoded colours
// exactly.
QByteArray PngBase64(const QImage &pImage)
{
    QByteArray lBytes;
    QBuffer lBuffer(&lBytes);
    lBuffer.open(QIODevice::WriteOnly);
    pImage.save(&lBuffer, "PNG");
    // QBuffer writes straight into lBytes, so the bytes are complete here although the buffer is
    // still open.
    return lBytes.toBase64();
}

// A 4 x 4 picture of one colour whose bottom-left pixel is blue.
QImage Picture(QColor pColour, QImage::Format pFormat = QImage::Format_RGB32)
{
    QImage lImage(4, 4, pFormat);
    lImage.fill(pColour);
    // Rows count from the top, so (0, 3) is the bottom-left pixel. Stretched over the 165 x 160
    // image area, a picture row takes 160 / 4 = 40 pixels, so this pixel reaches down to (0, 159),
    // where the preview tests look for it. qRgb gives alpha 255, so in an ARGB32 picture the pixel
    // is opaque as well.
    lImage.setPixel(0, 3, qRgb(0, 0, 255));
    return lImage;
}

} // namespace

// Receives the addresses that the window asks the desktop to open.
class TUrlCatcher : public QObject
{
    Q_OBJECT
public:
    // Qt calls the handler by the slot's name, so Open has to stay a slot and the class needs
    // Q_OBJECT, which for a class in a .cpp file means including the .moc at the end. Addresses
    // with another scheme, such as https, do not come here.
    TUrlCatcher() { QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "Open"); }
    // The handler belongs to the whole process, not to one test, so it is taken out together with
    // the object it names.
    ~TUrlCatcher() override { QDesktopServices::unsetUrlHandler(QStringLiteral("http")); }
    QList<QUrl> Opened;

public slots:
    void Open(const QUrl &pUrl) { Opened.append(pUrl); }
};

namespace {

// Gives each test a fresh service and a shown window. The tests act through the controls and then
// compare three things that must agree: the server (FHorse), the controls, and the table behind
// the grid, reached with mtRequestOf.
class TfrmMainTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FForm = std::make_unique<TfrmMain>(FService);
        FForm->show();
        // Mouse input is sent through the platform window, so that has to be on screen first. A
        // fatal failure here makes Google Test skip the test's body.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(FForm.get()));
    }

    void TearDown() override
    {
        // Closing stops a server that a test left running; the form is then destroyed while the
        // service it was built on still lives.
        FForm->close();
        FForm.reset();
    }

    // Starts the server on a free port typed as pPortText (%1 stands for the port).
    int Start(const QString &pPortText = QStringLiteral("%1"))
    {
        const int lPort = FreePort();
        FForm->edtServerPort->setText(pPortText.arg(lPort));
        // Goes through the button, so the port text is converted and the controls switch as they
        // do for the operator. Nothing here checks that the server came up: a test that depends on
        // it asks FHorse.IsRunning().
        QTest::mouseClick(FForm->btnServerStart, Qt::LeftButton);
        return lPort;
    }

    // Through the window, as the platform delivers them: a double-click is a press,
    // a release and a second press that arrives as the double-click.
    void DoubleClickAt(QWidget *pWidget, QPoint pPos)
    {
        // The platform window knows only its own coordinates, so the widget's point is mapped to
        // the form first. Qt then picks the widget that lies under the point.
        QTest::mouseDClick(
            FForm->windowHandle(), Qt::LeftButton, {}, pWidget->mapTo(FForm.get(), pPos));
    }

    void ClickAt(QWidget *pWidget, QPoint pPos)
    {
        QTest::mouseClick(
            FForm->windowHandle(), Qt::LeftButton, {}, pWidget->mapTo(FForm.get(), pPos));
    }

    // The grid follows the table at display rate: this waits until it has caught up,
    // as it has when the operator's input arrives a frame after the table changed.
    void WaitForGrid() const
    {
        // The cast gives null if the grid has a model of another class. The ASSERT below leaves
        // only this helper, not the test that called it.
        const auto *lModel = qobject_cast<TRequestGridModel *>(FForm->dbgRequest->model());
        ASSERT_NE(lModel, nullptr);
        // qWaitFor runs the event loop while it waits, so the grid's own update can take place in
        // here. After 5 s the failure is reported and the test goes on.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !lModel->CatchUpPending(); }, 5000));
    }

    // The wait comes first, since a row just appended has no place in the grid until the model has
    // caught up. For a row that does not exist the index is invalid and visualRect gives an empty
    // rectangle from 0 to -1, whose centre is (0, 0): the click then lands in the viewport's
    // corner.
    QPoint RowCentre(int pRow) const
    {
        WaitForGrid();
        QTableView *lGrid = FForm->dbgRequest;
        return lGrid->visualRect(lGrid->model()->index(pRow, TRequestGridModel::gcolID)).center();
    }

    void DoubleClickRow(int pRow) { DoubleClickAt(FForm->dbgRequest->viewport(), RowCentre(pRow)); }
    void ClickRow(int pRow) { ClickAt(FForm->dbgRequest->viewport(), RowCentre(pRow)); }

    // The state that belongs to a stopped server, checked as a whole: Start and the port can be
    // used, Stop cannot, the test link is hidden and the table is closed. isHidden asks for the
    // label's own flag, so the answer does not depend on whether the window is shown.
    void ExpectStopped()
    {
        EXPECT_FALSE(FHorse.IsRunning());
        EXPECT_TRUE(FForm->btnServerStart->isEnabled());
        EXPECT_TRUE(FForm->edtServerPort->isEnabled());
        EXPECT_FALSE(FForm->btnServerStop->isEnabled());
        EXPECT_TRUE(FForm->lblTestePingPong->isHidden());
        EXPECT_FALSE(mtRequestOf(*FForm)->Active());
    }

    // The order of these members matters: FHorse refers to an object inside FService and so must
    // come after it, and FForm, declared last, would be destroyed first even without TearDown.
    TBitmapService FService;
    THorse &FHorse = FService.Horse();
    std::unique_ptr<TfrmMain> FForm;
};

// Checks the window before anything is done to it: texts, empty preview, the name of each listed
// control, and then the way the keyboard focus travels.
TEST_F(TfrmMainTest, StartUpState)
{
    TfrmMain &lForm = *FForm;
    EXPECT_EQ(lForm.objectName(), "frmMain");
    EXPECT_EQ(lForm.windowTitle(), "Servidor Base64 para Bitmap / Bitmap para Base64");
    // The program's own icon, built in, in the sizes it comes in.
    const QList<QSize> lIconSizes = lForm.windowIcon().availableSizes();
    EXPECT_TRUE(lIconSizes.contains(QSize(48, 48)) && lIconSizes.contains(QSize(128, 128)))
        << lIconSizes.size();
    ExpectStopped();
    EXPECT_EQ(lForm.edtServerPort->text(), "9000");
    EXPECT_EQ(lForm.lblServerPort->text(), "Porta:");
    EXPECT_EQ(lForm.lblHeader->text(), "Servidor Base64 para Bitmap / Bitmap para Base64");
    EXPECT_EQ(lForm.btnServerStart->text(), "Start");
    EXPECT_EQ(lForm.btnServerStop->text(), "Stop");
    EXPECT_EQ(lForm.gbRequest->title(), " Request ");
    EXPECT_TRUE(lForm.lblSiteBase64Guru->text().startsWith("<a href=\"https://"));
    EXPECT_TRUE(lForm.lblVisualizarBase64Browser->isHidden());
    EXPECT_TRUE(lForm.lblVisualizarBitmapBrowser->isHidden());
    EXPECT_TRUE(lForm.imgBitmap->pixmap().isNull());
    EXPECT_TRUE(lForm.mmoBase64->Text().isEmpty());
    EXPECT_EQ(lForm.dbgRequest->model()->rowCount(), 0);

    // Pairs an object name with the member that should carry it. The names are written out here,
    // so a renamed control fails the test even if the member itself is still right.
    const QList<std::pair<QString, const QObject *>> lControls = {
        { "pnlHeader", lForm.pnlHeader },
        { "lblHeader", lForm.lblHeader },
        { "pnlServerTools", lForm.pnlServerTools },
        { "lblServerPort", lForm.lblServerPort },
        { "edtServerPort", lForm.edtServerPort },
        { "btnServerStart", lForm.btnServerStart },
        { "btnServerStop", lForm.btnServerStop },
        { "lblTestePingPong", lForm.lblTestePingPong },
        { "gbRequest", lForm.gbRequest },
        { "dbgRequest", lForm.dbgRequest },
        { "pnlBottom", lForm.pnlBottom },
        { "imgBitmap", lForm.imgBitmap },
        { "mmoBase64", lForm.mmoBase64 },
        { "lblSiteBase64Guru", lForm.lblSiteBase64Guru },
        { "lblVisualizarBase64Browser", lForm.lblVisualizarBase64Browser },
        { "lblVisualizarBitmapBrowser", lForm.lblVisualizarBitmapBrowser },
    };
    for (const auto &[lName, lControl] : lControls) {
        ASSERT_NE(lControl, nullptr) << lName.toStdString();
        // findChild searches the whole tree below the form, so this holds only if the control has
        // that name and the form among its ancestors. Comparing pointers also catches two controls
        // whose names were swapped.
        EXPECT_EQ(lForm.findChild<QObject *>(lName), lControl) << lName.toStdString();
    }
    // The table is shared data, not a child object, and carries its name itself.
    ASSERT_NE(mtRequestOf(lForm), nullptr);
    EXPECT_EQ(mtRequestOf(lForm)->Name(), "mtRequest");

    // A widget has the application's focus only while its window is active; without this wait
    // focusWidget could be null below.
    lForm.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&lForm));
    EXPECT_EQ(QApplication::focusWidget(), lForm.edtServerPort);
    // Tab order through the enabled controls.
    const QList<QWidget *> lOrder = { lForm.btnServerStart, lForm.dbgRequest, lForm.mmoBase64,
        lForm.lblSiteBase64Guru, lForm.edtServerPort };
    // The walk starts at the port field and ends there again, which shows that the chain closes.
    // Stop is missing from the list because it is disabled, and the test link and the two preview
    // links because they are hidden.
    for (QWidget *lNext : lOrder) {
        // A link label takes one more Tab to focus its link before it lets go.
        QWidget *lFrom = QApplication::focusWidget();
        QTest::keyClick(lFrom, Qt::Key_Tab);
        // The second Tab is sent only if the first left the focus on the same widget and that
        // widget is a label. For other controls a focus that stays put fails the comparison below.
        if (QApplication::focusWidget() == lFrom && qobject_cast<QLabel *>(lFrom) != nullptr)
            QTest::keyClick(lFrom, Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), lNext)
            << lNext->objectName().toStdString() << " "
            << QApplication::focusWidget()->metaObject()->className() << " "
            << QApplication::focusWidget()->objectName().toStdString();
    }
}

// One full round: start, follow the link, receive a row, stop, start again.
TEST_F(TfrmMainTest, StartAndStop)
{
    // Has to exist before the link is followed; otherwise the address would go to the desktop's
    // own handler.
    TUrlCatcher lCatcher;
    const int lPort = Start();
    ASSERT_TRUE(FHorse.IsRunning());
    EXPECT_EQ(FHorse.Port(), lPort);
    EXPECT_FALSE(FForm->btnServerStart->isEnabled());
    EXPECT_FALSE(FForm->edtServerPort->isEnabled());
    EXPECT_TRUE(FForm->btnServerStop->isEnabled());
    EXPECT_FALSE(FForm->lblTestePingPong->isHidden());
    EXPECT_EQ(FForm->lblTestePingPong->text(),
        QString("<a href=\"http://localhost:%1/ping\">Teste Servidor</a>").arg(lPort));
    EXPECT_TRUE(mtRequestOf(*FForm)->Active());
    EXPECT_EQ(mtRequestOf(*FForm)->RecordCount(), 0);

    // Emits the label's signal directly, so this tests what the window does with a followed link,
    // not where the link lies within the label.
    emit FForm->lblTestePingPong->linkActivated(QString("http://localhost:%1/ping").arg(lPort));
    ASSERT_EQ(lCatcher.Opened.size(), 1);
    EXPECT_EQ(lCatcher.Opened[0], QUrl(QString("http://localhost:%1/ping").arg(lPort)));

    // The row is there so that Stop has something to clear. The new start below must not bring it
    // back either.
    mtRequestOf(*FForm)->AppendRow(1, "PNG", "image/png", "AAAA");
    QTest::mouseClick(FForm->btnServerStop, Qt::LeftButton);
    ExpectStopped();
    EXPECT_EQ(FForm->dbgRequest->model()->rowCount(), 0);

    // The same window starts again on a new port.
    Start();
    EXPECT_TRUE(FHorse.IsRunning());
    EXPECT_EQ(mtRequestOf(*FForm)->RecordCount(), 0);
}

// Start listens where it is told, and its link goes there: to localhost whenever that
// reaches one of the hosts.
TEST_F(TfrmMainTest, StartListensOnTheHostsGivenAndLinksThere)
{
    const struct
    {
        QStringList Hosts;
        QString LinkHost;
        const char *Unserved; // a loopback address that listening on every address serves
    } lCases[] = {
        { { "127.0.0.1" }, "localhost", "127.0.0.2" },
        { { "127.0.0.2", "localhost" }, "localhost", "127.0.0.3" },
        { { "127.0.0.2" }, "127.0.0.2", "127.0.0.1" },
    };
    for (const auto &lCase : lCases) {
        SCOPED_TRACE(lCase.Hosts.join(u' ').toStdString());
        // The hosts are set while the server is stopped; the Start that follows uses them. The
        // Stop at the end of the pass makes room for the next case.
        FForm->SetListenHosts(lCase.Hosts);
        const int lPort = Start();
        ASSERT_TRUE(FHorse.IsRunning());
        EXPECT_EQ(FForm->lblTestePingPong->text(),
            QString("<a href=\"http://%1:%2/ping\">Teste Servidor</a>")
                .arg(lCase.LinkHost)
                .arg(lPort));
        QTcpSocket lOther;
        lOther.connectToHost(QHostAddress(lCase.Unserved), lPort);
        // The connection must fail. A server listening on every address would accept it, so this
        // tells listening on the given hosts from listening everywhere. The wait ends early if the
        // connection is refused.
        EXPECT_FALSE(lOther.waitForConnected(5000));
        QTest::mouseClick(FForm->btnServerStop, Qt::LeftButton);
        ExpectStopped();
    }
}

TEST_F(TfrmMainTest, PortTextIsConvertedButShownAsTyped)
{
    // <d> stands for the port in decimal, <x> in hexadecimal.
    const QStringList lTexts = { " <d>", "+<d>", "$<x>", "0x<x>", "X<x>" };
    // For port 4660, which is 1234 in hexadecimal, the typed texts are " 4660", "+4660", "$1234",
    // "0x1234" and "X1234". Each has to make the server listen on 4660.
    for (const QString &lText : lTexts) {
        const int lPort = FreePort();
        // replace changes the string it is called on, so it works on a copy of the constant text.
        const QString lTyped = QString(lText)
                                   .replace("<d>", QString::number(lPort))
                                   .replace("<x>", QString::number(lPort, 16));
        FForm->edtServerPort->setText(lTyped);
        QTest::mouseClick(FForm->btnServerStart, Qt::LeftButton);
        ASSERT_TRUE(FHorse.IsRunning()) << lTyped.toStdString();
        EXPECT_EQ(FHorse.Port(), lPort) << lTyped.toStdString();
        // The expected link holds lTyped and not lPort: the converted number goes to the server,
        // while the text goes into the link unchanged, blanks and prefixes included.
        EXPECT_EQ(FForm->lblTestePingPong->text(),
            QString("<a href=\"http://localhost:%1/ping\">Teste Servidor</a>").arg(lTyped));
        // The preview's links carry the text as typed too.
        mtRequestOf(*FForm)->AppendRow(3, "PNG", "image/png", PngBase64(Picture(Qt::red)));
        // Row 0 is the row just added, because the Stop at the end of the previous pass emptied
        // the table. The 3 in the links is the row's ID, not its position.
        DoubleClickRow(0);
        EXPECT_EQ(FForm->lblVisualizarBase64Browser->text(),
            QString("<a href=\"http://localhost:%1/base64/3\">GET Base64: 3</a>").arg(lTyped));
        EXPECT_EQ(FForm->lblVisualizarBitmapBrowser->text(),
            QString("<a href=\"http://localhost:%1/bitmap/3\">GET Bitmap: 3</a>").arg(lTyped));
        QTest::mouseClick(FForm->btnServerStop, Qt::LeftButton);
        ExpectStopped();
    }
}

TEST_F(TfrmMainTest, PortZeroOrNegativeListensOn9000)
{
    // Port 9000 is a fixed number that test programs running side by side would fight over. This
    // object is kept until the end of the test, so it covers both passes.
    const TPort9000 lPort9000;
    ASSERT_TRUE(lPort9000.Held()) << "another test program held port 9000 too long";
    for (const QString lTyped : { "0", "-5" }) {
        {
            // Tries the port before the window does, so that a machine where something else uses
            // it skips the test. The inner block closes the probe again; left open, it would
            // itself keep the server from binding.
            QTcpServer lProbe;
            if (!lProbe.listen(QHostAddress::AnyIPv4, 9000))
                GTEST_SKIP() << "port 9000 is taken on this machine";
        }
        FForm->edtServerPort->setText(lTyped);
        QTest::mouseClick(FForm->btnServerStart, Qt::LeftButton);
        ASSERT_TRUE(FHorse.IsRunning());
        // The server falls back to 9000, but the link still shows the "0" or "-5" that was typed.
        EXPECT_EQ(FHorse.Port(), 9000);
        EXPECT_EQ(FForm->lblTestePingPong->text(),
            QString("<a href=\"http://localhost:%1/ping\">Teste Servidor</a>").arg(lTyped));
        QTest::mouseClick(FForm->btnServerStop, Qt::LeftButton);
    }
}

TEST_F(TfrmMainTest, StartFailuresShowTheErrorBoxAndStayStopped)
{
    // Port 0 lets the system pick a free port. This server holds it for the whole test, so the
    // last case is a valid number that fails only when the window's server tries to bind it.
    QTcpServer lTaken;
    ASSERT_TRUE(lTaken.listen(QHostAddress::AnyIPv4, 0));
    const struct
    {
        QString Typed;
        QString Shown;
    } lCases[] = {
        { "abc", "'abc' is not a valid integer value." },
        { "", "'' is not a valid integer value." },
        { "12x", "'12x' is not a valid integer value." },
        { QString::number(lTaken.serverPort()),
            "Could not bind socket. Address and port are already in use." },
    };
    for (const auto &lCase : lCases) {
        FForm->edtServerPort->setText(lCase.Typed);
        // Set up before the click: the box has come and been answered by the time mouseClick
        // returns, so what it showed can be read right after.
        TBoxAnswer lAnswer(QMessageBox::Ok);
        QTest::mouseClick(FForm->btnServerStart, Qt::LeftButton);
        EXPECT_EQ(lAnswer.Seen.Count, 1) << lCase.Typed.toStdString();
        EXPECT_EQ(lAnswer.Seen.Text, lCase.Shown);
        // The title is made from the name of the running program, here the test program itself.
        EXPECT_EQ(lAnswer.Seen.Title, "test_app");
        EXPECT_EQ(lAnswer.Seen.Icon, QMessageBox::Critical);
        EXPECT_EQ(lAnswer.Seen.Buttons, QMessageBox::Ok);
        ExpectStopped();
        // The text that failed stays in the field, and the link gets no text, as no server came up
        // for it to lead to.
        EXPECT_EQ(FForm->edtServerPort->text(), lCase.Typed);
        EXPECT_TRUE(FForm->lblTestePingPong->text().isEmpty());
    }
}

TEST_F(TfrmMainTest, ClosingStopsTheServer)
{
    Start();
    ASSERT_TRUE(FHorse.IsRunning());
    EXPECT_TRUE(FForm->close());
    // The form still exists at this point, so it was the closing that stopped the server, not the
    // form's destructor.
    EXPECT_FALSE(FHorse.IsRunning());
    // A second close is harmless.
    FForm->show();
    EXPECT_TRUE(FForm->close());
}

TEST(ErrorBoxTest, TextGetsAFullStopUnlessItEndsInOneOrBelow)
{
    // The rule goes by character code, with the full stop (46) as the limit. Blank (32), "!" (33),
    // "," (44) and "-" (45) lie at or below it and stay as they are; "/" (47) lies just above and
    // gets a stop, as do digits and letters. An empty message stays empty.
    const std::pair<QString, QString> lCases[] = {
        { "'abc' is not a valid integer value", "'abc' is not a valid integer value." },
        { "Already ends.", "Already ends." },
        { "Bang!", "Bang!" },
        { "dash-", "dash-" },
        { "blank ", "blank " },
        { "comma,", "comma," },
        { "slash/", "slash/." },
        { "digit 0", "digit 0." },
        { "accent é", "accent é." },
        { "", "" },
    };
    for (const auto &[lMessage, lShown] : lCases)
        EXPECT_EQ(ErrorBoxText(lMessage), lShown) << lMessage.toStdString();
}

TEST(ErrorBoxTest, TitleIsTheFileNameUpToItsFirstDotCapitalisedOnce)
{
    // The name is cut at its first dot, so "my.Tool.exe" gives "my" and ".hidden" gives nothing.
    // The first character is kept as it is, which is why "test_app" does not change, and capitals
    // after it become small: "ABC" gives "Abc".
    const std::pair<QString, QString> lCases[] = {
        { "Base64Bitmap", "Base64bitmap" },
        { "Base64Bitmap.exe", "Base64bitmap" },
        { "my.Tool.exe", "my" },
        { "test_app", "test_app" },
        { "ABC", "Abc" },
        { "x", "x" },
        { ".hidden", "" },
    };
    for (const auto &[lFileName, lTitle] : lCases)
        EXPECT_EQ(ApplicationTitle(lFileName), lTitle) << lFileName.toStdString();
}

TEST(PlacementTest, StartupBoundsCentreWithHalvesToEven)
{
    // The left edge is the area's left plus half the spare width, a half going to the even
    // neighbour: (1920 - 701) / 2 = 609.5 gives 610, while 636.5 gives 636. A window wider than
    // the area gets a negative edge: (600 - 701) / 2 = -50.5 gives -50. The fourth case shows that
    // the area's left counts, 100 + 75 = 175, while the top is 0 although the area begins at 40.
    const struct
    {
        QRect WorkArea;
        int Width;
        QRect Bounds;
    } lCases[] = {
        { QRect(0, 0, 1920, 1040), 701, QRect(610, 0, 701, 1040) },
        { QRect(0, 0, 1276, 700), 1, QRect(638, 0, 1, 700) }, // 637.5
        { QRect(0, 0, 1274, 700), 1, QRect(636, 0, 1, 700) }, // 636.5
        { QRect(100, 40, 800, 560), 650, QRect(175, 0, 650, 560) },
        { QRect(0, 0, 600, 500), 701, QRect(-50, 0, 701, 500) }, // -50.5
        { QRect(0, 0, 600, 500), 703, QRect(-52, 0, 703, 500) }, // -51.5
    };
    for (const auto &lCase : lCases)
        EXPECT_EQ(StartupBounds(lCase.WorkArea, lCase.Width), lCase.Bounds);
}

TEST(PlacementTest, FirstShowCentresTruncatingAndClamps)
{
    // Here a half is cut off towards zero, so 609.5 gives 609 where StartupBounds gives 610. The
    // result is then kept from lying left of or above the area. In the second case 40 + (1000 -
    // 1040) / 2 = 20 is raised to 40; in the fourth 10 - 50 = -40 is raised to 10, while the
    // height still centres at 20 + 50 = 70.
    const struct
    {
        QRect WorkArea;
        QSize Size;
        QPoint Position;
    } lCases[] = {
        { QRect(0, 0, 1920, 1040), QSize(701, 1040), QPoint(609, 0) },
        { QRect(0, 40, 1920, 1000), QSize(701, 1040), QPoint(609, 40) }, // task bar on top
        { QRect(0, 0, 1920, 1040), QSize(700, 501), QPoint(610, 269) },
        { QRect(10, 20, 600, 500), QSize(701, 400), QPoint(10, 70) }, // too wide
        { QRect(10, 20, 600, 500), QSize(603, 400), QPoint(10, 70) }, // -1.5 truncates to -1
    };
    for (const auto &lCase : lCases)
        EXPECT_EQ(FirstShowPosition(lCase.WorkArea, lCase.Size), lCase.Position);
}

TEST_F(TfrmMainTest, PlacedOnTheWorkAreaWhenShown)
{
    // The designed width is below the minimum, so the window starts 650 wide.
    const QRect lWorkArea = QGuiApplication::primaryScreen()->availableGeometry();
    const QSize lSize(650, lWorkArea.height());
    // frameGeometry includes the window's frame, so it is the outer size that has to match. On a
    // work area 1920 wide the window would start at (1920 - 650) / 2 = 635.
    EXPECT_EQ(FForm->frameGeometry(), QRect(FirstShowPosition(lWorkArea, lSize), lSize));
}

TEST_F(TfrmMainTest, WidthNeverStaysBelowTheMinimum)
{
    // Outer width asked for and outer width expected: 649 is raised to 650, and 650 itself is left
    // alone.
    const std::pair<int, int> lCases[] = { { 600, 650 }, { 649, 650 }, { 650, 650 }, { 800, 800 } };
    for (const auto &[lAsked, lGot] : lCases) {
        // resize takes the width without the frame, while the minimum counts with it, so the frame
        // is measured and taken off. With a frame of 8 pixels in all, asking for 600 would mean
        // resize(592).
        const int lFrameWidth = FForm->frameGeometry().width() - FForm->width();
        FForm->resize(lAsked - lFrameWidth, 500);
        EXPECT_EQ(FForm->frameGeometry().width(), lGot) << lAsked;
        EXPECT_EQ(FForm->height(), 500);
    }
}

// Positions are relative to each control's parent. Header (41) and tools (40) put the request box
// at 81, and the grid takes whatever height the fixed parts leave over.
TEST_F(TfrmMainTest, LayoutFollowsTheWindowSize)
{
    for (const QSize lSize : { QSize(650, 461), QSize(900, 700) }) {
        FForm->resize(lSize);
        const int lWidth = lSize.width();
        const int lHeight = lSize.height();
        EXPECT_EQ(FForm->pnlHeader->geometry(), QRect(0, 0, lWidth, 41));
        EXPECT_EQ(FForm->pnlServerTools->geometry(), QRect(0, 41, lWidth, 40));
        EXPECT_EQ(FForm->edtServerPort->geometry(), QRect(50, 9, 50, 21));
        // The buttons keep their distance from the right edge, 93 and 12 pixels, while the port
        // field keeps its distance from the left.
        EXPECT_EQ(FForm->btnServerStart->geometry(), QRect(lWidth - 93 - 75, 9, 75, 25));
        EXPECT_EQ(FForm->btnServerStop->geometry(), QRect(lWidth - 12 - 75, 8, 75, 25));
        EXPECT_EQ(FForm->gbRequest->geometry(), QRect(0, 81, lWidth, lHeight - 81));
        // The bottom panel keeps its height of 193 and a 2 pixel margin inside the request box. At
        // a height of 461 it starts at 461 - 81 - 2 - 193 = 185, which is where the grid ends: 15
        // + 170.
        EXPECT_EQ(FForm->pnlBottom->geometry(), QRect(2, lHeight - 81 - 2 - 193, lWidth - 4, 193));
        EXPECT_EQ(
            FForm->dbgRequest->geometry(), QRect(2, 15, lWidth - 4, lHeight - 81 - 15 - 2 - 193));
        // The controls in the bottom panel do not follow the window: both sizes expect the same
        // rectangles. The preview tests rely on the 165 x 160 of the image area.
        EXPECT_EQ(FForm->imgBitmap->geometry(), QRect(20, 24, 165, 160));
        EXPECT_EQ(FForm->mmoBase64->geometry(), QRect(210, 24, 405, 145));
        EXPECT_EQ(FForm->lblSiteBase64Guru->geometry(), QRect(520, 171, 95, 17));
    }
    // At the designed height the grid has its designed 170 pixels.
    FForm->resize(650, 461);
    EXPECT_EQ(FForm->dbgRequest->height(), 170);
}

TEST_F(TfrmMainTest, GridColumns)
{
    // The first pass looks at the grid with the table closed, the second after Start has opened
    // it. The Start at the end of the second pass clicks a button that is disabled while the
    // server runs, so the table stays open for the row appended below.
    for (int lPass = 0; lPass < 2; ++lPass) {
        QTableView *lGrid = FForm->dbgRequest;
        const QAbstractItemModel *lModel = lGrid->model();
        const std::tuple<int, QString, int> lColumns[] = {
            { TRequestGridModel::gcolID, "ID", 70 },
            { TRequestGridModel::gcolTYPE_BITMAP, "TYPE BITMAP", 100 },
            { TRequestGridModel::gcolCONTENT_TYPE, "CONTENT TYPE", 100 },
            { TRequestGridModel::gcolMENSAGEM, "MENSAGEM", 320 },
        };
        for (const auto &[lColumn, lTitle, lWidth] : lColumns) {
            EXPECT_EQ(lModel->headerData(lColumn, Qt::Horizontal).toString(), lTitle);
            EXPECT_EQ(lGrid->columnWidth(lColumn), lWidth) << lTitle.toStdString();
            EXPECT_FALSE(lGrid->isColumnHidden(lColumn));
        }
        // BASE64 has no column at all.
        EXPECT_EQ(lModel->columnCount(), 4);
        EXPECT_EQ(lGrid->editTriggers(), QAbstractItemView::NoEditTriggers);
        EXPECT_EQ(lGrid->selectionBehavior(), QAbstractItemView::SelectRows);
        EXPECT_EQ(lGrid->selectionMode(), QAbstractItemView::SingleSelection);
        EXPECT_FALSE(lGrid->isSortingEnabled());
        EXPECT_TRUE(lGrid->horizontalHeader()->sectionsMovable());
        // The settings survive opening the table.
        Start();
    }
    // The text checked below is not among AppendRow's arguments: the grid shows it in MENSAGEM for
    // a row that was given only an ID, two type texts and Base64.
    mtRequestOf(*FForm)->AppendRow(5, "PNG", "image/png", "AAAA");
    WaitForGrid();
    EXPECT_EQ(
        FForm->dbgRequest->model()->index(0, TRequestGridModel::gcolMENSAGEM).data().toString(),
        "Duplo clique para fazer a decodificação Base64 para Bitmap.");
}

TEST_F(TfrmMainTest, TitlesLightUpUnderTheMouseAndLookPressedButNotForTheCurrentRow)
{
    Start();
    QHeaderView *lTitles = FForm->dbgRequest->horizontalHeader();
    // Takes the title row as a picture, after the grid has caught up, so that a difference comes
    // from the titles' state and not from a table change still to be shown. The test compares
    // whole pictures and does not depend on particular colours.
    const auto lLook = [&] {
        WaitForGrid();
        return lTitles->viewport()->grab().toImage();
    };
    const QImage lPlain = lLook();
    mtRequestOf(*FForm)->AppendRow(1, "PNG", "image/png", "AAAA");
    FForm->dbgRequest->setFocus();
    WaitForGrid();
    ASSERT_TRUE(FForm->dbgRequest->currentIndex().isValid());
    // Row, focus and current cell are now all there, and the titles must still look as they did
    // over the empty table.
    EXPECT_EQ(lLook(), lPlain);

    QWidget *lWindow = FForm.get();
    // A point 20 pixels into the title, clear of the edge between two titles, where a press would
    // start to change the column's width.
    const QPoint lOnTitle = lTitles->viewport()->mapTo(lWindow,
        QPoint(lTitles->sectionViewportPosition(TRequestGridModel::gcolCONTENT_TYPE) + 20, 5));
    QTest::mouseMove(lWindow->windowHandle(), lOnTitle);
    const QImage lHot = lLook();
    EXPECT_NE(lHot, lPlain);
    QTest::mousePress(lWindow->windowHandle(), Qt::LeftButton, {}, lOnTitle);
    const QImage lPressed = lLook();
    EXPECT_NE(lPressed, lPlain);
    EXPECT_NE(lPressed, lHot);
    QTest::mouseRelease(lWindow->windowHandle(), Qt::LeftButton, {}, lOnTitle);
    // The mouse has not moved since the press, so after the release the title is lit again, not
    // plain.
    EXPECT_EQ(lLook(), lHot);
    // The click sorted nothing and left the current row alone.
    EXPECT_EQ(mtRequestOf(*FForm)->FieldID(), 1);

    // Only moves the mouse onto another control, without a click; leaving the titles is enough to
    // put the light out.
    QTest::mouseMove(lWindow->windowHandle(), FForm->btnServerStop->mapTo(lWindow, QPoint(5, 5)));
    EXPECT_EQ(lLook(), lPlain);
}

// Follows the current row both ways: from the table to the grid, which happens a frame later, and
// from clicks and keys to the table, which has happened by the time the input call returns.
TEST_F(TfrmMainTest, GridAndTableShareTheCurrentRow)
{
    Start();
    TMemTable *lTable = mtRequestOf(*FForm);
    QTableView *lGrid = FForm->dbgRequest;
    // Lists the rows whose vertical title has a text, which is how the model marks the current
    // row. The list should hold one row, or none when the table is closed.
    const auto lMarked = [&] {
        QList<int> lRows;
        for (int lRow = 0; lRow < lGrid->model()->rowCount(); ++lRow)
            if (!lGrid->model()->headerData(lRow, Qt::Vertical).toString().isEmpty())
                lRows.append(lRow);
        return lRows;
    };

    // Rows are kept in order of ID and an appended row becomes current. After 30, 10 and 20 the
    // order is 10, 20, 30, so the last one added stands at position 1.
    lTable->AppendRow(30, "PNG", "image/png", "AAAA");
    lTable->AppendRow(10, "PNG", "image/png", "BBBB");
    lTable->AppendRow(20, "PNG", "image/png", "CCCC");
    EXPECT_EQ(lTable->RecNo(), 1);
    // The grid catches up with the table once the event loop has run.
    WaitForGrid();
    EXPECT_EQ(lGrid->currentIndex().row(), 1);
    EXPECT_EQ(lGrid->selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(lMarked(), QList<int> { 1 });

    ASSERT_TRUE(lTable->FindKey(30));
    WaitForGrid();
    EXPECT_EQ(lGrid->currentIndex().row(), 2);
    EXPECT_EQ(lMarked(), QList<int> { 2 });

    // No wait after the click: the table must already have moved when it returns.
    ClickRow(0);
    EXPECT_EQ(lTable->RecNo(), 0);
    EXPECT_EQ(lTable->FieldID(), 10);
    EXPECT_EQ(lMarked(), QList<int> { 0 });

    lGrid->setFocus();
    QTest::keyClick(lGrid, Qt::Key_Down);
    EXPECT_EQ(lTable->FieldID(), 20);

    // The keys move whole rows, and the table with them.
    lTable->AppendRow(40, "PNG", "image/png", "DDDD");
    WaitForGrid();
    // Each key starts from the row where the one before left off, so the order of the cases
    // matters. The rows are 10, 20, 30, 40; the four fit on one page, so Page Down reaches the
    // last and Page Up the first.
    const struct
    {
        Qt::Key Key;
        Qt::KeyboardModifiers Modifiers;
        int32_t ID;
    } cKeys[] = {
        { Qt::Key_End, Qt::NoModifier, 40 },
        { Qt::Key_Up, Qt::NoModifier, 30 },
        { Qt::Key_Home, Qt::NoModifier, 10 },
        { Qt::Key_PageDown, Qt::NoModifier, 40 },
        { Qt::Key_PageUp, Qt::NoModifier, 10 },
        { Qt::Key_End, Qt::ControlModifier, 40 },
        { Qt::Key_Home, Qt::ControlModifier, 10 },
    };
    for (const auto &lCase : cKeys) {
        QTest::keyClick(lGrid, lCase.Key, lCase.Modifiers);
        EXPECT_EQ(lTable->FieldID(), lCase.ID) << QTest::toString(lCase.Key);
        EXPECT_EQ(lGrid->currentIndex().row(), lTable->RecNo());
    }

    // So does a click on a row's indicator.
    QHeaderView *lIndicator = lGrid->verticalHeader();
    // The indicators scroll with the rows, so the height of a row's centre in the grid serves for
    // its indicator too. The last key left ID 10 current, so reaching 30 must be the work of this
    // click.
    ClickAt(lIndicator->viewport(), QPoint(lIndicator->width() / 2, RowCentre(2).y()));
    EXPECT_EQ(lTable->FieldID(), 30);

    QTest::mouseClick(FForm->btnServerStop, Qt::LeftButton);
    WaitForGrid();
    EXPECT_FALSE(lGrid->currentIndex().isValid());
    EXPECT_EQ(lMarked(), QList<int> {});
}

TEST_F(TfrmMainTest, CtrlDeleteAsksAndDeletesTheRowCurrentWhenAsked)
{
    // Closed table: nothing, not even the question.
    {
        // The answer stands ready although no box should come; Seen.Count then shows that none
        // did.
        TBoxAnswer lAnswer(QMessageBox::Ok);
        QTest::keyClick(FForm->dbgRequest, Qt::Key_Delete, Qt::ControlModifier);
        EXPECT_EQ(lAnswer.Seen.Count, 0);
    }
    Start();
    TMemTable *lTable = mtRequestOf(*FForm);
    lTable->AppendRow(10, "PNG", "image/png", "AAAA");
    lTable->AppendRow(20, "PNG", "image/png", "BBBB");
    ASSERT_TRUE(lTable->FindKey(10));
    {
        TBoxAnswer lAnswer(QMessageBox::Cancel);
        QTest::keyClick(FForm->dbgRequest, Qt::Key_Delete, Qt::ControlModifier);
        EXPECT_EQ(lAnswer.Seen.Count, 1);
        EXPECT_EQ(lAnswer.Seen.Text, "Delete record?");
        EXPECT_EQ(lAnswer.Seen.Icon, QMessageBox::Question);
        EXPECT_EQ(lAnswer.Seen.Buttons, QMessageBox::Ok | QMessageBox::Cancel);
        EXPECT_EQ(lTable->RecordCount(), 2);
    }
    {
        // While the question is open an upload arrives and becomes current before it.
        TBoxAnswer lAnswer(
            QMessageBox::Ok, [&] { lTable->AppendRow(5, "PNG", "image/png", "CCCC"); });
        // The new row 5 goes to the front, becomes current and pushes row 10 from position 0 to 1.
        // The row asked about must still be the one that goes, so 5 and 20 are left. Deleting by
        // position or by the current row at the time of the answer would take 5.
        QTest::keyClick(FForm->dbgRequest, Qt::Key_Delete, Qt::ControlModifier);
        EXPECT_EQ(lAnswer.Seen.Count, 1);
        ASSERT_EQ(lTable->RecordCount(), 2);
        EXPECT_EQ(lTable->Row(0).ID, 5);
        EXPECT_EQ(lTable->Row(1).ID, 20);
    }
    {
        // Of two rows with the same ID, the second (current) one goes.
        lTable->AppendRow(20, "PNG", "image/png", "DDDD");
        // The new 20 goes behind the one already there and is current. The key acts on the row the
        // grid shows as current, so the grid has to catch up first; then "DDDD" goes and "BBBB"
        // stays.
        WaitForGrid();
        TBoxAnswer lAnswer(QMessageBox::Ok);
        QTest::keyClick(FForm->dbgRequest, Qt::Key_Delete, Qt::ControlModifier);
        ASSERT_EQ(lTable->RecordCount(), 2);
        EXPECT_EQ(lTable->Row(1).BASE64, "BBBB");
        WaitForGrid();
        EXPECT_EQ(FForm->dbgRequest->currentIndex().row(), lTable->RecNo());
    }
    {
        // A plain Delete is not the deletion key.
        TBoxAnswer lAnswer(QMessageBox::Ok);
        QTest::keyClick(FForm->dbgRequest, Qt::Key_Delete);
        EXPECT_EQ(lAnswer.Seen.Count, 0);
        EXPECT_EQ(lTable->RecordCount(), 2);
    }
    {
        // The table closes while the question is open: nothing to delete.
        TBoxAnswer lAnswer(QMessageBox::Ok, [&] { lTable->Close(); });
        QTest::keyClick(FForm->dbgRequest, Qt::Key_Delete, Qt::ControlModifier);
        EXPECT_EQ(lAnswer.Seen.Count, 1);
        EXPECT_FALSE(lTable->Active());
    }
}

// A lookup makes its row the table's current one at once, and the grid shows that a
// frame later. A key pressed in between acts on the row the grid still shows as
// current, the one the operator picked, not on the looked-up one.
TEST_F(TfrmMainTest, GridKeysActOnTheRowTheGridShowsNotOnALookedUpOne)
{
    // Each case names the key to press and what must be left afterwards: the clipboard's text and
    // the IDs still in the table. Had the key acted on the looked-up row, the first case would
    // leave 10 and the second would copy "BBBB".
    const struct
    {
        const char *Name;
        std::function<void(TfrmMain &)> Press;
        // What the key did to the picked row (10) and the looked-up one (20).
        QByteArray Clipboard;
        QList<int32_t> IDsLeft;
    } cCases[] = {
        { "Ctrl+Delete",
            [](TfrmMain &pForm) {
                TBoxAnswer lAnswer(QMessageBox::Ok);
                QTest::keyClick(pForm.dbgRequest, Qt::Key_Delete, Qt::ControlModifier);
                EXPECT_EQ(lAnswer.Seen.Count, 1);
            },
            QByteArray(), { 20 } },
        { "Ctrl+C",
            [](TfrmMain &pForm) {
                QTest::keyClick(pForm.dbgRequest, Qt::Key_C, Qt::ControlModifier);
            },
            "AAAA", { 10, 20 } },
    };
    Start();
    TMemTable *lTable = mtRequestOf(*FForm);
    for (const auto &lCase : cCases) {
        SCOPED_TRACE(lCase.Name);
        // Stop and Start empty the table, so both cases begin with the same two rows. The port
        // text stays as Start typed it.
        FForm->btnServerStop->click();
        FForm->btnServerStart->click();
        lTable->AppendRow(10, "UNKNOWN", "", "AAAA");
        lTable->AppendRow(20, "UNKNOWN", "", "BBBB");
        // Appending left 20 current. The click makes 10 current in both grid and table, after
        // RowCentre has waited for the grid.
        ClickRow(0);
        FForm->dbgRequest->setFocus();
        QGuiApplication::clipboard()->clear();
        // The lookup's step, as GET /base64/20 runs it; no frame of the grid follows.
        QString lContentType;
        // The lookup returns the text of row 20 and moves the table's current row there. The event
        // loop must not run between this and the key press; otherwise the grid would follow and
        // the test would no longer see the two apart.
        ASSERT_EQ(FForm->Store().FindRequest(20, lContentType), "BBBB");
        lCase.Press(*FForm);
        EXPECT_EQ(QGuiApplication::clipboard()->text().toLatin1(), lCase.Clipboard);
        QList<int32_t> lLeft;
        for (int lRow = 0; lRow < lTable->RecordCount(); ++lRow)
            lLeft.append(lTable->Row(lRow).ID);
        EXPECT_EQ(lLeft, lCase.IDsLeft);
    }
}

// Holds a worker thread inside a job until opened, so that what the window does
// meanwhile can be looked at.
class TGate
{
public:
    // The job that waits at the gate; Post it, then WaitEntered.
    TPreviewWorker::TJob Job()
    {
        // Runs on the worker's thread: reports that it has entered, then sleeps until Open. It
        // returns an empty show step, so passing the gate leaves nothing to be shown.
        return [this]() -> TPreviewWorker::TShowStep {
            std::unique_lock lLock(FMutex);
            FEntered = true;
            FChanged.notify_all();
            // The condition is looked at before sleeping, so a gate opened before the job arrives
            // does not hold it. FOpen is not set back anywhere, so a gate serves for one hold.
            FChanged.wait(lLock, [this] { return FOpen; });
            return {};
        };
    }
    bool WaitEntered()
    {
        std::unique_lock lLock(FMutex);
        // Returns once the job is inside, or false after 30 s. Callers need this before they go
        // on: until the job has started it is merely waiting, and a later Post would replace it.
        return FChanged.wait_for(lLock, std::chrono::seconds(30), [this] { return FEntered; });
    }
    void Open()
    {
        const std::lock_guard lGuard(FMutex);
        FOpen = true;
        FChanged.notify_all();
    }
    ~TGate() { Open(); }

private:
    std::mutex FMutex;
    std::condition_variable FChanged;
    bool FEntered = false;
    bool FOpen = false;
};

// Waits until pDone holds without running the event loop, so that no step of a
// preview worker runs meanwhile; false after 30 s.
bool WaitWithoutEvents(const std::function<bool()> &pDone)
{
    QElapsedTimer lWaited;
    lWaited.start();
    while (!pDone()) {
        if (lWaited.elapsed() > 30000)
            return false;
        // Puts the calling thread to sleep for a millisecond instead of running its events.
        // QTest::qWaitFor would run them, and with them the steps that have to stay back.
        QThread::msleep(1);
    }
    return true;
}

TEST(PreviewWorkerTest, NewestWaitingJobReplacesTheOneBeforeIt)
{
    QList<int> lShown;
    // Makes a job in its two stages: the outer function runs on the worker's thread and returns
    // the inner one, which runs on the owner's thread and records the number. lShown is therefore
    // touched by one thread only.
    auto lStep = [&](int pNumber) -> TPreviewWorker::TJob {
        return [&lShown, pNumber]() -> TPreviewWorker::TShowStep {
            return [&lShown, pNumber] {
                lShown.append(pNumber);
            };
        };
    };
    TGate lGate;
    {
        TPreviewWorker lWorker;
        lWorker.Post(lGate.Job());
        ASSERT_TRUE(lGate.WaitEntered());
        // The worker is busy at the gate, so this job waits. At most one job waits at a time, and
        // the next Post takes its place.
        lWorker.Post(lStep(1));
        lWorker.Post(lStep(2)); // replaces 1, which never runs
        EXPECT_TRUE(lShown.isEmpty()); // steps run on the owner's thread only
        lGate.Open();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !lShown.isEmpty(); }, 30000));
        lWorker.Post(lStep(3));
        ASSERT_TRUE(QTest::qWaitFor([&] { return lShown.size() == 2; }, 30000));
        EXPECT_EQ(lShown, (QList<int> { 2, 3 }));
        // A job that has finished but whose step has not run yet is dropped with the
        // worker: once the job after it has started, step 4 has been handed over.
        lWorker.Post(lStep(4));
        TGate lAfter;
        // Job 4 must have left the waiting place before the next Post, which would otherwise
        // replace it. The wait runs no events, so the step of job 4 cannot run while this thread
        // looks on.
        ASSERT_TRUE(WaitWithoutEvents([&] { return !lWorker.JobWaiting(); }));
        lWorker.Post(lAfter.Job());
        ASSERT_TRUE(lAfter.WaitEntered());
    }
    // The worker is gone. If the step of job 4 were still queued, it would run here and add a 4 to
    // the list.
    QCoreApplication::processEvents();
    EXPECT_EQ(lShown, (QList<int> { 2, 3 }));
}

// A noisy picture large enough that decoding it takes a while.
QByteArray NoisyPngBase64(int pWidth, int pHeight)
{
    QImage lImage(pWidth, pHeight, QImage::Format_RGB32);
    // A fixed seed gives the same picture in each run, so a failure can be repeated. A picture of
    // 1200 x 1200 holds about 4.3 million bytes of colour, which makes some 5.8 million characters
    // of Base64.
    std::mt19937 lRandom(7);
    for (int lY = 0; lY < pHeight; ++lY) {
        auto *lLine = reinterpret_cast<QRgb *>(lImage.scanLine(lY));
        for (int lX = 0; lX < pWidth; ++lX)
            lLine[lX] = 0xFF000000u | (lRandom() & 0xFFFFFFu);
    }
    QByteArray lBytes;
    QBuffer lBuffer(&lBytes);
    lBuffer.open(QIODevice::WriteOnly);
    lImage.save(&lBuffer, "PNG", 100); // stored, not compressed: quick to make
    return lBytes.toBase64();
}

// Adds a running server and the checks that the preview tests share. A double-click sets the links
// at once; picture and memo follow when the worker's step runs on the UI thread.
class TPreviewTest : public TfrmMainTest
{
protected:
    void SetUp() override
    {
        TfrmMainTest::SetUp();
        FPort = Start();
    }

    // In the pattern %2 stands twice, so the one arg(pID) fills both the address and the visible
    // text.
    void ExpectLinks(int32_t pID)
    {
        EXPECT_FALSE(FForm->lblVisualizarBase64Browser->isHidden());
        EXPECT_FALSE(FForm->lblVisualizarBitmapBrowser->isHidden());
        EXPECT_EQ(FForm->lblVisualizarBase64Browser->text(),
            QString("<a href=\"http://localhost:%1/base64/%2\">GET Base64: %2</a>")
                .arg(FPort)
                .arg(pID));
        EXPECT_EQ(FForm->lblVisualizarBitmapBrowser->text(),
            QString("<a href=\"http://localhost:%1/bitmap/%2\">GET Bitmap: %2</a>")
                .arg(FPort)
                .arg(pID));
    }

    // The preview is built off the UI thread: waits until it is shown.
    void WaitForPreview()
    {
        // The memo holds "Aguarde..." from the double-click until the preview is finished. After a
        // failure it goes back to its old text, so the wait ends then too. If no preview was
        // started it returns at once.
        ASSERT_TRUE(QTest::qWaitFor(
            [this] { return FForm->mmoBase64->Text() != QLatin1String("Aguarde..."); }, 60000));
    }
    void PreviewRow(int pRow)
    {
        DoubleClickRow(pRow);
        WaitForPreview();
    }

    // The worker is a child of the form and is made by the first preview; until then this is null.
    TPreviewWorker *Worker() const { return FForm->findChild<TPreviewWorker *>(); }

    // A null image if nothing has been shown yet. ShownColour reads (40, 40) of it, well away from
    // the blue pixel, which covers the lowest 40 rows of the left quarter.
    QImage Shown() const { return FForm->imgBitmap->pixmap().toImage(); }
    // The colour in the middle of the image area's top-left quarter.
    QColor ShownColour() const { return Shown().pixelColor(40, 40); }

    int FPort = 0;
};

TEST_F(TPreviewTest, DoubleClickShowsPictureTextAndLinks)
{
    TUrlCatcher lCatcher;
    // A first preview makes the worker, which is then held so that the one looked at
    // here cannot end before the memo is read.
    mtRequestOf(*FForm)->AppendRow(1, "PNG", "image/png", PngBase64(Picture(Qt::blue)));
    PreviewRow(0);
    TGate lGate;
    ASSERT_NE(Worker(), nullptr);
    // The gate goes to the form's own worker, so the preview asked for next has to queue behind
    // it.
    Worker()->Post(lGate.Job());
    ASSERT_TRUE(lGate.WaitEntered());
    const QByteArray lBase64 = PngBase64(Picture(Qt::red));
    mtRequestOf(*FForm)->AppendRow(4711, "PNG", "image/png", lBase64);
    // Rows are in order of ID, so 4711 stands at row 1, behind the row of ID 1.
    DoubleClickRow(1);
    // The links at once, the memo asks to wait while the picture is made.
    ExpectLinks(4711);
    EXPECT_EQ(FForm->mmoBase64->Text(), "Aguarde...");
    lGate.Open();
    WaitForPreview();

    ExpectLinks(4711);
    const QImage lShown = Shown();
    ASSERT_FALSE(lShown.isNull());
    // Decoded at the size it is shown, stretched over the whole area.
    EXPECT_EQ(lShown.size(), QSize(165, 160));
    EXPECT_EQ(lShown.pixelColor(1, 1), QColor(Qt::red));
    EXPECT_EQ(lShown.pixelColor(164, 0), QColor(Qt::red));
    // The picture was saved without an alpha channel. For such a picture the colour of the
    // bottom-left pixel, blue here, is taken as the transparent one, so the corner is clear while
    // the red stays.
    EXPECT_EQ(lShown.pixelColor(0, 159).alpha(), 0); // the bottom-left colour is transparent
    EXPECT_EQ(lShown.pixelColor(164, 159), QColor(Qt::red));
    EXPECT_TRUE(FForm->imgBitmap->hasScaledContents());
    EXPECT_EQ(FForm->imgBitmap->size(), QSize(165, 160));
    EXPECT_EQ(FForm->mmoBase64->Text(), QString::fromLatin1(lBase64));

    // The two signals are emitted one after the other, and the catcher keeps the addresses in the
    // order they arrive.
    emit FForm->lblVisualizarBitmapBrowser->linkActivated(
        QString("http://localhost:%1/bitmap/4711").arg(FPort));
    emit FForm->lblVisualizarBase64Browser->linkActivated(
        QString("http://localhost:%1/base64/4711").arg(FPort));
    ASSERT_EQ(lCatcher.Opened.size(), 2);
    EXPECT_EQ(lCatcher.Opened[0].path(), "/bitmap/4711");
    EXPECT_EQ(lCatcher.Opened[1].path(), "/base64/4711");
}

TEST_F(TPreviewTest, PictureWithAlphaKeepsItsBottomLeftPixel)
{
    // The same picture, but in a format with an alpha channel, which the PNG keeps. Its pixels are
    // all opaque, yet no colour is made transparent, and the bottom-left pixel stays blue.
    mtRequestOf(*FForm)->AppendRow(
        1, "PNG", "image/png", PngBase64(Picture(Qt::red, QImage::Format_ARGB32)));
    PreviewRow(0);
    EXPECT_EQ(Shown().pixelColor(0, 159), QColor(Qt::blue));
}

// A double-click that does not hit a cell previews the current row. A new row is appended before
// most of the steps, so that the current ID changes and an old preview cannot pass for the new
// one.
TEST_F(TPreviewTest, TitleRowAndEmptyAreaPreviewTheCurrentRow)
{
    mtRequestOf(*FForm)->AppendRow(7, "PNG", "image/png", PngBase64(Picture(Qt::green)));
    QHeaderView *lTitles = FForm->dbgRequest->horizontalHeader();
    DoubleClickAt(lTitles->viewport(),
        QPoint(lTitles->sectionViewportPosition(TRequestGridModel::gcolID) + 5, 5));
    WaitForPreview();
    ExpectLinks(7);
    EXPECT_EQ(ShownColour(), QColor(Qt::green));

    mtRequestOf(*FForm)->AppendRow(8, "PNG", "image/png", PngBase64(Picture(Qt::yellow)));
    QWidget *lViewport = FForm->dbgRequest->viewport();
    // Five pixels above the lower edge, below the two rows there are, so no cell lies under the
    // mouse.
    DoubleClickAt(lViewport, QPoint(lViewport->width() / 2, lViewport->height() - 5));
    WaitForPreview();
    ExpectLinks(8);
    EXPECT_EQ(ShownColour(), QColor(Qt::yellow));

    // The indicator column: its first click makes that row current.
    QHeaderView *lIndicator = FForm->dbgRequest->verticalHeader();
    // Row 8 is current before this. The press that opens the double-click moves to row 0, so the
    // preview is that of ID 7.
    DoubleClickAt(lIndicator->viewport(), QPoint(lIndicator->width() / 2, RowCentre(0).y()));
    WaitForPreview();
    ExpectLinks(7);

    // The corner above it.
    mtRequestOf(*FForm)->AppendRow(9, "PNG", "image/png", PngBase64(Picture(Qt::cyan)));
    // The corner is a button that QTableView creates itself and offers no access to, so it is
    // found by its class.
    auto *lCorner = FForm->dbgRequest->findChild<QAbstractButton *>();
    ASSERT_NE(lCorner, nullptr);
    WaitForGrid();
    DoubleClickAt(lCorner, lCorner->rect().center());
    WaitForPreview();
    ExpectLinks(9);
    EXPECT_EQ(ShownColour(), QColor(Qt::cyan));
}

TEST_F(TPreviewTest, DoubleClickPreviewsItsRowWhenALookupMovedTheCurrentRowBetweenItsClicks)
{
    mtRequestOf(*FForm)->AppendRow(3, "PNG", "image/png", PngBase64(Picture(Qt::red)));
    mtRequestOf(*FForm)->AppendRow(4, "PNG", "image/png", PngBase64(Picture(Qt::blue)));
    WaitForGrid();
    QWidget *lViewport = FForm->dbgRequest->viewport();
    // The first click makes the row of ID 3 current; then a lookup on a connection
    // thread moves the current row to ID 4 and the grid follows; then the second click
    // arrives as the double-click, on the row of ID 3.
    ClickAt(lViewport, RowCentre(0));
    {
        // Lookups move the current row from connection threads, so the table is touched under the
        // store's lock here as well. The block gives the lock back before the grid catches up on
        // this same thread.
        std::lock_guard lLock(StoreLockOf(*FForm));
        ASSERT_TRUE(mtRequestOf(*FForm)->FindKey(4));
    }
    WaitForGrid();
    // Sends the double-click event alone. QTest::mouseDClick would begin with a press of its own,
    // which would make row 0 current again and undo the lookup that this test is about.
    QMouseEvent lDouble(QEvent::MouseButtonDblClick, RowCentre(0),
        lViewport->mapToGlobal(RowCentre(0)), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(lViewport, &lDouble);
    WaitForPreview();
    ExpectLinks(3);
    EXPECT_EQ(ShownColour(), QColor(Qt::red));
    EXPECT_EQ(mtRequestOf(*FForm)->FieldID(), 3);
}

TEST_F(TPreviewTest, NothingToPreviewChangesNothing)
{
    TBoxAnswer lAnswer(QMessageBox::Ok);
    // RowCentre has no row to find and gives (0, 0), so this double-click lands in the corner of
    // the empty viewport.
    DoubleClickRow(0); // empty table
    QTest::mouseClick(FForm->btnServerStop, Qt::LeftButton);
    QWidget *lViewport = FForm->dbgRequest->viewport();
    DoubleClickAt(lViewport, lViewport->rect().center());
    // Gives anything that was queued the time to run, so that the checks do not pass merely by
    // coming too early.
    QTest::qWait(50);
    EXPECT_EQ(lAnswer.Seen.Count, 0);
    EXPECT_TRUE(FForm->lblVisualizarBase64Browser->isHidden());
    EXPECT_TRUE(FForm->imgBitmap->pixmap().isNull());
    EXPECT_TRUE(FForm->mmoBase64->Text().isEmpty());
    EXPECT_EQ(Worker(), nullptr); // no preview was started
}

TEST_F(TPreviewTest, UndecodableRowShowsTheErrorAfterTheLinks)
{
    const QByteArray lPicture = PngBase64(Picture(Qt::red));
    mtRequestOf(*FForm)->AppendRow(1, "PNG", "image/png", lPicture);
    PreviewRow(0);
    // The key of a QPixmap changes with its contents, so an equal key later proves that the
    // picture was not replaced, not even by one that looks the same.
    const qint64 lPictureKey = FForm->imgBitmap->pixmap().cacheKey();

    const struct
    {
        const char *Name;
        QByteArray Bytes;
    } kCases[] = {
        { "plain text", "hello" },
        { "TIFF", QByteArray::fromHex("49492A000800000000000000") },
    };
    // The rows get the IDs 2 and 3 and stand behind the picture at positions 1 and 2. Both are
    // added before the first double-click.
    for (int lIndex = 0; lIndex < 2; ++lIndex)
        mtRequestOf(*FForm)->AppendRow(
            2 + lIndex, "UNKNOWN", "text/plain", kCases[lIndex].Bytes.toBase64());
    for (int lIndex = 0; lIndex < 2; ++lIndex) {
        SCOPED_TRACE(kCases[lIndex].Name);
        TBoxAnswer lAnswer(QMessageBox::Ok);
        DoubleClickRow(1 + lIndex);
        ExpectLinks(2 + lIndex);
        // Unlike the errors at Start, this box comes when the worker has tried to decode the row,
        // so the test has to run the event loop until it appears.
        ASSERT_TRUE(QTest::qWaitFor([&] { return lAnswer.Seen.Count > 0; }, 60000));
        // A second box would have time to come now; the count below must still be 1.
        QTest::qWait(20);
        EXPECT_EQ(lAnswer.Seen.Count, 1);
        EXPECT_EQ(lAnswer.Seen.Text, "Unsupported stream format.");
        EXPECT_EQ(lAnswer.Seen.Icon, QMessageBox::Critical);
        EXPECT_EQ(lAnswer.Seen.Title, ApplicationTitle());
        ExpectLinks(2 + lIndex);
        // Picture and memo keep the preview before.
        EXPECT_EQ(FForm->imgBitmap->pixmap().cacheKey(), lPictureKey);
        // The double-click on a decodable row replaces this text with "Aguarde...", so after a
        // failure the earlier text has to be back.
        EXPECT_EQ(FForm->mmoBase64->Text(), QString::fromLatin1(lPicture));
    }
}

TEST_F(TPreviewTest, LaterPreviewWinsWholly)
{
    const QByteArray lRed = PngBase64(Picture(Qt::red));
    const QByteArray lNoise = NoisyPngBase64(1200, 1200);
    const QByteArray lGreen = PngBase64(Picture(Qt::green));
    mtRequestOf(*FForm)->AppendRow(1, "PNG", "image/png", lRed);
    mtRequestOf(*FForm)->AppendRow(2, "PNG", "image/png", lNoise);
    mtRequestOf(*FForm)->AppendRow(3, "PNG", "image/png", lGreen);
    PreviewRow(0);

    // Whatever the memo shows from now on, with the picture shown at that moment.
    QList<std::pair<QString, QColor>> lSeen;
    // Records each change of the memo together with the picture at that moment, so even a brief
    // wrong state is caught, not just the final one.
    QObject::connect(FForm->mmoBase64, &TMemo::TextChanged, FForm.get(), [&] {
        lSeen.append({ FForm->mmoBase64->Text(), ShownColour() });
    });

    // The noisy picture is being decoded when the second double-click comes.
    DoubleClickRow(1);
    // Goes on as soon as the worker has taken the noisy picture. Since no events run during the
    // wait, a result that is ready early cannot be shown before the second double-click.
    ASSERT_TRUE(WaitWithoutEvents([&] { return !Worker()->JobWaiting(); }));
    DoubleClickRow(2);
    ExpectLinks(3);
    WaitForPreview();
    // Give a dropped result every chance to arrive.
    QTest::qWait(100);

    ExpectLinks(3);
    EXPECT_EQ(ShownColour(), QColor(Qt::green));
    EXPECT_EQ(FForm->mmoBase64->Text(), QString::fromLatin1(lGreen));
    for (const auto &[lText, lColour] : lSeen) {
        EXPECT_NE(lText, QString::fromLatin1(lNoise)) << "the overtaken preview reached the memo";
        EXPECT_TRUE(lColour == QColor(Qt::red) || lColour == QColor(Qt::green))
            << "the overtaken preview reached the picture";
    }
    // The memo may change three times: two requests to wait, one for each double-click, and then
    // the text of the last row. A fourth entry would mean that the overtaken preview had been
    // shown as well.
    const QList<QString> lTexts = { "Aguarde...", "Aguarde...", QString::fromLatin1(lGreen) };
    ASSERT_EQ(lSeen.size(), lTexts.size());
    for (int lIndex = 0; lIndex < lSeen.size(); ++lIndex)
        EXPECT_EQ(lSeen[lIndex].first, lTexts[lIndex]) << lIndex;
}

// Table steps of the handlers run while a preview is being built: the UI thread
// does not wait for the picture.
TEST_F(TPreviewTest, TableStepsRunWhileAPreviewIsBuilt)
{
    const QByteArray lRed = PngBase64(Picture(Qt::red));
    const QByteArray lNoise = NoisyPngBase64(1200, 1200);
    mtRequestOf(*FForm)->AppendRow(1, "PNG", "image/png", lRed);
    // The first preview creates the worker, which the gate below needs, and leaves a red picture
    // that must still be there while the next one is built.
    PreviewRow(0);
    const int32_t lBigID = 2;
    mtRequestOf(*FForm)->AppendRow(lBigID, "PNG", "image/png", lNoise);

    // The worker is held, so the preview cannot end before the request has.
    TGate lGate;
    ASSERT_NE(Worker(), nullptr);
    Worker()->Post(lGate.Job());
    ASSERT_TRUE(lGate.WaitEntered());
    DoubleClickRow(1);
    ExpectLinks(lBigID);

    THttpAnswer lBase64;
    THttpAnswer lUpload;
    // The client blocks until it has its answers, so it runs on another thread. The handlers need
    // the UI thread for their table steps and would otherwise wait for a thread that is itself
    // waiting.
    RunOffUiThread([&] {
        THttpClient lClient { quint16(FPort) };
        lBase64 = lClient.Request("GET", "/base64/2");
        // An upload of plain text is accepted too and becomes the third row, next to the two
        // appended above.
        lUpload = lClient.Request("POST", "/bitmap/", "abc", { { "Content-Type", "text/plain" } });
    });
    EXPECT_EQ(lBase64.Status, 200);
    EXPECT_EQ(lBase64.Body, lNoise);
    EXPECT_EQ(lUpload.Status, 201);
    EXPECT_EQ(mtRequestOf(*FForm)->RecordCount(), 3);
    // The preview is still being built meanwhile.
    EXPECT_EQ(FForm->mmoBase64->Text(), "Aguarde...");
    EXPECT_EQ(ShownColour(), QColor(Qt::red));

    lGate.Open();
    WaitForPreview();
    EXPECT_EQ(FForm->mmoBase64->Text(), QString::fromLatin1(lNoise));
    EXPECT_EQ(Shown().size(), QSize(165, 160));
    // The noise is the same in each run, so this comparison does not depend on chance.
    EXPECT_NE(ShownColour(), QColor(Qt::red));
    ExpectLinks(lBigID);
}

TEST_F(TPreviewTest, PreviewStaysAfterStopAndDeletion)
{
    const QByteArray lBase64 = PngBase64(Picture(Qt::red));
    mtRequestOf(*FForm)->AppendRow(3, "PNG", "image/png", lBase64);
    PreviewRow(0);
    {
        TBoxAnswer lAnswer(QMessageBox::Ok);
        // Deletes the row that is being previewed. The preview must not read from the table any
        // more: links, picture and memo outlive both the row and the server.
        QTest::keyClick(FForm->dbgRequest, Qt::Key_Delete, Qt::ControlModifier);
        EXPECT_EQ(mtRequestOf(*FForm)->RecordCount(), 0);
    }
    QTest::mouseClick(FForm->btnServerStop, Qt::LeftButton);
    ExpectLinks(3);
    EXPECT_EQ(ShownColour(), QColor(Qt::red));
    EXPECT_EQ(FForm->mmoBase64->Text(), QString::fromLatin1(lBase64));
}

TEST_F(TPreviewTest, MemoGivesBackTheRowsTextBySelectAllAndCopy)
{
    const QByteArray lBase64 = PngBase64(Picture(Qt::red));
    mtRequestOf(*FForm)->AppendRow(5, "PNG", "image/png", lBase64);
    PreviewRow(0);
    // Cleared first, so that text left from an earlier copy cannot make the test pass.
    QApplication::clipboard()->clear();
    FForm->mmoBase64->setFocus();
    QTest::keySequence(FForm->mmoBase64, QKeySequence::SelectAll);
    QTest::keySequence(FForm->mmoBase64, QKeySequence::Copy);
    EXPECT_EQ(QApplication::clipboard()->text(), QString::fromLatin1(lBase64));
}

// ---- The memo -----------------------------------------------------------------

class TMemoTest : public ::testing::Test
{
protected:
    // A memo on its own, without the main window, at the size it has there. It is activated and
    // given the focus because the tests send it keys.
    void SetUp() override
    {
        FMemo = std::make_unique<TMemo>();
        FMemo->resize(405, 145);
        FMemo->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(FMemo.get()));
        FMemo->activateWindow();
        FMemo->setFocus();
    }
    void TearDown() override { FMemo.reset(); }

    // The Base64 text of pBytes random bytes.
    static QString RandomBase64(qsizetype pBytes)
    {
        // The array starts with undefined contents, so the loop has to set every byte. The fixed
        // seed makes the text the same in each run; 3000 bytes give 4000 characters.
        QByteArray lBytes(pBytes, Qt::Uninitialized);
        std::mt19937 lRandom(11);
        for (char &lByte : lBytes)
            lByte = char(lRandom());
        return QString::fromLatin1(lBytes.toBase64());
    }

    // A point inside character pPosition, nearer its left edge.
    QPoint At(qsizetype pPosition) const
    {
        // One pixel right of the left edge: a click there puts the caret before the character, so
        // At(2) stands for position 2 and not 3.
        const QRect lRect = FMemo->CharacterRect(pPosition);
        return QPoint(lRect.left() + 1, lRect.center().y());
    }

    std::unique_ptr<TMemo> FMemo;
};

TEST_F(TMemoTest, SelectAllAndCopyGiveTheWholeTextOfMegabytes)
{
    // 4 MiB of bytes become 5,592,408 characters, so the copy is tested on a text of real size.
    const QString lText = RandomBase64(4 * 1024 * 1024);
    FMemo->SetText(lText);
    EXPECT_EQ(FMemo->Text(), lText);
    QApplication::clipboard()->clear();
    QTest::keySequence(FMemo.get(), QKeySequence::SelectAll);
    QTest::keySequence(FMemo.get(), QKeySequence::Copy);
    EXPECT_EQ(QApplication::clipboard()->text(), lText);

    // The context menu offers the same.
    FMemo->SetSelection(0, 0);
    QApplication::clipboard()->clear();
    // The menu keeps control until it is closed, so what is to be done with it is queued
    // beforehand and runs inside the menu's own event loop. It must close the menu at the end, or
    // sendEvent below would not return.
    QTimer::singleShot(0, [] {
        auto *lMenu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        ASSERT_NE(lMenu, nullptr);
        const QList<QAction *> lActions = lMenu->actions();
        EXPECT_FALSE(lActions.front()->isEnabled()); // Copy, with nothing selected
        lActions.back()->trigger(); // Select All
        lMenu->close();
    });
    QContextMenuEvent lMenuEvent(QContextMenuEvent::Keyboard, QPoint(10, 10),
        FMemo->viewport()->mapToGlobal(QPoint(10, 10)));
    QApplication::sendEvent(FMemo->viewport(), &lMenuEvent);
    EXPECT_EQ(FMemo->SelectedText(), lText);
}

TEST_F(TMemoTest, LongLinesWrapAtTheWidth)
{
    const QString lText = RandomBase64(3000);
    FMemo->SetText(lText);
    const qsizetype lLines = FMemo->LineCount();
    ASSERT_GT(lLines, 10);
    QWidget *lViewport = FMemo->viewport();
    for (qsizetype lLine = 0; lLine < lLines; ++lLine) {
        // A line ends where the next one starts, and the last line at the end of the text.
        const qsizetype lEnd = lLine + 1 < lLines ? FMemo->LineStart(lLine + 1) : lText.size();
        ASSERT_LT(FMemo->LineStart(lLine), lEnd) << lLine;
        // The line's last character ends inside the box; the next one would not have fitted.
        EXPECT_LE(FMemo->CharacterRect(lEnd - 1).right(), lViewport->width()) << lLine;
        // The last line is left out, as no character follows it. For the others, the next
        // character must be too wide for the room left, with 8 pixels allowed for.
        if (lLine + 1 < lLines) {
            EXPECT_GT(FMemo->CharacterRect(lEnd - 1).right() + FMemo->CharacterRect(lEnd).width(),
                lViewport->width() - 8)
                << lLine;
        }
    }
    // Lines made on another thread are the memo's own; made for another width, they are not taken.
    std::vector<qsizetype> lStarts;
    // Fills lStarts with the position at which each line begins, using the memo's current
    // wrapping. It must agree with the memo's own lines one by one.
    WrapLatin1(lText, FMemo->Wrapping(), lStarts);
    ASSERT_EQ(qsizetype(lStarts.size()), lLines);
    for (qsizetype lLine = 0; lLine < lLines; ++lLine)
        EXPECT_EQ(lStarts[size_t(lLine)], FMemo->LineStart(lLine)) << lLine;
    TMemo::TWrapping lHalf = FMemo->Wrapping();
    lHalf.Width /= 2;
    WrapLatin1(lText, lHalf, lStarts);
    EXPECT_GT(qsizetype(lStarts.size()), lLines);
    // These line starts were made for half the width and do not fit the memo. SetText has to
    // notice that from the wrapping given with them and wrap the text itself, so the old line
    // count comes back.
    FMemo->SetText(lText, lHalf, lStarts);
    EXPECT_EQ(FMemo->LineCount(), lLines);

    // A vertical scroll bar; the end of the text can be scrolled to.
    EXPECT_EQ(FMemo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_GT(FMemo->verticalScrollBar()->maximum(), 0);
    QTest::keySequence(FMemo.get(), QKeySequence::MoveToEndOfDocument);
    EXPECT_EQ(FMemo->CaretPosition(), lText.size());
    EXPECT_EQ(FMemo->verticalScrollBar()->value(), FMemo->verticalScrollBar()->maximum());

    // Narrower: more lines; line feeds end lines too.
    FMemo->resize(200, 145);
    EXPECT_GT(FMemo->LineCount(), lLines);
    // A line feed belongs to the line it ends. The lines start at 0, 4, 8 and 9; the third is
    // empty but counts.
    FMemo->SetText(QStringLiteral("one\ntwo\n\nthree"));
    ASSERT_EQ(FMemo->LineCount(), 4);
    EXPECT_EQ(FMemo->LineStart(1), 4);
    EXPECT_EQ(FMemo->LineStart(3), 9);
    EXPECT_FALSE(FMemo->grab().isNull());
}

TEST_F(TMemoTest, SelectsWithMouseAndKeyboardButNeverChanges)
{
    const QString lText = RandomBase64(3000);
    FMemo->SetText(lText);
    QWidget *lViewport = FMemo->viewport();

    // Drag from the first line to the third.
    const QPoint lFrom = At(2);
    const QPoint lTo = At(FMemo->LineStart(2) + 5);
    QTest::mousePress(lViewport, Qt::LeftButton, {}, lFrom);
    // Sent by hand to look like a drag: a move has no button of its own, so that is NoButton,
    // while the left button is given as held down.
    QMouseEvent lMove(QEvent::MouseMove, lTo, lViewport->mapToGlobal(lTo), Qt::NoButton,
        Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(lViewport, &lMove);
    QTest::mouseRelease(lViewport, Qt::LeftButton, {}, lTo);
    EXPECT_EQ(FMemo->SelectionStart(), 2);
    EXPECT_EQ(FMemo->SelectionEnd(), FMemo->LineStart(2) + 5);
    // The selection runs from 2 to LineStart(2) + 5, and its length is the difference:
    // LineStart(2) + 3.
    EXPECT_EQ(FMemo->SelectedText(), lText.mid(2, FMemo->LineStart(2) + 3));

    // Shift+click extends it.
    QTest::mouseClick(lViewport, Qt::LeftButton, Qt::ShiftModifier, At(40));
    // The start of the selection stays at 2 and only its end moves to 40, so 38 characters are
    // selected.
    EXPECT_EQ(FMemo->SelectedText(), lText.mid(2, 38));

    // Keys, each from where the one before left the caret.
    QTest::keySequence(FMemo.get(), QKeySequence::MoveToStartOfDocument);
    // The end of a line is the same position as the start of the next, so SelectEndOfLine gives
    // LineStart(1). One step back then sets both ends to LineStart(1) - 1, and that becomes the
    // fixed end for the two selections after it. The last case puts the caret at 0 for the steps
    // below.
    const struct
    {
        QKeySequence::StandardKey Key;
        qsizetype Start;
        qsizetype End;
    } kKeys[] = {
        { QKeySequence::SelectNextChar, 0, 1 },
        { QKeySequence::SelectNextChar, 0, 2 },
        { QKeySequence::SelectEndOfLine, 0, FMemo->LineStart(1) },
        // Without Shift a selection collapses to its end.
        { QKeySequence::MoveToNextChar, FMemo->LineStart(1), FMemo->LineStart(1) },
        { QKeySequence::MoveToPreviousChar, FMemo->LineStart(1) - 1, FMemo->LineStart(1) - 1 },
        { QKeySequence::SelectStartOfLine, 0, FMemo->LineStart(1) - 1 },
        { QKeySequence::SelectEndOfDocument, FMemo->LineStart(1) - 1, lText.size() },
        { QKeySequence::MoveToStartOfDocument, 0, 0 },
    };
    for (const auto &lKey : kKeys) {
        QTest::keySequence(FMemo.get(), lKey.Key);
        EXPECT_EQ(FMemo->SelectionStart(), lKey.Start)
            << QKeySequence(lKey.Key).toString().toStdString();
        EXPECT_EQ(FMemo->SelectionEnd(), lKey.End)
            << QKeySequence(lKey.Key).toString().toStdString();
    }
    // Down keeps to the next line, Page Down moves by a box of lines.
    QTest::keySequence(FMemo.get(), QKeySequence::SelectNextLine);
    EXPECT_GE(FMemo->CaretPosition(), FMemo->LineStart(1));
    EXPECT_LT(FMemo->CaretPosition(), FMemo->LineStart(2));
    QTest::keySequence(FMemo.get(), QKeySequence::MoveToNextPage);
    EXPECT_GE(FMemo->CaretPosition(), FMemo->LineStart(2));

    // Typing, deleting and pasting change nothing.
    QApplication::clipboard()->setText(QStringLiteral("pasted"));
    QTest::keyClicks(FMemo.get(), QStringLiteral("xyz"));
    QTest::keyClick(FMemo.get(), Qt::Key_Backspace);
    QTest::keyClick(FMemo.get(), Qt::Key_Delete);
    QTest::keySequence(FMemo.get(), QKeySequence::Paste);
    QTest::keySequence(FMemo.get(), QKeySequence::Cut);
    EXPECT_EQ(FMemo->Text(), lText);
    EXPECT_FALSE(FMemo->grab().isNull());
}

TEST_F(TMemoTest, AccessibilityTreeSeesTheText)
{
    const QString lText = RandomBase64(1024 * 1024);
    FMemo->SetText(lText);
    // The end does not belong to the selection: characters 3 to 9 are selected and the caret
    // stands at 10.
    FMemo->SetSelection(3, 10);
    QAccessibleInterface *lAccessible = QAccessible::queryAccessibleInterface(FMemo.get());
    ASSERT_NE(lAccessible, nullptr);
    EXPECT_EQ(lAccessible->role(), QAccessible::EditableText);
    EXPECT_TRUE(lAccessible->state().readOnly);
    EXPECT_TRUE(lAccessible->state().multiLine);
    EXPECT_EQ(lAccessible->text(QAccessible::Value), lText);
    QAccessibleTextInterface *lTextInterface = lAccessible->textInterface();
    ASSERT_NE(lTextInterface, nullptr);
    EXPECT_EQ(lTextInterface->characterCount(), lText.size());
    EXPECT_EQ(lTextInterface->text(0, lTextInterface->characterCount()), lText);
    // The second number is an end and not a length, so 5 and 9 give four characters.
    EXPECT_EQ(lTextInterface->text(5, 9), lText.mid(5, 4));
    ASSERT_EQ(lTextInterface->selectionCount(), 1);
    // Start at -1, so that values left unset by the call below would show.
    int lStart = -1;
    int lEnd = -1;
    lTextInterface->selection(0, &lStart, &lEnd);
    EXPECT_EQ(lStart, 3);
    EXPECT_EQ(lEnd, 10);
    EXPECT_EQ(lTextInterface->cursorPosition(), 10);
    // Where a character is drawn, and back.
    const QRect lRect = lTextInterface->characterRect(7);
    // Both calls use screen coordinates, so the centre of a character's rectangle must lead back
    // to the same character.
    EXPECT_EQ(lTextInterface->offsetAtPoint(lRect.center()), 7);
    // The first argument is the number of the selection, here the only one; 0 and 4 are its ends.
    // The change must reach the memo itself.
    lTextInterface->setSelection(0, 0, 4);
    EXPECT_EQ(FMemo->SelectedText(), lText.left(4));
}

} // namespace

#include "test_app.moc"
