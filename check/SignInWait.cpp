#include "check/SignInWait.h"

#include "check/DatabaseCheck.h"

#include <cmath>

namespace signwall {

double SignInWait::worstSeconds(std::size_t signIns, bool refetchAvatars)
{
    if (!refetchAvatars)
        return 2.5;
    return double(signIns) * 0.5 + 2.0 + double(signIns) * 0.5;
}

CheckFinding SignInWait::finding(std::size_t signIns, bool refetchAvatars)
{
    const double worst = worstSeconds(signIns, refetchAvatars);
    CheckFinding finding;
    finding.section = QLatin1String(DatabaseCheck::section);
    finding.what =
        QStringLiteral("a new sign-in waits up to about %1 s for the wall").arg(std::lround(worst));
    finding.details << QStringLiteral("%1 sign-ins now, RefetchAvatars=%2")
                           .arg(signIns)
                           .arg(refetchAvatars ? QStringLiteral("yes") : QStringLiteral("no"));
    if (refetchAvatars && worst > suggestionSeconds) {
        finding.verdict = CheckFinding::Verdict::Warning;
        finding.reason = QStringLiteral("every pass downloads every avatar again, half a second "
                                        "each, so a new sign-in waits for all the rows before it");
        finding.fix = QStringLiteral("set RefetchAvatars=no in [poller] of the settings file: "
                                     "each whole avatar is then downloaded once (about 3 s)");
    }
    return finding;
}

} // namespace signwall
