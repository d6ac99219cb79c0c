// A server with the GET /ping route alone, for bench_ping.sh.
// Usage: ping_server PORT [HOST]   (HOST defaults to 127.0.0.1)

#include "Horse.h"

#include <cstdio>
#include <cstdlib>

#include <QCoreApplication>

int main(int pArgc, char **pArgv)
{
    QCoreApplication lApp(pArgc, pArgv);
    const int lPort = pArgc > 1 ? std::atoi(pArgv[1]) : 9000;
    THorse lHorse;
    lHorse.Get(QStringLiteral("ping"),
        [](THorseRequest &, THorseResponse &pRes) { pRes.Send(QStringLiteral("pong")); });
    try {
        lHorse.Listen(
            lPort, pArgc > 2 ? QString::fromLocal8Bit(pArgv[2]) : QStringLiteral("127.0.0.1"));
    } catch (const TException &lError) {
        std::fprintf(stderr, "%s\n", lError.what());
        return 1;
    }
    return lApp.exec();
}
