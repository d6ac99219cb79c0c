#pragma once

#include <cstdint>
#include <optional>

// The physical memory of the machine in bytes; nullopt where the system does not
// say (then nothing is bounded by it).
std::optional<std::uint64_t> PhysicalMemory();
