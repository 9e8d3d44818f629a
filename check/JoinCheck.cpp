/*
 * Tries the sign-in service from outside, as a phone and then the wall would, and turns what it
 * meets into findings with a reason and a fix. run() goes from the HTTPS files to the event's page
 * and the database rights, and sends a photo when neither the page nor the database stands in the
 * way. That photo makes a round trip: posted, found in the store by an openid made from the
 * returned cookie, downloaded from the stored address, judged, then removed if permitted. The
 * store object keeps the database state, so its run() comes before picOf().
 */
#include "check/JoinCheck.h"

#include "base/PictureDecoder.h"
#include "base/System.h"
#include "check/CheckReport.h"
#include "check/DownloadAdvice.h"
#include "check/JoinHttp.h"
#include "check/JoinStoreCheck.h"
#include "check/SettingsCheck.h"
#include "intake/CurlFetcher.h"
#include "intake/SignInOpenid.h"
#include "intake/SignInStore.h"
#include "intake/SignInStoreError.h"
#include "intake/StopSignal.h"

#include <QBuffer>
#include <QImage>
#include <QRandomGenerator>
#include <QUrl>

#include <curl/curl.h>

#include <algorithm>

namespace signwall {

namespace {

using Verdict = CheckFinding::Verdict;

constexpr const char* section = JoinCheck::section;
// The page's words that the check looks for (join/JoinPage).
constexpr const char* pageTitle = "<title>签到</title>";
// Compared with the body as raw UTF-8 bytes, like the title above. A change of wording in the page
// has to be made here too, or a working page is not recognised.
constexpr const char* unknownEventText = "没有这个活动";
// The avatar signwall-join makes of every photo.
constexpr int avatarSide = 640;

QString quoted(const QString& eventId)
{
    return QStringLiteral("\"%1\"").arg(eventId);
}

bool isWebAddress(const QString& url)
{
    return url.startsWith(QLatin1String("http://")) || url.startsWith(QLatin1String("https://"));
}

// The message a page of the service shows above its form, as text.
QString pageMessage(const QByteArray& body)
{
    // Finds the text by its markers, without parsing the HTML. With a closing tag the piece is
    // limited to 200 bytes, without one to 80, so a foreign body cannot flood the report. No
    // marker gives an empty string, which checkTestPhoto() takes as no message.
    const QByteArray start = "role=\"alert\">";
    const qsizetype at = body.indexOf(start);
    if (at < 0)
        return {};
    const qsizetype from = at + start.size();
    const qsizetype end = body.indexOf("</p>", from);
    return QString::fromUtf8(body.mid(from, end < 0 ? 80 : std::min<qsizetype>(end - from, 200)));
}

// Why a request of the page got no answer, and what to do, for a technician at the wall.
void explainNoAnswer(const JoinHttp::Reply& reply, const QString& address, const QString& caFile,
                     CheckFinding& f)
{
    // QUrl gives -1 for a port the address does not name, so a host called wall is shown as wall,
    // or as wall:8080 when the port is written out.
    const QUrl url(address);
    const QString where =
        url.port() < 0 ? url.host() : url.host() + QLatin1Char(':') + QString::number(url.port());
    f.details << QStringLiteral("request: %1").arg(QString::fromStdString(reply.curlMessage));
    const QString start = QStringLiteral(
        "start signwall-join (it prints \"sign-in page: ...\" when it serves) and make PublicUrl= "
        "in [join] the address phones and this computer reach it at");
    // The codes are grouped by the repair they call for: name service, a service not running or
    // blocked, or the certificate. Other codes get the general advice to start the service and
    // correct PublicUrl=.
    switch (reply.curlCode) {
    case CURLE_COULDNT_RESOLVE_HOST:
        f.reason = QStringLiteral("the host name %1 cannot be resolved").arg(url.host());
        f.fix = QStringLiteral("correct PublicUrl= in [join], or this computer's name service");
        return;
    case CURLE_COULDNT_CONNECT:
        f.reason = QStringLiteral("nothing answers at %1: signwall-join is not running there, or "
                                  "a firewall turns the connection away")
                       .arg(where);
        f.fix = start;
        return;
    case CURLE_OPERATION_TIMEDOUT:
        f.reason = QStringLiteral("%1 did not answer in time: a firewall that drops the "
                                  "connection, or a server that hangs")
                       .arg(where);
        f.fix = start;
        return;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
        f.reason = QStringLiteral("TLS refused: this computer does not trust the certificate of "
                                  "%1 for that name")
                       .arg(where);
        f.fix = caFile.isEmpty()
                    ? QStringLiteral("give signwall-join (CertFile=) a certificate for the host "
                                     "of PublicUrl=, or name its authority with CaFile= in "
                                     "[download]")
                    : QStringLiteral("CaFile %1 must hold the authority that signed "
                                     "signwall-join's certificate, made out to the host of "
                                     "PublicUrl=")
                          .arg(caFile);
        return;
    default:
        f.reason = QStringLiteral("the request failed");
        f.fix = start;
        return;
    }
}

} // namespace

JoinCheck::JoinCheck(const SettingsCheck& settings, unsigned loginWaitSeconds, FetchLimits limits,
                     std::chrono::milliseconds requestTimeout)
    : settings_(settings), loginWaitSeconds_(loginWaitSeconds), limits_(limits),
      requestTimeout_(requestTimeout)
{
}

// Red rises from 0 to 254 across the picture (479 * 255 / 480 = 254) and green likewise down the
// rows, so the JPEG has real content without a picture file. At 480×360 it is neither square nor
// 640 wide, so a 640×640 picture that comes back cannot be the upload returned untouched.
QByteArray JoinCheck::testPhoto()
{
    QImage image(480, 360, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(x * 255 / image.width(), y * 255 / image.height(), 160));
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 80);
    return jpeg;
}

