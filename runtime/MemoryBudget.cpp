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

void TMemoryBudget::NotePeak(std::uint64_t pHeld)
{
    std::uint64_t lPeak = FPeak.load();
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
{
}

TMemoryReservation &TMemoryReservation::operator=(TMemoryReservation &&pOther) noexcept
{
    if (this != &pOther) {
        ShrinkTo(0);
        FBudget = pOther.FBudget;
        FHeld = std::exchange(pOther.FHeld, 0);
    }
    return *this;
}

bool TMemoryReservation::GrowTo(std::uint64_t pBytes)
{
    if (pBytes <= FHeld)
        return true;
    if (FBudget && !FBudget->TryReserve(pBytes - FHeld))
        return false;
    FHeld = pBytes;
    return true;
}

void TMemoryReservation::ForceTo(std::uint64_t pBytes)
{
    if (pBytes <= FHeld)
        return;
    if (FBudget)
        FBudget->Reserve(pBytes - FHeld);
    FHeld = pBytes;
}

void TMemoryReservation::ShrinkTo(std::uint64_t pBytes)
{
    if (pBytes >= FHeld)
        return;
    if (FBudget)
        FBudget->Release(FHeld - pBytes);
    FHeld = pBytes;
}

void TMemoryReservation::MoveTo(TMemoryReservation &pOther, std::uint64_t pBytes)
{
    const std::uint64_t lMoved = std::min(pBytes, FHeld);
    FHeld -= lMoved;
    pOther.FHeld += lMoved;
    pOther.ForceTo(pOther.FHeld + (pBytes - lMoved));
}
