// The string-to-integer rules, the exception type, the memory budget and the
// Base64 stream that decodes as it is read.
#include "Base64.h"
#include "Base64Stream.h"
#include "Exception.h"
#include "ListenBacklog.h"
#include "Memory.h"
#include "MemoryBudget.h"
#include "ProgramFile.h"
#include "StrToInt.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

TEST(StrToIntTest, ConvertsTheAcceptedForms)
{
    const struct
    {
        const char *Text;
        std::optional<int32_t> Value;
    } lCases[] = {
        { "9000", 9000 },
        { "  9000", 9000 },
        { "+7", 7 },
        { "-3", -3 },
        { "007", 7 },
        { "$2328", 9000 },
        { "0x1F", 31 },
        { "0X1f", 31 },
        { "x1F", 31 },
        { "X1F", 31 },
        { "-$10", -16 },
        { "$FFFFFFFF", -1 },
        { "$000000001", 1 },
        { "2147483647", 2147483647 },
        { "-2147483648", INT32_MIN },
        { "2147483648", std::nullopt },
        { "-2147483649", std::nullopt },
        { "$100000000", std::nullopt },
        { "99999999999", std::nullopt },
        { "", std::nullopt },
        { " ", std::nullopt },
        { "abc", std::nullopt },
        { "9000 ", std::nullopt },
        { "9 000", std::nullopt },
        { "+", std::nullopt },
        { "$", std::nullopt },
        { "0x", std::nullopt },
        { "1F", std::nullopt },
        { "\t9000", std::nullopt },
        { "--1", std::nullopt },
    };
    for (const auto &lCase : lCases) {
        SCOPED_TRACE(lCase.Text);
        EXPECT_EQ(TryStrToInt(QString::fromUtf8(lCase.Text)), lCase.Value);
    }
}

TEST(StrToIntTest, FailureNamesTheText)
{
    const struct
    {
        const char *Text;
        const char *Message;
    } lCases[] = {
        { "abc", "'abc' is not a valid integer value" },
        { "", "'' is not a valid integer value" },
        { "não", "'não' is not a valid integer value" },
    };
    for (const auto &lCase : lCases) {
        try {
            StrToInt(QString::fromUtf8(lCase.Text));
            ADD_FAILURE() << "no error for " << lCase.Text;
        } catch (const TException &lError) {
            EXPECT_EQ(lError.Message(), QString::fromUtf8(lCase.Message));
        }
    }
}

TEST(ExceptionTest, MessageKeepsEveryCharacter)
{
    // A message may quote a client's input, which can hold a NUL character
    // (GET /base64/%00x) or characters beyond Latin-1.
    const QString lCases[] = {
        QStringLiteral("The id param '") + QChar(0)
            + QStringLiteral("x' is not valid a integer type."),
        QStringLiteral("Código [7] não localizado."),
        QString(),
    };
    for (const QString &lMessage : lCases) {
        const TException lError(lMessage);
        EXPECT_EQ(lError.Message(), lMessage);
        const std::exception &lBase = lError;
        EXPECT_EQ(ExceptionMessage(lBase), lMessage);
    }
    EXPECT_EQ(ExceptionMessage(std::runtime_error("plain")), QStringLiteral("plain"));
}

// Linux (sysconf) and Windows (GlobalMemoryStatusEx) both tell the machine's memory, which
// the default budget is half of: a machine of 64 MiB to 1 PiB.
TEST(PhysicalMemoryTest, LinuxAndWindowsTellIt)
{
#if defined(Q_OS_LINUX) || defined(Q_OS_WIN)
    const std::optional<std::uint64_t> lMemory = PhysicalMemory();
    ASSERT_TRUE(lMemory.has_value());
    EXPECT_GE(*lMemory, std::uint64_t(64) << 20);
    EXPECT_LE(*lMemory, std::uint64_t(1) << 50);
#else
    GTEST_SKIP() << "this system may not tell its memory";
#endif
}

