/*
 * Parses in one pass from left to right: blanks, sign, base prefix, then digits up to the end of
 * the text. TryStrToInt reports every failure as nullopt, and StrToInt turns that into an
 * exception.
 */
#include "StrToInt.h"

#include "Exception.h"

std::optional<int32_t> TryStrToInt(const QString &pText)
{
    const qsizetype lSize = pText.size();
    qsizetype lPos = 0;
    while (lPos < lSize && pText[lPos] == u' ')
        ++lPos;

    bool lNegative = false;
    if (lPos < lSize && (pText[lPos] == u'+' || pText[lPos] == u'-')) {
        lNegative = pText[lPos] == u'-';
        ++lPos;
    }

    bool lHex = false;
    if (lPos < lSize && (pText[lPos] == u'$' || pText[lPos] == u'x' || pText[lPos] == u'X')) {
        lHex = true;
        ++lPos;
    } else if (lPos + 1 < lSize && pText[lPos] == u'0'
        && (pText[lPos + 1] == u'x' || pText[lPos + 1] == u'X')) {
        lHex = true;
        lPos += 2;
    }

    // Refuses a text with no digits left, such as "", "-" or "0x".
    if (lPos >= lSize)
        return std::nullopt;

    // Accumulate in 64 bits: a decimal value is checked against the signed
    // 32-bit range, a hexadecimal one against 32 bits and then taken as a bit pattern.
    uint64_t lValue = 0;
    for (; lPos < lSize; ++lPos) {
        const char16_t lChar = pText[lPos].unicode();
        unsigned lDigit;
        if (lChar >= u'0' && lChar <= u'9')
            lDigit = lChar - u'0';
        else if (lHex && lChar >= u'a' && lChar <= u'f')
            lDigit = lChar - u'a' + 10;
        else if (lHex && lChar >= u'A' && lChar <= u'F')
            lDigit = lChar - u'A' + 10;
        else
            return std::nullopt;
        lValue = lValue * (lHex ? 16 : 10) + lDigit;
        // Checked after each digit, so the 64-bit product can't overflow however long the text is;
        // leading zeros cost nothing.
        if (lValue > 0xFFFFFFFFull)
            return std::nullopt;
    }

    if (lHex) {
        const auto lBits = static_cast<int32_t>(static_cast<uint32_t>(lValue));
        // Negated as unsigned, where wrapping is defined: "-$FFFFFFFF" gives 1, and "-$80000000"
        // stays -2147483648.
        return lNegative ? static_cast<int32_t>(0u - static_cast<uint32_t>(lBits)) : lBits;
    }
    if (lNegative) {
        // The negative side reaches one further: "-2147483648" passes, while "2147483648" fails
        // below.
        if (lValue > 0x80000000ull)
            return std::nullopt;
        return static_cast<int32_t>(-static_cast<int64_t>(lValue));
    }
    if (lValue > 0x7FFFFFFFull)
        return std::nullopt;
    return static_cast<int32_t>(lValue);
}

int32_t StrToInt(const QString &pText)
{
    if (const auto lValue = TryStrToInt(pText))
        return *lValue;
    throw TException(QStringLiteral("'%1' is not a valid integer value").arg(pText));
}
