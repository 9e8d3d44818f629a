#include "app/TfrmMain.h"
#include "base/WallError.h"
#include "intake/SignInPoller.h"
#include "support/TempFolder.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QTimer>

#include <gtest/gtest.h>

#include <optional>

namespace signwall {
namespace {

using test::TempFolder;

// The real window in this process on the offscreen platform, with no database (the poller's
// passes fail quietly): pictures are staged by hand as the poller would stage them, and the
// operator's right-clicks are real mouse events through the window's own handler.
class HideMenuTest : public ::testing::Test {
protected:
    void start(const QByteArray& wallSettings)
    {
        program.write("signwall.ini", "[wall]\n" + wallSettings);
        window = std::make_unique<TfrmMain>(program.path(), "event-1");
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

    void rightClick(QPoint at)
    {
        QMouseEvent event(QEvent::MouseButtonRelease, QPointF(at), window->mapToGlobal(QPointF(at)),
                          Qt::RightButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(window.get(), &event);
    }

    QStringList menuItems() const
    {
        QStringList items;
        for (const QAction* item : window->findChild<QMenu*>()->actions())
            items << item->text();
        return items;
    }
    QAction* menuItem(int index) const { return window->findChild<QMenu*>()->actions().at(index); }

    // A point in the middle of a card's white: pure white all around it.
    std::optional<QPoint> cardPoint() const
    {
        const QImage shot = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
        for (int y = 12; y < shot.height() - 12; y += 3)
            for (int x = 12; x < shot.width() - 12; x += 3) {
                bool white = true;
                for (int d = -10; d <= 10 && white; d += 5)
                    white =
                        shot.pixel(x + d, y) == 0xFFFFFFFF && shot.pixel(x, y + d) == 0xFFFFFFFF;
                if (white)
                    return QPoint(x, y);
            }
        return std::nullopt;
    }
    int whitePixels() const
    {
        const QImage shot = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
        int white = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                white += shot.pixel(x, y) == 0xFFFFFFFF;
        return white;
    }

    // Stages `name` and waits until its card has faded in.
    QPoint cardOf(const QString& name)
    {
        program.write("qdtmp/" + name + ".jpg", test::jpegBytes(64, 64, 0xd02020));
        std::optional<QPoint> at;
        EXPECT_TRUE(test::waitUntil(15000, [&] { return (at = cardPoint()).has_value(); }));
        QApplication::processEvents();
        return at.value_or(QPoint(5, 5));
    }

    // Records every error dialog and closes it with OK. The timer is the test's own: left to the
    // application it would outlive this fixture and record a later test's dialogs into it.
    void recordErrors()
    {
        auto* watch = new QTimer(&watches);
        QObject::connect(watch, &QTimer::timeout, watch, [this, watch] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                errors << box->text();
                box->button(QMessageBox::Ok)->click();
            }
        });
        watch->start(10);
    }

