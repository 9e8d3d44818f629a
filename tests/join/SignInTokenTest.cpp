#include "join/SignInToken.h"

#include <QSet>

#include <gtest/gtest.h>

namespace signwall {
namespace {

TEST(SignInToken, IsThirtyTwoLowercaseHexDigits)
{
    const QString token = SignInToken::make();
    ASSERT_EQ(token.size(), 32);
    EXPECT_TRUE(SignInToken::isWellFormed(token)) << token.toStdString();
}

// Random, neither counted nor taken from the clock: a thousand tokens made in a row all differ,
// and each of the 128 bits is set in about half of them.
TEST(SignInToken, TokensDiffer)
{
    QSet<QString> seen;
    int ones[128] = {};
    for (int i = 0; i < 1000; ++i) {
        const QString token = SignInToken::make();
        seen.insert(token);
        const QByteArray bits = QByteArray::fromHex(token.toLatin1());
        for (int b = 0; b < 128; ++b)
            ones[b] += (bits[b / 8] >> (b % 8)) & 1;
    }
    EXPECT_EQ(seen.size(), 1000);
    // Each bit is set in about half of them; a stuck bit (a counter's top, a clock's) is not.
    for (int b = 0; b < 128; ++b)
        EXPECT_TRUE(ones[b] > 350 && ones[b] < 650) << "bit " << b << ": " << ones[b];
}

TEST(SignInToken, OnlyTheTokensOwnFormIsWellFormed)
{
    const struct {
        QString text;
        bool wellFormed;
    } cases[] = {
        {QStringLiteral("0123456789abcdef0123456789abcdef"), true},
        {QStringLiteral("0123456789ABCDEF0123456789ABCDEF"), false},
        {QStringLiteral("0123456789abcdef0123456789abcde"), false},
        {QStringLiteral("0123456789abcdef0123456789abcdef0"), false},
        {QStringLiteral("0123456789abcdef0123456789abcdeg"), false},
        {QStringLiteral("../../../etc/passwd0123456789abc"), false},
        {QStringLiteral("0123456789abcdef0123456789abcd'"), false},
        {QStringLiteral("０123456789abcdef0123456789abcdef"), false},
        {QString(), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SignInToken::isWellFormed(c.text), c.wellFormed) << c.text.toStdString();
}

} // namespace
} // namespace signwall
