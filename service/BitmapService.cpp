#include "BitmapService.h"

#include "Cors.h"
#include "MemoryRule.h"
#include "Routes.h"

TBitmapService::TBitmapService(const TServiceSettings &pSettings)
    : FSettings(pSettings)
    , FStore(FHorse.Budget())
{
    FHorse.SetCors(TCorsPolicy(FSettings.CorsOrigins));
    FHorse.SetAccessLog(FSettings.AccessLog);
    FHorse.Budget().SetLimit(MemoryLimit(FSettings.MemoryLimit));
    Routers(FHorse, FStore);
}

TBitmapService::~TBitmapService()
{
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
