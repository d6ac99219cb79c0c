#pragma once

// What a handler sees of a request and fills in of its answer.

#include "Exception.h"
#include "MemoryBudget.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QIODevice>
#include <QString>

// What the connection reads of a kept stream (SendFile) at a time, and so the most
// it holds of such a stream while sending it.
inline constexpr qint64 cHorseStreamPiece = 256 * 1024;

// Takes a request body piece by piece as its bytes arrive, for a route that would
// rather not have the body held whole: what the route makes of it (an encoded text,
// say) is built while the rest is still on its way. The connection admits each
// piece's Cost in the memory budget before handing it over; a body cut short never
// reaches the route, so whatever the receiver built is dropped with it.
class THorseBodyReceiver
{
public:
    virtual ~THorseBodyReceiver() = default;
    // What the receiver holds, in the memory budget's terms, once pSize bytes are in.
    virtual std::uint64_t Cost(std::uint64_t pSize) const = 0;
    // Room for the first pSize bytes of the body, called once the budget holds
    // Cost(pSize) and before the pieces that need it: the receiver allocates what Cost
    // says, so that the budget counts what is allocated. It grows in steps, never from
    // a declared length alone.
    virtual void Reserve(std::uint64_t pSize) = 0;
    virtual void Put(const char *pData, std::size_t pSize) = 0;
    // After the last piece, once the body is whole.
    virtual void Finish() = 0;
};
// Makes the receiver of one request's body.
using THorseReceiverFactory = std::function<std::unique_ptr<THorseBodyReceiver>()>;

// Extra response headers, name and value, in the order set.
using THorseHeaders = std::vector<std::pair<QByteArray, QByteArray>>;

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
    // The request body exactly as received (implicitly shared); empty when the route
    // took it through a receiver (THorseRequest::Receiver).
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
    // The percent-decoded path, without the query.
    const QString &PathInfo() const { return FPath; }
    // The value of the query's item pName ("?offset=20&limit=10"), percent-decoded; an
    // absent item reads as the empty text.
    QString QueryItem(const QString &pName) const;
    // The value of the request header pName (any case); nullopt when the request has none,
    // or when it was handed to the route without a connection.
    std::optional<QByteArray> Header(std::string_view pName) const;
    // The memory this request holds of the server's budget, returned when the
    // request ends: a handler grows it for what it holds while answering, or moves
    // part of it to whoever keeps what the request made. Null outside a server.
    TMemoryReservation *Reservation() const { return FReservation; }
    // The receiver that took the body, for a route registered with one; null otherwise.
    THorseBodyReceiver *Receiver() const { return FReceiver.get(); }

    THorseParams FParams;
    THorseRawWebRequest FRaw;
    QString FPath;
    // The raw query, after "?" (empty when none).
    QByteArray FQuery;
    // Looks a header up in the request being dispatched (empty outside a connection).
    std::function<std::optional<QByteArray>(std::string_view)> FHeaderOf;
    TMemoryReservation *FReservation = nullptr;
    std::shared_ptr<THorseBodyReceiver> FReceiver;
};

// The response a handler fills in. Every call only records: the connection
// writes the answer once the handler has returned.
class THorseResponse
{
public:
    using THeaders = THorseHeaders;

    THorseResponse &Send(const QString &pText);
    // Raw bytes as body (same content type rules as a text body).
    THorseResponse &Send(const QByteArray &pBytes);
    THorseResponse &Status(int pCode);
    THorseResponse &ContentType(const QString &pContentType);
    // An extra header written with the response.
    THorseResponse &AddHeader(const QByteArray &pName, const QByteArray &pValue);
    // The body becomes a file: the status as set, Content-Type pContentType (or the
    // type of pFileName's extension, "application/octet-stream" when none),
    // Content-Disposition: inline; filename="<last component>", and every byte of
    // pStream from its start. A QBuffer's bytes are shared, any other stream is
    // read whole here; the stream stays the caller's. A failure after this call
    // leaves the file as the answer (no error page replaces it).
    void SendFile(QIODevice &pStream, const QString &pFileName, const QString &pContentType);
    // The same with a stream the response keeps: the connection copies it to the
    // client after the handler returns, from its start, without reading it whole.
    void SendFile(
        std::unique_ptr<QIODevice> pStream, const QString &pFileName, const QString &pContentType);
    // Keeps pKept alive as long as the response, that is until the connection has written
    // the answer, and lets it go after the body and the stream: for what must last while
    // the answer is sent (a hold on the data the body shares, say).
    void Keep(std::shared_ptr<const void> pKept);

    int StatusCode() const { return FStatus; }
    const QByteArray &Body() const { return FBody; }
    const QString &ContentTypeValue() const { return FContentType; }
    const THeaders &Headers() const { return FHeaders; }
    // Whether SendFile gave the body, with the file's name and its kept stream
    // (null when the body is Body()).
    bool IsFile() const { return FIsFile; }
    const QString &FileName() const { return FFileName; }
    QIODevice *Stream() const { return FStream.get(); }
    // Back to a fresh 200 without body, headers or content type (the error page
    // replaces whatever a failed handler had set).
    void Clear();

private:
    void SetFile(const QString &pFileName, const QString &pContentType);

    // First, so it is destroyed last.
    std::vector<std::shared_ptr<const void>> FKept;
    int FStatus = 200;
    QByteArray FBody;
    QString FContentType;
    THeaders FHeaders;
    bool FIsFile = false;
    QString FFileName;
    std::unique_ptr<QIODevice> FStream;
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
