#include "app/TfrmMain.h"
#include "base/WallError.h"
#include "intake/SignInPoller.h"
#include "support/ReadOnlyFolder.h"
#include "support/TempFolder.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QImageReader>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace signwall {
namespace {

using test::TempFolder;

// The real window in this process, on the offscreen platform, with no sign-in database
// configured (the poller's passes fail quietly). Modal dialogs are answered from a timer, as an
// operator would answer them.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override { window = std::make_unique<TfrmMain>(program.path(), "event-1"); }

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

    void release(Qt::MouseButton button, QPointF at = QPointF(900, 550))
    {
        QMouseEvent event(QEvent::MouseButtonRelease, at, window->mapToGlobal(at), button,
                          Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(window.get(), &event);
    }

    // Calls `answer` on the next modal dialog of type D, from inside its own event loop, `delayMs`
    // after it shows (letting the wall run meanwhile). Gives up after ten seconds.
    template <class D> void whenDialogShows(std::function<void(D*)> answer, int delayMs = 0)
    {
        // A timer owned by the test, so that one still waiting when the test ends goes with it:
        // left to the application, it would answer a later test's dialog into this test's
        // fixture, gone by then.
        auto* watch = new QTimer(&watches);
        const QDeadlineTimer deadline(10000);
        QObject::connect(watch, &QTimer::timeout, watch, [watch, answer, delayMs, deadline] {
            auto* dialog = qobject_cast<D*>(QApplication::activeModalWidget());
            if (!dialog && !deadline.hasExpired())
                return;
            watch->stop();
            watch->deleteLater();
            if (dialog)
                QTimer::singleShot(delayMs, dialog, [answer, dialog] { answer(dialog); });
        });
        watch->start(10);
    }

    // Chooses `file` in the background dialog; every error dialog that follows is recorded and
    // closed with OK.
    void chooseBackground(const QString& file, int delayMs = 0)
    {
        whenDialogShows<QFileDialog>(
            [this, file](QFileDialog* open) {
                nameFilters = open->nameFilters();
                if (file.isEmpty()) {
                    open->reject();
                    return;
                }
                recordErrors();
                // Typed into the file name box with its whole path, as an operator may.
                auto* name = open->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                ASSERT_NE(name, nullptr);
                name->setText(file);
                static_cast<QDialog*>(open)->accept(); // protected in QFileDialog
            },
            delayMs);
        menuItem(1)->trigger();
    }

    void recordErrors()
    {
        whenDialogShows<QMessageBox>([this](QMessageBox* box) {
            errors << box->text();
            box->button(QMessageBox::Ok)->click();
        });
    }

    QColor shownAt(QPoint at) const { return window->grab().toImage().pixelColor(at); }

    // The operator's menu, as the window made it, and its items in their order.
    QMenu& menu() const { return *window->findChild<QMenu*>(); }
    QAction* menuItem(int index) const { return menu().actions().at(index); }

    // A new background is made ready on the picture worker and shown when it is: waits, letting
    // the wall run, until `done` holds.
    static bool eventually(const std::function<bool()>& done)
    {
        return test::waitUntil(20000, done);
    }
    bool showsInTheMiddle(int (QColor::*channel)() const, int value) const
    {
        return std::abs((shownAt(QPoint(500, 300)).*channel)() - value) <= 12;
    }

    TempFolder program;
    std::unique_ptr<TfrmMain> window;
    QStringList nameFilters;
    QStringList errors;
    QObject watches; // the dialog watches of this test; goes first
};

TEST_F(WindowTest, OnlyTheRightButtonOpensTheMenuAtTheWindowsTopLeftCorner)
{
    window->show();
    for (Qt::MouseButton button : {Qt::LeftButton, Qt::MiddleButton}) {
        release(button);
        EXPECT_FALSE(menu().isVisible()) << button;
    }
    release(Qt::RightButton, QPointF(1010, 590)); // lower right corner
    ASSERT_TRUE(menu().isVisible());
    EXPECT_EQ(menu().geometry().topLeft(), window->frameGeometry().topLeft());
    menu().hide();
}

TEST_F(WindowTest, MenuHasItsThreeItemsInOrder)
{
    const QList<QAction*> items = menu().actions();
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[0]->text(), QStringLiteral("全屏显示"));
    EXPECT_TRUE(items[0]->isCheckable());
    EXPECT_FALSE(items[0]->isChecked());
    EXPECT_EQ(items[1]->text(), QStringLiteral("更换背景图片"));
    EXPECT_EQ(items[2]->text(), QStringLiteral("退出"));
    for (QAction* item : items) {
        EXPECT_FALSE(item->isSeparator());
        EXPECT_TRUE(item->shortcut().isEmpty());
        EXPECT_TRUE(item->icon().isNull());
    }
}

