/*
 * Turns request text into the values a handler asks for and records the answer it gives.
 * Parameters and query items are converted at each call, not when the request arrives. The setters
 * of the response only store, and most return the response so that calls can be chained. A file
 * answer lives either in FBody or in FStream, and both SendFile forms keep the two from being set
 * together.
 */
#include "Message.h"

#include "StrToInt.h"

#include <QBuffer>
#include <QUrlQuery>

THorseParam::THorseParam(QString pName, QString pValue)
    : FName(std::move(pName))
    , FValue(std::move(pValue))
{
}

int32_t THorseParam::AsInteger() const
{
    qsizetype lStart = 0;
    qsizetype lEnd = FValue.size();
    // Trims everything up to U+0020, so a tab or line break goes too: " 42" and a tab reads as 42,
    // while "4 2" keeps its inner blank.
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
    // A name added twice keeps the later value.
    FValues.insert_or_assign(pName, pValue);
}

QString THorseRequest::QueryItem(const QString &pName) const
{
    if (FQuery.isEmpty())
        return QString();
    // "+" stands for a blank in a form's query, as browsers write it.
    QByteArray lQuery = FQuery;
    // Done before percent-decoding, so an encoded plus survives: "a+b%2Bc" reads as "a b+c".
    lQuery.replace('+', ' ');
    return QUrlQuery(QString::fromUtf8(lQuery)).queryItemValue(pName, QUrl::FullyDecoded);
}

std::optional<QByteArray> THorseRequest::Header(std::string_view pName) const
{
    return FHeaderOf ? FHeaderOf(pName) : std::nullopt;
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
    // FKept is left alone: what Keep was given stays alive until the response itself ends.
    FStatus = 200;
    FBody.clear();
    FContentType.clear();
    FHeaders.clear();
    FIsFile = false;
    FFileName.clear();
    FStream.reset();
}

void THorseResponse::SetFile(const QString &pFileName, const QString &pContentType)
{
    FIsFile = true;
    FFileName = pFileName;
    FContentType = pContentType;
}

void THorseResponse::SendFile(
    QIODevice &pStream, const QString &pFileName, const QString &pContentType)
{
    // buffer() gives all the bytes wherever the read position stands, so only other streams need
    // the seek. A sequential stream cannot seek and is read from where it is.
    if (const auto *lBuffer = qobject_cast<QBuffer *>(&pStream)) {
        FBody = lBuffer->buffer();
    } else {
        if (!pStream.isSequential() && !pStream.seek(0))
            throw TException(QStringLiteral("The file could not be read."));
        FBody = pStream.readAll();
    }
    FStream.reset();
    // Comes last, so a failed seek throws before this call marks the answer as a file, and
    // Dispatch can still put an error page in its place.
    SetFile(pFileName, pContentType);
}

void THorseResponse::SendFile(
    std::unique_ptr<QIODevice> pStream, const QString &pFileName, const QString &pContentType)
{
    if (qobject_cast<QBuffer *>(pStream.get()) != nullptr) {
        // Its bytes are shared without a copy: nothing to keep.
        SendFile(*pStream, pFileName, pContentType);
        return;
    }
    // Drops the body of an earlier Send, since the stream now supplies the bytes.
    FBody.clear();
    FStream = std::move(pStream);
    SetFile(pFileName, pContentType);
}

void THorseResponse::Keep(std::shared_ptr<const void> pKept)
{
    FKept.push_back(std::move(pKept));
}
