#include "Main.h"

#include "Exception.h"
#include "MemTable.h"
#include "Stream.h"
#include "Utils.Image.h"

#include <chrono>
#include <random>

namespace {

// A small generator that is cheap to reseed, since the table reseeds before every draw.
class TSplitMix64
{
public:
    using result_type = uint64_t;
    explicit TSplitMix64(uint64_t pSeed)
        : FState(pSeed)
    {
    }
    static constexpr result_type min() { return 0; }
    static constexpr result_type max() { return ~result_type(0); }
    result_type operator()()
    {
        uint64_t lValue = (FState += 0x9E3779B97F4A7C15ull);
        lValue = (lValue ^ (lValue >> 30)) * 0xBF58476D1CE4E5B9ull;
        lValue = (lValue ^ (lValue >> 27)) * 0x94D049BB133111EBull;
        return lValue ^ (lValue >> 31);
    }

private:
    uint64_t FState;
};

} // namespace

int32_t TfrmMain::AddRequest(const QString &pContentType, QIODevice *pBase64)
{
    std::lock_guard lLock(FLock);

    // Each upload gets an ID that no stored row holds, drawn uniformly among the
    // free ones, so a GET always finds the upload that received the ID.
    const int32_t lFreeCount = mtRequest->FreeIDCount();
    if (lFreeCount == 0)
        throw TException(QStringLiteral("%1: no free ID left (all %2 are in use)")
                             .arg(mtRequest->Name())
                             .arg(TMemTable::cIDLimit));
    TSplitMix64 lGenerator(
        static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::uniform_int_distribution<int32_t> lDraw(0, lFreeCount - 1);
    const int32_t lID = mtRequest->FreeID(lDraw(lGenerator));

    QByteArray lBase64 = ReadWholeStream(pBase64);
    const QString lType = TTypeBitpmapHelper::ToString(TImageUtils::DetectBitmap(lBase64));
    mtRequest->AppendRow(lID, lType, pContentType, std::move(lBase64));
    return lID;
}

QByteArray TfrmMain::FindRequest(int32_t pID, QString &pContentType)
{
    pContentType.clear();
    std::lock_guard lLock(FLock);
    if (!mtRequest->FindKey(pID))
        return QByteArray();
    QByteArray lBase64 = mtRequest->FieldBASE64();
    pContentType = mtRequest->FieldCONTENT_TYPE();
    return lBase64;
}
