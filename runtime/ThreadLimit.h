#pragma once

#include <cstdint>
#include <optional>

// How many threads the system lets this program have at most (the smaller of the
// system-wide and the per-user limit where the system has both); nullopt where it
// does not say.
std::optional<std::uint64_t> SystemThreadLimit();
