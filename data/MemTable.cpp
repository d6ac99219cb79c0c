#include "MemTable.h"

#include "Cp1252.h"
#include "Exception.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <utility>
#include <vector>

namespace {

// A Fenwick (binary indexed) tree of counts over the keys [0, N): point update,
// prefix sum and descent (the key holding the k-th unit) in O(log N).
class TFenwick
{
public:
    explicit TFenwick(int pSize)
        : FTree(pSize + 1, 0)
    {
        FHighBit = 1;
        while (FHighBit * 2 <= pSize)
            FHighBit *= 2;
    }

    int Size() const { return static_cast<int>(FTree.size()) - 1; }

    void Reset() { std::fill(FTree.begin(), FTree.end(), 0); }

    void Add(int pKey, int pDelta)
    {
        for (int lNode = pKey + 1; lNode <= Size(); lNode += lNode & -lNode)
            FTree[lNode] += pDelta;
    }

    // Sum of the counts of the keys below pKey.
    int Prefix(int pKey) const
    {
        int lSum = 0;
        for (int lNode = pKey; lNode > 0; lNode -= lNode & -lNode)
            lSum += FTree[lNode];
        return lSum;
    }

    // The key holding unit pRank (0-based, in key order); pRank becomes the
    // unit's offset within that key. pRank must be below the total.
    int Descend(int &pRank) const
    {
        int lKey = 0;
        for (int lStep = FHighBit; lStep > 0; lStep >>= 1) {
            const int lNext = lKey + lStep;
            if (lNext > Size())
                continue;
            const int lCount = FTree[lNext];
            if (lCount <= pRank) {
                lKey = lNext;
                pRank -= lCount;
            }
        }
        return lKey;
    }

private:
    std::vector<int> FTree; // 1-based: node i covers the keys [i - lowbit(i), i)
    int FHighBit;
};

// A set of keys in [0, N) as one bit per key, with a count of the keys held per block of
// words, that finds the k-th key it does not hold by scanning the counts, then the words
// of one block, then one word. That is a few hundred bytes read in order, which stay in
// the cache, where a tree's descent would miss it at most of its steps: the free IDs are
// drawn from here for every upload, under the lock all uploads share.
class TKeySet
{
public:
    explicit TKeySet(int pSize)
        : FSize(pSize)
        , FWords((pSize + 63) / 64, 0)
        , FBlockCounts((FWords.size() + cBlockWords - 1) / cBlockWords, 0)
    {
    }

    void Reset()
    {
        std::fill(FWords.begin(), FWords.end(), 0);
        std::fill(FBlockCounts.begin(), FBlockCounts.end(), 0);
        FCount = 0;
    }

    // How many keys are held.
    int Count() const { return FCount; }

    // pKey must not be held.
    void Insert(int pKey)
    {
        FWords[pKey / 64] |= Bit(pKey);
        ++FBlockCounts[pKey / 64 / cBlockWords];
        ++FCount;
    }

    // pKey must be held.
    void Erase(int pKey)
    {
        FWords[pKey / 64] &= ~Bit(pKey);
        --FBlockCounts[pKey / 64 / cBlockWords];
        --FCount;
    }

    // The pRank-th key not held (0-based, ascending); pRank must be below their number.
    int NthAbsent(int pRank) const
    {
        std::size_t lBlock = 0;
        for (;; ++lBlock) {
            const int lAbsent = KeysIn(lBlock * cBlockWords, cBlockWords) - FBlockCounts[lBlock];
            if (pRank < lAbsent)
                break;
            pRank -= lAbsent;
        }
        std::size_t lWord = lBlock * cBlockWords;
        for (;; ++lWord) {
            const int lAbsent = KeysIn(lWord, 1) - std::popcount(FWords[lWord]);
            if (pRank < lAbsent)
                break;
            pRank -= lAbsent;
        }
        uint64_t lAbsentBits = ~FWords[lWord];
        for (; pRank > 0; --pRank)
            lAbsentBits &= lAbsentBits - 1; // drops the lowest
        return static_cast<int>(lWord * 64) + std::countr_zero(lAbsentBits);
    }

private:
    static constexpr std::size_t cBlockWords = 32;

    static uint64_t Bit(int pKey) { return uint64_t(1) << (pKey % 64); }

    // How many keys of [0, N) the words [pFirst, pFirst + pCount) cover.
    int KeysIn(std::size_t pFirst, std::size_t pCount) const
    {
        const int lBegin = static_cast<int>(pFirst * 64);
        return std::clamp(FSize - lBegin, 0, static_cast<int>(pCount * 64));
    }

