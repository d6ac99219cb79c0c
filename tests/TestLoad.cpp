#include "TestLoad.h"

#include "TestHttpClient.h"

#include <algorithm>
#include <chrono>
#include <random>

#include <QByteArray>
#include <QList>
#include <QString>

namespace {

const QByteArray cBusyBody
    = "Maximum number of concurrent connections exceeded.  Please try again later";
const QByteArray cType = "application/x-load";

// The body of a client's round: a first line naming them, then bytes that
// follow from it, so that any body can be told from its first line.
QByteArray BodyOf(int pClient, int64_t pRound)
{
    QByteArray lBody
        = "load " + QByteArray::number(pClient) + ' ' + QByteArray::number(pRound) + '\n';
    std::mt19937_64 lGenerator(uint64_t(pClient) * 1000003u + uint64_t(pRound));
    const auto lSize = qsizetype(1 + lGenerator() % (48 * 1024));
    lBody.reserve(lBody.size() + lSize);
    for (qsizetype lIndex = 0; lIndex < lSize; ++lIndex)
        lBody += char(lGenerator());
    return lBody;
}

// Whether pBytes is exactly the body of some client's round.
bool IsSomeUpload(const QByteArray &pBytes)
{
    const qsizetype lEnd = pBytes.indexOf('\n');
    const QList<QByteArray> lWords = pBytes.left(lEnd).split(' ');
    if (lEnd < 0 || lWords.size() != 3 || lWords[0] != "load")
        return false;
    bool lOk1 = false;
    bool lOk2 = false;
    const int lClient = lWords[1].toInt(&lOk1);
    const int64_t lRound = lWords[2].toLongLong(&lOk2);
    return lOk1 && lOk2 && BodyOf(lClient, lRound) == pBytes;
}

std::string Describe(const char *pWhat, const QByteArray &pId, const THttpAnswer &pAnswer)
{
    return std::string(pWhat) + " " + pId.toStdString() + ": " + std::to_string(pAnswer.Status)
        + " " + pAnswer.Body.left(120).toStdString();
}

} // namespace

TUploadLoad::TUploadLoad(quint16 pPort, int pClients)
    : FPort(pPort)
{
    for (int lIndex = 0; lIndex < pClients; ++lIndex)
        FThreads.emplace_back([this, lIndex] { Client(lIndex); });
}

TUploadLoad::~TUploadLoad()
{
    Finish();
}

void TUploadLoad::Go()
{
    FGo = true;
}

void TUploadLoad::Restarted()
{
    ++FEpoch;
}

void TUploadLoad::Finish()
{
    FGo = true;
    FEnd = true;
    for (std::thread &lThread : FThreads)
        if (lThread.joinable())
            lThread.join();
}

std::vector<std::string> TUploadLoad::Wrong() const
{
    std::lock_guard lLock(FLock);
    return FWrong;
}

void TUploadLoad::AddWrong(std::string pWhat)
{
    std::lock_guard lLock(FLock);
    if (FWrong.size() < 20)
        FWrong.push_back(std::move(pWhat));
}

void TUploadLoad::Client(int pIndex)
{
    while (!FGo)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    THttpClient lHttp(FPort);
    // Refusals in a row: a stopped server refuses at once, so the client waits before the
    // next try, 1 ms at first and longer while the refusals go on (at most 32 ms). Trying
    // again at once (and making a body of up to 48 KB for each try) would take both cores
    // from the program that is stopping.
    int lRefusals = 0;
    // Sorts one answer; false when the round goes no further.
    const auto lSort = [this, &lRefusals](const THttpAnswer &pAnswer) {
        if (pAnswer.Status == 0) {
            ++FClosed;
            std::this_thread::sleep_for(std::chrono::milliseconds(1 << std::min(lRefusals++, 5)));
            return false;
        }
        lRefusals = 0;
        if (pAnswer.Status == 500 && pAnswer.Body == cBusyBody) {
            ++FBusy;
            return false;
        }
        return true;
    };
    for (int64_t lRound = 0; !FEnd; ++lRound) {
        const QByteArray lBody = BodyOf(pIndex, lRound);
        const int lEpoch = FEpoch;
        const THttpAnswer lPost
            = lHttp.Request("POST", "/bitmap/", lBody, { { "Content-Type", cType } });
        if (!lSort(lPost))
            continue;
        bool lNumber = false;
        const int lId = lPost.Body.toInt(&lNumber);
        if (lPost.Status != 201 || !lNumber || lId < 0 || lId >= 99999) {
            AddWrong(Describe("POST", "", lPost));
            continue;
        }
        ++FUploads;
        ++FRight;
        const QByteArray lNotFound
            = QStringLiteral("Código [%1] não localizado.").arg(lId).toUtf8();
        for (const bool lBitmap : { true, false }) {
            if (FEnd)
                break;
            const THttpAnswer lGet
                = lHttp.Request("GET", (lBitmap ? "/bitmap/" : "/base64/") + lPost.Body);
            if (!lSort(lGet))
                break;
            // Only a restart between the upload and this answer may have lost it.
            const bool lSameServer = FEpoch == lEpoch;
            const QByteArray lBytes = lBitmap ? lGet.Body : QByteArray::fromBase64(lGet.Body);
            bool lRight = false;
            if (lGet.Status == 200)
                lRight = lBytes == lBody || (!lSameServer && IsSomeUpload(lBytes));
            else if (lGet.Status == 404)
                lRight = !lSameServer && lGet.Body == lNotFound;
            if (lRight && lGet.Status == 200)
                lRight = lBitmap ? lGet.Header("content-type") == cType
                                 : lGet.Body == lBytes.toBase64();
            if (!lRight) {
                AddWrong(Describe(lBitmap ? "GET /bitmap/" : "GET /base64/", lPost.Body, lGet));
                break;
            }
            ++FRight;
        }
    }
}
