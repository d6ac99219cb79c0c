#pragma once

#include "Message.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QString>
#include <QStringList>

// Which web pages of other origins may call the server from a browser, and the
// headers that tell the browser so. The default policy allows nobody: answers then
// carry no header of this kind and OPTIONS is routed like any other method.
class TCorsPolicy
{
public:
    TCorsPolicy() = default;
    // pOrigins: origins as NormalOrigin gives them; "*" among them allows every origin.
    explicit TCorsPolicy(const QStringList &pOrigins);

    bool IsEmpty() const { return !FAny && FOrigins.empty(); }
    // Keeps the paths whose first segment is pSegment ("page": /page/, /page/rows...)
    // closed to other origins whatever the policy allows: their answers carry none of its
    // headers and a preflight on them is not answered (OPTIONS goes to the route, which
    // has none: 405), so a browser never lets a page of another origin send them a
    // request that needs a preflight, nor read their answers.
    void CloseSegment(const QString &pSegment);
    // Whether pTarget (a request target, query included) leads to a closed path, read as
    // the route tree reads it (FirstSegment).
    bool IsClosed(std::string_view pTarget) const;
    // Whether a request whose Origin header holds pOrigin may read the answer.
    bool Allows(std::string_view pOrigin) const;

    // Appends what every answer carries, for a request with the Origin header pOrigin
    // (none when null): Access-Control-Allow-Origin when the origin is allowed (the
    // origin itself, or "*" when every origin is, also without an Origin header),
    // and "Vary: Origin" whenever the answer depends on the origin.
    void AddAnswerHeaders(THorseHeaders &pHeaders, std::optional<std::string_view> pOrigin) const;
    // Whether a request is a browser's preflight that this policy answers: OPTIONS with
    // Access-Control-Request-Method (pRequestsMethod), from an allowed origin.
    bool IsPreflight(std::string_view pMethod, bool pRequestsMethod,
        std::optional<std::string_view> pOrigin) const;
    // Makes pRes the answer to a preflight: 204 with the methods and the request
    // header that calls may use (AddAnswerHeaders' headers come on top).
    static void AnswerPreflight(THorseResponse &pRes);

    // An origin as written by an operator ("http://localhost:5173", a final "/"
    // allowed, any case) as browsers send it in the Origin header: scheme and host in
    // lower case, the port only when not the scheme's default. "*" stays "*". Empty
    // when pText is no origin (no scheme or host, or a path, query, fragment or user).
    static QString NormalOrigin(const QString &pText);

private:
    bool FAny = false;
    std::vector<std::string> FOrigins;
    std::vector<std::string> FClosedSegments;
};
