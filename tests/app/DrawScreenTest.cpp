#include "app/DrawScreen.h"
#include "app/TfrmMain.h"
#include "draw/DrawJournal.h"
#include "draw/DrawStream.h"
#include "draw/DrawVerify.h"
#include "intake/SignInPoller.h"
#include "support/ReadOnlyFolder.h"
#include "support/SignInFile.h"
#include "support/TempFolder.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace signwall {
namespace {

using test::TempFolder;

// The item of `menu` that reads `text`; null when it has none.
QAction* itemOf(QMenu* menu, const QString& text)
{
    for (QAction* item : menu->actions())
        if (item->text() == text)
            return item;
    return nullptr;
}

const QStringList people = {QStringLiteral("张三"), "Tom Lee", QStringLiteral("李小四"), "Ann",
                            QStringLiteral("王五"), "Bob",     QStringLiteral("小明 😀"), "Cai"};

// The real window in this process on the offscreen platform, reading its sign-ins from an
// embedded file through its own poller (no avatars: every card shows the placeholder), with a draw
// in its settings. Keys go to the draw screen as the keyboard sends them.
class DrawScreenTest : public ::testing::Test {
protected:
    void start(const QByteArray& draw, bool withStore = true, int more = 0)
    {
        for (const QString& name : people)
            store.addSignIn(QStringLiteral("event-1"), name, QString());
        for (int i = 0; i < more; ++i)
            store.addSignIn(QStringLiteral("event-1"),
                            i % 2 ? QStringLiteral("Guest %1").arg(i)
                                  : QStringLiteral("嘉宾%1号").arg(i),
                            QString());
        QByteArray settings;
        if (withStore)
            settings += "[database]\nFile=" + store.path().toUtf8() + "\n";
        settings += "[Draw]\n" + draw;
        program.write(QStringLiteral("signwall.ini"), settings);
        window = std::make_unique<TfrmMain>(program.path(), QStringLiteral("event-1"));
        window->show();
    }

    void TearDown() override
    {
        if (!window)
            return;
        std::shared_ptr<SignInPoller> poller = window->poller();
        window.reset();
        if (poller) {
            poller->requestStop();
            poller->waitUntilFinished(std::chrono::seconds(5));
        }
    }

    QMenu* wallMenu() const
    {
        return window->findChild<QMenu*>(QString(), Qt::FindDirectChildrenOnly);
    }
    QStringList wallMenuItems() const
    {
        QStringList items;
        for (const QAction* item : wallMenu()->actions())
            items << item->text();
        return items;
    }
    DrawScreen* screen() const { return window->findChild<DrawScreen*>(); }

    // Opens the draw screen from the wall's menu and waits for the poller's first read.
    void openDraw()
    {
        ASSERT_NE(itemOf(wallMenu(), QStringLiteral("抽奖")), nullptr);
        itemOf(wallMenu(), QStringLiteral("抽奖"))->trigger();
        ASSERT_NE(screen(), nullptr);
        ASSERT_TRUE(screen()->isVisible());
        ASSERT_TRUE(waitFor([&] {
            return header(1).contains(QStringLiteral("奖池 %1 人").arg(signedIn));
        })) << header(1).toStdString();
    }

