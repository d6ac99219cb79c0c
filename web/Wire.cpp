/*
 * Builds the text of an HTTP/1.1 response head and the values that go into it: reason text, date,
 * content type and disposition. AppendHead writes the pieces in order onto the caller's string,
 * drawing on ReasonText for the status line and on CurrentDate for the Date header. The content
 * type and disposition reach it as finished bytes, so the helpers that compute them have to run
 * first. The only state kept between calls is the date cache, one per thread.
 */
#include "Wire.h"

#include "PictureTypes.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <iterator>

#include <boost/beast/http/status.hpp>

namespace beast = boost::beast;
namespace http = boost::beast::http;

namespace TWire {

std::string_view ReasonText(int pStatus)
{
    if (pStatus == 405)
        return "Method not allowed";
    // A code that Beast does not list maps to status::unknown; a negative one is also caught by
    // the explicit test below.
    const http::status lStatus = http::int_to_status(static_cast<unsigned>(pStatus));
    if (pStatus < 0 || lStatus == http::status::unknown)
        return "Unknown";
    const beast::string_view lText = http::obsolete_reason(lStatus);
    return std::string_view(lText.data(), lText.size());
}

bool SameIgnoringCase(std::string_view pLeft, std::string_view pRight)
{
    // Only A to Z are folded, whatever the locale; bytes outside ASCII must match exactly.
    const auto lLower = [](char pChar) {
        return pChar >= 'A' && pChar <= 'Z' ? static_cast<char>(pChar - 'A' + 'a') : pChar;
    };
    return std::ranges::equal(
        pLeft, pRight, [&](char pA, char pB) { return lLower(pA) == lLower(pB); });
}

bool KeepsConnection(bool pRequestKeepAlive, bool pDispatched, int pStatus)
{
    return pRequestKeepAlive && pDispatched && pStatus != 404;
}

std::string FormatDate(long long pSecondsSinceEpoch)
{
    static const char *const lDays[] = { "Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed" };
    static const char *const lMonths[]
        = { "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };
    long long lDays1970 = pSecondsSinceEpoch / 86400;
    long long lSecs = pSecondsSinceEpoch % 86400;
    // Division truncates toward zero, so a time before 1970 leaves a negative remainder. For -1
    // this turns day 0, second -1 into day -1, second 86399, which is 23:59:59 of the day before.
    if (lSecs < 0) {
        lSecs += 86400;
        --lDays1970;
    }
    // Day 0 was a Thursday, hence the order of lDays. The second modulo keeps the index in 0 to 6
    // for negative days: day -1 gives 6, "Wed".
    const int lWeekday = static_cast<int>(((lDays1970 % 7) + 7) % 7);
    // Civil date from a day count (proleptic Gregorian calendar).
    const long long lZ = lDays1970 + 719468;
    // lZ counts days from 1 March of year 0, and 146097 days make one 400-year cycle. Starting
    // years in March puts the leap day last. Day 0 of 1970 gives lZ 719468, lEra 4 and lDoe
    // 135080, then lYoe 369, lDoy 306 and lMp 10, which is 1 January.
    const long long lEra = (lZ >= 0 ? lZ : lZ - 146096) / 146097;
    const long long lDoe = lZ - lEra * 146097;
    const long long lYoe = (lDoe - lDoe / 1460 + lDoe / 36524 - lDoe / 146096) / 365;
    const long long lDoy = lDoe - (365 * lYoe + lYoe / 4 - lYoe / 100);
    const long long lMp = (5 * lDoy + 2) / 153;
    const int lDay = static_cast<int>(lDoy - (153 * lMp + 2) / 5 + 1);
    const int lMonth = static_cast<int>(lMp < 10 ? lMp + 3 : lMp - 9);
    // January and February close a year that began the previous March, so they take the next
    // number: 369 + 1600 + 1 = 1970.
    const long long lYear = lYoe + lEra * 400 + (lMonth <= 2 ? 1 : 0);

    char lText[64];
    std::snprintf(lText, sizeof lText, "%s, %02d %s %04lld %02d:%02d:%02d GMT", lDays[lWeekday],
        lDay, lMonths[lMonth - 1], lYear, static_cast<int>(lSecs / 3600),
        static_cast<int>(lSecs / 60 % 60), static_cast<int>(lSecs % 60));
    return lText;
}

std::string_view CurrentDate()
{
    // The returned view points into this thread's string. Copy it before CurrentDate runs again on
    // the same thread, since a new second replaces the text. The starting -1 makes the first call
    // format a date.
    thread_local long long lCachedSecond = -1;
    thread_local std::string lCachedText;
    const long long lNow = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch())
                               .count();
    if (lNow != lCachedSecond) {
        lCachedText = FormatDate(lNow);
        lCachedSecond = lNow;
    }
    return lCachedText;
}

namespace {

bool HasCharsetParam(const QByteArray &pParams)
{
    for (const QByteArray &lParam : pParams.split(';')) {
        // Only the name before '=' is compared, so a parameter whose value merely contains
        // "charset" does not count.
        const QByteArray lName = lParam.trimmed().split('=').value(0).trimmed();
        if (lName.compare("charset", Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

} // namespace

QByteArray WithCharset(const QByteArray &pContentType)
{
    const qsizetype lSemicolon = pContentType.indexOf(';');
    const QByteArray lType
        = pContentType.left(lSemicolon < 0 ? pContentType.size() : lSemicolon).trimmed().toLower();
    if (!lType.startsWith("text/"))
        return pContentType;
    if (lSemicolon >= 0 && HasCharsetParam(pContentType.mid(lSemicolon + 1)))
        return pContentType;
    const QByteArray lSubtype = lType.mid(5);
    const bool lXml = lSubtype == "xml" || lSubtype == "xml-external-parsed-entity"
        || lSubtype.endsWith("+xml");
    // Appends to the caller's value, not to the lowercased lType, so its spelling and other
    // parameters stay: "text/HTML; a=b" becomes "text/HTML; a=b; charset=ISO-8859-1".
    return pContentType + (lXml ? "; charset=us-ascii" : "; charset=ISO-8859-1");
}

QString WithoutCharset(const QString &pContentType)
{
    if (!pContentType.contains(u';'))
        return pContentType;
    const QStringList lParts = pContentType.split(u';');
    QStringList lKept;
    lKept.append(lParts.first().trimmed());
    for (qsizetype lIndex = 1; lIndex < lParts.size(); ++lIndex) {
        const QString lParam = lParts[lIndex].trimmed();
        const QString lName = lParam.section(u'=', 0, 0).trimmed();
        // Empty pieces, as left by a trailing semicolon, are dropped too:
        // "text/html;charset=utf-8;a=b;" becomes "text/html; a=b".
        if (lName.compare(u"charset", Qt::CaseInsensitive) != 0 && !lParam.isEmpty())
            lKept.append(lParam);
    }
    return lKept.join(u"; ");
}

namespace {

QString LastComponent(const QString &pFileName)
{
    // Both separators count, whichever comes last. With neither, lSlash is -1 and the whole name
    // is returned.
    const qsizetype lSlash = std::max(pFileName.lastIndexOf(u'/'), pFileName.lastIndexOf(u'\\'));
    return pFileName.mid(lSlash + 1);
}

} // namespace

QByteArray ContentTypeOfFile(const QString &pFileName)
{
    const QString lName = LastComponent(pFileName);
    // Searching only the last component keeps a dot in a directory name from counting:
    // "v1.2/readme" has no extension.
    const qsizetype lDot = lName.lastIndexOf(u'.');
    const QString lExt = lDot < 0 ? QString() : lName.mid(lDot + 1).toLower();
    if (const TPictureType *lPicture = PictureTypeServedFor(lExt))
        return QByteArray(lPicture->ContentType.data(), qsizetype(lPicture->ContentType.size()));
    static const std::pair<const char *, const char *> lTexts[] = {
        { "txt", "text/plain" },
        { "htm", "text/html" },
        { "html", "text/html" },
    };
    for (const auto &[lKey, lType] : lTexts)
        if (lExt == QLatin1StringView(lKey))
            return lType;
    return "application/octet-stream";
}

QByteArray ContentDisposition(const QString &pFileName)
{
    return "inline; filename=\"" + LastComponent(pFileName).toUtf8() + '"';
}

// The apostrophe is replaced after Qt's escape; the other way round, the ampersand of "&#39;"
// would itself be escaped.
QString HtmlEscape(const QString &pText)
{
    // Qt's escape leaves the apostrophe as it is; the page escapes it too.
    return pText.toHtmlEscaped().replace(u'\'', QStringLiteral("&#39;"));
}

void SetErrorPage(THorseResponse &pRes, const QString &pMessage, const QString &pPath)
{
    pRes.Clear();
    // Both texts go into one arg call, which substitutes them in a single pass, so a "%2" inside
    // the message is not taken for the path's place.
    pRes.Status(500).Send(
        QStringLiteral("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">"
                       "<title>Error 500: Internal Server Error</title></head>\n<body>"
                       "<h1>Error 500: Internal Server Error</h1>\n<p>%1</p>\n<p>%2</p>\n"
                       "</body></html>\n")
            .arg(HtmlEscape(pMessage), HtmlEscape(pPath)));
}

namespace {

void AppendNumber(std::string &pOut, std::size_t pValue)
{
    // A 64-bit value needs at most 20 digits. to_chars writes no terminating zero, so the end
    // pointer marks where the text stops.
    char lDigits[24];
    const auto lEnd = std::to_chars(std::begin(lDigits), std::end(lDigits), pValue).ptr;
    pOut.append(lDigits, lEnd);
}

void AppendBytes(std::string &pOut, const QByteArray &pBytes)
{
    pOut.append(pBytes.constData(), static_cast<std::size_t>(pBytes.size()));
}

} // namespace

void AppendHead(std::string &pOut, int pStatus, bool pKeepAlive, const QByteArray &pContentType,
    std::size_t pContentLength, const QByteArray &pDisposition, const THorseHeaders &pExtra,
    const THorseHeaders &pMore)
{
    pOut += "HTTP/1.1 ";
    // A negative status is written as 0, because the cast to an unsigned type would turn it into a
    // huge number.
    AppendNumber(pOut, static_cast<std::size_t>(pStatus < 0 ? 0 : pStatus));
    pOut += ' ';
    pOut += ReasonText(pStatus);
    pOut += pKeepAlive ? "\r\nConnection: keep-alive\r\n" : "\r\nConnection: close\r\n";
    if (!pContentType.isEmpty()) {
        pOut += "Content-Type: ";
        AppendBytes(pOut, pContentType);
        pOut += "\r\n";
    }
    // For other statuses the length is written even when it is 0, which tells the client that the
    // body is empty.
    if (pStatus != 204) {
        pOut += "Content-Length: ";
        AppendNumber(pOut, pContentLength);
        pOut += "\r\n";
    }
    pOut += "Date: ";
    pOut += CurrentDate();
    pOut += "\r\n";
    if (!pDisposition.isEmpty()) {
        pOut += "Content-Disposition: ";
        AppendBytes(pOut, pDisposition);
        pOut += "\r\n";
    }
    // The list holds pointers so that neither header collection is copied.
    for (const THorseHeaders *lHeaders : { &pExtra, &pMore }) {
        for (const auto &[lName, lValue] : *lHeaders) {
            AppendBytes(pOut, lName);
            pOut += ": ";
            AppendBytes(pOut, lValue);
            pOut += "\r\n";
        }
    }
    pOut += "\r\n";
}

} // namespace TWire
