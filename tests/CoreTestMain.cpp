// The main() of a test program whose cases need Qt's event loop but no window.
#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int pArgc, char **pArgv)
{
    QCoreApplication lApp(pArgc, pArgv);
    ::testing::InitGoogleTest(&pArgc, pArgv);
    return RUN_ALL_TESTS();
}
