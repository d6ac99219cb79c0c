// Pictures in and out of the window, offscreen: paste through the platform's
// clipboard and drops, the grid's context menu and its copy actions, Save as;
// and the text forms behind them (data URLs, pasted Base64, extensions).
#include "Exception.h"
#include "Horse.h"
#include "Main.h"
#include "MemTable.h"
#include "Memo.h"
#include "RequestGridModel.h"
#include "StoreAccess.h"
#include "TestBoxAnswer.h"
#include "TestHttpClient.h"
#include "Utils.Transfer.h"

#include <functional>
#include <memory>

#include <QAction>
#include <QBuffer>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDir>
#include <QDrag>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#if defined(Q_OS_UNIX)
#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#endif

#if defined(_WIN32)
#include <cstring>
#include <shlobj.h>
#include <utility>
#include <vector>
#include <windows.h>
#endif

// Texts in failure messages as text, not as arrays of characters.
void PrintTo(const QString &pText, std::ostream *pOut)
{
    *pOut << '"' << pText.toStdString() << '"';
}

namespace {

// A 4 x 4 picture of one colour whose bottom-left pixel is blue.
QImage Picture(QColor pColour)
{
    QImage lImage(4, 4, QImage::Format_RGB32);
    lImage.fill(pColour);
    lImage.setPixel(0, 3, qRgb(0, 0, 255));
    return lImage;
}

QByteArray Encoded(const QImage &pImage, const char *pFormat)
{
    QByteArray lBytes;
    QBuffer lBuffer(&lBytes);
    lBuffer.open(QIODevice::WriteOnly);
    pImage.save(&lBuffer, pFormat);
    return lBytes;
}

const QByteArray &PngBytes()
{
    static const QByteArray cBytes = Encoded(Picture(Qt::red), "PNG");
    return cBytes;
}

const QByteArray &JpegBytes()
{
    static const QByteArray cBytes = Encoded(Picture(Qt::green), "JPG");
    return cBytes;
}

// Base64 broken into lines of 76 characters with CR LF, as mail wraps it.
QByteArray MimeWrapped(const QByteArray &pBytes)
{
    const QByteArray lText = pBytes.toBase64();
    QByteArray lWrapped = "\r\n";
    for (qsizetype lAt = 0; lAt < lText.size(); lAt += 76)
        lWrapped += lText.mid(lAt, 76) + "\r\n";
    return lWrapped + "  \r\n";
}

QByteArray FileBytes(const QString &pPath)
{
    QFile lFile(pPath);
    return lFile.open(QIODevice::ReadOnly) ? lFile.readAll() : QByteArray();
}

void WriteFile(const QString &pPath, const QByteArray &pBytes)
{
    QFile lFile(pPath);
    ASSERT_TRUE(lFile.open(QIODevice::WriteOnly));
    lFile.write(pBytes);
}

class TTransferTest : public ::testing::Test
{
public:
    QString FilePath(const QString &pName) const { return FFiles.filePath(pName); }

protected:
    void SetUp() override
    {
        ASSERT_TRUE(FFiles.isValid());
        FForm = std::make_unique<TfrmMain>(FService);
        FForm->show();
        FForm->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(FForm.get()));
    }

    void TearDown() override
    {
        FForm->close();
        FForm.reset();
    }

    void Start()
    {
        FPort = FreePort();
        FForm->edtServerPort->setText(QString::number(FPort));
        QTest::mouseClick(FForm->btnServerStart, Qt::LeftButton);
        ASSERT_TRUE(mtRequestOf(*FForm)->Active());
    }

    // The preview is built off the UI thread: waits until the memo shows pBase64.
    void ExpectPreviewOf(const QByteArray &pBase64)
    {
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return FForm->mmoBase64->Text() == QString::fromLatin1(pBase64); }, 20000));
    }

#if defined(_WIN32)
    // Pastes what pFormats (formats and their bytes) put on the Windows clipboard with
    // Ctrl+V on the grid, and expects one new row: a PNG, of pBytes where given, of the
    // picture Picture(pColour).
    void ExpectWindowsPaste(const std::vector<std::pair<UINT, QByteArray>> &pFormats,
        const QByteArray &pBytes, QColor pColour);
#endif

    QAction *Action(const char *pName) const
    {
        auto *lAction = FForm->findChild<QAction *>(QString::fromLatin1(pName));
        EXPECT_NE(lAction, nullptr) << pName;
        return lAction;
    }

    // Runs pOpen, which opens the grid's menu and returns when it has closed;
    // pWhileOpen gets the menu once it shows, and must close it.
    void WithMenu(
        const std::function<void()> &pOpen, const std::function<void(QMenu *)> &pWhileOpen)
    {
        bool lSeen = false;
        QTimer lPoll;
        QObject::connect(&lPoll, &QTimer::timeout, [&] {
            auto *lMenu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            if (lMenu == nullptr || lSeen)
                return;
            lSeen = true;
            pWhileOpen(lMenu);
            lMenu->close();
        });
        lPoll.start(5);
        pOpen();
        EXPECT_TRUE(lSeen);
    }

    static void Choose(QMenu *pMenu, QAction *pAction)
    {
        pMenu->setActiveAction(pAction);
        QTest::keyClick(pMenu, Qt::Key_Return);
    }

    QTemporaryDir FFiles;
    TBitmapService FService;
    THorse &FHorse = FService.Horse();
    std::unique_ptr<TfrmMain> FForm;
    int FPort = 0;
};

