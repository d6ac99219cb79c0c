#include "Main.h"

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

// The largest upload the machine's memory can take: while PostBitmap runs, each
// byte uploaded is held as the body and a working copy of it, then as its Base64
// text (4/3 of a byte) and a working copy of that, 14/3 bytes in all. No bound
// where the system does not tell its memory.
std::uint64_t UploadBound(std::optional<std::uint64_t> pPhysicalMemory)
{
    if (!pPhysicalMemory)
        return std::numeric_limits<std::uint64_t>::max();
    return *pPhysicalMemory / 14 * 3;
}

} // namespace

void TfrmMain::Routers()
{
    FHorse.SetBodyBound(UploadBound(PhysicalMemory()));
    FHorse.Get(QStringLiteral("ping"),
        [](THorseRequest &, THorseResponse &pRes) { pRes.Send(QStringLiteral("pong")); });
    FHorse.Get(QStringLiteral("base64/:id"),
        [this](THorseRequest &pReq, THorseResponse &pRes) { GetBase64(pReq, pRes); });
    FHorse.Get(QStringLiteral("bitmap/:id"),
        [this](THorseRequest &pReq, THorseResponse &pRes) { GetBitmap(pReq, pRes); });
    FHorse.Post(QStringLiteral("bitmap/"),
        [this](THorseRequest &pReq, THorseResponse &pRes) { PostBitmap(pReq, pRes); });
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
    const std::unique_ptr<QIODevice> lStream = TImageUtils::Base64ToBitmapStream(lStored.Base64);
    lStored.Base64.clear();
    pRes.SendFile(*lStream, QString(), lStored.ContentType);
}

void TfrmMain::PostBitmap(THorseRequest &pReq, THorseResponse &pRes)
{
    // The body's own bytes, whatever the content type: a client gets back exactly what it sent.
    QBuffer lBody;
    lBody.setData(pReq.RawWebRequest().RawContent());
    lBody.open(QIODevice::ReadOnly);
    const std::unique_ptr<QIODevice> lBase64Stream = TImageUtils::BitmapToBase64Stream(&lBody);
    lBody.close();
    if (!lBase64Stream)
        throw TException(QStringLiteral("The request has no body: there is no image to store"));

    const int32_t lID = AddRequest(pReq.RawWebRequest().ContentType(), lBase64Stream.get());
    pRes.Send(QString::number(lID)).Status(201);
}
