#pragma once

#include <cstdint>
#include <optional>

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// The text forms in which a stored picture leaves the window and comes back:
// data URLs, plain and MIME-wrapped Base64, and the file name extension of a
// content type. No widgets; safe on any thread.

// Bytes taken from pasted or dropped text.
struct TPastedBytes
{
    QByteArray Bytes;
    // The data URL's media type with its parameters (";base64" left out); empty
    // for plain Base64 and for a data URL that names none.
    QString ContentType;
};

// Decodes text that a person pasted or dropped: a data URL
// ("data:[<media type>][;base64],<data>", the data percent-encoded where it is
// not Base64) or plain Base64 in which line breaks and blanks are skipped, as in
// MIME-wrapped text. Blanks around the text are ignored. Text that is neither,
// or that holds no bytes, throws TException with one sentence saying why.
TPastedBytes DecodePastedText(QByteArrayView pText);

// Whether pText is Base64 as a person would paste it: the RFC 4648 alphabet,
// blanks and line breaks anywhere, at most two "=" only at the end, and a count
// of characters that some bytes encode to. pBadAt: the index of the first
// character that breaks this (the text's size when it is only too short or too long).
bool IsPastedBase64(QByteArrayView pText, qsizetype *pBadAt = nullptr);

// The extension (without a dot, lower case) that a file holding bytes of
// pContentType is given: "png", "jpg", "gif", ... from the content type alone
// (parameters ignored), "bin" when nothing is known of it.
QString ExtensionForContentType(const QString &pContentType);

// How a row's Base64 text is copied out of the window.
enum class TCopyAs {
    caBase64, // the text itself
    caDataUrl, // data:<content type>;base64,<text>
    caImgTag, // <img src="<data URL>" alt="<ID>">
    caCssBackground // background-image: url("<data URL>");
};

// The name under which pKind is offered ("Copy as data URL"), in the window's menu and on
// the page alike.
QString CopyAsLabel(TCopyAs pKind);
// pKind as a word for an address or a script ("base64", "dataurl", "img", "css"), and
// back (nullopt for a word that is none of them).
QString CopyAsKey(TCopyAs pKind);
std::optional<TCopyAs> CopyAsOfKey(const QString &pKey);
// Every kind, in the menu's order.
inline constexpr TCopyAs cCopyAsKinds[]
    = { TCopyAs::caBase64, TCopyAs::caDataUrl, TCopyAs::caImgTag, TCopyAs::caCssBackground };

// The name a file holding a row's bytes is given: "<ID>.<extension of pContentType>".
QString RowFileName(int32_t pID, const QString &pContentType);

// The text of pKind for a row holding pBase64 of pContentType under pID. The
// content type is percent-encoded where a character could end the data URL or
// the quoted HTML or CSS value around it. caBase64 shares pBase64; the others are
// built in one allocation, so a text of many megabytes costs one copy.
QByteArray CopyAsText(
    TCopyAs pKind, const QString &pContentType, const QByteArray &pBase64, int32_t pID);
