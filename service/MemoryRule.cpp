#include "MemoryRule.h"

#include "Base64.h"
#include "Base64Stream.h"
#include "Exception.h"
#include "Memory.h"
#include "Message.h"

#include <algorithm>
#include <limits>

std::uint64_t DefaultMemoryLimit(std::optional<std::uint64_t> pPhysicalMemory)
{
    // Half of the machine: the other half stays for the system, the desktop, the
    // other programs of a laptop and this program's own fixed overhead (Qt, the
    // window, thread stacks; see bench/README.md), so that no flood of uploads
    // brings the system to swapping or to killing a process. The largest single
    // upload is then 3/4 of it (its text, written as the body arrives), 3/8 of the
    // machine. Where the system does not tell its memory, 1 GiB, which a small
    // machine still has.
    if (!pPhysicalMemory)
        return std::uint64_t(1) << 30;
    return *pPhysicalMemory / 2;
}

std::uint64_t MemoryLimit(std::optional<std::uint64_t> pGiven)
{
    return pGiven ? *pGiven : DefaultMemoryLimit(PhysicalMemory());
}

std::uint64_t UploadTextCost(std::uint64_t pSize)
{
    return TBase64::EncodedSize(static_cast<std::size_t>(
        std::min<std::uint64_t>(pSize, std::numeric_limits<std::size_t>::max() / 2)));
}

// A picture stored from the window is held whole with its Base64 text (4 characters
// for 3 bytes) while it is encoded; the table keeps the text afterwards.
std::uint64_t UploadCost(std::uint64_t pSize)
{
    if (pSize > std::numeric_limits<std::uint64_t>::max() / 3)
        return std::numeric_limits<std::uint64_t>::max();
    return pSize + TBase64::EncodedSize(pSize);
}

// A lookup holds one piece (what the connection copies at a time), not a decoded copy
// of the picture. A text of another shape than our encoder writes (none is stored by
// the routes) is decoded whole, and held so.
std::uint64_t LookupCost(const QByteArray &pBase64)
{
    if (TBase64DecodeStream::IsPlain(pBase64))
        return static_cast<std::uint64_t>(cHorseStreamPiece);
    return TBase64::DecodedSizeBound(static_cast<std::size_t>(pBase64.size()));
}

void HoldForStore(TMemoryReservation &pHold, std::uint64_t pSize)
{
    const std::uint64_t lCost = UploadCost(pSize);
    if (!pHold.GrowTo(lCost))
        throw TException(pHold.Budget()->RefusalText(lCost));
}
