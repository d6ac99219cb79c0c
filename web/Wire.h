#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <QByteArray>
#include <QString>

class THorseResponse;

// The conventions every response follows on the wire.
namespace TWire {

// The reason text of a status code ("Method not allowed" for 405).
std::string_view ReasonText(int pStatus);

// The current time as an HTTP date ("Wed, 16 Dec 2026 23:36:39 GMT"), computed
// at most once a second per thread.
std::string_view CurrentDate();

// The HTTP date of pSecondsSinceEpoch (UTC).
std::string FormatDate(long long pSecondsSinceEpoch);

// A text/* type without a charset parameter gets one: "us-ascii" for xml,
// xml-external-parsed-entity and "+xml" subtypes, "ISO-8859-1" for the rest.
QByteArray WithCharset(const QByteArray &pContentType);

// A Content-Type value without its charset parameter (other parameters stay).
QString WithoutCharset(const QString &pContentType);

// The type of a file name's extension, "application/octet-stream" when unknown.
QByteArray ContentTypeOfFile(const QString &pFileName);

// inline; filename="<last component of pFileName>"
QByteArray ContentDisposition(const QString &pFileName);

QString HtmlEscape(const QString &pText);

// Fills pRes with the 500 page showing pMessage and pPath, both escaped.
void SetErrorPage(THorseResponse &pRes, const QString &pMessage, const QString &pPath);

// Appends the status line and headers (ending with the blank line) to pOut:
// Connection, Content-Type (when pContentType is not empty), Content-Length, Date,
// Content-Disposition (when pDisposition is not empty), then pRes's extra headers.
void AppendHead(std::string &pOut, int pStatus, const QByteArray &pContentType,
    std::size_t pContentLength, bool pKeepAlive, const THorseResponse &pRes,
    const QByteArray &pDisposition = QByteArray());

} // namespace TWire
