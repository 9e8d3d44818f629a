#pragma once

#include "base/System.h"

#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>

#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <utility>

namespace signwall {

class PictureWorker;

// Avatars decoded on the picture worker at the size a card draws them, the most recently used
// kept within a bound. The wall keeps a few (a short list of names then costs no decode at all);
// the draw screen, whose rolling cards run through the whole room, keeps many more, bounded by
// their bytes. Runs on the display thread; a decode's answer comes back there while the cache
// lives.
class PictureCache {
public:
    // A decoded picture is the picture of one version of a file: the intake tick replaces a broken
    // picture with a whole copy under the same name, and the copy must not be shown as the
    // placeholder kept for the broken one.
    struct Key {
        QString file;
        System::FileIdentity version;
        QSize size;
        bool operator==(const Key&) const = default;
    };
    // Called on the display thread when the picture of `key` has been decoded and kept.
    using Decoded = std::function<void(const Key& key)>;

    // Keeps at most `maxPictures` pictures and at most `maxBytes` of them (the newest is kept
    // whatever its size). `worker` outlives the cache.
    PictureCache(PictureWorker& worker, std::size_t maxPictures, qint64 maxBytes, Decoded decoded);

    // The key of `file` as it is on disk now, at `size` device pixels.
    static Key keyOf(const QString& file, QSize size);

    // The kept picture of `key`, which becomes the most recently used; nothing when it is not
    // kept. A null image when the file did not decode: the card shows its placeholder.
    std::optional<QImage> find(const Key& key);
    bool contains(const Key& key) const;

    // Starts decoding `key` unless it is kept or under way already. Whole pictures only: a
    // cut-off download would show with its lower part grey, where the placeholder says more, and
    // a whole copy replaces the file once one arrives.
    void request(const Key& key);

    // How many decodes are under way: a caller that asks for many pictures keeps this small, so
    // the worker's queue never holds more than the screen can use.
    std::size_t decoding() const { return decoding_.size(); }
    std::size_t size() const { return kept_.size(); }
    qint64 bytes() const { return bytes_; }

private:
    void keep(const Key& key, QImage picture);

    PictureWorker& worker_;
    const std::size_t maxPictures_;
    const qint64 maxBytes_;
    Decoded decoded_;
    std::deque<std::pair<Key, QImage>> kept_; // the most recently used first
    qint64 bytes_ = 0;
    std::deque<Key> decoding_;
    // Decoded pictures are delivered while this lives, that is while the cache does.
    QObject context_;
};

} // namespace signwall