// ---- Storing: one table of inputs, each through the clipboard and as a drop ----

struct TInputCase
{
    const char *Name;
    // The input; paths are made absolute in the case's folder.
    std::function<QMimeData *(const TTransferTest &)> Input;
    bool Stopped = false;
    // The row it stores (none when Bytes is empty) ...
    QString ContentType;
    QByteArray Bytes;
    QString TypeBitmap;
    // ... and the message it shows ("%1": "clipboard" or "drop"; empty: none).
    QString Message;
    // A drag of it is refused as it enters the window: nothing is stored, nothing said.
    bool DropRefused = false;
};

QMimeData *WithData(const QString &pFormat, const QByteArray &pBytes)
{
    auto *lData = new QMimeData;
    lData->setData(pFormat, pBytes);
    return lData;
}

QMimeData *WithText(const QByteArray &pText)
{
    return WithData(QStringLiteral("text/plain"), pText);
}

const char *const cMissing = "missing.png";
const QString cBeyondAscii
    = QStringLiteral("Bilder \u00e4\u00df \u5199\u771f/\u00e7\u00e3o \u20ac.png");

const std::vector<TInputCase> &InputCases()
{
    static const std::vector<TInputCase> cCases {
        { "PngImageData",
            [](const TTransferTest &) { return WithData(QStringLiteral("image/png"), PngBytes()); },
            false, "image/png", PngBytes(), "PNG", {} },
        { "ImageAsPixelsOnlyIsStoredAsPng",
            [](const TTransferTest &) {
                auto *lData = new QMimeData;
                lData->setImageData(Picture(Qt::red));
                return lData;
            },
            false, "image/png", PngBytes(), "PNG", {} },
        { "JpegFileUrl",
            [](const TTransferTest &pTest) {
                auto *lData = new QMimeData;
                lData->setUrls({ QUrl::fromLocalFile(pTest.FilePath("photo.jpg")) });
                return lData;
            },
            false, "image/jpeg", JpegBytes(), "JPEG", {} },
        { "TwoFilesOneUnreadable",
            [](const TTransferTest &pTest) {
                auto *lData = new QMimeData;
                lData->setUrls({ QUrl::fromLocalFile(pTest.FilePath(cMissing)),
                    QUrl::fromLocalFile(pTest.FilePath("picture.png")) });
                return lData;
            },
            false, "image/png", PngBytes(), "PNG",
            "1 of 2 files could not be read and were not stored: \"MISSING\" (WHY_MISSING)." },
        // Names beyond ASCII, in the folder's name and the file's.
        { "FileUrlNamedBeyondAscii",
            [](const TTransferTest &pTest) {
                auto *lData = new QMimeData;
                lData->setUrls({ QUrl::fromLocalFile(pTest.FilePath(cBeyondAscii)) });
                return lData;
            },
            false, "image/png", PngBytes(), "PNG", {} },
        // A Windows program's PNG ("PNG" is the clipboard format's name there), taken
        // with its own bytes rather than as pixels.
        { "WindowsPngFormat",
            [](const TTransferTest &) {
                return WithData(
                    QStringLiteral("application/x-qt-windows-mime;value=\"PNG\""), PngBytes());
            },
            false, "image/png", PngBytes(), "PNG", {} },
        { "DataUrl",
            [](const TTransferTest &) {
                return WithText("data:image/jpeg;base64," + JpegBytes().toBase64());
            },
            false, "image/jpeg", JpegBytes(), "JPEG", {} },
        { "MimeWrappedBase64",
            [](const TTransferTest &) { return WithText(MimeWrapped(PngBytes())); }, false,
            "image/png", PngBytes(), "PNG", {} },
        { "TextThatIsNotBase64", [](const TTransferTest &) { return WithText("Hello, world"); },
            false, {}, {}, {},
            "The text is neither a data URL nor valid Base64: it holds \",\" at character 6." },
        { "Empty", [](const TTransferTest &) { return new QMimeData; }, false, {}, {}, {},
            "The %1 holds nothing to store: no picture, no file and no text.", true },
        { "ServerStopped",
            [](const TTransferTest &) { return WithData(QStringLiteral("image/png"), PngBytes()); },
            true, {}, {}, {}, "The server is stopped: press Start before storing pictures." },
    };
    return cCases;
}

enum TSource { srcClipboard, srcDrop };

class TStoreTest : public TTransferTest,
                   public ::testing::WithParamInterface<std::tuple<size_t, TSource>>
{
};

