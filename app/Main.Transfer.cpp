// Pictures in and out of the window: paste (Ctrl+V, the grid's menu), drops,
// the grid's context menu (copy as Base64, data URL, <img> tag, CSS, the two
// addresses, the picture; Save as; Delete) and dragging a row out as a file.
#include "Main.h"

#include "Base64.h"
#include "ErrorBox.h"
#include "Exception.h"
#include "Horse.h"
#include "MemTable.h"
#include "RequestGridModel.h"
#include "Utils.Image.h"
#include "Utils.Transfer.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDir>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMimeDatabase>
#include <QMouseEvent>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

// What a paste or a drop offers, read out of its QMimeData at once (a drop's
// data lives only while the drop is handled).
struct TTransferInput
{
    // Files on this computer, in the order offered.
    QStringList Files;
    // Addresses that are not files on this computer (a picture dragged from a web page).
    QList<QUrl> OtherUrls;
    // A picture in its own encoding, and that encoding's content type.
    QByteArray ImageBytes;
    QString ImageType;
    // A picture offered only as pixels.
    QImage Image;
    QByteArray Text;
};

namespace {

// How Qt names the clipboard format "PNG" of Windows programs.
const QString cWindowsPng = QStringLiteral("application/x-qt-windows-mime;value=\"PNG\"");

TTransferInput ReadInput(const QMimeData *pData)
{
    TTransferInput lInput;
    if (pData == nullptr)
        return lInput;
    for (const QUrl &lUrl : pData->urls()) {
        if (lUrl.isLocalFile())
            lInput.Files.append(lUrl.toLocalFile());
        else
            lInput.OtherUrls.append(lUrl);
    }
    for (const QString &lFormat : pData->formats()) {
        if (!lFormat.startsWith(QLatin1String("image/")))
            continue;
        lInput.ImageBytes = pData->data(lFormat);
        if (!lInput.ImageBytes.isEmpty()) {
            lInput.ImageType = lFormat;
            break;
        }
    }
    if (lInput.ImageBytes.isEmpty()) {
        // Windows programs put a PNG on the clipboard under the format name "PNG"
        // (beside a DIB, which arrives as pixels): its own bytes are taken first.
        // Qt lists it as a picture only, but gives its bytes when asked by name.
        lInput.ImageBytes = pData->data(cWindowsPng);
        if (!lInput.ImageBytes.isEmpty())
            lInput.ImageType = QStringLiteral("image/png");
    }
    if (lInput.ImageBytes.isEmpty() && pData->hasImage())
        lInput.Image = qvariant_cast<QImage>(pData->imageData());
    if (pData->hasText()) {
        lInput.Text = pData->data(QStringLiteral("text/plain"));
        if (lInput.Text.isEmpty())
            lInput.Text = pData->text().toUtf8();
    }
    return lInput;
}

// Why pPath cannot be stored as a file, before it is opened (empty: it can). Only a
// regular file is opened: a named pipe would block the UI thread until something
// writes to it, and a device such as /dev/zero never ends.
QString WhyNotAFile(const QString &pPath)
{
    std::error_code lError;
    const std::filesystem::file_status lStatus
        = std::filesystem::status(std::filesystem::path(pPath.toStdU16String()), lError);
    if (std::filesystem::is_directory(lStatus))
        return QStringLiteral("it is a folder");
    // A missing file gets the system's own words when it is opened.
    if (std::filesystem::exists(lStatus) && !std::filesystem::is_regular_file(lStatus))
        return QStringLiteral("it is not a regular file");
    return QString();
}

// The bytes of a regular file, at most pMaxSize of them (what was checked against the
// budget), or why they cannot be had.
QByteArray ReadFileBytes(const QString &pPath, qint64 pMaxSize, QString &pWhyNot)
{
    QFile lFile(pPath);
    if (!lFile.open(QIODevice::ReadOnly)) {
        pWhyNot = lFile.errorString();
        return QByteArray();
    }
    QByteArray lBytes = lFile.read(pMaxSize);
    if (lFile.error() != QFileDevice::NoError)
        pWhyNot = lFile.errorString();
    else if (!lFile.atEnd())
        pWhyNot = QStringLiteral("the file grew while it was read");
    else if (lBytes.isEmpty())
        pWhyNot = QStringLiteral("the file is empty");
    return pWhyNot.isEmpty() ? lBytes : QByteArray();
}

// The most bytes a PNG of pImage may take: its pixels at four bytes each, a filter
// byte per line, and the compressor's worst case for bytes it cannot shrink.
std::uint64_t PngSizeBound(const QImage &pImage)
{
    const auto lPixels = std::max(static_cast<std::uint64_t>(pImage.sizeInBytes()),
        static_cast<std::uint64_t>(pImage.width()) * 4 * pImage.height());
    const std::uint64_t lRaw = lPixels + static_cast<std::uint64_t>(pImage.height());
    return lRaw + lRaw / 256 + 64 * 1024;
}

QString ShownName(const QString &pPath)
{
    return QStringLiteral("\"%1\"").arg(QDir::toNativeSeparators(pPath));
}

QString RowFileName(const TTakenRow &pRow)
{
    return QString::number(pRow.ID) + u'.' + ExtensionForContentType(pRow.ContentType);
}

void WriteFileBytes(const QString &pPath, const QByteArray &pBytes)
{
    QSaveFile lFile(pPath);
    if (!lFile.open(QIODevice::WriteOnly) || lFile.write(pBytes) != pBytes.size()
        || !lFile.commit())
        throw TException(
            QStringLiteral("Cannot save %1: %2").arg(ShownName(pPath), lFile.errorString()));
}

QString AddressText(const QString &pRoute, const std::optional<TTakenRow> &pRow)
{
    return QStringLiteral("Copy address of GET /%1/%2")
        .arg(pRoute, pRow ? QString::number(pRow->ID) : QStringLiteral("ID"));
}

} // namespace