    int FSize;
    std::vector<uint64_t> FWords;
    std::vector<int> FBlockCounts;
    int FCount = 0;
};

// Text for a column of pWidth single-byte characters. Only a prefix of the text is
// converted: pWidth code points take at most 2 * pWidth UTF-16 units.
QByteArray ToColumn(const QString &pText, int pWidth)
{
    QByteArray lBytes = ToCp1252(pText.size() > 2 * pWidth ? pText.left(2 * pWidth) : pText);
    if (lBytes.size() > pWidth)
        lBytes.truncate(pWidth);
    return lBytes;
}

// The last text stored in a column and its bytes. Uploads mostly repeat their type and
// content type, and the rows then share one copy of the bytes instead of converting and
// allocating them again while the table's user holds its lock.
struct TColumnMemo
{
    QString Text;
    QByteArray Bytes;

    QByteArray Of(const QString &pText, int pWidth)
    {
        if (Bytes.isNull() || pText != Text) {
            Bytes = ToColumn(pText, pWidth);
            Text = pText;
        }
        return Bytes;
    }
};

const char *const cLabels[TMemTable::colCount]
    = { "ID", "TYPE BITMAP", "CONTENT TYPE", "BASE64", "MENSAGEM" };

} // namespace

// Rows live in one bucket per ID, in the order stored, so the table order is the
// concatenation of the buckets by ascending ID. FRows counts the rows per ID (row
// index <-> (ID, place in bucket)); FUsed flags the IDs that hold a row (free IDs).
struct TMemTable::TData
{
    QString FName;
    TChangeEvent FOnChange;
    uint64_t FChangeCount = 0;
    TTableChanges FChanges;
    bool FActive = false;
    std::vector<std::vector<TRequestRow>> FBuckets
        = std::vector<std::vector<TRequestRow>>(cIDLimit);
    TFenwick FRows { cIDLimit };
    TKeySet FUsed { cIDLimit };
    int FCount = 0;
    // The bytes of every stored row's BASE64.
    qint64 FBase64Bytes = 0;
    TColumnMemo FLastTypeBitmap;
    TColumnMemo FLastContentType;
    // The serial number of the last row stored; kept across Close.
    uint64_t FLastSerial = 0;
    // Every stored row's serial number and ID, in the order stored (serials ascend), for
    // NewestRow; and the count of changes of the rows.
    std::vector<std::pair<uint64_t, int32_t>> FBySerial;
    uint64_t FRowChanges = 0;
    // The current row: its index, and where it lives (valid when FRecNo >= 0).
    int FRecNo = -1;
    int32_t FCurID = 0;
    int FCurPos = 0;

    TException Error(const QString &pMessage) const
    {
        return TException(QStringLiteral("%1: %2").arg(FName, pMessage));
    }

    void CheckActive() const
    {
        if (!FActive)
            throw Error(QStringLiteral("Cannot perform this operation on a closed dataset"));
    }

    // pIndex must be in [0, FCount).
    const TRequestRow &At(int pIndex) const
    {
        int lPos = pIndex;
        const int lID = FRows.Descend(lPos);
        return FBuckets[lID][lPos];
    }

    const TRequestRow *Current() const
    {
        return FRecNo >= 0 ? &FBuckets[FCurID][FCurPos] : nullptr;
    }

    // One change made: rows from pFirstRow on may differ (INT_MAX: none, only the
    // current row moved).
    void Changed(int pFirstRow = INT_MAX)
    {
        FChanges.FirstChanged = std::min(FChanges.FirstChanged, pFirstRow);
        ++FChangeCount;
        if (FOnChange)
            FOnChange();
    }

    // A row stored at or deleted from pIndex, for the view's replay.
    void RowChanged(bool pStored, int pIndex)
    {
        if (!FChanges.Replayable)
            return;
        if (static_cast<int>(FChanges.Rows.size()) == cMaxReplayed) {
            NotReplayable();
            return;
        }
        FChanges.Rows.push_back({ pStored, pIndex });
    }

    // Room for one more row change, made before a change so that noting it cannot fail.
    void ReserveReplay()
    {
        if (FChanges.Replayable)
            FChanges.Rows.reserve(cMaxReplayed);
    }

    void NotReplayable()
    {
        FChanges.Replayable = false;
        std::vector<TRowChange>().swap(FChanges.Rows);
    }
};

TMemTable::TMemTable(const QString &pName)
    : FData(std::make_unique<TData>())
{
    FData->FName = pName;
}

TMemTable::~TMemTable() = default;

