/*
 * Runs the single checks one after another and gathers their findings in one CheckReport, whose
 * order is the order of the calls in run. The settings come first because the other checks work
 * from what they hold. The rows read from the store then decide whether the wait and the avatars
 * can be checked; a failed step does not end the run, so one report shows as much as can be
 * learned.
 */
#include "check/InstallationCheck.h"

#include "base/HiddenNamesFile.h"
#include "check/AvatarCheck.h"
#include "check/DatabaseCheck.h"
#include "check/DrawCheck.h"
#include "check/FileStoreCheck.h"
#include "check/JoinCheck.h"
#include "check/SettingsCheck.h"
#include "check/SignInWait.h"
#include "check/WallCheck.h"
#include "draw/DrawJournal.h"
#include "intake/CurlFetcher.h"
#include "intake/StopSignal.h"

#include <algorithm>

namespace signwall {

namespace {

CheckFinding skipped(const QString& what)
{
    CheckFinding finding;
    finding.verdict = CheckFinding::Verdict::Skipped;
    finding.section = QLatin1String(AvatarCheck::section);
    finding.what = what;
    return finding;
}

} // namespace

void InstallationCheck::checkAvatars(const SettingsCheck& settings,
                                     const std::optional<std::vector<SignInRow>>& rows,
                                     CheckReport& report) const
{
    // The two cases read alike but differ: nullopt means the store gave no answer, an empty vector
    // that it answered with no sign-ins.
    if (!rows || rows->empty()) {
        report.add(skipped(rows ? QStringLiteral("not tried: no sign-ins to take avatars from")
                                : QStringLiteral("not tried: the sign-ins cannot be read")));
        return;
    }
    CurlFetcher fetcher(limits_, settings.settings().caFile, std::make_shared<StopSignal>());
    const AvatarCheck avatar(fetcher, settings.settings().caFile);
    // Negative counts are raised to 0 before the conversion, as -1 would otherwise become a huge
    // unsigned number. With 12 rows and a count of 5, 5 are checked and 7 reported as not checked;
    // with 3 rows all are checked and no line follows.
    const std::size_t count = std::min(rows->size(), std::size_t(std::max(avatarCount_, 0)));
    for (std::size_t i = 0; i < count; ++i)
        report.add(avatar.check((*rows)[i]));
    const std::size_t others = rows->size() - count;
    if (others == 1)
        report.add(skipped(QStringLiteral("not checked: the avatar of the one other sign-in")));
    else if (others > 1)
        report.add(skipped(
            QStringLiteral("not checked: the avatars of the other %1 sign-ins").arg(others)));
}

InstallationCheck::InstallationCheck(QString settingsFile, QString eventId)
    : settingsFile_(std::move(settingsFile)), eventId_(std::move(eventId))
{
}

CheckReport InstallationCheck::run() const
{
    CheckReport report(eventId_, settingsFile_);
    SettingsCheck settings(settingsFile_);
    settings.run(report);
    // hidden.txt lies beside the settings file, as both lie beside the wall.
    const QString folder = settingsFile_.left(settingsFile_.lastIndexOf(QLatin1Char('/')) + 1);
    // folder keeps its final slash: "/opt/wall/signwall.ini" gives "/opt/wall/". Without a slash
    // lastIndexOf returns -1, so folder is empty.
    WallCheck(settings.file(), settings.settings(), HiddenNamesFile::path(folder), listScreens_)
        .run(report);
    DrawCheck(settings.file(), DrawJournal::path(folder)).run(report);

    // One check for each kind of store, as the wall opens one source for each.
    std::optional<std::vector<SignInRow>> rows;
    // With no store set, or both, rows stays nullopt, and checkAvatars then reports its step as
    // skipped too.
    switch (settings.settings().store()) {
    case SignInSettings::Store::Server:
        rows = DatabaseCheck(settings, loginWaitSeconds_).run(eventId_, report);
        break;
    case SignInSettings::Store::File:
        rows = FileStoreCheck(settings).run(eventId_, report);
        break;
    case SignInSettings::Store::None:
    case SignInSettings::Store::Both:
        report.add(
            finding(DatabaseCheck::section, CheckFinding::Verdict::Skipped,
                    QStringLiteral("not tried: no one sign-in store is set (see Settings)")));
        break;
    }
    if (rows && !rows->empty())
        report.add(SignInWait::finding(rows->size(), settings.settings().refetchAvatars));
    checkAvatars(settings, rows, report);
    // The sign-in page is checked even before anyone has signed in: that is when it matters.
    JoinCheck(settings, loginWaitSeconds_, limits_).run(eventId_, report);
    return report;
}

} // namespace signwall
