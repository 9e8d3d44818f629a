/*
 * Pins down the order in which names come off the picture list, and how a name becomes a file
 * path. A list is filled by inserting at its cursor and read by ShowNextPicture, which steps the
 * cursor on by one and wraps at the end; hiding a name may have to shift that cursor. The list
 * asks the folder index for each path, so names added to the index decide the spelling returned.
 * No picture files are created here: paths are compared as text only.
 */
#include "rotation/PictureList.h"
#include "rotation/PictureFolder.h"

#include <gtest/gtest.h>

namespace signwall {
namespace {

class PictureListTest : public ::testing::Test {
protected:
    // Takes `n` pictures from the list the way tiles do, and returns the names shown.
    QStringList show(int n)
    {
        QStringList shown;
        for (int i = 0; i < n; ++i) {
            const auto picture = list.ShowNextPicture(folder);
            // An empty list yields a visible placeholder, so a wrong sequence fails the comparison
            // instead of dereferencing an empty result.
            shown << (picture ? picture->name : QStringLiteral("(none)"));
        }
        return shown;
    }

    // Inserting leaves the cursor where it is, so each name lands in front of the one before: the
    // last of `names` is shown first.
    void insert(const QStringList& names)
    {
        for (const QString& name : names)
            list.insertAtCursor(name);
    }

