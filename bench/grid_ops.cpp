// UI-thread time of the grid's operations on the real window at a full table (99,999 rows):
// scrolling (wheel, page keys, the scroll bar dragged anywhere), Home and End, a click on a
// row, Ctrl+Delete answered with OK, a double-click on a row, and the grid's catch-up after
// a burst of handler steps. Each operation is the input event as the platform gives it,
// then the grid's catch-up with the table (run at once rather than waiting for its frame)
// and the repaint that follows, all on this thread.
// Usage: grid_ops [REPEATS]   (default 30). Runs offscreen unless QT_QPA_PLATFORM says
// otherwise (bench_grid_ops.sh runs it on a virtual X server as well).
// Prints per operation the median and the largest wall time and the median CPU time of
// the process (the only busy thread is this one), in milliseconds.

#include "Horse.h"
#include "Main.h"
#include "MemTable.h"
#include "RequestGridModel.h"
#include "StoreAccess.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <numeric>
#include <random>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QMessageBox>
#include <QScrollBar>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

namespace {

QByteArray PngBase64()
{
    QImage lImage(4, 4, QImage::Format_RGB32);
    lImage.fill(Qt::red);
    QByteArray lBytes;
    QBuffer lBuffer(&lBytes);
    lBuffer.open(QIODevice::WriteOnly);
    lImage.save(&lBuffer, "PNG");
    return lBytes.toBase64();
}

struct TTiming
{
    std::vector<double> Wall;
    std::vector<double> Cpu;
};

double Median(std::vector<double> pValues)
{
    std::sort(pValues.begin(), pValues.end());
    return pValues.empty() ? 0 : pValues[pValues.size() / 2];
}

} // namespace

