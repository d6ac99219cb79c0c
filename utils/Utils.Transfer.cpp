/*
 * Turns pasted text into bytes, and stored Base64 back into the text forms offered for copying. On
 * the way in, DecodePastedText trims the text and hands anything that starts with "data:" to
 * DecodeDataUrl; the rest must be plain Base64. On both paths Base64 has to pass IsPastedBase64
 * before TBase64::Decode sees it, so a malformed text ends in a TException instead of partial
 * bytes. On the way out, CopyAsText puts a data URL header before the Base64 and wraps the result
 * for HTML or CSS. The functions share constant tables and no changing state, so they need no
 * order of calls.
 */
#include "Utils.Transfer.h"

#include "Base64.h"
#include "Exception.h"
#include "PictureTypes.h"

#include <array>

#include <QHash>
#include <QList>
#include <QMimeDatabase>

namespace {

// ckOther has to stay the zero value: BuildCharKinds names only the accepted characters and leaves
// every other byte at zero.
enum TCharKind : uint8_t { ckOther, ckAlphabet, ckBlank, ckPad };

constexpr std::array<uint8_t, 256> BuildCharKinds()
{
    std::array<uint8_t, 256> lKinds {};
    for (int lChar = 'A'; lChar <= 'Z'; ++lChar)
        lKinds[lChar] = ckAlphabet;
    for (int lChar = 'a'; lChar <= 'z'; ++lChar)
        lKinds[lChar] = ckAlphabet;
    for (int lChar = '0'; lChar <= '9'; ++lChar)
        lKinds[lChar] = ckAlphabet;
    lKinds['+'] = ckAlphabet;
    lKinds['/'] = ckAlphabet;
    for (const char lChar : { ' ', '\t', '\r', '\n', '\f', '\v' })
        lKinds[static_cast<uint8_t>(lChar)] = ckBlank;
    lKinds['='] = ckPad;
    return lKinds;
}

constexpr std::array<uint8_t, 256> cCharKinds = BuildCharKinds();

// Returns a view into pText's own bytes, so those must outlive the result. Text of nothing but
// blanks gives an empty view, as lBegin then reaches lEnd.
QByteArrayView Trimmed(QByteArrayView pText)
{
    qsizetype lBegin = 0;
    qsizetype lEnd = pText.size();
    while (lBegin < lEnd && cCharKinds[static_cast<uint8_t>(pText[lBegin])] == ckBlank)
        ++lBegin;
    while (lEnd > lBegin && cCharKinds[static_cast<uint8_t>(pText[lEnd - 1])] == ckBlank)
        --lEnd;
    return pText.sliced(lBegin, lEnd - lBegin);
}

// How a character that breaks Base64 is named in a message.
QString CharacterName(char pChar)
{
    // Unsigned, since a plain char may be negative from 0x80 up: the byte 0xE9 is then named "the
    // byte 0xe9".
    const auto lCode = static_cast<uint8_t>(pChar);
    if (lCode > 0x20 && lCode < 0x7F)
        return QStringLiteral("\"%1\"").arg(QChar(lCode));
    return QStringLiteral("the byte 0x%1").arg(lCode, 2, 16, QChar(u'0'));
}

// Expects the caller to have checked that pText starts with "data:", so a comma can be found at
// index 5 at the earliest and the header's length is never negative. In
// "data:image/png;base64,QUJD" the comma is at 21 and the header is the 16 characters
// "image/png;base64".
TPastedBytes DecodeDataUrl(QByteArrayView pText)
{
    const qsizetype lComma = pText.indexOf(',');
    if (lComma < 0)
        throw TException(QStringLiteral("The data URL has no comma before its data"));
    QList<QByteArray> lParameters = pText.sliced(5, lComma - 5).toByteArray().split(';');
    // The first part is the media type, even when empty, so "data:base64,x" is not taken as Base64
    // while "data:;base64,x" is.
    const bool lIsBase64 = lParameters.size() > 1
        && lParameters.last().trimmed().compare("base64", Qt::CaseInsensitive) == 0;
    if (lIsBase64)
        lParameters.removeLast();
    TPastedBytes lPasted;
    lPasted.ContentType
        = QString::fromUtf8(QByteArray::fromPercentEncoding(lParameters.join(';'))).trimmed();

    const QByteArrayView lData = pText.sliced(lComma + 1);
    if (!lIsBase64) {
        lPasted.Bytes = QByteArray::fromPercentEncoding(lData.toByteArray());
    } else {
        // Base64 in a URL may have its "+", "/" and "=" percent-encoded.
        QByteArray lUnescaped;
        // lText may come to point into lUnescaped, which is therefore declared outside the branch
        // and lives until the decoding is done.
        QByteArrayView lText = lData;
        if (lData.contains('%')) {
            lUnescaped = QByteArray::fromPercentEncoding(lData.toByteArray());
            lText = lUnescaped;
        }
        if (!IsPastedBase64(lText))
            throw TException(QStringLiteral("The data URL's data is not valid Base64"));
        lPasted.Bytes = TBase64::Decode(lText);
    }
    // Reached by an empty percent-encoded part; an empty Base64 part has already failed in
    // IsPastedBase64, which wants at least one alphabet character.
    if (lPasted.Bytes.isEmpty())
        throw TException(QStringLiteral("The data URL holds no data"));
    return lPasted;
}

// The content type as it stands in a data URL: every character that could end
// the URL's header, the URL itself, or a quoted HTML or CSS value is percent-encoded.
QByteArray DataUrlType(const QString &pContentType)
{
    const QString lType = pContentType.trimmed();
    if (lType.isEmpty())
        return QByteArrayLiteral("application/octet-stream");
    // Letters, digits and "-._~" stay as they are, as do the characters listed; quotes, commas,
    // spaces, "<" and "%" do not. So `text/plain; charset="x"` becomes
    // `text/plain;%20charset=%22x%22`.
    return lType.toUtf8().toPercentEncoding("!$*+/;=^|");
}

} // namespace

