#include "HugePages.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

void AdviseHugePages(void *pData, std::size_t pSize)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t cHugePage = 2 * 1024 * 1024;
    const auto lStart = reinterpret_cast<std::uintptr_t>(pData);
    const std::uintptr_t lFirst = (lStart + cHugePage - 1) & ~(cHugePage - 1);
    const std::uintptr_t lEnd = (lStart + pSize) & ~(cHugePage - 1);
    // A refusal (no such support in this kernel) leaves ordinary pages, which work.
    if (lEnd > lFirst)
        madvise(reinterpret_cast<void *>(lFirst), lEnd - lFirst, MADV_HUGEPAGE);
#else
    (void)pData;
    (void)pSize;
#endif
}
