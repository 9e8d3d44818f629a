#include "wall/PictureCache.h"

#include "base/PictureWorker.h"

#include <algorithm>

namespace signwall {

PictureCache::PictureCache(PictureWorker& worker, std::size_t maxPictures, qint64 maxBytes,
                           Decoded decoded)
    : worker_(worker), maxPictures_(std::max<std::size_t>(maxPictures, 1)), maxBytes_(maxBytes),
      decoded_(std::move(decoded))
{
}

PictureCache::Key PictureCache::keyOf(const QString& file, QSize size)
{
    return Key{file, System::fileIdentity(file), size};
}

std::optional<QImage> PictureCache::find(const Key& key)
{
    const auto found = std::find_if(kept_.begin(), kept_.end(),
                                    [&key](const auto& entry) { return entry.first == key; });
    if (found == kept_.end())
        return std::nullopt;
    if (found != kept_.begin()) {
        auto entry = std::move(*found);
        kept_.erase(found);
        kept_.push_front(std::move(entry));
    }
    return kept_.front().second;
}

bool PictureCache::contains(const Key& key) const
{
    return std::any_of(kept_.begin(), kept_.end(),
                       [&key](const auto& entry) { return entry.first == key; });
}

void PictureCache::request(const Key& key)
{
    if (contains(key) || std::find(decoding_.begin(), decoding_.end(), key) != decoding_.end())
        return;
    decoding_.push_back(key);
    worker_.decode(&context_, key.file, key.size, [this, key](QImage picture) {
        std::erase(decoding_, key);
        keep(key, std::move(picture));
        if (decoded_)
            decoded_(key);
    });
}

void PictureCache::keep(const Key& key, QImage picture)
{
    const auto sameKey = [&key](const auto& entry) { return entry.first == key; };
    for (const auto& entry : kept_)
        if (sameKey(entry))
            bytes_ -= entry.second.sizeInBytes();
    std::erase_if(kept_, sameKey);
    bytes_ += picture.sizeInBytes();
    kept_.emplace_front(key, std::move(picture));
    while (kept_.size() > 1 && (kept_.size() > maxPictures_ || bytes_ > maxBytes_)) {
        bytes_ -= kept_.back().second.sizeInBytes();
        kept_.pop_back();
    }
}

} // namespace signwall
