#include "check/WallCheck.h"

#include "base/HiddenNamesFile.h"
#include "base/System.h"
#include "check/CheckReport.h"
#include "settings/SettingsKeys.h"

#include <QSet>

#include <zbar.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

namespace signwall {

namespace {

using Verdict = CheckFinding::Verdict;

QString ellipsized(const QString& text, int length = 60)
{
    return text.size() <= length ? text : text.left(length) + QStringLiteral("…");
}

} // namespace

WallCheck::WallCheck(const SettingsFile& file, const SignInSettings& settings, QString hiddenFile,
                     ScreenLister listScreens)
    : file_(file), settings_(settings), hiddenFile_(std::move(hiddenFile)),
      listScreens_(std::move(listScreens))
{
}

void WallCheck::run(CheckReport& report) const
{
    checkJoinUrl(report);
    checkHiddenNames(report);
    checkScreen(report);
}

void WallCheck::checkScreen(CheckReport& report) const
{
    // Without a name (no key, or an empty value) the wall starts as it always did.
    const QString& name = settings_.screen;
    if (name.isEmpty())
        return;
    const ScreenList::Listing listing =
        listScreens_ ? listScreens_()
                     : ScreenList::Listing{std::nullopt, QStringLiteral("nothing here lists them")};
    if (!listing.screens) {
        // Not a missing projector: nobody looked. The wall itself finds its screens at its start.
        report.add(finding(section, Verdict::Skipped,
                           QStringLiteral("screen: %1 not looked for").arg(name),
                           QStringLiteral("the screens could not be listed: %1").arg(listing.why),
                           QStringLiteral("run the check on the wall's computer, logged in to the "
                                          "desktop the wall shows on")));
        return;
    }
    const QList<WallScreen>& screens = *listing.screens;
    if (const auto placement = WallScreen::place(screens, name, {})) {
        const QRect& g = screens[placement->screen].geometry;
        CheckFinding found = finding(section, Verdict::Passed,
                                     QStringLiteral("screen: %1 (%2×%3 at %4,%5)")
                                         .arg(name)
                                         .arg(g.width())
                                         .arg(g.height())
                                         .arg(g.x())
                                         .arg(g.y()));
        found.details << QStringLiteral("the wall opens full screen on it");
        report.add(found);
        return;
    }
    QStringList there;
    for (const WallScreen& screen : screens)
        there << QStringLiteral("%1 (%2×%3)")
                     .arg(screen.name)
                     .arg(screen.geometry.width())
                     .arg(screen.geometry.height());
    report.add(finding(
        section, Verdict::Warning, QStringLiteral("screen: %1 is not there").arg(name),
        (there.isEmpty()
             ? QStringLiteral("the system lists no screens")
             : QStringLiteral("the screens there are %1").arg(there.join(QStringLiteral(", "))))
            + QStringLiteral("; the wall opens as a window, as without Screen="),
        QStringLiteral("set Screen= in [wall] to one of them, letter case as shown, or remove the "
                       "line")));
}

void WallCheck::checkHiddenNames(CheckReport& report) const
{
    const HiddenNamesFile::Reading hidden = HiddenNamesFile::read(hiddenFile_);
    const QString where = System::displayText(hiddenFile_);
    if (!settings_.allowHide) {
        // The wall reads the file only with AllowHide=yes: the people in it would show again.
        if (hidden.exists && (!hidden.names.isEmpty() || !hidden.error.isEmpty()))
            report.add(finding(section, Verdict::Warning,
                               QStringLiteral("hidden names: not used (AllowHide=no)"),
                               QStringLiteral("%1 is there, but the wall reads it only with "
                                              "AllowHide=yes, so the people in it are shown")
                                   .arg(where),
                               QStringLiteral("set AllowHide=yes in [wall] to keep them off the "
                                              "wall, or delete %1")
                                   .arg(where)));
        return;
    }
    if (!hidden.error.isEmpty()) {
        report.add(finding(section, Verdict::Failed, QStringLiteral("hidden names: cannot be read"),
                           hidden.error,
                           QStringLiteral("make %1 a file the wall's user may read, or delete it "
                                          "to show everyone (the wall does not start until then)")
                               .arg(where)));
        return;
    }
    // Counted as the wall counts them: letter case aside.
    QSet<QString> distinct;
    for (const QString& name : hidden.names)
        distinct.insert(name.toCaseFolded());
    const qsizetype count = distinct.size();
    CheckFinding found = finding(
        section, Verdict::Passed,
        count == 0 ? QStringLiteral("hidden names: none")
                   : QStringLiteral("hidden names: %1 %2 kept off the wall")
                         .arg(count)
                         .arg(count == 1 ? QStringLiteral("name") : QStringLiteral("names")));
    found.details
        << (hidden.exists
                ? QStringLiteral("in %1; delete it to show everyone again at "
                                 "the next start")
                      .arg(where)
                : QStringLiteral("no %1 yet: the menu's \"隐藏此人\" writes it").arg(where));
    report.add(found);
}

void WallCheck::checkJoinUrl(CheckReport& report) const
{
    using Kind = SettingVerdict::Kind;
    if (judgeSetting(SettingKey::WallJoinUrl, file_).kind == Kind::Absent) {
        // Without JoinUrl= the code shows signwall-join's page of the event, when [join] gives
        // its PublicUrl; the Join section checks that page.
        if (judgeSetting(SettingKey::WallJoinCaption, file_).kind != Kind::Absent
            && settings_.join.publicUrl.isEmpty())
            report.add(finding(section, Verdict::Warning, QStringLiteral("join code: no address"),
                               QStringLiteral("JoinCaption= is set, but without JoinUrl= (or "
                                              "PublicUrl= in [join]) the wall shows no join panel"),
                               QStringLiteral("add JoinUrl= to [wall] with the address "
                                              "attendees open to sign in")));
        return;
    }
    const JoinCode code = JoinCode::encode(settings_.joinUrl);
    switch (code.problem()) {
    case JoinCode::Problem::Empty:
        report.add(finding(section, Verdict::Failed, QStringLiteral("join code: JoinUrl= is empty"),
                           QStringLiteral("an empty address gives no QR code, so the wall shows "
                                          "no join panel"),
                           QStringLiteral("set JoinUrl= in [wall] to the address attendees open "
                                          "to sign in, or remove the line")));
        return;
    case JoinCode::Problem::TooLong:
        report.add(finding(
            section, Verdict::Failed,
            QStringLiteral("join code: address too long (%1 bytes)")
                .arg(settings_.joinUrl.toUtf8().size()),
            QStringLiteral("a QR code holds at most 2331 bytes at error correction M, so the "
                           "wall shows no join panel"),
            QStringLiteral("give JoinUrl= a shorter address, such as a short link to it")));
        return;
    case JoinCode::Problem::Failed:
        report.add(finding(section, Verdict::Failed, QStringLiteral("join code: not made"),
                           QStringLiteral("the QR encoder gave up (out of memory?)"),
                           QStringLiteral("run the check again")));
        return;
    case JoinCode::Problem::None:
        break;
    }

    // The smallest modules the wall ever draws: a code that reads at this size reads larger.
    const QStringList read = decodeQr(code.render(JoinCode::smallestModulePixels));
    const QString what = QStringLiteral("join code: %1").arg(ellipsized(settings_.joinUrl));
    if (read != QStringList{settings_.joinUrl}) {
        report.add(finding(
            section, Verdict::Failed, what,
            read.isEmpty()
                ? QStringLiteral("a QR decoder finds no code in the wall's picture of it")
                : QStringLiteral("a QR decoder reads \"%1\" from the wall's picture of "
                                 "it, not the address")
                      .arg(ellipsized(read.join(QStringLiteral("\", \"")))),
            QStringLiteral("write JoinUrl= as plain text, with no characters that are not part "
                           "of the address")));
        return;
    }
    const bool web = settings_.joinUrl.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)
                     || settings_.joinUrl.startsWith(QLatin1String("http://"), Qt::CaseInsensitive);
    CheckFinding good =
        web ? finding(section, Verdict::Passed, what)
            : finding(section, Verdict::Warning, what,
                      QStringLiteral("it does not start with https:// or http://, so phones show "
                                     "it as text instead of opening it"),
                      QStringLiteral("give JoinUrl= the whole address, https:// included"));
    good.details << QStringLiteral("QR version %1 (%2×%2 modules), error correction %3; a QR "
                                   "decoder reads the address back from the wall's picture of it")
                        .arg(code.version())
                        .arg(code.modules())
                        .arg(QLatin1Char(code.correction()));
    report.add(good);
}