void TfrmMain::SetupTransfer()
{
    setAcceptDrops(true);
    pmRequest = new QMenu(this);
    pmRequest->setObjectName(QStringLiteral("pmRequest"));
    const auto lAction = [this](const QString &pName, const QString &pText, auto pStep,
                             const QKeySequence &pShortcut = QKeySequence()) {
        auto *lNew = new QAction(pText, this);
        lNew->setObjectName(pName);
        lNew->setShortcut(pShortcut);
        // Shown in the menu; the grid's own keys run them (TransferEvent).
        lNew->setShortcutContext(Qt::WidgetShortcut);
        connect(
            lNew, &QAction::triggered, this, [this, pStep] { GuardEvent([&] { pStep(this); }); });
        pmRequest->addAction(lNew);
        return lNew;
    };
    actPaste = lAction(QStringLiteral("actPaste"), QStringLiteral("Paste"),
        std::mem_fn(&TfrmMain::PasteClick), QKeySequence::Paste);
    // Ctrl+V anywhere in the window, except where a field pastes text itself.
    actPaste->setShortcutContext(Qt::WindowShortcut);
    addAction(actPaste);
    pmRequest->addSeparator();
    actCopyAsBase64 = lAction(
        QStringLiteral("actCopyAsBase64"), QStringLiteral("Copy as Base64"),
        [](TfrmMain *pForm) { pForm->CopyRowAs(TCopyAs::caBase64); }, QKeySequence::Copy);
    actCopyAsDataUrl
        = lAction(QStringLiteral("actCopyAsDataUrl"), QStringLiteral("Copy as data URL"),
            [](TfrmMain *pForm) { pForm->CopyRowAs(TCopyAs::caDataUrl); });
    actCopyAsImgTag
        = lAction(QStringLiteral("actCopyAsImgTag"), QStringLiteral("Copy as HTML <img> tag"),
            [](TfrmMain *pForm) { pForm->CopyRowAs(TCopyAs::caImgTag); });
    actCopyAsCssBackground = lAction(QStringLiteral("actCopyAsCssBackground"),
        QStringLiteral("Copy as CSS background-image"),
        [](TfrmMain *pForm) { pForm->CopyRowAs(TCopyAs::caCssBackground); });
    actCopyBitmapAddress = lAction(QStringLiteral("actCopyBitmapAddress"),
        AddressText(QStringLiteral("bitmap"), std::nullopt),
        [](TfrmMain *pForm) { pForm->CopyRowAddress(QStringLiteral("bitmap")); });
    actCopyBase64Address = lAction(QStringLiteral("actCopyBase64Address"),
        AddressText(QStringLiteral("base64"), std::nullopt),
        [](TfrmMain *pForm) { pForm->CopyRowAddress(QStringLiteral("base64")); });
    actCopyPicture = lAction(QStringLiteral("actCopyPicture"), QStringLiteral("Copy the picture"),
        std::mem_fn(&TfrmMain::CopyRowPicture));
    pmRequest->addSeparator();
    actSaveAs = lAction(
        QStringLiteral("actSaveAs"), QStringLiteral("Save as…"), std::mem_fn(&TfrmMain::SaveRowAs));
    actDelete = lAction(QStringLiteral("actDelete"), QStringLiteral("Delete…"),
        std::mem_fn(&TfrmMain::DeleteRow), QKeySequence(Qt::CTRL | Qt::Key_Delete));
}

