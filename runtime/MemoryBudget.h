#pragma once

#include <atomic>
#include <cstdint>
#include <limits>

#include <QString>

// What the program may hold of its uploads, and what it holds now: the Base64
// texts of stored rows, the bodies and working copies of requests in dispatch,
// and what lookups hold while they answer. Bytes are reserved before they are
// taken, so a request that does not fit is refused before it costs anything.
// Safe to use from many threads at once.
class TMemoryBudget
{
public:
    static constexpr std::uint64_t cNoLimit = std::numeric_limits<std::uint64_t>::max();

    explicit TMemoryBudget(std::uint64_t pLimit = cNoLimit);
    TMemoryBudget(const TMemoryBudget &) = delete;
    TMemoryBudget &operator=(const TMemoryBudget &) = delete;

    // A lower limit takes nothing back: what is held stays held, and nothing more
    // fits until enough is released.
    void SetLimit(std::uint64_t pLimit) { FLimit = pLimit; }
    std::uint64_t Limit() const { return FLimit; }
    std::uint64_t Held() const { return FHeld; }
    // What stored data holds of Held() (the table's rows), as opposed to requests in
    // flight, which give theirs back when they end.
    std::uint64_t Stored() const { return FStored; }
    // Whether pBytes could ever be had: at most the limit less what stored data holds.
    // What requests in flight hold does not count, since they end.
    bool CouldFit(std::uint64_t pBytes) const;
    // The most held at once since the budget was made (or since ResetPeak).
    std::uint64_t Peak() const { return FPeak; }
    void ResetPeak() { FPeak = FHeld.load(); }

    // Takes pBytes when they fit within the limit with what is held; otherwise
    // takes nothing and returns false.
    bool TryReserve(std::uint64_t pBytes);
    // Takes pBytes whatever the limit: for memory that is held already.
    void Reserve(std::uint64_t pBytes);
    void Release(std::uint64_t pBytes);
    // Moves pBytes that are held already into or out of Stored().
    void Store(std::uint64_t pBytes) { FStored += pBytes; }
    void Unstore(std::uint64_t pBytes) { FStored -= pBytes; }

    // The refusal of something that needs pWanted bytes: what is held and the limit.
    QString RefusalText(std::uint64_t pWanted) const;

private:
    void NotePeak(std::uint64_t pHeld);

    std::atomic<std::uint64_t> FLimit;
    std::atomic<std::uint64_t> FHeld { 0 };
    std::atomic<std::uint64_t> FPeak { 0 };
    std::atomic<std::uint64_t> FStored { 0 };
};

// Bytes of a budget held by one user (a request, the table), returned when it
// ends however it ends. Movable, not copyable. Without a budget it holds nothing
// and every growth succeeds.
class TMemoryReservation
{
public:
    TMemoryReservation() = default;
    // pStored: what this holds is stored data (TMemoryBudget::Stored), not a request's.
    explicit TMemoryReservation(TMemoryBudget *pBudget, bool pStored = false)
        : FBudget(pBudget)
        , FStored(pStored)
    {
    }
    ~TMemoryReservation() { ShrinkTo(0); }
    TMemoryReservation(TMemoryReservation &&pOther) noexcept;
    TMemoryReservation &operator=(TMemoryReservation &&pOther) noexcept;

    TMemoryBudget *Budget() const { return FBudget; }
    std::uint64_t Held() const { return FHeld; }
    // What stored data holds of Held() (the table's rows), as opposed to requests in
    // flight, which give theirs back when they end.
    std::uint64_t Stored() const { return FStored; }
    // Whether pBytes could ever be had: at most the limit less what stored data holds.
    // What requests in flight hold does not count, since they end.
    bool CouldFit(std::uint64_t pBytes) const;

    // Holds at least pBytes: false, with nothing changed, when the budget has no
    // room for the difference.
    bool GrowTo(std::uint64_t pBytes);
    // Holds at least pBytes whatever the limit (for memory held already).
    void ForceTo(std::uint64_t pBytes);
    // Holds at most pBytes; the rest goes back to the budget.
    void ShrinkTo(std::uint64_t pBytes);
    // Hands pBytes over to pOther (same budget): what this holds moves without
    // leaving the budget, and what it lacks is reserved whatever the limit.
    void MoveTo(TMemoryReservation &pOther, std::uint64_t pBytes);

private:
    // Adds pBytes to what this holds, or takes them off (pAdd false), in the budget's
    // count of stored data too when this holds stored data.
    void NoteStored(std::uint64_t pBytes, bool pAdd);

    TMemoryBudget *FBudget = nullptr;
    std::uint64_t FHeld = 0;
    bool FStored = false;
};
