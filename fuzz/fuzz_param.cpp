// A route parameter as it comes off the request target: percent-decoding, then
// the integer conversion that GET /base64/:id and GET /bitmap/:id apply.
#include "FuzzCheck.h"
#include "Horse.h"
#include "RouteTree.h"
#include "StrToInt.h"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

// Every byte as "%XX": what decoding gives back must be the same text.
std::string PercentEncoded(const QByteArray &pBytes)
{
    static const char cHex[] = "0123456789ABCDEF";
    std::string lOut;
    for (const char lChar : pBytes) {
        const auto lByte = static_cast<unsigned char>(lChar);
        lOut += '%';
        lOut += cHex[lByte >> 4];
        lOut += cHex[lByte & 15];
    }
    return lOut;
}

// An optional sign and decimal digits alone: the one form whose value a plain
// 64-bit conversion can tell independently.
bool IsPlainDecimal(const QString &pText)
{
    qsizetype lPos = pText.startsWith(u'+') || pText.startsWith(u'-') ? 1 : 0;
    if (lPos >= pText.size())
        return false;
    for (; lPos < pText.size(); ++lPos)
        if (pText[lPos] < u'0' || pText[lPos] > u'9')
            return false;
    return true;
}

void CheckInteger(const QString &pText)
{
    const std::optional<int32_t> lValue = TryStrToInt(pText);
    if (lValue) {
        // The decimal text of a result converts back to it.
        FUZZ_CHECK(TryStrToInt(QString::number(*lValue)) == lValue);
    }
    if (IsPlainDecimal(pText)) {
        // Leading zeros aside, a digit string longer than 19 is out of range anyway.
        std::string lDigits = pText.toStdString();
        const bool lNegative = lDigits[0] == '-';
        if (lDigits[0] == '+' || lDigits[0] == '-')
            lDigits.erase(0, 1);
        const auto lFirst = lDigits.find_first_not_of('0');
        lDigits = lFirst == std::string::npos ? "0" : lDigits.substr(lFirst);
        int64_t lWide = 0;
        const bool lFits = lDigits.size() <= 18
            && std::from_chars(lDigits.data(), lDigits.data() + lDigits.size(), lWide).ec
                == std::errc();
        if (lNegative)
            lWide = -lWide;
        const bool lInRange = lFits && lWide >= INT32_MIN && lWide <= INT32_MAX;
        FUZZ_CHECK(lValue.has_value() == lInRange);
        if (lInRange) {
            FUZZ_CHECK(*lValue == lWide);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t pSize)
{
    const std::string_view lRaw(reinterpret_cast<const char *>(pData), pSize);

    // The path shown on the error page accepts anything.
    (void)DecodePath(lRaw);

    QString lDecoded;
    try {
        lDecoded = DecodeParam(lRaw);
    } catch (const THorseException &) {
        // A malformed "%" escape: the request fails with the error page.
        return 0;
    }
    FUZZ_CHECK(DecodeParam(PercentEncoded(lDecoded.toUtf8())) == lDecoded);

    const THorseParam lParam(QStringLiteral("id"), lDecoded);
    try {
        const int32_t lValue = lParam.AsInteger();
        // The same value, whatever blanks and control characters surround it.
        const THorseParam lPadded(QStringLiteral("id"), QStringLiteral(" \t") + lDecoded + u'\r');
        FUZZ_CHECK(lPadded.AsInteger() == lValue);
    } catch (const THorseException &lError) {
        FUZZ_CHECK(lError.Status() == 400);
        FUZZ_CHECK(lError.Message().startsWith(QStringLiteral("The id param '")));
        FUZZ_CHECK(lError.Message().endsWith(QStringLiteral("' is not valid a integer type.")));
    }

    // The conversion on its own, also on texts that decoding would not give.
    CheckInteger(lDecoded);
    CheckInteger(QString::fromLatin1(lRaw.data(), static_cast<qsizetype>(lRaw.size())));
    try {
        (void)StrToInt(lDecoded);
    } catch (const TException &) {
    }
    return 0;
}
