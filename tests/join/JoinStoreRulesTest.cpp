// The sign-in page's rules where a sign-in meets what is already stored, and the bounds of what a
// sign-in may hold, the same on the server and on the embedded file: where SQLite would take what
// the server refuses (a value longer than its column), both refuse it before either is asked.
#include "JoinStores.h"

#include "intake/SignInOpenid.h"
#include "join/JoinStoreError.h"
#include "join/NameRule.h"
#include "join/SignInRules.h"
#include "join/SignInToken.h"

#include <functional>

namespace signwall {
namespace {

using Kind = JoinStoreError::Kind;
using test::fakeJpeg;
using test::joinErrorOf;

const QString event = test::JoinStoresFixture::event;

class JoinStoreRulesTest : public test::JoinStoresFixture {};

// A name is held only as long as the sign-in that took it: once the operator clears the event's
// sign-ins, or renames one, the name is free for another phone.
TEST_P(JoinStoreRulesTest, AClearedOrRenamedSignInLeavesItsNameFree)
{
    const QString firstPhone = SignInToken::make();
    store().signIn(event, firstPhone, QStringLiteral("ada"), fakeJpeg('1'));
    world_->exec(QStringLiteral("DELETE FROM qd_detail"));

    const JoinStore::SignIn second =
        store().signIn(event, SignInToken::make(), QStringLiteral("ADA"), fakeJpeg('2'));
    EXPECT_FALSE(second.alreadySignedIn);
    // The first phone's sign-in was cleared with its name: the name is the second phone's now.
    const auto error = joinErrorOf(
        [&] { store().signIn(event, firstPhone, QStringLiteral("Ada"), fakeJpeg('3')); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), Kind::NameTaken);

    world_->exec(
        QStringLiteral("UPDATE qd_detail SET name = 'Bea' WHERE openid = '%1'").arg(second.openid));
    EXPECT_FALSE(
        store().signIn(event, firstPhone, QStringLiteral("Ada"), fakeJpeg('3')).alreadySignedIn);
    EXPECT_EQ(wallNames(), (QStringList{QStringLiteral("Bea"), QStringLiteral("Ada")}));
    EXPECT_EQ(store().avatar(SignInOpenid(event, firstPhone))->jpeg, fakeJpeg('3'));
}

// An operator who clears an event's sign-ins (after a rehearsal) lets the same phones sign in
// again, with the photo they send then.
TEST_P(JoinStoreRulesTest, ClearedSignInsMaySignInAgain)
{
    const QString token = SignInToken::make();
    store().signIn(event, token, QStringLiteral("彩排"), fakeJpeg('1'));
    world_->exec(QStringLiteral("DELETE FROM qd_detail"));
    const JoinStore::SignIn again =
        store().signIn(event, token, QStringLiteral("正式"), fakeJpeg('2'));
    EXPECT_FALSE(again.alreadySignedIn);
    EXPECT_EQ(wallNames(), QStringList{QStringLiteral("正式")});
    EXPECT_EQ(store().avatar(again.openid)->jpeg, fakeJpeg('2'));
    // The name it had before is free again.
    EXPECT_FALSE(store()
                     .signIn(event, SignInToken::make(), QStringLiteral("彩排"), fakeJpeg('3'))
                     .alreadySignedIn);
    EXPECT_EQ(wallNames().size(), 2);
}

// Avatars stored before the openid was the event's own were under the phone's token, one for each
// event it signed in to: GET /a/ serves the latest.
TEST_P(JoinStoreRulesTest, TheLatestAvatarOfAnOpenidIsServed)
{
    const QString shared = SignInToken::make();
    const auto add = [&](const char* eventId, const char* time, char fill) {
        world_->exec(QStringLiteral("INSERT INTO signwall_avatar (qdid, openid, jpeg, time) "
                                    "VALUES ('%1', '%2', X'%3', '%4')")
                         .arg(QLatin1String(eventId), shared,
                              QString::fromLatin1(fakeJpeg(fill).toHex()), QLatin1String(time)));
    };
    add("old1", "2024-05-01 09:00:00.000001", '1');
    add("old2", "2024-05-01 10:00:00", '2');
    add("old3", "2024-05-01 09:30:00", '3');
    EXPECT_EQ(store().avatar(shared)->jpeg, fakeJpeg('2'));
}

// Whatever reaches the store unchecked is refused before the store is asked, and so is what the
// server's columns cannot hold, which the file alone would have stored.
TEST_P(JoinStoreRulesTest, RefusesWhatNoSignInHolds)
{
    const QString token = SignInToken::make();
    const QString name = QStringLiteral("张三");
    const QString longEvent(SignInRules::maxEventIdLength + 1, QChar(u'会'));
    const QString longUrl = QStringLiteral("https://join.example.org/") + QString(2000, u'p');
    const QString longName(NameRule::maxCodePoints + 1, QChar(u'名'));
    const struct {
        const char* what;
        std::function<void(SignInSettings&)> settings;
        std::function<void(JoinStore&)> call;
    } cases[] = {
        {"another event",
         {},
         [&](JoinStore& s) { s.signIn(QStringLiteral("活动9"), token, name, fakeJpeg()); }},
        {"not a token",
         {},
         [&](JoinStore& s) { s.signIn(event, QStringLiteral("o1"), name, fakeJpeg()); }},
        {"an upper-case token",
         {},
         [&](JoinStore& s) { s.signIn(event, token.toUpper(), name, fakeJpeg()); }},
        {"a name with a newline",
         {},
         [&](JoinStore& s) { s.signIn(event, token, QStringLiteral("张\n三"), fakeJpeg()); }},
        {"a name not trimmed",
         {},
         [&](JoinStore& s) { s.signIn(event, token, name + u' ', fakeJpeg()); }},
        {"a name past the rule's length",
         {},
         [&](JoinStore& s) { s.signIn(event, token, longName, fakeJpeg()); }},
        {"no JPEG", {}, [&](JoinStore& s) { s.signIn(event, token, name, "<html>"); }},
        {"no http address",
         [](SignInSettings& s) { s.join.publicUrl = QStringLiteral("join.example.org"); },
         [&](JoinStore& s) { s.signIn(event, token, name, fakeJpeg()); }},
        {"an event id past qdid's 200 characters",
         [&](SignInSettings& s) { s.join.events << longEvent; },
         [&](JoinStore& s) { s.signIn(longEvent, token, name, fakeJpeg()); }},
        {"avatar addresses past pic's 2048 characters",
         [&](SignInSettings& s) { s.join.publicUrl = longUrl; },
         [&](JoinStore& s) { s.signIn(event, token, name, fakeJpeg()); }},
    };
    for (const auto& c : cases) {
        const auto error = joinErrorOf([&] { c.call(*world_->open(c.settings)); });
        ASSERT_TRUE(error) << c.what;
        EXPECT_EQ(error->kind(), Kind::Refused) << c.what << ": " << error->what();
    }
    EXPECT_EQ(count("qd_detail"), 0);
    EXPECT_EQ(count("signwall_avatar"), 0);
    EXPECT_FALSE(store().avatar(QStringLiteral("' OR '1'='1")));
    EXPECT_FALSE(store().signInOf(longEvent, token));
}

// At the bounds themselves, both stores keep the values whole: the longest event id, the longest
// name of four-byte characters, the longest public address.
TEST_P(JoinStoreRulesTest, ValuesAtTheBoundsAreStoredWhole)
{
    const QString longEvent(SignInRules::maxEventIdLength, QChar(u'会'));
    const QString longName = QString::fromUcs4(
        std::u32string(size_t(NameRule::maxCodePoints), U'𠮷').data(), NameRule::maxCodePoints);
    const QString base = QStringLiteral("https://join.example.org/");
    // <PublicUrl>/a/<32 hex digits>.jpg
    const QString longUrl = base + QString(SignInRules::maxPicLength - 39 - base.size(), u'p');
    const auto store = world_->open([&](SignInSettings& s) {
        s.join.events << longEvent;
        s.join.publicUrl = longUrl;
    });
    const JoinStore::SignIn stored =
        store->signIn(longEvent, SignInToken::make(), longName, fakeJpeg());
    EXPECT_EQ(stored.pic.size(), SignInRules::maxPicLength);
    const std::vector<SignInRow> rows = world_->wallReads(longEvent);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].name, longName);
    EXPECT_EQ(rows[0].pic, stored.pic);
    EXPECT_EQ(rows[0].openid, stored.openid);
}

SIGNWALL_BOTH_JOIN_STORES(JoinStoreRulesTest);

} // namespace
} // namespace signwall
