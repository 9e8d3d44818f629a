/*
 * Signs in to the database server through the wall's own store class, runs the query for one event
 * and turns the outcome into findings. The rows go back to the caller for the steps that follow:
 * an empty vector means the query ran and found no one, nullopt that there is no answer at all.
 * DatabaseAdvice words a failure, while reportRows judges rows from any store and so takes no
 * settings.
 */
#include "check/DatabaseCheck.h"

#include "check/CheckReport.h"
#include "check/DatabaseAdvice.h"
#include "check/SettingsCheck.h"
#include "intake/SignInStore.h"
#include "intake/SignInStoreError.h"
#include "intake/StopSignal.h"

#include <algorithm>
#include <chrono>

namespace signwall {

namespace {

using Verdict = CheckFinding::Verdict;

} // namespace

DatabaseCheck::DatabaseCheck(const SettingsCheck& settings, unsigned loginWaitSeconds)
    : settings_(settings), loginWaitSeconds_(loginWaitSeconds)
{
}

std::optional<std::vector<SignInRow>> DatabaseCheck::run(const QString& eventId,
                                                         CheckReport& report) const
{
    if (!settings_.canConnect()) {
        report.add(
            finding(section, Verdict::Skipped, QStringLiteral("not tried: no database server")));
        return std::nullopt;
    }
    const SignInSettings& settings = settings_.settings();
    const QString where = QStringLiteral("%1:%2").arg(settings.server).arg(settings.port);
    // The wall's own bound on a connection attempt, or the check's shorter wait.
    const auto loginWait = std::min<std::chrono::milliseconds>(
        std::chrono::seconds(loginWaitSeconds_), SignInStore::longestLogin);
    // The stop signal is created here and no handle to it is kept, so this method cannot break off
    // the read; loginWait bounds the connection attempt.
    SignInStore store(settings, std::make_shared<StopSignal>(), loginWait);

    std::vector<SignInRow> rows;
    try {
        rows = store.readSignIns(eventId);
    } catch (const SignInStoreError& error) {
        using Kind = SignInStoreError::Kind;
        // A refused statement leaves the login standing: say that much worked.
        if (error.kind() != Kind::Connect && error.kind() != Kind::LoginTimedOut
            && error.kind() != Kind::Stopped)
            report.add(
                finding(section, Verdict::Passed,
                        QStringLiteral("logged in to %1 as %2").arg(where, settings.userName)));
        // The limit is read back from the store that did the waiting and rounded up to whole
        // seconds: 1500 ms is told as 2 s, and a limit under one second never as 0.
        const auto waited = std::chrono::ceil<std::chrono::seconds>(store.loginLimit());
        report.add(DatabaseAdvice(settings_, unsigned(waited.count())).explain(error));
        return std::nullopt;
    }
    report.add(finding(section, Verdict::Passed,
                       QStringLiteral("logged in to %1 as %2").arg(where, settings.userName)));
    reportRows(rows, eventId, report);
    return rows;
}

void DatabaseCheck::reportRows(const std::vector<SignInRow>& rows, const QString& eventId,
                               CheckReport& report)
{
    // No rows counts as a failure even though the query ran, because the wall would have nothing
    // to show for this event.
    if (rows.empty()) {
        CheckFinding none = finding(
            section, Verdict::Failed, QStringLiteral("no sign-ins for event \"%1\"").arg(eventId),
            QStringLiteral("the query runs, but qd_detail has no row with qdid \"%1\"")
                .arg(eventId),
            QStringLiteral("check the event id (the launcher's second argument); if no one has "
                           "signed in yet, sign in once and run the check again"));
        // The id is trimmed for this comparison only; the query ran with it exactly as given, so "
        // 42" was looked up with its space.
        if (eventId != eventId.trimmed())
            none.details << QStringLiteral("the event id given has spaces at its ends");
        report.add(none);
        return;
    }
    CheckFinding read =
        finding(section, Verdict::Passed,
                QStringLiteral("sign-in query: %1 for event \"%2\"")
                    .arg(rows.size() == 1 ? QStringLiteral("1 sign-in")
                                          : QStringLiteral("%1 sign-ins").arg(rows.size()),
                         eventId));
    // Missing addresses add a detail but leave the verdict at Passed: three rows, one with an
    // empty pic, give "1 of them without an avatar address".
    const auto withoutAddress =
        std::count_if(rows.begin(), rows.end(), [](const SignInRow& r) { return r.pic.isEmpty(); });
    if (withoutAddress > 0)
        read.details << QStringLiteral("%1 of them without an avatar address").arg(withoutAddress);
    report.add(read);
}

} // namespace signwall
