#include "Main.h"

#include "ErrorBox.h"
#include "Memo.h"
#include "MemoWrap.h"
#include "PreviewWorker.h"
#include "Utils.Image.h"

#include <exception>
#include <memory>
#include <vector>

#include <QLabel>
#include <QPixmap>

// What a preview shows, made on the worker thread.
struct TfrmMain::TPreview
{
    // The picture at the image area's size; null when the text decodes to no bytes.
    QImage Picture;
    // The row's Base64 text for the memo, and its lines at the memo's wrapping.
    QString Text;
    TMemoWrapping Wrapping;
    std::vector<qsizetype> LineStarts;
    // Why the picture could not be made; nothing else is then shown.
    std::exception_ptr Error;
};

namespace {

// The picture as the image area shows it: stretched to pSize and, unless it has
// an alpha channel, with the colour of its bottom-left pixel transparent so that
// the panel shows through.
QImage ShownPicture(const QByteArray &pBase64, const QSize &pSize)
{
    const std::unique_ptr<QImage> lBitmap = TImageUtils::Base64ToBitmap(pBase64, pSize);
    if (!lBitmap || lBitmap->isNull())
        return QImage();
    return WithTransparentColour(*lBitmap);
}

TfrmMain::TPreview BuildPreview(
    const QByteArray &pBase64, const QSize &pSize, const TMemoWrapping &pWrapping)
{
    TfrmMain::TPreview lPreview;
    try {
        lPreview.Picture = ShownPicture(pBase64, pSize);
        lPreview.Text = QString::fromLatin1(pBase64);
        lPreview.Wrapping = pWrapping;
        WrapLatin1(lPreview.Text, pWrapping, lPreview.LineStarts);
    } catch (...) {
        lPreview.Error = std::current_exception();
    }
    return lPreview;
}

} // namespace

QImage WithTransparentColour(const QImage &pBitmap)
{
    QImage lImage = pBitmap.convertToFormat(QImage::Format_ARGB32);
    if (pBitmap.hasAlphaChannel() || lImage.isNull())
        return lImage;
    const QRgb lTransparent = lImage.pixel(0, lImage.height() - 1);
    for (int lY = 0; lY < lImage.height(); ++lY) {
        auto *lLine = reinterpret_cast<QRgb *>(lImage.scanLine(lY));
        for (int lX = 0; lX < lImage.width(); ++lX)
            if (lLine[lX] == lTransparent)
                lLine[lX] = 0;
    }
    return lImage;
}

// The links change at once and the memo says "Aguarde..." while the picture is
// decoded off the UI thread; picture and text then appear together in one short
// step. A later double-click replaces an earlier preview wholly: the earlier
// one's result is dropped when it arrives.
void TfrmMain::dbgRequestDblClick(int pRow)
{
    PreviewRow(FService.Store().TakeAt(pRow));
}

void TfrmMain::PreviewRow(const std::optional<TTakenRow> &pRow)
{
    if (!pRow || pRow->Base64.isEmpty())
        return;
    const int32_t lID = pRow->ID;
    const QByteArray &lBase64 = pRow->Base64;

    lblVisualizarBase64Browser->setText(LinkMarkup(LocalUrl(QStringLiteral("/base64/%1").arg(lID)),
        QStringLiteral("GET Base64: %1").arg(lID)));
    lblVisualizarBase64Browser->adjustSize();
    lblVisualizarBase64Browser->setVisible(true);
    lblVisualizarBitmapBrowser->setText(LinkMarkup(LocalUrl(QStringLiteral("/bitmap/%1").arg(lID)),
        QStringLiteral("GET Bitmap: %1").arg(lID)));
    lblVisualizarBitmapBrowser->adjustSize();
    lblVisualizarBitmapBrowser->setVisible(true);

    const uint64_t lSerial = ++FPreviewSerial;
    mmoBase64->SetText(QStringLiteral("Aguarde..."));
    if (!FPreviewWorker)
        FPreviewWorker = new TPreviewWorker(this);
    const QSize lSize = imgBitmap->size();
    const TMemoWrapping lWrapping = mmoBase64->Wrapping();
    FPreviewWorker->Post([this, lSerial, lBase64, lSize, lWrapping]() -> TPreviewWorker::TShowStep {
        auto lPreview = std::make_shared<const TPreview>(BuildPreview(lBase64, lSize, lWrapping));
        return [this, lSerial, lPreview] {
            ShowPreview(lSerial, lPreview);
        };
    });
}

void TfrmMain::ShowPreview(uint64_t pSerial, const std::shared_ptr<const TPreview> &pPreview)
{
    if (pSerial != FPreviewSerial)
        return;
    if (pPreview->Error) {
        // Picture and memo keep the last preview that could be shown.
        if (FPreviewShown)
            ShowText(*FPreviewShown);
        else
            mmoBase64->SetText(QString());
        GuardEvent([&] { std::rethrow_exception(pPreview->Error); });
        return;
    }
    imgBitmap->setPixmap(QPixmap::fromImage(pPreview->Picture));
    FPreviewShown = pPreview;
    ShowText(*pPreview);
}

void TfrmMain::ShowText(const TPreview &pPreview)
{
    mmoBase64->SetText(pPreview.Text, pPreview.Wrapping, pPreview.LineStarts);
}
