// The id made for a new event: its day, then four letters or digits that read unambiguously.
#include "console/NewEvent.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

namespace signwall {
namespace {

TEST(NewEventTest, TheIdIsTheDayAndFourPlainLettersAndDigits)
{
    QRandomGenerator random(7);
    const QDate day(2027, 1, 5);
    QSet<QString> made;
    for (int i = 0; i < 2000; ++i) {
        const QString id = NewEvent::id(day, [&] { return random.generate(); });
        ASSERT_TRUE(QRegularExpression(QStringLiteral("^20270105-[2-9a-hjkmnp-z]{4}$"))
                        .match(id)
                        .hasMatch())
            << id.toStdString();
        made << id;
    }
    // 31^4 ids a day: a few thousand new events of one day almost never meet.
    EXPECT_GT(made.size(), 1990);
}

// Numbers past the last whole run of the alphabet are drawn again, not folded onto its start.
TEST(NewEventTest, ALetterIsDrawnWithoutBias)
{
    std::vector<quint32> numbers = {0xFFFFFFFFu, 0u, 30u, 31u, 5u};
    size_t next = 0;
    const QString id =
        NewEvent::id(QDate(2027, 1, 5), [&] { return numbers[next++ % numbers.size()]; });
    EXPECT_EQ(id, QStringLiteral("20270105-2z27"));
}

} // namespace
} // namespace signwall
