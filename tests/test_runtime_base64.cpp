/*
 * Checks the Base64 codec and the piecewise encoder against two plain reference functions, fixed
 * vectors and Qt's own encoder. Small wrappers run a text or a body through either the dispatched
 * entry points or the scalar routines, so one expected value can judge both paths. Where a test
 * needs arbitrary bytes it draws them from a generator with a fixed seed, so a failing input comes
 * back on the next run. The encoder tests then feed one body in differently cut pieces with
 * different amounts of reserved room, and compare the finished text with the codec's whole-body
 * result.
 */
#include "Base64.h"
#include "Base64Detail.h"
#include "Base64Encoder.h"

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <QByteArray>

#include <gtest/gtest.h>

namespace {

// A character's index is its six-bit value. The array also ends in a NUL, which strchr finds like
// any other character, so code searching it has to treat the NUL separately.
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The definitions, written as plainly as possible, to hold the codec against.
std::string ReferenceEncode(const std::vector<uint8_t> &pBytes)
{
    std::string lText;
    size_t lIndex = 0;
    // Adding to the index rather than subtracting from the size keeps the unsigned arithmetic from
    // wrapping for bodies shorter than three bytes.
    for (; lIndex + 3 <= pBytes.size(); lIndex += 3) {
        // "foo" gives 0x666F6F, which the four shifts cut into 25, 38, 61 and 47: "Zm9v".
        const uint32_t lGroup = pBytes[lIndex] << 16 | pBytes[lIndex + 1] << 8 | pBytes[lIndex + 2];
        for (int lShift = 18; lShift >= 0; lShift -= 6)
            lText += kAlphabet[(lGroup >> lShift) & 63];
    }
    // One byte over fills one character and two bits of the next, the other four being zero: "f"
    // gives 25 and 32, hence "Zg==".
    if (pBytes.size() - lIndex == 1) {
        const uint32_t lGroup = pBytes[lIndex] << 16;
        lText += kAlphabet[lGroup >> 18];
        lText += kAlphabet[(lGroup >> 12) & 63];
        lText += "==";
    } else if (pBytes.size() - lIndex == 2) {
        // Two bytes over are 16 bits, so the third character carries four of them and two zero
        // bits: "fo" ends in index 60, hence "Zm8=".
        const uint32_t lGroup = pBytes[lIndex] << 16 | pBytes[lIndex + 1] << 8;
        lText += kAlphabet[lGroup >> 18];
        lText += kAlphabet[(lGroup >> 12) & 63];
        lText += kAlphabet[(lGroup >> 6) & 63];
        lText += "=";
    }
    return lText;
}

// Keeps one running bit count over the whole text. Padding is skipped like any other foreign
// character and does not start a new group, so data after a '=' continues the bits before it.
// Fewer than eight bits left at the end are dropped, which is why a lone "Q" gives nothing.
std::vector<uint8_t> ReferenceDecode(const std::string &pText)
{
    std::vector<uint8_t> lBytes;
    uint32_t lBits = 0;
    int lCount = 0;
    for (const char lChar : pText) {
        // Without the test for NUL, strchr would return the array's terminator and the character
        // would count as value 64.
        const char *lFound = lChar == '\0' ? nullptr : std::strchr(kAlphabet, lChar);
        if (lFound == nullptr)
            continue;
        // At most 12 bits are waiting after a character is added, so the 24-bit mask drops nothing
        // that is still needed; it only keeps old bits from piling up.
        lBits = (lBits << 6 | uint32_t(lFound - kAlphabet)) & 0xFFFFFF;
        lCount += 6;
        if (lCount >= 8) {
            lCount -= 8;
            // The cast cuts off the bits above the byte, which earlier passes have already given
            // out.
            lBytes.push_back(uint8_t(lBits >> lCount));
        }
    }
    return lBytes;
}

// The codec's result in buffers of exactly the promised size, so that the
// sanitizers see any write beyond it.
enum class TPath { Dispatched, Scalar };

std::string Encode(const std::vector<uint8_t> &pBytes, TPath pPath = TPath::Dispatched)
{
    std::vector<uint8_t> lSource(pBytes);
    std::vector<char> lText(TBase64::EncodedSize(lSource.size()));
    if (pPath == TPath::Scalar)
        TBase64::Detail::EncodeScalar(lSource.data(), lSource.size(), lText.data());
    else
        TBase64::Encode(lSource.data(), lSource.size(), lText.data());
    return std::string(lText.begin(), lText.end());
}

std::vector<uint8_t> Decode(const std::string &pText, TPath pPath = TPath::Dispatched)
{
    // The copy leaves out the terminator that a std::string keeps after its text, so a read one
    // past the end leaves the buffer too.
    std::vector<char> lSource(pText.begin(), pText.end());
    std::vector<uint8_t> lBytes(TBase64::DecodedSizeBound(lSource.size()));
    const size_t lSize = pPath == TPath::Scalar
        ? TBase64::Detail::DecodeScalar(lSource.data(), lSource.size(), lBytes.data())
        : TBase64::Decode(lSource.data(), lSource.size(), lBytes.data());
    EXPECT_LE(lSize, lBytes.size());
    // The buffer was sized for the upper bound; what is compared later must be just the bytes the
    // decoder reported.
    lBytes.resize(lSize);
    return lBytes;
}

// Takes one draw per byte and keeps its low eight bits, so adding or reordering calls on a shared
// generator changes the data of those that follow.
std::vector<uint8_t> RandomBytes(std::mt19937 &pRandom, size_t pSize)
{
    std::vector<uint8_t> lBytes(pSize);
    for (auto &lByte : lBytes)
        lByte = uint8_t(pRandom());
    return lBytes;
}

std::vector<uint8_t> Bytes(std::initializer_list<int> pValues)
{
    std::vector<uint8_t> lBytes;
    for (const int lValue : pValues)
        lBytes.push_back(uint8_t(lValue));
    return lBytes;
}

std::vector<uint8_t> Bytes(const std::string &pText)
{
    return std::vector<uint8_t>(pText.begin(), pText.end());
}

} // namespace

