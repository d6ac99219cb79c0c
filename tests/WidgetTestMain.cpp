// The main() of a test program whose cases make windows: a widget application
// on the offscreen platform unless the environment names another, so that the
// cases can also be listed where no display is.
#include <QApplication>

#include <gtest/gtest.h>

int main(int pArgc, char **pArgv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication lApp(pArgc, pArgv);
    ::testing::InitGoogleTest(&pArgc, pArgv);
    return RUN_ALL_TESTS();
}
