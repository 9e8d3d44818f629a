// The wall's read of the sign-ins, the same on both stores: a server (MariaDB) and the embedded
// file (SQLite). Each case runs once for each store, through openSignInSource as the poller opens
// its source.
#include "intake/SignInSources.h"
#include "intake/SignInStore.h"
#include "intake/SignInStoreError.h"
#include "intake/StopSignal.h"
#include "support/SignInFile.h"

#include <gtest/gtest.h>

namespace signwall {
namespace {

using test::TestSignInStore;
using Kind = TestSignInStore::Kind;

QStringList names(const std::vector<SignInRow>& rows)
{
    QStringList result;
    for (const SignInRow& row : rows)
        result << row.name;
    return result;
}

// Google Test builds a new fixture for each test and each store kind, so no test inherits
// another's store object or stop signal.
class SignInSourceTest : public ::testing::TestWithParam<Kind> {
protected:
    // Opens a new source for each call, so nothing held by an earlier source can affect the
    // result. The temporary source lives until the full expression ends, and the rows are returned
    // by value.
    std::vector<SignInRow> read(const QString& eventId)
    {
        return openSignInSource(store_->settings(), stop_, SignInStore::longestLogin)
            ->readSignIns(eventId);
    }

    // GetParam() can be used in a member initialiser because Google Test sets the parameter before
    // it constructs the fixture.
    std::unique_ptr<TestSignInStore> store_ = TestSignInStore::make(GetParam());
    std::shared_ptr<StopSignal> stop_ = std::make_shared<StopSignal>();
};

TEST_P(SignInSourceTest, ReadsTheEventsRowsInSignInOrder)
{
    // The E2 row sits between E1 rows, so a read that ignored the event id would return four rows
    // instead of three.
    store_->addSignIn(QStringLiteral("E1"), QStringLiteral("first"), QStringLiteral("http://h/1"),
                      QStringLiteral("o1"));
    store_->addSignIn(QStringLiteral("E2"), QStringLiteral("other event"),
                      QStringLiteral("http://h/9"));
    store_->addSignIn(QStringLiteral("E1"), QString(), QStringLiteral("http://h/2"));
    store_->addSignIn(QStringLiteral("E1"), QStringLiteral("third"), QString());
    const std::vector<SignInRow> rows = read(QStringLiteral("E1"));
    // Must be an ASSERT: the checks below index rows[0] and rows[2], which would be out of range
    // on a short result.
    ASSERT_EQ(rows.size(), 3u);
    // A NULL name or address reads as empty text.
    EXPECT_EQ(names(rows),
              (QStringList{QStringLiteral("first"), QString(), QStringLiteral("third")}));
    EXPECT_EQ(rows[0].openid, QStringLiteral("o1"));
    EXPECT_EQ(rows[0].pic, QStringLiteral("http://h/1"));
    EXPECT_TRUE(rows[2].pic.isEmpty());
    // An event without rows gives an empty list; an exception here would fail the test.
    EXPECT_TRUE(read(QStringLiteral("E3")).empty());
}

TEST_P(SignInSourceTest, TextComesBackWhole)
{
    // The long name is 255 characters of three UTF-8 bytes each, 765 bytes in all, so a buffer
    // sized by character count would cut it short. The emoji takes four bytes in UTF-8 and two
    // QChars.
    const QStringList written{QStringLiteral("张伟"), QStringLiteral("O'Brien \"Bob\" \\ ;"),
                              QStringLiteral("🎉 Zoë"), QString(255, QChar(0x4e00))};
    for (const QString& name : written)
        store_->addSignIn(QStringLiteral("活动"), name, QStringLiteral("http://h/é?x=1&y=2"));
    const std::vector<SignInRow> rows = read(QStringLiteral("活动"));
    EXPECT_EQ(names(rows), written);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0].pic, QStringLiteral("http://h/é?x=1&y=2"));
}

// The event id compares as the server's default collation compares it, on both stores: without
// regard to letter case, and with trailing spaces ignored; leading spaces and other letters count.
TEST_P(SignInSourceTest, EventIdComparesAsTheServerComparesIt)
{
    const struct {
        const char* stored;
        const char* asked;
        bool matches;
    } cases[] = {
        {"Gala", "Gala", true},        {"Gala", "gala", true},   {"Gala", "GALA  ", true},
        {"Gala  ", "gala", true},      {"Gala", " Gala", false}, {"Gala", "Gala2", false},
        {"Zoë", "ZOË", true},          {"年会", "年会", true},   {"年会", "年会 ", true},
        {"E1", "x' OR '1'='1", false}, {"E1", "E1' -- ", false},
    };
    for (const auto& c : cases) {
        // Without this, the "Gala" row of the first case would still be there in the second, and
        // "gala" would find two rows instead of one.
        store_->clearSignIns();
        store_->addSignIn(QString::fromUtf8(c.stored), QStringLiteral("name"),
                          QStringLiteral("http://h/1"));
        // The last two cases would return the E1 row if the asked text were spliced into the
        // statement: one adds an always-true OR, the other closes the quote and comments out the
        // rest.
        EXPECT_EQ(read(QString::fromUtf8(c.asked)).size(), c.matches ? 1u : 0u)
            << "stored \"" << c.stored << "\", asked \"" << c.asked << "\"";
    }
}

TEST_P(SignInSourceTest, KeepsReadingAsRowsArrive)
{
    // One source serves all three reads, unlike read(), so an empty or older result kept from an
    // earlier read would show up as missing rows.
    const auto source = openSignInSource(store_->settings(), stop_, SignInStore::longestLogin);
    EXPECT_TRUE(source->readSignIns(QStringLiteral("E")).empty());
    store_->addSignIn(QStringLiteral("E"), QStringLiteral("a"), QStringLiteral("http://h/a"));
    EXPECT_EQ(names(source->readSignIns(QStringLiteral("E"))), QStringList{QStringLiteral("a")});
    store_->addSignIn(QStringLiteral("E"), QStringLiteral("b"), QStringLiteral("http://h/b"));
    EXPECT_EQ(names(source->readSignIns(QStringLiteral("E"))),
              (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
}

// The lambda supplies the suffix of each test's name, which must be unique among the stores.
INSTANTIATE_TEST_SUITE_P(Stores, SignInSourceTest, ::testing::Values(Kind::Server, Kind::File),
                         [](const auto& info) { return std::string(test::nameOf(info.param)); });

// Neither store named, or both: every read fails, and the wall guesses neither.
TEST(SignInSourceSettingsTest, NoStoreOrTwoStoresReadNothing)
{
    test::SignInFile file;
    file.addSignIn(QStringLiteral("E"), QStringLiteral("a"), QStringLiteral("http://h/a"));
    SignInSettings both = file.settings();
    both.server = QStringLiteral("127.0.0.1");
    const SignInSettings none;
    for (const SignInSettings& settings : {both, none}) {
        // Opening stays outside the try: bad settings must surface at the read, not here, where an
        // exception would end the test as a failure.
        const auto source =
            openSignInSource(settings, std::make_shared<StopSignal>(), SignInStore::longestLogin);
        try {
            source->readSignIns(QStringLiteral("E"));
            // Reached only when the read returns normally; without it, a read that threw nothing
            // would pass unnoticed.
            ADD_FAILURE() << "read a store";
        } catch (const SignInStoreError& error) {
            EXPECT_EQ(error.kind(), SignInStoreError::Kind::Connect);
        }
    }
}

} // namespace
} // namespace signwall