TEST_P(TStoreTest, StoresTheRowOrSaysWhyNot)
{
    const TInputCase &lCase = InputCases()[std::get<0>(GetParam())];
    const TSource lSource = std::get<1>(GetParam());
    WriteFile(FilePath("photo.jpg"), JpegBytes());
    WriteFile(FilePath("picture.png"), PngBytes());
    ASSERT_TRUE(QDir().mkpath(QFileInfo(FilePath(cBeyondAscii)).path()));
    WriteFile(FilePath(cBeyondAscii), PngBytes());
    if (!lCase.Stopped)
        Start();

    TBoxAnswer lAnswer(QMessageBox::Ok);
    QMimeData *lInput = lCase.Input(*this);
    if (lSource == srcClipboard) {
        QGuiApplication::clipboard()->setMimeData(lInput);
        FForm->dbgRequest->setFocus();
        QTest::keyClick(FForm->dbgRequest, Qt::Key_V, Qt::ControlModifier);
    } else {
        const QPoint lAt = FForm->dbgRequest->mapTo(FForm.get(), QPoint(20, 20));
        const std::unique_ptr<QMimeData> lOwned(lInput);
        QDragEnterEvent lEnter(lAt, Qt::CopyAction, lInput, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(FForm.get(), &lEnter);
        EXPECT_NE(lEnter.isAccepted(), lCase.DropRefused);
        if (lCase.DropRefused) {
            QTest::qWait(50);
            EXPECT_EQ(lAnswer.Seen.Count, 0);
            EXPECT_FALSE(mtRequestOf(*FForm)->Active() && mtRequestOf(*FForm)->RecordCount() > 0);
            return;
        }
        QDropEvent lDrop(lAt, Qt::CopyAction, lInput, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(FForm.get(), &lDrop);
        EXPECT_TRUE(lDrop.isAccepted());
    }

    const int lRows = lCase.Bytes.isEmpty() ? 0 : 1;
    const int lBoxes = lCase.Message.isEmpty() ? 0 : 1;
    const auto lStored = [&] {
        return mtRequestOf(*FForm)->Active() ? mtRequestOf(*FForm)->RecordCount() : 0;
    };
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return lStored() == lRows && lAnswer.Seen.Count == lBoxes; }, 10000));
    QTest::qWait(20);
    EXPECT_EQ(lStored(), lRows);
    EXPECT_EQ(lAnswer.Seen.Count, lBoxes);
    if (lBoxes > 0) {
        QString lMessage = lCase.Message;
        // The system's own words for a missing file.
        QFile lMissing(FilePath(QString::fromLatin1(cMissing)));
        EXPECT_FALSE(lMissing.open(QIODevice::ReadOnly));
        lMessage.replace(QLatin1String("WHY_MISSING"), lMissing.errorString());
        lMessage.replace(QLatin1String("MISSING"),
            QDir::toNativeSeparators(FilePath(QString::fromLatin1(cMissing))));
        if (lMessage.contains(QLatin1String("%1")))
            lMessage = lMessage.arg(lSource == srcClipboard ? "clipboard" : "drop");
        EXPECT_EQ(lAnswer.Seen.Text, lMessage);
    }
    if (lRows == 0)
        return;
    // The new row is current and previewed.
    TMemTable *lTable = mtRequestOf(*FForm);
    ASSERT_EQ(lTable->RecNo(), 0);
    EXPECT_EQ(lTable->FieldCONTENT_TYPE(), lCase.ContentType);
    EXPECT_EQ(lTable->FieldTYPE_BITMAP(), lCase.TypeBitmap);
    const QByteArray lBase64 = lTable->FieldBASE64();
    // Stored as plain Base64, whatever form it came in.
    EXPECT_EQ(lBase64, lCase.Bytes.toBase64());
    ExpectPreviewOf(lBase64);
}

INSTANTIATE_TEST_SUITE_P(Inputs, TStoreTest,
    ::testing::Combine(
        ::testing::Range<size_t>(0, InputCases().size()), ::testing::Values(srcClipboard, srcDrop)),
    [](const ::testing::TestParamInfo<TStoreTest::ParamType> &pInfo) {
        return std::string(InputCases()[std::get<0>(pInfo.param)].Name)
            + (std::get<1>(pInfo.param) == srcClipboard ? "_Paste" : "_Drop");
    });

