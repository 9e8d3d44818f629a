#pragma once

#include <QImage>
#include <QSize>
#include <QString>

namespace signwall {

// Saves the background picture as a JPEG file (the encoder's default quality). The picture is
// written to a new file beside `file` and put in its place only when complete, so a failure in
// the middle (disk full, power cut) never leaves a damaged bj.jpg where a good one stood: a
// damaged one would stop the next start-up. Throws WallError naming the file when it fails.
void saveBackground(const QImage& picture, const QString& file);

// A background the operator chose, made ready: `chosen` decoded (any format the wall reads, up to
// the decoder's bound), saved as `target` at its own size, and a copy no larger than `bound` to
// show. Seconds of work for a large picture, so the window runs it on the picture worker. When
// the picture does not decode, `shown` is null and nothing is saved; `error` says what failed.
struct PreparedBackground {
    QImage shown;
    QString error;
};
PreparedBackground prepareBackground(const QString& chosen, const QString& target, QSize bound);

} // namespace signwall
