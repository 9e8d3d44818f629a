#include "rotation/IntakeTickFixture.h"

#include "base/PictureDecoder.h"
#include "base/System.h"
#include "base/WallError.h"
#include "support/Platform.h"

#include <QFileInfo>

#include <gmock/gmock.h>

#include <cerrno>
#include <stdexcept>

namespace signwall::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using IntakeTickTest = IntakeTickFixture;

template <class Case> std::string caseLabel(const ::testing::TestParamInfo<Case>& info)
{
    return info.param.label;
}

QStringList reversed(QStringList names)
{
    std::reverse(names.begin(), names.end());
    return names;
}

QStringList sorted(QStringList names)
{
    names.sort();
    return names;
}

QStringList withoutExtension(const QStringList& fileNames)
{
    QStringList names;
    for (const QString& fileName : fileNames)
        names.append(fileName.left(fileName.lastIndexOf(QLatin1Char('.'))));
    return names;
}

std::vector<int> tilesIn(const std::vector<std::string>& log)
{
    std::vector<int> tiles;
    for (const std::string& call : log)
        if (call.rfind("fade ", 0) == 0)
            tiles.push_back(std::stoi(call.substr(5)));
    return tiles;
}

QStringList showNext(PictureList& list, const PictureFolder& folder, int count)
{
    QStringList shown;
    for (int i = 0; i < count; ++i) {
        const auto picture = list.ShowNextPicture(folder);
        shown.append(picture ? picture->name : QStringLiteral("(none)"));
    }
    return shown;
}

// --- New pictures, and the order they come out in -------------------------------------------

struct OrderCase {
    std::string label;
    QStringList listing;
};

class IntakeOrderTest : public IntakeTickCases<OrderCase> {};

// New names go in at the picture cursor one after the other, so the last one listed is shown
// first, and all of them before the names that were already waiting.
TEST_P(IntakeOrderTest, NewPicturesComeNextNewestFirst)
{
    const QStringList listing = GetParam().listing;
    for (const char* name : {"S.jpg", "R.jpg", "Q.jpg", "P.jpg"})
        takenInBefore(name);
    ASSERT_EQ(showNext(list, folder, 2), QStringList({"P", "Q"})); // the cursor now stands at R
    for (const QString& name : listing)
        stage(name);
    files->arrange = [&](const QStringList&) { return listing; };

    runTick();

    EXPECT_EQ(list.names(), QStringList({"P", "Q"}) + reversed(withoutExtension(listing))
                                + QStringList({"R", "S"}));
    EXPECT_EQ(list.cursor(), 2);
    // A pause for each picture taken in, all before the tile starts (its change may show one).
    EXPECT_THAT(log, ElementsAre("disarm", "pause 100", "pause 100", "pause 100", "fade 1", "arm"));
    EXPECT_THAT(staged(), IsEmpty());
    EXPECT_EQ(pictures(),
              QStringList({"A.jpg", "B.jpg", "C.jpg", "P.jpg", "Q.jpg", "R.jpg", "S.jpg"}));
    EXPECT_EQ(showNext(list, folder, 4), reversed(withoutExtension(listing)) + QStringList({"R"}));
}

INSTANTIATE_TEST_SUITE_P(Listings, IntakeOrderTest,
                         ::testing::Values(OrderCase{"ABC", {"A.jpg", "B.jpg", "C.jpg"}},
                                           OrderCase{"BCA", {"B.jpg", "C.jpg", "A.jpg"}}),
                         caseLabel<OrderCase>);

// Without a hand on the listing: the file system's own order, whatever it is, comes out reversed.
TEST_F(IntakeTickTest, FileSystemOrderComesOutReversed)
{
    const QStringList names = {"Anna.jpg", "Bob.jpg", "Chen.jpg", "Dora.jpg", "Eve.jpg"};
    for (const QString& name : names)
        stage(name);

    runTick();

    ASSERT_EQ(sorted(files->lastListing), names);
    EXPECT_EQ(list.names(), reversed(withoutExtension(files->lastListing)));
    EXPECT_EQ(tilesIn(log), std::vector<int>{1});
}

