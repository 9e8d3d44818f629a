#include "app/BackgroundFile.h"

#include "base/WallError.h"

#include <QImageWriter>
#include <QSaveFile>

namespace signwall {

void saveBackground(const QImage& picture, const QString& file)
{
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly))
        throw WallError(QStringLiteral("Cannot save \"%1\": %2").arg(file, out.errorString()));
    QImageWriter writer(&out, "jpeg");
    if (!writer.write(picture)) {
        out.cancelWriting();
        throw WallError(QStringLiteral("Cannot save \"%1\": %2").arg(file, writer.errorString()));
    }
    if (!out.commit())
        throw WallError(QStringLiteral("Cannot save \"%1\": %2").arg(file, out.errorString()));
}

} // namespace signwall
