#include "Allocator.h"

// Any C library header says which C library this is (__GLIBC__), <malloc.h> not everywhere.
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

void ReturnLargeBlocksOnFree()
{
#if defined(__GLIBC__)
    // Above the 256 KiB pieces that answers are written in and the 64 KiB read buffers,
    // which come and go with every request and are best reused from the heaps.
    constexpr int cLargeBlock = 1024 * 1024;
    // A threshold set here is fixed: glibc no longer raises it after large frees.
    mallopt(M_MMAP_THRESHOLD, cLargeBlock);
#endif
}
