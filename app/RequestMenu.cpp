/*
 * Builds a row's context menu and carries out the commands it offers. Each command first asks
 * TakeRow for its own copy of the row, which comes from FMenuRow while Popup is inside exec and
 * from the grid otherwise, and does nothing when there is no row. Copies then go to the clipboard,
 * Save as goes through WriteFileBytes, and Delete goes to the store by ID and serial. The
 * constructor wraps the steps of the actions it creates in GuardEvent, so a step may throw
 * TException to give up.
 */
#include "RequestMenu.h"

#include "Base64.h"
#include "ErrorBox.h"
#include "Exception.h"
#include "RequestGrid.h"
#include "RowFile.h"
#include "Storing.h"
#include "Utils.Image.h"
#include "Utils.Transfer.h"

#include <QAction>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QMessageBox>
#include <QMimeData>
#include <QStandardPaths>

namespace {

// With route "bitmap" and row 7 the label ends in "GET /bitmap/7"; without a row the word ID
// stands in for the number.
QString AddressText(const QString &pRoute, const std::optional<TTakenRow> &pRow)
{
    return QStringLiteral("Copy address of GET /%1/%2")
        .arg(pRoute, pRow ? QString::number(pRow->ID) : QStringLiteral("ID"));
}

} // namespace

TRequestMenu::TRequestMenu(TRequestStore &pStore, TRequestGrid &pGrid, QAction *pPaste,
    std::function<QString(const QString &)> pLocalUrl, QWidget *pParent)
    : QMenu(pParent)
    , FStore(pStore)
    , FGrid(pGrid)
    , FLocalUrl(std::move(pLocalUrl))
{
    setObjectName(QStringLiteral("pmRequest"));
    addAction(pPaste);
    addSeparator();
    // Makes one action owned by the menu and appends it at once, so the order of the calls below
    // is the order shown.
    const auto lAction = [this](const QString &pName, const QString &pText, auto pStep,
                             const QList<QKeySequence> &pShortcuts = {}) {
        auto *lNew = new QAction(pText, this);
        lNew->setObjectName(pName);
        if (!pShortcuts.isEmpty()) {
            // The grid's own keys: they run the action while the grid has the focus.
            lNew->setShortcuts(pShortcuts);
            // This context only heeds widgets the action was added to, so without the addAction on
            // the grid the key would not fire there.
            lNew->setShortcutContext(Qt::WidgetShortcut);
            FGrid.addAction(lNew);
        }
        // The step is captured by value because it runs long after the constructor's locals are
        // gone.
        connect(lNew, &QAction::triggered, this, [pStep] { GuardEvent([&] { pStep(); }); });
        addAction(lNew);
        return lNew;
    };
    // keyBindings gives the platform's whole list of copy keys, which can hold more than one.
    actCopyAsBase64 = lAction(
        QStringLiteral("actCopyAsBase64"), CopyAsLabel(TCopyAs::caBase64),
        [this] { CopyRowAs(TCopyAs::caBase64); }, QKeySequence::keyBindings(QKeySequence::Copy));
    actCopyAsDataUrl = lAction(QStringLiteral("actCopyAsDataUrl"), CopyAsLabel(TCopyAs::caDataUrl),
        [this] { CopyRowAs(TCopyAs::caDataUrl); });
    actCopyAsImgTag = lAction(QStringLiteral("actCopyAsImgTag"), CopyAsLabel(TCopyAs::caImgTag),
        [this] { CopyRowAs(TCopyAs::caImgTag); });
    actCopyAsCssBackground = lAction(QStringLiteral("actCopyAsCssBackground"),
        CopyAsLabel(TCopyAs::caCssBackground), [this] { CopyRowAs(TCopyAs::caCssBackground); });
    actCopyBitmapAddress = lAction(QStringLiteral("actCopyBitmapAddress"),
        AddressText(QStringLiteral("bitmap"), std::nullopt),
        [this] { CopyRowAddress(QStringLiteral("bitmap")); });
    actCopyBase64Address = lAction(QStringLiteral("actCopyBase64Address"),
        AddressText(QStringLiteral("base64"), std::nullopt),
        [this] { CopyRowAddress(QStringLiteral("base64")); });
    actCopyPicture = lAction(QStringLiteral("actCopyPicture"), QStringLiteral("Copy the picture"),
        [this] { CopyRowPicture(); });
    addSeparator();
    actSaveAs
        = lAction(QStringLiteral("actSaveAs"), QStringLiteral("Save as…"), [this] { SaveRowAs(); });
    actDelete = lAction(
        QStringLiteral("actDelete"), QStringLiteral("Delete…"), [this] { DeleteRow(); },
        QList<QKeySequence> { QKeySequence(Qt::CTRL | Qt::Key_Delete) });
}

// The menu acts on the row that was current when it opened, even when a stored
// upload moves the current row while it is open.
void TRequestMenu::Popup(const QPoint &pGlobalPos)
{
    std::optional<TTakenRow> lRow = FGrid.TakeShownRow();
    const QList<QAction *> lRowActions
        = { actCopyAsBase64, actCopyAsDataUrl, actCopyAsImgTag, actCopyAsCssBackground,
              actCopyBitmapAddress, actCopyBase64Address, actCopyPicture, actSaveAs, actDelete };
    for (QAction *lAction : lRowActions)
        lAction->setEnabled(lRow.has_value());
    // Rewritten at each opening, so a menu opened without a row falls back to the placeholder
    // instead of an earlier row's number.
    actCopyBitmapAddress->setText(AddressText(QStringLiteral("bitmap"), lRow));
    actCopyBase64Address->setText(AddressText(QStringLiteral("base64"), lRow));
    // Moved out last, since the enabling and both labels above still read it.
    if (lRow)
        FMenuRow = std::make_shared<const TTakenRow>(std::move(*lRow));
    exec(pGlobalPos);
    // Reset only after exec, inside which the chosen action runs its step; if it stayed set, later
    // shortcuts would act on this old row.
    FMenuRow.reset();
    // The keys run the actions again whatever the menu showed.
    for (QAction *lAction : lRowActions)
        lAction->setEnabled(true);
}

