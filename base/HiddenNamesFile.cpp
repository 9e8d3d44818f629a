#include "base/HiddenNamesFile.h"

#include "base/System.h"

#include <cerrno>

namespace signwall {
namespace HiddenNamesFile {

QString path(const QString& programFolder)
{
    return programFolder + fileName;
}

Reading read(const QString& file)
{
    Reading reading;
    QByteArray bytes;
    const int error = System::readFile(file, maxFileBytes, bytes);
    if (error == ENOENT)
        return reading;
    reading.exists = true;
    if (error != 0) {
        QString why = System::errorMessage(error);
        if (error == EISDIR)
            why = System::isFolder(file) ? QStringLiteral("it is a folder")
                                         : QStringLiteral("it is not a regular file");
        else if (error == EFBIG)
            why = QStringLiteral("it is larger than %1 MiB").arg(maxFileBytes / (1024 * 1024));
        reading.error = QStringLiteral("Cannot read the hidden names \"%1\": %2")
                            .arg(System::displayText(file), why);
        return reading;
    }
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    if (bytes.isEmpty())
        return reading;
    // Every line ends in a newline; a last line without one is a line all the same. A line with
    // nothing on it is the empty name, which a nameless sign-in gives (".jpg").
    if (bytes.endsWith('\n'))
        bytes.chop(1);
    for (QByteArray line : bytes.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        reading.names.append(System::decodePath(line));
    }
    return reading;
}

QString write(const QString& file, const QStringList& names)
{
    QByteArray bytes;
    for (const QString& name : names)
        bytes += System::encodePath(name) + '\n';
    // As the background is saved: the old list stays whole until the new one is on the disk.
    const int error = System::replaceFileDurably(file, bytes);
    return error == 0 ? QString() : System::errorMessage(error);
}

} // namespace HiddenNamesFile
} // namespace signwall
