#include "rotation/IntakeTickFixture.h"

#include "base/System.h"
#include "support/Platform.h"

#include <gmock/gmock.h>

namespace signwall::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

struct HiddenCase {
    std::string label;
    QString hidden;          // as the operator hid it (or hidden.txt gave it)
    QString staged;          // the poller's copy
    bool inPictureFolder;    // taken in before it was hidden (false: after a restart)
    QByteArray pictureBytes; // of the copy in the picture folder
};

class IntakeHiddenNameTest : public IntakeTickCases<HiddenCase> {
protected:
    // Staged under the name's own bytes, which need not be UTF-8, as the poller writes them.
    void stageBytes(const QString& fileName, const QByteArray& bytes = jpegBytes())
    {
        ASSERT_EQ(System::writeWholeFile(program.path() + "qdtmp/" + fileName, bytes), 0);
    }
};

// A hidden name's staged copies are deleted as the copies of a known name are, whether its picture
// is still in the folder or the folder was emptied by a restart, in any letter case, and even
// when its picture there is broken (a whole copy would otherwise be taken to mend it). Other
// names come in beside it, and no tile starts on a list the hide left empty.
TEST_P(IntakeHiddenNameTest, StagedCopyIsDeletedAndNeverTakenIn)
{
    const HiddenCase& c = GetParam();
    if (c.label == "NotUtf8AfterARestart" && !test::namesAreBytes)
        GTEST_SKIP() << test::namesAreUtf16;
    if (c.inPictureFolder) {
        stageBytes(c.staged, c.pictureBytes);
        runTick(); // taken in and checked: whole or broken
        ASSERT_EQ(list.count(), 1);
    }
    const QStringList picturesBefore = pictures();
    list.hide(c.hidden);
    stageBytes(c.staged);

    for (int pass = 0; pass < 3; ++pass) {
        runTick();
        EXPECT_THAT(staged(), IsEmpty());
        EXPECT_THAT(list.names(), IsEmpty());
        EXPECT_EQ(pictures(), picturesBefore);
        EXPECT_THAT(log, ElementsAre("disarm", "arm"));
        stageBytes(c.staged); // the poller's next pass
    }

    stage("Anna.jpg");
    runTick();
    EXPECT_EQ(list.names(), QStringList{"Anna"});
    // The tile cursor goes on from where the first tick left it.
    EXPECT_THAT(log,
                ElementsAre("disarm", "pause 100", c.inPictureFolder ? "fade 2" : "fade 1", "arm"));
}

INSTANTIATE_TEST_SUITE_P(
    Names, IntakeHiddenNameTest,
    ::testing::Values(HiddenCase{"AfterARestart", "Tom", "Tom.jpg", false, {}},
                      HiddenCase{"AfterARestartInAnotherCase", "Tom", "TOM.JPG", false, {}},
                      HiddenCase{"ChineseAfterARestart", "张三", "张三.jpg", false, {}},
                      HiddenCase{"NotUtf8AfterARestart",
                                 System::decodePath("caf\xe9"),
                                 System::decodePath("caf\xe9.jpg"),
                                 false,
                                 {}},
                      HiddenCase{"StillInTheFolder", "tom", "Tom.jpg", true, jpegBytes()},
                      HiddenCase{"BrokenInTheFolder", "Tom", "tom.jpg", true,
                                 QByteArray("not a picture")}),
    [](const auto& info) { return info.param.label; });

} // namespace
} // namespace signwall::test
