#include "check/AvatarCheck.h"

#include "base/PictureDecoder.h"
#include "base/WorkingFolders.h"
#include "check/DownloadAdvice.h"
#include "intake/CurlFetcher.h"

#include <QDir>
#include <QImageReader>
#include <QLocale>
#include <QTemporaryFile>
#include <QUrl>

namespace signwall {

namespace {

using Verdict = CheckFinding::Verdict;

// An address as the technician may read it: without the user and password it may carry, which
// the wall never sends anyway.
QString shown(const QString& address)
{
    const QUrl url(address.trimmed());
    if (!url.isValid() || url.userInfo().isEmpty())
        return address;
    return url.toDisplayString(QUrl::RemoveUserInfo);
}

// The kind of picture `body` starts as, by its signature; empty when none is known.
QString signatureOf(const QByteArray& body)
{
    if (body.startsWith("\xFF\xD8\xFF"))
        return QStringLiteral("JPEG");
    if (body.startsWith("\x89PNG\r\n\x1A\n"))
        return QStringLiteral("PNG");
    if (body.startsWith("GIF87a") || body.startsWith("GIF89a"))
        return QStringLiteral("GIF");
    if (body.startsWith("RIFF") && body.mid(8, 4) == "WEBP")
        return QStringLiteral("WebP");
    return QString();
}

QString describe(const QByteArray& body, const QString& contentType)
{
    const QByteArray start = body.left(512).trimmed().toLower();
    if (start.startsWith('<'))
        return QStringLiteral("it looks like a web page (an error or a login page?)");
    if (start.startsWith('{') || start.startsWith('['))
        return QStringLiteral("it looks like JSON data");
    if (!contentType.isEmpty())
        return QStringLiteral("the server calls it %1").arg(contentType);
    return QString();
}

} // namespace

AvatarCheck::AvatarCheck(CurlFetcher& fetcher, QString caFile)
    : fetcher_(fetcher), caFile_(std::move(caFile))
{
}

CheckFinding AvatarCheck::check(const SignInRow& row) const
{
    CheckFinding finding;
    finding.section = QLatin1String(section);
    finding.what = row.name.isEmpty() ? QStringLiteral("(no name)") : MakePictureName(row.name);
    if (row.pic.isEmpty()) {
        finding.verdict = Verdict::Failed;
        finding.reason = QStringLiteral("the sign-in has no avatar address (pic is empty)");
        finding.fix = QStringLiteral("the wall shows no picture for it; the sign-in service "
                                     "fills pic");
        return finding;
    }
    finding.details << shown(row.pic);

    QByteArray body;
    if (!fetcher_.fetch(row.pic, body)) {
        finding.verdict = Verdict::Failed;
        DownloadAdvice(caFile_, fetcher_.limits())
            .explain(fetcher_.lastOutcome(), row.pic, body.size(), finding);
        return finding;
    }
    checkPicture(body, finding);
    return finding;
}

// The wall decodes the file it staged; so does the check, from a file of the same bytes.
void AvatarCheck::checkPicture(const QByteArray& body, CheckFinding& finding) const
{
    const QString contentType = QString::fromStdString(fetcher_.lastOutcome().contentType);
    finding.verdict = Verdict::Failed;
    if (body.isEmpty()) {
        finding.reason = QStringLiteral("the server answered %1 with an empty body")
                             .arg(fetcher_.lastOutcome().status);
        finding.fix = QStringLiteral("check the address stored in pic and the avatar server");
        return;
    }
    QTemporaryFile file(QDir::tempPath() + QStringLiteral("/signwall-check-XXXXXX"));
    if (!file.open() || file.write(body) != body.size() || !file.flush()) {
        finding.reason = QStringLiteral("cannot write a temporary file in %1 to decode it")
                             .arg(QDir::tempPath());
        finding.fix = QStringLiteral("free some space in %1").arg(QDir::tempPath());
        return;
    }
    const QString size = QLocale::c().formattedDataSize(body.size(), 0);
    if (PictureDecoder::decodes(file.fileName())) {
        QImageReader reader(file.fileName());
        reader.setDecideFormatFromContent(true);
        const QSize pixels = reader.size();
        finding.verdict = Verdict::Passed;
        finding.what += QStringLiteral(": %1 %2x%3, %4")
                            .arg(QString::fromLatin1(reader.format()).toUpper())
                            .arg(pixels.width())
                            .arg(pixels.height())
                            .arg(size);
        return;
    }
    // The JPEG reader fills a picture that stops early with grey and calls it decoded; the wall
    // takes only pictures that reach their end.
    if (!PictureDecoder::decodeStretched(file.fileName(), QSize(16, 16)).isNull()) {
        finding.reason = QStringLiteral("a cut-off picture: the %1 received stop short of the "
                                        "picture's end")
                             .arg(size);
        finding.fix = QStringLiteral("the file at that address is incomplete: it must be stored "
                                     "again");
        return;
    }
    if (const QString kind = signatureOf(body); !kind.isEmpty()) {
        finding.reason = QStringLiteral("a damaged or cut-off picture: the %1 received begin as "
                                        "a %2 but do not decode")
                             .arg(size, kind);
        finding.fix = QStringLiteral("the file at that address is broken: it must be stored "
                                     "again");
        return;
    }
    finding.reason = QStringLiteral("not a picture: the %1 received do not decode").arg(size);
    if (const QString looks = describe(body, contentType); !looks.isEmpty())
        finding.reason += QStringLiteral("; ") + looks;
    finding.fix = QStringLiteral("pic must address the picture itself (JPEG or PNG); open the "
                                 "address in a browser to see what it gives");
}

} // namespace signwall
