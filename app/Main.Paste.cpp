// Pictures into the window: paste (Ctrl+V, the grid's menu) and drops, stored as rows.
#include "Main.h"

#include "ErrorBox.h"
#include "Exception.h"
#include "Horse.h"
#include "MemTable.h"
#include "RowFile.h"
#include "Storing.h"
#include "Utils.Image.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QMimeDatabase>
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

} // namespace

void TfrmMain::SetupPaste()
{
    setAcceptDrops(true);
    actPaste = new QAction(QStringLiteral("Paste"), this);
    actPaste->setObjectName(QStringLiteral("actPaste"));
    actPaste->setShortcut(QKeySequence::Paste);
    // Ctrl+V anywhere in the window, except where a field pastes text itself.
    actPaste->setShortcutContext(Qt::WindowShortcut);
    connect(actPaste, &QAction::triggered, this, [this] { GuardEvent([this] { PasteClick(); }); });
    addAction(actPaste);
}

// ---- Storing ------------------------------------------------------------------

void TfrmMain::PasteClick()
{
    StoreInput(ReadInput(QGuiApplication::clipboard()->mimeData()), QStringLiteral("clipboard"));
}

// Files first (their own bytes), then a picture in its own encoding, then one
// offered as pixels (stored as PNG), then text: a data URL or Base64.
void TfrmMain::StoreInput(const TTransferInput &pInput, const QString &pSource)
{
    if (!FService.Store().Active())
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
        PreviewRow(FService.Store().TakeByID(lStoredID));
    };

    if (!pInput.Files.isEmpty()) {
        QStringList lFailed;
        for (const QString &lPath : pInput.Files) {
            // The budget is asked before the file is read, so that a file too large
            // for it is never read whole.
            TMemoryReservation lHold(&FService.Horse().Budget());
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
                    lStoredID = StoreBytes(FService.Store(), lBytes,
                        QMimeDatabase().mimeTypeForFile(lPath).name(), lHold);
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
    TMemoryReservation lHold(&FService.Horse().Budget());
    if (!pInput.ImageBytes.isEmpty()) {
        lStoredID = StoreBytes(FService.Store(), pInput.ImageBytes, pInput.ImageType, lHold);
    } else if (!pInput.Image.isNull()) {
        HoldForStore(lHold, PngSizeBound(pInput.Image));
        QByteArray lPng;
        QBuffer lBuffer(&lPng);
        lBuffer.open(QIODevice::WriteOnly);
        if (!pInput.Image.save(&lBuffer, "PNG"))
            throw TException(
                QStringLiteral("The picture on the %1 could not be saved as PNG").arg(pSource));
        lStoredID = StoreBytes(FService.Store(), lPng, QStringLiteral("image/png"), lHold);
    } else if (!QByteArrayView(pInput.Text).trimmed().isEmpty()) {
        try {
            lStoredID = StorePastedText(FService.Store(), pInput.Text, lHold);
        } catch (const TNotPastedBytes &) {
            // A picture dragged from a web page brings its address as text.
            if (!pInput.OtherUrls.isEmpty())
                throw lAddressesOnly();
            throw;
        }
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