    static bool waitFor(const std::function<bool()>& done, int ms = 10000)
    {
        const QDeadlineTimer deadline(ms);
        while (!done()) {
            if (deadline.hasExpired())
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return true;
    }
    static void spin(int ms)
    {
        waitFor([] { return false; }, ms);
    }

    void press(int key)
    {
        QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(screen(), &down);
    }
    QString header(int line) const { return screen()->headerLines().value(line); }

    std::vector<JournalRecord> journal() const
    {
        return DrawJournal::read(DrawJournal::path(program.path())).records;
    }

    // A whole draw through the keys; the names on the places.
    QStringList draw()
    {
        press(Qt::Key_Space);
        EXPECT_TRUE(screen()->rolling());
        spin(250);
        press(Qt::Key_Space);
        EXPECT_FALSE(screen()->rolling());
        return screen()->placeNames();
    }

    int signedIn = 8;
    test::SignInFile store;
    TempFolder program;
    std::unique_ptr<TfrmMain> window;
};

TEST_F(DrawScreenTest, WithoutADrawTheMenuIsTheWallsOwn)
{
    start("");
    EXPECT_EQ(wallMenuItems(),
              (QStringList{QStringLiteral("全屏显示"), QStringLiteral("更换背景图片"),
                           QStringLiteral("退出")}));
    EXPECT_EQ(screen(), nullptr);
    EXPECT_FALSE(QFile::exists(DrawJournal::path(program.path())));
}

TEST_F(DrawScreenTest, AMalformedPrizeLineOffersNoDraw)
{
    start(QByteArray("Prize1=一等奖, 3\nPrize2=二等奖, lots\n"));
    EXPECT_FALSE(wallMenuItems().contains(QStringLiteral("抽奖")));
}

// Start and stop with the keys: the commitment is on the screen while it rolls, the winners and
// the seed after; the winners are those the seed draws from the list frozen at the start, and
// every step is in the journal and the workbook.
TEST_F(DrawScreenTest, SpaceStartsAndStopsADrawThatTheJournalHolds)
{
    start(QByteArray("Prize1=一等奖, 2\nPrize2=二等奖, 3, 2\n"));
    EXPECT_EQ(wallMenuItems().indexOf(QStringLiteral("抽奖")) + 1,
              wallMenuItems().indexOf(QStringLiteral("退出")));
    openDraw();
    EXPECT_EQ(header(0), QStringLiteral("一等奖"));
    EXPECT_EQ(header(1), QStringLiteral("剩余 2 名 · 奖池 8 人"));

    press(Qt::Key_Space);
    ASSERT_TRUE(screen()->rolling());
    std::vector<JournalRecord> records = journal();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].pool.size(), 8);
    EXPECT_EQ(header(2), QStringLiteral("本轮校验码 ") + records[0].commitment.left(8));
    ASSERT_TRUE(waitFor([&] { return !screen()->placeNames().contains(QString()); }));
    for (const QString& rolling : screen()->placeNames())
        EXPECT_TRUE(people.contains(rolling)) << rolling.toStdString();

    spin(200);
    press(Qt::Key_Return);
    ASSERT_FALSE(screen()->rolling());
    records = journal();
    ASSERT_EQ(records.size(), 2u);
    const QStringList winners = DrawStream::winners(records[1].seed, records[0].pool, 2);
    EXPECT_EQ(records[1].winners, winners);
    QStringList names;
    for (const QString& key : winners)
        names << people[people.indexOf(
            *std::find_if(people.begin(), people.end(),
                          [&](const QString& name) { return name.toCaseFolded() == key; }))];
    EXPECT_EQ(screen()->placeNames(), names);
    EXPECT_TRUE(header(2).endsWith(QString::fromLatin1(records[1].seed.toHex())));
    EXPECT_TRUE(verifyJournalFile(DrawJournal::path(program.path())).consistent());
    EXPECT_TRUE(QFile::exists(program.path() + QStringLiteral("winners.xlsx")));

    // The first prize is drawn: the next press draws the second, two at a time, from the others.
    press(Qt::Key_Right);
    EXPECT_EQ(header(0), QStringLiteral("二等奖"));
    EXPECT_EQ(header(1), QStringLiteral("剩余 3 名 · 奖池 6 人"));
    const QStringList second = draw();
    EXPECT_EQ(second.size(), 2);
    for (const QString& name : second)
        EXPECT_FALSE(names.contains(name));

    press(Qt::Key_Escape);
    EXPECT_FALSE(screen()->isVisible());
}

// Esc while it rolls cancels the draw, which stays in the journal; the next press is a new draw.
TEST_F(DrawScreenTest, EscWhileRollingCancelsAndTheJournalKeepsIt)
{
    start(QByteArray("Prize1=一等奖, 1\n"));
    openDraw();
    press(Qt::Key_Space);
    ASSERT_TRUE(screen()->rolling());
    press(Qt::Key_Escape);
    EXPECT_FALSE(screen()->rolling());
    EXPECT_TRUE(screen()->isVisible());
    EXPECT_TRUE(screen()->placeNames().isEmpty());
    ASSERT_EQ(journal().size(), 2u);
    EXPECT_EQ(journal()[1].kind, JournalRecord::Kind::Cancel);
    EXPECT_EQ(draw().size(), 1);
    EXPECT_EQ(journal().back().draw, 2);
}