// Hands out a copy, so a step keeps its row through a dialog whatever happens to the table
// meanwhile.
std::optional<TTakenRow> TRequestMenu::TakeRow()
{
    if (FMenuRow)
        return *FMenuRow;
    return FGrid.TakeShownRow();
}

void TRequestMenu::CopyRowAs(TCopyAs pKind)
{
    const std::optional<TTakenRow> lRow = TakeRow();
    if (!lRow)
        return;
    // Given as bytes: the clipboard turns them into text only if a program asks for it.
    auto *lData = new QMimeData;
    lData->setData(
        QStringLiteral("text/plain"), CopyAsText(pKind, lRow->ContentType, lRow->Base64, lRow->ID));
    // The clipboard takes ownership of the data, so it is not deleted here.
    QGuiApplication::clipboard()->setMimeData(lData);
}

void TRequestMenu::CopyRowAddress(const QString &pRoute)
{
    const std::optional<TTakenRow> lRow = TakeRow();
    if (lRow)
        QGuiApplication::clipboard()->setText(
            FLocalUrl(QStringLiteral("/%1/%2").arg(pRoute).arg(lRow->ID)));
}

// As pixels for image editors, and as its own bytes for programs that take them.
void TRequestMenu::CopyRowPicture()
{
    const std::optional<TTakenRow> lRow = TakeRow();
    if (!lRow)
        return;
    std::unique_ptr<QImage> lPicture;
    try {
        // Decoded before the clipboard is touched: a failure leaves its contents as they were, and
        // the message gains the row's ID.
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
    // The type detected from the content wins over the stored one, which is tried only when
    // detection gives no image type. If neither starts with "image/", just the pixels are offered.
    QString lType = TImageUtils::DetectMIMETypes(TImageUtils::DetectBitmap(lRow->Base64));
    if (!lType.startsWith(QLatin1String("image/")))
        lType = lRow->ContentType;
    if (lType.startsWith(QLatin1String("image/")))
        lData->setData(lType, TBase64::Decode(lRow->Base64));
    QGuiApplication::clipboard()->setMimeData(lData);
}

void TRequestMenu::SaveRowAs()
{
    const std::optional<TTakenRow> lRow = TakeRow();
    if (!lRow)
        return;
    if (FSaveDir.isEmpty())
        FSaveDir = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    // Also catches a remembered folder that has been removed since the last save.
    if (FSaveDir.isEmpty() || !QDir(FSaveDir).exists())
        FSaveDir = QDir::homePath();
    const QString lExtension = ExtensionForContentType(lRow->ContentType);
    QFileDialog lDialog(parentWidget(), QStringLiteral("Save as"));
    lDialog.setObjectName(QStringLiteral("dlgSaveAs"));
    lDialog.setAcceptMode(QFileDialog::AcceptSave);
    lDialog.setFileMode(QFileDialog::AnyFile);
    // For the extension "png" the first filter reads "PNG files (*.png)".
    lDialog.setNameFilters(
        { QStringLiteral("%1 files (*.%2)").arg(lExtension.toUpper(), lExtension),
            QStringLiteral("All files (*)") });
    // Appended when the name typed has no extension.
    lDialog.setDefaultSuffix(lExtension);
    lDialog.setDirectory(FSaveDir);
    lDialog.selectFile(RowFileName(lRow->ID, lRow->ContentType));
    if (lDialog.exec() != QDialog::Accepted || lDialog.selectedFiles().isEmpty())
        return;
    const QString lPath = lDialog.selectedFiles().constFirst();
    // Remembered before writing, so the next dialog opens here even if this save fails; a
    // cancelled dialog never gets this far.
    FSaveDir = QFileInfo(lPath).absolutePath();
    WriteFileBytes(lPath, TBase64::Decode(lRow->Base64));
}

void TRequestMenu::DeleteRow()
{
    const std::optional<TTakenRow> lRow = TakeRow();
    // The question is asked only if the store could make this very row current.
    if (!lRow || !FStore.MakeCurrent(lRow->ID, lRow->Serial))
        return;
    // Route steps go on while the question is open, and may move the current row or
    // store rows before it: the row meant is known by its own serial number, not by
    // where it stood, and found again afterwards. No lock is held across the question.
    QMessageBox lBox(QMessageBox::Question, QStringLiteral("Confirm"), DeleteRowQuestion(),
        QMessageBox::Ok | QMessageBox::Cancel, parentWidget());
    lBox.setDefaultButton(QMessageBox::Ok);
    // Escape, or closing the box, counts as Cancel and leaves the row stored, while Enter
    // confirms.
    lBox.setEscapeButton(QMessageBox::Cancel);
    if (lBox.exec() != QMessageBox::Ok)
        return;
    FStore.Delete(lRow->ID, lRow->Serial);
}