TEST(Base64Test, Sizes)
{
    EXPECT_EQ(TBase64::EncodedSize(0), 0u);
    EXPECT_EQ(TBase64::EncodedSize(1), 4u);
    EXPECT_EQ(TBase64::EncodedSize(3), 4u);
    EXPECT_EQ(TBase64::EncodedSize(4), 8u);
    // A character carries six bits, so the bound has to allow at least that many whole bytes: 7
    // characters are 42 bits, hence 5 bytes.
    for (size_t lSize = 0; lSize < 100; ++lSize)
        EXPECT_GE(TBase64::DecodedSizeBound(lSize), lSize * 6 / 8);
}

TEST(Base64Test, Rfc4648Vectors)
{
    const std::pair<std::string, std::string> kCases[] = {
        { "", "" },
        { "f", "Zg==" },
        { "fo", "Zm8=" },
        { "foo", "Zm9v" },
        { "foob", "Zm9vYg==" },
        { "fooba", "Zm9vYmE=" },
        { "foobar", "Zm9vYmFy" },
    };
    for (const auto &[lBytes, lText] : kCases) {
        EXPECT_EQ(Encode(Bytes(lBytes)), lText);
        EXPECT_EQ(Encode(Bytes(lBytes), TPath::Scalar), lText);
        EXPECT_EQ(Decode(lText), Bytes(lBytes));
        EXPECT_EQ(Decode(lText, TPath::Scalar), Bytes(lBytes));
    }
}

