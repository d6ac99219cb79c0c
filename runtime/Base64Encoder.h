#pragma once

#include <cstddef>
#include <cstdint>

#include <QByteArray>

// Encodes bytes that arrive in pieces (a request body as the socket brings it), so that
// the text is written while the rest is still on its way and the bytes are never held
// whole: each piece's whole three-byte groups are encoded at once, and at most two
// bytes wait for the next piece. The text is the same as TBase64::Encode of all the
// pieces together.
class TBase64Encoder
{
public:
    // Room for the text of pSize bytes in all, allocated exactly and at once (the text
    // still grows past it, by half again, if more comes). Large room asks for huge pages
    // (AdviseHugePages).
    void Reserve(std::uint64_t pSize);
    void Put(const char *pData, std::size_t pSize);
    // Encodes what waits, with its padding, and hands the whole text over, with no room
    // beyond its length; the encoder is empty afterwards.
    QByteArray Finish();
    // The bytes put since the start (or the last Finish).
    std::uint64_t Received() const { return FReceived; }

private:
    // Makes room for pChars more characters after FLength.
    void Grow(std::size_t pChars);
    // Room for pRoom characters in all, exactly.
    void GrowTo(std::size_t pRoom);

    QByteArray FText; // its size is its room; FLength characters are written
    std::size_t FLength = 0;
    std::uint8_t FCarry[3] {}; // a group being completed
    std::size_t FCarried = 0;
    std::uint64_t FReceived = 0;
};