// The program's file as the system tells it, before any application exists, is the one Qt
// names once it exists, whatever the first argument says.
TEST(ProgramFileTest, SystemTellsTheRunningProgram)
{
#if defined(Q_OS_LINUX) || defined(Q_OS_WIN)
    const QString lExpected
        = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
    for (const char *lArgv0 : { static_cast<const char *>(nullptr), "", "elsewhere/Other" }) {
        SCOPED_TRACE(lArgv0 ? lArgv0 : "null");
        EXPECT_EQ(QFileInfo(ProgramFilePath(lArgv0)).canonicalFilePath(), lExpected);
    }
#else
    GTEST_SKIP() << "this system may not tell the program's file";
#endif
}

// listen() is given the running system's maximum, which on Linux is its current setting,
// not the SOMAXCONN of the headers the program was built with.
TEST(ListenBacklogTest, IsTheRunningSystemsMaximum)
{
    const int lBacklog = SystemListenBacklog();
    EXPECT_GT(lBacklog, 0);
#if defined(Q_OS_LINUX)
    std::ifstream lSetting("/proc/sys/net/core/somaxconn");
    long long lMaximum = 0;
    if (!(lSetting >> lMaximum) || lMaximum <= 0)
        GTEST_SKIP() << "this system does not show net.core.somaxconn";
    EXPECT_EQ(lBacklog, std::min<long long>(lMaximum, INT_MAX));
#endif
}

TEST(MemoryBudgetTest, ReservesWithinTheLimitAndGivesBack)
{
    TMemoryBudget lBudget(100);
    {
        TMemoryReservation lFirst(&lBudget);
        EXPECT_TRUE(lFirst.GrowTo(60));
        EXPECT_TRUE(lFirst.GrowTo(40)); // holds at least 40 already
        EXPECT_EQ(lFirst.Held(), 60u);
        TMemoryReservation lSecond(&lBudget);
        EXPECT_FALSE(lSecond.GrowTo(41));
        EXPECT_EQ(lSecond.Held(), 0u);
        EXPECT_TRUE(lSecond.GrowTo(40));
        EXPECT_EQ(lBudget.Held(), 100u);
        EXPECT_FALSE(lBudget.TryReserve(1));
        // What is held already is counted whatever the limit.
        lSecond.ForceTo(70);
        EXPECT_EQ(lBudget.Held(), 130u);
        EXPECT_EQ(lBudget.Peak(), 130u);
        // Handing over keeps the total; what the giver lacks is added.
        TMemoryReservation lTaker(&lBudget);
        lFirst.MoveTo(lTaker, 50);
        EXPECT_EQ(lFirst.Held(), 10u);
        lFirst.MoveTo(lTaker, 30);
        EXPECT_EQ(lFirst.Held(), 0u);
        EXPECT_EQ(lTaker.Held(), 80u);
        EXPECT_EQ(lBudget.Held(), 150u);
        lTaker.ShrinkTo(5);
        EXPECT_EQ(lBudget.Held(), 75u);
        TMemoryReservation lMoved(std::move(lTaker));
        EXPECT_EQ(lMoved.Held(), 5u);
    }
    EXPECT_EQ(lBudget.Held(), 0u);
    // A limit lowered below what is held takes nothing back.
    EXPECT_TRUE(lBudget.TryReserve(100));
    lBudget.SetLimit(10);
    EXPECT_EQ(lBudget.Held(), 100u);
    EXPECT_FALSE(lBudget.TryReserve(0 + 1));
    lBudget.Release(100);
    EXPECT_TRUE(lBudget.TryReserve(10));
    // Without a budget, growth always succeeds.
    TMemoryReservation lFree;
    EXPECT_TRUE(lFree.GrowTo(~std::uint64_t(0)));
}