void JoinCheck::run(const QString& eventId, CheckReport& report) const
{
    const SignInSettings& s = settings_.settings();
    // One of the two keys alone counts as set up: with Events= but no PublicUrl= the run goes on,
    // and checkPage() reports the missing address.
    if (s.join.publicUrl.isEmpty() && s.join.events.isEmpty()) {
        report.add(finding(section, Verdict::Skipped,
                           QStringLiteral("not tried: the sign-in page is not set up (no "
                                          "PublicUrl= or Events= in [join])")));
        return;
    }
    checkHttpsFiles(report);
    const Page page = checkPage(eventId, report);

    // The bound of the wall's own login, as the Database section uses, or the check's shorter
    // wait.
    const auto loginWait = std::min<std::chrono::milliseconds>(
        std::chrono::seconds(loginWaitSeconds_), SignInStore::longestLogin);
    // The store lives until the end of this method. checkTestPhoto() borrows it and works with the
    // state that the store's run() has left in it.
    const std::unique_ptr<JoinStoreCheck> store = JoinStoreCheck::forStore(settings_, loginWait);
    // Runs even when the page has failed, so that a dead page and a missing grant show up in the
    // same report.
    const bool canStore = store->run(report);

    // Page::UnknownEvent does not stop the photo, since it goes to testEvent and not to the wall's
    // event. When the page and the store have both failed, the page is the one named.
    if (page == Page::Fails || !canStore) {
        report.add(finding(section, Verdict::Skipped,
                           QStringLiteral("test photo: not tried: %1")
                               .arg(page == Page::Fails
                                        ? QStringLiteral("the page does not answer")
                                        : QStringLiteral("the join user cannot store it"))));
        return;
    }
    checkTestPhoto(*store, report);
}

