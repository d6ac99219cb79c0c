/*
 * Ties one route tree, one server object and the settings of each start together. Listen
 * normalizes port and hosts, opens the log and gives the server pointers to the counters and the
 * log. StopListen stops the server first and closes the log after it. The server is made at the
 * first Listen and kept after a stop; before that, the state queries answer zero or an empty list.
 */
#include "Horse.h"

#include "RouteTree.h"
#include "Server.h"

THorse::THorse()
    : FRoutes(std::make_unique<TRouteTree>())
{
}

THorse::~THorse()
{
    // The log and the counters are declared after FServer and so destroyed before it: the threads
    // using them must end here.
    if (FServer)
        FServer->Stop();
}

void THorse::Listen(
    int32_t pPort, const QString &pHost, TProc pCallbackListen, TProc pCallbackStopListen)
{
    Listen(
        pPort, QStringList { pHost }, std::move(pCallbackListen), std::move(pCallbackStopListen));
}

void THorse::Listen(
    int32_t pPort, const QStringList &pHosts, TProc pCallbackListen, TProc pCallbackStopListen)
{
    // 0 and -1 both become 9000; 70000 is kept here and refused by the check below.
    FPort = pPort <= 0 ? cDefaultPort : pPort;
    FHosts.clear();
    for (const QString &lHost : pHosts)
        FHosts.append(lHost.trimmed().isEmpty() ? QStringLiteral("0.0.0.0") : lHost.trimmed());
    if (FHosts.isEmpty())
        FHosts.append(QStringLiteral("0.0.0.0"));
    FCallbackListen = std::move(pCallbackListen);
    FCallbackStopListen = std::move(pCallbackStopListen);
    if (FPort > cMaxPort)
        throw TException(QStringLiteral("Invalid port %1.").arg(FPort));
    if (!FServer)
        FServer = std::make_unique<THorseServer>(*FRoutes);
    // The log opens before anything listens: a file that cannot be opened fails the start.
    FAccessLog.reset();
    if (!FAccessLogPath.isEmpty())
        FAccessLog = std::make_unique<TAccessLog>(TAccessLog::OpenFile(FAccessLogPath));
    // Set on every Listen, because each one makes a new log object or none.
    FSettings.Counts = &FCounts;
    FSettings.AccessLog = FAccessLog.get();
    try {
        FServer->Start(FHosts, static_cast<uint16_t>(FPort), FBudget, FSettings);
    } catch (...) {
        // A failed start leaves no log open, so AccessLog() reads null.
        FAccessLog.reset();
        throw;
    }
    FRunning = true;
    if (FCallbackListen)
        FCallbackListen();
}

void THorse::StopListen()
{
    // The server outlives a stop, so this throws only before the first server was made.
    if (!FServer)
        throw TException(QStringLiteral("Horse not listen"));
    FServer->Stop();
    // No connection is left to add a line.
    FAccessLog.reset();
    if (FCallbackStopListen)
        FCallbackStopListen();
    FRunning = false;
}

void THorse::ReopenAccessLog()
{
    if (FAccessLog)
        FAccessLog->Reopen();
}

QStringList THorse::ListeningAddresses() const
{
    return FServer ? FServer->ListeningAddresses() : QStringList();
}

int THorse::InDispatch() const
{
    return FServer ? FServer->InDispatch() : 0;
}

std::size_t THorse::Connections() const
{
    return FServer ? FServer->Connections() : 0;
}

bool THorse::IsRunning() const
{
    return FRunning;
}

int32_t THorse::Port() const
{
    return FPort;
}

void THorse::Get(const QString &pPath, THorseCallback pCallback)
{
    FRoutes->Add(THorseMethod::hmGet, pPath, std::move(pCallback));
}

void THorse::Post(const QString &pPath, THorseCallback pCallback, THorseReceiverFactory pReceiver)
{
    FRoutes->Add(THorseMethod::hmPost, pPath, std::move(pCallback), std::move(pReceiver));
}

void THorse::Delete(const QString &pPath, THorseCallback pCallback)
{
    FRoutes->Add(THorseMethod::hmDelete, pPath, std::move(pCallback));
}