TEST_F(IntakeTickTest, UpperCaseExtensionIsTakenInAndFoundAsJpg)
{
    const QByteArray bytes = jpegBytes(10, 10, 0xff0000);
    stage("photo.JPG", bytes);

    runTick();

    EXPECT_EQ(list.names(), QStringList{"photo"});
    EXPECT_EQ(pictures(), QStringList{"photo.JPG"});
    const auto picture = list.ShowNextPicture(folder);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->name, "photo");
    EXPECT_EQ(contentOf(picture->file.mid(program.path().size())), bytes)
        << picture->file.toStdString();
}

// Which entries of the staging folder are staged pictures, and the picture name each one gives.
TEST_F(IntakeTickTest, OnlyFilesNamedJpgInAnyCaseAreTakenIn)
{
    enum Kind { File, Folder, LinkToFolder };
    struct Entry {
        QString name;
        Kind kind;
        bool takenIn;
        QString pictureName;
    };
    const std::vector<Entry> entries = {
        {"a.jpeg", File, false, {}},      {"a.png", File, false, {}},
        {"a.jpg.tmp", File, false, {}},   {"b.jpg", Folder, false, {}},
        {"c.JPG", Folder, false, {}},     {"e.jpg", LinkToFolder, false, {}},
        {"d.Jpg", File, true, "d"},       {".x.jpg", File, true, ".x"},
        {".jpg", File, true, ""},         {"Anna Li.v2.jpg", File, true, "Anna Li.v2"},
        {"张三.jpg", File, true, "张三"},
    };
    QStringList left, taken, names;
    for (const Entry& entry : entries) {
        if (entry.kind == LinkToFolder && !test::symbolicLinks)
            continue;
        const QString path = program.path() + "qdtmp/" + entry.name;
        if (entry.kind == File)
            stage(entry.name);
        else if (entry.kind == Folder)
            program.write("qdtmp/" + entry.name + "/inner.jpg", jpegBytes());
        else
            ASSERT_TRUE(QFile::link(program.path() + "qdtmp/b.jpg", path));
        (entry.takenIn ? taken : left).append(entry.name);
        if (entry.takenIn)
            names.append(entry.pictureName);
    }

    runTick();

    EXPECT_EQ(stagingFolder(), sorted(left));
    EXPECT_EQ(pictures(), sorted(taken));
    EXPECT_EQ(sorted(list.names()), sorted(names));
    EXPECT_EQ(std::count(log.begin(), log.end(), "pause 100"), taken.size());
    // Folders are never searched.
    EXPECT_TRUE(program.exists("qdtmp/b.jpg/inner.jpg"));
    EXPECT_TRUE(program.exists("qdtmp/c.JPG/inner.jpg"));
}

// A file the poller finishes while the tick runs is not in its listing: it waits a tick.
TEST_F(IntakeTickTest, FileArrivingDuringTheTickWaitsForTheNext)
{
    stage("Early.jpg");
    files->arrange = [&](const QStringList& listing) {
        stage("Late.jpg");
        return listing;
    };

    runTick();
    files->arrange = nullptr;
    EXPECT_EQ(list.names(), QStringList{"Early"});
    EXPECT_EQ(staged(), QStringList{"Late.jpg"});

    runTick();
    EXPECT_EQ(list.names(), QStringList({"Late", "Early"}));
    EXPECT_THAT(staged(), IsEmpty());
}

// --- Names the picture folder already holds ----------------------------------------------

struct KnownCase {
    std::string label;
    QString inPictureFolder;
    QString staged;
};

class IntakeKnownNameTest : public IntakeTickCases<KnownCase> {};

// The poller writes every attendee again on every pass; the copies of a known name go, the
// picture taken in first stays, and a tile still changes.
TEST_P(IntakeKnownNameTest, CopyIsDeletedAndTileStillChanges)
{
    const KnownCase& c = GetParam();
    const QByteArray first = jpegBytes(8, 8, 0x00ff00);
    takenInBefore(c.inPictureFolder, first);
    const QStringList before = list.names();
    stage(c.staged, jpegBytes(8, 8, 0x0000ff));

    runTick();

    EXPECT_THAT(staged(), IsEmpty());
    EXPECT_EQ(pictures(), QStringList{c.inPictureFolder});
    EXPECT_EQ(contentOf("pic/" + c.inPictureFolder), first);
    EXPECT_EQ(list.names(), before);
    EXPECT_THAT(log, ElementsAre("disarm", "fade 1", "arm"));
}

