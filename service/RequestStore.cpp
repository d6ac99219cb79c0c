#include "RequestStore.h"

#include "Base64Stream.h"
#include "Cp1252.h"
#include "Exception.h"
#include "MemTable.h"
#include "Utils.Image.h"

#include <algorithm>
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

// One lookup's hold of a row: the row's share stays counted until the last one ends.
class TRequestStore::THold
{
public:
    explicit THold(TRequestStore &pStore)
        : FStore(pStore)
    {
    }
    ~THold()
    {
        if (FSerial != 0)
            FStore.EndHold(FSerial);
    }
    THold(const THold &) = delete;
    THold &operator=(const THold &) = delete;

    // The row held (0, which no row is: none yet).
    void Hold(std::uint64_t pSerial) { FSerial = pSerial; }

private:
    TRequestStore &FStore;
    std::uint64_t FSerial = 0;
};

TRequestStore::TRequestStore(TMemoryBudget &pBudget)
    : FBudget(pBudget)
    , FTable(std::make_unique<TMemTable>(QStringLiteral("mtRequest")))
    , FTableShare(&pBudget, true)
    , FAnswered(&pBudget)
{
}

TRequestStore::~TRequestStore()
{
    // A hold that outlived the store would end on a store that is gone.
    Q_ASSERT(FHeldRows.empty());
}

void TRequestStore::Open()
{
    std::lock_guard lLock(FLock);
    FTable->CreateDataSet();
}

void TRequestStore::Close()
{
    std::lock_guard lLock(FLock);
    for (auto &lHeld : FHeldRows)
        if (!lHeld.second.Gone)
            KeepForAnswers(lHeld.second);
    FTable->Close();
    ChargeTable(nullptr);
}

bool TRequestStore::Active()
{
    std::lock_guard lLock(FLock);
    return FTable->Active();
}

int TRequestStore::RowCount()
{
    std::lock_guard lLock(FLock);
    return FTable->RecordCount();
}

