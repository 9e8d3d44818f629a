// What the sign-in page's store does, the same on both stores: the server (MariaDbJoinStore) and
// the embedded file (SqliteJoinStore). Each case runs once for each, through openJoinStore as the
// service opens its stores, and reads back with the wall's own source of the sign-ins.
#include "JoinStores.h"

#include "intake/SignInOpenid.h"
#include "join/JoinStoreError.h"
#include "join/SignInRules.h"
#include "join/SignInToken.h"

#include <atomic>
#include <thread>

namespace signwall {
namespace {

using Kind = JoinStoreError::Kind;
using test::fakeJpeg;
using test::joinErrorOf;
using test::StartLine;
using test::TestJoinStore;

const QString event = test::JoinStoresFixture::event;

class JoinStoresTest : public test::JoinStoresFixture {};

TEST_P(JoinStoresTest, ASignInIsStoredWholeAndTheWallReadsIt)
{
    const QString token = SignInToken::make();
    const JoinStore::SignIn stored =
        store().signIn(event, token, QStringLiteral("张三"), fakeJpeg('x'));
    EXPECT_FALSE(stored.alreadySignedIn);
    EXPECT_EQ(stored.name, QStringLiteral("张三"));
    // Under the event's openid of the token, never the token.
    EXPECT_EQ(stored.openid, SignInOpenid(event, token));
    EXPECT_EQ(stored.pic, QStringLiteral("https://join.example.org/a/%1.jpg").arg(stored.openid));

    // The two programs meet only in the store: the wall's read finds the row.
    const std::vector<SignInRow> rows = world_->wallReads(event);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].openid, stored.openid);
    EXPECT_EQ(rows[0].name, QStringLiteral("张三"));
    EXPECT_EQ(rows[0].pic, stored.pic);
    EXPECT_EQ(store().signInOf(event, token)->name, QStringLiteral("张三"));
    EXPECT_FALSE(store().signInOf(QStringLiteral("活动2"), token));

    // The avatar, byte for byte, under the openid, with an ETag of its bytes.
    const std::optional<JoinStore::Avatar> avatar = store().avatar(stored.openid);
    ASSERT_TRUE(avatar);
    EXPECT_EQ(avatar->jpeg, fakeJpeg('x'));
    EXPECT_EQ(avatar->etag, SignInRules::avatarOf(fakeJpeg('x')).etag);
    EXPECT_EQ(avatar->etag.size(), 34);
    EXPECT_FALSE(store().avatar(token));
    EXPECT_FALSE(store().avatar(SignInToken::make()));

    const JoinStore::SignIn other =
        store().signIn(event, SignInToken::make(), QStringLiteral("李四"), fakeJpeg('y'));
    EXPECT_NE(store().avatar(other.openid)->etag, avatar->etag);
}

// qdrq to the microsecond: sign-ins made within one second reach the wall in the order they were
// made.
TEST_P(JoinStoresTest, SignInsKeepTheirOrderWithinASecond)
{
    QStringList made;
    for (int i = 0; i < 12; ++i) {
        made << QStringLiteral("第%1位").arg(i);
        store().signIn(event, SignInToken::make(), made.last(), fakeJpeg());
    }
    EXPECT_EQ(wallNames(), made);
}

// Every value is a bound parameter: whatever a name holds is stored and read back as typed.
TEST_P(JoinStoresTest, HostileNamesRoundTripByteExact)
{
    const QStringList names = {
        QStringLiteral("'); DROP TABLE qd_detail;--"),
        QStringLiteral("\" OR 1=1 --"),
        QStringLiteral("<script>alert(1)</script>"),
        QStringLiteral("back\\slash\\'quote"),
        QStringLiteral("100%_wild"),
        QStringLiteral("Zoe\u0308 👨‍👩‍👧 مریم\u200Cجان"),
        QStringLiteral("𠮷野家"),
    };
    for (const QString& name : names)
        store().signIn(event, SignInToken::make(), name, fakeJpeg());
    EXPECT_EQ(wallNames(), names);
    for (const QString& name : names)
        EXPECT_EQ(world_->value(QStringLiteral("SELECT COUNT(*) FROM qd_detail WHERE "
                                               "HEX(name) = '%1'")
                                    .arg(QString::fromLatin1(name.toUtf8().toHex().toUpper()))),
                  QStringLiteral("1"))
            << name.toStdString();
    EXPECT_EQ(count("qd_detail"), int(names.size()));
}

// A phone that signs in again (a second tap, a retry after a lost answer) gets its first sign-in
// back: one row for the wall, the first name and photo. Another event is another sign-in.
TEST_P(JoinStoresTest, ASecondSignInOfAPhoneGivesBackTheFirst)
{
    const QString token = SignInToken::make();
    const JoinStore::SignIn first =
        store().signIn(event, token, QStringLiteral("张三"), fakeJpeg('1'));
    const JoinStore::SignIn again =
        store().signIn(event, token, QStringLiteral("张三丰"), fakeJpeg('2'));
    EXPECT_TRUE(again.alreadySignedIn);
    EXPECT_EQ(again.name, QStringLiteral("张三"));
    EXPECT_EQ(again.pic, first.pic);
    EXPECT_EQ(again.openid, first.openid);
    EXPECT_EQ(wallNames().size(), 1);
    EXPECT_EQ(store().avatar(first.openid)->jpeg, fakeJpeg('1'));

    const JoinStore::SignIn elsewhere =
        store().signIn(QStringLiteral("活动2"), token, QStringLiteral("张三丰"), fakeJpeg('3'));
    EXPECT_FALSE(elsewhere.alreadySignedIn);
    EXPECT_NE(elsewhere.pic, first.pic);
    EXPECT_EQ(wallNames(QStringLiteral("活动2")).size(), 1);
    EXPECT_EQ(store().avatar(elsewhere.openid)->jpeg, fakeJpeg('3'));
    EXPECT_EQ(store().avatar(first.openid)->jpeg, fakeJpeg('1'));
}

