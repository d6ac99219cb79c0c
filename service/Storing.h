#pragma once

#include "Exception.h"
#include "MemoryBudget.h"

#include <cstdint>

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

class TRequestStore;

// The question asked before a row is deleted by hand, in the window and on the page.
inline QString DeleteRowQuestion()
{
    return QStringLiteral("Delete record?");
}

// Pictures that a person stores by hand (the window's paste and drop, the page's paste),
// as opposed to a client's upload: the same rows, made the same way from either.

// Stores pBytes as a row of pContentType; with none, the content type of the picture type
// detected in them ("application/octet-stream" when none is). pHold comes to hold what
// storing costs (HoldForStore) before anything is encoded, and the text's share moves
// from it to the table's in the same step as the row. Returns the new row's ID.
int32_t StoreBytes(TRequestStore &pStore, const QByteArray &pBytes, const QString &pContentType,
    TMemoryReservation &pHold);

// Why pasted text could not be read as a picture's bytes (its message says why): the
// text is no data URL and no Base64. Other failures (the budget, the table) are plain
// TExceptions.
class TNotPastedBytes : public TException
{
public:
    using TException::TException;
};

// Stores text that a person pasted: a data URL or Base64 (DecodePastedText), as a row of
// the data URL's content type, else as StoreBytes finds one. pHold comes to hold the most
// the text can decode to before it is decoded, so that a text too large for the budget
// is never decoded. Returns the new row's ID.
int32_t StorePastedText(TRequestStore &pStore, QByteArrayView pText, TMemoryReservation &pHold);