// Checks in one pass without decoding, and writes *pBadAt only on failure. "QUI=" passes (3 + 1
// fills a group) and so does the unpadded "QUI"; "QUI==" fails with the index 5, its size, and
// "QU=I" with 3, the letter after the padding.
bool IsPastedBase64(QByteArrayView pText, qsizetype *pBadAt)
{
    qsizetype lAlphabet = 0;
    qsizetype lPads = 0;
    const auto lBad = [&](qsizetype pAt) {
        if (pBadAt != nullptr)
            *pBadAt = pAt;
        return false;
    };
    const auto *lChars = reinterpret_cast<const uint8_t *>(pText.data());
    for (qsizetype lAt = 0; lAt < pText.size(); ++lAt) {
        switch (cCharKinds[lChars[lAt]]) {
        case ckAlphabet:
            if (lPads > 0)
                return lBad(lAt);
            ++lAlphabet;
            break;
        case ckBlank:
            break;
        case ckPad:
            if (++lPads > 2)
                return lBad(lAt);
            break;
        default:
            return lBad(lAt);
        }
    }
    // One character left over encodes no whole byte; padding completes a group of four.
    const bool lWhole = lPads > 0 ? (lAlphabet + lPads) % 4 == 0 : lAlphabet % 4 != 1;
    if (lAlphabet == 0 || !lWhole)
        return lBad(pText.size());
    return true;
}

TPastedBytes DecodePastedText(QByteArrayView pText)
{
    const QByteArrayView lText = Trimmed(pText);
    if (lText.isEmpty())
        throw TException(QStringLiteral("The text is empty"));
    // The size is tested first because first(5) requires five bytes to be there.
    if (lText.size() >= 5 && lText.first(5).compare("data:", Qt::CaseInsensitive) == 0)
        return DecodeDataUrl(lText);

    qsizetype lBadAt = 0;
    if (!IsPastedBase64(lText, &lBadAt)) {
        // An index equal to the size means that no single character is to blame, so indexing lText
        // with it would run past the end. The position told counts from 1 within the trimmed text:
        // "ab?d" is reported at character 3.
        if (lBadAt < lText.size())
            throw TException(
                QStringLiteral("The text is neither a data URL nor valid Base64: it holds %1 at "
                               "character %2")
                    .arg(CharacterName(lText[lBadAt]))
                    .arg(lBadAt + 1));
        throw TException(QStringLiteral(
            "The text is not valid Base64: its length is not that of any whole bytes"));
    }
    TPastedBytes lPasted;
    lPasted.Bytes = TBase64::Decode(lText);
    return lPasted;
}