// A winner who is not in the room: picked with the arrow keys, marked in the screen's menu; the
// freed place is drawn in a draw of its own, and the absent winner is out of its pool.
TEST_F(DrawScreenTest, AnAbsentWinnersPlaceIsDrawnAgain)
{
    start(QByteArray("Prize1=一等奖, 2\n"));
    openDraw();
    const QStringList first = draw();
    ASSERT_EQ(first.size(), 2);
    press(Qt::Key_Down);
    press(Qt::Key_Menu);
    QMenu* menu = screen()->findChild<QMenu*>();
    ASSERT_NE(menu, nullptr);
    QAction* absent = itemOf(menu, QStringLiteral("未到场，重抽"));
    ASSERT_NE(absent, nullptr);
    absent->trigger();
    menu->hide();

    EXPECT_EQ(header(1), QStringLiteral("剩余 1 名 · 奖池 6 人"));
    EXPECT_EQ(screen()->placeNames(), QStringList{first[1]}); // the one who was there
    const QStringList again = draw();
    ASSERT_EQ(again.size(), 1);
    EXPECT_FALSE(first.contains(again[0]));
    const std::vector<JournalRecord> records = journal();
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ(records[2].kind, JournalRecord::Kind::Absent);
    EXPECT_EQ(records[3].count, 1);
    EXPECT_EQ(records[3].pool.size(), 6);
    EXPECT_TRUE(verifyJournalFile(DrawJournal::path(program.path())).consistent());
}

// Fifty winners at one press fit a 1024 by 768 projector as well as a 4K screen: every card on
// the screen, below the header, none over another, and no smaller than the wall's own cards are
// at 1024 by 768. The screenshots are kept in the build folder to be looked at.
TEST_F(DrawScreenTest, FiftyWinnersFitEveryScreen)
{
    signedIn = 8 + 160;
    start(QByteArray("Prize1=一等奖, 150\n"), true, 160);
    window->showNormal();
    for (const QSize size : {QSize(1024, 768), QSize(1920, 1080), QSize(3840, 2160)}) {
        SCOPED_TRACE(size.width());
        window->resize(size);
        QCoreApplication::processEvents();
        if (!screen() || !screen()->isVisible())
            openDraw();
        ASSERT_EQ(screen()->size(), size);
        EXPECT_EQ(draw().size(), 50);
        signedIn -= 50; // the pool the screen opens on next
        const QList<QRectF> cards = screen()->placeCards();
        ASSERT_EQ(cards.size(), 50);
        const double cardScale = cards[0].width() / 121.0;
        EXPECT_GE(cardScale, 0.7 * std::min(size.width() / 1024.0, size.height() / 768.0));
        for (int i = 0; i < cards.size(); ++i) {
            EXPECT_TRUE(QRectF(QPointF(0, size.height() * 0.12), QSizeF(size)).contains(cards[i]))
                << i;
            for (int j = i + 1; j < cards.size(); ++j)
                EXPECT_FALSE(cards[i].intersects(cards[j])) << i << " and " << j;
        }
        screen()->grab().save(qEnvironmentVariable("SIGNWALL_BINARY_DIR")
                              + QStringLiteral("/draw-fifty-%1.png").arg(size.width()));
        press(Qt::Key_Escape); // back to the wall; the next size opens the screen again
    }
}