TEST_F(TTransferTest, PasteFromTheMenuAndCtrlVInThePortFieldPastesText)
{
    Start();
    QGuiApplication::clipboard()->setMimeData(WithData(QStringLiteral("image/png"), PngBytes()));
    WithMenu(
        [&] {
            QContextMenuEvent lEvent(QContextMenuEvent::Keyboard, QPoint(5, 5),
                FForm->dbgRequest->mapToGlobal(QPoint(5, 5)));
            QApplication::sendEvent(FForm->dbgRequest, &lEvent);
        },
        [&](QMenu *pMenu) { Choose(pMenu, Action("actPaste")); });
    EXPECT_EQ(mtRequestOf(*FForm)->RecordCount(), 1);

    // A text field keeps its own Ctrl+V: no row is stored from the port field.
    QGuiApplication::clipboard()->setText(QStringLiteral("12"));
    FForm->btnServerStop->click();
    FForm->edtServerPort->clear();
    FForm->edtServerPort->setFocus();
    QTest::keyClick(FForm->edtServerPort, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(FForm->edtServerPort->text(), "12");
}

#if defined(_WIN32)
// Global memory holding pBytes, as SetClipboardData takes it.
HGLOBAL GlobalOf(const QByteArray &pBytes)
{
    HGLOBAL lMemory = GlobalAlloc(GMEM_MOVEABLE, size_t(pBytes.size()));
    memcpy(GlobalLock(lMemory), pBytes.constData(), size_t(pBytes.size()));
    GlobalUnlock(lMemory);
    return lMemory;
}

// A bottom-up 32-bit DIB of pImage.
QByteArray DibOf(const QImage &pImage)
{
    const QImage lImage = pImage.convertToFormat(QImage::Format_RGB32);
    BITMAPINFOHEADER lHeader {};
    lHeader.biSize = sizeof lHeader;
    lHeader.biWidth = lImage.width();
    lHeader.biHeight = lImage.height();
    lHeader.biPlanes = 1;
    lHeader.biBitCount = 32;
    lHeader.biCompression = BI_RGB;
    QByteArray lBytes(reinterpret_cast<const char *>(&lHeader), sizeof lHeader);
    for (int lY = lImage.height() - 1; lY >= 0; --lY)
        lBytes.append(
            reinterpret_cast<const char *>(lImage.constScanLine(lY)), lImage.bytesPerLine());
    return lBytes;
}

// A drop list of pPaths, in UTF-16, as Explorer copies files.
QByteArray DropListOf(const QStringList &pPaths)
{
    DROPFILES lHeader {};
    lHeader.pFiles = sizeof lHeader;
    lHeader.fWide = TRUE;
    QByteArray lBytes(reinterpret_cast<const char *>(&lHeader), sizeof lHeader);
    for (const QString &lPath : pPaths) {
        const QString lNative = QDir::toNativeSeparators(lPath);
        lBytes.append(reinterpret_cast<const char *>(lNative.utf16()), (lNative.size() + 1) * 2);
    }
    return lBytes.append(2, '\0');
}

bool UnderWine()
{
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}
#endif

// Why a case of the Windows clipboard cannot run here; empty when it can.
std::string NoWindowsClipboard()
{
#if !defined(_WIN32)
    return "the Windows clipboard's formats exist on Windows only";
#else
    if (QGuiApplication::platformName() != QLatin1String("windows"))
        return "needs Qt's windows platform, not " + QGuiApplication::platformName().toStdString();
    return {};
#endif
}

#if defined(_WIN32)
void TTransferTest::ExpectWindowsPaste(const std::vector<std::pair<UINT, QByteArray>> &pFormats,
    const QByteArray &pBytes, QColor pColour)
{
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    for (const auto &[lFormat, lBytes] : pFormats)
        ASSERT_NE(SetClipboardData(lFormat, GlobalOf(lBytes)), nullptr);
    CloseClipboard();
    const int lRows = mtRequestOf(*FForm)->RecordCount();
    FForm->dbgRequest->setFocus();
    QTest::keyClick(FForm->dbgRequest, Qt::Key_V, Qt::ControlModifier);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return mtRequestOf(*FForm)->RecordCount() == lRows + 1; }, 10000));
    EXPECT_EQ(mtRequestOf(*FForm)->FieldCONTENT_TYPE(), "image/png");
    const QByteArray lStored = QByteArray::fromBase64(mtRequestOf(*FForm)->FieldBASE64());
    if (!pBytes.isEmpty()) {
        EXPECT_EQ(lStored, pBytes);
    }
    EXPECT_EQ(QImage::fromData(lStored).convertToFormat(QImage::Format_RGB32), Picture(pColour));
}
#endif

// Through Qt's windows platform (scripts/windows runs these cases once more on it): a PNG
// under the format name "PNG" beside a bitmap (DIB) gives the PNG's own bytes, not the
// DIB's pixels; files copied in Explorer (a drop list, CF_HDROP) give the file.
TEST_F(TTransferTest, PasteTakesWhatWindowsProgramsCopy)
{
    if (const std::string lWhyNot = NoWindowsClipboard(); !lWhyNot.empty())
        GTEST_SKIP() << lWhyNot;
#if defined(_WIN32)
    ASSERT_TRUE(QDir().mkpath(QFileInfo(FilePath(cBeyondAscii)).path()));
    WriteFile(FilePath(cBeyondAscii), PngBytes());
    Start();
    {
        SCOPED_TRACE("PNG beside a DIB");
        ExpectWindowsPaste({ { RegisterClipboardFormatW(L"PNG"), PngBytes() },
                               { CF_DIB, DibOf(Picture(Qt::blue)) } },
            PngBytes(), Qt::red);
    }
    SCOPED_TRACE("a file named beyond ASCII");
    ExpectWindowsPaste(
        { { CF_HDROP, DropListOf({ FilePath(cBeyondAscii) }) } }, PngBytes(), Qt::red);
#endif
}

// A bitmap alone (as Paint and screenshots copy it) is stored as PNG.
TEST_F(TTransferTest, PasteTakesABitmapAloneFromWindowsPrograms)
{
    if (const std::string lWhyNot = NoWindowsClipboard(); !lWhyNot.empty())
        GTEST_SKIP() << lWhyNot;
#if defined(_WIN32)
    if (UnderWine())
        GTEST_SKIP() << "under Wine (8.0) Qt's windows platform finds no picture in a DIB set "
                        "alone on the clipboard; left to a real Windows machine";
    Start();
    ExpectWindowsPaste({ { CF_DIB, DibOf(Picture(Qt::green)) } }, {}, Qt::green);
#endif
}

