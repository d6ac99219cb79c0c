// The window's outer frame at start-up when the frame's size is known only after
// the window is shown, as with a window manager on an X display.
#include "Horse.h"
#include "Main.h"

#include <memory>

#include <QScreen>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

namespace {

TEST(FramePlacementTest, OuterFrameCentredOnTheWorkArea)
{
    const struct
    {
        const char *Name;
        QRect WorkArea;
        int ClientWidth;
        QMargins Frame;
        QRect Outer;
    } lCases[] = {
        { "title bar and borders", QRect(0, 0, 1920, 1080), 629, QMargins(1, 20, 1, 5),
            QRect(635, 0, 650, 1080) },
        { "no frame", QRect(0, 0, 1920, 1080), 629, QMargins(), QRect(635, 0, 650, 1080) },
        { "panel on top", QRect(0, 40, 1920, 1040), 629, QMargins(1, 20, 1, 5),
            QRect(635, 40, 650, 1040) },
        { "panel on the left", QRect(60, 0, 1860, 1080), 629, QMargins(4, 30, 4, 4),
            QRect(665, 0, 650, 1080) },
        // 1215 / 2: the first show's truncation decides, not the half to even.
        { "wider than the minimum", QRect(0, 0, 1920, 1040), 701, QMargins(2, 2, 2, 2),
            QRect(607, 0, 705, 1040) },
        { "work area narrower than the window", QRect(10, 20, 600, 500), 629, QMargins(4, 30, 4, 4),
            QRect(10, 20, 650, 500) },
    };
    for (const auto &lCase : lCases) {
        const QRect lClient = StartupClientArea(
            lCase.WorkArea, lCase.ClientWidth, TfrmMain::cMinWidth, lCase.Frame);
        EXPECT_EQ(lClient.marginsAdded(lCase.Frame), lCase.Outer) << lCase.Name;
    }
}

// The window shown on the offscreen platform, whose frame is 2 pixels on each
// side until the test takes it away.
class TFrameKnownLateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FForm = std::make_unique<TfrmMain>(FService);
        FForm->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(FForm.get()));
        ASSERT_EQ(FForm->windowHandle()->frameMargins(), QMargins(2, 2, 2, 2));
    }

    void TearDown() override
    {
        FForm->close();
        FForm.reset();
    }

    // The platform's frame changes while the window is shown; it learns of it when
    // the window is mapped again, as a window manager's frame is learnt.
    void SetFramed(bool pFramed)
    {
        QWindow *lWindow = FForm->windowHandle();
        lWindow->setFlag(Qt::FramelessWindowHint, !pFramed);
        lWindow->setWindowState(Qt::WindowNoState);
        ASSERT_EQ(lWindow->frameMargins().isNull(), !pFramed);
        FForm->hide();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !lWindow->isExposed(); }));
        FForm->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(FForm.get()));
    }

    QRect OuterFrame() const { return FForm->windowHandle()->frameGeometry(); }

    TBitmapService FService;
    THorse &FHorse = FService.Horse();
    std::unique_ptr<TfrmMain> FForm;
};

TEST_F(TFrameKnownLateTest, PlacedAgainOnceWithTheFrameItHas)
{
    const QRect lWorkArea = FForm->screen()->availableGeometry();
    const QSize lSize(650, lWorkArea.height());
    const QRect lStartup(FirstShowPosition(lWorkArea, lSize), lSize);
    ASSERT_EQ(OuterFrame(), lStartup);

    SetFramed(false);
    EXPECT_EQ(OuterFrame(), lStartup);
    EXPECT_EQ(FForm->minimumWidth(), 650);

    // Later the window is the operator's: another change of the frame keeps its
    // place and size, and only the limit on the outer width follows.
    const QRect lMoved(lStartup.topLeft() + QPoint(-30, 20), QSize(700, 400));
    FForm->setGeometry(lMoved);
    SetFramed(true);
    EXPECT_EQ(FForm->geometry(), lMoved);
    EXPECT_EQ(FForm->minimumWidth(), 646);
    FForm->resize(600, 400);
    EXPECT_EQ(OuterFrame().width(), 650);
}

} // namespace