TEST_F(WindowTest, NewBackgroundIsLoadedByContentShownAndSavedAsJpeg)
{
    window->show();
    const QString png = program.write("chosen/x.jpg", test::pngBytes(64, 48, 0x20c040));
    chooseBackground(png);
    // Decoded, encoded and saved away from the display thread: the menu's handler is back before
    // the picture is on screen.
    EXPECT_EQ(shownAt(QPoint(500, 300)), QColor(Qt::black));
    ASSERT_TRUE(eventually([&] { return showsInTheMiddle(&QColor::green, 0xc0); }));
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    EXPECT_EQ(nameFilters, QStringList{"*.jpg (*.jpg)"});

    QFile saved(program.path() + "bj.jpg");
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_TRUE(saved.read(3).startsWith("\xff\xd8\xff")); // a JPEG, whatever the source was
    const QColor shown = shownAt(QPoint(500, 300));
    EXPECT_NEAR(shown.green(), 0xc0, 12);
    EXPECT_NEAR(shown.red(), 0x20, 12);

    // The next start shows it from the beginning.
    window.reset();
    window = std::make_unique<TfrmMain>(program.path(), "event-1");
    window->show();
    EXPECT_NEAR(shownAt(QPoint(500, 300)).green(), 0xc0, 12);
}

// The file keeps the chosen picture's own size; the wall shows a copy no larger than the screen.
// (Saving the shown copy would shrink a 4000 by 2000 picture to the screen's size for good.)
TEST_F(WindowTest, SavedBackgroundKeepsThePicturesOwnSize)
{
    window->show();
    const QString big = program.write("chosen/big.png", test::pngBytes(4000, 2000, 0x3050a0));
    chooseBackground(big);
    ASSERT_TRUE(eventually([&] { return showsInTheMiddle(&QColor::blue, 0xa0); }));
    ASSERT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    QImageReader saved(program.path() + "bj.jpg");
    EXPECT_EQ(saved.format(), QByteArray("jpeg"));
    EXPECT_EQ(saved.size(), QSize(4000, 2000));
    EXPECT_NEAR(shownAt(QPoint(500, 300)).blue(), 0xa0, 12);
}

// The background is found in any letter case, and is saved back under its own name; a folder
// named bj.jpg is no background and does not stop the start.
TEST_F(WindowTest, BackgroundIsFoundInAnyLetterCaseAndAFolderIsNone)
{
    window.reset();
    program.write("BJ.JPG", test::pngBytes(64, 48, 0x20c040));
    window = std::make_unique<TfrmMain>(program.path(), "event-1");
    window->show();
    EXPECT_NEAR(shownAt(QPoint(500, 300)).green(), 0xc0, 12);
    chooseBackground(program.write("chosen/x.png", test::pngBytes(64, 48, 0xc02040)));
    ASSERT_TRUE(eventually([&] { return showsInTheMiddle(&QColor::red, 0xc0); }));
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    EXPECT_FALSE(program.entries("").contains("bj.jpg"));
    EXPECT_NEAR(QImage(program.path() + "BJ.JPG").pixelColor(10, 10).red(), 0xc0, 12);

    window.reset();
    QFile::remove(program.path() + "BJ.JPG");
    QDir().mkpath(program.path() + "bj.jpg");
    EXPECT_NO_THROW(window = std::make_unique<TfrmMain>(program.path(), "event-1"));
    window->show();
    EXPECT_EQ(shownAt(QPoint(500, 300)), QColor(Qt::black));
}

