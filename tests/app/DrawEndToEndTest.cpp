#include "app/EndToEndFixture.h"
#include "draw/DrawJournal.h"
#include "draw/DrawVerify.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

namespace signwall {
namespace {

using test::WallProcess;

const QStringList names = {QStringLiteral("张三"),
                           QStringLiteral("李小四"),
                           "Tom Lee",
                           QStringLiteral("王五"),
                           "Ann",
                           "Bob",
                           QStringLiteral("欧阳明"),
                           "Cai",
                           QStringLiteral("小红"),
                           "Dan"};

// The real wall with a [Draw] under a private X server with a window manager: the operator opens
// the draw from the wall's menu, starts and stops it with the real keyboard (xdotool), marks a
// winner absent in the draw screen's menu, goes back to the wall and quits. Screenshots of each
// step are kept in the build folder.
class DrawEndToEndTest : public test::EndToEndFixture {
protected:
    DrawEndToEndTest() : EndToEndFixture("1280x800x24") {}

    void startWall(const QString& draw)
    {
        writeSettings(QStringLiteral("[Draw]\n") + draw);
        const char* colours[] = {"/red.jpg", "/green.jpg", "/blue.jpg"};
        for (int i = 0; i < names.size(); ++i)
            db.addSignIn("event-7", names[i], http.url(colours[i % 3]));
        wall.start({WallProcess::launchCode(), "event-7"});
        client = clientArea();
        ASSERT_FALSE(client.isEmpty());
    }

    void key(const QString& name)
    {
        display.run("xdotool", {"key", name});
        QThread::msleep(300);
    }

    // The draw screen's header: its dark band and the prize's gold name.
    int goldPixels(const QImage& shot) const
    {
        int gold = 0;
        const QRect top(client.left(), client.top(), client.width(), client.height() / 5);
        for (int y = top.top(); y < top.bottom(); y += 2)
            for (int x = top.left(); x < top.right(); x += 2) {
                const QRgb p = shot.pixel(x, y);
                gold += qRed(p) > 200 && qGreen(p) > 170 && qBlue(p) < 120;
            }
        return gold;
    }

    std::vector<JournalRecord> journal() const
    {
        return DrawJournal::read(DrawJournal::path(wall.folder().path())).records;
    }

    // The rows of winners.xlsx as openpyxl reads them: each row's cell values as text.
    QList<QStringList> workbook() const
    {
        // The system's Python, which has Debian's openpyxl; a python earlier on PATH may not.
        QProcess reader;
        reader.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral(SIGNWALL_SOURCE_DIR "/tests/draw/read_workbook.py"),
                      wall.folder().path() + QStringLiteral("winners.xlsx")});
        if (!reader.waitForFinished(60000) || reader.exitCode() != 0) {
            ADD_FAILURE() << "read_workbook.py: " << reader.readAllStandardError().toStdString();
            return {};
        }
        QList<QStringList> rows;
        const QJsonArray json =
            QJsonDocument::fromJson(reader.readAllStandardOutput()).object()["rows"].toArray();
        for (const QJsonValue& row : json) {
            QStringList cells;
            for (const QJsonValue& cell : row.toArray())
                cells << cell.toObject()["value"].toVariant().toString();
            rows << cells;
        }
        return rows;
    }

    QRect client;
};

