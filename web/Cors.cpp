/*
 * Decides by comparing strings whether a page of another origin may call, and writes the answer
 * headers that say so. The constructor sorts the configured origins into a wildcard flag and a
 * list, which the answer headers and the preflight test both depend on. Closed segments are kept
 * apart: neither of those two looks at them, so a caller has to ask IsClosed itself first.
 */
#include "Cors.h"

#include "RouteTree.h"
#include "Wire.h"

#include <algorithm>

#include <QUrl>

TCorsPolicy::TCorsPolicy(const QStringList &pOrigins)
{
    for (const QString &lOrigin : pOrigins) {
        if (lOrigin == u'*')
            FAny = true;
        else
            FOrigins.push_back(lOrigin.toStdString());
    }
}

void TCorsPolicy::CloseSegment(const QString &pSegment)
{
    FClosedSegments.push_back(pSegment.toStdString());
}

bool TCorsPolicy::IsClosed(std::string_view pTarget) const
{
    if (FClosedSegments.empty())
        return false;
    const std::string_view lFirst = FirstSegment(pTarget);
    // The comparison is exact, case included, unlike the one for origins.
    return std::ranges::any_of(
        FClosedSegments, [&](const std::string &lSegment) { return lSegment == lFirst; });
}

bool TCorsPolicy::Allows(std::string_view pOrigin) const
{
    return FAny || std::ranges::any_of(FOrigins, [&](const std::string &lOrigin) {
        return TWire::SameIgnoringCase(lOrigin, pOrigin);
    });
}

void TCorsPolicy::AddAnswerHeaders(
    THorseHeaders &pHeaders, std::optional<std::string_view> pOrigin) const
{
    if (FAny) {
        pHeaders.emplace_back("Access-Control-Allow-Origin", "*");
        return;
    }
    // With no origin allowed the answer is the same for everybody, so it needs no Vary.
    if (FOrigins.empty())
        return;
    if (pOrigin && Allows(*pOrigin))
        pHeaders.emplace_back("Access-Control-Allow-Origin",
            QByteArray(pOrigin->data(), static_cast<qsizetype>(pOrigin->size())));
    // Also on answers that do not allow the origin: a cache must not give them to another.
    pHeaders.emplace_back("Vary", "Origin");
}

bool TCorsPolicy::IsPreflight(
    std::string_view pMethod, bool pRequestsMethod, std::optional<std::string_view> pOrigin) const
{
    return pRequestsMethod && pOrigin && TWire::SameIgnoringCase(pMethod, "OPTIONS")
        && Allows(*pOrigin);
}

void TCorsPolicy::AnswerPreflight(THorseResponse &pRes)
{
    pRes.Status(204)
        .AddHeader("Access-Control-Allow-Methods", "GET, POST")
        .AddHeader("Access-Control-Allow-Headers", "Content-Type");
}

QString TCorsPolicy::NormalOrigin(const QString &pText)
{
    if (pText == u'*')
        return pText;
    QUrl lUrl(pText, QUrl::StrictMode);
    if (!lUrl.isValid() || lUrl.scheme().isEmpty() || lUrl.host().isEmpty()
        || !lUrl.userInfo().isEmpty() || lUrl.hasQuery() || lUrl.hasFragment()
        || (!lUrl.path().isEmpty() && lUrl.path() != u'/'))
        return QString();
    const int lDefaultPort = lUrl.scheme() == u"http" ? 80 : lUrl.scheme() == u"https" ? 443 : -1;
    if (lUrl.port() == lDefaultPort)
        lUrl.setPort(-1);
    // QUrl has already put the scheme and the host in lower case.
    return lUrl.toString(QUrl::RemovePath | QUrl::FullyEncoded);
}