// The grid's part: its context menu (right click, the Menu key, Shift+F10), Ctrl+C,
// and a left press that moves far enough dragging the row out. True: handled.
bool TfrmMain::TransferEvent(QObject *pWatched, QEvent *pEvent)
{
    QWidget *lViewport = dbgRequest->viewport();
    if (pWatched != dbgRequest && pWatched != lViewport)
        return false;
    // Where a menu opened from the keyboard goes: below the current row, once the
    // grid shows the table's current row.
    const auto lRowPoint = [this, lViewport] {
        FGridModel->CatchUp();
        const QRect lRect = dbgRequest->visualRect(dbgRequest->currentIndex());
        return lViewport->mapToGlobal(lRect.isValid() ? lRect.bottomLeft() : QPoint(0, 0));
    };
    switch (pEvent->type()) {
    case QEvent::ContextMenu: {
        const auto *lMenuEvent = static_cast<QContextMenuEvent *>(pEvent);
        ShowRequestMenu(lMenuEvent->reason() == QContextMenuEvent::Mouse ? lMenuEvent->globalPos()
                                                                         : lRowPoint());
        return true;
    }
    case QEvent::KeyPress: {
        const auto *lKey = static_cast<QKeyEvent *>(pEvent);
        if (pWatched != dbgRequest)
            return false;
        if (lKey->key() == Qt::Key_F10 && lKey->modifiers() == Qt::ShiftModifier) {
            ShowRequestMenu(lRowPoint());
            return true;
        }
        if (lKey->matches(QKeySequence::Copy)) {
            // The row the grid shows as current when the key is pressed.
            if (std::optional<TTakenRow> lRow = TakeShownRow()) {
                FActionRow = std::make_shared<const TTakenRow>(std::move(*lRow));
                actCopyAsBase64->trigger();
                FActionRow.reset();
            }
            return true;
        }
        return false;
    }
    case QEvent::MouseButtonPress: {
        const auto *lMouse = static_cast<QMouseEvent *>(pEvent);
        const QPoint lAt = lMouse->position().toPoint();
        FDragFrom.reset();
        if (pWatched == lViewport && lMouse->button() == Qt::LeftButton
            && dbgRequest->indexAt(lAt).isValid())
            FDragFrom = lAt;
        return false;
    }
    case QEvent::MouseMove: {
        const auto *lMouse = static_cast<QMouseEvent *>(pEvent);
        if (!FDragFrom || !(lMouse->buttons() & Qt::LeftButton)
            || (lMouse->position().toPoint() - *FDragFrom).manhattanLength()
                < QApplication::startDragDistance())
            return false;
        FDragFrom.reset();
        GuardEvent([this] { DragRowOut(); });
        return true;
    }
    case QEvent::MouseButtonRelease:
        FDragFrom.reset();
        return false;
    default:
        return false;
    }
}

// The menu acts on the row that was current when it opened, even when a stored
// upload moves the current row while it is open.
void TfrmMain::ShowRequestMenu(const QPoint &pGlobalPos)
{
    std::optional<TTakenRow> lRow = TakeShownRow();
    for (QAction *lAction :
        { actCopyAsBase64, actCopyAsDataUrl, actCopyAsImgTag, actCopyAsCssBackground,
            actCopyBitmapAddress, actCopyBase64Address, actCopyPicture, actSaveAs, actDelete })
        lAction->setEnabled(lRow.has_value());
    actCopyBitmapAddress->setText(AddressText(QStringLiteral("bitmap"), lRow));
    actCopyBase64Address->setText(AddressText(QStringLiteral("base64"), lRow));
    if (lRow)
        FActionRow = std::make_shared<const TTakenRow>(std::move(*lRow));
    pmRequest->exec(pGlobalPos);
    FActionRow.reset();
}