TEST_F(DrawEndToEndTest, ADrawFromTheMenuToTheWorkbook)
{
    startWall(QStringLiteral("Prize1=一等奖, 3\nPrize2=二等奖, 5\n"));
    // "抽奖" is the item before "退出": Up twice from the top.
    QThread::msleep(1500); // the poller's first read
    chooseFromMenu(client.center(), {"Up", "Up", "Return"});
    ASSERT_TRUE(
        test::waitUntil(5000, [&] { return goldPixels(screenshot("draw-e2e-1-open.png")) > 200; }));

    key("space");
    QThread::msleep(700);
    screenshot("draw-e2e-2-rolling.png");
    ASSERT_EQ(journal().size(), 1u);
    key("space");
    QThread::msleep(500);
    const QImage settled = screenshot("draw-e2e-3-winners.png");
    std::vector<JournalRecord> records = journal();
    ASSERT_EQ(records.size(), 2u);
    ASSERT_EQ(records[1].winners.size(), 3);
    EXPECT_EQ(records[0].pool.size(), names.size());
    EXPECT_GT(whitePixels(settled, client), 3 * 100 * 100); // three large cards

    // The first winner is not there: picked with Down, marked in the screen's menu.
    key("Down");
    key("Menu");
    key("Down");
    key("Return");
    records = journal();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[2].kind, JournalRecord::Kind::Absent);
    EXPECT_EQ(records[2].key, records[1].winners[0]);
    screenshot("draw-e2e-4-absent.png");
    key("space");
    QThread::msleep(400);
    key("space");
    QThread::msleep(500);
    screenshot("draw-e2e-5-redrawn.png");
    records = journal();
    ASSERT_EQ(records.size(), 5u);
    ASSERT_EQ(records[4].winners.size(), 1);
    EXPECT_FALSE(records[1].winners.contains(records[4].winners[0]));
    EXPECT_TRUE(verifyJournalFile(DrawJournal::path(wall.folder().path())).consistent());

    const QList<QStringList> rows = workbook();
    ASSERT_EQ(rows.size(), 5) << "header and four winners";
    EXPECT_EQ(rows[0],
              (QStringList{QStringLiteral("轮次"), QStringLiteral("奖项"), QStringLiteral("姓名"),
                           QStringLiteral("时间"), QStringLiteral("状态")}));
    EXPECT_EQ(rows[1][4], QStringLiteral("未到场"));
    EXPECT_EQ(rows[4][0], QStringLiteral("2"));
    EXPECT_EQ(rows[4][4], QStringLiteral("中奖"));
    for (int i = 1; i < rows.size(); ++i)
        EXPECT_TRUE(names.contains(rows[i][2])) << rows[i][2].toStdString();

    // Esc goes back to the wall, whose cards are still there; the wall quits as ever.
    key("Escape");
    ASSERT_TRUE(
        test::waitUntil(5000, [&] { return goldPixels(screenshot("draw-e2e-6-wall.png")) < 50; }));
    chooseFromMenu(client.center(), {"Up", "Return"});
    ASSERT_TRUE(wall.waitForExit(10000));
    EXPECT_EQ(wall.exitCode(), 0);
    EXPECT_EQ(wall.standardOutput(), QByteArray());
    EXPECT_EQ(wall.standardError(), QByteArray());
}

// With MaskNames=yes the screen shows 张*三 and the like; the journal and the workbook keep the
// whole names. (The screenshot is for a person to look at.)
TEST_F(DrawEndToEndTest, MaskedNamesInFullScreen)
{
    startWall(QStringLiteral("Prize1=一等奖, 10\nMaskNames=yes\n"));
    QThread::msleep(1500);
    chooseFromMenu(client.center(), {"Down", "Return"}); // 全屏显示
    ASSERT_TRUE(test::waitUntil(5000, [&] { return clientArea() == QRect(0, 0, 1280, 800); }));
    client = clientArea();
    chooseFromMenu({640, 400}, {"Up", "Up", "Return"});
    ASSERT_TRUE(test::waitUntil(
        5000, [&] { return goldPixels(screenshot("draw-e2e-masked-open.png")) > 200; }));
    key("space");
    QThread::msleep(500);
    key("space");
    QThread::msleep(500);
    screenshot("draw-e2e-masked-winners.png");
    const std::vector<JournalRecord> records = journal();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].winners.size(), 10);
    EXPECT_TRUE(records[1].winners.contains(QStringLiteral("欧阳明")));
    const QList<QStringList> rows = workbook();
    ASSERT_EQ(rows.size(), 11);
    QStringList inBook;
    for (int i = 1; i < rows.size(); ++i)
        inBook << rows[i][2];
    inBook.sort();
    QStringList all = names;
    all.sort();
    EXPECT_EQ(inBook, all);
    key("Escape");
    chooseFromMenu({640, 400}, {"Up", "Return"});
    ASSERT_TRUE(wall.waitForExit(10000));
    EXPECT_EQ(wall.exitCode(), 0);
}

} // namespace
} // namespace signwall