// Rows stored from the window hold their cost in the server's memory budget, as
// uploads do: what does not fit is refused before it is read and nothing is stored.
TEST_F(TTransferTest, WindowStoresHoldTheirShareOfTheMemoryBudget)
{
    Start();
    const QByteArray lLarge(300000, 'x');
    WriteFile(FilePath("picture.png"), PngBytes());
    WriteFile(FilePath("large.bin"), lLarge);
    TMemoryBudget &lBudget = FHorse.Budget();
    // The small picture and its text fit; the large file's 700,000 bytes do not.
    lBudget.SetLimit(200000);
    const QByteArray lPngText = PngBytes().toBase64();

    TBoxAnswer lAnswer(QMessageBox::Ok);
    auto *lData = new QMimeData;
    lData->setUrls({ QUrl::fromLocalFile(FilePath("large.bin")),
        QUrl::fromLocalFile(FilePath("picture.png")) });
    QGuiApplication::clipboard()->setMimeData(lData);
    FForm->dbgRequest->setFocus();
    QTest::keyClick(FForm->dbgRequest, Qt::Key_V, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return lAnswer.Seen.Count == 1; }, 10000));
    EXPECT_TRUE(lAnswer.Seen.Text.startsWith(QStringLiteral("1 of 2 files could not be read")))
        << lAnswer.Seen.Text.toStdString();
    EXPECT_TRUE(lAnswer.Seen.Text.contains(QStringLiteral("Not enough memory for this request")))
        << lAnswer.Seen.Text.toStdString();
    EXPECT_EQ(mtRequestOf(*FForm)->RecordCount(), 1);
    // What stays held is the stored row's text.
    EXPECT_EQ(lBudget.Held(), static_cast<std::uint64_t>(lPngText.size()));

    // Pasted text is refused the same way.
    QGuiApplication::clipboard()->setText(QString::fromLatin1(lLarge.toBase64()));
    FForm->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(FForm.get()));
    FForm->dbgRequest->setFocus();
    QTest::keyClick(FForm->dbgRequest, Qt::Key_V, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return lAnswer.Seen.Count == 2; }, 10000));
    EXPECT_TRUE(lAnswer.Seen.Text.startsWith(QStringLiteral("Not enough memory for this request")))
        << lAnswer.Seen.Text.toStdString();
    EXPECT_EQ(mtRequestOf(*FForm)->RecordCount(), 1);

    // Stop gives the table's share back.
    FForm->btnServerStop->click();
    EXPECT_EQ(lBudget.Held(), 0u);
}

// Pasted text is refused before it is decoded when the most it could decode to does
// not fit, even where its actual bytes would: Base64 with a blank after every
// character decodes to 3 bytes for 8 characters, but is charged as if for 3 in 4.
TEST_F(TTransferTest, PastedTextIsChargedForTheMostItCanDecodeTo)
{
    Start();
    QByteArray lSpaced;
    for (const char lCharacter : QByteArray(30000, 'x').toBase64())
        lSpaced += QByteArray(1, lCharacter) + ' ';
    // 30,000 bytes would hold 70,000 (bytes and text); the 80,000 characters could
    // decode to 60,003, which hold 140,007.
    FHorse.Budget().SetLimit(100000);
    TBoxAnswer lAnswer(QMessageBox::Ok);
    QGuiApplication::clipboard()->setText(QString::fromLatin1(lSpaced));
    FForm->dbgRequest->setFocus();
    QTest::keyClick(FForm->dbgRequest, Qt::Key_V, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return lAnswer.Seen.Count == 1; }, 10000));
    EXPECT_TRUE(lAnswer.Seen.Text.startsWith(
        QStringLiteral("Not enough memory for this request: it needs 140007 bytes")))
        << lAnswer.Seen.Text.toStdString();
    EXPECT_EQ(mtRequestOf(*FForm)->RecordCount(), 0);
    EXPECT_EQ(FHorse.Budget().Held(), 0u);
}

#if defined(Q_OS_UNIX)
// A "file" that is not a regular one is refused unopened: a named pipe would hold up
// the window until something writes to it, a device may never end.
TEST_F(TTransferTest, PipesAndDevicesAreRefusedUnread)
{
    Start();
    const QString lPipe = FilePath(QStringLiteral("pipe.png"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(lPipe).constData(), 0600), 0);
    // Something writes a picture into the pipe whenever it is opened for reading,
    // so that reading it would end and store a row.
    std::atomic<bool> lDone { false };
    std::thread lWriter([&] {
        while (!lDone) {
            const int lFd = ::open(QFile::encodeName(lPipe).constData(), O_WRONLY | O_NONBLOCK);
            if (lFd < 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            const QByteArray &lBytes = PngBytes();
            [[maybe_unused]] const auto lWritten = ::write(lFd, lBytes.constData(), lBytes.size());
            ::close(lFd);
        }
    });
    for (const QString &lPath : { lPipe, QStringLiteral("/dev/zero") }) {
        SCOPED_TRACE(lPath.toStdString());
        TBoxAnswer lAnswer(QMessageBox::Ok);
        auto *lData = new QMimeData;
        lData->setUrls({ QUrl::fromLocalFile(lPath) });
        QGuiApplication::clipboard()->setMimeData(lData);
        // The message box of the case before has taken the window's activation.
        FForm->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(FForm.get()));
        FForm->dbgRequest->setFocus();
        QTest::keyClick(FForm->dbgRequest, Qt::Key_V, Qt::ControlModifier);
        EXPECT_TRUE(QTest::qWaitFor([&] { return lAnswer.Seen.Count == 1; }, 10000));
        EXPECT_EQ(lAnswer.Seen.Text,
            QStringLiteral("Cannot read \"%1\" (it is not a regular file).").arg(lPath));
        EXPECT_EQ(mtRequestOf(*FForm)->RecordCount(), 0);
    }
    lDone = true;
    lWriter.join();
}
#endif

