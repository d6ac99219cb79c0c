#pragma once

#include "Exception.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QIODevice>
#include <QString>

class THorseServer; // the listeners and connection threads (Beast/Asio live behind it)
class TRouteTree;
class THorseResponse;

// Writes a response straight to the client; the server gives one to every response
// so that SendFile can write before the handler returns.
class THorseResponseWriter
{
public:
    virtual ~THorseResponseWriter() = default;
    // Writes the head built from pRes (with pContentType and pDisposition) and
    // every byte of pStream from its start. Throws TException when the client is gone.
    virtual void WriteFile(const THorseResponse &pRes, const QByteArray &pContentType,
        const QByteArray &pDisposition, QIODevice &pStream)
        = 0;
};

// A route parameter's text, with its conversion to an integer.
class THorseParam
{
public:
    THorseParam(QString pName, QString pValue);
    const QString &AsString() const { return FValue; }
    // Blanks and control characters trimmed at both ends, empty gives 0, then
    // StrToInt rules. Failure throws THorseException (status 400) with
    // "The <name> param '<value>' is not valid a integer type.".
    int32_t AsInteger() const;

private:
    QString FName;
    QString FValue;
};

class THorseParams
{
public:
    // The parameter of that name; an absent one reads as the empty text.
    THorseParam Field(const QString &pName) const;
    void Add(const QString &pName, const QString &pValue);

private:
    std::map<QString, QString> FValues;
};

// What a handler sees of the raw request.
class THorseRawWebRequest
{
public:
    // The request body exactly as received (implicitly shared).
    const QByteArray &RawContent() const { return FBody; }
    // The Content-Type value with its charset parameter removed; empty when absent.
    const QString &ContentType() const { return FContentType; }

    QByteArray FBody;
    QString FContentType;
};

class THorseRequest
{
public:
    const THorseParams &Params() const { return FParams; }
    const THorseRawWebRequest &RawWebRequest() const { return FRaw; }
    const QString &Method() const { return FMethod; }
    // The percent-decoded path, without the query.
    const QString &PathInfo() const { return FPath; }

    THorseParams FParams;
    THorseRawWebRequest FRaw;
    QString FMethod;
    QString FPath;
};

// The response a handler fills in. Send/Status only record; the server writes
// the response after the handler returns, unless SendFile already wrote it.
class THorseResponse
{
public:
    using THeaders = std::vector<std::pair<QByteArray, QByteArray>>;

    THorseResponse &Send(const QString &pText);
    // Raw bytes as body (same content type rules as a text body).
    THorseResponse &Send(const QByteArray &pBytes);
    THorseResponse &Status(int pCode);
    THorseResponse &ContentType(const QString &pContentType);
    // An extra header written with the response.
    THorseResponse &AddHeader(const QByteArray &pName, const QByteArray &pValue);
    // Writes the whole response now: the status as set, Content-Type pContentType
    // (or the type of pFileName's extension, "application/octet-stream" when none),
    // Content-Length, Content-Disposition: inline; filename="<last component>", and
    // every byte of pStream from its start. The stream stays the caller's.
    void SendFile(QIODevice &pStream, const QString &pFileName, const QString &pContentType);

    int StatusCode() const { return FStatus; }
    const QByteArray &Body() const { return FBody; }
    const QString &ContentTypeValue() const { return FContentType; }
    const THeaders &Headers() const { return FHeaders; }
    bool Sent() const { return FSent; }
    // Back to a fresh 200 without body, headers or content type (the error page
    // replaces whatever a failed handler had set).
    void Clear();

    // Set by the server: how SendFile writes; null where there is no client.
    THorseResponseWriter *FWriter = nullptr;

private:
    int FStatus = 200;
    QByteArray FBody;
    QString FContentType;
    THeaders FHeaders;
    bool FSent = false;
};

// An exception that carries an HTTP status besides its message.
class THorseException : public TException
{
public:
    THorseException(const QString &pMessage, int pStatus)
        : TException(pMessage)
        , FStatus(pStatus)
    {
    }
    int Status() const { return FStatus; }

private:
    int FStatus;
};

using THorseCallback = std::function<void(THorseRequest &pReq, THorseResponse &pRes)>;
using TProc = std::function<void()>;

// The application object: the route tree and the HTTP server. Listen, StopListen
// and IsRunning run on the UI thread; routes are registered before the first
// Listen and read by connection threads without a lock afterwards.
class THorse
{
public:
    THorse();
    ~THorse(); // stops listening if needed
    THorse(const THorse &) = delete;
    THorse &operator=(const THorse &) = delete;

    // The process-wide application object.
    static THorse &Instance();

    // Listens on pHost ("0.0.0.0" or empty: every IPv4 and, where present, every
    // IPv6 address) and the port (zero or less: 9000). Returns once listening;
    // throws and leaves nothing listening otherwise ("Could not bind socket.
    // Address and port are already in use." for a taken port).
    void Listen(int32_t pPort, const QString &pHost = QString(), TProc pCallbackListen = {},
        TProc pCallbackStopListen = {});
    // Closes the listeners, cuts every connection, waits for every thread while
    // serving queued UI-thread steps. Throws "Horse not listen" before any Listen.
    void StopListen();
    bool IsRunning() const;
    // The port of the last Listen (after the 9000 rule).
    int32_t Port() const;

    void Get(const QString &pPath, THorseCallback pCallback);
    void Post(const QString &pPath, THorseCallback pCallback);
    void Put(const QString &pPath, THorseCallback pCallback);
    void Delete(const QString &pPath, THorseCallback pCallback);

    // The registered routes (for ServeConnectionBytes).
    const TRouteTree &Routes() const { return *FRoutes; }

private:
    std::unique_ptr<TRouteTree> FRoutes;
    std::unique_ptr<THorseServer> FServer;
    int32_t FPort = 0;
    QString FHost;
    TProc FCallbackListen;
    TProc FCallbackStopListen;
    bool FRunning = false;
};
