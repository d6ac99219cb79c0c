#include "Horse.h"

#include "RouteTree.h"
#include "Server.h"
#include "StrToInt.h"
#include "Wire.h"

THorseParam::THorseParam(QString pName, QString pValue)
    : FName(std::move(pName))
    , FValue(std::move(pValue))
{
}

int32_t THorseParam::AsInteger() const
{
    qsizetype lStart = 0;
    qsizetype lEnd = FValue.size();
    while (lStart < lEnd && FValue[lStart].unicode() <= u' ')
        ++lStart;
    while (lEnd > lStart && FValue[lEnd - 1].unicode() <= u' ')
        --lEnd;
    const QString lValue = FValue.mid(lStart, lEnd - lStart);
    if (lValue.isEmpty())
        return 0;
    const std::optional<int32_t> lNumber = TryStrToInt(lValue);
    if (!lNumber)
        throw THorseException(QStringLiteral("The %1 param '%2' is not valid a %3 type.")
                                  .arg(FName, lValue, QStringLiteral("integer")),
            400);
    return *lNumber;
}

THorseParam THorseParams::Field(const QString &pName) const
{
    const auto lFound = FValues.find(pName);
    return THorseParam(pName, lFound == FValues.end() ? QString() : lFound->second);
}

void THorseParams::Add(const QString &pName, const QString &pValue)
{
    FValues.insert_or_assign(pName, pValue);
}

THorseResponse &THorseResponse::Send(const QString &pText)
{
    FBody = pText.toUtf8();
    return *this;
}

THorseResponse &THorseResponse::Send(const QByteArray &pBytes)
{
    FBody = pBytes;
    return *this;
}

THorseResponse &THorseResponse::Status(int pCode)
{
    FStatus = pCode;
    return *this;
}

THorseResponse &THorseResponse::ContentType(const QString &pContentType)
{
    FContentType = pContentType;
    return *this;
}

THorseResponse &THorseResponse::AddHeader(const QByteArray &pName, const QByteArray &pValue)
{
    FHeaders.emplace_back(pName, pValue);
    return *this;
}

void THorseResponse::Clear()
{
    FStatus = 200;
    FBody.clear();
    FContentType.clear();
    FHeaders.clear();
}

void THorseResponse::SendFile(
    QIODevice &pStream, const QString &pFileName, const QString &pContentType)
{
    if (FWriter == nullptr)
        throw TException(QStringLiteral("There is no client to send the file to"));
    const QByteArray lType = TWire::WithCharset(
        pContentType.isEmpty() ? TWire::ContentTypeOfFile(pFileName) : pContentType.toUtf8());
    // Whatever happens while writing, the response has begun: no error page after it.
    FSent = true;
    FWriter->WriteFile(*this, lType, TWire::ContentDisposition(pFileName), pStream);
}

THorse::THorse()
    : FRoutes(std::make_unique<TRouteTree>())
{
}

THorse::~THorse()
{
    if (FServer)
        FServer->Stop();
}

THorse &THorse::Instance()
{
    // Never destroyed: connection threads may read the routes until the very end.
    static THorse *const lInstance = new THorse();
    return *lInstance;
}

void THorse::Listen(
    int32_t pPort, const QString &pHost, TProc pCallbackListen, TProc pCallbackStopListen)
{
    FPort = pPort <= 0 ? 9000 : pPort;
    FHost = pHost.trimmed();
    if (FHost.isEmpty())
        FHost = QStringLiteral("0.0.0.0");
    FCallbackListen = std::move(pCallbackListen);
    FCallbackStopListen = std::move(pCallbackStopListen);
    if (FPort > 65535)
        throw TException(QStringLiteral("Invalid port %1.").arg(FPort));
    if (!FServer)
        FServer = std::make_unique<THorseServer>(*FRoutes);
    FServer->Start(FHost, static_cast<uint16_t>(FPort));
    FRunning = true;
    if (FCallbackListen)
        FCallbackListen();
}

void THorse::StopListen()
{
    if (!FServer)
        throw TException(QStringLiteral("Horse not listen"));
    FServer->Stop();
    if (FCallbackStopListen)
        FCallbackStopListen();
    FRunning = false;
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

void THorse::Post(const QString &pPath, THorseCallback pCallback)
{
    FRoutes->Add(THorseMethod::hmPost, pPath, std::move(pCallback));
}

void THorse::Put(const QString &pPath, THorseCallback pCallback)
{
    FRoutes->Add(THorseMethod::hmPut, pPath, std::move(pCallback));
}

void THorse::Delete(const QString &pPath, THorseCallback pCallback)
{
    FRoutes->Add(THorseMethod::hmDelete, pPath, std::move(pCallback));
}