// ---- Taking a row out ---------------------------------------------------------------

class TCopyTest : public TTransferTest
{
protected:
    void SetUp() override
    {
        TTransferTest::SetUp();
        Start();
        FBase64 = PngBytes().toBase64();
        mtRequestOf(*FForm)->AppendRow(4711, "PNG", "image/png", FBase64);
    }
    QByteArray FBase64;
};

TEST_F(TCopyTest, EachCopyActionPutsItsExactTextOnTheClipboard)
{
    const QByteArray lUrl = "data:image/png;base64," + FBase64;
    const struct
    {
        const char *Action;
        QByteArray Text;
    } cCases[] = {
        { "actCopyAsBase64", FBase64 },
        { "actCopyAsDataUrl", lUrl },
        { "actCopyAsImgTag", "<img src=\"" + lUrl + "\" alt=\"4711\">" },
        { "actCopyAsCssBackground", "background-image: url(\"" + lUrl + "\");" },
        { "actCopyBitmapAddress", QString("http://localhost:%1/bitmap/4711").arg(FPort).toUtf8() },
        { "actCopyBase64Address", QString("http://localhost:%1/base64/4711").arg(FPort).toUtf8() },
    };
    for (const auto &lCase : cCases) {
        SCOPED_TRACE(lCase.Action);
        QGuiApplication::clipboard()->clear();
        Action(lCase.Action)->trigger();
        EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromLatin1(lCase.Text));
    }

    // Ctrl+C on the grid copies the Base64 text, not the cell's text.
    QGuiApplication::clipboard()->clear();
    FForm->dbgRequest->setFocus();
    QTest::keyClick(FForm->dbgRequest, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromLatin1(FBase64));

    // The picture: as pixels, and as its own bytes.
    QGuiApplication::clipboard()->clear();
    Action("actCopyPicture")->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32),
        Picture(Qt::red));
    EXPECT_EQ(QGuiApplication::clipboard()->mimeData()->data("image/png"), PngBytes());
}

TEST_F(TCopyTest, ContentTypeIsEscapedAndMissingOneIsDetected)
{
    mtRequestOf(*FForm)->AppendRow(1, "PNG", "image/svg+xml; x=\"<b>,#\"", FBase64);
    Action("actCopyAsImgTag")->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
        "<img src=\"data:image/svg+xml;%20x=%22%3Cb%3E%2C%23%22;base64," + FBase64
            + "\" alt=\"1\">");
    mtRequestOf(*FForm)->AppendRow(2, "PNG", "", FBase64);
    // The actions act on the row the grid shows as current, which it is a frame later.
    const auto *lModel = qobject_cast<TRequestGridModel *>(FForm->dbgRequest->model());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !lModel->CatchUpPending(); }, 5000));
    Action("actCopyAsDataUrl")->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "data:image/png;base64," + FBase64);
}

TEST_F(TCopyTest, CopyingAPictureOfARowThatIsNoneSaysSo)
{
    mtRequestOf(*FForm)->AppendRow(5, "UNKNOWN", "text/plain", QByteArray("aGVsbG8="));
    TBoxAnswer lAnswer(QMessageBox::Ok);
    Action("actCopyPicture")->trigger();
    EXPECT_EQ(lAnswer.Seen.Count, 1);
    EXPECT_EQ(lAnswer.Seen.Text, "Row 5 cannot be copied as a picture: Unsupported stream format.");
}

TEST_F(TCopyTest, MenuOpensByMouseMenuKeyAndShiftF10OnTheRowItWasOpenedOn)
{
    QRect lRow;
    const std::vector<std::pair<const char *, std::function<void()>>> cWays {
        { "right click",
            [&] {
                QContextMenuEvent lEvent(QContextMenuEvent::Mouse, lRow.center(),
                    FForm->dbgRequest->viewport()->mapToGlobal(lRow.center()));
                QApplication::sendEvent(FForm->dbgRequest->viewport(), &lEvent);
            } },
        { "Menu key",
            [&] {
                QContextMenuEvent lEvent(QContextMenuEvent::Keyboard, QPoint(),
                    FForm->dbgRequest->mapToGlobal(QPoint()));
                QApplication::sendEvent(FForm->dbgRequest, &lEvent);
            } },
        { "Shift+F10",
            [&] {
                QTest::keyClick(FForm->dbgRequest, Qt::Key_F10, Qt::ShiftModifier);
            } },
    };
    for (const auto &[lWay, lOpen] : cWays) {
        SCOPED_TRACE(lWay);
        FForm->dbgRequest->setFocus();
        ASSERT_TRUE(mtRequestOf(*FForm)->FindKey(4711));
        QAbstractItemModel *lModel = FForm->dbgRequest->model();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return lModel->rowCount() == mtRequestOf(*FForm)->RecordCount(); }, 5000));
        lRow = FForm->dbgRequest->visualRect(lModel->index(mtRequestOf(*FForm)->RecNo(), 0));
        QGuiApplication::clipboard()->clear();
        WithMenu(lOpen, [&](QMenu *pMenu) {
            EXPECT_EQ(pMenu, FForm->pmRequest);
            QStringList lTexts;
            for (QAction *lAction : pMenu->actions())
                if (!lAction->isSeparator() && lAction->isEnabled())
                    lTexts.append(lAction->text());
            EXPECT_EQ(lTexts,
                QStringList({ "Paste", "Copy as Base64", "Copy as data URL",
                    "Copy as HTML <img> tag", "Copy as CSS background-image",
                    "Copy address of GET /bitmap/4711", "Copy address of GET /base64/4711",
                    "Copy the picture", "Save as…", "Delete…" }));
            // An upload stored while the menu is open moves the current row; the
            // menu still copies the row it was opened on.
            mtRequestOf(*FForm)->AppendRow(9, "PNG", "image/png", QByteArray("AAAA"));
            Choose(pMenu, Action("actCopyAsBase64"));
        });
        EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromLatin1(FBase64));
    }
}