void JoinCheck::checkHttpsFiles(CheckReport& report) const
{
    const SignInSettings::Join& join = settings_.settings().join;
    // In the half-set case an empty certFile means that the key is the file that was given. There
    // is no return after this finding: a key without its certificate still has its mode looked at
    // below.
    if (join.httpsHalfSet())
        report.add(finding(
            section, Verdict::Failed,
            join.certFile.isEmpty() ? QStringLiteral("HTTPS: KeyFile= without CertFile=")
                                    : QStringLiteral("HTTPS: CertFile= without KeyFile="),
            QStringLiteral("signwall-join serves HTTPS with both files and plain HTTP with "
                           "neither; with one alone it does not start"),
            QStringLiteral("set both CertFile= and KeyFile= in [join] (PEM files), or remove "
                           "both")));
    if (join.keyFile.isEmpty())
        return;
    // The key is as much a secret as the password, and held to the settings file's rule: whoever
    // may read it can pose as this sign-in page to every phone on the network.
    const int mode = System::regularFileMode(join.keyFile);
    if (mode >= 0 && !SignInSettings::mayHoldPassword(mode))
        report.add(finding(section, Verdict::Warning,
                           QStringLiteral("KeyFile %1 may be read by others").arg(join.keyFile),
                           QStringLiteral("its mode is %1: other users of this computer may read "
                                          "the HTTPS key and pose as signwall-join to the phones")
                               .arg(SettingsCheck::modeText(mode)),
                           QStringLiteral("%1 (its owner the user that runs signwall-join)")
                               .arg(System::ownerOnlyCommand(join.keyFile))));
}

JoinCheck::Page JoinCheck::checkPage(const QString& eventId, CheckReport& report) const
{
    const SignInSettings& s = settings_.settings();
    const bool listed = s.join.events.contains(eventId);
    // Built before the request but not yet reported, because the service's own 404 may add a
    // detail to it. Both ways on from here must add it to the report, or the result for Events= is
    // lost.
    CheckFinding event =
        listed ? finding(section, Verdict::Passed,
                         QStringLiteral("event %1 is in Events=").arg(quoted(eventId)))
               : finding(section, Verdict::Failed,
                         QStringLiteral("event %1 is not in Events=").arg(quoted(eventId)),
                         s.join.events.isEmpty()
                             ? QStringLiteral("signwall-join takes sign-ins only for the events "
                                              "of [join] Events=, and it is empty")
                             : QStringLiteral("signwall-join takes sign-ins only for the events "
                                              "of [join] Events= (%1); a phone that scans the "
                                              "wall's code is told “%2”")
                                   .arg(s.join.events.join(QStringLiteral(", ")),
                                        QString::fromUtf8(unknownEventText)),
                         QStringLiteral("add %1 to Events= in [join], then restart signwall-join")
                             .arg(eventId));

    const QString address = s.join.eventPage(eventId);
    if (!isWebAddress(s.join.publicUrl)) {
        report.add(event);
        report.add(finding(
            section, Verdict::Failed,
            s.join.publicUrl.isEmpty()
                ? QStringLiteral("sign-in page: no address")
                : QStringLiteral("sign-in page: PublicUrl=%1 is no web address")
                      .arg(s.join.publicUrl),
            QStringLiteral("phones and the wall reach signwall-join at [join] PublicUrl=; "
                           "without an http or https address it does not start"),
            QStringLiteral("set PublicUrl= in [join] to the address phones reach signwall-join "
                           "at, such as http://192.168.1.20:8080")));
        return Page::Fails;
    }

    const JoinHttp::Reply reply = JoinHttp(s.caFile, requestTimeout_).get(address);
    const bool title = reply.body.contains(pageTitle);
    // A bare 404 is not enough, as another web server gives one too. The service's own words in
    // the body show that signwall-join answered and merely lacks the event.
    const bool unknown = reply.status == 404 && reply.body.contains(unknownEventText);
    if (unknown && !listed)
        event.details
            << QStringLiteral("its page says “%1” (404)").arg(QString::fromUtf8(unknownEventText));
    report.add(event);

    const QString what = QStringLiteral("sign-in page: %1").arg(address);
    if (reply.status == 200 && title) {
        report.add(finding(section, Verdict::Passed, what));
        return Page::Answers;
    }
    if (unknown) {
        // Not listed: said above. Listed here but not there: the service runs with other settings.
        if (listed)
            report.add(finding(
                section, Verdict::Failed, what,
                QStringLiteral("signwall-join answers 404 “%1”: it takes no sign-ins for %2 "
                               "though Events= here lists it, so it was started before the event "
                               "was added, or from another folder")
                    .arg(QString::fromUtf8(unknownEventText), quoted(eventId)),
                QStringLiteral("restart signwall-join from the folder of %1 (it reads Events= "
                               "when it starts)")
                    .arg(report.settingsFile())));
        // This is no failure of the page, so run() still lets the test photo try its own event.
        return Page::UnknownEvent;
    }
    CheckFinding f = finding(section, Verdict::Failed, what);
    if (reply.status == 0) {
        explainNoAnswer(reply, address, s.caFile, f);
    } else if (reply.status == 503) {
        f.reason = QStringLiteral("signwall-join answers 503: it is too busy or cannot reach its "
                                  "database");
        f.fix = QStringLiteral("look at what signwall-join prints; run the check again");
    } else {
        // With the title, the sign-in page itself came with an unexpected status. Without it the
        // address leads elsewhere, and even a 200 is reported as “something answers 200 there”.
        f.reason = title ? QStringLiteral("the page answers %1").arg(reply.status)
                         : QStringLiteral("something answers %1 there, but not with "
                                          "signwall-join's sign-in page (title “签到”)")
                               .arg(reply.status);
        f.fix = QStringLiteral("PublicUrl= in [join] must be the address of signwall-join itself "
                               "(its Listen= port, or a proxy in front of it)");
    }
    report.add(f);
    return Page::Fails;
}

