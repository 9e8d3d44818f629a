#include "join/DatabaseSetup.h"

#include "intake/StopSignal.h"
#include "join/JoinConnection.h"
#include "join/JoinStoreError.h"
#include "support/PrivateMariaDb.h"

#include <gtest/gtest.h>

#include <optional>

namespace signwall {
namespace {

using Kind = JoinStoreError::Kind;

class DatabaseSetupTest : public ::testing::Test {
protected:
    // A user of the service with `grants`, and init-db run as it: what it says when it fails.
    std::optional<JoinStoreError> setUpAs(const QString& user, const QStringList& grants)
    {
        db_.exec(QStringLiteral("CREATE USER '%1'@'%' IDENTIFIED BY 'join-pass-1'").arg(user));
        for (const QString& grant : grants)
            db_.exec(QStringLiteral("GRANT %1 TO '%2'@'%'").arg(grant, user));
        SignInSettings settings = db_.settings();
        settings.join.userName = user;
        settings.join.password = QStringLiteral("join-pass-1");
        JoinConnection connection(settings, stop_);
        try {
            done_ = DatabaseSetup::run(connection);
        } catch (const JoinStoreError& error) {
            return error;
        }
        return std::nullopt;
    }

    bool exists(const char* table)
    {
        return db_.value(QStringLiteral("SELECT COUNT(*) FROM information_schema.TABLES WHERE "
                                        "TABLE_SCHEMA = 'wx_tavrin' AND TABLE_NAME = '%1'")
                             .arg(QLatin1String(table)))
               == QStringLiteral("1");
    }

    test::PrivateMariaDb db_;
    std::shared_ptr<StopSignal> stop_ = std::make_shared<StopSignal>();
    DatabaseSetup::Done done_;
};

TEST_F(DatabaseSetupTest, MakesTheAvatarTableOnceAndKeepsAnExistingSignInTable)
{
    const QStringList grants = {QStringLiteral("SELECT, INSERT, UPDATE, CREATE ON wx_tavrin.*")};
    ASSERT_FALSE(setUpAs(QStringLiteral("wall_join"), grants));
    EXPECT_TRUE(done_.createdAvatarTable);
    EXPECT_FALSE(done_.createdSignInTable);
    EXPECT_TRUE(exists("signwall_avatar"));
    EXPECT_EQ(db_.value(QStringLiteral("SELECT ENGINE FROM information_schema.TABLES WHERE "
                                       "TABLE_SCHEMA = 'wx_tavrin' AND TABLE_NAME = "
                                       "'signwall_avatar'")),
              QStringLiteral("InnoDB"));
    // The wall's table as it was: its seconds-only qdrq is not changed under the wall.
    EXPECT_EQ(db_.value(QStringLiteral(
                  "SELECT COLUMN_TYPE FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = "
                  "'wx_tavrin' AND TABLE_NAME = 'qd_detail' AND COLUMN_NAME = 'qdrq'")),
              QStringLiteral("datetime"));

    // Run again: nothing to make, and the check of the grants passes.
    ASSERT_FALSE(setUpAs(QStringLiteral("wall_join_2"), grants));
    EXPECT_FALSE(done_.createdAvatarTable);
    EXPECT_FALSE(done_.createdSignInTable);
    // Nothing written by the checks.
    EXPECT_EQ(db_.value(QStringLiteral("SELECT COUNT(*) FROM wx_tavrin.signwall_avatar")),
              QStringLiteral("0"));
    EXPECT_EQ(db_.value(QStringLiteral("SELECT COUNT(*) FROM wx_tavrin.qd_detail")),
              QStringLiteral("0"));
}

// An avatar table an earlier signwall-join made has no name key, which every sign-in now writes:
// init-db adds it, which takes the ALTER grant once, and without the grant says which GRANT. The
// avatars already there claim no name.
TEST_F(DatabaseSetupTest, GivesAnEarlierAvatarTableItsNameKey)
{
    db_.exec(QStringLiteral(
        "CREATE TABLE wx_tavrin.signwall_avatar (qdid VARCHAR(200) NOT NULL, openid VARCHAR(64) "
        "NOT NULL, jpeg MEDIUMBLOB NOT NULL, `time` DATETIME(6) NOT NULL, PRIMARY KEY (qdid, "
        "openid), KEY by_openid (openid, `time`)) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 "
        "COLLATE=utf8mb4_bin"));
    db_.exec(QStringLiteral("INSERT INTO wx_tavrin.signwall_avatar VALUES "
                            "('e', 'a', 'x', NOW(6)), ('e', 'b', 'y', NOW(6))"));
    const QString readme = QStringLiteral("SELECT, INSERT, UPDATE, CREATE ON wx_tavrin.*");

    const auto error = setUpAs(QStringLiteral("wall_join"), {readme});
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), Kind::Refused);
    EXPECT_NE(std::string(error->what())
                  .find("GRANT ALTER ON wx_tavrin.signwall_avatar TO 'wall_join'@'%'"),
              std::string::npos)
        << error->what();