// Two requests of one phone at the same moment, on two connections: one row, never two.
TEST_P(JoinStoresTest, SimultaneousSignInsOfOnePhoneLeaveOneRow)
{
    constexpr int phones = 8;
    const auto a = world_->open();
    const auto b = world_->open();
    std::atomic<int> repeats{0};
    std::atomic<int> failures{0};
    for (int i = 0; i < phones; ++i) {
        const QString token = SignInToken::make();
        StartLine start(2);
        const auto signIn = [&](JoinStore& store, char fill) {
            start.arrive_and_wait();
            try {
                repeats +=
                    store.signIn(event, token, QStringLiteral("同时%1").arg(i), fakeJpeg(fill))
                        .alreadySignedIn;
            } catch (const JoinStoreError&) {
                ++failures; // a deadlock the server broke is Busy: the phone tries again
            }
        };
        std::thread other([&] { signIn(*b, 'b'); });
        signIn(*a, 'a');
        other.join();
    }
    EXPECT_EQ(count("qd_detail"), phones);
    EXPECT_EQ(count("signwall_avatar"), phones);
    EXPECT_EQ(repeats + failures, phones);
}

// The wall shows one card per name, told apart as it tells picture names apart: a second phone
// signing in to the event under such a name is refused and nothing of it is stored, while the
// first phone signing in again gets its sign-in back. Another event is another wall.
TEST_P(JoinStoresTest, ANameAnotherPhoneSignedInWithIsRefused)
{
    const struct {
        QString first;
        QString second;
    } cases[] = {
        {QStringLiteral("ada"), QStringLiteral("ADA")},
        {QStringLiteral("Zoë Ek"), QStringLiteral("ZOË EK")},
        {QStringLiteral("A/B"), QStringLiteral("a:b")}, // one file name on the wall, "A_B"
    };
    int stored = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.second.toStdString());
        const QString firstPhone = SignInToken::make();
        const JoinStore::SignIn first = store().signIn(event, firstPhone, c.first, fakeJpeg('1'));
        ++stored;
        const QString secondPhone = SignInToken::make();
        const auto error =
            joinErrorOf([&] { store().signIn(event, secondPhone, c.second, fakeJpeg('2')); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), Kind::NameTaken) << error->what();
        EXPECT_EQ(count("qd_detail"), stored);
        EXPECT_EQ(count("signwall_avatar"), stored);
        EXPECT_FALSE(store().signInOf(event, secondPhone));

        const JoinStore::SignIn again = store().signIn(event, firstPhone, c.second, fakeJpeg('3'));
        EXPECT_TRUE(again.alreadySignedIn);
        EXPECT_EQ(again.name, c.first);
        EXPECT_EQ(store().avatar(first.openid)->jpeg, fakeJpeg('1'));

        EXPECT_FALSE(store()
                         .signIn(QStringLiteral("活动2"), secondPhone, c.second, fakeJpeg())
                         .alreadySignedIn);
        ++stored;
    }
    EXPECT_EQ(wallNames().size(), qsizetype(std::size(cases)));
    EXPECT_EQ(wallNames(QStringLiteral("活动2")).size(), qsizetype(std::size(cases)));
}

// Two phones posting one name at the same moment, on two connections: one of them stands on the
// wall, never both.
TEST_P(JoinStoresTest, SimultaneousSignInsOfOneNameLeaveOneRow)
{
    constexpr int rounds = 8;
    const auto a = world_->open();
    const auto b = world_->open();
    int stored = 0;
    for (int i = 0; i < rounds; ++i) {
        StartLine start(2);
        std::atomic<int> storedNow{0};
        std::atomic<int> taken{0};
        std::atomic<int> busy{0};
        const auto signIn = [&](JoinStore& store, const QString& name) {
            const QString token = SignInToken::make();
            start.arrive_and_wait();
            try {
                store.signIn(event, token, name, fakeJpeg());
                ++storedNow;
            } catch (const JoinStoreError& error) {
                ++(error.kind() == Kind::NameTaken ? taken : busy);
            }
        };
        std::thread other([&] { signIn(*b, QStringLiteral("LIN %1").arg(i)); });
        signIn(*a, QStringLiteral("Lin %1").arg(i));
        other.join();
        SCOPED_TRACE(i);
        EXPECT_LE(storedNow, 1);
        if (busy == 0) // a deadlock the server broke is Busy: that phone tries again
            EXPECT_EQ(taken, 1);
        stored += storedNow;
    }
    EXPECT_GE(stored, 1);
    EXPECT_EQ(count("qd_detail"), stored);
    EXPECT_EQ(count("signwall_avatar"), stored);
}

SIGNWALL_BOTH_JOIN_STORES(JoinStoresTest);

} // namespace
} // namespace signwall
