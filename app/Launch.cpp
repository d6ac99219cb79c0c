/*
 * Turns a parsed command line into the service's settings, and writes refused options and failed
 * starts to stderr.
 */
#include "Launch.h"

#include "CommandLine.h"
#include "StrToInt.h"

#include <cstdio>

#include <QCoreApplication>

TServiceSettings SettingsOf(const TCommandLine &pCommandLine)
{
    TServiceSettings lSettings;
    // Without --port, lSettings keeps the port it was created with.
    if (pCommandLine.PortGiven())
        lSettings.Port = StrToInt(pCommandLine.Port());
    lSettings.ListenHosts = pCommandLine.ListenHosts();
    lSettings.CorsOrigins = pCommandLine.CorsOrigins();
    lSettings.MemoryLimit = pCommandLine.MemoryLimit();
    lSettings.AccessLog = pCommandLine.AccessLog();
    lSettings.Page = pCommandLine.Page();
    return lSettings;
}

void PrintBadOptions(const QByteArray &pName, const TCommandLine &pCommandLine)
{
    // The buffer behind qPrintable lives only until this statement ends, so it is used directly
    // within the call.
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", pName.constData(),
        qPrintable(pCommandLine.ErrorText()), pName.constData());
}

void PrintStartFailed(const QString &pText)
{
    std::fprintf(stderr, "%s: Start failed: %s\n", qPrintable(QCoreApplication::applicationName()),
        qPrintable(pText));
}