TEST_F(TTransferTest, MenuWithoutARowOffersOnlyPaste)
{
    WithMenu(
        [&] {
            QContextMenuEvent lEvent(
                QContextMenuEvent::Keyboard, QPoint(), FForm->dbgRequest->mapToGlobal(QPoint()));
            QApplication::sendEvent(FForm->dbgRequest, &lEvent);
        },
        [&](QMenu *pMenu) {
            for (QAction *lAction : pMenu->actions()) {
                if (lAction->isSeparator())
                    continue;
                EXPECT_EQ(lAction->isEnabled(), lAction == Action("actPaste"))
                    << lAction->text().toStdString();
            }
        });
}

TEST_F(TCopyTest, DeleteAsksTheSameQuestionAsCtrlDelete)
{
    {
        TBoxAnswer lAnswer(QMessageBox::Cancel);
        Action("actDelete")->trigger();
        EXPECT_EQ(lAnswer.Seen.Text, "Delete record?");
    }
    EXPECT_EQ(mtRequestOf(*FForm)->RecordCount(), 1);
    {
        TBoxAnswer lAnswer(QMessageBox::Ok);
        Action("actDelete")->trigger();
        EXPECT_EQ(lAnswer.Seen.Count, 1);
    }
    EXPECT_EQ(mtRequestOf(*FForm)->RecordCount(), 0);
}

// Drives the file dialog: checks the name it proposes, answers pAnswer (a path;
// empty: Cancel).
class TSaveDialogAnswer
{
public:
    explicit TSaveDialogAnswer(QString pAnswer)
    {
        QObject::connect(&FPoll, &QTimer::timeout, [this, pAnswer] {
            auto *lDialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            if (lDialog == nullptr || !lDialog->isVisible())
                return;
            ++Seen;
            Proposed = lDialog->selectedFiles().value(0);
            if (pAnswer.isEmpty()) {
                lDialog->reject();
                return;
            }
            lDialog->selectFile(pAnswer);
            static_cast<QDialog *>(lDialog)->accept();
        });
        FPoll.start(5);
    }
    int Seen = 0;
    QString Proposed;

private:
    QTimer FPoll;
};

TEST_F(TCopyTest, SaveAsWritesTheOriginalBytesUnderIdDotExtension)
{
    const QString lPath = FilePath("saved.png");
    {
        TSaveDialogAnswer lDialog(lPath);
        Action("actSaveAs")->trigger();
        EXPECT_EQ(lDialog.Seen, 1);
        EXPECT_EQ(QFileInfo(lDialog.Proposed).fileName(), "4711.png");
    }
    EXPECT_EQ(FileBytes(lPath), PngBytes());
    // A folder and a name beyond ASCII.
    const QString lBeyondAscii = FilePath(cBeyondAscii);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(lBeyondAscii).path()));
    {
        TSaveDialogAnswer lDialog(lBeyondAscii);
        Action("actSaveAs")->trigger();
        EXPECT_EQ(lDialog.Seen, 1);
    }
    EXPECT_EQ(FileBytes(lBeyondAscii), PngBytes());

    // Cancel writes nothing; a file that cannot be written says so, with its name.
    {
        TSaveDialogAnswer lDialog { QString() };
        Action("actSaveAs")->trigger();
        EXPECT_EQ(lDialog.Seen, 1);
    }
    const QString lFolder = FilePath("folder.png");
    ASSERT_TRUE(QDir().mkpath(lFolder + "/inside"));
    {
        TSaveDialogAnswer lDialog(lFolder + "/inside/../x/y.png");
        TBoxAnswer lAnswer(QMessageBox::Ok);
        Action("actSaveAs")->trigger();
        EXPECT_EQ(lDialog.Seen, 1);
        ASSERT_EQ(lAnswer.Seen.Count, 1);
        EXPECT_TRUE(lAnswer.Seen.Text.startsWith("Cannot save \""))
            << lAnswer.Seen.Text.toStdString();
        EXPECT_TRUE(lAnswer.Seen.Text.contains("y.png")) << lAnswer.Seen.Text.toStdString();
    }
}

// Catches the drag that the grid starts; the platform's drag ends at once offscreen.
class TDragCatcher : public QObject
{
public:
    explicit TDragCatcher(QObject *pSource) { pSource->installEventFilter(this); }
    QDrag *Drag() const { return qobject_cast<QDrag *>(FChild.data()); }

protected:
    // A child is announced while it is being made, before it is a QDrag.
    bool eventFilter(QObject *, QEvent *pEvent) override
    {
        if (pEvent->type() == QEvent::ChildAdded)
            FChild = static_cast<QChildEvent *>(pEvent)->child();
        return false;
    }

private:
    QPointer<QObject> FChild;
};

