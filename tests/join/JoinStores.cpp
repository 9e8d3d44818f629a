/*
 * Builds the two kinds of store that the join tests run against, one on a private MariaDB server
 * and one on an embedded file. Either kind prepares its schema through the page's own
 * openJoinStore path while it is constructed, so a case starts with a store ready for use.
 * Sign-ins are read back through a separate source opened with the plain database settings, so a
 * test compares what one side wrote with what the other sees.
 */
#include "JoinStores.h"

#include "intake/SignInSources.h"
#include "intake/SignInStore.h"
#include "intake/StopSignal.h"
#include "join/JoinStoreError.h"
#include "support/PrivateMariaDb.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace signwall::test {

namespace {

std::vector<SignInRow> readWith(const SignInSettings& settings, const QString& eventId)
{
    return openSignInSource(settings, std::make_shared<StopSignal>(), SignInStore::longestLogin)
        ->readSignIns(eventId);
}

class ServerJoinStore final : public TestJoinStore {
public:
    ServerJoinStore()
    {
        db_.createJoinUser();
        // Calling the virtual settings() through open() works here because db_ and the base's
        // fields are already built; from the base constructor it would reach a pure virtual. The
        // join user must exist first, as these settings log in as it.
        open()->prepare();
    }
    SignInSettings settings() const override
    {
        SignInSettings s = db_.settings();
        s.join.userName = QLatin1String(PrivateMariaDb::joinUser);
        s.join.password = QLatin1String(PrivateMariaDb::joinPassword);
        s.join.publicUrl = publicUrl;
        s.join.events = events;
        return s;
    }
    std::vector<SignInRow> wallReads(const QString& eventId) override
    {
        return readWith(db_.settings(), eventId);
    }
    void exec(const QString& sql) override { db_.exec(inDatabase(sql)); }
    QString value(const QString& sql) override { return db_.value(inDatabase(sql)); }
    bool hold() override
    {
        if (!PrivateMariaDb::ownsServer())
            return false;
        db_.stop();
        return true;
    }
    void release() override { db_.start(); }

private:
    static QString inDatabase(QString sql)
    {
        // "SELECT COUNT(*) FROM qd_detail" becomes "SELECT COUNT(*) FROM wx_tavrin.qd_detail". A
        // name already qualified would get the prefix twice, so callers pass bare names.
        static const QRegularExpression tables(QStringLiteral("\\b(qd_detail|signwall_avatar)\\b"));
        return sql.replace(tables, QStringLiteral("wx_tavrin.\\1"));
    }

    mutable PrivateMariaDb db_;
};

class FileJoinStore final : public TestJoinStore {
public:
    FileJoinStore() { open()->prepare(); }
    SignInSettings settings() const override
    {
        SignInSettings s = file_.settings();
        s.join.publicUrl = publicUrl;
        s.join.events = events;
        return s;
    }
    std::vector<SignInRow> wallReads(const QString& eventId) override
    {
        return readWith(file_.settings(), eventId);
    }
    void exec(const QString& sql) override { file_.exec(sql); }
    QString value(const QString& sql) override { return file_.value(sql); }
    bool hold() override
    {
        // IMMEDIATE takes SQLite's write lock at once; a plain BEGIN would wait for the first
        // write and block nobody.
        file_.exec(QStringLiteral("BEGIN IMMEDIATE"));
        return true;
    }
    void release() override { file_.exec(QStringLiteral("COMMIT")); }

private:
    SignInFile file_;
};

} // namespace

std::unique_ptr<TestJoinStore> TestJoinStore::make(Kind kind)
{
    if (kind == Kind::Server)
        return std::make_unique<ServerJoinStore>();
    return std::make_unique<FileJoinStore>();
}

std::unique_ptr<JoinStore>
TestJoinStore::open(const std::function<void(SignInSettings&)>& changed) const
{
    SignInSettings s = settings();
    // An empty std::function throws when called. The change touches only this copy, so later
    // stores open with the usual settings.
    if (changed)
        changed(s);
    return openJoinStore(s, std::make_shared<StopSignal>());
}

std::optional<JoinStoreError> joinErrorOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const JoinStoreError& error) {
        // Any other exception passes through to the test.
        return error;
    }
    return std::nullopt;
}

} // namespace signwall::test