    TempFolder program;
    std::unique_ptr<TfrmMain> window;
    QStringList errors;
    QObject watches; // the dialog watch of this test; goes first
};

const QStringList kThreeItems = {"全屏显示", "更换背景图片", "退出"};
const QPoint kBesideTheCards(1010, 590); // the lower right corner: no card reaches it at first

TEST_F(HideMenuTest, CardGetsTheHideItemOnlyWhenTheSettingAllowsIt)
{
    start("AllowHide=yes\n");
    rightClick(kBesideTheCards);
    EXPECT_EQ(menuItems(), kThreeItems); // no card yet anywhere
    window->findChild<QMenu*>()->hide();

    const QPoint card = cardOf("Anna");
    rightClick(card);
    EXPECT_EQ(menuItems(), QStringList({"隐藏此人", "全屏显示", "更换背景图片", "退出"}));
    EXPECT_TRUE(window->findChild<QMenu*>()->isVisible());
    EXPECT_EQ(window->findChild<QMenu*>()->geometry().topLeft(), window->frameGeometry().topLeft());
    window->findChild<QMenu*>()->hide();

    rightClick(kBesideTheCards);
    EXPECT_EQ(menuItems(), kThreeItems);
    window->findChild<QMenu*>()->hide();
}

TEST_F(HideMenuTest, WithoutTheSettingACardGetsTheThreeItems)
{
    for (const QByteArray& settings : {QByteArray(), QByteArray("AllowHide=no\n")}) {
        SCOPED_TRACE(settings.toStdString());
        start(settings);
        rightClick(cardOf("Anna"));
        EXPECT_EQ(menuItems(), kThreeItems);
        window->findChild<QMenu*>()->hide();
        TearDown();
        program.write("signwall.ini", "");
    }
}

// The operator hides the one name on the wall: its cards fade out within one fade and the wall is
// left empty, and hidden.txt holds the name for the next start.
TEST_F(HideMenuTest, HiddenNameLeavesTheWallAndIsWrittenDown)
{
    start("AllowHide=yes\n");
    rightClick(cardOf("Anna"));
    menuItem(0)->trigger();
    QByteArray written;
    ASSERT_TRUE(QFile::exists(program.path() + "hidden.txt"));
    {
        QFile file(program.path() + "hidden.txt");
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        written = file.readAll();
    }
    EXPECT_EQ(written, "Anna\n");
    EXPECT_TRUE(test::waitUntil(3500, [&] { return whitePixels() == 0; }));
    // No later tick brings it back: the poller's copy goes.
    program.write("qdtmp/ANNA.jpg", test::jpegBytes());
    EXPECT_TRUE(test::waitUntil(5000, [&] { return !program.exists("qdtmp/ANNA.jpg"); }));
    EXPECT_FALSE(test::waitUntil(2500, [&] { return whitePixels() > 0; }));

    // The next start reads it back.
    TearDown();
    window = std::make_unique<TfrmMain>(program.path(), "event-1");
    window->show();
    program.write("qdtmp/anna.jpg", test::jpegBytes());
    EXPECT_TRUE(test::waitUntil(5000, [&] { return !program.exists("qdtmp/anna.jpg"); }));
    EXPECT_FALSE(program.exists("pic/anna.jpg"));
}

// hidden.txt cannot be written: the name is still hidden for this run, and the operator is told
// that it comes back after a restart.
TEST_F(HideMenuTest, FailedWriteStillHidesAndSaysItWillComeBack)
{
    QDir().mkpath(program.path() + "hidden.txt.part/in-the-way");
    start("AllowHide=yes\n");
    rightClick(cardOf("Anna"));
    recordErrors();
    menuItem(0)->trigger();
    ASSERT_TRUE(test::waitUntil(5000, [&] { return !errors.isEmpty(); }));
    EXPECT_TRUE(errors[0].contains("Anna")) << errors[0].toStdString();
    EXPECT_TRUE(errors[0].contains(program.path() + "hidden.txt")) << errors[0].toStdString();
    EXPECT_TRUE(errors[0].contains("restart")) << errors[0].toStdString();
    EXPECT_FALSE(QFile::exists(program.path() + "hidden.txt"));
    EXPECT_TRUE(test::waitUntil(3500, [&] { return whitePixels() == 0; }));
    EXPECT_TRUE(window->isVisible());
}

// With AllowHide=yes, a hidden.txt the wall cannot read stops the start, naming the file; without
// the setting the file is not read at all.
TEST(HideStartTest, UnreadableHiddenNamesStopTheStartNamingTheFile)
{
    TempFolder program;
    QDir().mkpath(program.path() + "hidden.txt");
    program.write("signwall.ini", "[wall]\nAllowHide=yes\n");
    try {
        TfrmMain window(program.path(), "event-1");
        ADD_FAILURE() << "the start went on";
    } catch (const WallError& error) {
        EXPECT_TRUE(error.message().contains(program.path() + "hidden.txt"))
            << error.message().toStdString();
        EXPECT_TRUE(error.message().contains("folder")) << error.message().toStdString();
    }
    program.write("signwall.ini", "[wall]\nAllowHide=no\n");
    EXPECT_NO_THROW(TfrmMain(program.path(), "event-1"));
}

// A card whose name is hidden already is still on the wall while it fades out; hiding it again
// would do nothing, so it gets the three items.
TEST_F(HideMenuTest, CardFadingOutAfterItsNameWasHiddenGetsNoHideItem)
{
    start("AllowHide=yes\n");
    const QPoint card = cardOf("Anna");
    rightClick(card);
    menuItem(0)->trigger();
    window->findChild<QMenu*>()->hide();

    rightClick(card);
    const QRgb atTheClick = window->grab().toImage().pixel(card);
    EXPECT_EQ(menuItems(), kThreeItems);
    window->findChild<QMenu*>()->hide();
    // The card was there at the click: the point looked different then from when it has gone.
    ASSERT_TRUE(test::waitUntil(3500, [&] { return whitePixels() == 0; }));
    EXPECT_NE(atTheClick, window->grab().toImage().pixel(card));
}

} // namespace
} // namespace signwall