TEST(Base64Test, DecodeSkipsCharactersOutsideTheAlphabet)
{
    const std::string kLine76 = std::string(76, 'Q');
    // "QQ==QQ==" shows that padding does not end the data: four times the value 16 makes the 24
    // bits 0x410410, so three bytes come out rather than 0x41 twice. The last case passes its
    // length because a string built from the bare literal would end at the leading NUL.
    const std::pair<std::string, std::vector<uint8_t>> kCases[] = {
        { "", {} },
        { "QQ", Bytes({ 0x41 }) },
        { "QQ==", Bytes({ 0x41 }) },
        { "Q", {} },
        { "Q===", {} },
        { "====", {} },
        { "   ", {} },
        { "\r\n\t ", {} },
        { "QQ==QQ==", Bytes({ 0x41, 0x04, 0x10 }) },
        { "Q Q = =", Bytes({ 0x41 }) },
        { "Zm9v\r\nYmFy", Bytes("foobar") },
        { "Z=m=9=v=Y=m=F=y", Bytes("foobar") },
        { "Zm9vYmFy\x80\xFF", Bytes("foobar") },
        { std::string("\x00Zm9v", 5), Bytes("foo") },
    };
    for (const auto &[lText, lBytes] : kCases) {
        SCOPED_TRACE(lText);
        EXPECT_EQ(Decode(lText), lBytes);
        EXPECT_EQ(Decode(lText, TPath::Scalar), lBytes);
        EXPECT_EQ(Decode(lText), ReferenceDecode(lText));
    }
    // The prefix is not recognised as such: its 19 alphabet characters decode as data and, not
    // being a multiple of four, shift the picture's bits as well. The test asks for agreement with
    // the reference, not for a PNG.
    const std::string lDataUri = "data:image/png;base64,iVBORw0KGgo=";
    EXPECT_EQ(Decode(lDataUri), ReferenceDecode(lDataUri));
}

TEST(Base64Test, DecodesTextWithLineBreaksEvery76Characters)
{
    std::mt19937 lRandom(76);
    const auto lBytes = RandomBytes(lRandom, 10000);
    const std::string lText = Encode(lBytes);
    std::string lWrapped;
    // 10000 bytes make 13336 characters, so the last line has 36; substr shortens it by itself.
    // Since 76 is 19 groups of four, these breaks fall between groups.
    for (size_t lIndex = 0; lIndex < lText.size(); lIndex += 76)
        lWrapped += lText.substr(lIndex, 76) + "\r\n";
    EXPECT_EQ(Decode(lWrapped), lBytes);
    EXPECT_EQ(Decode(lWrapped, TPath::Scalar), lBytes);
}

TEST(Base64Test, RoundTripsEveryLengthAndOffset)
{
    std::mt19937 lRandom(1);
    for (size_t lSize = 0; lSize <= 320; ++lSize) {
        SCOPED_TRACE(lSize);
        const auto lBytes = RandomBytes(lRandom, lSize);
        // The text comes from the reference, so a fault in the encoder cannot hide one in the
        // decoder by cancelling it out.
        const std::string lText = ReferenceEncode(lBytes);
        ASSERT_EQ(Encode(lBytes), lText);
        ASSERT_EQ(Encode(lBytes, TPath::Scalar), lText);
        ASSERT_EQ(Decode(lText), lBytes);
        ASSERT_EQ(Decode(lText, TPath::Scalar), lBytes);
        // Unpadded, as when the padding has been cut off.
        const std::string lBare = lText.substr(0, lText.find('='));
        // For lengths divisible by three there is no '=', find returns npos and substr keeps the
        // whole text.
        ASSERT_EQ(Decode(lBare), lBytes);
    }
}

TEST(Base64Test, UnalignedBuffers)
{
    std::mt19937 lRandom(2);
    const auto lBytes = RandomBytes(lRandom, 200);
    const std::string lText = ReferenceEncode(lBytes);
    // Thirty-two consecutive offsets reach every alignment modulo 32, wherever the allocator
    // places the buffers.
    for (size_t lOffset = 0; lOffset < 32; ++lOffset) {
        std::vector<uint8_t> lSource(lOffset);
        lSource.insert(lSource.end(), lBytes.begin(), lBytes.end());
        std::vector<char> lOut(lOffset + lText.size());
        TBase64::Encode(lSource.data() + lOffset, lBytes.size(), lOut.data() + lOffset);
        EXPECT_EQ(std::string(lOut.begin() + lOffset, lOut.end()), lText);

        std::string lShifted = std::string(lOffset, '\0') + lText;
        std::vector<uint8_t> lDecoded(lOffset + TBase64::DecodedSizeBound(lText.size()));
        const size_t lSize
            = TBase64::Decode(lShifted.data() + lOffset, lText.size(), lDecoded.data() + lOffset);
        EXPECT_EQ(
            std::vector<uint8_t>(lDecoded.begin() + lOffset, lDecoded.begin() + lOffset + lSize),
            lBytes);
    }
}

