// The main() of a widget test program whose window opens message boxes: as
// WidgetTestMain.cpp, and a box that no case expects fails the case that opened
// it and is closed, instead of waiting forever for an answer.
#include "TestBoxAnswer.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int pArgc, char **pArgv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication lApp(pArgc, pArgv);
    TBoxAnswer::WatchForUnexpectedBoxes(&lApp);
    ::testing::InitGoogleTest(&pArgc, pArgv);
    return RUN_ALL_TESTS();
}
