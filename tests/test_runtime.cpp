// The string-to-integer rules and the exception type.
#include "Exception.h"
#include "StrToInt.h"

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

} // namespace
