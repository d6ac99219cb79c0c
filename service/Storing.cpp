/*
 * Turns picture bytes or pasted text into a row of the request table. Pasted text is decoded first
 * and then takes the same path as raw bytes, and both reserve memory through pHold before the work
 * that needs it.
 */
#include "Storing.h"

#include "Base64.h"
#include "MemoryRule.h"
#include "RequestStore.h"
#include "Utils.Image.h"
#include "Utils.Transfer.h"

#include <utility>

int32_t StoreBytes(TRequestStore &pStore, const QByteArray &pBytes, const QString &pContentType,
    TMemoryReservation &pHold)
{
    HoldForStore(pHold, static_cast<std::uint64_t>(pBytes.size()));
    QByteArray lBase64 = TBase64::Encode(pBytes);
    QString lContentType = pContentType;
    if (lContentType.isEmpty())
        lContentType = TImageUtils::DetectMIMETypes(TImageUtils::DetectBitmap(lBase64));
    // The text's share moves to the table's in the same step as the row, as an upload's does.
    return pStore.AddRequest(lContentType, std::move(lBase64), &pHold);
}

int32_t StorePastedText(TRequestStore &pStore, QByteArrayView pText, TMemoryReservation &pHold)
{
    HoldForStore(pHold, TBase64::DecodedSizeBound(static_cast<std::size_t>(pText.size())));
    TPastedBytes lPasted;
    // Only the decoding sits in the try, so failures of the budget or the table keep their own
    // type.
    try {
        lPasted = DecodePastedText(pText);
    } catch (const TException &lError) {
        throw TNotPastedBytes(lError.Message());
    }
    return StoreBytes(pStore, lPasted.Bytes, lPasted.ContentType, pHold);
}
