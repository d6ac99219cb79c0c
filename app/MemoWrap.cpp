#include "MemoWrap.h"

#include <cmath>

bool IsBlank(char16_t pChar)
{
    return pChar == u' ' || pChar == u'\t' || (pChar >= 0x0B && pChar <= 0x0D) || pChar == 0x85
        || pChar == 0xA0;
}

// One pass over the text, breaking where a text layout that wraps anywhere
// would: a line ends at a line feed, or before the character whose advance and
// overhang would cross the right margin (a line holds at least one character).
// Blanks never start a line: they hang past the margin.
void WrapLatin1(
    const QString &pText, const TMemoWrapping &pWrapping, std::vector<qsizetype> &pStarts)
{
    pStarts.assign(1, 0);
    const qsizetype lSize = pText.size();
    pStarts.reserve(size_t(lSize * pWrapping.Advances['M'] / pWrapping.Width) + 1);
    const auto *lData = reinterpret_cast<const char16_t *>(pText.constData());
    qsizetype lLineStart = 0;
    qreal lX = 0;
    for (qsizetype lIndex = 0; lIndex < lSize; ++lIndex) {
        const char16_t lChar = lData[lIndex];
        if (lChar == u'\n') {
            pStarts.push_back(lIndex + 1);
            lLineStart = lIndex + 1;
            lX = 0;
        } else if (lChar == u'\t') {
            lX = (std::floor(lX / pWrapping.TabStop) + 1) * pWrapping.TabStop;
        } else {
            const bool lLatin1 = lChar < pWrapping.Advances.size();
            const qreal lAdvance = lLatin1 ? pWrapping.Advances[lChar] : pWrapping.OtherAdvance;
            const qreal lOverhang = lLatin1 ? pWrapping.Overhangs[lChar] : 0;
            if (!IsBlank(lChar) && lX + lAdvance + lOverhang > pWrapping.Width
                && lIndex > lLineStart) {
                pStarts.push_back(lIndex);
                lLineStart = lIndex;
                lX = 0;
            }
            lX += lAdvance;
        }
    }
}
