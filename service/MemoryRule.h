#pragma once

// The memory rule: how much of the machine the uploads may hold, and what each use
// of an upload holds of that budget (receiving it, storing it from the window, looking
// it up). What a connection holds while it lives, and a request body without a
// receiver, are the server's own costs (web/).

#include "MemoryBudget.h"

#include <cstdint>
#include <optional>

#include <QByteArray>

// The memory budget when none is given on the command line, from the machine's
// physical memory (nullopt: unknown).
std::uint64_t DefaultMemoryLimit(std::optional<std::uint64_t> pPhysicalMemory);
// The limit the program runs with: pGiven (the command line's), else the default for
// this machine.
std::uint64_t MemoryLimit(std::optional<std::uint64_t> pGiven);

// What an upload of pSize bytes holds while its body arrives: its Base64 text, written
// as the bytes come, which the table keeps afterwards.
std::uint64_t UploadTextCost(std::uint64_t pSize);
// What storing pSize bytes from the window holds: the bytes and their Base64 text,
// which the table keeps afterwards.
std::uint64_t UploadCost(std::uint64_t pSize);
// What a lookup of the stored text pBase64 holds while GET /bitmap answers: one piece
// of the decoded bytes for a text our encoder wrote, else the whole decoded size.
std::uint64_t LookupCost(const QByteArray &pBase64);

// The window's check before it reads or decodes anything to store: pHold comes to hold
// UploadCost(pSize), or a TException with the budget's refusal is thrown.
void HoldForStore(TMemoryReservation &pHold, std::uint64_t pSize);