// Two findings are prepared on the way. The one called sent covers the upload and the lookup and
// is reported when either fails; back covers the download and takes its place once the row is
// found. After the service has accepted the sign-in, both ways out pass through
// removeTestSignIn().
void JoinCheck::checkTestPhoto(JoinStoreCheck& store, CheckReport& report) const
{
    const SignInSettings& s = settings_.settings();
    const QString test = QLatin1String(testEvent);
    if (!s.join.events.contains(test)) {
        report.add(finding(
            section, Verdict::Warning, QStringLiteral("test photo: not sent"),
            QStringLiteral("a test sign-in would show on the wall of its event, so the check "
                           "sends its photo only to the event %1, which no wall shows, and "
                           "Events= does not list it")
                .arg(test),
            QStringLiteral("to have the upload and the avatar checked: add %1 to Events= in "
                           "[join], restart signwall-join and run the check again")
                .arg(test)));
        return;
    }

    const QString address = s.join.eventPage(test);
    const QByteArray photo = testPhoto();
    // signwall-join takes one sign-in per name and event: a test sign-in left by an earlier run
    // would hold a name without a number.
    const QString name =
        QStringLiteral("%1 %2")
            .arg(QLatin1String(testName))
            .arg(QRandomGenerator::global()->bounded(100'000'000u), 8, 10, QLatin1Char('0'));
    const JoinHttp::Reply reply =
        JoinHttp(s.caFile, requestTimeout_).postSignIn(address, name, photo);
    const QString token = QString::fromLatin1(reply.cookieToken);
    // Starts as Failed with the address filled in, and the branches below add reason and fix. When
    // the row is found it is dropped unreported.
    CheckFinding sent =
        finding(section, Verdict::Failed, QStringLiteral("test photo: sent to %1").arg(address));
    if (reply.status == 0) {
        explainNoAnswer(reply, address, s.caFile, sent);
        report.add(sent);
        return;
    }
    // Both the 303 and the cookie are needed, because the openid below is computed from the token.
    // Without a token the sign-in cannot be looked up or removed, even if it was stored.
    if (reply.status != 303 || token.isEmpty()) {
        const QString message = pageMessage(reply.body);
        if (!message.isEmpty())
            sent.details << QStringLiteral("the page says “%1”").arg(message);
        // A reached limit shows a service that works and refuses more for the moment, so this
        // branch lowers the verdict to a warning; the others leave it a failure.
        if (reply.status == 429) {
            sent.verdict = Verdict::Warning;
            sent.reason = QStringLiteral("signwall-join takes at most %1 sign-ins a minute from "
                                         "one address, and this computer has had them")
                              .arg(s.join.perAddressPerMinute);
            sent.fix = QStringLiteral("wait a minute and run the check again");
        } else if (reply.status == 404) {
            sent.reason = QStringLiteral("signwall-join takes no sign-ins for %1 though Events= "
                                         "here lists it: it was started before the event was "
                                         "added, or from another folder")
                              .arg(test);
            sent.fix = QStringLiteral("restart signwall-join from the folder of %1")
                           .arg(report.settingsFile());
        } else if (reply.status == 503) {
            sent.reason = QStringLiteral("signwall-join answers 503: it could not store the "
                                         "sign-in (its database refused or was too slow)");
            sent.fix = QStringLiteral("look at what signwall-join prints: it names a missing "
                                      "grant or a wrong password");
        } else {
            sent.reason = QStringLiteral("signwall-join answers %1 to a sign-in with a %2-byte "
                                         "JPEG, not 303 with its cookie")
                              .arg(reply.status)
                              .arg(photo.size());
            sent.fix = QStringLiteral("PublicUrl= in [join] must reach signwall-join itself, "
                                      "with nothing in front of it that changes the upload");
        }
        report.add(sent);
        return;
    }

    // The wall downloads the address the service stored; it must be that of PublicUrl. The
    // service stores the sign-in under the openid of the event and the token, never the token.
    const QString openid = SignInOpenid(test, token);
    // Has to be put together just as the service does it: base address, /a/, openid, .jpg. It is
    // compared with the stored address and never fetched itself, since the download goes to what
    // the row says.
    const QString expected =
        s.join.publicBase() + QStringLiteral("/a/") + openid + QStringLiteral(".jpg");
    std::optional<QString> pic;
    // A lookup that throws leaves its message as a detail and pic empty, so it ends in the same
    // branch as a row that is not there.
    try {
        pic = store.picOf(test, openid);
    } catch (const SignInStoreError& error) {
        sent.details << QString::fromUtf8(error.what());
    }
    if (!pic) {
        sent.reason = QStringLiteral("signwall-join said it stored the sign-in, but table "
                                     "qd_detail of %1 has no row of it: it writes to another "
                                     "store than the wall reads")
                          .arg(store.where());
        sent.fix = QStringLiteral("start signwall-join with the [database] settings of %1")
                       .arg(report.settingsFile());
        report.add(sent);
        // Removal is tried although no row was seen, because the lookup itself may have failed
        // with the row in place. In SQL a DELETE that matches nothing is no error, so a missing
        // row by itself adds no second finding.
        if (std::optional<CheckFinding> left = removeTestSignIn(store, openid))
            report.add(*left);
        return;
    }

    CheckFinding back = finding(section, Verdict::Passed, QStringLiteral("test photo"));
    back.details << *pic;
    // Uses the wall's download limits and the CaFile of the settings, so a picture beyond those
    // limits fails here as it would on the wall.
    CurlFetcher fetcher(limits_, s.caFile, std::make_shared<StopSignal>());
    QByteArray body;
    const bool fetched = fetcher.fetch(*pic, body);
    // After a failed fetch this is just a default value. The first branch below catches that case,
    // so its fields are not taken for a result.
    const PictureDecoder::Examination found =
        fetched ? PictureDecoder::examineBytes(body) : PictureDecoder::Examination{};
    if (!fetched) {
        back.verdict = Verdict::Failed;
        back.what = QStringLiteral("test photo: not served back");
        DownloadAdvice(s.caFile, limits_).explain(fetcher.lastOutcome(), *pic, body.size(), back);
        // Set after explain(), so this fix is the one that stands. If the row holds the expected
        // address, the service does not deliver there; if it holds another, the service was
        // started with a different PublicUrl=.
        back.fix = *pic == expected
                       ? QStringLiteral("the wall downloads every avatar from signwall-join at "
                                        "PublicUrl=/a/: it must answer there to this computer "
                                        "as it does for its page")
                       : QStringLiteral("signwall-join stores avatar addresses under another "
                                        "PublicUrl= than %1 says: restart it with this file")
                             .arg(report.settingsFile());
    } else if (found.kind != PictureDecoder::Examination::Whole || found.format != "jpeg"
               || found.size != QSize(avatarSide, avatarSide)) {
        back.verdict = Verdict::Failed;
        back.what = QStringLiteral("test photo: not the avatar signwall-join makes");
        // A whole picture is described by format and size, such as “a PNG of 480×360, not a JPEG
        // of 640×640”. For the other kinds the examination's own reason is given instead.
        back.reason = found.kind == PictureDecoder::Examination::Whole
                          ? QStringLiteral("the address gives a %1 of %2×%3, not a JPEG of "
                                           "%4×%4")
                                .arg(QString::fromLatin1(found.format).toUpper())
                                .arg(found.size.width())
                                .arg(found.size.height())
                                .arg(avatarSide)
                          : QStringLiteral("the address gives %1").arg(found.reason());
        back.fix = QStringLiteral("PublicUrl= in [join] must reach signwall-join itself, not "
                                  "another server");
    } else {
        back.what = QStringLiteral("test photo comes back through /a/: JPEG %1×%1").arg(avatarSide);
        // The right avatar came back, so a different address is a warning and not a failure. It
        // happens when the service was started with, say, a host name and this file now gives a
        // number.
        if (*pic != expected) {
            back.verdict = Verdict::Warning;
            back.reason = QStringLiteral("signwall-join stores avatar addresses under another "
                                         "PublicUrl= than %1 says")
                              .arg(report.settingsFile());
            back.fix = QStringLiteral("restart signwall-join with this file");
        }
    }
    // Waits until the avatar has been downloaded, since removing the sign-in can take the avatar
    // away with it. The result is held so that back can mention the removal and still be reported
    // ahead of any leftover.
    std::optional<CheckFinding> left = removeTestSignIn(store, openid);
    if (!left)
        back.details << QStringLiteral("the test sign-in was removed again");
    report.add(back);
    if (left)
        report.add(*left);
}

std::optional<CheckFinding> JoinCheck::removeTestSignIn(JoinStoreCheck& store,
                                                        const QString& openid) const
{
    const QString test = QLatin1String(testEvent);
    QString failure;
    // Relies on what the store's run() found out, so no DELETE is sent that is known to be
    // refused. In that case failure stays empty, which is how the finding below tells a missing
    // right from a DELETE that went wrong.
    if (store.mayDelete()) {
        try {
            store.remove(test, openid);
            return std::nullopt;
        } catch (const SignInStoreError& error) {
            failure = QString::fromUtf8(error.what());
        }
    }
    CheckFinding left = finding(
        section, Verdict::Warning,
        QStringLiteral("test sign-in left in the database (event %1)").arg(quoted(test)),
        failure.isEmpty() ? QStringLiteral("the join user may not DELETE; no wall shows event "
                                           "%1, so it stays out of sight")
                                .arg(test)
                          : QStringLiteral("removing it failed: %1").arg(failure),
        store.removalAdvice(test));
    // Lets the administrator pick out this run's rows among those left by others.
    left.details << QStringLiteral("openid %1").arg(openid);
    return left;
}

} // namespace signwall