INSTANTIATE_TEST_SUITE_P(Names, IntakeKnownNameTest,
                         ::testing::Values(KnownCase{"SameName", "Anna.jpg", "Anna.jpg"},
                                           KnownCase{"UpperCaseName", "Anna.jpg", "ANNA.jpg"},
                                           KnownCase{"OtherCaseExtension", "Anna.jpg", "anna.JPG"},
                                           KnownCase{"TakenInUpperCase", "Tom.JPG", "tom.jpg"},
                                           KnownCase{"Chinese", "张三.jpg", "张三.JPG"}),
                         caseLabel<KnownCase>);

// --- Deletes that fail --------------------------------------------------------------------

struct DeleteCase {
    std::string label;
    int refusal; // 0: the staged file is really gone by the time of the delete
    bool endsTick;
};

class IntakeDeleteTest : public IntakeTickCases<DeleteCase> {};

// A copy that cannot be deleted because it is gone, locked or in use ends the tick there: the
// files after it wait, and no tile changes. Any other refusal is passed over.
TEST_P(IntakeDeleteTest, RefusedDelete)
{
    const DeleteCase& c = GetParam();
    takenInBefore("K.jpg");
    for (const char* name : {"N1.jpg", "K.jpg", "N2.jpg"})
        stage(name);
    files->arrange = [&](const QStringList&) {
        if (c.refusal == 0)
            QFile::remove(program.path() + "qdtmp/K.jpg");
        return QStringList{"N1.jpg", "K.jpg", "N2.jpg"};
    };
    if (c.refusal != 0)
        files->refuseDelete["K.jpg"] = c.refusal;

    runTick();

    if (c.endsTick) {
        EXPECT_THAT(log, ElementsAre("disarm", "pause 100", "arm"));
        EXPECT_EQ(list.names(), QStringList({"N1", "K"}));
        EXPECT_TRUE(program.exists("qdtmp/N2.jpg"));
    } else {
        EXPECT_THAT(log, ElementsAre("disarm", "pause 100", "pause 100", "fade 1", "arm"));
        EXPECT_EQ(list.names(), QStringList({"N2", "N1", "K"}));
    }

    // Once the file lets go, the next tick finishes the work.
    files->arrange = nullptr;
    files->refuseDelete.clear();
    runTick();
    EXPECT_EQ(sorted(list.names()), QStringList({"K", "N1", "N2"}));
    EXPECT_THAT(staged(), IsEmpty());
    EXPECT_EQ(tilesIn(log), std::vector<int>{c.endsTick ? 1 : 2});
    EXPECT_TRUE(rearmedOnce(log));
}

INSTANTIATE_TEST_SUITE_P(Refusals, IntakeDeleteTest,
                         ::testing::Values(DeleteCase{"Gone", 0, true},
                                           DeleteCase{"AccessDenied", EACCES, true},
                                           DeleteCase{"NotPermitted", EPERM, true},
                                           DeleteCase{"InUse", EBUSY, true},
                                           DeleteCase{"OtherRefusal", EIO, false}),
                         caseLabel<DeleteCase>);

// --- Moves that fail ----------------------------------------------------------------------

struct MoveCase {
    std::string label;
    std::function<void(TempFolder&, ScriptedFiles&)> block;
    std::function<void(TempFolder&, ScriptedFiles&)> unblock;
    bool othersMove; // whether other staged files still get in meanwhile
};

class IntakeMoveTest : public IntakeTickCases<MoveCase> {};