// Starting over, confirmed in its dialog, keeps the old journal and workbook beside the wall under
// names with the time, and the draw begins again from the first prize with everyone in the pool.
TEST_F(DrawScreenTest, StartingOverKeepsTheOldJournalAndWorkbook)
{
    start(QByteArray("Prize1=一等奖, 2\n"));
    openDraw();
    ASSERT_EQ(draw().size(), 2);
    press(Qt::Key_Menu);
    QMenu* menu = screen()->findChild<QMenu*>();
    ASSERT_NE(menu, nullptr);
    QAction* over = itemOf(menu, QStringLiteral("清空抽奖记录"));
    ASSERT_NE(over, nullptr);
    QString asked;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            asked = box->text();
            box->button(QMessageBox::Yes)->click();
        }
    });
    answer.start(10);
    over->trigger();
    menu->hide();
    EXPECT_TRUE(asked.contains(QStringLiteral("不会删除"))) << asked.toStdString();

    QStringList kept = program.entries(QString());
    kept = kept.filter(QRegularExpression(QStringLiteral("^(draws|winners)-\\d{8}-\\d{6}\\.")));
    kept.sort();
    ASSERT_EQ(kept.size(), 2) << program.entries(QString()).join(' ').toStdString();
    EXPECT_TRUE(kept[0].endsWith(QStringLiteral(".jsonl")));
    EXPECT_TRUE(kept[1].endsWith(QStringLiteral(".xlsx")));
    EXPECT_EQ(DrawJournal::read(program.path() + kept[0]).records.size(), 2u);
    EXPECT_TRUE(journal().empty());
    EXPECT_EQ(header(1), QStringLiteral("剩余 2 名 · 奖池 8 人"));
    EXPECT_EQ(draw().size(), 2);
}

// The people the operator hid are in no pool.
TEST_F(DrawScreenTest, HiddenPeopleAreNotInThePool)
{
    program.write(QStringLiteral("hidden.txt"), QByteArray("Ann\ntom lee\n"));
    signedIn = 6;
    start(QByteArray("Prize1=一等奖, 6\n[wall]\nAllowHide=yes\n"));
    openDraw();
    const QStringList winners = draw();
    EXPECT_EQ(winners.size(), 6);
    EXPECT_FALSE(winners.contains(QStringLiteral("Ann")));
    EXPECT_FALSE(winners.contains(QStringLiteral("Tom Lee")));
    EXPECT_EQ(journal().front().pool.size(), 6);
}

TEST_F(DrawScreenTest, MaskedNamesOnTheScreenWholeNamesInTheJournal)
{
    start(QByteArray("Prize1=一等奖, 8\nMaskNames=yes\n"));
    openDraw();
    const QStringList shown = draw();
    ASSERT_EQ(shown.size(), 8);
    EXPECT_TRUE(shown.contains(QStringLiteral("张*")));
    EXPECT_TRUE(shown.contains(QStringLiteral("李*四")));
    EXPECT_TRUE(shown.contains(QStringLiteral("T** L**")));
    EXPECT_TRUE(journal().back().winners.contains(QStringLiteral("tom lee")));
}

// Nothing starts that the journal cannot hold, and the screen says why in one line.
TEST_F(DrawScreenTest, AJournalThatCannotBeWrittenStartsNoDraw)
{
    start(QByteArray("Prize1=一等奖, 1\n"));
    openDraw();
    test::ReadOnlyFolder readOnly(program.path());
    if (!readOnly.active())
        GTEST_SKIP() << "no read-only folder can be made here";
    press(Qt::Key_Space);
    EXPECT_FALSE(screen()->rolling());
    EXPECT_TRUE(header(3).startsWith(QStringLiteral("抽奖记录无法写入，本轮没有开始")))
        << header(3).toStdString();
    EXPECT_TRUE(screen()->placeNames().isEmpty());
}

TEST_F(DrawScreenTest, NoDrawBeforeTheFirstReadOfTheSignIns)
{
    start(QByteArray("Prize1=一等奖, 1\n"), false);
    ASSERT_NE(itemOf(wallMenu(), QStringLiteral("抽奖")), nullptr);
    itemOf(wallMenu(), QStringLiteral("抽奖"))->trigger();
    press(Qt::Key_Space);
    EXPECT_FALSE(screen()->rolling());
    EXPECT_EQ(header(3), QStringLiteral("还没有读到签到名单，请稍候再抽"));
    EXPECT_TRUE(journal().empty());
}

} // namespace
} // namespace signwall
