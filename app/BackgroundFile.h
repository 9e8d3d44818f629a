#pragma once

#include <QImage>
#include <QString>

namespace signwall {

// Saves the background picture as a JPEG file (the encoder's default quality). The picture is
// written to a new file beside `file` and put in its place only when complete, so a failure in
// the middle (disk full, power cut) never leaves a damaged bj.jpg where a good one stood: a
// damaged one would stop the next start-up. Throws WallError naming the file when it fails.
void saveBackground(const QImage& picture, const QString& file);

} // namespace signwall
