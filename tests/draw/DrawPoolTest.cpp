#include "draw/DrawPool.h"

#include "base/System.h"

#include <gtest/gtest.h>

namespace signwall {
namespace {

// Each key once, in the order of its UTF-8 bytes, the hidden and the winners left out.
TEST(DrawPool, EachKeyOnceInByteOrderLessThoseLeftOut)
{
    const QStringList keys = {"Tom",
                              QStringLiteral("张三"),
                              "Ann",
                              "Tom",
                              QStringLiteral("李四"),
                              "Hidden",
                              "Ann",
                              "Won",
                              QStringLiteral("\U0001F600"),
                              QStringLiteral("\uFF21")};
    EXPECT_EQ(DrawPool::build(keys, {"Hidden", "Won", "Nobody"}),
              QStringList({"Ann", "Tom", QStringLiteral("张三"), QStringLiteral("李四"),
                           QStringLiteral("\uFF21"), QStringLiteral("\U0001F600")}));
    EXPECT_TRUE(DrawPool::build({}, {}).isEmpty());
    EXPECT_TRUE(DrawPool::build({"Ann", "Ann"}, {"Ann"}).isEmpty());
}

// A key is its bytes: two spellings of the same bytes are one key, in the spelling the file system
// gives, and a key left out under either spelling is out.
TEST(DrawPool, KeysWithTheSameBytesAreOneKey)
{
    const QString spelledAsBytes = QString(QChar(0xDCC3)) + QChar(0xDCA9); // "é" as two raw bytes
    ASSERT_EQ(DrawPool::keyBytes(spelledAsBytes), DrawPool::keyBytes(QStringLiteral("é")));
    EXPECT_EQ(DrawPool::build({spelledAsBytes, QStringLiteral("é")}, {}),
              QStringList{QStringLiteral("é")});
    EXPECT_TRUE(DrawPool::build({QStringLiteral("é")}, {spelledAsBytes}).isEmpty());
    // A byte that is no UTF-8 stays what it was, and sorts by its value.
    const QString latin1 = System::decodePath("Ren\xe9");
    EXPECT_EQ(DrawPool::build({latin1, QStringLiteral("René")}, {}),
              QStringList({QStringLiteral("René"), latin1}));
}

TEST(DrawPool, TellsASortedListFromOthers)
{
    const struct {
        const char* what;
        QStringList list;
        bool sorted;
    } cases[] = {
        {"empty", {}, true},
        {"sorted", {"Ann", "Bob", QStringLiteral("张三")}, true},
        {"a prefix first", {"Ann", "Anna"}, true},
        {"out of order", {"Bob", "Ann"}, false},
        {"a key twice", {"Ann", "Ann"}, false},
        {"UTF-16's order", {QStringLiteral("\U0001F600"), QStringLiteral("\uFF21")}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(DrawPool::isSorted(c.list), c.sorted);
    }
}

} // namespace
} // namespace signwall
