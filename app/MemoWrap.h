#pragma once

// The memo's wrapping rule, apart from the widget so that a preview can wrap a long
// text on another thread before the memo shows it.

#include <array>
#include <vector>

#include <QString>

// What wrapping a text needs: the characters' advances in the memo's font, how far the
// layout counts each one's ink past its advance at a line's end, and the width lines
// may take. A copy lets another thread wrap a long text before it is shown.
struct TMemoWrapping
{
    std::array<qreal, 256> Advances {};
    std::array<qreal, 256> Overhangs {};
    // What a character beyond Latin-1 counts: the font's widest advance,
    // so that a line of such characters still fits.
    qreal OtherAdvance = 0;
    qreal TabStop = 80;
    qreal Width = 1;
    bool operator==(const TMemoWrapping &) const = default;
};

// Blanks hang past the right margin instead of starting a line; words end at them.
// As a text layout counts them (tab and line feed are handled apart).
bool IsBlank(char16_t pChar);

// The first character of each line of pText at pWrapping, into pStarts. Safe on any
// thread.
void WrapLatin1(
    const QString &pText, const TMemoWrapping &pWrapping, std::vector<qsizetype> &pStarts);
