#include "check/DatabaseCheck.h"

#include "check/CheckReport.h"
#include "check/DatabaseAdvice.h"
#include "check/SettingsCheck.h"
#include "intake/SignInStore.h"
#include "intake/SignInStoreError.h"
#include "intake/StopSignal.h"

#include <algorithm>

namespace signwall {

namespace {

using Verdict = CheckFinding::Verdict;

CheckFinding finding(Verdict verdict, const QString& what, const QString& reason = {},
                     const QString& fix = {})
{
    return CheckFinding{verdict, QLatin1String(DatabaseCheck::section), what, {}, reason, fix};
}

} // namespace

DatabaseCheck::DatabaseCheck(const SettingsCheck& settings, unsigned loginWaitSeconds)
    : settings_(settings), loginWaitSeconds_(loginWaitSeconds)
{
}

std::optional<std::vector<SignInRow>> DatabaseCheck::run(const QString& eventId,
                                                         CheckReport& report) const
{
    if (!settings_.canConnect()) {
        report.add(finding(Verdict::Skipped, QStringLiteral("not tried: no database server")));
        return std::nullopt;
    }
    SignInSettings settings = settings_.settings();
    settings.loginTimeoutSeconds = std::min(settings.loginTimeoutSeconds, loginWaitSeconds_);
    const QString where = QStringLiteral("%1:%2").arg(settings.server).arg(settings.port);
    SignInStore store(settings, std::make_shared<StopSignal>());

    std::vector<SignInRow> rows;
    try {
        rows = store.readSignIns(eventId);
    } catch (const SignInStoreError& error) {
        // A refused statement leaves the login standing: say that much worked.
        if (error.kind() != SignInStoreError::Kind::Connect
            && error.kind() != SignInStoreError::Kind::Stopped)
            report.add(
                finding(Verdict::Passed,
                        QStringLiteral("logged in to %1 as %2").arg(where, settings.userName)));
        report.add(DatabaseAdvice(settings_, settings.loginTimeoutSeconds).explain(error));
        return std::nullopt;
    }
    report.add(finding(Verdict::Passed,
                       QStringLiteral("logged in to %1 as %2").arg(where, settings.userName)));

    if (rows.empty()) {
        CheckFinding none = finding(
            Verdict::Failed, QStringLiteral("no sign-ins for event \"%1\"").arg(eventId),
            QStringLiteral("the query runs, but qd_detail has no row with qdid \"%1\"")
                .arg(eventId),
            QStringLiteral("check the event id (the launcher's second argument); if no one has "
                           "signed in yet, sign in once and run the check again"));
        if (eventId != eventId.trimmed())
            none.details << QStringLiteral("the event id given has spaces at its ends");
        report.add(none);
        return rows;
    }
    CheckFinding read = finding(
        Verdict::Passed, QStringLiteral("sign-in query: %1 for event \"%2\"")
                             .arg(rows.size() == 1 ? QStringLiteral("1 sign-in")
                                                   : QStringLiteral("%1 sign-ins").arg(rows.size()),
                                  eventId));
    const auto withoutAddress =
        std::count_if(rows.begin(), rows.end(), [](const SignInRow& r) { return r.pic.isEmpty(); });
    if (withoutAddress > 0)
        read.details << QStringLiteral("%1 of them without an avatar address").arg(withoutAddress);
    report.add(read);
    return rows;
}

} // namespace signwall