    ASSERT_FALSE(setUpAs(QStringLiteral("wall_join_2"),
                         {readme, QStringLiteral("ALTER ON wx_tavrin.signwall_avatar")}));
    EXPECT_FALSE(done_.createdAvatarTable);
    EXPECT_EQ(db_.value(QStringLiteral(
                  "SELECT COUNT(*) FROM information_schema.STATISTICS WHERE TABLE_SCHEMA = "
                  "'wx_tavrin' AND TABLE_NAME = 'signwall_avatar' AND INDEX_NAME = 'by_name' AND "
                  "NON_UNIQUE = 0")),
              QStringLiteral("2")); // (qdid, name_key)
    EXPECT_EQ(db_.value(QStringLiteral(
                  "SELECT COUNT(*) FROM wx_tavrin.signwall_avatar WHERE name_key IS NULL")),
              QStringLiteral("2"));
    // Added once: the next run needs no ALTER.
    EXPECT_FALSE(setUpAs(QStringLiteral("wall_join_3"), {readme}));
}

// A phone's return to its page looks up its sign-in by (qdid, openid). init-db makes qd_detail
// with that index; one made before without it gets it when the user may (INDEX, or ALTER), and
// where it may not, init-db still succeeds and says in one line how to add it.
TEST_F(DatabaseSetupTest, GivesTheSignInTableThePhonesIndex)
{
    const QString grants = QStringLiteral("SELECT, INSERT, UPDATE, CREATE ON wx_tavrin.*");
    const struct {
        const char* user;
        const char* grant;      // besides `grants`
        const char* madeBefore; // an index qd_detail has; nullptr: none on those columns
        bool dropTable;         // init-db makes qd_detail itself
        bool added;
        bool advice;
    } cases[] = {
        {"join_index", "INDEX ON wx_tavrin.qd_detail", nullptr, false, true, false},
        {"join_alter", "ALTER ON wx_tavrin.qd_detail", nullptr, false, true, false},
        {"join_plain", nullptr, nullptr, false, false, true},
        // Either order serves the look-up.
        {"join_reversed", nullptr, "(openid, qdid)", false, false, false},
        {"join_new", nullptr, nullptr, true, false, false},
    };
    const QString phoneIndex =
        QStringLiteral("SELECT GROUP_CONCAT(COLUMN_NAME ORDER BY SEQ_IN_INDEX) FROM "
                       "information_schema.STATISTICS WHERE TABLE_SCHEMA = 'wx_tavrin' AND "
                       "TABLE_NAME = 'qd_detail' AND INDEX_NAME = 'by_phone'");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user);
        db_.exec(QStringLiteral("DROP INDEX IF EXISTS by_phone ON wx_tavrin.qd_detail"));
        db_.exec(QStringLiteral("DROP INDEX IF EXISTS made_before ON wx_tavrin.qd_detail"));
        if (c.madeBefore)
            db_.exec(QStringLiteral("CREATE INDEX made_before ON wx_tavrin.qd_detail %1")
                         .arg(QLatin1String(c.madeBefore)));
        if (c.dropTable)
            db_.exec(QStringLiteral("DROP TABLE wx_tavrin.qd_detail"));

        QStringList given{grants};
        if (c.grant)
            given << QLatin1String(c.grant);
        const std::optional<JoinStoreError> error = setUpAs(QLatin1String(c.user), given);
        ASSERT_FALSE(error) << error->what();
        EXPECT_EQ(done_.createdSignInTable, c.dropTable);
        EXPECT_EQ(done_.addedPhoneIndex, c.added);
        EXPECT_EQ(db_.value(phoneIndex),
                  c.added || c.dropTable ? QStringLiteral("qdid,openid") : QString());
        if (c.advice) {
            EXPECT_TRUE(done_.phoneIndexAdvice.contains(
                QStringLiteral("CREATE INDEX by_phone ON wx_tavrin.qd_detail (qdid, openid)")))
                << done_.phoneIndexAdvice.toStdString();
            EXPECT_FALSE(done_.phoneIndexAdvice.contains(QLatin1Char('\n')));
        } else {
            EXPECT_TRUE(done_.phoneIndexAdvice.isEmpty()) << done_.phoneIndexAdvice.toStdString();
        }
    }
}

