#include "Main.h"

#include "MemTable.h"
#include "Thread.h"
#include "Utils.Image.h"

#include <QApplication>
#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>

void TfrmMain::dbgRequestDblClick()
{
    const int32_t lID = mtRequest->FieldID();
    const QByteArray lBase64 = mtRequest->FieldBASE64();
    if (lBase64.isEmpty())
        return;

    lblVisualizarBase64Browser->setText(LinkMarkup(LocalUrl(QStringLiteral("/base64/%1").arg(lID)),
        QStringLiteral("GET Base64: %1").arg(lID)));
    lblVisualizarBase64Browser->adjustSize();
    lblVisualizarBase64Browser->setVisible(true);
    lblVisualizarBitmapBrowser->setText(LinkMarkup(LocalUrl(QStringLiteral("/bitmap/%1").arg(lID)),
        QStringLiteral("GET Bitmap: %1").arg(lID)));
    lblVisualizarBitmapBrowser->adjustSize();
    lblVisualizarBitmapBrowser->setVisible(true);

    const std::unique_ptr<QImage> lBitmap = TImageUtils::Base64ToBitmap(lBase64);
    // A later preview that gets this far while this one lets messages be handled
    // (below) replaces picture, links and text wholly; this one then stops.
    const uint64_t lSerial = ++FPreviewSerial;
    imgBitmap->clear();
    if (lBitmap)
        ShowPicture(*lBitmap);

    TThread::Synchronize([&] {
        mmoBase64->setPlainText(QStringLiteral("Aguarde..."));
        QApplication::processEvents();
        if (lSerial != FPreviewSerial)
            return;
        mmoBase64->clear();
        mmoBase64->appendPlainText(QString::fromLatin1(lBase64));
        QApplication::processEvents();
    });
}

// The picture stretched over the image area; unless it has an alpha channel,
// the colour of its bottom-left pixel is transparent and the panel shows through.
void TfrmMain::ShowPicture(const QImage &pBitmap)
{
    QImage lImage = pBitmap.convertToFormat(QImage::Format_ARGB32);
    if (!pBitmap.hasAlphaChannel() && !lImage.isNull()) {
        const QRgb lTransparent = lImage.pixel(0, lImage.height() - 1);
        for (int lY = 0; lY < lImage.height(); ++lY) {
            auto *lLine = reinterpret_cast<QRgb *>(lImage.scanLine(lY));
            for (int lX = 0; lX < lImage.width(); ++lX)
                if (lLine[lX] == lTransparent)
                    lLine[lX] = 0;
        }
    }
    imgBitmap->setPixmap(QPixmap::fromImage(lImage));
}
