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
    // The most held at once since the budget was made (or since ResetPeak).
    std::uint64_t Peak() const { return FPeak; }
    void ResetPeak() { FPeak = FHeld.load(); }

    // Takes pBytes when they fit within the limit with what is held; otherwise
    // takes nothing and returns false.
    bool TryReserve(std::uint64_t pBytes);
    // Takes pBytes whatever the limit: for memory that is held already.
    void Reserve(std::uint64_t pBytes);
    void Release(std::uint64_t pBytes);

    // The refusal of something that needs pWanted bytes: what is held and the limit.
    QString RefusalText(std::uint64_t pWanted) const;

private:
    void NotePeak(std::uint64_t pHeld);

    std::atomic<std::uint64_t> FLimit;
    std::atomic<std::uint64_t> FHeld { 0 };
    std::atomic<std::uint64_t> FPeak { 0 };
};

// Bytes of a budget held by one user (a request, the table), returned when it
// ends however it ends. Movable, not copyable. Without a budget it holds nothing
// and every growth succeeds.
class TMemoryReservation
{
public:
    TMemoryReservation() = default;
    explicit TMemoryReservation(TMemoryBudget *pBudget)
        : FBudget(pBudget)
    {
    }
    ~TMemoryReservation() { ShrinkTo(0); }
    TMemoryReservation(TMemoryReservation &&pOther) noexcept;
    TMemoryReservation &operator=(TMemoryReservation &&pOther) noexcept;

    TMemoryBudget *Budget() const { return FBudget; }
    std::uint64_t Held() const { return FHeld; }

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
    TMemoryBudget *FBudget = nullptr;
    std::uint64_t FHeld = 0;
};
