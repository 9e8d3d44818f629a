#include "wall/PictureCache.h"

#include "support/HeldWorker.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <vector>

namespace signwall::test {
namespace {

// The cache as the draw screen uses it: many avatars, bounded by their bytes, decoded on a worker
// that answers when the test says.
class PictureCacheTest : public ::testing::Test {
protected:
    PictureCache::Key picture(const QString& name, unsigned rgb = 0x3366cc)
    {
        return PictureCache::keyOf(
            folder_.write(name + QStringLiteral(".jpg"), jpegBytes(64, 64, rgb)), QSize(32, 32));
    }

    static constexpr qint64 pictureBytes = 32 * 32 * 4;
    TempFolder folder_;
    HeldWorker worker_;
    std::vector<QString> decoded_;
    PictureCache cache_{worker_, 100, 3 * pictureBytes,
                        [this](const PictureCache::Key& key) { decoded_.push_back(key.file); }};
};

TEST_F(PictureCacheTest, ADecodeAskedForTwiceRunsOnceAndIsKeptAtItsSize)
{
    const auto anna = picture(QStringLiteral("Anna"));
    cache_.request(anna);
    cache_.request(anna);
    EXPECT_FALSE(cache_.find(anna));
    EXPECT_EQ(cache_.decoding(), 1u);
    worker_.runAll();
    EXPECT_EQ(worker_.handedOver(), 1);
    EXPECT_EQ(decoded_, std::vector<QString>{anna.file});
    const std::optional<QImage> kept = cache_.find(anna);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->size(), QSize(32, 32));
    cache_.request(anna); // kept: no second decode
    EXPECT_EQ(worker_.waiting(), 0);
    EXPECT_EQ(cache_.decoding(), 0u);
}

// Past its bytes the cache lets go of the picture used longest ago, not of the oldest decode.
TEST_F(PictureCacheTest, TheBoundLetsGoOfThePictureUsedLongestAgo)
{
    const auto a = picture(QStringLiteral("a"));
    const auto b = picture(QStringLiteral("b"));
    const auto c = picture(QStringLiteral("c"));
    const auto d = picture(QStringLiteral("d"));
    for (const auto& key : {a, b, c}) {
        cache_.request(key);
        worker_.runAll();
    }
    ASSERT_TRUE(cache_.find(a)); // a is now the most recently used, b the least
    cache_.request(d);
    worker_.runAll();
    EXPECT_TRUE(cache_.contains(a));
    EXPECT_FALSE(cache_.contains(b));
    EXPECT_TRUE(cache_.contains(c));
    EXPECT_TRUE(cache_.contains(d));
    EXPECT_EQ(cache_.size(), 3u);
    EXPECT_EQ(cache_.bytes(), 3 * pictureBytes);
}

// A file replaced under the same name (a whole copy after a broken one) is another picture; a
// file that does not decode is kept as the placeholder's null image, so it is not decoded again.
TEST_F(PictureCacheTest, ANewVersionOfAFileIsAnotherPictureAndABrokenOneIsKept)
{
    const QString file = folder_.write(QStringLiteral("Tom.jpg"), jpegBytes(64, 64).left(300));
    const auto broken = PictureCache::keyOf(file, QSize(32, 32));
    cache_.request(broken);
    worker_.runAll();
    const std::optional<QImage> placeholder = cache_.find(broken);
    ASSERT_TRUE(placeholder);
    EXPECT_TRUE(placeholder->isNull());

    folder_.write(QStringLiteral("Tom.jpg"), jpegBytes(64, 64, 0xe02020));
    const auto whole = PictureCache::keyOf(file, QSize(32, 32));
    ASSERT_FALSE(whole == broken);
    EXPECT_FALSE(cache_.find(whole));
    cache_.request(whole);
    worker_.runAll();
    const std::optional<QImage> picture = cache_.find(whole);
    ASSERT_TRUE(picture);
    EXPECT_FALSE(picture->isNull());
}

// An answer that comes after the cache has gone is dropped, not delivered into freed memory.
TEST(PictureCacheLifetimeTest, AnAnswerAfterTheCacheHasGoneIsDropped)
{
    TempFolder folder;
    HeldWorker worker;
    int delivered = 0;
    {
        PictureCache cache(worker, 8, 1 << 20, [&](const PictureCache::Key&) { ++delivered; });
        cache.request(
            PictureCache::keyOf(folder.write(QStringLiteral("a.jpg"), jpegBytes()), QSize(8, 8)));
    }
    worker.runAll();
    EXPECT_EQ(delivered, 0);
}

} // namespace
} // namespace signwall::test