TEST_F(TCopyTest, DraggingARowOutGivesItsBytesAsTheFileIdDotExtension)
{
    QAbstractItemModel *lModel = FForm->dbgRequest->model();
    ASSERT_TRUE(QTest::qWaitFor([&] { return lModel->rowCount() == 1; }, 5000));
    QWidget *lViewport = FForm->dbgRequest->viewport();
    const QPoint lFrom = FForm->dbgRequest->visualRect(lModel->index(0, 0)).center();
    TDragCatcher lCatcher(FForm->dbgRequest);
    const auto lSend = [&](QEvent::Type pType, QPoint pAt, Qt::MouseButton pButton) {
        QMouseEvent lEvent(pType, pAt, lViewport->mapToGlobal(pAt), pButton,
            pType == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(lViewport, &lEvent);
    };
    lSend(QEvent::MouseButtonPress, lFrom, Qt::LeftButton);
    // A move shorter than the drag distance is no drag.
    lSend(QEvent::MouseMove, lFrom + QPoint(1, 0), Qt::NoButton);
    EXPECT_EQ(lCatcher.Drag(), nullptr);
    lSend(
        QEvent::MouseMove, lFrom + QPoint(QApplication::startDragDistance() + 5, 0), Qt::NoButton);
    ASSERT_NE(lCatcher.Drag(), nullptr);
    const QList<QUrl> lUrls = lCatcher.Drag()->mimeData()->urls();
    ASSERT_EQ(lUrls.size(), 1);
    EXPECT_EQ(QFileInfo(lUrls[0].toLocalFile()).fileName(), "4711.png");
    EXPECT_EQ(FileBytes(lUrls[0].toLocalFile()), PngBytes());
    lSend(QEvent::MouseButtonRelease, lFrom, Qt::LeftButton);
}

// ---- The text forms ----------------------------------------------------------------

TEST(PastedTextTest, DataUrlsAndBase64DecodeOrSayWhy)
{
    const struct
    {
        const char *Text;
        QByteArray Bytes;
        QString ContentType;
        QString Error;
    } cCases[] = {
        { "aGVsbG8=", "hello", {}, {} },
        { "aGVsbG8", "hello", {}, {} },
        { " \r\n aGVs\r\nbG8g\n d29y\tbGQ=\r\n ", "hello world", {}, {} },
        { "DATA:image/png;BASE64,aGVsbG8=", "hello", "image/png", {} },
        { "data:image/svg+xml;charset=utf-8;base64,aGk=", "hi", "image/svg+xml;charset=utf-8", {} },
        { "data:;base64,aGk%3D", "hi", {}, {} },
        { "data:text/plain,a%20b", "a b", "text/plain", {} },
        { "data:image/png;base64", {}, {}, "The data URL has no comma before its data" },
        { "data:image/png;base64,", {}, {}, "The data URL's data is not valid Base64" },
        { "data:image/png;base64,a-b_", {}, {}, "The data URL's data is not valid Base64" },
        { "data:text/plain,", {}, {}, "The data URL holds no data" },
        { "aGVsbG8=x", {}, {},
            "The text is neither a data URL nor valid Base64: it holds \"x\" at character 9" },
        { "aGVsb===", {}, {},
            "The text is neither a data URL nor valid Base64: it holds \"=\" at character 8" },
        { "aGVsbG8==", {}, {},
            "The text is not valid Base64: its length is not that of any whole bytes" },
        { "aGVsb", {}, {},
            "The text is not valid Base64: its length is not that of any whole bytes" },
        { "C:\\pictures\\a.png", {}, {},
            "The text is neither a data URL nor valid Base64: it holds \":\" at character 2" },
        { "aGk\x01", {}, {},
            "The text is neither a data URL nor valid Base64: it holds the byte 0x01 at character "
            "4" },
        { "  \r\n", {}, {}, "The text is empty" },
    };
    for (const auto &lCase : cCases) {
        SCOPED_TRACE(lCase.Text);
        try {
            const TPastedBytes lPasted = DecodePastedText(QByteArrayView(lCase.Text));
            EXPECT_TRUE(lCase.Error.isEmpty());
            EXPECT_EQ(lPasted.Bytes, lCase.Bytes);
            EXPECT_EQ(lPasted.ContentType, lCase.ContentType);
        } catch (const TException &lError) {
            EXPECT_EQ(lError.Message(), lCase.Error);
        }
    }
}

TEST(PastedTextTest, ExtensionFromContentType)
{
    const std::pair<const char *, const char *> cCases[] = {
        { "image/png", "png" },
        { "IMAGE/JPEG; q=1", "jpg" },
        { "image/gif", "gif" },
        { "image/bmp", "bmp" },
        { "image/tiff", "tif" },
        { "image/pjpeg", "jpg" },
        { "image/x-ms-bmp", "bmp" },
        { "image/webp", "webp" },
        { "image/svg+xml", "svg" },
        { "image/vnd.microsoft.icon", "ico" },
        { "application/pdf", "pdf" },
        { "application/octet-stream", "bin" },
        { "no such/type", "bin" },
        { "", "bin" },
    };
    for (const auto &[lType, lExtension] : cCases)
        EXPECT_EQ(ExtensionForContentType(QString::fromLatin1(lType)), lExtension) << lType;
}

} // namespace