int32_t TRequestStore::AddRequest(
    const QString &pContentType, QByteArray pBase64, TMemoryReservation *pFrom)
{
    // The type is read from the text's first characters, outside the lock.
    const QString lType = TTypeBitpmapHelper::ToString(TImageUtils::DetectBitmap(pBase64));
    // The table charges a text by its size: room past its end would be memory that no
    // count sees, kept as long as the row. An upload's text is the caller's alone here (its
    // receiver hands it over), so it moves into a block of its size and the larger one is
    // freed at once.
    if (pBase64.capacity() > pBase64.size())
        pBase64.squeeze();
    std::lock_guard lLock(FLock);
    const int32_t lFreeCount = FTable->FreeIDCount();
    if (lFreeCount == 0)
        throw TException(QStringLiteral("%1: no free ID left (all %2 are in use)")
                             .arg(FTable->Name())
                             .arg(TMemTable::cIDLimit));
    TSplitMix64 lGenerator(
        static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::uniform_int_distribution<int32_t> lDraw(0, lFreeCount - 1);
    const int32_t lID = FTable->FreeID(lDraw(lGenerator));
    FTable->AppendRow(lID, lType, pContentType, std::move(pBase64));
    ChargeTable(pFrom);
    return lID;
}

QByteArray TRequestStore::FindRequest(int32_t pID, QString &pContentType, TRowHold *pHold)
{
    pContentType.clear();
    // An earlier hold given there ends here, before the lock it takes.
    if (pHold)
        pHold->reset();
    // Made before the lock, so the step allocates at most the count of a row that had no
    // hold yet; one that finds nothing ends holding nothing, after the lock.
    auto lHold = pHold ? std::make_shared<THold>(*this) : nullptr;
    std::lock_guard lLock(FLock);
    if (!FTable->FindKey(pID))
        return QByteArray();
    const TRequestRow &lRow = FTable->Row(FTable->RecNo());
    pContentType = FTable->FieldCONTENT_TYPE();
    if (lHold)
        HoldRow(lRow, std::move(lHold), *pHold);
    return lRow.BASE64;
}

void TRequestStore::HoldRow(const TRequestRow &pRow, std::shared_ptr<THold> pNew, TRowHold &pHold)
{
    THeldRow &lHeld = FHeldRows[pRow.Serial];
    ++lHeld.Holds;
    lHeld.Bytes = static_cast<std::uint64_t>(pRow.BASE64.size());
    pNew->Hold(pRow.Serial);
    pHold = std::move(pNew);
}

void TRequestStore::KeepForAnswers(THeldRow &pRow)
{
    pRow.Gone = true;
    FTableShare.MoveTo(FAnswered, pRow.Bytes);
}

void TRequestStore::EndHold(std::uint64_t pSerial)
{
    std::lock_guard lLock(FLock);
    const auto lHeld = FHeldRows.find(pSerial);
    if (lHeld == FHeldRows.end() || --lHeld->second.Holds > 0)
        return;
    if (lHeld->second.Gone)
        FAnswered.ShrinkTo(FAnswered.Held() - std::min(lHeld->second.Bytes, FAnswered.Held()));
    FHeldRows.erase(lHeld);
}

int TRequestStore::IndexOf(int32_t pID, uint64_t pSerial) const
{
    return FTable->Active() ? FTable->IndexOf(pID, pSerial) : -1;
}

TTakenRow TRequestStore::RowAt(int pIndex) const
{
    TTakenRow lRow;
    const TRequestRow &lStored = FTable->Row(pIndex);
    lRow.ID = lStored.ID;
    lRow.Serial = lStored.Serial;
    lRow.Base64 = lStored.BASE64;
    lRow.ContentType = FromCp1252(lStored.CONTENT_TYPE).trimmed();
    return lRow;
}

std::optional<TTakenRow> TRequestStore::CurrentRow() const
{
    if (!FTable->Active() || FTable->RecNo() < 0)
        return std::nullopt;
    return RowAt(FTable->RecNo());
}

std::optional<TTakenRow> TRequestStore::TakeCurrent()
{
    std::lock_guard lLock(FLock);
    return CurrentRow();
}

std::optional<TTakenRow> TRequestStore::TakeAt(int pRecNo)
{
    std::lock_guard lLock(FLock);
    if (pRecNo >= 0 && pRecNo < FTable->RecordCount())
        FTable->SetRecNo(pRecNo);
    return CurrentRow();
}

std::optional<TTakenRow> TRequestStore::TakeByID(int32_t pID)
{
    std::lock_guard lLock(FLock);
    if (!FTable->Active() || !FTable->FindKey(pID))
        return std::nullopt;
    return CurrentRow();
}

bool TRequestStore::MakeCurrent(int32_t pID, uint64_t pSerial)
{
    std::lock_guard lLock(FLock);
    const int lIndex = IndexOf(pID, pSerial);
    if (lIndex >= 0)
        FTable->SetRecNo(lIndex);
    return lIndex >= 0;
}

bool TRequestStore::Delete(int32_t pID, uint64_t pSerial)
{
    std::lock_guard lLock(FLock);
    const int lIndex = IndexOf(pID, pSerial);
    if (lIndex < 0)
        return false;
    if (const auto lHeld = FHeldRows.find(pSerial); lHeld != FHeldRows.end())
        KeepForAnswers(lHeld->second);
    FTable->SetRecNo(lIndex);
    FTable->Delete();
    ChargeTable(nullptr);
    return true;
}

void TRequestStore::MoveTo(int pRecNo)
{
    std::lock_guard lLock(FLock);
    FTable->SetRecNo(pRecNo);
}

TGridSnapshot TRequestStore::Snapshot(int pBlockFirst, int pBlockRows)
{
    std::vector<TGridRow> lBlock;
    // Allocated before the lock, for the most the step can give.
    lBlock.reserve(static_cast<std::size_t>(std::max(pBlockRows, 0)));
    std::lock_guard lLock(FLock);
    TGridSnapshot lSnapshot = SnapshotHeld();
    if (pBlockRows > 0) {
        lSnapshot.BlockFirst = lSnapshot.RecNo >= 0 ? std::max(0, lSnapshot.RecNo - pBlockRows / 4)
                                                    : std::max(0, pBlockFirst);
        ReadGridRows(lSnapshot.BlockFirst, pBlockRows, lBlock);
        lSnapshot.Block = std::move(lBlock);
    }
    return lSnapshot;
}

std::vector<TGridRow> TRequestStore::GridRows(int pFirst, int pCount)
{
    std::vector<TGridRow> lRows;
    // Allocated before the lock, for the most the step can give.
    lRows.reserve(static_cast<std::size_t>(std::max(pCount, 0)));
    std::lock_guard lLock(FLock);
    ReadGridRows(std::max(pFirst, 0), pCount, lRows);
    return lRows;
}

void TRequestStore::ReadGridRows(int pFirst, int pCount, std::vector<TGridRow> &pRows) const
{
    const int lEnd = pFirst + std::clamp(FTable->RecordCount() - pFirst, 0, std::max(pCount, 0));
    for (int lIndex = pFirst; lIndex < lEnd; ++lIndex) {
        const TRequestRow &lRow = FTable->Row(lIndex);
        pRows.push_back({ lRow.ID, lRow.TYPE_BITMAP, lRow.CONTENT_TYPE });
    }
}

TGridSnapshot TRequestStore::Follow(std::function<void()> pOnChange)
{
    std::lock_guard lLock(FLock);
    FTable->SetOnChange(std::move(pOnChange));
    return SnapshotHeld();
}

TGridSnapshot TRequestStore::SnapshotHeld()
{
    TGridSnapshot lSnapshot;
    lSnapshot.ChangeCount = FTable->ChangeCount();
    lSnapshot.Rows = FTable->RecordCount();
    lSnapshot.Changes = FTable->TakeChanges();
    lSnapshot.RecNo = FTable->RecNo();
    if (lSnapshot.RecNo >= 0) {
        const TRequestRow &lRow = FTable->Row(lSnapshot.RecNo);
        lSnapshot.CurrentID = lRow.ID;
        lSnapshot.CurrentSerial = lRow.Serial;
    }
    return lSnapshot;
}

void TRequestStore::ChargeTable(TMemoryReservation *pFrom)
{
    const auto lBytes = static_cast<std::uint64_t>(FTable->Base64Bytes());
    if (lBytes <= FTableShare.Held()) {
        FTableShare.ShrinkTo(lBytes);
    } else if (pFrom) {
        pFrom->MoveTo(FTableShare, lBytes - FTableShare.Held());
    } else {
        // Rows stored outside a request: memory held already, whatever the limit.
        FTableShare.ForceTo(lBytes);
    }
}

TRowPage TRequestStore::ListNewest(int pOffset, int pLimit)
{
    // The text columns are taken as their bytes (shared) and converted after the lock.
    struct TRaw
    {
        int32_t ID;
        uint64_t Serial;
        QByteArray TypeBitmap;
        QByteArray ContentType;
        qint64 Size;
    };
    std::vector<TRaw> lRaw;
    // Allocated before the lock, for the most the step can give.
    lRaw.reserve(static_cast<std::size_t>(std::clamp(pLimit, 0, int(TMemTable::cIDLimit))));
    TRowPage lPage;
    {
        std::lock_guard lLock(FLock);
        lPage.Active = FTable->Active();
        lPage.Total = FTable->RecordCount();
        lPage.Changes = FTable->RowChangeCount();
        const int lFirst = std::clamp(pOffset, 0, lPage.Total);
        const int lEnd = lFirst + std::clamp(pLimit, 0, lPage.Total - lFirst);
        for (int lRank = lFirst; lRank < lEnd; ++lRank) {
            const TRequestRow &lRow = FTable->NewestRow(lRank);
            lRaw.push_back({ lRow.ID, lRow.Serial, lRow.TYPE_BITMAP, lRow.CONTENT_TYPE,
                TBase64DecodeStream::DecodedSize(lRow.BASE64) });
        }
    }
    lPage.Rows.reserve(lRaw.size());
    for (const TRaw &lRow : lRaw)
        lPage.Rows.push_back({ lRow.ID, lRow.Serial, FromCp1252(lRow.TypeBitmap),
            FromCp1252(lRow.ContentType).trimmed(), lRow.Size });
    return lPage;
}

std::optional<TTakenRow> TRequestStore::Take(int32_t pID, uint64_t pSerial, TRowHold *pHold)
{
    if (pHold)
        pHold->reset();
    auto lHold = pHold ? std::make_shared<THold>(*this) : nullptr;
    std::lock_guard lLock(FLock);
    const int lIndex = IndexOf(pID, pSerial);
    if (lIndex < 0)
        return std::nullopt;
    if (lHold)
        HoldRow(FTable->Row(lIndex), std::move(lHold), *pHold);
    return RowAt(lIndex);
}
