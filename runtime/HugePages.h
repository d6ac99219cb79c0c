#pragma once

#include <cstddef>

// Asks the system to back pSize bytes at pData, not touched yet, with huge pages where
// it offers them (transparent huge pages on Linux): a large buffer written once from
// start to end then takes one page fault per 2 MiB instead of one per 4 KiB, which is
// most of what filling a fresh buffer costs. Only the whole huge pages inside the range
// are advised; elsewhere, and for small buffers, nothing is done.
void AdviseHugePages(void *pData, std::size_t pSize);
