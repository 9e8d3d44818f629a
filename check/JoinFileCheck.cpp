/*
 * Chooses the check that fits the store the settings name and, for an embedded SQLite file,
 * carries that check out. The run goes from the cheapest question to the most exact: whether the
 * file is there, whether it and its folder can be written, then whether a table answers a query.
 * It stops at the first failure, with one finding. Looking up and removing a sign-in use the same
 * connection, which is closed whenever one of the queries here fails. The settings are kept by
 * reference, so the SettingsCheck must outlive this object.
 */
#include "check/JoinFileCheck.h"

#include "check/CheckReport.h"
#include "check/JoinCheck.h"
#include "check/JoinDatabaseCheck.h"
#include "check/SettingsCheck.h"
#include "intake/SignInStoreError.h"
#include "intake/StopSignal.h"

#include <QFileInfo>

namespace signwall {

namespace {

using Verdict = CheckFinding::Verdict;
using Value = SqliteDatabase::Value;

constexpr const char* section = JoinCheck::section;

std::chrono::milliseconds limitOf(const SettingsCheck& settings)
{
    return std::chrono::milliseconds(settings.settings().cmdExecTimeoutMs);
}

} // namespace

// Server, Both and None all end in the database check. An unusable choice of store is not reported
// here but by SettingsCheck::checkStore.
std::unique_ptr<JoinStoreCheck> JoinStoreCheck::forStore(const SettingsCheck& settings,
                                                         std::chrono::milliseconds loginBound)
{
    if (settings.settings().store() == SignInSettings::Store::File)
        return std::make_unique<JoinFileCheck>(settings);
    return std::make_unique<JoinDatabaseCheck>(settings, loginBound);
}

// The path is taken from the settings at this point, so SettingsCheck::run must have filled them
// before the object is built.
JoinFileCheck::JoinFileCheck(const SettingsCheck& settings)
    : settings_(settings),
      // Never created here: a file that is not there is the page's to make.
      database_(settings.settings().file, SqliteDatabase::Access::ReadWrite,
                std::make_shared<StopSignal>())
{
}

QString JoinFileCheck::where() const
{
    return QStringLiteral("the file %1").arg(settings_.settings().file);
}

bool JoinFileCheck::run(CheckReport& report)
{
    const QString& path = settings_.settings().file;
    const QFileInfo file(path);
    const QFileInfo folder(file.absolutePath());
    // Asked before the permissions: QFileInfo calls a missing file not writable, so the other
    // order would blame the user's rights for a page that was never started.
    if (!file.exists()) {
        report.add(finding(section, Verdict::Failed,
                           QStringLiteral("store: %1 is not there").arg(path),
                           QStringLiteral("signwall-join makes the file when it starts, and it "
                                          "has not started with this signwall.ini"),
                           QStringLiteral("start signwall-join from the folder of %1")
                               .arg(report.settingsFile())));
        return false;
    }
    // When neither the file nor the folder can be written, the reason given is the file's.
    if (!file.isWritable() || !folder.isWritable()) {
        report.add(finding(
            section, Verdict::Failed, QStringLiteral("store: %1 cannot be written").arg(path),
            !file.isWritable()
                ? QStringLiteral("this user may not write to the file, and signwall-join must")
                : QStringLiteral("this user may not write to the folder %1, where SQLite keeps "
                                 "the file's log while signwall-join writes")
                      .arg(file.absolutePath()),
            QStringLiteral("run signwall-join as the user that owns the file and its folder")));
        return false;
    }
    try {
        // The count itself is not used. The query is run because it fails when the file is no
        // SQLite database or has no such table; an empty table answers 0 and passes.
        database_.query("SELECT count(*) FROM signwall_avatar", {}, limitOf(settings_));
    } catch (const SqliteError& error) {
        database_.close();
        CheckFinding f =
            finding(section, Verdict::Failed, QStringLiteral("store: %1 is not ready").arg(path),
                    QStringLiteral("the file has not signwall-join's tables, or "
                                   "cannot be read (see the Database section)"),
                    QStringLiteral("start signwall-join once with this signwall.ini: "
                                   "it makes its tables"));
        f.details << QStringLiteral("SQLite: %1").arg(QString::fromUtf8(error.what()));
        report.add(f);
        return false;
    }
    report.add(finding(section, Verdict::Passed,
                       QStringLiteral("store: %1, writable by this user").arg(path)));
    return true;
}

std::optional<QString> JoinFileCheck::picOf(const QString& eventId, const QString& openid)
{
    try {
        const auto rows =
            database_.query("SELECT pic FROM qd_detail WHERE qdid = ? AND openid = ? LIMIT 1",
                            {Value::text(eventId), Value::text(openid)}, limitOf(settings_));
        if (rows.empty())
            return std::nullopt;
        // A row whose pic is NULL gives an empty string, while no row at all gives nothing, so the
        // caller can tell a sign-in without a picture from a missing one.
        return QString::fromUtf8(rows[0][0].value_or(QByteArray()));
    } catch (const SqliteError& error) {
        database_.close();
        // SQLite's error is turned into the type JoinStoreCheck promises, so that a caller handles
        // both stores in the same way.
        throw SignInStoreError(SignInStoreError::Kind::Statement, error.what());
    }
}

// The two deletions are separate statements: if the second fails, the first may already have taken
// effect. The call can then be repeated, since a DELETE that matches no row is no error.
void JoinFileCheck::remove(const QString& eventId, const QString& openid)
{
    const std::vector<Value> key{Value::text(eventId), Value::text(openid)};
    try {
        // The sign-in first: without its row the wall never reads the avatar.
        database_.query("DELETE FROM qd_detail WHERE qdid = ? AND openid = ?", key,
                        limitOf(settings_));
        database_.query("DELETE FROM signwall_avatar WHERE qdid = ? AND openid = ?", key,
                        limitOf(settings_));
    } catch (const SqliteError& error) {
        database_.close();
        throw SignInStoreError(SignInStoreError::Kind::Statement, error.what());
    }
}

// No SQL is offered, unlike for a server: mayDelete() is true for the file, so a later run can do
// the removal itself.
QString JoinFileCheck::removalAdvice(const QString& eventId)
{
    return QStringLiteral("no wall shows event %1, so it stays out of sight; run the check again "
                          "and it removes its own")
        .arg(eventId);
}

} // namespace signwall
