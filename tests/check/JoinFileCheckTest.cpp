// signwall-check's sign-in page section when the page keeps the sign-ins in the embedded file:
// the page in the test's process on 127.0.0.1, the file in a folder of the test's own.
#include "check/CheckReport.h"
#include "check/JoinCheck.h"
#include "check/SettingsCheck.h"
#include "intake/SqliteDatabase.h"
#include "intake/StopSignal.h"
#include "join/JoinServer.h"
#include "join/JoinService.h"
#include "join/JoinStore.h"
#include "support/FileMode.h"
#include "support/PrivateMariaDb.h"
#include "support/ReadOnlyFolder.h"
#include "support/TempFolder.h"

#include <QFile>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace signwall {
namespace {

using Verdict = CheckFinding::Verdict;

const QString event = QStringLiteral("年会");

QString all(const std::vector<CheckFinding>& findings)
{
    QStringList lines;
    for (const CheckFinding& f : findings)
        lines << QStringList{f.what, f.details.join(QLatin1Char('\n')), f.reason, f.fix}.join(
            QLatin1Char('\n'));
    return lines.join(QLatin1String("\n--\n"));
}

class JoinFileCheckTest : public ::testing::Test {
protected:
    // The page, serving with the file as its store; it makes the file as it starts.
    void startPage()
    {
        SignInSettings settings;
        settings.file = file_;
        settings.cmdExecTimeoutMs = 5000;
        settings.join.listen = QStringLiteral("127.0.0.1:%1").arg(port_);
        settings.join.publicUrl = url();
        settings.join.events = QStringList{event, QLatin1String(JoinCheck::testEvent)};
        settings.join.perAddressPerMinute = 10'000;
        // As signwall-join's start does: the file and its tables first.
        openJoinStore(settings, stop_)->prepare();
        service_ = std::make_unique<JoinService>(settings, stop_);
        server_ = std::make_unique<JoinServer>(*service_, settings);
    }
    ~JoinFileCheckTest() override
    {
        stop_->request();
        server_.reset();
    }

    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }

    // The Join section of the check, with signwall.ini naming the file relative to its folder.
    std::vector<CheckFinding> check()
    {
        const QString text =
            QStringLiteral("[database]\nFile=signins.db\nCmdExecTimeout=5000\n[join]\n"
                           "PublicUrl=%1\nEvents=%2,%3\n")
                .arg(url(), event, QLatin1String(JoinCheck::testEvent));
        const QString ini = folder_.write(QStringLiteral("signwall.ini"), text.toUtf8());
        EXPECT_TRUE(test::setFileMode(ini, 0600));
        CheckReport report(event, ini);
        SettingsCheck settings(ini);
        settings.run(report);
        FetchLimits limits;
        limits.stallTimeout = std::chrono::seconds(2);
        limits.totalTimeout = std::chrono::seconds(4);
        JoinCheck(settings, 5, limits, std::chrono::seconds(5)).run(event, report);
        return report.section(QLatin1String(JoinCheck::section));
    }

    int rows(const char* table)
    {
        SqliteDatabase db(file_, SqliteDatabase::Access::ReadOnly, std::make_shared<StopSignal>());
        const QByteArray sql = QStringLiteral("SELECT count(*) FROM %1 WHERE qdid = ?")
                                   .arg(QLatin1String(table))
                                   .toUtf8();
        const auto found = db.query(
            sql.constData(), {SqliteDatabase::Value::text(QLatin1String(JoinCheck::testEvent))},
            std::chrono::seconds(5));
        return found.empty() ? -1 : found[0][0].value_or("-1").toInt();
    }

    test::TempFolder folder_;
    QString file_ = folder_.path() + QStringLiteral("signins.db");
    int port_ = test::freeLocalPort();
    std::shared_ptr<StopSignal> stop_ = std::make_shared<StopSignal>();
    std::unique_ptr<JoinService> service_;
    std::unique_ptr<JoinServer> server_;
};

// The page signs the check's test photo in to the file, the wall's address gives it back, and
// the check takes its sign-in out again.
TEST_F(JoinFileCheckTest, AWorkingPagePassesAndLeavesNoRowBehind)
{
    startPage();
    const std::vector<CheckFinding> join = check();
    ASSERT_FALSE(join.empty());
    for (const CheckFinding& f : join)
        EXPECT_EQ(f.verdict, Verdict::Passed) << all(join).toStdString();
    const QString text = all(join);
    EXPECT_TRUE(text.contains(QStringLiteral("writable by this user"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("test photo comes back through /a/")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("the test sign-in was removed again")));
    EXPECT_EQ(rows("qd_detail"), 0);
    EXPECT_EQ(rows("signwall_avatar"), 0);
}

// The page has not started with these settings: there is no file, and the check says to start
// it from the settings' folder.
TEST_F(JoinFileCheckTest, NoFileUntilThePageStarts)
{
    const std::vector<CheckFinding> join = check();
    bool named = false;
    for (const CheckFinding& f : join)
        if (f.what.startsWith(QStringLiteral("store: ")) && f.verdict == Verdict::Failed) {
            named = true;
            EXPECT_TRUE(f.what.contains(file_)) << all(join).toStdString();
            EXPECT_TRUE(f.fix.contains(QStringLiteral("start signwall-join")));
        }
    EXPECT_TRUE(named) << all(join).toStdString();
    EXPECT_FALSE(QFile::exists(file_)) << "the check made the page's file";
}

// The file's folder cannot be written: the page could not keep its log beside the file.
TEST_F(JoinFileCheckTest, AFolderThePageCannotWriteIsNamed)
{
    startPage();
    check(); // the page has made the file by now
    test::ReadOnlyFolder readOnly(folder_.path());
    if (!readOnly.active())
        GTEST_SKIP() << "the folder cannot be made read-only here";
    const std::vector<CheckFinding> join = check();
    bool named = false;
    for (const CheckFinding& f : join)
        if (f.what.startsWith(QStringLiteral("store: ")) && f.verdict == Verdict::Failed)
            named = f.what.contains(QStringLiteral("cannot be written"));
    EXPECT_TRUE(named) << all(join).toStdString();
}

} // namespace
} // namespace signwall
