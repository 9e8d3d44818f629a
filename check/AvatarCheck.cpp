/*
 * Tries one sign-in's avatar address and turns the outcome into a finding for the report. check()
 * settles an empty address itself, leaves a failed download to DownloadAdvice, and hands the bytes
 * of a finished one to checkPicture(), where PictureDecoder judges them. The helpers that look at
 * the first bytes have no say in the verdict; they only word the reason once decoding has failed.
 * Both methods read the fetcher's last outcome, so the same fetcher must not start another
 * download before check() returns.
 */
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
    // Trimmed only for parsing: an address without user info goes back exactly as stored, so stray
    // spaces around it stay visible in the report.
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
    // A RIFF file holds its length in bytes 4 to 7, so the kind of content stands at byte 8.
    // Without that second test a WAV or AVI file would pass for WebP.
    if (body.startsWith("RIFF") && body.mid(8, 4) == "WEBP")
        return QStringLiteral("WebP");
    // Two letters are a weak signature that plain text can also start with, so the result suits a
    // message but proves nothing about the picture.
    if (body.startsWith("BM"))
        return QStringLiteral("BMP");
    return QString();
}

// Picture formats the wall does not read, so that the check can name them.
QString otherFormatOf(const QByteArray& body)
{
    if (body.startsWith("II*\0") || body.startsWith("MM\0*"))
        return QStringLiteral("TIFF");
    // These files open with a four-byte box length that varies, so the comparison starts at byte
    // 4, where "ftyp" and the brand follow.
    if (body.mid(4, 8) == "ftypheic" || body.mid(4, 8) == "ftypheix"
        || body.mid(4, 8) == "ftypmif1")
        return QStringLiteral("HEIC");
    // An SVG may start with an XML declaration, which other XML has too; then "<svg" must also
    // turn up within the first 512 bytes.
    if (body.startsWith("<svg") || (body.startsWith("<?xml") && body.left(512).contains("<svg")))
        return QStringLiteral("SVG");
    // The length is given because the signature starts with a zero byte: read as a plain C string
    // it would be empty, and every body starts with an empty string.
    if (body.startsWith(QByteArray("\0\0\1\0", 4)))
        return QStringLiteral("ICO");
    return QString();
}

QString describe(const QByteArray& body, const QString& contentType)
{
    // Trimming and lower-casing let a page that begins with blank lines count as well; 512 bytes
    // are enough, as only the first character left is tested.
    const QByteArray start = body.left(512).trimmed().toLower();
    if (start.startsWith('<'))
        return QStringLiteral("it looks like a web page (an error or a login page?)");
    if (start.startsWith('{') || start.startsWith('['))
        return QStringLiteral("it looks like JSON data");
    // The server's own word comes last, because the bytes tell more: a login page sent as
    // image/jpeg is still reported as a web page.
    if (!contentType.isEmpty())
        return QStringLiteral("the server calls it %1").arg(contentType);
    return QString();
}

} // namespace

// Keeps a reference to the fetcher, which must therefore outlive this object.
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
    // Added before the download, so that a failure shows the address too. Only this copy loses the
    // user info; fetch() gets the address as stored.
    finding.details << shown(row.pic);

    QByteArray body;
    if (!fetcher_.fetch(row.pic, body)) {
        finding.verdict = Verdict::Failed;
        // The advice completes the same finding from the transfer's outcome and the number of
        // bytes in the body; the verdict is already set here.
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
    // Failed is the starting point, and only a picture that decodes whole changes it; each early
    // return below needs to fill in just a reason and a fix.
    finding.verdict = Verdict::Failed;
    if (body.isEmpty()) {
        finding.reason = QStringLiteral("the server answered %1 with an empty body")
                             .arg(fetcher_.lastOutcome().status);
        finding.fix = QStringLiteral("check the address stored in pic and the avatar server");
        return;
    }
    QTemporaryFile file(QDir::tempPath() + QStringLiteral("/signwall-check-XXXXXX"));
    // The decoder opens the file by its name, so the bytes must have left this object's buffer
    // first: without flush() it could find a shortened file and blame the avatar. The file is
    // deleted when `file` goes out of scope, on every return.
    if (!file.open() || file.write(body) != body.size() || !file.flush()) {
        finding.reason = QStringLiteral("cannot write a temporary file in %1 to decode it")
                             .arg(QDir::tempPath());
        finding.fix = QStringLiteral("free some space in %1").arg(QDir::tempPath());
        return;
    }
    // The C locale keeps the wording the same on every computer. With no decimals and steps of
    // 1024, a body of 153600 bytes reads "150 KiB".
    const QString size = QLocale::c().formattedDataSize(body.size(), 0);
    using Examination = PictureDecoder::Examination;
    const Examination found = PictureDecoder::examine(file.fileName());
    switch (found.kind) {
    case Examination::Whole:
        finding.verdict = Verdict::Passed;
        // Appended to the name already there: a 640 by 640 JPEG of 150 KiB gives "name: JPEG
        // 640x640, 150 KiB".
        finding.what += QStringLiteral(": %1 %2x%3, %4")
                            .arg(QString::fromLatin1(found.format).toUpper())
                            .arg(found.size.width())
                            .arg(found.size.height())
                            .arg(size);
        return;
    case Examination::TooLarge:
        finding.reason = QStringLiteral("a picture %1: the wall shows a placeholder instead")
                             .arg(found.reason());
        finding.fix = QStringLiteral("store a smaller avatar (a few megapixels is plenty on the "
                                     "wall)");
        return;
    case Examination::CutOff:
        // The JPEG reader fills a picture that stops early with grey and calls it decoded; the
        // wall takes only pictures that reach their end.
        finding.reason = QStringLiteral("a cut-off picture: the %1 received stop short of the "
                                        "picture's end")
                             .arg(size);
        finding.fix = QStringLiteral("the file at that address is incomplete: it must be stored "
                                     "again");
        return;
    // Neither says yet what the bytes are, so both go on to the guesses below the switch.
    case Examination::Missing:
    case Examination::NotAPicture:
        break;
    }
    // A format without a picture means that the decoder recognised the beginning and then failed,
    // so the file is called damaged rather than "not a picture".
    if (!found.format.isEmpty()) {
        finding.reason = QStringLiteral("a damaged or cut-off picture: the %1 received begin as "
                                        "a %2 but do not decode")
                             .arg(size, signatureOf(body));
        finding.fix = QStringLiteral("the file at that address is broken: it must be stored "
                                     "again");
        return;
    }
    finding.reason = QStringLiteral("not a picture: the %1 received do not decode").arg(size);
    // The exact signatures go first: describe() would call an SVG a web page, since it also starts
    // with "<". When neither knows the bytes, the sentence ends without a guess.
    if (const QString other = otherFormatOf(body); !other.isEmpty())
        finding.reason += QStringLiteral("; it is a %1, which the wall does not show").arg(other);
    else if (const QString looks = describe(body, contentType); !looks.isEmpty())
        finding.reason += QStringLiteral("; ") + looks;
    finding.fix = QStringLiteral("pic must address the picture itself (JPEG, PNG, GIF, WebP or "
                                 "BMP); open the address in a browser to see what it gives");
}

} // namespace signwall
