#include "Routes.h"

#include "Base64.h"
#include "Base64Encoder.h"
#include "Base64Stream.h"
#include "Exception.h"
#include "Horse.h"
#include "MemoryRule.h"
#include "RequestStore.h"
#include "Utils.Image.h"

#include <utility>

// The stored texts the steps give back share the table's bytes, so a step copies
// nothing large, and all encoding and decoding stays outside the store's lock.

namespace {

void SendNotFound(THorseResponse &pRes, int32_t pID)
{
    pRes.Send(QStringLiteral("Código [%1] não localizado.").arg(pID)).Status(404);
}

// What the GET routes look up: the ID of the route and, after the one store step, the
// stored text (empty when no row has the ID) and its content type.
struct TStored
{
    int32_t ID = 0;
    QByteArray Base64;
    QString ContentType;
};

// The response keeps the found row's hold until the answer is written: the answer shares
// the text, so the row's share of the budget stays counted until then, even when the row
// is deleted meanwhile.
TStored FindStored(TRequestStore &pStore, const THorseRequest &pReq, THorseResponse &pRes)
{
    TStored lStored;
    lStored.ID = pReq.Params().Field(QStringLiteral("id")).AsInteger();
    TRowHold lHold;
    lStored.Base64 = pStore.FindRequest(lStored.ID, lStored.ContentType, &lHold);
    if (lHold)
        pRes.Keep(std::move(lHold));
    return lStored;
}

// The GET /bitmap answer: the stored text decoded piece by piece as the connection
// sends it; what that holds is the memory rule's LookupCost.
std::unique_ptr<QIODevice> BitmapStream(const QByteArray &pBase64, TMemoryReservation *pHold)
{
    const std::uint64_t lHeld = LookupCost(pBase64);
    if (pHold && !pHold->GrowTo(lHeld))
        throw THorseException(pHold->Budget()->RefusalText(lHeld), 500);
    if (TBase64DecodeStream::IsPlain(pBase64))
        return std::make_unique<TBase64DecodeStream>(pBase64);
    return TImageUtils::Base64ToBitmapStream(pBase64);
}

// Takes an upload's body as it arrives and writes its Base64 text at once, so the
// body is never held whole: an upload costs its text (4/3 of its size) instead of the
// body and the text, and encoding runs while the rest of the body is on its way.
class TUploadReceiver : public THorseBodyReceiver
{
public:
    std::uint64_t Cost(std::uint64_t pSize) const override { return UploadTextCost(pSize); }
    void Reserve(std::uint64_t pSize) override { FEncoder.Reserve(pSize); }
    void Put(const char *pData, std::size_t pSize) override { FEncoder.Put(pData, pSize); }
    void Finish() override { FText = FEncoder.Finish(); }
    // Hands over the text of the whole body, once it has arrived: the caller's alone,
    // not shared with the receiver.
    QByteArray TakeText() { return std::exchange(FText, QByteArray()); }

private:
    TBase64Encoder FEncoder;
    QByteArray FText;
};

void GetBase64(TRequestStore &pStore, THorseRequest &pReq, THorseResponse &pRes)
{
    const TStored lStored = FindStored(pStore, pReq, pRes);
    if (lStored.Base64.isEmpty())
        SendNotFound(pRes, lStored.ID);
    else
        pRes.Send(lStored.Base64);
}

void GetBitmap(TRequestStore &pStore, THorseRequest &pReq, THorseResponse &pRes)
{
    const TStored lStored = FindStored(pStore, pReq, pRes);
    if (lStored.Base64.isEmpty()) {
        SendNotFound(pRes, lStored.ID);
        return;
    }
    pRes.SendFile(BitmapStream(lStored.Base64, pReq.Reservation()), QString(), lStored.ContentType);
}

void PostBitmap(TRequestStore &pStore, THorseRequest &pReq, THorseResponse &pRes)
{
    // The body's own bytes, whatever the content type: a client gets back exactly what
    // it sent. The receiver wrote their text as they arrived; a request that comes
    // without one (handed to the route directly) has its body encoded here.
    auto *lReceiver = dynamic_cast<TUploadReceiver *>(pReq.Receiver());
    QByteArray lBase64
        = lReceiver ? lReceiver->TakeText() : TBase64::Encode(pReq.RawWebRequest().RawContent());
    if (lBase64.isEmpty())
        throw TException(QStringLiteral("The request has no body: there is no image to store"));
    const int32_t lID = pStore.AddRequest(
        pReq.RawWebRequest().ContentType(), std::move(lBase64), pReq.Reservation());
    pRes.Send(QString::number(lID)).Status(201);
}

} // namespace

void Routers(THorse &pHorse, TRequestStore &pStore)
{
    pHorse.Get(QStringLiteral("ping"),
        [](THorseRequest &, THorseResponse &pRes) { pRes.Send(QStringLiteral("pong")); });
    pHorse.Get(QStringLiteral("base64/:id"),
        [&pStore](THorseRequest &pReq, THorseResponse &pRes) { GetBase64(pStore, pReq, pRes); });
    pHorse.Get(QStringLiteral("bitmap/:id"),
        [&pStore](THorseRequest &pReq, THorseResponse &pRes) { GetBitmap(pStore, pReq, pRes); });
    pHorse.Post(
        QStringLiteral("bitmap/"),
        [&pStore](THorseRequest &pReq, THorseResponse &pRes) { PostBitmap(pStore, pReq, pRes); },
        [] { return std::make_unique<TUploadReceiver>(); });
}