QString ExtensionForContentType(const QString &pContentType)
{
    const QString lName = pContentType.section(u';', 0, 0).trimmed().toLower();
    // The picture types first, with the extensions people expect of them.
    if (const TPictureType *lPicture = PictureTypeOfContentType(lName))
        return Latin1(lPicture->Extensions.front()).toString();
    if (!lName.isEmpty()) {
        const QMimeType lType = QMimeDatabase().mimeTypeForName(lName);
        // The database's default type says nothing about the content, so it falls through to
        // "bin", as does a type without a suffix.
        if (lType.isValid() && !lType.isDefault() && !lType.preferredSuffix().isEmpty())
            return lType.preferredSuffix().toLower();
    }
    return QStringLiteral("bin");
}

namespace {

struct TCopyAsName
{
    const char *Key;
    const char *Label;
};

// By kind, in the order of the kinds' values.
constexpr TCopyAsName cCopyAsNames[] = {
    { "base64", "Copy as Base64" },
    { "dataurl", "Copy as data URL" },
    { "img", "Copy as HTML <img> tag" },
    { "css", "Copy as CSS background-image" },
};
// NameOf uses a kind's value as its index, so this stops the build when a listed kind has no row
// or the values do not run 0, 1, 2 and so on. It cannot tell whether the rows themselves are in
// the right order.
static_assert(std::size(cCopyAsNames) == std::size(cCopyAsKinds) && [] {
    for (std::size_t lAt = 0; lAt < std::size(cCopyAsKinds); ++lAt)
        if (static_cast<std::size_t>(cCopyAsKinds[lAt]) != lAt)
            return false;
    return true;
}());

const TCopyAsName &NameOf(TCopyAs pKind)
{
    return cCopyAsNames[static_cast<std::size_t>(pKind)];
}

} // namespace

QString CopyAsLabel(TCopyAs pKind)
{
    return QString::fromLatin1(NameOf(pKind).Label);
}

QString CopyAsKey(TCopyAs pKind)
{
    return QString::fromLatin1(NameOf(pKind).Key);
}

// The match is exact, case included: "IMG" gives nullopt.
std::optional<TCopyAs> CopyAsOfKey(const QString &pKey)
{
    for (const TCopyAs lKind : cCopyAsKinds)
        if (pKey == QLatin1String(NameOf(lKind).Key))
            return lKind;
    return std::nullopt;
}

QString RowFileName(int32_t pID, const QString &pContentType)
{
    return QString::number(pID) + u'.' + ExtensionForContentType(pContentType);
}

QByteArray CopyAsText(
    TCopyAs pKind, const QString &pContentType, const QByteArray &pBase64, int32_t pID)
{
    if (pKind == TCopyAs::caBase64)
        return pBase64;
    QByteArrayView lBefore;
    QByteArray lAfter;
    switch (pKind) {
    case TCopyAs::caImgTag:
        lBefore = "<img src=\"";
        lAfter = "\" alt=\"" + QByteArray::number(pID) + "\">";
        break;
    case TCopyAs::caCssBackground:
        lBefore = "background-image: url(\"";
        lAfter = "\");";
        break;
    // caDataUrl comes here and keeps both wrappers empty, which leaves the bare data URL.
    default:
        break;
    }
    const QByteArray lHeader = "data:" + DataUrlType(pContentType) + ";base64,";
    QByteArray lText;
    lText.reserve(lBefore.size() + lHeader.size() + pBase64.size() + lAfter.size());
    lText.append(lBefore).append(lHeader).append(pBase64).append(lAfter);
    return lText;
}
