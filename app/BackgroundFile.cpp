#include "app/BackgroundFile.h"

#include "base/PictureDecoder.h"
#include "base/System.h"
#include "base/WallError.h"

#include <QBuffer>
#include <QImageWriter>

namespace signwall {

void saveBackground(const QImage& picture, const QString& file)
{
    const auto failed = [&file](const QString& why) {
        return WallError(
            QStringLiteral("Cannot save \"%1\": %2").arg(System::displayText(file), why));
    };
    QBuffer encoded;
    encoded.open(QIODevice::WriteOnly);
    QImageWriter writer(&encoded, "jpeg");
    if (!writer.write(picture))
        throw failed(writer.errorString());

    // A failed save leaves the old background whole: the next start still has one.
    if (const int error = System::replaceFileDurably(file, encoded.data()); error != 0)
        throw failed(System::errorMessage(error));
}

PreparedBackground prepareBackground(const QString& chosen, const QString& target, QSize bound)
{
    PreparedBackground prepared;
    // The file keeps the picture's own size: saving the shown copy would shrink a 4000 by 2000
    // picture to this screen's size for good.
    const QImage picture = PictureDecoder::decodeWithin(chosen, QSize(), &prepared.error);
    if (picture.isNull())
        return prepared;
    prepared.shown = picture.width() > bound.width() || picture.height() > bound.height()
                         ? picture.scaled(bound, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                         : picture;
    try {
        saveBackground(picture, target);
    } catch (const WallError& error) {
        prepared.error = error.message();
    }
    return prepared;
}

} // namespace signwall