TEST(Base64Test, RoundTripsMegabytes)
{
    std::mt19937 lRandom(3);
    // The size leaves one byte over after the groups of three, so the long run also ends in "==".
    const auto lBytes = RandomBytes(lRandom, 3 * 1024 * 1024 + 7);
    const std::string lText = Encode(lBytes);
    ASSERT_EQ(lText, ReferenceEncode(lBytes));
    ASSERT_EQ(Decode(lText), lBytes);
    ASSERT_EQ(Decode(lText, TPath::Scalar), lBytes);
}

// Every byte value at every position of a block that the vector path would
// take whole: the classification must match the alphabet exactly.
TEST(Base64Test, EveryByteAtEveryPositionOfABlock)
{
    std::mt19937 lRandom(4);
    const std::string lText = Encode(RandomBytes(lRandom, 72)); // 96 characters
    for (size_t lPosition = 0; lPosition < 64; ++lPosition) {
        for (int lValue = 0; lValue < 256; ++lValue) {
            // Starts from the unchanged text each time, so exactly one position differs. A value
            // outside the alphabet shortens the data and moves all bits behind it, so a wrong
            // classification shows up in the bytes that follow.
            std::string lChanged = lText;
            lChanged[lPosition] = char(lValue);
            const auto lExpected = ReferenceDecode(lChanged);
            ASSERT_EQ(Decode(lChanged), lExpected) << lPosition << " " << lValue;
            ASSERT_EQ(Decode(lChanged, TPath::Scalar), lExpected) << lPosition << " " << lValue;
        }
    }
    // Stands after the loops so that the comparisons have run in any case; without AVX2 the test
    // is reported as skipped instead of passed.
    if (!TBase64::Detail::HasAvx2())
        GTEST_SKIP() << "no AVX2 here: the block went through the scalar path only, the "
                        "vector path's classification was not tested";
}

TEST(Base64Test, RandomJunkAtRandomPlaces)
{
    std::mt19937 lRandom(5);
    std::string lJunk;
    for (int lValue = 0; lValue < 256; ++lValue) {
        // Zero is tested first because strchr would find it as the terminator and leave NUL out of
        // the junk. The result is 192 characters, '=' among them.
        if (lValue == 0 || std::strchr(kAlphabet, lValue) == nullptr)
            lJunk += char(lValue);
    }
    for (int lRound = 0; lRound < 3000; ++lRound) {
        const size_t lSize = lRound < 2900 ? lRandom() % 400 : lRandom() % 100000;
        std::string lText = Encode(RandomBytes(lRandom, lSize));
        // From no junk to a lot of it.
        const size_t lInserts = lRandom() % (lText.size() / (1 + lRandom() % 64) + 2);
        // The 2 added to the modulus above keeps it from being zero and lets even an empty text
        // receive one insert.
        for (size_t lIndex = 0; lIndex < lInserts; ++lIndex) {
            const size_t lWhere = lRandom() % (lText.size() + 1);
            // Mostly a single character, but about one time in eight a run of 1 to 40, which can
            // outlast a 32-byte vector.
            const size_t lRun = 1 + (lRandom() % 8 == 0 ? lRandom() % 40 : 0);
            std::string lInsert;
            for (size_t lChar = 0; lChar < lRun; ++lChar)
                lInsert += lRandom() % 3 == 0 ? '=' : lJunk[lRandom() % lJunk.size()];
            lText.insert(lWhere, lInsert);
        }
        // Sometimes also drop a character, so that groups no longer line up.
        if (!lText.empty() && lRandom() % 2 == 0)
            lText.erase(lRandom() % lText.size(), 1);
        // Worked out after the changes, since a dropped alphabet character alters the bytes
        // themselves and not just the text.
        const auto lExpected = ReferenceDecode(lText);
        ASSERT_EQ(Decode(lText), lExpected) << "round " << lRound;
        ASSERT_EQ(Decode(lText, TPath::Scalar), lExpected) << "round " << lRound;
    }
}

