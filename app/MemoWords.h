#pragma once

// Word and paragraph boundaries in a memo's text, as a plain text box counts them:
// what Ctrl+Left/Right, a double-click and a triple-click go by.

#include <utility>

#include <QString>

// The end of the word at pPosition: of a run of punctuation, or of other characters up
// to a blank, punctuation or a line feed.
qsizetype WordEnd(const QString &pText, qsizetype pPosition);
// The start of the next word: past this one and the blanks after it; a line feed is a
// step of its own.
qsizetype NextWord(const QString &pText, qsizetype pPosition);
// The start of the word before pPosition (back over blanks first).
qsizetype PreviousWord(const QString &pText, qsizetype pPosition);
// The first character of the paragraph (the text between line feeds) of pPosition, and
// the end of its characters (its line feed excluded).
qsizetype ParagraphStart(const QString &pText, qsizetype pPosition);
qsizetype ParagraphEnd(const QString &pText, qsizetype pPosition);
// The word at pPosition as a double-click takes it: its start and its end.
std::pair<qsizetype, qsizetype> WordAt(const QString &pText, qsizetype pPosition);