    PictureFolder folder{QStringLiteral("/wall/pic/")};
    PictureList list;
};

TEST_F(PictureListTest, EmptyListGivesNothingAndLeavesTheCursorAlone)
{
    EXPECT_FALSE(list.ShowNextPicture(folder));
    EXPECT_EQ(list.cursor(), 0);
}

TEST_F(PictureListTest, NamesInsertedAtTheCursorComeOutNewestFirstBeforeTheWaitingOnes)
{
    insert({QStringLiteral("S"), QStringLiteral("R"), QStringLiteral("Q"), QStringLiteral("P")});
    EXPECT_EQ(show(2), (QStringList{QStringLiteral("P"), QStringLiteral("Q")}));
    ASSERT_EQ(list.cursor(), 2);

    // The cursor is at 2, so A, B and C each go in at index 2 and push R and S back. Of the eight
    // names then shown, five run to the end and the sixth wraps to P.
    insert({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")});
    EXPECT_EQ(list.names(), (QStringList{"P", "Q", "C", "B", "A", "R", "S"}));
    EXPECT_EQ(list.cursor(), 2);
    EXPECT_EQ(show(8), (QStringList{"C", "B", "A", "R", "S", "P", "Q", "C"}));
}

TEST_F(PictureListTest, CursorPastTheEnd)
{
    insert({QStringLiteral("B"), QStringLiteral("A")});
    show(2);
    ASSERT_EQ(list.cursor(), 2);

    // Inserted past the end: appended, shown before the wrap to the first name.
    insert({QStringLiteral("X"), QStringLiteral("Y")});
    // The list is now A, B, Y, X with the cursor still at 2: Y and X come first, then the wrap
    // gives A and B and leaves the cursor at 2 again.
    EXPECT_EQ(show(4), (QStringList{"Y", "X", "A", "B"}));

    // No insertion: the next call wraps to the first name and leaves the cursor at 1.
    show(2);
    ASSERT_EQ(list.cursor(), 4);
    EXPECT_EQ(show(1), QStringList{"A"});
    EXPECT_EQ(list.cursor(), 1);
}

// After each showing the cursor equals the count, 1, and the next call wraps back to index 0.
TEST_F(PictureListTest, OneNameIsShownOverAndOver)
{
    insert({QStringLiteral("only")});
    EXPECT_EQ(show(3), (QStringList{"only", "only", "only"}));
    EXPECT_EQ(list.cursor(), 1);
}

TEST_F(PictureListTest, FileIsTheWholeNameWithJpgInThePictureFolder)
{
    struct Case {
        QString name;
        QString file;
    };
    // Dots inside a name are not taken for an extension, and an empty name still gives a picture,
    // unlike an empty list.
    const Case cases[] = {
        {QStringLiteral("Dr. A. Smith jr"), QStringLiteral("/wall/pic/Dr. A. Smith jr.jpg")},
        {QStringLiteral("张三"), QStringLiteral("/wall/pic/张三.jpg")},
        {QString(), QStringLiteral("/wall/pic/.jpg")},
    };
    for (const Case& c : cases) {
        PictureList one;
        one.insertAtCursor(c.name);
        const auto picture = one.ShowNextPicture(folder);
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->file, c.file);
        EXPECT_EQ(picture->name, c.name);
    }
}

TEST_F(PictureListTest, FileIsFoundWhateverTheLetterCaseItWasTakenInUnder)
{
    // The list looks for "photo.jpg"; the index answers with the spelling it was given.
    folder.add(QStringLiteral("photo.JPG"));
    insert({QStringLiteral("photo")});
    const auto picture = list.ShowNextPicture(folder);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->file, QStringLiteral("/wall/pic/photo.JPG"));
    EXPECT_EQ(picture->name, QStringLiteral("photo"));
}

// Hiding a name takes it out of the list; the cursor stays on the name that was to come next (the
// one after the hidden name, when that was next), wrapping as ShowNextPicture wraps.
struct HideCase {
    const char* label;
    QStringList names; // in the list's order
    int shownBefore;   // names taken from the list before the hide
    QString hidden;
    // Its length sets how many names are taken after the hide.
    QStringList shownAfter;
};

class PictureListHideTest : public ::testing::TestWithParam<HideCase> {};

TEST_P(PictureListHideTest, CursorStaysOnTheNameThatWasNext)
{
    const HideCase& c = GetParam();
    PictureFolder folder{QStringLiteral("/wall/pic/")};
    PictureList list;
    // Inserted backwards at cursor 0, so the list ends up in the order of `names`.
    for (auto name = c.names.rbegin(); name != c.names.rend(); ++name)
        list.insertAtCursor(*name);
    for (int i = 0; i < c.shownBefore; ++i)
        list.ShowNextPicture(folder);
    // True even for a name that is not on the list: the result tells whether the name is newly
    // hidden.
    EXPECT_TRUE(list.hide(c.hidden));
    // The bool subtracts 1 or 0, which holds because no case repeats a name.
    EXPECT_EQ(list.count(), c.names.size() - (c.names.contains(c.hidden, Qt::CaseInsensitive)));
    QStringList shown;
    // Dereferenced unchecked, so every case must leave at least one name on the list.
    for (int i = 0; i < c.shownAfter.size(); ++i)
        shown << list.ShowNextPicture(folder)->name;
    EXPECT_EQ(shown, c.shownAfter);
    EXPECT_TRUE(list.isHidden(c.hidden.toUpper()));
}

// Hiding A from A, B, C, D with the cursor at 2 must move it to 1, or C would be skipped. Hiding C
// there keeps it at 2, where D now stands. With A, B, C and the cursor at 3, hiding A leaves B, C
// and the cursor past the end, so B follows by the wrap.
INSTANTIATE_TEST_SUITE_P(
    Cursor, PictureListHideTest,
    ::testing::Values(
        HideCase{"before_the_cursor", {"A", "B", "C", "D"}, 2, "A", {"C", "D", "B", "C"}},
        HideCase{"at_the_cursor", {"A", "B", "C", "D"}, 2, "C", {"D", "A", "B", "D"}},
        HideCase{"after_the_cursor", {"A", "B", "C", "D"}, 1, "D", {"B", "C", "A", "B"}},
        HideCase{"last_name_next", {"A", "B", "C"}, 2, "C", {"A", "B", "A"}},
        HideCase{"first_name_next_after_a_wrap", {"A", "B", "C"}, 3, "A", {"B", "C", "B"}},
        HideCase{"last_name_with_the_cursor_past_the_end", {"A", "B", "C"}, 3, "C", {"A", "B"}},
        HideCase{"other_letter_case", {"Tom", "Ann"}, 0, "TOM", {"Ann", "Ann"}},
        HideCase{"not_on_the_list", {"A", "B"}, 1, "Z", {"B", "A"}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(PictureListHide, HiddenNamesAreKeptOnceInTheSpellingFirstHidden)
{
    PictureList list;
    list.insertAtCursor(QStringLiteral("Tom"));
    EXPECT_TRUE(list.hide(QStringLiteral("tom")));
    EXPECT_FALSE(list.hide(QStringLiteral("TOM")));
    // Never on the list, yet hidden all the same, so a name can be barred before its picture
    // arrives. The umlaut checks that case folding goes beyond ASCII.
    EXPECT_TRUE(list.hide(QStringLiteral("Ärger")));
    EXPECT_EQ(list.hiddenNames(), (QStringList{"tom", "Ärger"}));
    EXPECT_TRUE(list.isHidden(QStringLiteral("ärger")));
    // Whole names are compared, not beginnings.
    EXPECT_FALSE(list.isHidden(QStringLiteral("Tommy")));
    EXPECT_EQ(list.count(), 0);
    PictureFolder folder{QStringLiteral("/wall/pic/")};
    EXPECT_FALSE(list.ShowNextPicture(folder)); // an empty list, as at start-up
}

TEST(PictureFolderTest, NamesCompareWithoutLetterCase)
{
    PictureFolder folder(QStringLiteral("/p/"));
    folder.add(QStringLiteral("Tom.jpg"));
    EXPECT_TRUE(folder.contains(QStringLiteral("TOM.JPG")));
    EXPECT_TRUE(folder.contains(QStringLiteral("tom.jpg")));
    EXPECT_FALSE(folder.contains(QStringLiteral("Tom.jpeg")));
    EXPECT_EQ(folder.resolve(QStringLiteral("tom.jpg")), QStringLiteral("/p/Tom.jpg"));
    // An unknown name resolves to the folder path plus the name as asked for.
    EXPECT_EQ(folder.resolve(QStringLiteral("Ann.jpg")), QStringLiteral("/p/Ann.jpg"));

    folder.add(QStringLiteral("Ärger.jpg"));
    EXPECT_TRUE(folder.contains(QStringLiteral("ärger.JPG")));
    // Adding a second name must not displace the first.
    EXPECT_TRUE(folder.contains(QStringLiteral("tom.jpg")));
}

} // namespace
} // namespace signwall
