/*
 * Checks the SQLite sign-in store in three stages, each of which needs the one before. checkFile
 * looks at the file itself, so that common mistakes get a plain reason instead of a SQLite
 * message; run then reads the event's sign-ins through the source the wall opens; reportLayout
 * last opens the file once more to learn its layout. The rows are returned for the steps that
 * follow, and nullopt stands for a store that could not be read.
 */
#include "check/FileStoreCheck.h"

#include "check/CheckReport.h"
#include "check/DatabaseCheck.h"
#include "check/SettingsCheck.h"
#include "intake/SignInSources.h"
#include "intake/SignInStore.h"
#include "intake/SignInStoreError.h"
#include "intake/SqliteDatabase.h"
#include "intake/SqliteSchema.h"
#include "intake/StopSignal.h"

#include <QFile>
#include <QFileInfo>

namespace signwall {

namespace {

using Verdict = CheckFinding::Verdict;

// How every SQLite database file begins.
constexpr char sqliteHeader[] = "SQLite format 3";

// Shared by the findings for a missing and for an empty file, since starting signwall-join cures
// both.
constexpr const char* madeByThePage =
    "signwall-join makes it, with its tables, when it first starts with the same File=";

} // namespace

FileStoreCheck::FileStoreCheck(const SettingsCheck& settings) : settings_(settings) {}

// The tests run from the outside in: existence, kind, access, content. Each relies on the earlier
// ones having passed, and the first that fails adds the one finding and ends the check. Success
// adds nothing, as run reports the opened store itself.
bool FileStoreCheck::checkFile(CheckReport& report) const
{
    const QString& path = settings_.settings().file;
    const QFileInfo info(path);
    if (!info.exists()) {
        report.add(finding(
            section, Verdict::Failed, QStringLiteral("no sign-in store at %1").arg(path),
            QStringLiteral("the file is not there yet: %1").arg(QLatin1String(madeByThePage)),
            QStringLiteral("start signwall-join on this computer with this "
                           "signwall.ini, or correct File= in [database]")));
        return false;
    }
    if (info.isDir()) {
        report.add(finding(
            section, Verdict::Failed, QStringLiteral("the sign-in store %1 is a folder").arg(path),
            QStringLiteral("File= names a folder, not a file"),
            QStringLiteral("set File= to a file name, for example File=signins.db")));
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        report.add(
            finding(section, Verdict::Failed,
                    QStringLiteral("the sign-in store %1 cannot be read").arg(path),
                    QStringLiteral("this user may not read it: %1").arg(file.errorString()),
                    QStringLiteral("run the wall, signwall-join and this check as the same user")));
        return false;
    }
    // sizeof counts the terminating zero, so 16 bytes are read: the 15 characters of the text and
    // the zero byte that also ends the header in the file.
    const QByteArray start = file.read(sizeof sqliteHeader);
    // SQLite itself accepts an empty file as a database without tables, so without this test the
    // mistake would only show up later as a missing table.
    if (start.isEmpty()) {
        report.add(finding(
            section, Verdict::Failed, QStringLiteral("the sign-in store %1 is empty").arg(path),
            QStringLiteral("it holds no tables: %1").arg(QLatin1String(madeByThePage)),
            QStringLiteral("start signwall-join once with this signwall.ini")));
        return false;
    }
    // The explicit length keeps the zero byte in the comparison; a QByteArray made from the bare
    // string would hold 15 bytes and never equal the 16 read. A file shorter than the header
    // differs too and is refused here.
    if (start != QByteArray(sqliteHeader, sizeof sqliteHeader)) {
        report.add(finding(section, Verdict::Failed,
                           QStringLiteral("%1 is not a sign-in store").arg(path),
                           QStringLiteral("the file is not a SQLite database"),
                           QStringLiteral("point File= in [database] at the file signwall-join "
                                          "keeps (signins.db beside the programs)")));
        return false;
    }
    return true;
}

std::optional<std::vector<SignInRow>> FileStoreCheck::run(const QString& eventId,
                                                          CheckReport& report) const
{
    if (!checkFile(report))
        return std::nullopt;
    const SignInSettings& settings = settings_.settings();
    const auto source =
        openSignInSource(settings, std::make_shared<StopSignal>(), SignInStore::longestLogin);
    std::vector<SignInRow> rows;
    try {
        rows = source->readSignIns(eventId);
    } catch (const SignInStoreError& error) {
        using Kind = SignInStoreError::Kind;
        // SQLite's own message is kept as a detail whatever reason is chosen below, so the
        // original words stay in the report.
        const QString message = QString::fromUtf8(error.what());
        CheckFinding failed =
            finding(section, Verdict::Failed,
                    QStringLiteral("the sign-in store %1 cannot be read").arg(settings.file));
        failed.details << QStringLiteral("SQLite: %1").arg(message);
        // The lock is told apart by the error's kind, the missing table only by the message text.
        // If that wording changed, a missing table would be reported as a damaged file.
        if (error.kind() == Kind::TimedOut) {
            failed.reason = QStringLiteral("another program held the file locked for longer than "
                                           "CmdExecTimeout (%1 ms)")
                                .arg(settings.cmdExecTimeoutMs);
            failed.fix = QStringLiteral("close any other program that has the file open (a "
                                        "database browser, a copy tool); signwall-join never "
                                        "holds it that long");
        } else if (message.contains(QLatin1String("no such table"))) {
            failed.reason = QStringLiteral("the file has no sign-in table (qd_detail)");
            failed.fix = QStringLiteral("point File= at the file signwall-join keeps, or start "
                                        "signwall-join once with this signwall.ini");
        } else {
            failed.reason = QStringLiteral("the file is damaged or cut short");
            failed.fix = QStringLiteral("stop signwall-join, put back a copy of the file (or move "
                                        "it away, and signwall-join starts a new one), then run "
                                        "the check again");
        }
        report.add(failed);
        return std::nullopt;
    }
    report.add(finding(section, Verdict::Passed,
                       QStringLiteral("sign-in store %1 opened").arg(settings.file)));
    // Comes after the successful read because reportLayout stays silent when it cannot open or
    // read the file; a broken store must already have been reported by then.
    reportLayout(report);
    DatabaseCheck::reportRows(rows, eventId, report);
    return rows;
}

void FileStoreCheck::reportLayout(CheckReport& report) const
{
    const SignInSettings& settings = settings_.settings();
    SqliteDatabase database(settings.file, SqliteDatabase::Access::ReadOnly,
                            std::make_shared<StopSignal>());
    int layout = 0;
    try {
        // Waits for a locked file no longer than CmdExecTimeout, the same setting the time-out
        // finding names.
        layout =
            SqliteSchema::layoutOf(database, std::chrono::milliseconds(settings.cmdExecTimeoutMs));
    } catch (const SqliteError&) {
        return; // the wall's read just went through: what fails now is said by the next check
    }
    // A layout number above the current one passes as well; only older ones go on to the warning.
    if (layout >= SqliteSchema::currentLayout) {
        report.add(finding(
            section, Verdict::Passed,
            QStringLiteral("sign-in store layout %1: any SQLite tool reads it").arg(layout)));
        return;
    }
    // A warning, not a failure: the wall can read such a file, and CheckReport::passed counts only
    // Failed findings.
    report.add(finding(
        section, Verdict::Warning,
        QStringLiteral("sign-in store %1 has the first release's layout").arg(settings.file),
        QStringLiteral("the wall reads it, but its event ids compare by a rule that only this "
                       "system's programs know, so other SQLite tools (the sqlite3 shell, DB "
                       "Browser for SQLite, Python) cannot count, export or check its sign-ins"),
        QStringLiteral("start signwall-join once with this signwall.ini: it brings the file up to "
                       "date as it starts, keeping every sign-in (if it runs, stop it and start it "
                       "again)")));
}

} // namespace signwall