QString TMemTable::Name() const
{
    return FData->FName;
}

void TMemTable::SetOnChange(TChangeEvent pEvent)
{
    FData->FOnChange = std::move(pEvent);
}

QString TMemTable::ColumnLabel(int pColumn)
{
    return pColumn >= 0 && pColumn < colCount ? QString::fromLatin1(cLabels[pColumn]) : QString();
}

void TMemTable::CreateDataSet()
{
    if (FData->FActive)
        throw FData->Error(QStringLiteral("Cannot perform this operation on an open dataset"));
    FData->FActive = true; // Close left the structures empty
    FData->NotReplayable();
    ++FData->FRowChanges;
    FData->Changed(0);
}

void TMemTable::Close()
{
    if (!FData->FActive)
        return;
    TData &lData = *FData;
    for (auto &lBucket : lData.FBuckets)
        if (!lBucket.empty())
            std::vector<TRequestRow>().swap(lBucket); // frees the capacity too
    lData.FRows.Reset();
    lData.FUsed.Reset();
    lData.FCount = 0;
    lData.FBase64Bytes = 0;
    std::vector<std::pair<uint64_t, int32_t>>().swap(lData.FBySerial);
    ++lData.FRowChanges;
    lData.FActive = false;
    lData.FRecNo = -1;
    lData.NotReplayable();
    lData.Changed(0);
}

bool TMemTable::Active() const
{
    return FData->FActive;
}

int TMemTable::RecordCount() const
{
    return FData->FCount;
}

qint64 TMemTable::Base64Bytes() const
{
    return FData->FBase64Bytes;
}

void TMemTable::AppendRow(
    int32_t pID, const QString &pTypeBitmap, const QString &pContentType, QByteArray pBase64)
{
    TData &lData = *FData;
    lData.CheckActive();
    if (pID < 0 || pID >= cIDLimit)
        throw lData.Error(QStringLiteral("ID %1 is out of range").arg(pID));

    // Everything that can fail (conversions, the bucket's growth, the replay's room) runs
    // before the first change, so a failure leaves no trace.
    const uint64_t lSerial = lData.FLastSerial + 1;
    TRequestRow lRow;
    lRow.Serial = lSerial;
    lRow.ID = pID;
    lRow.TYPE_BITMAP = lData.FLastTypeBitmap.Of(pTypeBitmap, cTypeBitmapWidth);
    lRow.CONTENT_TYPE = lData.FLastContentType.Of(pContentType, cContentTypeWidth);
    lRow.BASE64 = std::move(pBase64);
    lData.ReserveReplay();
    auto &lBucket = lData.FBuckets[pID];
    if (lBucket.size() == lBucket.capacity())
        lBucket.reserve(std::max<std::size_t>(1, 2 * lBucket.capacity()));
    if (lData.FBySerial.size() == lData.FBySerial.capacity())
        lData.FBySerial.reserve(std::max<std::size_t>(64, 2 * lData.FBySerial.capacity()));
    const int lPos = static_cast<int>(lBucket.size());
    const int lRank = lData.FRows.Prefix(pID) + lPos;

    lBucket.push_back(std::move(lRow)); // no reallocation: cannot throw
    lData.FBySerial.emplace_back(lSerial, pID);
    ++lData.FRowChanges;
    lData.FRows.Add(pID, 1);
    if (lPos == 0)
        lData.FUsed.Insert(pID);
    ++lData.FCount;
    lData.FBase64Bytes += lBucket.back().BASE64.size();
    lData.FLastSerial = lSerial;
    lData.FRecNo = lRank;
    lData.FCurID = pID;
    lData.FCurPos = lPos;
    lData.RowChanged(true, lRank);
    lData.Changed(lRank);
}

bool TMemTable::FindKey(int32_t pID)
{
    TData &lData = *FData;
    lData.CheckActive();
    if (pID < 0 || pID >= cIDLimit || lData.FBuckets[pID].empty())
        return false;
    const int lRank = lData.FRows.Prefix(pID);
    const bool lMoved = lRank != lData.FRecNo;
    lData.FRecNo = lRank;
    lData.FCurID = pID;
    lData.FCurPos = 0;
    if (lMoved)
        lData.Changed();
    return true;
}

