#include "MemoWords.h"

#include "MemoWrap.h"

#include <algorithm>
#include <string_view>

namespace {

// The punctuation that Ctrl+Left/Right and a double-click treat as a word of its own.
bool IsWordSeparator(char16_t pChar)
{
    static constexpr std::u16string_view kSeparators = u".,?!@#$:;-<>[](){}=/+%&^*'\"`~|";
    return kSeparators.find(pChar) != std::u16string_view::npos;
}

} // namespace

// The end of the word at pPosition: of a run of punctuation, or of other
// characters up to a blank, punctuation or a line feed.
qsizetype WordEnd(const QString &pText, qsizetype pPosition)
{
    const qsizetype lSize = pText.size();
    qsizetype lAt = pPosition;
    if (lAt < lSize && IsWordSeparator(pText[lAt].unicode())) {
        while (lAt < lSize && IsWordSeparator(pText[lAt].unicode()))
            ++lAt;
    } else {
        while (lAt < lSize && pText[lAt] != u'\n' && !IsBlank(pText[lAt].unicode())
            && !IsWordSeparator(pText[lAt].unicode()))
            ++lAt;
    }
    return lAt;
}

// The start of the next word: past this one and the blanks after it; a line
// feed is a step of its own.
qsizetype NextWord(const QString &pText, qsizetype pPosition)
{
    if (pPosition >= pText.size() || pText[pPosition] == u'\n')
        return std::min(pPosition + 1, pText.size());
    qsizetype lAt = WordEnd(pText, pPosition);
    while (lAt < pText.size() && IsBlank(pText[lAt].unicode()))
        ++lAt;
    return lAt;
}

qsizetype PreviousWord(const QString &pText, qsizetype pPosition)
{
    qsizetype lAt = pPosition;
    if (lAt <= 0)
        return 0;
    const auto Before = [&](qsizetype pIndex) {
        return pText[pIndex - 1].unicode();
    };
    if (Before(lAt) == u'\n')
        return lAt - 1;
    while (lAt > 0 && IsBlank(Before(lAt)))
        --lAt;
    if (lAt > 0 && IsWordSeparator(Before(lAt))) {
        while (lAt > 0 && IsWordSeparator(Before(lAt)))
            --lAt;
    } else {
        while (lAt > 0 && Before(lAt) != u'\n' && !IsBlank(Before(lAt))
            && !IsWordSeparator(Before(lAt)))
            --lAt;
    }
    return lAt;
}

qsizetype ParagraphStart(const QString &pText, qsizetype pPosition)
{
    const qsizetype lFeed = pPosition > 0 ? pText.lastIndexOf(u'\n', pPosition - 1) : -1;
    return lFeed + 1;
}

qsizetype ParagraphEnd(const QString &pText, qsizetype pPosition)
{
    const qsizetype lFeed = pText.indexOf(u'\n', pPosition);
    return lFeed < 0 ? pText.size() : lFeed;
}

// The word at pPosition as a double-click takes it: back to the word's start
// from just after pPosition (at a paragraph's end, only after a letter), then
// on to its end.
std::pair<qsizetype, qsizetype> WordAt(const QString &pText, qsizetype pPosition)
{
    const bool lAtEnd = pPosition == pText.size() || pText[pPosition] == u'\n';
    qsizetype lStart = pPosition;
    if (pPosition > 0 && pText[pPosition - 1] != u'\n'
        && !(lAtEnd
            && (IsBlank(pText[pPosition - 1].unicode())
                || IsWordSeparator(pText[pPosition - 1].unicode()))))
        lStart = PreviousWord(pText, lAtEnd ? pPosition : pPosition + 1);
    return { lStart, WordEnd(pText, lStart) };
}