// A staged file that cannot be moved stays staged, its name stays out of the list, the other
// files and the tile change go on, and a later tick takes it in.
TEST_P(IntakeMoveTest, BlockedFileStaysAndIsTriedAgain)
{
    const MoveCase& c = GetParam();
    list.insertAtCursor("Waiting");
    const QByteArray bytes = jpegBytes(8, 8, 0xabcdef);
    stage("A.jpg", bytes);
    stage("B.jpg");
    files->arrange = [](const QStringList&) { return QStringList{"A.jpg", "B.jpg"}; };
    c.block(program, *files);

    runTick();

    EXPECT_EQ(contentOf("qdtmp/A.jpg"), bytes);
    EXPECT_EQ(list.names(),
              c.othersMove ? QStringList({"B", "Waiting"}) : QStringList({"Waiting"}));
    EXPECT_EQ(tilesIn(log), std::vector<int>{1});
    EXPECT_TRUE(rearmedOnce(log));

    c.unblock(program, *files);
    files->arrange = nullptr;
    runTick();
    EXPECT_EQ(sorted(list.names()), QStringList({"A", "B", "Waiting"}));
    EXPECT_EQ(contentOf("pic/A.jpg"), bytes);
    EXPECT_THAT(staged(), IsEmpty());
    EXPECT_EQ(tilesIn(log), std::vector<int>{2});
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, IntakeMoveTest,
    ::testing::Values(
        MoveCase{"FolderOfThatName",
                 [](TempFolder& p, ScriptedFiles&) { QDir().mkpath(p.path() + "pic/A.jpg"); },
                 [](TempFolder& p, ScriptedFiles&) { QDir().rmdir(p.path() + "pic/A.jpg"); }, true},
        MoveCase{"PictureFolderMissing",
                 [](TempFolder& p, ScriptedFiles&) { QDir(p.path() + "pic").removeRecursively(); },
                 [](TempFolder& p, ScriptedFiles&) { QDir().mkpath(p.path() + "pic"); }, false},
        // Whatever goes wrong with one file, say an allocation, costs that file alone.
        MoveCase{"MoveThrows",
                 [](TempFolder&, ScriptedFiles& f) {
                     f.beforeMove = [](const QString& from) {
                         if (from.endsWith("/A.jpg"))
                             throw std::bad_alloc();
                     };
                 },
                 [](TempFolder&, ScriptedFiles& f) { f.beforeMove = nullptr; }, true}),
    caseLabel<MoveCase>);

// A file put into the picture folder by other means (not by a tick) counts as the folder's once a
// staged copy of its name comes: the copy is deleted as any copy of a known name, instead of
// staying for good, and the file itself is never overwritten. Letter case does not matter.
TEST_F(IntakeTickTest, FileInThePictureFolderFromElsewhereCountsAsTheFolders)
{
    for (const char* onDisk : {"A.jpg", "a.JPG"}) {
        SCOPED_TRACE(onDisk);
        QDir(program.path() + "pic").removeRecursively();
        QDir().mkpath(program.path() + "pic");
        folder = PictureFolder(program.path() + "pic/");
        program.write(QStringLiteral("pic/") + onDisk, "someone else's");
        list.insertAtCursor("Waiting");
        stage("A.jpg");

        runTick();

        EXPECT_THAT(staged(), IsEmpty());
        EXPECT_EQ(pictures(), QStringList{onDisk});
        EXPECT_EQ(contentOf(QStringLiteral("pic/") + onDisk), "someone else's");
        EXPECT_FALSE(list.names().contains("A"));
        EXPECT_EQ(tilesIn(log).size(), 1u);

        // From now on the index knows it: later copies go at once, as for any known name.
        stage("A.jpg");
        runTick();
        EXPECT_THAT(staged(), IsEmpty());
        EXPECT_EQ(contentOf(QStringLiteral("pic/") + onDisk), "someone else's");
    }
}

// Names are bytes. A staged file whose name is not UTF-8 (dropped in by hand from an old system,
// say "café" in Latin-1) is moved in under the very same bytes, found again by its tile, and a
// later copy of it is deleted: it never holds the tick.
TEST_F(IntakeTickTest, NamesThatAreNotUtf8KeepTheirBytes)
{
    if (!test::namesAreBytes)
        GTEST_SKIP() << test::namesAreUtf16;
    const QByteArray latin1 = "caf\xe9.jpg";
    const QByteArray bytes = jpegBytes(6, 6, 0x00ff00);
    ASSERT_EQ(System::writeWholeFile(program.path() + "qdtmp/" + System::decodePath(latin1), bytes),
              0);

    runTick();

    ASSERT_EQ(list.count(), 1);
    EXPECT_EQ(System::encodePath(list.names().first()), QByteArray("caf\xe9"));
    EXPECT_EQ(System::displayText(list.names().first()), QStringLiteral("caf\uFFFD"));
    QByteArray moved;
    EXPECT_EQ(
        System::readFile(program.path() + "pic/" + System::decodePath(latin1), 1 << 20, moved), 0);
    EXPECT_EQ(moved, bytes);
    const auto picture = list.ShowNextPicture(folder);
    ASSERT_TRUE(picture);
    EXPECT_TRUE(PictureDecoder::decodes(picture->file)) << picture->file.toStdString();

    ASSERT_EQ(System::writeWholeFile(program.path() + "qdtmp/" + System::decodePath(latin1), bytes),
              0);
    runTick();
    EXPECT_THAT(staged(), IsEmpty());
    EXPECT_EQ(list.count(), 1);
    EXPECT_EQ(tilesIn(log).size(), 1u);
}

