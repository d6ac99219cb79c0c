// The README's picture of the window (scripts/screenshot): the pictures named on
// the command line are dropped on the window, as from a file manager, so the grid
// holds their rows and the last one is previewed; then the window is saved.
// Usage: Base64BitmapScreenshot OUTPUT.png PICTURE...  (scripts/screenshot runs it offscreen)
#include "Horse.h"
#include "Main.h"
#include "Memo.h"

#include <cstdio>
#include <cstdlib>

#include <QApplication>
#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTableView>
#include <QTcpServer>
#include <QTest>
#include <QUrl>

namespace {

// The usual port when it is free, so the picture shows it.
int PortToShow()
{
    QTcpServer lServer;
    const bool lFree
        = lServer.listen(QHostAddress::Any, 9000) || lServer.listen(QHostAddress::LocalHost, 0);
    return lFree ? lServer.serverPort() : 0;
}

} // namespace

int main(int pArgc, char **pArgv)
{
    QApplication lApp(pArgc, pArgv);
    const QStringList lArguments = QCoreApplication::arguments().mid(1);
    if (lArguments.size() < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.png PICTURE...\n", pArgv[0]);
        return EXIT_FAILURE;
    }

    TBitmapService lService;
    TfrmMain lWindow(lService);
    lWindow.show();
    lWindow.resize(720, 540);
    if (!QTest::qWaitForWindowExposed(&lWindow)) {
        std::fprintf(stderr, "the window was not shown\n");
        return EXIT_FAILURE;
    }
    lWindow.edtServerPort->setText(QString::number(PortToShow()));
    lWindow.btnServerStart->click();
    if (!lService.Store().Active()) {
        std::fprintf(stderr, "the server did not start\n");
        return EXIT_FAILURE;
    }

    QMimeData lFiles;
    QList<QUrl> lUrls;
    for (const QString &lPath : lArguments.mid(1))
        lUrls.append(QUrl::fromLocalFile(lPath));
    lFiles.setUrls(lUrls);
    const QPoint lAt = lWindow.dbgRequest->geometry().center();
    QDragEnterEvent lEnter(lAt, Qt::CopyAction, &lFiles, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&lWindow, &lEnter);
    QDropEvent lDrop(lAt, Qt::CopyAction, &lFiles, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&lWindow, &lDrop);
    const bool lDone = QTest::qWaitFor(
        [&] {
            const QString lMemo = lWindow.mmoBase64->Text();
            return lService.Store().RowCount() == lUrls.size() && !lMemo.isEmpty()
                && lMemo != QLatin1String("Aguarde...");
        },
        20000);
    if (!lDone) {
        std::fprintf(stderr, "the pictures were not stored and previewed (%d of %d rows)\n",
            lService.Store().RowCount(), static_cast<int>(lUrls.size()));
        return EXIT_FAILURE;
    }
    // The current row is highlighted while the grid has the focus.
    lWindow.dbgRequest->setFocus();
    QTest::qWait(200);
    if (!lWindow.grab().save(lArguments[0], "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(lArguments[0]));
        return EXIT_FAILURE;
    }
    lWindow.close();
    return EXIT_SUCCESS;
}