// Each grant the service needs, missing in turn: the message names it and the GRANT to run.
struct MissingGrant {
    const char* label;
    QStringList grants;
    const char* says;
};

void PrintTo(const MissingGrant& m, std::ostream* out)
{
    *out << m.label;
}

class DatabaseSetupGrant : public DatabaseSetupTest,
                           public ::testing::WithParamInterface<MissingGrant> {};

TEST_P(DatabaseSetupGrant, NamesTheMissingGrant)
{
    // Where the user may not create, the avatar table is there already (made by an
    // administrator).
    if (!GetParam().grants.join(QLatin1Char(' ')).contains(QLatin1String("CREATE"))) {
        ASSERT_FALSE(setUpAs(QStringLiteral("admin_join"),
                             {QStringLiteral("SELECT, INSERT, UPDATE, CREATE ON wx_tavrin.*")}));
    }
    const std::optional<JoinStoreError> error =
        setUpAs(QStringLiteral("wall_join"), GetParam().grants);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), Kind::Refused);
    EXPECT_NE(std::string(error->what()).find(GetParam().says), std::string::npos) << error->what();
}

INSTANTIATE_TEST_SUITE_P(
    Grants, DatabaseSetupGrant,
    ::testing::Values(
        MissingGrant{"Create",
                     {QStringLiteral("SELECT, INSERT, UPDATE ON wx_tavrin.qd_detail")},
                     "the user wall_join may not CREATE in database wx_tavrin: GRANT CREATE ON "
                     "wx_tavrin.* TO 'wall_join'@'%'"},
        MissingGrant{"InsertSignIns",
                     {QStringLiteral("SELECT ON wx_tavrin.*"),
                      QStringLiteral("INSERT, UPDATE ON wx_tavrin.signwall_avatar")},
                     "GRANT INSERT ON wx_tavrin.qd_detail TO 'wall_join'@'%'"},
        MissingGrant{"SelectAvatars",
                     {QStringLiteral("SELECT, INSERT ON wx_tavrin.qd_detail"),
                      QStringLiteral("INSERT, UPDATE ON wx_tavrin.signwall_avatar")},
                     "GRANT SELECT ON wx_tavrin.signwall_avatar TO 'wall_join'@'%'"},
        MissingGrant{"UpdateAvatars",
                     {QStringLiteral("SELECT, INSERT ON wx_tavrin.*")},
                     "GRANT UPDATE ON wx_tavrin.signwall_avatar TO 'wall_join'@'%'"}),
    [](const auto& info) { return std::string(info.param.label); });

// A sign-in table that cannot take part in a transaction would keep half a sign-in: init-db says
// how to convert it.
TEST_F(DatabaseSetupTest, RefusesASignInTableWithoutTransactions)
{
    db_.exec(QStringLiteral("ALTER TABLE wx_tavrin.qd_detail ENGINE=MyISAM"));
    const auto error = setUpAs(QStringLiteral("wall_join"),
                               {QStringLiteral("SELECT, INSERT, UPDATE, CREATE ON wx_tavrin.*")});
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), Kind::Refused);
    EXPECT_NE(std::string(error->what()).find("ALTER TABLE wx_tavrin.qd_detail ENGINE=InnoDB"),
              std::string::npos)
        << error->what();
}

} // namespace
} // namespace signwall