int main(int pArgc, char **pArgv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication lApp(pArgc, pArgv);
    const int lRepeats = pArgc > 1 ? std::max(1, std::atoi(pArgv[1])) : 30;

    TBitmapService lService;
    TfrmMain lForm(lService);
    lForm.show();
    if (!QTest::qWaitForWindowExposed(&lForm)) {
        std::fprintf(stderr, "the window was not shown\n");
        return 1;
    }
    QTableView *lGrid = lForm.dbgRequest;
    auto *lModel = qobject_cast<TRequestGridModel *>(lGrid->model());
    TMemTable *lTable = mtRequestOf(lForm);
    lTable->CreateDataSet();

    // The table fills in random ID order, as uploads do, with the event loop running.
    const QByteArray lBase64 = PngBase64();
    std::vector<int32_t> lIDs(TMemTable::cIDLimit);
    std::iota(lIDs.begin(), lIDs.end(), 0);
    std::mt19937 lRandom(7);
    std::shuffle(lIDs.begin(), lIDs.end(), lRandom);
    QElapsedTimer lFill;
    lFill.start();
    for (std::size_t lAt = 0; lAt < lIDs.size(); ++lAt) {
        lTable->AppendRow(lIDs[lAt], "PNG", "image/png", lBase64);
        if (lAt % 64 == 0)
            QCoreApplication::processEvents();
    }
    lModel->CatchUp();
    QCoreApplication::processEvents();
    std::printf("rows %d (filled in %.1f s), platform %s, %d repeats\n", lTable->RecordCount(),
        lFill.elapsed() / 1000.0, qPrintable(QGuiApplication::platformName()), lRepeats);
    lGrid->setFocus();

    // Keeps the table full: a deleted row's ID is stored again, untimed.
    const auto lRefill = [&] {
        while (lTable->FreeIDCount() > 0)
            lTable->AppendRow(lTable->FreeID(0), "PNG", "image/png", lBase64);
        lModel->CatchUp();
        QCoreApplication::processEvents();
    };
    const auto lRowCentre = [&](int pRow) {
        return lGrid->visualRect(lModel->index(pRow, TRequestGridModel::gcolID)).center();
    };
    const auto lVisibleRow = [&] {
        const int lTop = lGrid->rowAt(0);
        return std::max(0, lTop) + static_cast<int>(lRandom() % 5);
    };
    // The confirmation box of Ctrl+Delete is answered as soon as it shows.
    QTimer lAnswer;
    lAnswer.setInterval(0);
    QObject::connect(&lAnswer, &QTimer::timeout, [&] {
        if (auto *lBox = qobject_cast<QMessageBox *>(QApplication::activeModalWidget()))
            lBox->button(QMessageBox::Ok)->click();
    });
    lAnswer.start();

    const auto lWheel = [&](int pDelta) {
        const QPoint lAt = lGrid->viewport()->rect().center();
        QWheelEvent lEvent(lAt, lGrid->viewport()->mapToGlobal(lAt), QPoint(), QPoint(0, pDelta),
            Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(lGrid->viewport(), &lEvent);
    };
    const struct
    {
        const char *Name;
        std::function<void()> Setup; // untimed
        std::function<void()> Action;
    } cOperations[] = {
        { "wheel, 3 rows down", {},
            [&] {
                lWheel(-120);
            } },
        { "Page Down", {},
            [&] {
                QTest::keyClick(lGrid, Qt::Key_PageDown);
            } },
        { "scroll bar to a random place", {},
            [&] {
                QScrollBar *lBar = lGrid->verticalScrollBar();
                lBar->setValue(static_cast<int>(lRandom() % (lBar->maximum() + 1)));
            } },
        { "End", {},
            [&] {
                QTest::keyClick(lGrid, Qt::Key_End);
            } },
        { "Home", {},
            [&] {
                QTest::keyClick(lGrid, Qt::Key_Home);
            } },
        { "click a row", {},
            [&] {
                QTest::mouseClick(lGrid->viewport(), Qt::LeftButton, {}, lRowCentre(lVisibleRow()));
            } },
        { "Ctrl+Delete, OK", lRefill,
            [&] {
                QTest::keyClick(lGrid, Qt::Key_Delete, Qt::ControlModifier);
            } },
        { "double-click a row (grid and preview)", {},
            [&] {
                QTest::mouseDClick(
                    lGrid->viewport(), Qt::LeftButton, {}, lRowCentre(lVisibleRow()));
            } },
        { "catch-up after 8 stored rows", lRefill,
            [&] {
                for (int lStep = 0; lStep < 8; ++lStep) {
                    lTable->SetRecNo(static_cast<int>(lRandom() % lTable->RecordCount()));
                    lTable->Delete();
                }
                for (int lStep = 0; lStep < 8; ++lStep)
                    lTable->AppendRow(lTable->FreeID(0), "PNG", "image/png", lBase64);
            } },
        { "catch-up after 1 stored row", lRefill,
            [&] {
                lTable->SetRecNo(static_cast<int>(lRandom() % lTable->RecordCount()));
                lTable->Delete();
                lTable->AppendRow(lTable->FreeID(0), "PNG", "image/png", lBase64);
            } },
        { "catch-up after a lookup", {},
            [&] {
                lTable->FindKey(static_cast<int32_t>(lRandom() % TMemTable::cIDLimit));
            } },
    };

    std::printf("%-40s %10s %10s %10s\n", "operation", "median ms", "max ms", "cpu ms");
    for (const auto &lOperation : cOperations) {
        TTiming lTiming;
        for (int lRepeat = 0; lRepeat < lRepeats; ++lRepeat) {
            if (lOperation.Setup)
                lOperation.Setup();
            // Scroll somewhere else first, so that every repeat moves the grid.
            if (lRepeat % 2 == 1)
                lGrid->verticalScrollBar()->setValue(
                    static_cast<int>(lRandom() % (lGrid->verticalScrollBar()->maximum() + 1)));
            QCoreApplication::processEvents();
            QElapsedTimer lWall;
            const std::clock_t lCpu = std::clock();
            lWall.start();
            lOperation.Action();
            lModel->CatchUp();
            QCoreApplication::processEvents();
            QCoreApplication::processEvents();
            lTiming.Wall.push_back(lWall.nsecsElapsed() / 1e6);
            lTiming.Cpu.push_back(1000.0 * double(std::clock() - lCpu) / CLOCKS_PER_SEC);
        }
        std::printf("%-40s %10.2f %10.2f %10.2f\n", lOperation.Name, Median(lTiming.Wall),
            *std::max_element(lTiming.Wall.begin(), lTiming.Wall.end()), Median(lTiming.Cpu));
    }
    lAnswer.stop();
    return 0;
}