// --- The staging folder missing -----------------------------------------------------------

struct StagingCase {
    std::string label;
    std::function<void(TempFolder&)> breakFolder;
};

class IntakeStagingFolderTest : public IntakeTickCases<StagingCase> {};

// Without a staging folder every tick ends at once, the wall stands still and the timer keeps
// being armed; once the folder is back, the next tick works as usual.
TEST_P(IntakeStagingFolderTest, UnlistableFolderStopsTheWallUntilItIsBack)
{
    takenInBefore("Anna.jpg");
    ASSERT_TRUE(QDir(program.path() + "qdtmp").removeRecursively());
    GetParam().breakFolder(program);

    for (int i = 0; i < 3; ++i) {
        runTick();
        EXPECT_THAT(log, ElementsAre("disarm", "arm"));
    }

    QFile::remove(program.path() + "qdtmp");
    ASSERT_TRUE(QDir().mkpath(program.path() + "qdtmp"));
    stage("Bob.jpg");
    runTick();
    EXPECT_THAT(log, ElementsAre("disarm", "pause 100", "fade 1", "arm"));
    EXPECT_EQ(list.names(), QStringList({"Bob", "Anna"}));
}

INSTANTIATE_TEST_SUITE_P(Folders, IntakeStagingFolderTest,
                         ::testing::Values(StagingCase{"Missing", [](TempFolder&) {}},
                                           StagingCase{"FileInItsPlace",
                                                       [](TempFolder& p) {
                                                           p.write("qdtmp", "not a folder");
                                                       }}),
                         caseLabel<StagingCase>);

// --- The tile cursor ----------------------------------------------------------------------

TEST_F(IntakeTickTest, EmptyListStartsNoTile)
{
    runTick();
    runTick();
    EXPECT_THAT(log, ElementsAre("disarm", "arm"));
    takenInBefore("Anna.jpg");
    runTick();
    EXPECT_THAT(log, ElementsAre("disarm", "fade 1", "arm")); // the first tile is still to come
}

TEST_F(IntakeTickTest, TileCursorRunsOverAllTwentyFourTiles)
{
    takenInBefore("Anna.jpg");
    std::vector<int> tiles;
    for (int i = 0; i < 30; ++i) {
        runTick();
        EXPECT_TRUE(rearmedOnce(log));
        for (int tile : tilesIn(log))
            tiles.push_back(tile);
    }
    std::vector<int> expected;
    for (int i = 0; i < 30; ++i)
        expected.push_back(i % 24 + 1);
    EXPECT_EQ(tiles, expected);
}

// A tile change that fails (its picture could not be shown, say) leaves the cursor on that tile,
// so the next tick starts it again.
TEST_F(IntakeTickTest, FailedTileStartKeepsTheCursorAndArmsTheTimer)
{
    const std::vector<std::function<void()>> failures = {
        [] { throw WallError(QStringLiteral("Cannot load picture")); },
        [] { throw std::bad_alloc(); },
        [] { throw 42; },
    };
    takenInBefore("Anna.jpg");
    runTick();
    ASSERT_EQ(tilesIn(log), std::vector<int>{1});
    for (const auto& fail : failures) {
        onFadeOut = [&](int) { fail(); };
        runTick();
        EXPECT_THAT(log, ElementsAre("disarm", "arm"));
    }
    onFadeOut = nullptr;
    runTick();
    EXPECT_THAT(log, ElementsAre("disarm", "fade 2", "arm"));
}

} // namespace
} // namespace signwall::test