QStringList WallCheck::decodeQr(const QImage& picture)
{
    if (picture.isNull())
        return {};
    // zbar reads 8-bit grey rows with no padding between them.
    const QImage grey = picture.convertToFormat(QImage::Format_Grayscale8);
    const int width = grey.width(), height = grey.height();
    auto* pixels = static_cast<unsigned char*>(std::malloc(std::size_t(width) * height));
    if (!pixels)
        return {};
    for (int y = 0; y < height; ++y)
        std::memcpy(pixels + std::size_t(y) * width, grey.constScanLine(y), std::size_t(width));

    using Scanner =
        std::unique_ptr<zbar::zbar_image_scanner_t, decltype(&zbar::zbar_image_scanner_destroy)>;
    using Image = std::unique_ptr<zbar::zbar_image_t, decltype(&zbar::zbar_image_destroy)>;
    const Scanner scanner(zbar::zbar_image_scanner_create(), &zbar::zbar_image_scanner_destroy);
    const Image image(zbar::zbar_image_create(), &zbar::zbar_image_destroy);
    zbar::zbar_image_scanner_set_config(scanner.get(), zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 0);
    zbar::zbar_image_scanner_set_config(scanner.get(), zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_ENABLE, 1);
    zbar::zbar_image_set_format(image.get(), zbar_fourcc('Y', '8', '0', '0'));
    zbar::zbar_image_set_size(image.get(), unsigned(width), unsigned(height));
    // The image frees the pixels with itself.
    zbar::zbar_image_set_data(image.get(), pixels, std::size_t(width) * height,
                              zbar::zbar_image_free_data);
    QStringList texts;
    if (zbar::zbar_scan_image(scanner.get(), image.get()) <= 0)
        return texts;
    for (const zbar::zbar_symbol_t* symbol = zbar::zbar_image_first_symbol(image.get()); symbol;
         symbol = zbar::zbar_symbol_next(symbol))
        texts << QString::fromUtf8(zbar::zbar_symbol_get_data(symbol),
                                   qsizetype(zbar::zbar_symbol_get_data_length(symbol)));
    return texts;
}

} // namespace signwall
