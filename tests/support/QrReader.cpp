#include "support/QrReader.h"

#include <QProcess>
#include <QTemporaryDir>

namespace signwall::test {

QStringList readQrCodes(const QImage& picture)
{
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("code.png"));
    if (!folder.isValid() || !picture.save(file, "PNG"))
        return {};
    QProcess zbarimg;
    zbarimg.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), file});
    if (!zbarimg.waitForFinished(30000)) {
        zbarimg.kill();
        zbarimg.waitForFinished(5000);
        return {};
    }
    // zbarimg ends every code with a newline; a code never holds one here.
    return QString::fromUtf8(zbarimg.readAllStandardOutput())
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace signwall::test
