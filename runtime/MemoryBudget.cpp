/*
 * Counts bytes against a limit with atomics instead of a lock, and lets reservations own shares of
 * that count. A reservation passes its budget only the difference between its old and new size, so
 * its FHeld is what it must give back. Its own fields are plain, so threads may share a budget but
 * not, unguarded, a reservation.
 */
#include "MemoryBudget.h"

#include <algorithm>
#include <utility>

TMemoryBudget::TMemoryBudget(std::uint64_t pLimit)
    : FLimit(pLimit)
{
}

bool TMemoryBudget::TryReserve(std::uint64_t pBytes)
{
    std::uint64_t lHeld = FHeld.load();
    do {
        const std::uint64_t lLimit = FLimit.load();
        // Subtracting avoids the overflow that adding pBytes to lHeld could cause; the first test
        // keeps the subtraction from wrapping after the limit was lowered. With limit 100 and 70
        // held, 40 is refused because only 30 remain. A failed exchange reloads lHeld, and the
        // check runs again.
        if (lHeld > lLimit || pBytes > lLimit - lHeld)
            return false;
    } while (!FHeld.compare_exchange_weak(lHeld, lHeld + pBytes));
    NotePeak(lHeld + pBytes);
    return true;
}

void TMemoryBudget::Reserve(std::uint64_t pBytes)
{
    NotePeak(FHeld.fetch_add(pBytes) + pBytes);
}

void TMemoryBudget::Release(std::uint64_t pBytes)
{
    FHeld.fetch_sub(pBytes);
}

bool TMemoryBudget::CouldFit(std::uint64_t pBytes) const
{
    const std::uint64_t lLimit = FLimit.load();
    const std::uint64_t lStored = FStored.load();
    return lStored <= lLimit && pBytes <= lLimit - lStored;
}

void TMemoryBudget::NotePeak(std::uint64_t pHeld)
{
    std::uint64_t lPeak = FPeak.load();
    // A failed exchange reloads lPeak, so the loop ends once another thread has noted a peak at
    // least as high.
    while (pHeld > lPeak && !FPeak.compare_exchange_weak(lPeak, pHeld)) { }
}

namespace {

QString BytesText(std::uint64_t pBytes)
{
    return QStringLiteral("%1 bytes (%2 MiB)")
        .arg(pBytes)
        .arg(static_cast<double>(pBytes) / (1024.0 * 1024.0), 0, 'f', 1);
}

} // namespace

QString TMemoryBudget::RefusalText(std::uint64_t pWanted) const
{
    return QStringLiteral("Not enough memory for this request: it needs %1, %2 are held of a "
                          "limit of %3. Try again when uploads have been deleted or fewer "
                          "requests are running.")
        .arg(BytesText(pWanted), BytesText(Held()), BytesText(Limit()));
}

TMemoryReservation::TMemoryReservation(TMemoryReservation &&pOther) noexcept
    : FBudget(pOther.FBudget)
    , FHeld(std::exchange(pOther.FHeld, 0))
    , FStored(pOther.FStored)
{
}

TMemoryReservation &TMemoryReservation::operator=(TMemoryReservation &&pOther) noexcept
{
    if (this != &pOther) {
        // Must come before FBudget is replaced, so that the bytes return to the budget they came
        // from.
        ShrinkTo(0);
        FBudget = pOther.FBudget;
        FHeld = std::exchange(pOther.FHeld, 0);
        FStored = pOther.FStored;
    }
    return *this;
}

bool TMemoryReservation::GrowTo(std::uint64_t pBytes)
{
    if (pBytes <= FHeld)
        return true;
    if (FBudget && !FBudget->TryReserve(pBytes - FHeld))
        return false;
    NoteStored(pBytes - FHeld, true);
    FHeld = pBytes;
    return true;
}

void TMemoryReservation::ForceTo(std::uint64_t pBytes)
{
    if (pBytes <= FHeld)
        return;
    if (FBudget)
        FBudget->Reserve(pBytes - FHeld);
    NoteStored(pBytes - FHeld, true);
    FHeld = pBytes;
}

void TMemoryReservation::ShrinkTo(std::uint64_t pBytes)
{
    if (pBytes >= FHeld)
        return;
    // Leaves the stored count before the held one, the reverse of GrowTo, so that Stored() does
    // not run ahead of Held().
    NoteStored(FHeld - pBytes, false);
    if (FBudget)
        FBudget->Release(FHeld - pBytes);
    FHeld = pBytes;
}

void TMemoryReservation::MoveTo(TMemoryReservation &pOther, std::uint64_t pBytes)
{
    // Holding 10 and asked to move 15, this gives its 10 without touching the budget's held count,
    // and ForceTo below reserves the other 5.
    const std::uint64_t lMoved = std::min(pBytes, FHeld);
    NoteStored(lMoved, false);
    FHeld -= lMoved;
    pOther.NoteStored(lMoved, true);
    pOther.FHeld += lMoved;
    pOther.ForceTo(pOther.FHeld + (pBytes - lMoved));
}

void TMemoryReservation::NoteStored(std::uint64_t pBytes, bool pAdd)
{
    if (!FStored || !FBudget || pBytes == 0)
        return;
    if (pAdd)
        FBudget->Store(pBytes);
    else
        FBudget->Unstore(pBytes);
}