// A bj.jpg that declares more than 100 megapixels (a decompression bomb) ends the start with a
// message that says so, before a pixel of it is decoded.
TEST(WindowStartTest, BackgroundTooLargeEndsTheStartSayingWhy)
{
    TempFolder program;
    program.write("bj.jpg", test::pngDeclaring(30000, 30000));
    try {
        TfrmMain window(program.path(), "event-1");
        ADD_FAILURE() << "the start went on";
    } catch (const WallError& error) {
        EXPECT_TRUE(error.message().contains(QStringLiteral("too large (30000×30000")))
            << error.message().toStdString();
    }
    EXPECT_TRUE(program.exists("qdtmp")); // what was done before the background stays done
}

TEST_F(WindowTest, CancelledDialogChangesNothing)
{
    window->show();
    chooseBackground(QString());
    EXPECT_FALSE(program.exists("bj.jpg"));
    EXPECT_EQ(shownAt(QPoint(500, 300)), QColor(Qt::black));
}

TEST_F(WindowTest, FileThatIsNotAPictureShowsAnErrorAndChangesNothing)
{
    const QByteArray before = test::jpegBytes(32, 32, 0x3040ff);
    program.write("bj.jpg", before);
    window.reset();
    window = std::make_unique<TfrmMain>(program.path(), "event-1");
    window->show();
    const QColor shownBefore = shownAt(QPoint(500, 300));

    const QString text = program.write("notes.jpg", "minutes of the meeting");
    chooseBackground(text);
    eventually([&] { return !errors.isEmpty(); });
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].contains(text)) << errors[0].toStdString();
    QFile saved(program.path() + "bj.jpg");
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), before);
    EXPECT_EQ(shownAt(QPoint(500, 300)), shownBefore);
    EXPECT_TRUE(window->isVisible());
}

TEST_F(WindowTest, FailedSaveShowsAnErrorAndLeavesBjJpgAsItWas)
{
    const QByteArray before = test::jpegBytes(32, 32, 0x3040ff);
    program.write("bj.jpg", before);
    const QString png = program.write("chosen/x.jpg", test::pngBytes(64, 48, 0x20c040));
    window->show();
    {
        test::ReadOnlyFolder readOnly(program.path());
        if (!readOnly.active())
            GTEST_SKIP() << "cannot make a read-only folder here";
        chooseBackground(png);
        eventually([&] { return !errors.isEmpty(); });
    }
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].contains(program.path() + "bj.jpg")) << errors[0].toStdString();
    QFile saved(program.path() + "bj.jpg");
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), before);
    // The picture chosen stays on screen for this run.
    EXPECT_NEAR(shownAt(QPoint(500, 300)).green(), 0xc0, 12);
    EXPECT_EQ(program.entries(""), (QStringList{"bj.jpg", "chosen", "pic", "qdtmp"}));
}

TEST_F(WindowTest, WallKeepsTakingPicturesInWhileTheDialogIsOpen)
{
    window->show();
    program.write("qdtmp/Anna.jpg", test::jpegBytes());
    // The dialog stays open past the first intake tick (2 s after start-up).
    chooseBackground(QString(), 2600);
    EXPECT_TRUE(program.exists("pic/Anna.jpg"));
    EXPECT_FALSE(program.exists("qdtmp/Anna.jpg"));
}

TEST_F(WindowTest, QuitStopsTheIntakeAndThePollerAndClosesTheWindow)
{
    window->show();
    std::shared_ptr<SignInPoller> poller = window->poller();
    ASSERT_TRUE(poller);
    menuItem(2)->trigger();
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(poller->waitUntilFinished(std::chrono::seconds(3)));
    // No intake tick comes after Quit: a picture staged now stays where it is.
    program.write("qdtmp/Late.jpg", test::jpegBytes());
    EXPECT_FALSE(test::waitUntil(2500, [&] { return program.exists("pic/Late.jpg"); }));
}

} // namespace
} // namespace signwall