// The row of the menu that is open or of the key that runs the action; else (an action
// run from elsewhere) the grid first catches up and the table's current row is taken.
std::optional<TTakenRow> TfrmMain::TakeRow()
{
    if (FActionRow)
        return *FActionRow;
    FGridModel->CatchUp();
    return TakeShownRow();
}

// The row the grid shows as current, even when a lookup has made another row the
// table's current one since the grid's last frame.
std::optional<TTakenRow> TfrmMain::TakeShownRow()
{
    const auto lShown = ShownRowKey();
    if (!lShown)
        return std::nullopt;
    std::optional<TTakenRow> lRow = FStore->Take(lShown->first, lShown->second);
    if (lRow && lRow->ContentType.isEmpty())
        lRow->ContentType = TImageUtils::DetectMIMETypes(TImageUtils::DetectBitmap(lRow->Base64));
    return lRow;
}

// ---- Storing ------------------------------------------------------------------

int32_t TfrmMain::StoreFromWindow(
    const QByteArray &pBytes, const QString &pContentType, TMemoryReservation &pHold)
{
    HoldForStore(pHold, static_cast<std::uint64_t>(pBytes.size()));
    QByteArray lBase64 = TBase64::Encode(pBytes);
    QString lContentType = pContentType;
    if (lContentType.isEmpty())
        lContentType = TImageUtils::DetectMIMETypes(TImageUtils::DetectBitmap(lBase64));
    // The text's share moves to the table's in the same step as the row, as an upload's does.
    return FStore->AddRequest(lContentType, std::move(lBase64), &pHold);
}

void TfrmMain::PasteClick()
{
    StoreInput(ReadInput(QGuiApplication::clipboard()->mimeData()), QStringLiteral("clipboard"));
}