TEST(MemoryBudgetTest, ThreadsNeverTakeMoreThanTheLimit)
{
    TMemoryBudget lBudget(1000);
    std::vector<std::thread> lThreads;
    for (int lIndex = 0; lIndex < 8; ++lIndex)
        lThreads.emplace_back([&, lIndex] {
            for (int lRound = 0; lRound < 20000; ++lRound) {
                TMemoryReservation lReservation(&lBudget);
                if (lReservation.GrowTo(
                        static_cast<std::uint64_t>(100 + lIndex * 37 + lRound % 300))) {
                    EXPECT_LE(lBudget.Held(), 1000u);
                }
            }
        });
    for (std::thread &lThread : lThreads)
        lThread.join();
    EXPECT_EQ(lBudget.Held(), 0u);
    EXPECT_LE(lBudget.Peak(), 1000u);
}

// Reads pStream to its end by reads of pRead bytes.
QByteArray ReadInSteps(QIODevice &pStream, qint64 pRead)
{
    QByteArray lAll;
    QByteArray lPart(pRead, Qt::Uninitialized);
    for (;;) {
        const qint64 lCount = pStream.read(lPart.data(), pRead);
        if (lCount <= 0)
            return lCount < 0 ? QByteArray("failed") : lAll;
        lAll.append(lPart.constData(), lCount);
    }
}

TEST(Base64DecodeStreamTest, GivesTheBytesWhateverTheReads)
{
    constexpr qint64 cPiece = 256 * 1024;
    const qint64 lSizes[]
        = { 0, 1, 2, 3, 4, 5, 6, 7, cPiece - 1, cPiece, cPiece + 1, 3 * cPiece + 2 };
    const qint64 lReads[] = { 1, 2, 3, 4, 7, 4096, cPiece, 3 * cPiece + 100 };
    for (const qint64 lSize : lSizes) {
        QByteArray lBytes(lSize, Qt::Uninitialized);
        std::generate(lBytes.begin(), lBytes.end(),
            [lGenerator = std::minstd_rand(static_cast<unsigned>(lSize) + 1)]() mutable {
                return static_cast<char>(lGenerator() >> 8);
            });
        const QByteArray lText = TBase64::Encode(lBytes);
        ASSERT_TRUE(TBase64DecodeStream::IsPlain(lText)) << lSize;
        for (const qint64 lRead : lReads) {
            if (lSize > 100000 && lRead < 4096)
                continue; // byte by byte through a large picture proves nothing more
            SCOPED_TRACE(testing::Message() << "size " << lSize << ", reads of " << lRead);
            TBase64DecodeStream lStream(lText);
            EXPECT_FALSE(lStream.isSequential());
            EXPECT_EQ(lStream.size(), lSize);
            EXPECT_TRUE(ReadInSteps(lStream, lRead) == lBytes);
        }
        // From any position after a seek, as a reader that starts over does.
        if (lSize > 2) {
            TBase64DecodeStream lStream(lText);
            ASSERT_TRUE(lStream.seek(lSize / 2 + 1));
            EXPECT_TRUE(lStream.readAll() == lBytes.mid(lSize / 2 + 1));
        }
    }
}

TEST(Base64DecodeStreamTest, TextOfAnotherShapeIsNotPlainOrFailsTheRead)
{
    const char *const lNotPlain[] = { "QQ", "QUJD=", "Q===", "QU=j", "=QUJ" };
    for (const char *lText : lNotPlain)
        EXPECT_FALSE(TBase64DecodeStream::IsPlain(lText)) << lText;
    // Plain in length and padding, but a character outside the alphabet in the
    // middle: the read fails rather than give wrong bytes.
    const char *const lBad[] = { "QU\nDRA==", "QUJD.UJD", "QUJ=QUJD" };
    for (const char *lText : lBad) {
        ASSERT_TRUE(TBase64DecodeStream::IsPlain(lText)) << lText;
        TBase64DecodeStream lStream { QByteArray(lText) };
        EXPECT_EQ(ReadInSteps(lStream, 64), "failed") << lText;
    }
}

} // namespace
