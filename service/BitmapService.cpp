/*
 * Ties the HTTP server to the request table. The constructor sets policy, log and memory limit and
 * registers the routes, without listening. Start opens the table before the listeners, and Stop
 * closes them in the reverse order, so that routes meet an open table.
 */
#include "BitmapService.h"

#include "Cors.h"
#include "MemoryRule.h"
#include "PageRoutes.h"
#include "Routes.h"

#include <algorithm>

TBitmapService::TBitmapService(const TServiceSettings &pSettings)
    : FSettings(pSettings)
    , FStore(FHorse.Budget())
{
    TCorsPolicy lCors(FSettings.CorsOrigins);
    if (FSettings.Page)
        lCors.CloseSegment(QLatin1String(cPageSegment));
    FHorse.SetCors(lCors);
    FHorse.SetAccessLog(FSettings.AccessLog);
    FHorse.Budget().SetLimit(MemoryLimit(FSettings.MemoryLimit));
    Routers(FHorse, FStore);
    // Registered after the API's routes: its second callback on bitmap/:id adds headers to the
    // answer the first one made.
    if (FSettings.Page)
        PageRouters(FHorse, FStore, FSettings.ListenHosts);
}

TBitmapService::~TBitmapService()
{
    // An exception leaving a destructor would end the program.
    try {
        if (FHorse.IsRunning())
            FHorse.StopListen();
    } catch (const std::exception &) {
    }
}

// Listening is not done under FLock: it starts threads and may take a while, and nothing
// needs the table meanwhile.
void TBitmapService::Start(int32_t pPort)
{
    FStore.Open();
    try {
        FHorse.Listen(pPort, FSettings.ListenHosts);
    } catch (...) {
        FStore.Close();
        throw;
    }
}

void TBitmapService::Stop()
{
    if (FHorse.IsRunning())
        FHorse.StopListen();
    FStore.Close();
}

QString TBitmapService::LinkHost(const QStringList &pListenHosts)
{
    static const QStringList cReachedByLocalhost
        = { QStringLiteral("localhost"), QStringLiteral("127.0.0.1"), QStringLiteral("::1"),
              QStringLiteral("[::1]"), QStringLiteral("0.0.0.0"), QStringLiteral("::") };
    // One host that localhost reaches is enough, wherever it stands in the list.
    if (pListenHosts.isEmpty() || std::ranges::any_of(pListenHosts, [](const QString &lHost) {
            return cReachedByLocalhost.contains(lHost, Qt::CaseInsensitive);
        }))
        return QStringLiteral("localhost");
    const QString &lFirst = pListenHosts.constFirst();
    // A bare IPv6 address gets brackets, "::2" becoming "[::2]", to keep its colons apart from the
    // port's.
    return lFirst.contains(u':') && !lFirst.startsWith(u'[') ? u'[' + lFirst + u']' : lFirst;
}

QString TBitmapService::PageAddress() const
{
    return QStringLiteral("http://%1:%2/page/")
        .arg(LinkHost(FSettings.ListenHosts))
        .arg(FHorse.Port());
}