TEST(Base64Test, QByteArrayForms)
{
    // QByteArray compares a null and an empty array as equal, so these lines ask for no bytes, not
    // for a particular one of the two.
    EXPECT_EQ(TBase64::Encode(QByteArrayView()), QByteArray());
    EXPECT_EQ(TBase64::Decode(QByteArrayView()), QByteArray());
    EXPECT_EQ(TBase64::Encode(QByteArray("foobar")), QByteArray("Zm9vYmFy"));
    EXPECT_EQ(TBase64::Decode(QByteArray("Zm9v YmE=")), QByteArray("fooba"));
    EXPECT_EQ(TBase64::Decode(QByteArray("====")), QByteArray());

    std::mt19937 lRandom(6);
    QByteArray lBytes(100000, Qt::Uninitialized);
    for (char &lByte : lBytes)
        lByte = char(lRandom());
    EXPECT_EQ(TBase64::Encode(lBytes), lBytes.toBase64());
    EXPECT_EQ(TBase64::Decode(lBytes.toBase64()), lBytes);
    // Qt's own encoder with line breaks taken out and put back in other places.
    EXPECT_EQ(TBase64::Decode(lBytes.toBase64().replace('A', "\nA")), lBytes);
}

// The piecewise encoder writes the same text as the whole-body encoder, wherever the
// pieces are cut: bodies of 0 to 4 bytes, and longer ones cut at every offset around
// a group (three pieces: before, across and after the cut points), with and without
// room taken up front (exact, too small and none).
TEST(Base64EncoderTest, PiecesGiveTheWholeBodysText)
{
    std::vector<std::string> lBodies;
    // The explicit length carries the NUL at the second place into the body; the prefixes cover
    // no, one and two bytes left over.
    for (std::size_t lSize = 0; lSize <= 4; ++lSize)
        lBodies.emplace_back(std::string("\xFF\x00\xFB\x10", lSize));
    lBodies.emplace_back("0123456789ab");
    lBodies.emplace_back(std::string(100, '\xAB') + "xyz");
    for (const std::string &lBody : lBodies) {
        const QByteArray lExpected = TBase64::Encode(QByteArrayView(lBody.data(), lBody.size()));
        for (const std::size_t lReserve : { lBody.size(), std::size_t(1), std::size_t(0) }) {
            // The cuts may coincide or lie at either end, so empty pieces are put as well. With
            // cuts at 1 and 2, three separate pieces contribute to the first group, and the
            // encoder must carry its unfinished bytes across two calls.
            for (std::size_t lCut1 = 0; lCut1 <= lBody.size() && lCut1 <= 8; ++lCut1) {
                for (std::size_t lCut2 = lCut1; lCut2 <= lBody.size() && lCut2 <= lCut1 + 5;
                     ++lCut2) {
                    SCOPED_TRACE(testing::Message() << "size " << lBody.size() << ", cuts " << lCut1
                                                    << ", " << lCut2 << ", room " << lReserve);
                    TBase64Encoder lEncoder;
                    if (lReserve > 0)
                        lEncoder.Reserve(lReserve);
                    lEncoder.Put(lBody.data(), lCut1);
                    lEncoder.Put(lBody.data() + lCut1, lCut2 - lCut1);
                    lEncoder.Put(lBody.data() + lCut2, lBody.size() - lCut2);
                    EXPECT_EQ(lEncoder.Received(), lBody.size());
                    const QByteArray lText = lEncoder.Finish();
                    EXPECT_EQ(lText, lExpected);
                    EXPECT_EQ(lText.size(), lExpected.size());
                }
            }
        }
    }
}

