#pragma once

#include "Message.h"

#include <cstddef>
#include <string>
#include <string_view>

#include <QByteArray>
#include <QString>

// The conventions every response follows on the wire.
namespace TWire {

// The reason text of a status code: Beast's table, except "Method not allowed"
// for 405, which clients of this server compare; "Unknown" for a code it lacks.
std::string_view ReasonText(int pStatus);

// Whether the connection stays open after an answer. Only when the request asked
// for it (HTTP/1.1 unless "Connection: close", HTTP/1.0 only with "keep-alive")
// and the answer came from dispatch (pDispatched) with a status other than 404:
// a route not found ends the connection, and an answer given without dispatch
// (the busy answer, a request refused for its framing or its size) leaves the rest
// of what the client sent unread, so nothing after it can be read as a request.
bool KeepsConnection(bool pRequestKeepAlive, bool pDispatched, int pStatus);

// ASCII comparison without regard to case. Not beast::iequals: Boost 1.74's reads
// one byte past its arguments when they differ in case.
bool SameIgnoringCase(std::string_view pLeft, std::string_view pRight);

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
// Connection, Content-Type (when pContentType is not empty), Content-Length (not
// for a 204, which has no body), Date, Content-Disposition (when pDisposition is
// not empty), then pExtra and pMore.
void AppendHead(std::string &pOut, int pStatus, bool pKeepAlive, const QByteArray &pContentType,
    std::size_t pContentLength, const QByteArray &pDisposition = QByteArray(),
    const THorseHeaders &pExtra = THorseHeaders(), const THorseHeaders &pMore = THorseHeaders());

} // namespace TWire
