#include "Main.h"

#include "Base64.h"
#include "Base64Encoder.h"
#include "Base64Stream.h"
#include "Exception.h"
#include "Horse.h"
#include "Memory.h"
#include "Utils.Image.h"

#include <limits>

#include <QBuffer>

namespace {

void SendNotFound(THorseResponse &pRes, int32_t pID)
{
    pRes.Send(QStringLiteral("Código [%1] não localizado.").arg(pID)).Status(404);
}

// What the GET routes look up: the ID of the route and, after the one table
// step, the stored text (empty when no row has the ID) and its content type.
struct TStored
{
    int32_t ID = 0;
    QByteArray Base64;
    QString ContentType;
};

TStored FindStored(TfrmMain &pForm, const THorseRequest &pReq)
{
    TStored lStored;
    lStored.ID = pReq.Params().Field(QStringLiteral("id")).AsInteger();
    lStored.Base64 = pForm.FindRequest(lStored.ID, lStored.ContentType);
    return lStored;
}

// The GET /bitmap answer: the stored text decoded piece by piece as the
// connection sends it. A lookup holds one piece (what the connection copies at
// a time), not a decoded copy of the picture. A text of another shape than our
// encoder writes (none is stored by the handlers) is decoded whole, and held so.
std::unique_ptr<QIODevice> BitmapStream(const QByteArray &pBase64, TMemoryReservation *pHold)
{
    const bool lPlain = TBase64DecodeStream::IsPlain(pBase64);
    const std::uint64_t lHeld = lPlain
        ? static_cast<std::uint64_t>(cHorseStreamPiece)
        : TBase64::DecodedSizeBound(static_cast<std::size_t>(pBase64.size()));
    if (pHold && !pHold->GrowTo(lHeld))
        throw THorseException(pHold->Budget()->RefusalText(lHeld), 500);
    if (lPlain)
        return std::make_unique<TBase64DecodeStream>(pBase64);
    return TImageUtils::Base64ToBitmapStream(pBase64);
}

// Takes an upload's body as it arrives and writes its Base64 text at once, so the
// body is never held whole: an upload costs its text (4/3 of its size) instead of the
// body and the text, and encoding runs while the rest of the body is on its way.
class TUploadReceiver : public THorseBodyReceiver
{
public:
    std::uint64_t Cost(std::uint64_t pSize) const override
    {
        return TBase64::EncodedSize(static_cast<std::size_t>(
            std::min<std::uint64_t>(pSize, std::numeric_limits<std::size_t>::max() / 2)));
    }
    void Expect(std::uint64_t pLength) override { FEncoder.Reserve(pLength); }
    void Put(const char *pData, std::size_t pSize) override { FEncoder.Put(pData, pSize); }
    void Finish() override { FText = FEncoder.Finish(); }
    // The text of the whole body, once it has arrived.
    const QByteArray &Text() const { return FText; }

private:
    TBase64Encoder FEncoder;
    QByteArray FText;
};

} // namespace

// A picture stored from the window is held whole with its Base64 text (4 characters
// for 3 bytes) while it is encoded; the table keeps the text afterwards.
std::uint64_t UploadCost(std::uint64_t pSize)
{
    if (pSize > std::numeric_limits<std::uint64_t>::max() / 3)
        return std::numeric_limits<std::uint64_t>::max();
    return pSize + TBase64::EncodedSize(pSize);
}

std::uint64_t DefaultMemoryLimit(std::optional<std::uint64_t> pPhysicalMemory)
{
    // Half of the machine: the other half stays for the system, the desktop, the
    // other programs of a laptop and this program's own fixed overhead (Qt, the
    // window, thread stacks; see bench/README.md), so that no flood of uploads
    // brings the system to swapping or to killing a process. The largest single
    // upload is then 3/4 of it (its text, written as the body arrives), 3/8 of the
    // machine. Where
    // the system does not tell its memory, 1 GiB, which a small machine still has.
    if (!pPhysicalMemory)
        return std::uint64_t(1) << 30;
    return *pPhysicalMemory / 2;
}

void TfrmMain::Routers()
{
    FHorse.Budget().SetLimit(DefaultMemoryLimit(PhysicalMemory()));
    FHorse.Get(QStringLiteral("ping"),
        [](THorseRequest &, THorseResponse &pRes) { pRes.Send(QStringLiteral("pong")); });
    FHorse.Get(QStringLiteral("base64/:id"),
        [this](THorseRequest &pReq, THorseResponse &pRes) { GetBase64(pReq, pRes); });
    FHorse.Get(QStringLiteral("bitmap/:id"),
        [this](THorseRequest &pReq, THorseResponse &pRes) { GetBitmap(pReq, pRes); });
    FHorse.Post(
        QStringLiteral("bitmap/"),
        [this](THorseRequest &pReq, THorseResponse &pRes) { PostBitmap(pReq, pRes); },
        [] { return std::make_unique<TUploadReceiver>(); });
}

// The handlers run on connection threads. Each runs exactly one table step
// (FindRequest or AddRequest) right there, under FLock, and never waits for the
// window; the texts it gets back share the table's bytes, so the step copies
// nothing large, and all encoding and decoding stays outside the lock.

void TfrmMain::GetBase64(THorseRequest &pReq, THorseResponse &pRes)
{
    const TStored lStored = FindStored(*this, pReq);
    if (lStored.Base64.isEmpty())
        SendNotFound(pRes, lStored.ID);
    else
        pRes.Send(lStored.Base64);
}

void TfrmMain::GetBitmap(THorseRequest &pReq, THorseResponse &pRes)
{
    TStored lStored = FindStored(*this, pReq);
    if (lStored.Base64.isEmpty()) {
        SendNotFound(pRes, lStored.ID);
        return;
    }
    pRes.SendFile(BitmapStream(lStored.Base64, pReq.Reservation()), QString(), lStored.ContentType);
}

void TfrmMain::PostBitmap(THorseRequest &pReq, THorseResponse &pRes)
{
    // The body's own bytes, whatever the content type: a client gets back exactly what
    // it sent. The receiver wrote their text as they arrived; a request that comes
    // without one (handed to the route directly) has its body encoded here.
    const auto *lReceiver = dynamic_cast<const TUploadReceiver *>(pReq.Receiver());
    QBuffer lBase64;
    lBase64.setData(
        lReceiver ? lReceiver->Text() : TBase64::Encode(pReq.RawWebRequest().RawContent()));
    if (lBase64.data().isEmpty())
        throw TException(QStringLiteral("The request has no body: there is no image to store"));
    lBase64.open(QIODevice::ReadOnly);

    int32_t lID = 0;
    {
        // The new row's text moves from this request's share of the budget to the
        // table's in the same step, so no other request sees it counted twice or not at all.
        std::lock_guard lLock(FLock);
        lID = AddRequest(pReq.RawWebRequest().ContentType(), &lBase64);
        ChargeTable(pReq.Reservation());
    }
    pRes.Send(QString::number(lID)).Status(201);
}