// One byte at a time, then a large body after Finish: the encoder starts again empty.
TEST(Base64EncoderTest, ByteByByteAndReuse)
{
    std::mt19937 lRandom(7);
    std::string lBody(10007, '\0');
    for (char &lChar : lBody)
        lChar = static_cast<char>(lRandom());
    TBase64Encoder lEncoder;
    // The address is that of the loop's own copy, gone after the pass, so Put has to take the byte
    // in before it returns.
    for (const char lChar : lBody)
        lEncoder.Put(&lChar, 1);
    EXPECT_EQ(lEncoder.Finish(), TBase64::Encode(QByteArrayView(lBody.data(), lBody.size())));
    const std::string lLarge(5 * 1024 * 1024 + 1, 'q'); // large enough for huge pages
    lEncoder.Reserve(lLarge.size());
    // 1000 bytes leave one over, so the large second piece starts in the middle of a group. Bytes
    // or counts left from the first body would show in the text compared below.
    lEncoder.Put(lLarge.data(), 1000);
    lEncoder.Put(lLarge.data() + 1000, lLarge.size() - 1000);
    EXPECT_EQ(lEncoder.Finish(), TBase64::Encode(QByteArrayView(lLarge.data(), lLarge.size())));
}

// The room the encoder takes is what its owner accounts for: Reserve allocates the text
// of the bytes reserved exactly, in steps as an upload's budget grows, and the finished
// text keeps no room beyond its length, however it grew (in steps, by its own growth
// while pieces came without room, or reserved beyond what came).
TEST(Base64EncoderTest, RoomIsExactlyWhatWasReservedAndTheTextKeepsNone)
{
    const std::string lBody(3 * 1024 * 1024 + 2, 'r');
    const struct
    {
        const char *Name;
        std::vector<std::size_t> Steps; // the room reserved before each piece of 256 KiB
    } lCases[] = {
        { "steps of half again",
            { 65536, 98304, 147456, 221184, 331776, 497664, 746496, 1119744, 1679616, 2519424,
                lBody.size() } },
        { "no room: its own growth", {} },
        { "room beyond what came", { 2 * lBody.size() } },
    };
    for (const auto &lCase : lCases) {
        SCOPED_TRACE(lCase.Name);
        TBase64Encoder lEncoder;
        constexpr std::size_t cPiece = 256 * 1024;
        std::size_t lStep = 0;
        for (std::size_t lDone = 0; lDone < lBody.size(); lDone += cPiece) {
            const std::size_t lSize = std::min(cPiece, lBody.size() - lDone);
            // Passes over steps too small for what will have arrived after this piece. The first
            // piece needs 262144 bytes and so goes straight to 331776; the second needs 524288 and
            // takes 746496. A step that still suffices is reserved again unchanged, and an empty
            // list never calls Reserve.
            while (lStep < lCase.Steps.size() && lCase.Steps[lStep] < lDone + lSize)
                ++lStep;
            if (lStep < lCase.Steps.size())
                lEncoder.Reserve(lCase.Steps[lStep]);
            lEncoder.Put(lBody.data() + lDone, lSize);
        }
        const QByteArray lText = lEncoder.Finish();
        EXPECT_EQ(lText, TBase64::Encode(QByteArrayView(lBody.data(), lBody.size())));
        // Equality here means the spare room is gone even when twice the body was reserved.
        EXPECT_EQ(lText.capacity(), lText.size());
    }
    // Room reserved after the first piece, for exactly the body.
    for (const std::size_t lSize : { std::size_t(1000), std::size_t(700001) }) {
        SCOPED_TRACE(lSize);
        TBase64Encoder lEncoder;
        lEncoder.Put(lBody.data(), 3);
        // The amount is the total of the body, including the three bytes already put, not room in
        // addition to them.
        lEncoder.Reserve(lSize);
        lEncoder.Put(lBody.data(), lSize - 3);
        const QByteArray lText = lEncoder.Finish();
        // 1000 bytes give 1336 characters and 700001 give 933336.
        EXPECT_EQ(static_cast<std::size_t>(lText.size()), TBase64::EncodedSize(lSize));
        EXPECT_EQ(lText.capacity(), lText.size());
    }
}
