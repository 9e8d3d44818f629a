#include "join/MariaDbJoinStore.h"

#include "intake/SignInOpenid.h"
#include "join/DatabaseSetup.h"
#include "join/JoinStoreError.h"
#include "join/NameRule.h"
#include "join/SignInToken.h"

#include <mysqld_error.h>

namespace signwall {

namespace {

using Kind = JoinStoreError::Kind;
using Value = JoinConnection::Value;
using Grant = JoinConnection::Grant;

const Grant insertAvatar{"INSERT", MariaDbJoinStore::avatarTable};
const Grant updateAvatar{"UPDATE", MariaDbJoinStore::avatarTable};
const Grant selectAvatar{"SELECT", MariaDbJoinStore::avatarTable};
const Grant insertSignIn{"INSERT", MariaDbJoinStore::signInTable};
const Grant selectSignIn{"SELECT", MariaDbJoinStore::signInTable};
const Grant transaction{"SELECT", nullptr};

Value text(const QString& value)
{
    return {value.toUtf8(), false};
}

} // namespace

MariaDbJoinStore::MariaDbJoinStore(const SignInSettings& settings,
                                   std::shared_ptr<const StopSignal> stop,
                                   std::chrono::milliseconds loginBound)
    : connection_(settings, std::move(stop), loginBound), rules_(settings)
{
}

// Each piece of work here may run twice: reads change nothing, and a sign-in whose first try did
// reach the database finds that sign-in.
template <typename Work> auto MariaDbJoinStore::onLiveConnection(Work&& work) -> decltype(work())
{
    const bool kept = connection_.isOpen();
    try {
        try {
            return work();
        } catch (const JoinStoreError& error) {
            if (!kept || error.kind() != Kind::Busy || error.errorNumber() == 0
                || !MariaDbSession::connectionGone(error.errorNumber()))
                throw;
        }
        return work();
    } catch (const JoinStoreError& error) {
        throw JoinStoreError(error.kind(), error.what());
    }
}

JoinStore::SignIn MariaDbJoinStore::signIn(const QString& eventId, const QString& token,
                                           const QString& name, const QByteArray& avatarJpeg)
{
    return onLiveConnection([&] { return signInOnce(eventId, token, name, avatarJpeg); });
}

JoinStore::SignIn MariaDbJoinStore::signInOnce(const QString& eventId, const QString& token,
                                               const QString& name, const QByteArray& avatarJpeg)
{
    rules_.check(eventId, token, name, avatarJpeg);
    const SignIn fresh = rules_.fresh(eventId, token, name);
    const QByteArray event = eventId.toUtf8();
    const QByteArray id = fresh.openid.toLatin1();

    connection_.open();
    // A claim that stood in the way and was gone by the time it was looked at is tried again in a
    // transaction of its own, which sees what happened meanwhile. That takes other phones
    // clearing and claiming the same name in between, again and again: a database that busy is
    // Busy.
    for (int attempt = 0; attempt < 4; ++attempt) {
        connection_.execute("START TRANSACTION", transaction);
        try {
            const Claim claimed = claim(event, id, NameRule::wallKey(name), avatarJpeg);
            switch (claimed.outcome) {
            case Claim::Claimed:
                break;
            case Claim::SignedInBefore:
                rollBack();
                return *claimed.first;
            case Claim::NameTaken: // taken back below
                throw JoinStoreError(Kind::NameTaken,
                                     "another phone signed in to the event under this name");
            case Claim::LookAgain:
                rollBack();
                continue;
            }
            // The server's clock, to the microsecond, orders the sign-ins for the wall (ORDER BY
            // qdrq); a column of whole seconds keeps the seconds.
            connection_.query("INSERT INTO qd_detail (qdid, openid, name, pic, qdrq) "
                              "VALUES (?, ?, ?, ?, NOW(6))",
                              {{event}, {id}, text(name), text(fresh.pic)}, insertSignIn);
            connection_.execute("COMMIT", transaction);
            return fresh;
        } catch (...) {
            rollBack();
            throw;
        }
    }
    throw JoinStoreError(Kind::Busy, "the name's claim changed hands on every try");
}

// The avatar's row claims the sign-in: its primary key (qdid, openid) the phone's one sign-in to
// the event, its unique (qdid, name_key) the card on the wall. A second sign-in of the same phone,
// or another phone's with the same name, even one at the same moment, waits for the first and
// then finds the key taken, so there is never a second row in qd_detail for one phone nor for one
// card. A claim is only as good as the sign-in it was made for: one whose row of qd_detail the
// operator cleared, or renamed, gives way.
MariaDbJoinStore::Claim MariaDbJoinStore::claim(const QByteArray& eventId, const QByteArray& openid,
                                                const QString& nameKey,
                                                const QByteArray& avatarJpeg)
{
    const QByteArray key = nameKey.toUtf8();
    const auto insert = [&] {
        try {
            connection_.query("INSERT INTO signwall_avatar (qdid, openid, name_key, jpeg, `time`) "
                              "VALUES (?, ?, ?, ?, NOW(6))",
                              {{eventId}, {openid}, {key}, {avatarJpeg, true}}, insertAvatar);
            return true;
        } catch (const JoinStoreError& error) {
            if (error.errorNumber() != ER_DUP_ENTRY)
                throw;
            return false;
        }
    };
    if (insert())
        return {Claim::Claimed, {}};

    // What stood in the way, locked as it is now so that it stays so until this transaction ends:
    // the phone's own claim, another phone's claim of the name, or both. The reads of qd_detail
    // below come after the locks, so they see the sign-ins those claims were committed with.
    const bool own = !connection_
                          .query("SELECT 1 FROM signwall_avatar WHERE qdid = ? AND openid = ? "
                                 "FOR UPDATE",
                                 {{eventId}, {openid}}, updateAvatar)
                          .empty();
    if (own) {
        if (std::optional<SignIn> first = firstSignIn(eventId, openid))
            return {Claim::SignedInBefore, std::move(first)};
    }
    const auto holders =
        connection_.query("SELECT openid FROM signwall_avatar WHERE qdid = ? AND name_key = ? "
                          "FOR UPDATE",
                          {{eventId}, {key}}, updateAvatar);
    const QByteArray holder = holders.empty() ? QByteArray() : holders[0][0].value_or(QByteArray());
    if (!holder.isEmpty() && holder != openid) {
        if (holdsName(eventId, holder, nameKey))
            return {Claim::NameTaken, {}};
        connection_.query(
            "UPDATE signwall_avatar SET name_key = NULL WHERE qdid = ? AND openid = ?",
            {{eventId}, {holder}}, updateAvatar);
    }
    if (own) {
        // Its row of qd_detail is gone (an operator cleared the event's sign-ins): the phone
        // signs in anew, with the name and photo it sent now.
        connection_.query("UPDATE signwall_avatar SET name_key = ?, jpeg = ?, `time` = NOW(6) "
                          "WHERE qdid = ? AND openid = ?",
                          {{key}, {avatarJpeg, true}, {eventId}, {openid}}, updateAvatar);
        return {Claim::Claimed, {}};
    }
    if (holder.isEmpty() || !insert())
        return {Claim::LookAgain, {}};
    return {Claim::Claimed, {}};
}

// Whether the sign-in `openid` made at `eventId` still stands on the wall under the name key.
bool MariaDbJoinStore::holdsName(const QByteArray& eventId, const QByteArray& openid,
                                 const QString& nameKey)
{
    const auto rows = connection_.query("SELECT name FROM qd_detail WHERE qdid = ? AND openid = ?",
                                        {{eventId}, {openid}}, selectSignIn);
    for (const JoinConnection::Row& row : rows)
        if (row[0] && NameRule::wallKey(QString::fromUtf8(*row[0])) == nameKey)
            return true;
    return false;
}

std::optional<JoinStore::SignIn> MariaDbJoinStore::firstSignIn(const QByteArray& eventId,
                                                               const QByteArray& openid)
{
    const auto rows =
        connection_.query("SELECT name, pic FROM qd_detail WHERE qdid = ? AND openid = ? "
                          "ORDER BY qdrq LIMIT 1",
                          {{eventId}, {openid}}, selectSignIn);
    if (rows.empty())
        return std::nullopt;
    return SignIn{QString::fromUtf8(rows[0][0].value_or(QByteArray())),
                  QString::fromUtf8(rows[0][1].value_or(QByteArray())), QString::fromLatin1(openid),
                  true};
}

std::optional<JoinStore::SignIn> MariaDbJoinStore::signInOf(const QString& eventId,
                                                            const QString& token)
{
    if (!SignInToken::isWellFormed(token) || !rules_.isEvent(eventId))
        return std::nullopt;
    return onLiveConnection([&] {
        connection_.open();
        return firstSignIn(eventId.toUtf8(), SignInOpenid(eventId, token).toLatin1());
    });
}

std::optional<JoinStore::Avatar> MariaDbJoinStore::avatar(const QString& openid)
{
    // An openid has a token's form: nothing else is ever stored under one.
    if (!SignInToken::isWellFormed(openid))
        return std::nullopt;
    return onLiveConnection([&]() -> std::optional<Avatar> {
        connection_.open();
        // An openid names one event's sign-in. Avatars stored before the openid was the event's
        // own were under the phone's token, one for each event it signed in to: the latest stands.
        const auto rows = connection_.query("SELECT jpeg FROM signwall_avatar WHERE openid = ? "
                                            "ORDER BY `time` DESC LIMIT 1",
                                            {text(openid)}, selectAvatar);
        if (rows.empty() || !rows[0][0])
            return std::nullopt;
        return SignInRules::avatarOf(*rows[0][0]);
    });
}

QStringList MariaDbJoinStore::prepare()
{
    return onLiveConnection([&] {
        const DatabaseSetup::Done done = DatabaseSetup::run(connection_);
        QStringList lines;
        if (done.createdSignInTable)
            lines << QStringLiteral("created %1").arg(QLatin1String(signInTable));
        if (done.createdAvatarTable)
            lines << QStringLiteral("created %1").arg(QLatin1String(avatarTable));
        if (done.addedPhoneIndex)
            lines << QStringLiteral("added index by_phone (qdid, openid) to %1")
                         .arg(QLatin1String(signInTable));
        if (!done.phoneIndexAdvice.isEmpty())
            lines << done.phoneIndexAdvice;
        return lines;
    });
}

void MariaDbJoinStore::rollBack() noexcept
{
    if (!connection_.isOpen())
        return; // the server took the transaction back when the connection went
    try {
        connection_.execute("ROLLBACK", transaction);
    } catch (...) {
        // A connection whose transaction may still be open is of no more use.
        connection_.close();
    }
}

} // namespace signwall
