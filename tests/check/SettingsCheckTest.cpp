// The Settings section's word on single values: the programs replace a value they cannot use by
// its key's default without a word, so the check names each such value, in the registry's own
// verdict, the one the console shows too.

#include "check/SettingsCheck.h"
#include "check/CheckReport.h"
#include "settings/SettingsKeys.h"
#include "support/FileMode.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <iterator>
#include <map>

namespace signwall {
namespace {

using Verdict = CheckFinding::Verdict;

TEST(SettingsCheck, NamesEachValueTheProgramsReplaceByTheDefault)
{
    test::TempFolder folder;
    const QString ini = folder.write(QStringLiteral("signwall.ini"),
                                     "[database]\nFile=signins.db\nLoginTimeout=0\nPort=\n"
                                     "ReadTimeout=15\nWriteTimeout=%1\n"
                                     "[poller]\nRefetchAvatars=nope\n"
                                     "[wall]\nShowCount=maybe\nAllowHide=YES\n"
                                     "[join]\nMaxBufferedMB=8\nIdleSeconds=60\n"
                                     // the Draw section's, which refuses the draw on it
                                     "[Draw]\nPrize1=奖, 1\nMaskNames=maybe\n");
    ASSERT_TRUE(test::setFileMode(ini, 0600));
    CheckReport report(QStringLiteral("event-1"), ini);
    SettingsCheck(ini).run(report);

    const struct {
        SettingKey key;
        QString what;
        QString fixSays;
    } expected[] = {
        {SettingKey::DatabaseLoginTimeout, "[database] LoginTimeout=0 is not used",
         "a whole number from 1 to 4294967295 as LoginTimeout= in [database]"},
        {SettingKey::DatabaseWriteTimeout, "[database] WriteTimeout=%1 is not used",
         "from 1 to 4294967295"},
        {SettingKey::PollerRefetchAvatars, "[poller] RefetchAvatars=nope is not used",
         "yes or no as RefetchAvatars= in [poller]"},
        {SettingKey::WallShowCount, "[wall] ShowCount=maybe is not used", "yes or no"},
        {SettingKey::JoinMaxBufferedMB, "[join] MaxBufferedMB=8 is not used",
         "from 16 to 65536 as MaxBufferedMB= in [join]"},
    };
    std::map<QString, CheckFinding> warned;
    for (const CheckFinding& found : report.section(QLatin1String(SettingsCheck::section)))
        if (found.verdict == Verdict::Warning)
            warned.emplace(found.what, found);
    EXPECT_EQ(warned.size(), std::size(expected));
    const SettingsFile file = SettingsFile::read(ini);
    for (const auto& e : expected) {
        SCOPED_TRACE(e.what.toStdString());
        const auto found = warned.find(e.what);
        ASSERT_NE(found, warned.end());
        // Word for word the registry's verdict: the check and the console cannot disagree.
        EXPECT_EQ(found->second.reason, judgeSetting(e.key, file).reason);
        EXPECT_TRUE(found->second.fix.contains(e.fixSays)) << found->second.fix.toStdString();
    }
}

} // namespace
} // namespace signwall
