#include "check/WallCheck.h"
#include "check/CheckReport.h"
#include "check/InstallationCheck.h"
#include "check/ReportPrinter.h"
#include "intake/SignInSettings.h"
#include "settings/SettingsFile.h"
#include "support/TempFolder.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <optional>

namespace signwall {
namespace {

using Verdict = CheckFinding::Verdict;

CheckReport check(const SettingsFile& file, const SignInSettings& settings)
{
    CheckReport report(QStringLiteral("event-1"), QStringLiteral("signwall.ini"));
    WallCheck(file, settings, QStringLiteral("/nonexistent/hidden.txt")).run(report);
    return report;
}

CheckReport check(const QByteArray& ini)
{
    const SettingsFile file = SettingsFile::parse(ini);
    return check(file, SignInSettings::from(file, 0600));
}

// What the technician reads about the join panel, for each way JoinUrl= may be written.
TEST(WallCheck, JoinUrlIsNamedWithWhyAndFixWhenItGivesNoPanel)
{
    const struct {
        const char* what;
        QByteArray ini;
        std::optional<Verdict> verdict; // none: the check says nothing
        const char* says;               // in what, reason or fix
    } cases[] = {
        {"no [wall] keys", "[database]\nServer=db\n", std::nullopt, ""},
        {"count only", "[wall]\nShowCount=yes\n", std::nullopt, ""},
        {"empty", "[wall]\nJoinUrl=\n", Verdict::Failed, "no join panel"},
        {"blank", "[wall]\nJoinUrl=   \n", Verdict::Failed, "JoinUrl= is empty"},
        {"good", "[wall]\nJoinUrl=https://example.org/signin?event=7\n", Verdict::Passed,
         "https://example.org/signin?event=7"},
        {"query punctuation as written", "[wall]\nJoinUrl=https://example.org/s?a=1&b=x;y\n",
         Verdict::Passed, "https://example.org/s?a=1&b=x;y"},
        {"not a web address", "[wall]\nJoinUrl=example.org/signin\n", Verdict::Warning, "https://"},
        {"caption without address", "[wall]\nJoinCaption=Scan me\n", Verdict::Warning, "JoinUrl="},
        // The code shows signwall-join's page of the event, which the Join section checks.
        {"caption with the page's address",
         "[wall]\nJoinCaption=Scan me\n[join]\nPublicUrl=http://192.168.1.20:8080\n", std::nullopt,
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const CheckReport report = check(c.ini);
        const std::vector<CheckFinding> wall = report.section(QLatin1String(WallCheck::section));
        if (!c.verdict) {
            EXPECT_TRUE(wall.empty());
            continue;
        }
        ASSERT_EQ(wall.size(), 1u);
        EXPECT_EQ(wall[0].verdict, *c.verdict);
        const QString text = wall[0].what + " " + wall[0].reason + " " + wall[0].fix;
        EXPECT_TRUE(text.contains(QString::fromUtf8(c.says))) << text.toStdString();
        if (*c.verdict != Verdict::Passed) {
            EXPECT_FALSE(wall[0].reason.isEmpty() || wall[0].fix.isEmpty());
        }
    }
}

// A good address is encoded, drawn and decoded as the wall draws it; the finding says what the
// code is.
TEST(WallCheck, GoodAddressIsReadBackFromItsCode)
{
    const CheckReport report = check("[wall]\nJoinUrl=https://example.org/签到?event=7\n");
    const std::vector<CheckFinding> wall = report.section(QLatin1String(WallCheck::section));
    ASSERT_EQ(wall.size(), 1u);
    EXPECT_EQ(wall[0].verdict, Verdict::Passed);
    ASSERT_EQ(wall[0].details.size(), 1);
    EXPECT_TRUE(wall[0].details[0].contains(QStringLiteral("QR version")))
        << wall[0].details[0].toStdString();
    EXPECT_TRUE(wall[0].details[0].contains(QStringLiteral("reads the address back")));
}

// Longer than any QR code holds: the settings file cuts lines long before that today, but the
// wall and the check would still agree that there is no panel, and say why.
TEST(WallCheck, AddressTooLongForAQrCodeFails)
{
    const SettingsFile file = SettingsFile::parse("[wall]\nJoinUrl=x\n");
    SignInSettings settings = SignInSettings::from(file, 0600);
    settings.joinUrl = QStringLiteral("https://example.org/") + QString(3000, QLatin1Char('x'));
    const std::vector<CheckFinding> wall =
        check(file, settings).section(QLatin1String(WallCheck::section));
    ASSERT_EQ(wall.size(), 1u);
    EXPECT_EQ(wall[0].verdict, Verdict::Failed);
    EXPECT_TRUE(wall[0].what.contains(QStringLiteral("too long"))) << wall[0].what.toStdString();
    EXPECT_TRUE(wall[0].reason.contains(QStringLiteral("no join panel")));
}

// How many names hidden.txt keeps off the wall, as the wall counts them (letter case aside); why
// the wall cannot read it; and names the wall will not read because AllowHide is off.
TEST(WallCheck, HiddenNamesAreCountedWhenTheWallReadsThem)
{
    const struct {
        const char* what;
        QByteArray ini;
        std::optional<QByteArray> file; // none: no hidden.txt; "/": a folder there
        std::optional<Verdict> verdict; // none: the check says nothing
        const char* says;
    } cases[] = {
        {"off, no file", "", std::nullopt, std::nullopt, ""},
        {"off, empty file", "", QByteArray(), std::nullopt, ""},
        {"on, no file", "AllowHide=yes\n", std::nullopt, Verdict::Passed, "hidden names: none"},
        {"on, three names", "AllowHide=yes\n", QByteArray("Tom\n张三\nAnn\nTOM\n"), Verdict::Passed,
         "hidden names: 3 names kept off the wall"},
        {"on, one name", "AllowHide=yes\n", QByteArray("Tom\n"), Verdict::Passed,
         "hidden names: 1 name kept off the wall"},
        {"on, a folder", "AllowHide=yes\n", QByteArray("/"), Verdict::Failed, "it is a folder"},
        {"off, names", "AllowHide=no\n", QByteArray("Tom\n"), Verdict::Warning,
         "the people in it are shown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempFolder folder;
        const QString hidden = folder.path() + "hidden.txt";
        if (c.file == QByteArray("/"))
            QDir().mkpath(hidden);
        else if (c.file)
            folder.write("hidden.txt", *c.file);
        const SettingsFile file = SettingsFile::parse("[wall]\n" + c.ini);
        CheckReport report(QStringLiteral("event-1"), QStringLiteral("signwall.ini"));
        WallCheck(file, SignInSettings::from(file, 0600), hidden).run(report);
        const std::vector<CheckFinding> wall = report.section(QLatin1String(WallCheck::section));
        if (!c.verdict) {
            EXPECT_TRUE(wall.empty());
            continue;
        }
        ASSERT_EQ(wall.size(), 1u);
        EXPECT_EQ(wall[0].verdict, *c.verdict);
        const QString text = wall[0].what + " " + wall[0].reason + " " + wall[0].fix;
        EXPECT_TRUE(text.contains(QString::fromUtf8(c.says))) << text.toStdString();
        if (*c.verdict != Verdict::Passed) {
            EXPECT_TRUE(wall[0].reason.contains(hidden) || wall[0].fix.contains(hidden));
        }
    }
}

// The whole check finds hidden.txt beside its settings file, as the wall finds it beside itself.
TEST(WallCheck, HiddenNamesAreFoundBesideTheSettings)
{
    test::TempFolder folder;
    const QString ini = folder.write(QStringLiteral("signwall.ini"), "[wall]\nAllowHide=yes\n");
    QFile::setPermissions(ini, QFile::ReadOwner | QFile::WriteOwner);
    folder.write("hidden.txt", "Tom\nAnn\n");
    const QString printed =
        ReportPrinter(true).text(InstallationCheck(ini, QStringLiteral("event-1")).run());
    EXPECT_TRUE(
        printed.contains(QStringLiteral("\nWall\n  ✓ hidden names: 2 names kept off the wall\n")))
        << printed.toStdString();
}

// In the whole check, the wall's findings come right after the settings, and a bad address makes
// the check fail.
TEST(WallCheck, WallSectionFollowsTheSettingsAndFailsTheCheck)
{
    test::TempFolder folder;
    const QString ini = folder.write(QStringLiteral("signwall.ini"), "[wall]\nJoinUrl=\n");
    QFile::setPermissions(ini, QFile::ReadOwner | QFile::WriteOwner);
    const CheckReport report = InstallationCheck(ini, QStringLiteral("event-1")).run();
    EXPECT_FALSE(report.passed());
    QStringList sections;
    for (const CheckFinding& finding : report.findings())
        if (sections.isEmpty() || sections.back() != finding.section)
            sections << finding.section;
    ASSERT_GE(sections.size(), 2);
    EXPECT_EQ(sections[0], QStringLiteral("Settings"));
    EXPECT_EQ(sections[1], QStringLiteral("Wall"));
    const QString printed = ReportPrinter(true).text(report);
    EXPECT_TRUE(printed.contains(QStringLiteral("\nWall\n  ✗ join code: JoinUrl= is empty\n")))
        << printed.toStdString();
}

// What the technician reads about Screen=, from the screens the lister gives; the lister is not
// asked without a name, so a check without the key starts no process.
TEST(WallCheck, ScreenIsNamedWithTheScreensThereWhenItIsNot)
{
    const QList<WallScreen> two = {{"eDP-1", QRect(0, 0, 1920, 1080)},
                                   {"HDMI-1", QRect(1920, 0, 1280, 720)}};
    const struct {
        const char* what;
        QByteArray ini;
        std::optional<ScreenList::Listing> listing; // none: no lister
        std::optional<Verdict> verdict;             // none: the check says nothing
        QStringList says;                           // in what, details, reason or fix
    } cases[] = {
        {"no key", "ShowCount=yes\n", ScreenList::Listing{two, {}}, std::nullopt, {}},
        {"empty", "Screen=\n", ScreenList::Listing{two, {}}, std::nullopt, {}},
        {"there",
         "Screen=HDMI-1\n",
         ScreenList::Listing{two, {}},
         Verdict::Passed,
         {"screen: HDMI-1 (1280×720 at 1920,0)", "full screen"}},
        {"not there",
         "Screen=HDMI-9\n",
         ScreenList::Listing{two, {}},
         Verdict::Warning,
         {"HDMI-9", "eDP-1 (1920×1080), HDMI-1 (1280×720)",
          "as without Screen=", "set Screen= in [wall] to one of them", "remove"}},
        {"another letter case",
         "Screen=hdmi-1\n",
         ScreenList::Listing{two, {}},
         Verdict::Warning,
         {"hdmi-1 is not there", "letter case"}},
        {"no screens",
         "Screen=HDMI-1\n",
         ScreenList::Listing{QList<WallScreen>{}, {}},
         Verdict::Warning,
         {"lists no screens"}},
        // No display to ask: not a missing projector.
        {"not listed",
         "Screen=HDMI-1\n",
         ScreenList::Listing{std::nullopt, "no display is named here"},
         Verdict::Skipped,
         {"HDMI-1 not looked for", "could not be listed: no display is named here",
          "wall's computer"}},
        {"no lister", "Screen=HDMI-1\n", std::nullopt, Verdict::Skipped, {"could not be listed"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const SettingsFile file = SettingsFile::parse("[wall]\n" + c.ini);
        const SignInSettings settings = SignInSettings::from(file, 0600);
        int asked = 0;
        WallCheck::ScreenLister lister;
        if (c.listing)
            lister = [&] {
                ++asked;
                return *c.listing;
            };
        CheckReport report(QStringLiteral("event-1"), QStringLiteral("signwall.ini"));
        WallCheck(file, settings, QStringLiteral("/nonexistent/hidden.txt"), lister).run(report);
        const std::vector<CheckFinding> wall = report.section(QLatin1String(WallCheck::section));
        if (!c.verdict) {
            EXPECT_TRUE(wall.empty());
            EXPECT_EQ(asked, 0);
            continue;
        }
        ASSERT_EQ(wall.size(), 1u);
        EXPECT_EQ(wall[0].verdict, *c.verdict);
        const QString text = wall[0].what + " " + wall[0].details.join(" ") + " " + wall[0].reason
                             + " " + wall[0].fix;
        for (const QString& words : c.says)
            EXPECT_TRUE(text.contains(words)) << text.toStdString();
    }
}

// What `signwall-check --screens` prints is what the check reads back: places left of and above
// the first screen, names with blanks, and an empty name; anything else is no list.
TEST(WallCheck, ScreenLinesReadBackAsPrinted)
{
    const QList<WallScreen> screens = {{"eDP-1", QRect(0, 0, 1920, 1080)},
                                       {"HDMI-1", QRect(-1280, -200, 1280, 720)},
                                       {"Dell U2415 (DP-2)", QRect(1920, 0, 1920, 1200)},
                                       {"", QRect(0, 1080, 800, 600)}};
    const QString text = ScreenList::lines(screens);
    EXPECT_TRUE(text.startsWith("1920x1080+0+0 eDP-1\n1280x720-1280-200 HDMI-1\n"))
        << text.toStdString();
    EXPECT_EQ(ScreenList::parse(text), screens);
    EXPECT_EQ(ScreenList::parse(QString(text).replace("\n", "\r\n")), screens);
    EXPECT_EQ(ScreenList::parse(""), QList<WallScreen>());
    for (const char* garbage : {"eDP-1\n", "1920x1080 eDP-1\n", "1920x1080+0+0eDP-1\n"}) {
        SCOPED_TRACE(garbage);
        EXPECT_FALSE(ScreenList::parse(garbage));
    }
}

} // namespace
} // namespace signwall
