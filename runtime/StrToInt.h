#pragma once

#include <cstdint>
#include <optional>

#include <QString>

// The string-to-integer conversion used for the port field and for route
// parameters: leading blanks are skipped, an optional "+" or "-" follows, then
// either decimal digits whose value fits a signed 32-bit integer, or up to eight
// significant hexadecimal digits after "$", "x", "X", "0x" or "0X" (read as an
// unsigned 32-bit pattern, so "$FFFFFFFF" is -1). Nothing may follow the number.
// Our own, not std::from_chars or QString::toInt: neither takes "$" and "x"
// prefixes nor reads eight hexadecimal digits as a signed pattern.
std::optional<int32_t> TryStrToInt(const QString &pText);

// As TryStrToInt; on failure throws TException "'<text>' is not a valid integer value".
int32_t StrToInt(const QString &pText);