void TMemTable::Delete()
{
    TData &lData = *FData;
    if (!lData.FActive || lData.FRecNo < 0)
        return;
    lData.ReserveReplay();
    const int lRank = lData.FRecNo;
    const int32_t lID = lData.FCurID;
    auto &lBucket = lData.FBuckets[lID];

    lData.FBase64Bytes -= lBucket[lData.FCurPos].BASE64.size();
    // A human's deletion: moving the later entries down is a few hundred microseconds at
    // worst, and keeps NewestRow a plain index.
    const auto lEntry = std::ranges::lower_bound(
        lData.FBySerial, lBucket[lData.FCurPos].Serial, {}, &std::pair<uint64_t, int32_t>::first);
    lData.FBySerial.erase(lEntry);
    ++lData.FRowChanges;
    lBucket.erase(lBucket.begin() + lData.FCurPos);
    lData.FRows.Add(lID, -1);
    if (lBucket.empty()) {
        std::vector<TRequestRow>().swap(lBucket);
        lData.FUsed.Erase(lID);
    }
    --lData.FCount;
    // The next row takes the deleted row's index; after the last row, the previous one.
    const int lNew = lRank < lData.FCount ? lRank : lData.FCount - 1;
    lData.FRecNo = lNew;
    if (lNew >= 0) {
        int lPos = lNew;
        lData.FCurID = lData.FRows.Descend(lPos);
        lData.FCurPos = lPos;
    }
    lData.RowChanged(false, lRank);
    lData.Changed(lRank);
}

int TMemTable::RecNo() const
{
    return FData->FRecNo;
}

void TMemTable::SetRecNo(int pRecNo)
{
    TData &lData = *FData;
    if (pRecNo < -1 || pRecNo >= lData.FCount || pRecNo == lData.FRecNo)
        return;
    lData.FRecNo = pRecNo;
    if (pRecNo >= 0) {
        int lPos = pRecNo;
        lData.FCurID = lData.FRows.Descend(lPos);
        lData.FCurPos = lPos;
    }
    lData.Changed();
}

int32_t TMemTable::FieldID() const
{
    const TRequestRow *lRow = FData->Current();
    return lRow ? lRow->ID : 0;
}

QString TMemTable::FieldTYPE_BITMAP() const
{
    const TRequestRow *lRow = FData->Current();
    return lRow ? FromCp1252(lRow->TYPE_BITMAP) : QString();
}

QString TMemTable::FieldCONTENT_TYPE() const
{
    const TRequestRow *lRow = FData->Current();
    return lRow ? FromCp1252(lRow->CONTENT_TYPE) : QString();
}

QByteArray TMemTable::FieldBASE64() const
{
    const TRequestRow *lRow = FData->Current();
    return lRow ? lRow->BASE64 : QByteArray();
}

const TRequestRow &TMemTable::Row(int pIndex) const
{
    if (pIndex < 0 || pIndex >= FData->FCount)
        throw FData->Error(QStringLiteral("List index out of bounds (%1)").arg(pIndex));
    return FData->At(pIndex);
}

int TMemTable::IndexOf(int32_t pID, uint64_t pSerial) const
{
    const TData &lData = *FData;
    if (pID < 0 || pID >= cIDLimit)
        return -1;
    const auto &lBucket = lData.FBuckets[pID];
    const auto lAt = std::find_if(lBucket.begin(), lBucket.end(),
        [pSerial](const TRequestRow &pRow) { return pRow.Serial == pSerial; });
    if (lAt == lBucket.end())
        return -1;
    return lData.FRows.Prefix(pID) + static_cast<int>(lAt - lBucket.begin());
}

const TRequestRow &TMemTable::NewestRow(int pRank) const
{
    const TData &lData = *FData;
    if (pRank < 0 || pRank >= lData.FCount)
        throw lData.Error(QStringLiteral("List index out of bounds (%1)").arg(pRank));
    const auto &[lSerial, lID] = lData.FBySerial[lData.FBySerial.size() - 1 - pRank];
    const auto &lBucket = lData.FBuckets[lID];
    return *std::ranges::find(lBucket, lSerial, &TRequestRow::Serial);
}

int32_t TMemTable::FreeIDCount() const
{
    return cIDLimit - FData->FUsed.Count();
}

int32_t TMemTable::FreeID(int32_t pIndex) const
{
    if (pIndex < 0 || pIndex >= FreeIDCount())
        throw FData->Error(QStringLiteral("Free ID index %1 is out of range").arg(pIndex));
    return FData->FUsed.NthAbsent(pIndex);
}

uint64_t TMemTable::ChangeCount() const
{
    return FData->FChangeCount;
}

TTableChanges TMemTable::TakeChanges()
{
    return std::exchange(FData->FChanges, TTableChanges());
}

uint64_t TMemTable::RowChangeCount() const
{
    return FData->FRowChanges;
}
