#pragma once

// Makes the C library's allocator give large blocks (1 MiB and more) back to the system
// as soon as they are freed, so that the memory of large request bodies leaves the
// process with them. glibc's malloc takes a block of 128 KiB or more from the system on
// its own at first, but raises that threshold to the size of each such block freed (up
// to 32 MiB): after a few large bodies have come and gone, the next ones are carved from
// the heaps of the connection threads, which keep their pages once they are freed.
// Fixing the threshold ends that raise. Smaller blocks (read buffers, the pieces of an
// answer, the texts of small uploads) stay in the heaps, where reusing them costs no page
// faults. Call once at program start, before other threads run. Elsewhere nothing is
// done: the Windows heap already hands blocks this large to the system and back.
void ReturnLargeBlocksOnFree();