// Files first (their own bytes), then a picture in its own encoding, then one
// offered as pixels (stored as PNG), then text: a data URL or Base64.
void TfrmMain::StoreInput(const TTransferInput &pInput, const QString &pSource)
{
    if (!FStore->Active())
        throw TException(
            QStringLiteral("The server is stopped: press Start before storing pictures"));
    const auto lAddressesOnly = [&] {
        return TException(QStringLiteral("The %1 holds only the address %2, not the picture "
                                         "itself: save the picture to a file and use the file")
                              .arg(pSource, pInput.OtherUrls.constFirst().toDisplayString()));
    };

    // The last row stored becomes current again, should an upload have moved the
    // current row meanwhile, and is previewed.
    int32_t lStoredID = -1;
    const auto lPreview = [&] {
        PreviewRow([&](TMemTable &pTable) { return pTable.Active() && pTable.FindKey(lStoredID); });
    };

    if (!pInput.Files.isEmpty()) {
        QStringList lFailed;
        for (const QString &lPath : pInput.Files) {
            // The budget is asked before the file is read, so that a file too large
            // for it is never read whole.
            TMemoryReservation lHold(&FHorse.Budget());
            QString lWhyNot = WhyNotAFile(lPath);
            QByteArray lBytes;
            if (lWhyNot.isEmpty()) {
                try {
                    const qint64 lSize = std::max<qint64>(0, QFileInfo(lPath).size());
                    HoldForStore(lHold, static_cast<std::uint64_t>(lSize));
                    lBytes = ReadFileBytes(lPath, lSize, lWhyNot);
                } catch (const TException &lError) {
                    lWhyNot = lError.Message();
                }
            }
            if (lWhyNot.isEmpty()) {
                try {
                    lStoredID = StoreFromWindow(
                        lBytes, QMimeDatabase().mimeTypeForFile(lPath).name(), lHold);
                } catch (const TException &lError) {
                    lWhyNot = lError.Message();
                }
            }
            if (!lWhyNot.isEmpty())
                lFailed.append(QStringLiteral("%1 (%2)").arg(ShownName(lPath), lWhyNot));
        }
        if (lStoredID >= 0)
            lPreview();
        if (lFailed.size() == 1 && pInput.Files.size() == 1)
            throw TException(QStringLiteral("Cannot read %1.").arg(lFailed.constFirst()));
        if (!lFailed.isEmpty())
            throw TException(QStringLiteral("%1 of %2 files could not be read and were not "
                                            "stored: %3.")
                                 .arg(lFailed.size())
                                 .arg(pInput.Files.size())
                                 .arg(lFailed.join(QStringLiteral("; "))));
        return;
    }

    // The budget is asked for the most that a picture or a text can come to before it
    // is converted, and held until the row is stored: a text too large for the budget
    // is never decoded.
    TMemoryReservation lHold(&FHorse.Budget());
    if (!pInput.ImageBytes.isEmpty()) {
        lStoredID = StoreFromWindow(pInput.ImageBytes, pInput.ImageType, lHold);
    } else if (!pInput.Image.isNull()) {
        HoldForStore(lHold, PngSizeBound(pInput.Image));
        QByteArray lPng;
        QBuffer lBuffer(&lPng);
        lBuffer.open(QIODevice::WriteOnly);
        if (!pInput.Image.save(&lBuffer, "PNG"))
            throw TException(
                QStringLiteral("The picture on the %1 could not be saved as PNG").arg(pSource));
        lStoredID = StoreFromWindow(lPng, QStringLiteral("image/png"), lHold);
    } else if (!QByteArrayView(pInput.Text).trimmed().isEmpty()) {
        HoldForStore(
            lHold, TBase64::DecodedSizeBound(static_cast<std::size_t>(pInput.Text.size())));
        TPastedBytes lPasted;
        try {
            lPasted = DecodePastedText(pInput.Text);
        } catch (const TException &) {
            // A picture dragged from a web page brings its address as text.
            if (!pInput.OtherUrls.isEmpty())
                throw lAddressesOnly();
            throw;
        }
        lStoredID = StoreFromWindow(lPasted.Bytes, lPasted.ContentType, lHold);
    } else if (!pInput.OtherUrls.isEmpty()) {
        throw lAddressesOnly();
    } else {
        throw TException(
            QStringLiteral("The %1 holds nothing to store: no picture, no file and no text")
                .arg(pSource));
    }
    lPreview();
}

void TfrmMain::dragEnterEvent(QDragEnterEvent *pEvent)
{
    // A row dragged out of the grid and back is not stored again.
    const QMimeData *lData = pEvent->mimeData();
    if (pEvent->source() != nullptr && isAncestorOf(qobject_cast<QWidget *>(pEvent->source())))
        return;
    if (lData->hasUrls() || lData->hasImage() || lData->hasText() || lData->hasFormat(cWindowsPng)
        || lData->formats().filter(QStringLiteral("image/")).size() > 0)
        pEvent->acceptProposedAction();
}

void TfrmMain::dragMoveEvent(QDragMoveEvent *pEvent)
{
    pEvent->acceptProposedAction();
}

// Stored once the drop has ended, so that a message box does not hold up the
// program the drop came from.
void TfrmMain::dropEvent(QDropEvent *pEvent)
{
    pEvent->acceptProposedAction();
    QTimer::singleShot(0, this, [this, lInput = ReadInput(pEvent->mimeData())] {
        GuardEvent([&] { StoreInput(lInput, QStringLiteral("drop")); });
    });
}

// ---- Taking a row out ------------------------------------------------------------

void TfrmMain::CopyRowAs(TCopyAs pKind)
{
    const std::optional<TTakenRow> lRow = TakeRow();
    if (!lRow)
        return;
    // Given as bytes: the clipboard turns them into text only if a program asks for it.
    auto *lData = new QMimeData;
    lData->setData(
        QStringLiteral("text/plain"), CopyAsText(pKind, lRow->ContentType, lRow->Base64, lRow->ID));
    QGuiApplication::clipboard()->setMimeData(lData);
}

void TfrmMain::CopyRowAddress(const QString &pRoute)
{
    const std::optional<TTakenRow> lRow = TakeRow();
    if (lRow)
        QGuiApplication::clipboard()->setText(
            LocalUrl(QStringLiteral("/%1/%2").arg(pRoute).arg(lRow->ID)));
}

