#include "Cp1252.h"

#include <array>

namespace {

// Windows-1252 bytes 0x80-0x9F. The five bytes the code page leaves unassigned
// (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the C1 control of the same value, as
// Windows' own MultiByteToWideChar does, so every byte survives a round trip.
constexpr std::array<char16_t, 32> cHigh = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F, // 88-8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178, // 98-9F
};

char ToByte(char16_t pChar)
{
    if (pChar < 0x80 || (pChar >= 0xA0 && pChar <= 0xFF))
        return static_cast<char>(pChar);
    for (std::size_t lIndex = 0; lIndex < cHigh.size(); ++lIndex)
        if (cHigh[lIndex] == pChar)
            return static_cast<char>(0x80 + lIndex);
    return '?';
}

} // namespace

QByteArray ToCp1252(const QString &pText)
{
    QByteArray lResult;
    lResult.reserve(pText.size());
    const qsizetype lSize = pText.size();
    for (qsizetype lIndex = 0; lIndex < lSize; ++lIndex) {
        const QChar lChar = pText.at(lIndex);
        if (lChar.isHighSurrogate() && lIndex + 1 < lSize
            && pText.at(lIndex + 1).isLowSurrogate()) {
            // One character outside the BMP: one "?", not two.
            ++lIndex;
            lResult.append('?');
        } else if (lChar.isSurrogate()) {
            lResult.append('?');
        } else {
            lResult.append(ToByte(lChar.unicode()));
        }
    }
    return lResult;
}

QString FromCp1252(const QByteArray &pBytes)
{
    QString lResult(pBytes.size(), Qt::Uninitialized);
    QChar *lOut = lResult.data();
    for (const char lByte : pBytes) {
        const auto lCode = static_cast<unsigned char>(lByte);
        *lOut++ = (lCode >= 0x80 && lCode < 0xA0) ? QChar(cHigh[lCode - 0x80]) : QChar(lCode);
    }
    return lResult;
}