// As pixels for image editors, and as its own bytes for programs that take them.
void TfrmMain::CopyRowPicture()
{
    const std::optional<TTakenRow> lRow = TakeRow();
    if (!lRow)
        return;
    std::unique_ptr<QImage> lPicture;
    try {
        lPicture = TImageUtils::Base64ToBitmap(lRow->Base64);
    } catch (const std::exception &lError) {
        throw TException(QStringLiteral("Row %1 cannot be copied as a picture: %2")
                             .arg(lRow->ID)
                             .arg(ExceptionMessage(lError)));
    }
    if (!lPicture || lPicture->isNull())
        throw TException(QStringLiteral("Row %1 holds no picture to copy").arg(lRow->ID));
    auto *lData = new QMimeData;
    lData->setImageData(*lPicture);
    QString lType = TImageUtils::DetectMIMETypes(TImageUtils::DetectBitmap(lRow->Base64));
    if (!lType.startsWith(QLatin1String("image/")))
        lType = lRow->ContentType;
    if (lType.startsWith(QLatin1String("image/")))
        lData->setData(lType, TBase64::Decode(lRow->Base64));
    QGuiApplication::clipboard()->setMimeData(lData);
}

void TfrmMain::SaveRowAs()
{
    const std::optional<TTakenRow> lRow = TakeRow();
    if (!lRow)
        return;
    if (FSaveDir.isEmpty())
        FSaveDir = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (FSaveDir.isEmpty() || !QDir(FSaveDir).exists())
        FSaveDir = QDir::homePath();
    const QString lExtension = ExtensionForContentType(lRow->ContentType);
    QFileDialog lDialog(this, QStringLiteral("Save as"));
    lDialog.setObjectName(QStringLiteral("dlgSaveAs"));
    lDialog.setAcceptMode(QFileDialog::AcceptSave);
    lDialog.setFileMode(QFileDialog::AnyFile);
    lDialog.setNameFilters(
        { QStringLiteral("%1 files (*.%2)").arg(lExtension.toUpper(), lExtension),
            QStringLiteral("All files (*)") });
    lDialog.setDefaultSuffix(lExtension);
    lDialog.setDirectory(FSaveDir);
    lDialog.selectFile(RowFileName(*lRow));
    if (lDialog.exec() != QDialog::Accepted || lDialog.selectedFiles().isEmpty())
        return;
    const QString lPath = lDialog.selectedFiles().constFirst();
    FSaveDir = QFileInfo(lPath).absolutePath();
    WriteFileBytes(lPath, TBase64::Decode(lRow->Base64));
}

// The same question as Ctrl+Delete, about the row the menu was opened on.
void TfrmMain::DeleteRow()
{
    const std::optional<TTakenRow> lRow = TakeRow();
    if (!lRow)
        return;
    if (!FStore->MakeCurrent(lRow->ID, lRow->Serial))
        return;
    // The menu's row itself: a lookup may move the current row before the question.
    ConfirmDelete(lRow->ID, lRow->Serial);
}

// The row's bytes as a file named like Save as proposes, in a folder of the
// window's own that lives as long as the window, since the program that takes
// the drop may copy the file after the drop has ended.
void TfrmMain::DragRowOut()
{
    const std::optional<TTakenRow> lRow = TakeRow();
    if (!lRow)
        return;
    if (!FDragDir) {
        FDragDir = std::make_shared<QTemporaryDir>();
        if (!FDragDir->isValid()) {
            const QString lWhy = FDragDir->errorString();
            FDragDir.reset();
            throw TException(QStringLiteral("No folder for the dragged file: %1").arg(lWhy));
        }
    }
    // Rows can share an ID: each row gets a folder of its own.
    const QString lFolder = FDragDir->filePath(QString::number(lRow->Serial));
    const QString lPath = lFolder + u'/' + RowFileName(*lRow);
    if (!QFileInfo::exists(lPath)) {
        QDir().mkpath(lFolder);
        WriteFileBytes(lPath, TBase64::Decode(lRow->Base64));
    }
    auto *lData = new QMimeData;
    lData->setUrls({ QUrl::fromLocalFile(lPath) });
    auto *lDrag = new QDrag(dbgRequest);
    lDrag->setMimeData(lData);
    lDrag->exec(Qt::CopyAction);
}
